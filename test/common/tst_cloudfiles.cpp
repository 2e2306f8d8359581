// The Cloud Files emulation on its own, served by the simulated side.
#include "cloudfilesprovider.h"
#include "platform/cloudfiles/cftestcontrol.h"
#include "platform/cloudfiles/ownwalk.h"
#include "platform/cloudfiles/simulatedside.h"
#include "platform/registry.h"
#include "trelm_exclude.h"
#include "utility.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace TWC::Platform;
using namespace TWC::Platform::CloudFiles;
using CloudFilesTest::Provider;

// Lets QTest carry the backend as a column value that QFETCH can read back.
Q_DECLARE_METATYPE(TWC::Platform::CloudFiles::TestControl::StateBackend)

namespace {

// Fills whole 32-bit words at random and gives the bytes after the last word the low byte of their
// index: for size 10, bytes 0 to 7 are random and the last two are 8 and 9. The size has to fit an
// int.
QByteArray randomBytes(qint64 size)
{
    QByteArray data(int(size), Qt::Uninitialized);
    auto *words = reinterpret_cast<quint32 *>(data.data());
    QRandomGenerator::global()->fillRange(words, data.size() / 4);
    for (qint64 i = data.size() / 4 * 4; i < size; ++i)
        data[int(i)] = char(i);
    return data;
}

// A file that cannot be opened gives a marker text instead of an empty array, so it is not
// mistaken for an empty file.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

struct stat statOf(const QString &path)
{
    // Uses lstat, so a link is described itself and not its target. A path that is missing gives
    // zeros, which also means zero blocks; check the size as well before trusting the block count.
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Waits for a future while the event loop runs, as the plug-in's tests must.
bool resultOf(QFuture<bool> future)
{
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished() && timer.elapsed() < 30000)
        QTest::qWait(5);
    // A future that is still running after 30 seconds counts as false, so a caller expecting
    // failure cannot tell a timeout from a refused read.
    return future.isFinished() && future.result();
}

struct Info {
    // Stays E_FAIL when the file could not even be opened; otherwise it is the result of
    // CfGetPlaceholderInfo, and the other fields are filled only on success.
    HRESULT hr = E_FAIL;
    CF_PIN_STATE pin = CF_PIN_STATE_UNSPECIFIED;
    CF_IN_SYNC_STATE inSync = CF_IN_SYNC_STATE_NOT_IN_SYNC;
    QByteArray identity;
};

Info infoOf(const QString &path)
{
    Info out;
    HANDLE h = nullptr;
    if (FAILED(CfOpenFileWithOplock(path, CF_OPEN_FILE_FLAG_NONE, &h)))
        return out;
    // Room for the fixed fields and an identity of up to 4096 bytes behind them. The alignment is
    // needed because the bytes are read through a struct pointer.
    alignas(CF_PLACEHOLDER_BASIC_INFO) char buffer[5000];
    DWORD length = 0;
    out.hr = CfGetPlaceholderInfo(h, CF_PLACEHOLDER_INFO_BASIC, buffer, sizeof buffer, &length);
    CfCloseHandle(h);
    if (SUCCEEDED(out.hr)) {
        const auto *info = reinterpret_cast<const CF_PLACEHOLDER_BASIC_INFO *>(buffer);
        out.pin = info->PinState;
        out.inSync = info->InSyncState;
        // Copies the identity out, since the buffer ends with this function.
        out.identity = QByteArray(reinterpret_cast<const char *>(info->FileIdentity), int(info->FileIdentityLength));
    }
    return out;
}

// A call on an open handle of `path`.
template <typename Call> HRESULT onHandle(const QString &path, Call call)
{
    HANDLE h = nullptr;
    // If opening fails, that code is returned and the call is not made, so callers cannot see from
    // the result which of the two failed.
    if (const HRESULT hr = CfOpenFileWithOplock(path, CF_OPEN_FILE_FLAG_NONE, &h); FAILED(hr))
        return hr;
    const HRESULT hr = call(h);
    CfCloseHandle(h);
    return hr;
}

HRESULT markInSync(const QString &path)
{
    // Passes neither metadata nor an identity, so only the flag acts and what is stored for the
    // file stays.
    return onHandle(path, [](HANDLE h) {
        return CfUpdatePlaceholder(h, nullptr, nullptr, 0, nullptr, 0, CF_UPDATE_FLAG_MARK_IN_SYNC, nullptr, nullptr);
    });
}

HRESULT dehydrate(const QString &path, const CF_FS_METADATA *expected = nullptr)
{
    // Marking in sync and freeing are asked for in one call, yet a file changed since it was last
    // in sync is still refused with ERROR_CLOUD_FILE_NOT_IN_SYNC. If expected is given, its size
    // must match the file's too.
    return onHandle(path, [&](HANDLE h) {
        return CfUpdatePlaceholder(h, expected, nullptr, 0, nullptr, 0,
            CF_UPDATE_FLAG_MARK_IN_SYNC | CF_UPDATE_FLAG_DEHYDRATE, nullptr, nullptr);
    });
}

HRESULT setPin(const QString &path, CF_PIN_STATE pin, DWORD flags)
{
    return onHandle(path, [&](HANDLE h) { return CfSetPinState(h, pin, flags, nullptr); });
}

qint64 filetime(qint64 unixSeconds)
{
    // Same conversion as in createPlaceholder: seconds since 1970 to 100-nanosecond ticks since
    // 1601.
    return unixSeconds * 10000000 + 116444736000000000LL;
}

// The names in a folder of the file system itself.
QStringList namesIn(const QString &folder)
{
    // Reads the directory directly, so hidden names and creation temporaries are listed as well. A
    // folder that cannot be opened gives an empty list.
    QStringList names;
    if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent *e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.append(QFile::decodeName(e->d_name));
        }
        ::closedir(dir);
    }
    return names;
}

// Every entry below `folder`, not following links: kind, mode, size, time,
// data blocks, content and extended attributes.
QByteArray treeHash(const QString &folder)
{
    // The result is readable text rather than a digest: one line for each entry. Two calls are
    // compared to prove that nothing in a folder changed between them, so access times, which
    // reading alters, are left out.
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QByteArray name = QFile::encodeName(p);
        const auto st = statOf(p);
        QByteArray attributes(4096, 0);
        const ssize_t n = ::llistxattr(name.constData(), attributes.data(), size_t(attributes.size()));
        attributes.resize(n > 0 ? int(n) : 0);
        // split returns a list of its own, so appending to attributes inside the loop does not
        // disturb the iteration. An empty key, as after the last terminator, is skipped.
        for (const QByteArray &key : attributes.split('\0')) {
            char value[8192];
            const ssize_t length = key.isEmpty() ? -1 : ::lgetxattr(name.constData(), key.constData(), value, sizeof value);
            if (length >= 0)
                attributes += key + '=' + QByteArray(value, int(length)).toHex();
        }
        lines << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                     .arg(p.mid(folder.size()))
                     .arg(st.st_mode, 0, 8)
                     .arg(st.st_size)
                     .arg(st.st_mtim.tv_nsec + qint64(st.st_mtim.tv_sec) * 1000000000)
                     .arg(st.st_blocks)
                     .arg(QString::fromLatin1(S_ISREG(st.st_mode) ? readFile(p).toHex() : QByteArray()))
                     .arg(QString::fromLatin1(attributes.toHex()));
    }
    // The iterator promises no order, so the lines are sorted to make two snapshots comparable.
    lines.sort();
    return lines.join(QLatin1Char('\n')).toUtf8();
}
} // namespace

