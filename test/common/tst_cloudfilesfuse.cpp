// The Cloud Files emulation through its FUSE side: real programs in child
// processes read, list and write the sync folder while a test provider serves
// the placeholders.
#include "cloudfilesprovider.h"
#include "platform/cloudfiles/cftestcontrol.h"
#include "platform/cloudfiles/ownwalk.h"
#include "platform/fileattributes.h"
#include "platform/registry.h"
#include "trelm_vio_local.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TWC::Platform;
using namespace TWC::Platform::CloudFiles;
using CloudFilesTest::Provider;

namespace {

// The full path is what lets the provider find a file's content, which servedPlaceholder() files
// under the absolute path. Process info is checked in testConcurrentReadsByPrograms(), and the
// self-hydration flag makes this process's own reads fail instead of fetching, as
// testOwnAccessNeverHydrates() expects.
constexpr DWORD clientFlags = CF_CONNECT_FLAG_REQUIRE_PROCESS_INFO | CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH
    | CF_CONNECT_FLAG_BLOCK_SELF_IMPLICIT_HYDRATION;

// Random bytes make a hole, a repeated piece or a piece at the wrong offset show up as a
// difference, which constant content would hide. The size is narrowed to int, so it has to stay
// below 2 GiB.
QByteArray randomBytes(qint64 size)
{
    QByteArray data(int(size), Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));
    return data;
}

// What the local directory reader reports of a folder's entries.
QStringList listing(const QString &folder)
{
    QStringList out;
    auto *handle = trelm_vio_local_opendir(folder);
    // A folder that cannot be opened gives one marker line, so it is never mistaken for an empty
    // folder, which gives an empty list.
    if (!handle)
        return { QStringLiteral("<cannot be listed>") };
    while (const auto entry = trelm_vio_local_readdir(handle, nullptr)) {
        // The name comes first and the hidden flag last: testOwnWalkReadsUnderTheMount() filters
        // on "name type" and checks how the line ends. The inode is included so that two equal
        // listings also mean the same files.
        out.append(QStringLiteral("%1 type %2 size %3 inode %4 hidden %5")
                       .arg(QString::fromUtf8(entry->path))
                       .arg(int(entry->type))
                       .arg(entry->size)
                       .arg(entry->inode)
                       .arg(entry->hidden));
    }
    trelm_vio_local_closedir(handle);
    // Directory order is not defined, so the lines are sorted to make two listings comparable.
    out.sort();
    return out;
}

// How many descriptors of this process refer to the inode `ino`.
int descriptorsOf(ino_t ino)
{
    int count = 0;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &fd : fds) {
        struct stat st;
        // stat() follows the /proc link to the open file. The descriptor that listed the folder is
        // closed by now, so its entry just fails here and is skipped. Only inodes are compared:
        // the caller's number is read through the mount, where st_dev differs from that of the
        // folder below.
        if (::stat(QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd).constData(), &st) == 0
            && S_ISREG(st.st_mode) && st.st_ino == ino)
            ++count;
    }
    return count;
}

// A failed fstat() gives dev_t(-1), so the caller's comparison with a real device fails instead of
// reading an unset struct.
dev_t deviceOf(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? st.st_dev : dev_t(-1);
}

// Runs a program to its end and returns its standard output; error output is not part of the
// result. The calling thread blocks meanwhile, so a program that reads the sync folder depends on
// other threads to serve it.
QByteArray run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(60000);
    // A program ended by a signal gives -1, which no normal exit code can equal.
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

} // namespace

// Each test gets a fresh registered root from init(), fills it before or after calling
// connectRoot(), and starts programs on it. A test that disconnects by itself must set _key back
// to 0, or cleanup() would disconnect the same key again.
class TestCloudFilesFuse : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _root;
    // Zero means not connected; cleanup() relies on it.
    CF_CONNECTION_KEY _key = 0;

    QString path(const QString &name) const { return _root + QLatin1Char('/') + name; }

    // Creates the placeholder first and gives the provider its content afterwards, so call it
    // before any program reads the file. The marker text returned on failure differs from real
    // content and makes the caller's comparison fail.
    QByteArray servedPlaceholder(const QString &name, qint64 size)
    {
        const QByteArray content = randomBytes(size);
        if (FAILED(CloudFilesTest::createPlaceholder(_root, name, size)))
            return "<not created>";
        // The provider's callbacks use the same data while programs read, so changes to contents
        // are made under its mutex.
        std::lock_guard<std::mutex> lock(Provider::instance().mutex);
        Provider::instance().contents.insert(path(name), content);
        return content;
    }

    // The sparse attribute stands for content that is not there yet; the tests expect it to go
    // once the file was read in full.
    bool dehydrated(const QString &p) { return GetFileAttributesW(p) & FILE_ATTRIBUTE_SPARSE_FILE; }

    void connectRoot()
    {
        QCOMPARE(CfConnectSyncRoot(_root, Provider::table(), nullptr, clientFlags, &_key), S_OK);
        // A successful connect is not enough here: without the mount, programs would reach the
        // plain folder and the tests would prove nothing about FUSE.
        QVERIFY(TestControl::isMounted(_key));
    }