// Each test works on a fresh registered root made by init and connects it only if it needs the
// provider. cleanup ends what the test left open, so a test may stop at any failed check.
class TestCloudFiles : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _root;
    // Zero means not connected. A test that disconnects by itself has to set it back to zero, or
    // cleanup would disconnect the key a second time.
    CF_CONNECTION_KEY _key = 0;

    QString path(const QString &name) const { return _root + QLatin1Char('/') + name; }

    void connectRoot(DWORD flags = CF_CONNECT_FLAG_REQUIRE_PROCESS_INFO | CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH)
    {
        // A failed QCOMPARE returns from this helper only, so the calling test still goes on. The
        // object itself is passed as the context, which a later test expects back in the callback.
        QCOMPARE(CfConnectSyncRoot(_root, Provider::table(), this, flags, &_key), S_OK);
        QVERIFY(_key > 0);
    }

    // A dehydrated placeholder with content the provider serves.
    QByteArray servedPlaceholder(const QString &name, qint64 size)
    {
        const QByteArray content = randomBytes(size);
        // Failure gives a marker text, which then differs from the file when a test compares the
        // content.
        if (FAILED(CloudFilesTest::createPlaceholder(_root, name, size)))
            return "<not created>";
        std::lock_guard<std::mutex> lock(Provider::instance().mutex);
        // The content has to be in the table before a read is requested, because fetch takes its
        // copy when it starts.
        Provider::instance().contents.insert(path(name), content);
        return content;
    }

    // Whether a placeholder is as clean as when it was created: dehydrated,
    // of its logical size, with no data blocks and its time.
    void verifyClean(const QString &p, qint64 size)
    {
        const auto st = statOf(p);
        QCOMPARE(qint64(st.st_size), size);
        QCOMPARE(qint64(st.st_blocks), 0);
        QCOMPARE(qint64(st.st_mtim.tv_sec), 1700000000);
        // The attribute comes from the stored state, so this check goes beyond the zero blocks
        // seen above: the emulation itself must still regard the file as dehydrated.
        QVERIFY(GetFileAttributesW(p) & FILE_ATTRIBUTE_SPARSE_FILE);
        QCOMPARE(infoOf(p).inSync, CF_IN_SYNC_STATE_IN_SYNC);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
        // Both hives go into the temporary folder, so registering roots does not touch the real
        // ones.
        Registry::setRoot(Registry::Hive::CurrentUser, _dir.filePath("registry-user"));
        Registry::setRoot(Registry::Hive::LocalMachine, _dir.filePath("registry-machine"));
    }

    void init()
    {
        // The reset has to come first, as it would undo switches set before it. FUSE stays off, so
        // these tests trigger fetches through the simulated side and plain reads see the file as
        // it lies on disk.
        TestControl::reset();
        TestControl::setFuseEnabled(false);
        TestControl::setSidecarFolder(_dir.filePath("sidecar"));
        Provider::instance().reset();
        // Numbers the roots across all tests, so a registration left by one test does not meet the
        // next one.
        static int n = 0;
        _root = _dir.filePath(QStringLiteral("root%1").arg(++n));
        QVERIFY(QDir().mkpath(_root));
        QCOMPARE(CloudFilesTest::registerRoot(_root), S_OK);
        _key = 0;
    }

    void cleanup()
    {
        // Stalled fetches are released before the disconnect, which would otherwise have to wait
        // for them or cancel them.
        Provider::instance().release();
        if (_key)
            CfDisconnectSyncRoot(_key);
        TestControl::reset();
    }

    void testSyncRootRegistration()
    {
        CF_SYNC_REGISTRATION registration;
        registration.ProviderName = QStringLiteral("Veldora");
        CF_SYNC_POLICIES policies;
        // Registered again: only with the update flag.
        QCOMPARE(CfRegisterSyncRoot(_root, &registration, &policies, CF_REGISTER_FLAG_NONE),
            HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
        QCOMPARE(CfRegisterSyncRoot(_root, &registration, &policies, CF_REGISTER_FLAG_UPDATE), S_OK);
        // Roots do not nest, and must be folders that exist.
        QDir().mkpath(path("inner"));
        QCOMPARE(CfRegisterSyncRoot(path("inner"), &registration, &policies, CF_REGISTER_FLAG_UPDATE),
            HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_INVALID_REQUEST));
        QCOMPARE(CfRegisterSyncRoot(path("missing"), &registration, &policies, CF_REGISTER_FLAG_UPDATE),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        // Kept in the user's hive, so an unprivileged user registers too.
        Registry::setMachineWritesFailForTest(true);
        const QString other = _dir.filePath("other-root");
        QDir().mkpath(other);
        QCOMPARE(CloudFilesTest::registerRoot(other), S_OK);
        Registry::setMachineWritesFailForTest(false);
        // The hive file stores the path as hex digits, so that is the form to search for, here and
        // after unregistering.
        QVERIFY(readFile(Registry::hiveFile(Registry::Hive::CurrentUser)).contains(other.toUtf8().toHex()));

        // Connecting needs a registration; a root is connected once.
        CF_CONNECTION_KEY key = 0;
        QCOMPARE(CfConnectSyncRoot(_dir.filePath("unregistered"), Provider::table(), nullptr, 0, &key),
            HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
        connectRoot();
        QCOMPARE(CfConnectSyncRoot(_root, Provider::table(), nullptr, 0, &key),
            HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_ALREADY_CONNECTED));
        QCOMPARE(CfDisconnectSyncRoot(_key), S_OK);
        // A key that has been disconnected once is no longer known, so a second disconnect is an
        // error and not a silent success.
        QCOMPARE(CfDisconnectSyncRoot(_key), HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING));
        _key = 0;
        // Keys are never reused.
        CF_CONNECTION_KEY again = 0;
        QCOMPARE(CfConnectSyncRoot(_root, Provider::table(), nullptr, 0, &again), S_OK);
        QVERIFY(again > key);
        _key = again;

        QCOMPARE(CfUnregisterSyncRoot(other), S_OK);
        QCOMPARE(CfUnregisterSyncRoot(other), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
        QVERIFY(!readFile(Registry::hiveFile(Registry::Hive::CurrentUser)).contains(other.toUtf8().toHex()));
    }

    void testPlaceholderStates_data()
    {
        QTest::addColumn<TestControl::StateBackend>("backend");
        QTest::newRow("extended attribute") << TestControl::StateBackend::Automatic;
        // The same checks run under both stores, so a difference between them shows up as one
        // failing row.
        QTest::newRow("sidecar store") << TestControl::StateBackend::Sidecar;
    }

    void testPlaceholderStates()
    {
        QFETCH(TestControl::StateBackend, backend);
        TestControl::setStateBackend(backend);

        // Created: a sparse file of the logical size, in sync, with its identity.
        const QByteArray identity(4096, 'i');
        QCOMPARE(CloudFilesTest::createPlaceholder(_root, "a.bin", 100000, identity), S_OK);
        const QString a = path("a.bin");
        auto st = statOf(a);
        // The size is logical only: 100000 bytes are reported while no block is allocated.
        QCOMPARE(qint64(st.st_size), 100000);
        QCOMPARE(qint64(st.st_blocks), 0);
        QCOMPARE(qint64(st.st_mtim.tv_sec), 1700000000);
        auto info = infoOf(a);
        QCOMPARE(info.hr, S_OK);
        QCOMPARE(info.identity, identity);
        QCOMPARE(info.inSync, CF_IN_SYNC_STATE_IN_SYNC);
        // Compared as a whole and not bit by bit, so a stray pin or normal attribute would fail as
        // well.
        QCOMPARE(GetFileAttributesW(a), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SPARSE_FILE);
        QCOMPARE(CloudFilesTest::createPlaceholder(_root, "a.bin", 1), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
        QCOMPARE(CloudFilesTest::createPlaceholder(_root, "long", 1, QByteArray(4097, 'x')), E_INVALIDARG);

        // The state is not in the file system's sparse bit: a plain sparse file is no placeholder.
        const QString plain = path("plain");
        {
            QFile f(plain);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(50000));
        }
        QCOMPARE(GetFileAttributesW(plain), FILE_ATTRIBUTE_NORMAL);
        QCOMPARE(infoOf(plain).hr, HRESULT(0x80070178u));
        QCOMPARE(markInSync(plain), HRESULT(0x80070178u));

        // A small buffer is an error, not a cut record.
        HANDLE h = nullptr;
        QCOMPARE(CfOpenFileWithOplock(a, 0, &h), S_OK);
        // The stored identity alone has 4096 bytes, so 512 cannot hold the record.
        char small[512];
        DWORD length = 0;
        QCOMPARE(CfGetPlaceholderInfo(h, CF_PLACEHOLDER_INFO_BASIC, small, sizeof small, &length),
            HRESULT_FROM_WIN32(ERROR_MORE_DATA));
        CfCloseHandle(h);

        // Converted: a regular file keeps its data until it is dehydrated.
        {
            QFile f(plain);
            // Opening for writing empties the file first, so the 50000 sparse bytes are gone and
            // five bytes of real data remain.
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("hello");
        }
        QCOMPARE(onHandle(plain,
                     [](HANDLE h) {
                         return CfConvertToPlaceholder(h, "fid", 3, CF_CONVERT_FLAG_MARK_IN_SYNC, nullptr, nullptr);
                     }),
            S_OK);
        QCOMPARE(readFile(plain), QByteArray("hello"));
        QCOMPARE(infoOf(plain).identity, QByteArray("fid"));
        QCOMPARE(infoOf(plain).inSync, CF_IN_SYNC_STATE_IN_SYNC);
        // No sparse attribute: the file is a placeholder now, but its data is present.
        QCOMPARE(GetFileAttributesW(plain), FILE_ATTRIBUTE_REPARSE_POINT);

        // A program writes to it: no longer in sync, and its data stays.
        QTest::qWait(10);
        {
            QFile f(plain);
            QVERIFY(f.open(QIODevice::Append));
            f.write(" world");
        }
        QCOMPARE(infoOf(plain).inSync, CF_IN_SYNC_STATE_NOT_IN_SYNC);
        // The call itself carries the mark-in-sync flag, and this must not be enough to throw away
        // the appended text.
        QCOMPARE(dehydrate(plain), HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_NOT_IN_SYNC));
        QCOMPARE(readFile(plain), QByteArray("hello world"));
        const QString text = path("text");
        QVERIFY(QFile::rename(plain, text));

        // Once marked in sync, it may go, but only as the caller knows it.
        QCOMPARE(markInSync(text), backend == TestControl::StateBackend::Sidecar ? HRESULT(0x80070178u) : S_OK);
        if (backend == TestControl::StateBackend::Sidecar) {
            // The sidecar store is keyed by path: a rename by another program loses the state.
            return;
        }
        st = statOf(text);
        CF_FS_METADATA expected;
        // The file holds the 11 bytes of hello world, so 12 describes a version the caller has not
        // seen and the data must stay. With 11 the same call succeeds.
        expected.FileSize = st.st_size + 1;
        // The fraction of the second is dropped here, and the second call still succeeds, so the
        // comparison has to accept times given in whole seconds.
        expected.BasicInfo.LastWriteTime = filetime(st.st_mtim.tv_sec);
        QCOMPARE(dehydrate(text, &expected), HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_NOT_IN_SYNC));
        expected.FileSize = st.st_size;
        QCOMPARE(dehydrate(text, &expected), S_OK);
        st = statOf(text);
        QCOMPARE(qint64(st.st_size), 11);
        QCOMPARE(qint64(st.st_blocks), 0);
        // No provider is asked: the freed range is a hole, which a direct read returns as zero
        // bytes.
        QCOMPARE(readFile(text), QByteArray(11, '\0'));
        QVERIFY(GetFileAttributesW(text) & FILE_ATTRIBUTE_SPARSE_FILE);
    }

    void testSidecarChecksTheInode()
    {
        TestControl::setStateBackend(TestControl::StateBackend::Sidecar);
        QCOMPARE(CloudFilesTest::createPlaceholder(_root, "f", 10), S_OK);
        QCOMPARE(infoOf(path("f")).hr, S_OK);
        // The store outlives the process: a fresh load reads the same record.
        TestControl::setSidecarFolder(_dir.filePath("sidecar"));
        QCOMPARE(infoOf(path("f")).hr, S_OK);
        // Another file under the name is not the placeholder.
        QFile f(path("f.new"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // The rename replaces the file under an unchanged path, so a lookup by path alone would
        // still find the old record. The new inode is what shows that it no longer applies.
        QCOMPARE(::rename(QFile::encodeName(path("f.new")).constData(), QFile::encodeName(path("f")).constData()), 0);
        QCOMPARE(infoOf(path("f")).hr, HRESULT(0x80070178u));
        // The store must not leave a file of its own inside the sync root, where it would be seen
        // as user data.
        QVERIFY(!QDir(_root).entryList(QDir::Hidden | QDir::Files).contains(QStringLiteral(".cfstate")));
    }

    void testCreationTemporaryNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("temporary");
        // A temporary is the fixed prefix followed by exactly eight lower-case hex digits. The
        // rows below break that one condition at a time, so that a user's similar file is not
        // taken for one.
        QTest::newRow("temporary") << ".veldora-new.~0123abcd" << true;
        QTest::newRow("short") << ".veldora-new.~0123abc" << false;
        QTest::newRow("long") << ".veldora-new.~0123abcd0" << false;
        QTest::newRow("upper case") << ".veldora-new.~0123ABCD" << false;
        QTest::newRow("no dot") << "veldora-new.~0123abcd" << false;
        QTest::newRow("suffix") << ".veldora-new.~0123abcd.txt" << false;
        QTest::newRow("plain") << "report.pdf" << false;
    }

    void testCreationTemporaryNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, temporary);
        QCOMPARE(isCreationTemporary(name), temporary);
        // The sync never takes one up, whatever the exclude lists say.
        QCOMPARE(trelm_excluded_common(QStringLiteral("dir/") + name, false) == TRELM_EXCLUDE_SILENT, temporary);
    }

    void testFailedCreationLeavesNoPlainItem_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    void testFailedCreationLeavesNoPlainItem()
    {
        QFETCH(bool, folder);
        // The state cannot be stored: the sidecar store's folder cannot be made.
        TestControl::setStateBackend(TestControl::StateBackend::Sidecar);
        QFile blocker(_dir.filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The folder is placed below a regular file, so creating it fails for any user, also for
        // root, whom permission bits would not stop.
        TestControl::setSidecarFolder(_dir.filePath("blocker/sidecar"));
        CF_PLACEHOLDER_CREATE_INFO info;
        info.RelativeFileName = QStringLiteral("item");
        info.FsMetadata.FileSize = folder ? 0 : 5000;
        info.FsMetadata.BasicInfo.FileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : 0;
        info.Flags = CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
        // Starts at a value other than zero to prove that the call writes the count even if it
        // creates nothing.
        DWORD processed = 7;
        QCOMPARE(CfCreatePlaceholders(_root, &info, 1, CF_CREATE_FLAG_NONE, &processed), E_FAIL);
        // The failure is reported twice, as the result of the call and in the entry itself, so a
        // caller with many entries can find the one that failed.
        QCOMPARE(info.Result, E_FAIL);
        QCOMPARE(processed, DWORD(0));
        // Neither a plain item under the name nor a temporary.
        QCOMPARE(namesIn(_root), QStringList());
    }

    // Killed at a different point in each round, a process creating many
    // placeholders leaves each name a complete placeholder or free, and at
    // most the one temporary it was working on.
    void testKilledCreationLeavesCompletePlaceholders()
    {
        constexpr int count = 4000;
        constexpr int rounds = 12;
        const QByteArray identity("fid");
        // Prepared before the fork and shared by all rounds. The entries point into identity,
        // which therefore has to outlive them.
        std::vector<CF_PLACEHOLDER_CREATE_INFO> infos(count);
        for (int i = 0; i < count; ++i) {
            infos[i].RelativeFileName = QStringLiteral("f%1").arg(i);
            // Each file has a size of its own, so the check after the kill can compute the
            // expected size from the name alone: f17 must have 1017 bytes.
            infos[i].FsMetadata.FileSize = 1000 + i;
            infos[i].FsMetadata.BasicInfo.LastWriteTime = filetime(1700000000);
            infos[i].FileIdentity = identity.constData();
            infos[i].FileIdentityLength = DWORD(identity.size());
            infos[i].Flags = CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
        }
        for (int round = 0; round < rounds; ++round) {
            const QString folder = path(QStringLiteral("round%1").arg(round));
            QVERIFY(QDir().mkdir(folder));
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                // The child does nothing but create and leaves through _exit, so no destructor
                // runs in it; the copy of the temporary folder object would otherwise delete the
                // folder the parent still uses.
                CfCreatePlaceholders(folder, infos.data(), DWORD(count), CF_CREATE_FLAG_NONE, nullptr);
                ::_exit(0);
            }
            // Spreads the kills over the run: 285 names in the first round and 3428 in the last.
            // The share left over makes it likely that the child is still at work when the signal
            // comes.
            const int killAt = (round + 1) * count / (rounds + 2);
            QElapsedTimer timer;
            timer.start();
            while (namesIn(folder).size() < killAt && timer.elapsed() < 20000)
                ::usleep(200);
            ::kill(child, SIGKILL);
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            // A child that ended normally would make the round meaningless, so that counts as a
            // failure and not as a pass.
            QVERIFY2(WIFSIGNALED(status), "the child finished before it was killed");

            int temporaries = 0;
            for (const QString &name : namesIn(folder)) {
                const QString p = folder + QLatin1Char('/') + name;
                if (isCreationTemporary(name)) {
                    ++temporaries;
                    // A leftover has to be ignored by the sync as well, given here with its full
                    // path.
                    QCOMPARE(trelm_excluded_common(p, false), TRELM_EXCLUDE_SILENT);
                    continue;
                }
                const int i = name.mid(1).toInt();
                QVERIFY2(GetFileAttributesW(p) == (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SPARSE_FILE),
                    qPrintable(p + QStringLiteral(" is no complete placeholder")));
                const auto info = infoOf(p);
                QCOMPARE(info.hr, S_OK);
                QCOMPARE(info.identity, identity);
                QCOMPARE(info.inSync, CF_IN_SYNC_STATE_IN_SYNC);
                const auto st = statOf(p);
                QCOMPARE(qint64(st.st_size), qint64(1000 + i));
                QCOMPARE(qint64(st.st_mtim.tv_sec), 1700000000);
            }
            // Items are created one after another, so a kill can catch no more than one between
            // its temporary name and its final one.
            QVERIFY(temporaries <= 1);
        }
    }

    // A freeing of data killed after each of its steps, under both state stores. Left alone, the
    // next look at the file finishes it: a dehydrated placeholder in sync, of its own time, whose
    // data (where the kill left it) a read fetches anew. Written to by a program after the kill, it
    // keeps what was written and its new time, and reads out of sync: an edit is never hidden.
    void testKilledFreeingIsFinished_data()
    {
        QTest::addColumn<TestControl::StateBackend>("backend");
        // Counts the steps carried out before the kill: 1 stores the new state, 2 also frees the
        // data, 3 also restores the time.
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("writtenAfter");
        const QList<QPair<const char *, TestControl::StateBackend>> backends
            = { { "attribute", TestControl::StateBackend::Automatic },
                  { "sidecar", TestControl::StateBackend::Sidecar } };
        for (const auto &[name, backend] : backends) {
            QTest::addRow("%s, after its state", name) << backend << 1 << false;
            QTest::addRow("%s, after its data", name) << backend << 2 << false;
            QTest::addRow("%s, after its time", name) << backend << 3 << false;
            QTest::addRow("%s, after its data, then written", name) << backend << 2 << true;
        }
    }

    void testKilledFreeingIsFinished()
    {
        QFETCH(TestControl::StateBackend, backend);
        QFETCH(int, steps);
        QFETCH(bool, writtenAfter);
        TestControl::setStateBackend(backend);
        const QString p = path("synced.txt");
        const QByteArray content = randomBytes(10000);
        {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), qint64(content.size()));
        }
        // Leaves the access time alone and sets the modification time. This happens before the
        // conversion, so this is the time the freeing has to restore.
        const struct timespec times[2] = { { 0, UTIME_OMIT }, { 1700000000, 0 } };
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), times, 0), 0);
        QCOMPARE(onHandle(p,
                     [](HANDLE h) {
                         return CfConvertToPlaceholder(h, "fid", 3, CF_CONVERT_FLAG_MARK_IN_SYNC, nullptr, nullptr);
                     }),
            S_OK);

        // Applies to the next freeing only. The process lives on; the call merely stops after the
        // given step and returns E_FAIL.
        TestControl::killNextFreeingAfter(steps);
        QCOMPARE(dehydrate(p), E_FAIL);
        if (writtenAfter) {
            QFile f(p);
            // Opened for reading and writing, because write-only would cut the file to nothing and
            // the size check below could not hold.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(100));
            QCOMPARE(f.write("an edit"), qint64(7));
        }
        // This is the first look after the kill and so the call that completes the freeing. It has
        // to come before the file is examined with stat.
        const auto info = infoOf(p);
        QCOMPARE(info.hr, S_OK);
        QCOMPARE(info.identity, QByteArray("fid"));
        QCOMPARE(GetFileAttributesW(p), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SPARSE_FILE);
        const auto st = statOf(p);
        QCOMPARE(qint64(st.st_size), qint64(content.size()));
        if (writtenAfter) {
            QCOMPARE(info.inSync, CF_IN_SYNC_STATE_NOT_IN_SYNC);
            QVERIFY(st.st_mtim.tv_sec != 1700000000);
            QCOMPARE(readFile(p).mid(100, 7), QByteArray("an edit"));
            return;
        }
        QCOMPARE(info.inSync, CF_IN_SYNC_STATE_IN_SYNC);
        QCOMPARE(qint64(st.st_mtim.tv_sec), 1700000000);
        QCOMPARE(qint64(st.st_mtim.tv_nsec), 0);
        // Killed after the first step, the file still has its data, and completing the freeing
        // does not remove it; after step 2 or 3 the blocks are gone.
        QCOMPARE(qint64(st.st_blocks) == 0, steps > 1);
        // Finished once: the file is as a freeing that ran through leaves it.
        const QByteArray finished = treeHash(_root);
        // Looking again must change nothing, neither times nor attributes, or each look would be
        // another write to the file.
        QCOMPARE(infoOf(p).inSync, CF_IN_SYNC_STATE_IN_SYNC);
        QCOMPARE(treeHash(_root), finished);

        // Connected only now, so everything above has worked without a provider.
        connectRoot();
        {
            std::lock_guard<std::mutex> lock(Provider::instance().mutex);
            Provider::instance().contents.insert(p, content);
        }
        QVERIFY(resultOf(Simulated::requestRead(p, 0, content.size(), 4242, QStringLiteral("cat")).result));
        // Checked for the rows where the data was freed and for those where it survived, so a read
        // gives the full content in both cases.
        QCOMPARE(readFile(p), content);
        QCOMPARE(infoOf(p).inSync, CF_IN_SYNC_STATE_IN_SYNC);
    }

    void testPinStates_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<QStringList>("pinned");
        // The file dir/sub/plain is left out on purpose: it is no placeholder, and pinning the
        // folder above it must neither fail because of it nor change it.
        const QStringList all = { "dir", "dir/a", "dir/sub", "dir/sub/b" };
        QTest::newRow("item only") << int(CF_SET_PIN_FLAG_NONE) << QStringList { "dir" };
        QTest::newRow("item and below") << int(CF_SET_PIN_FLAG_RECURSE) << all;
        QTest::newRow("below only") << int(CF_SET_PIN_FLAG_RECURSE_ONLY)
                                    << QStringList { "dir/a", "dir/sub", "dir/sub/b" };
    }

    void testPinStates()
    {
        QFETCH(int, flags);
        QFETCH(QStringList, pinned);
        QDir().mkpath(path("dir/sub"));
        CF_PLACEHOLDER_CREATE_INFO folder;
        folder.RelativeFileName = QStringLiteral("dir");
        folder.FsMetadata.BasicInfo.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
        // The folder exists already and is turned into a placeholder. A file in the same situation
        // is refused with ERROR_FILE_EXISTS.
        QCOMPARE(CfCreatePlaceholders(_root, &folder, 1, 0, nullptr), S_OK);
        folder.RelativeFileName = QStringLiteral("sub");
        QCOMPARE(CfCreatePlaceholders(path("dir"), &folder, 1, 0, nullptr), S_OK);
        QCOMPARE(CloudFilesTest::createPlaceholder(path("dir"), "a", 5), S_OK);
        QCOMPARE(CloudFilesTest::createPlaceholder(path("dir/sub"), "b", 5), S_OK);
        QFile plain(path("dir/sub/plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        QCOMPARE(setPin(path("dir"), CF_PIN_STATE_PINNED, DWORD(flags)), S_OK);
        for (const QString name : { "dir", "dir/a", "dir/sub", "dir/sub/b" }) {
            // Entries outside the expected set must still be unspecified, so pinning too much
            // fails as surely as pinning too little.
            const auto expected = pinned.contains(name) ? CF_PIN_STATE_PINNED : CF_PIN_STATE_UNSPECIFIED;
            QCOMPARE(infoOf(path(name)).pin, expected);
            QCOMPARE(bool(GetFileAttributesW(path(name)) & FILE_ATTRIBUTE_PINNED), pinned.contains(name));
        }
        // What is no placeholder carries no pin state, and is not made one.
        QCOMPARE(infoOf(path("dir/sub/plain")).hr, HRESULT(0x80070178u));
        QCOMPARE(setPin(path("dir/sub/plain"), CF_PIN_STATE_PINNED, CF_SET_PIN_FLAG_NONE), HRESULT(0x80070178u));
        // There is nothing below a file, so asking for the items below only is an error and not an
        // empty success.
        QCOMPARE(setPin(path("dir/a"), CF_PIN_STATE_PINNED, CF_SET_PIN_FLAG_RECURSE_ONLY), E_INVALIDARG);
        QCOMPARE(setPin(path("dir/a"), CF_PIN_STATE(7), CF_SET_PIN_FLAG_NONE), E_INVALIDARG);
        // The earlier pin is replaced, not added to: the exact comparison that follows has no room
        // for the pinned attribute.
        QCOMPARE(setPin(path("dir/a"), CF_PIN_STATE_UNPINNED, CF_SET_PIN_FLAG_NONE), S_OK);
        QCOMPARE(GetFileAttributesW(path("dir/a")),
            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_UNPINNED);
    }

    // Every call that writes, on a folder below the root swapped for a link to
    // a copy outside (made as a user would, with `cp -p`): nothing outside changes.
    // "at open" swaps before the handle is opened, "after open" while it is open.
    void testNothingPassesALinkBelowTheRoot_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("afterOpen");
        for (const char *call : { "create placeholder", "convert and dehydrate", "dehydrate", "update metadata",
                 "set pin", "hydrate", "remove creation leftover" })
            QTest::addRow("%s, swapped before", call) << QString::fromLatin1(call) << false;
        // Only calls that work on an open handle have this second variant; the others are given a
        // path and have no moment between opening and acting.
        for (const char *call : { "convert and dehydrate", "dehydrate", "update metadata", "set pin" })
            QTest::addRow("%s, swapped while open", call) << QString::fromLatin1(call) << true;
    }

    void testNothingPassesALinkBelowTheRoot()
    {
        QFETCH(QString, call);
        QFETCH(bool, afterOpen);
        // The hydrate case needs a live connection. All items are set up while d is still a real
        // folder.
        connectRoot();
        QVERIFY(QDir().mkpath(path("d")));
        QFile plain(path("d/plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly) && plain.write(randomBytes(8192)) == 8192);
        plain.close();
        QFile synced(path("d/synced"));
        QVERIFY(synced.open(QIODevice::WriteOnly) && synced.write(randomBytes(8192)) == 8192);
        synced.close();
        QCOMPARE(onHandle(path("d/synced"),
                     [](HANDLE h) { return CfConvertToPlaceholder(h, "id", 2, CF_CONVERT_FLAG_MARK_IN_SYNC, nullptr, nullptr); }),
            S_OK);
        QCOMPARE(CloudFilesTest::createPlaceholder(path("d"), "online", 8192), S_OK);
        {
            std::lock_guard<std::mutex> lock(Provider::instance().mutex);
            Provider::instance().contents.insert(path("d/online"), randomBytes(8192));
        }
        QFile leftover(path("d/.veldora-new.~0123abcd"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();

        QTemporaryDir outside;
        QTemporaryDir movedAway;
        const QString copy = outside.filePath("d");
        QCOMPARE(QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-pR"), path("d"), copy }), 0);
        // Taken after the copy and before the swap, so any difference at the end was made by the
        // call under test.
        const QByteArray before = treeHash(outside.path());
        // Moves the real folder out of the root and puts a link to the copy in its place, so the
        // old paths still resolve but lead outside. A failed QVERIFY leaves only this lambda.
        const auto swap = [&] {
            QVERIFY(QDir().rename(path("d"), movedAway.filePath("d")));
            QVERIFY(QFile::link(copy, path("d")));
        };
        // When the swap comes first, the open may already be refused and its code is returned.
        // Otherwise the handle belongs to the real folder and the operation has to notice that the
        // path now leads elsewhere.
        const auto onOpen = [&](const QString &name, const std::function<HRESULT(HANDLE)> &op) {
            if (!afterOpen)
                swap();
            return onHandle(path(name), [&](HANDLE h) {
                if (afterOpen)
                    swap();
                return op(h);
            });
        };

        HRESULT hr = S_OK;
        if (call == "create placeholder") {
            swap();
            hr = CloudFilesTest::createPlaceholder(path("d"), "new", 5);
        } else if (call == "convert and dehydrate") {
            hr = onOpen("d/plain", [](HANDLE h) {
                return CfConvertToPlaceholder(
                    h, "id", 2, CF_CONVERT_FLAG_MARK_IN_SYNC | CF_CONVERT_FLAG_DEHYDRATE, nullptr, nullptr);
            });
        } else if (call == "dehydrate") {
            hr = onOpen("d/synced", [](HANDLE h) {
                return CfUpdatePlaceholder(h, nullptr, nullptr, 0, nullptr, 0, CF_UPDATE_FLAG_DEHYDRATE, nullptr, nullptr);
            });
        } else if (call == "update metadata") {
            CF_FS_METADATA metadata = {};
            metadata.FileSize = 8192;
            metadata.BasicInfo.LastWriteTime = filetime(1600000000);
            hr = onOpen("d/synced", [&](HANDLE h) {
                return CfUpdatePlaceholder(h, &metadata, "other", 5, nullptr, 0, CF_UPDATE_FLAG_NONE, nullptr, nullptr);
            });
        } else if (call == "set pin") {
            hr = onOpen("d/synced", [](HANDLE h) { return CfSetPinState(h, CF_PIN_STATE_UNPINNED, 0, nullptr); });
        } else if (call == "hydrate") {
            swap();
            // The simulated read gives a boolean, which is mapped to a result code so that one
            // check serves all cases. Removing the leftover is treated the same way.
            hr = resultOf(Simulated::requestRead(path("d/online"), 0, 8192, 4242, QStringLiteral("/usr/bin/cat")).result)
                ? S_OK
                : E_FAIL;
        } else if (call == "remove creation leftover") {
            swap();
            hr = removeCreationLeftover(path("d/.veldora-new.~0123abcd")) ? S_OK : E_FAIL;
        }
        QVERIFY2(FAILED(hr), "a call through the link is refused");
        // The error code alone would not do: a call could write through the link first and fail
        // afterwards.
        QCOMPARE(treeHash(outside.path()), before);
    }

    void testHydrationBySimulatedReads_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("pieceSize");
        // The sizes lie on both sides of one page, as the last transfer may be shorter than a page
        // only where it ends the file.
        for (const qint64 size : { 1, 4095, 4096, 4097, 10000, 1 << 20 })
            QTest::addRow("%lld bytes", size) << size << qint64(65536);
        QTest::newRow("10000 bytes in pages") << qint64(10000) << qint64(4096);
        // A size from 1 byte to 3 MiB, with pieces of 1 to 16 pages. The size is part of the row's
        // name, so a failing run shows which one it was.
        const qint64 random = 1 + QRandomGenerator::global()->bounded(3 << 20);
        QTest::addRow("%lld bytes (random)", random)
            << random << qint64(4096 * (1 + QRandomGenerator::global()->bounded(16)));
    }

    void testHydrationBySimulatedReads()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, pieceSize);
        connectRoot();
        // Set without the lock, which is fine here because no read has been requested yet and so
        // no fetch is running.
        Provider::instance().pieceSize = pieceSize;
        const QByteArray content = servedPlaceholder("f", size);
        const auto read = Simulated::requestRead(path("f"), 0, size, 4242, QStringLiteral("/usr/bin/cat"));
        QVERIFY(read.transferKey > 0);
        QVERIFY(resultOf(read.result));
        QCOMPARE(readFile(path("f")), content);
        // Hydrated, in sync, with the placeholder's time.
        const auto st = statOf(path("f"));
        QCOMPARE(qint64(st.st_mtim.tv_sec), 1700000000);
        // The sparse attribute is gone after the last piece, and the modification time is still
        // the placeholder's, so fetching does not look like an edit.
        QCOMPARE(GetFileAttributesW(path("f")), FILE_ATTRIBUTE_REPARSE_POINT);
        QCOMPARE(infoOf(path("f")).inSync, CF_IN_SYNC_STATE_IN_SYNC);
        // The callback saw the reader and the required range.
        auto &p = Provider::instance();
        std::lock_guard<std::mutex> lock(p.mutex);
        // One read causes one fetch for the whole range, into however many pieces the provider
        // splits its answer.
        QCOMPARE(p.calls.size(), 1);
        QCOMPARE(p.calls[0].path, path("f"));
        QCOMPARE(p.calls[0].pid, 4242u);
        QCOMPARE(p.calls[0].appId, QStringLiteral("/usr/bin/cat"));
        QCOMPARE(p.calls[0].length, size);
        QCOMPARE(p.calls[0].context, static_cast<void *>(this));
        QVERIFY(std::all_of(p.executeResults.cbegin(), p.executeResults.cend(), [](HRESULT hr) { return hr == S_OK; }));
        // A hydrated file is read without a fetch.
        QVERIFY(resultOf(Simulated::requestRead(path("f"), 0, size, 1).result));
    }

    void testTransferChecks_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("nullBuffer");
        QTest::addColumn<HRESULT>("expected");
        // The file has 10000 bytes.
        QTest::newRow("aligned page") << qint64(0) << qint64(4096) << false << S_OK;
        QTest::newRow("two pages later") << qint64(4096) << qint64(4096) << false << S_OK;
        // 8192 + 1808 is 10000, the end of the file, and that is the only place where a length
        // that is no multiple of 4096 is allowed. The 5000 bytes from 0 end inside the file and
        // are refused.
        QTest::newRow("tail ending the file") << qint64(8192) << qint64(1808) << false << S_OK;
        QTest::newRow("unaligned offset") << qint64(100) << qint64(4096) << false << E_INVALIDARG;
        QTest::newRow("unaligned length inside") << qint64(0) << qint64(5000) << false << E_INVALIDARG;
        QTest::newRow("past the end") << qint64(8192) << qint64(4096) << false << E_INVALIDARG;
        QTest::newRow("negative offset") << qint64(-4096) << qint64(4096) << false << E_INVALIDARG;
        QTest::newRow("empty") << qint64(0) << qint64(0) << false << E_INVALIDARG;
        QTest::newRow("no buffer") << qint64(0) << qint64(4096) << true << E_INVALIDARG;
    }

    void testTransferChecks()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(bool, nullBuffer);
        QFETCH(HRESULT, expected);
        connectRoot();
        // The stalled provider keeps the transfer open without sending anything, so the test can
        // act as the provider itself.
        Provider::instance().mode = Provider::Stall;
        servedPlaceholder("f", 10000);
        const auto read = Simulated::requestRead(path("f"), 0, 10000, 7);
        // Waits until the callback has started, so that the transfer is known to be under way.
        QTRY_COMPARE(Provider::instance().count(CF_CALLBACK_TYPE_FETCH_DATA), 1);

        const QByteArray data(4096 * 3, 'x');
        CF_OPERATION_INFO op;
        op.ConnectionKey = _key;
        op.TransferKey = read.transferKey;
        CF_OPERATION_PARAMETERS params;
        params.TransferData.Buffer = nullBuffer ? nullptr : data.constData();
        params.TransferData.Offset = offset;
        params.TransferData.Length = length;
        QCOMPARE(CfExecute(&op, &params), expected);
        // Only live connections and their own transfers.
        op.ConnectionKey = _key + 1000;
        // The parameters are still those of the row, including the invalid ones, so the keys have
        // to be checked before the range is.
        QCOMPARE(CfExecute(&op, &params), HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING));
        op.ConnectionKey = _key;
        op.TransferKey = read.transferKey + 1000;
        QCOMPARE(CfExecute(&op, &params), HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_INVALID_REQUEST));
        // At most one page of the 10000 bytes has been accepted, and a refused piece must not end
        // the transfer.
        QVERIFY(!read.result.isFinished());
        // Progress is kept per transfer.
        QCOMPARE(CfReportProviderProgress(_key, read.transferKey, 10000, 4096), S_OK);
        QCOMPARE(TestControl::providerProgress(read.transferKey).completed, 4096);
        // Reporting 20000 of 10000 bytes is refused; the completed part may not exceed the total.
        QCOMPARE(CfReportProviderProgress(_key, read.transferKey, 10000, 20000), E_INVALIDARG);
    }

    void testFailedAndCancelledFetchesLeaveCleanPlaceholders_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("failure status") << 0;
        QTest::newRow("cancelled by the system") << 1;
        QTest::newRow("partial transfer") << 2;
        QTest::newRow("never answered") << 3;
        QTest::newRow("disconnected") << 4;
    }

    void testFailedAndCancelledFetchesLeaveCleanPlaceholders()
    {
        QFETCH(int, how);
        connectRoot();
        auto &p = Provider::instance();
        p.pieceSize = 4096;
        // The two cases that are ended from outside, 1 and 4, use the half transfer, so there is
        // data on disk that has to be removed again.
        p.mode = how == 0 ? Provider::FailStatus
            : how == 2    ? Provider::Serve
            : how == 3    ? Provider::Stall
                          : Provider::HalfThenStall;
        // Three of the 25 pieces fit below the limit. The next one fails, and fetch stops sending.
        if (how == 2)
            TestControl::setTransferByteLimit(3 * 4096);
        if (how == 3)
            TestControl::setTransferTimeoutMs(300);
        servedPlaceholder("f", 100000);
        const auto read = Simulated::requestRead(path("f"), 0, 100000, 7);
        if (how == 1 || how == 4) {
            // Half of it has arrived when the fetch ends.
            QTRY_VERIFY(statOf(path("f")).st_blocks > 0);
            if (how == 1) {
                Simulated::cancel(read.transferKey);
            } else {
                QCOMPARE(CfDisconnectSyncRoot(_key), S_OK);
                _key = 0;
            }
            // The provider is told to stop in both cases, by a cancel and by a disconnect.
            QTRY_COMPARE(p.count(CF_CALLBACK_TYPE_CANCEL_FETCH_DATA), 1);
            // A piece still being written when the fetch ended is freed once it lands.
            QTRY_COMPARE(qint64(statOf(path("f")).st_blocks), 0);
        }
        QVERIFY(!resultOf(read.result));
        verifyClean(path("f"), 100000);
        if (how == 1 || how == 3) {
            // Late pieces are refused.
            const QByteArray page(4096, 'x');
            CF_OPERATION_INFO op;
            op.ConnectionKey = _key;
            op.TransferKey = read.transferKey;
            CF_OPERATION_PARAMETERS params;
            params.TransferData.Buffer = page.constData();
            // A page boundary inside the file, 22 * 4096, so the range itself is valid and the
            // refusal can only come from the transfer having ended.
            params.TransferData.Offset = 90112;
            params.TransferData.Length = 4096;
            QVERIFY(FAILED(CfExecute(&op, &params)));
            verifyClean(path("f"), 100000);
        }
        if (how == 2)
            QVERIFY(p.executeResults.contains(HRESULT_FROM_WIN32(112)));
        // A later read fetches again and gets it all.
        if (!_key)
            connectRoot();
        // Clears the byte limit and the short timeout, which would make the second read fail too.
        // FUSE has to be switched off again, as at the start of each test.
        TestControl::reset();
        TestControl::setFuseEnabled(false);
        // Lets a fetch that still stalls return before the provider is set to serve.
        p.release();
        p.mode = Provider::Serve;
        QVERIFY(resultOf(Simulated::requestRead(path("f"), 0, 100000, 7).result));
        QCOMPARE(readFile(path("f")), p.contents.value(path("f")));
    }

    void testDisconnectDoesNotHang_data()
    {
        QTest::addColumn<bool>("callbackNeverReturns");
        QTest::newRow("provider waits for data") << false;
        QTest::newRow("callback never returns") << true;
    }

    void testDisconnectDoesNotHang()
    {
        QFETCH(bool, callbackNeverReturns);
        connectRoot();
        Provider::instance().mode = Provider::Stall;
        TestControl::setFetchCallbackHangs(callbackNeverReturns);
        // Limits how long the disconnect waits for a callback, which matters for the row whose
        // callback does not come back.
        TestControl::setCallbackJoinTimeoutMs(500);
        servedPlaceholder("f", 5000);
        const auto read = Simulated::requestRead(path("f"), 0, 5000, 7);
        QVERIFY(read.transferKey > 0);
        if (!callbackNeverReturns)
            QTRY_COMPARE(Provider::instance().count(CF_CALLBACK_TYPE_FETCH_DATA), 1);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(CfDisconnectSyncRoot(_key), S_OK);
        _key = 0;
        // The provider would stall for up to 20 seconds by itself, so ending within 5 shows that
        // the disconnect woke it or stopped waiting.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!resultOf(read.result));
        // A provider that cancels on request has returned by now.
        if (!callbackNeverReturns)
            QVERIFY(Provider::instance().cancelled.contains(read.transferKey));
        TestControl::setFetchCallbackHangs(false);
    }

    void testFaultSwitches()
    {
        connectRoot();
        auto &p = Provider::instance();
        p.pieceSize = 4096;
        servedPlaceholder("a", 8192);
        // Failing transfers: the provider's CfExecute gets the code.
        TestControl::failNextExecute(1, E_OUTOFMEMORY);
        // The provider gives up after its first failed piece and sends no final status, so only
        // this timeout ends the read.
        TestControl::setTransferTimeoutMs(300);
        QVERIFY(!resultOf(Simulated::requestRead(path("a"), 0, 8192, 7).result));
        QCOMPARE(p.executeResults.value(0), E_OUTOFMEMORY);
        verifyClean(path("a"), 8192);
        // Slow transfers.
        TestControl::setTransferDelayMs(100);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(resultOf(Simulated::requestRead(path("a"), 0, 8192, 7).result));
        // 8192 bytes in pieces of 4096 are two transfers, each delayed by 100 ms.
        QVERIFY(timer.elapsed() >= 200);
        TestControl::setTransferDelayMs(0);
        // Failing pin calls.
        TestControl::failNextPinCalls(2, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        QCOMPARE(setPin(path("a"), CF_PIN_STATE_PINNED, 0), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        QCOMPARE(setPin(path("a"), CF_PIN_STATE_PINNED, 0), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        // Exactly two calls were to fail, so the third one has to get through.
        QCOMPARE(setPin(path("a"), CF_PIN_STATE_PINNED, 0), S_OK);
        // The user's SID.
        QCOMPARE(currentUserSidString(), QStringLiteral("S-1-22-1-%1").arg(::geteuid()));
        TestControl::setEmptyUserSid(true);
        QVERIFY(currentUserSidString().isEmpty());
    }

    void testNotificationsAndProcessInfo()
    {
        // No flags at all: neither process information nor full paths are asked for.
        connectRoot(CF_CONNECT_FLAG_NONE);
        servedPlaceholder("f", 10);
        Simulated::notifyOpen(path("f"), 11, QStringLiteral("/bin/less"));
        Simulated::notifyClose(path("f"), 12);
        Simulated::validate(path("f"), 0, 10, 13);
        // The read comes last and is waited for, so its fetch is the last of the four logged
        // calls.
        QVERIFY(resultOf(Simulated::requestRead(path("f"), 0, 10, 14).result));
        auto &p = Provider::instance();
        std::lock_guard<std::mutex> lock(p.mutex);
        QCOMPARE(p.calls.size(), 4);
        QCOMPARE(p.calls[0].type, CF_CALLBACK_TYPE_NOTIFY_FILE_OPEN_COMPLETION);
        QCOMPARE(p.calls[1].type, CF_CALLBACK_TYPE_NOTIFY_FILE_CLOSE_COMPLETION);
        QCOMPARE(p.calls[2].type, CF_CALLBACK_TYPE_VALIDATE_DATA);
        QCOMPARE(p.calls[3].type, CF_CALLBACK_TYPE_FETCH_DATA);
        // Without the flag the callbacks get no process information.
        for (const auto &call : qAsConst(p.calls)) {
            QVERIFY(!call.hasProcess);
            // Still the absolute path, as record joins the volume name and the normalized path.
            QCOMPARE(call.path, path("f"));
        }
    }

    void testMessages()
    {
        QCOMPARE(systemMessage(HRESULT(0x80070178u)), QStringLiteral("The file is not a cloud file."));
        QCOMPARE(TWC::Utility::formatWinError(long(HRESULT(0x80070178u))),
            QStringLiteral("SystemError: 0x80070178: The file is not a cloud file."));
        // A code without a text is still shown with its number, whereas systemMessage returns an
        // empty string for it, as checked below.
        QCOMPARE(TWC::Utility::formatWinError(long(HRESULT(0x8007FFFFu))),
            QStringLiteral("SystemError: 0x8007FFFF: Unknown error 0x8007FFFF"));
        QVERIFY(systemMessage(HRESULT(0x8007FFFFu)).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCloudFiles)
#include "tst_cloudfiles.moc"