private slots:
    void initTestCase()
    {
        QString why;
        // A skip in initTestCase() skips the whole class, so a machine without usable FUSE reports
        // no failures.
        if (!TestControl::fuseUsable(&why))
            QSKIP(qPrintable(
                QStringLiteral("FUSE cannot be used here (%1); scripts/test.sh makes /dev/fuse usable when run as root")
                    .arg(why)));
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
        // Set before init() registers the first root, so registrations land in the temporary
        // folder and not in the user's own data. testKilledClientsMountIsCleared() hands the same
        // registry-user path to its helper program.
        Registry::setRoot(Registry::Hive::CurrentUser, _dir.filePath("registry-user"));
        Registry::setRoot(Registry::Hive::LocalMachine, _dir.filePath("registry-machine"));
    }

    void init()
    {
        TestControl::reset();
        Provider::instance().reset();
        // The counter lives across tests, giving root1, root2 and so on, so a mount or file left
        // by one test cannot disturb the next.
        static int n = 0;
        _root = _dir.filePath(QStringLiteral("root%1").arg(++n));
        QVERIFY(QDir().mkpath(_root));
        QCOMPARE(CloudFilesTest::registerRoot(_root), S_OK);
        _key = 0;
    }

    void cleanup()
    {
        // Comes before the disconnect, so a fetch held back by HalfThenStall is let go first, even
        // when the test ended early on a failed check.
        Provider::instance().release();
        if (_key)
            QCOMPARE(CfDisconnectSyncRoot(_key), S_OK);
        _key = 0;
        TestControl::reset();
    }

    void testConcurrentReadsByPrograms()
    {
        connectRoot();
        // Pieces of 12288 bytes with a pause between them stretch the larger fetches, so that they
        // overlap: 1 MiB takes 86 pieces, while 10000 bytes fit into one.
        Provider::instance().pieceSize = 4096 * 3;
        Provider::instance().pieceDelayMs = 1;
        // The sizes lie on and around the 4096-byte page boundary, plus an empty file, which must
        // not cause a fetch.
        QList<qint64> sizes = { 0, 1, 4095, 4096, 4097, 10000, 1 << 20 };
        // The lower bound of 1 keeps the random files from being empty; the call count below
        // relies on exactly one empty file.
        for (int i = 0; i < 3; ++i)
            sizes.append(QRandomGenerator::global()->bounded(1, 2 << 20));
        QHash<QString, QByteArray> expected;
        for (const qint64 size : sizes) {
            // The running index keeps names apart even if a random size equals another one.
            const QString name = QStringLiteral("f%1-%2").arg(expected.size()).arg(size);
            expected.insert(path(name), servedPlaceholder(name, size));
        }
        // Stat, ls -l and du of dehydrated placeholders: logical sizes, no fetch.
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            QCOMPARE(run("stat", { "-c", "%s", it.key() }).trimmed(), QByteArray::number(it->size()));
            // With -b, du reports the apparent size in bytes; its default would count allocated
            // blocks, which a dehydrated file lacks.
            QCOMPARE(run("du", { "-b", it.key() }).split('\t').value(0), QByteArray::number(it->size()));
            QVERIFY(run("ls", { "-l", it.key() }).contains(QByteArray(" " + QByteArray::number(it->size()) + " ")));
        }
        QCOMPARE(Provider::instance().count(CF_CALLBACK_TYPE_FETCH_DATA), 0);

        // Every file read at once by its own cat.
        std::vector<std::unique_ptr<QProcess>> readers;
        // All readers are started before the first is waited for; waiting inside this loop would
        // make the reads run one after another.
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            readers.push_back(std::make_unique<QProcess>());
            readers.back()->setProperty("path", it.key());
            readers.back()->start("cat", { it.key() });
        }
        for (auto &reader : readers) {
            QVERIFY(reader->waitForFinished(60000));
            const QString p = reader->property("path").toString();
            QCOMPARE(reader->exitCode(), 0);
            const QByteArray got = reader->readAllStandardOutput();
            QVERIFY2(got == expected.value(p), qPrintable(p));
            QVERIFY(!dehydrated(p));
        }
        // One fetch per file that has data, each with its reader's process.
        auto &provider = Provider::instance();
        std::lock_guard<std::mutex> lock(provider.mutex);
        // Seven fixed and three random sizes make ten files; without the empty one, nine calls
        // remain.
        QCOMPARE(provider.calls.size(), int(expected.size()) - 1);
        for (const auto &call : qAsConst(provider.calls)) {
            QVERIFY(call.hasProcess);
            // The mount is served from this process, so its own pid here would mean that the
            // server was reported instead of the program that reads.
            QVERIFY(call.pid != quint32(::getpid()));
            QVERIFY2(call.appId.endsWith(QLatin1String("/cat")), qPrintable(call.appId));
            QCOMPARE(call.offset, 0);
            // The request spans the whole file from offset 0, although cat reads in smaller blocks
            // and the provider answers in pieces.
            QCOMPARE(call.length, qint64(expected.value(call.path).size()));
        }
    }

    void testOwnAccessNeverHydrates()
    {
        connectRoot();
        servedPlaceholder("p", 20000);
        // The client's own reads of dehydrated data fail at once, without a fetch.
        QFile f(path("p"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // QFile::read() returns an empty array on an error, so size 0 is how the refused read
        // shows.
        QCOMPARE(f.read(10).size(), 0);
        f.close();
        QCOMPARE(QFileInfo(path("p")).size(), 20000);
        QCOMPARE(QDir(_root).entryList(QDir::Files), QStringList { "p" });
        QCOMPARE(Provider::instance().count(CF_CALLBACK_TYPE_FETCH_DATA), 0);
        QVERIFY(dehydrated(path("p")));
        // The placeholder state is not for other programs to read or forge.
        QCOMPARE(run("getfattr", { "-n", "user.veldora.cfstate", path("p") }), QByteArray());
        int code = 0;
        run("setfattr", { "-n", "user.veldora.cfstate", "-v", "x", path("p") }, &code);
        QVERIFY(code != 0);
        QVERIFY(dehydrated(path("p")));
    }

    void testOwnWalkReadsUnderTheMount()
    {
        QVERIFY(QDir().mkpath(path("dir/sub")));
        QFile file(path("dir/a"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("hello") == 5);
        file.close();
        QVERIFY(QFile::link(QStringLiteral("a"), path("dir/link")));
        struct stat covered;
        // Taken before the mount exists, this is the device of the folder that the mount will
        // cover.
        QCOMPARE(::stat(QFile::encodeName(_root).constData(), &covered), 0);
        connectRoot();
        QCOMPARE(CloudFilesTest::createPlaceholder(path("dir"), "p", 20000), S_OK);
        // Kept in memory for a soft link, set while the folder is mounted.
        QVERIFY(FileAttributes::set(path("dir/link"), FileAttributes::Hidden));
        struct stat mounted;
        QCOMPARE(::stat(QFile::encodeName(_root).constData(), &mounted), 0);
        QVERIFY(mounted.st_dev != covered.st_dev);

        // The client's own walk opens the folders under the mount, others as they are.
        const struct {
            QString folder;
            bool covered;
        } folders[] = { { _root, true }, { path("dir"), true }, { path("dir/sub/"), true }, { _dir.path(), false } };
        for (const auto &f : folders) {
            // Starts as the opposite of the expected value, so the check passes only if the call
            // really sets it.
            bool isCovered = !f.covered;
            const int fd = openFolderForOwnWalk(f.folder, &isCovered);
            QVERIFY2(fd >= 0, qPrintable(f.folder));
            QCOMPARE(isCovered, f.covered);
            // The device from before the mount proves that the descriptor bypasses it; a normal
            // open of the same path would give the mount's device.
            QCOMPARE(deviceOf(fd), covered.st_dev);
            ::close(fd);
        }
        bool isCovered = true;
        QCOMPARE(openFolderForOwnWalk(path("missing"), &isCovered), -1);
        QCOMPARE(errno, ENOENT);

        // It reports what a walk without the mount does, hydrates nothing, and
        // the soft link's attribute stays when the mount goes.
        const QStringList walked = listing(path("dir"));
        // The four entries are a, link, p and sub.
        QCOMPARE(walked.size(), 4);
        QVERIFY2(walked.filter(QStringLiteral("link type")).value(0).endsWith(QLatin1String("hidden 1")),
            qPrintable(walked.join(QLatin1Char('\n'))));
        QVERIFY2(walked.filter(QStringLiteral("p type")).value(0).contains(QLatin1String(" size 20000 ")),
            qPrintable(walked.join(QLatin1Char('\n'))));
        QCOMPARE(Provider::instance().count(CF_CALLBACK_TYPE_FETCH_DATA), 0);
        QVERIFY(dehydrated(path("dir/p")));
        QCOMPARE(CfDisconnectSyncRoot(_key), S_OK);
        _key = 0;
        // Without the mount the same lines must come out, inodes, sizes and the link's hidden flag
        // included.
        QCOMPARE(listing(path("dir")), walked);
    }

    // What a killed run left of placeholders it was creating is not shown to
    // programs, and does not keep its folder from being removed.
    void testCreationLeftoversAreHidden()
    {
        // One leftover is a folder and the other a file, both made before connecting, as an
        // earlier run would have left them.
        QVERIFY(QDir().mkpath(path("dir/.veldora-new.~0000beef")));
        QFile leftover(path("dir/.veldora-new.~0000abcd"));
        QVERIFY(leftover.open(QIODevice::WriteOnly) && leftover.resize(4000));
        leftover.close();
        connectRoot();
        QCOMPARE(CloudFilesTest::createPlaceholder(path("dir"), "p", 20000), S_OK);
        QFile plain(path("dir/plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly) && plain.write("x") == 1);
        plain.close();
        // The -A option lists dot names too, so the leftovers would appear here if the mount
        // passed them on.
        QCOMPARE(run(QStringLiteral("ls"), { QStringLiteral("-A"), path("dir") }), QByteArray("p\nplain\n"));
        int exitCode = -1;
        run(QStringLiteral("rm"), { path("dir/p"), path("dir/plain") }, &exitCode);
        QCOMPARE(exitCode, 0);
        run(QStringLiteral("rmdir"), { path("dir") }, &exitCode);
        QCOMPARE(exitCode, 0);
        QCOMPARE(CfDisconnectSyncRoot(_key), S_OK);
        _key = 0;
        // Checked after the unmount, so this looks at the real folder: it and the leftovers in it
        // are gone, not just hidden.
        QVERIFY(!QFileInfo::exists(path("dir")));
    }

    void testEndedFetchHoldsNoDescriptor()
    {
        connectRoot();
        const QByteArray content = servedPlaceholder("p", 300000);
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path("p")).constData(), &st), 0);
        // The reader keeps the file open after reading all of it.
        QProcess reader;
        // With sh -c, the first argument after the script becomes $0, here the path. Descriptor 3
        // survives the last exec, so sleep keeps the file open, and kill() reaches it because exec
        // keeps the process id.
        reader.start("sh", { "-c", "exec 3<\"$0\"; cat <&3; exec sleep 30", path("p") });
        QByteArray got;
        // Each retry appends only newly arrived output. Using >= ends the wait on surplus bytes
        // too, which the next comparison then catches.
        QTRY_VERIFY_WITH_TIMEOUT((got += reader.readAllStandardOutput()).size() >= content.size(), 20000);
        QCOMPARE(got, content);
        QTRY_VERIFY(!dehydrated(path("p")));
        // Only the mount's own for the reader's open file; none to write with.
        QCOMPARE(descriptorsOf(st.st_ino), 1);
        reader.kill();
        QVERIFY(reader.waitForFinished(20000));
    }

    void testKilledReaderLeavesCleanPlaceholder()
    {
        connectRoot();
        auto &provider = Provider::instance();
        provider.mode = Provider::HalfThenStall;
        provider.pieceSize = 4096;
        const QByteArray content = servedPlaceholder("big", 1 << 20);
        QProcess reader;
        reader.start("cat", { path("big") });
        QVERIFY(reader.waitForStarted());
        // Killing the reader before its fetch has begun would leave nothing to cancel.
        QTRY_COMPARE(provider.count(CF_CALLBACK_TYPE_FETCH_DATA), 1);
        ::kill(pid_t(reader.processId()), SIGKILL);
        QVERIFY(reader.waitForFinished(20000));
        // The system cancels the fetch; what had arrived goes again.
        QTRY_COMPARE_WITH_TIMEOUT(provider.count(CF_CALLBACK_TYPE_CANCEL_FETCH_DATA), 1, 20000);
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path("big")).constData(), &st), 0);
        QCOMPARE(qint64(st.st_size), 1 << 20);
        // The comma expression repeats stat() on each retry; without it, the loop would compare
        // the same old block count until it timed out.
        QTRY_COMPARE(qint64((::stat(QFile::encodeName(path("big")).constData(), &st), st.st_blocks)), 0);
        QCOMPARE(qint64(st.st_mtim.tv_sec), 1700000000);
        QVERIFY(dehydrated(path("big")));
        // The next reader gets all of it.
        provider.mode = Provider::Serve;
        // The mode is already back to Serve when the stalled fetch is let go, so the next reader
        // is not stalled again.
        provider.release();
        QCOMPARE(run("cat", { path("big") }), content);
    }

    void testWritesThroughTheMount()
    {
        connectRoot();
        const QByteArray content = servedPlaceholder("p", 5000);
        int code = 0;
        // The && chain stops at the first failure, so one exit code covers creating, appending,
        // making a folder and moving a file into it.
        run("sh",
            { "-c",
                QStringLiteral("printf hello > '%1' && printf '!' >> '%2' && mkdir '%3' && mv '%1' '%3/moved'")
                    .arg(path("new.txt"), path("p"), path("dir")) },
            &code);
        QCOMPARE(code, 0);
        // Appending needed the content first.
        QCOMPARE(Provider::instance().count(CF_CALLBACK_TYPE_FETCH_DATA), 1);
        QCOMPARE(CfDisconnectSyncRoot(_key), S_OK);
        _key = 0;
        // Unmounted: the writes are in the folder itself.
        QFile moved(path("dir/moved"));
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), QByteArray("hello"));
        QFile p(path("p"));
        QVERIFY(p.open(QIODevice::ReadOnly));
        QCOMPARE(p.readAll(), content + "!");
        QVERIFY(!dehydrated(path("p")));
    }

    void testKilledClientsMountIsCleared()
    {
        QProcess holder;
        holder.start(QStringLiteral(VELDORA_MOUNTHOLDER), { _root, _dir.filePath("registry-user") });
        QVERIFY(holder.waitForReadyRead(20000));
        QCOMPARE(holder.readAll().trimmed(), QByteArray("mounted"));
        // QProcess::kill() sends SIGKILL, so the helper gets no chance to unmount.
        holder.kill();
        QVERIFY(holder.waitForFinished(20000));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(_root).constData(), &st), -1);
        // The kernel answers ENOTCONN for a FUSE mount whose serving process is gone.
        QCOMPARE(errno, ENOTCONN);
        // The next connect finds the dead mount, clears it and mounts anew.
        connectRoot();
        servedPlaceholder("p", 3);
        QCOMPARE(run("cat", { path("p") }).size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestCloudFilesFuse)
#include "tst_cloudfilesfuse.moc"
