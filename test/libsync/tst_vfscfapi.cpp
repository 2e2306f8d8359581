// The Cloud Files plug-in, loaded as the programs load it: placeholders made by
// whole syncs of the real engine against the test server, hydrated by reads of
// the simulated operating-system side, and the registrations it leaves.
#include "account.h"
#include "clientsideencryption.h"
#include "e2etesthelpers.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "logcapture.h"
#include "platform/cloudfiles/cfapi.h"
#include "platform/cloudfiles/cftestcontrol.h"
#include "platform/cloudfiles/simulatedside.h"
#include "platform/knownfolders.h"
#include "platform/registry.h"
#include "plugin.h"
#include "syncengine.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncscenario.h"
#include "testfiles.h"
#include "theme.h"
#include "trelm_vio_local.h"
#include "utility.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QPluginLoader>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TWC;
namespace Cf = TWC::Platform::CloudFiles;

namespace {
const QString clsid = QStringLiteral("{0b4d7a58-7a34-4a58-9b1c-63c0a3f2e111}");
const QString appIdKey = QStringLiteral("Software\\Classes\\AppID\\{E314A650-DCA4-416E-974E-18EA37C213EA}");
const QString thumbnailKey = QStringLiteral("Software\\Classes\\CLSID\\{6FF9B5B6-389F-444A-9FDD-A286C36EA079}");
const QString customStateKey = QStringLiteral("Software\\Classes\\CLSID\\{1E62D59A-6EA4-476C-B707-4A32E88ED822}");
constexpr quint32 readerPid = 4242;
// A cancelled hydration ends after its slow reply; a loaded machine takes longer than QTRY's 5 s.
constexpr int hydrationWaitMs = 30000;

QByteArray randomBytes(qint64 size)
{
    QByteArray data(int(size), Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));
    return data;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The files below root, relative to it, whose content is the given one.
QStringList filesHolding(const QString &root, const QByteArray &content)
{
    QStringList found;
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        if (readAll(file) == content)
            found.append(QDir(root).relativeFilePath(file));
    }
    return found;
}

bool isSparse(const QString &path)
{
    return Cf::GetFileAttributesW(path) & Cf::FILE_ATTRIBUTE_SPARSE_FILE;
}

// The library of the shell's handlers, beside the program while a test needs it.
// The program's folder stands in a folder of the test's own: the suite's user may not write beside the program.
QString programFolder()
{
    return Platform::KnownFolders::path(Platform::KnownFolders::Folder::Program);
}

QString shellExtensionLibrary()
{
    return programFolder() + QStringLiteral("/CfApiShellExtensions.dll");
}

// A sync folder in Cloud Files mode on the test server, synced by the real engine and propagator.
struct CfApiFolder {
    SyncScenario s;
    QSharedPointer<Vfs> vfs;
    std::unique_ptr<SyncEngine> engine;

    ~CfApiFolder()
    {
        engine.reset();
        if (vfs) {
            vfs->stop();
            vfs->unregisterFolder();
        }
    }

    bool start(const QString &alias = QStringLiteral("alias1"))
    {
        if (!s.start())
            return false;
        vfs.reset(createVfsFromPlugin(Vfs::WindowsCfApi).release());
        if (!vfs)
            return false;
        VfsSetupParams params;
        params.filesystemPath = s.localRoot();
        params.displayName = QStringLiteral("Veldora - alice");
        params.alias = alias;
        params.navigationPaneClsid = clsid;
        params.remotePath = QStringLiteral("/");
        params.account = s.account();
        params.journal = &s.journal();
        params.providerName = QStringLiteral("Veldora");
        params.providerVersion = QStringLiteral("3.17.5");
        vfs->start(params);
        // As a folder set up with virtual files: new server files arrive as placeholders.
        if (!vfs->setPinState(QString(), PinState::Unspecified))
            return false;
        s.options()._vfs = vfs;
        engine = std::make_unique<SyncEngine>(s.account(), s.localRoot(), s.options(), s.remoteFolder(), &s.journal());
        return true;
    }

    SyncScenario::SyncRun sync() { return s.sync(*engine); }

    QString local(const QString &path) const { return s.localRoot() + path; }

    int requestsOf(const QByteArray &method)
    {
        int count = 0;
        for (const LoggedRequest &request : s.server().requests())
            count += request.method == method ? 1 : 0;
        return count;
    }

    // GETs of file contents, the metadata of encrypted folders aside.
    int downloads()
    {
        int count = 0;
        for (const LoggedRequest &request : s.server().requests())
            count += request.method == "GET" && request.target.startsWith("/remote.php/dav/") ? 1 : 0;
        return count;
    }

    SyncJournalFileRecord record(const QString &path)
    {
        SyncJournalFileRecord rec;
        s.journal().getFileRecord(path, &rec);
        return rec;
    }

    // A read of the whole file by another program; true once it got its bytes.
    bool read(const QString &path, qint64 size, quint32 pid = readerPid)
    {
        const auto read = Cf::Simulated::requestRead(local(path), 0, size, pid, QStringLiteral("/usr/bin/cat"));
        if (!QTest::qWaitFor([&] { return read.result.isFinished(); }, 30000))
            return false;
        // The callback ends its job after the last byte has arrived.
        return QTest::qWaitFor([this] { return !vfs->isHydrating(); }, 30000) && read.result.result();
    }
};

const QString vault = QStringLiteral("vault");

// One key pair for the user's devices in this process: the key set-up is tested elsewhere.
const KeyAndCertificate &encryptionKeys()
{
    static const KeyAndCertificate keys = E2eTest::makeUsers({ ServerFixture<>::user }).first();
    return keys;
}

void makeEncryptionReady(const AccountPtr &account)
{
    account->setCapabilities(capabilitiesWith(
        { { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(QStringLiteral("2.0")) } }));
    E2eTest::makeReady(*account->e2e(), encryptionKeys());
}

// The encrypted folder "vault" of the Cloud Files folder's server, filled by a
// second device of the user, with plain syncs of its own: what the placeholders
// of the folder under test stand for.
struct EncryptedServerFolder {
    QTemporaryDir local;
    QTemporaryDir state;
    std::unique_ptr<SyncJournalDb> journal;
    AccountPtr account;
    std::unique_ptr<SyncEngine> engine;

    bool start(CfApiFolder &f)
    {
        makeEncryptionReady(f.s.account());
        account = makeAccount(
            f.s.server().url(), new FixedLoginCredentials(ServerFixture<>::user, ServerFixture<>::password));
        account->setDavUser(ServerFixture<>::user);
        makeEncryptionReady(account);
        journal = std::make_unique<SyncJournalDb>(state.filePath(QStringLiteral("journal.db")));
        const QString root = local.path() + QLatin1Char('/');
        engine = std::make_unique<SyncEngine>(account, root, SyncOptions(), QStringLiteral("/"), journal.get());
        if (!QDir().mkpath(root + vault) || !f.s.sync(*engine).success)
            return false;
        // Made encrypted while it is empty, as the user does.
        SyncJournalFileRecord record;
        if (!journal->getFileRecord(vault, &record) || !record.isValid())
            return false;
        EncryptFolderJob encrypt(account, journal.get(), vault, vault, QStringLiteral("/"), record._fileId);
        QSignalSpy encrypted(&encrypt, &EncryptFolderJob::finished);
        encrypt.start();
        return encrypted.wait(30000) && encrypted.first().first().toInt() == int(EncryptFolderJob::Success);
    }

    // Writes the files below "vault" and uploads them.
    bool write(CfApiFolder &f, const QMap<QString, QByteArray> &files)
    {
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString path = local.filePath(vault + QLatin1Char('/') + it.key());
            // Older than a file that is still being written.
            if (!TestFiles::writeFile(path, it.value())
                || !TestFiles::setModificationTime(path, QDateTime::fromSecsSinceEpoch(SyncScenario::defaultMtime)))
                return false;
        }
        return f.s.sync(*engine).success;
    }

    // Where the server keeps a file of the folder, under its encrypted name.
    QString stored(CfApiFolder &f, const QString &path)
    {
        SyncJournalFileRecord record;
        if (!journal->getFileRecord(vault + QLatin1Char('/') + path, &record) || !record.isValid())
            return QString();
        return f.s.server().localPath(f.s.serverItem(record.e2eMangledName()));
    }
};

// The Cloud Files folder with placeholders of an encrypted folder's files.
bool encryptedPlaceholders(CfApiFolder &f, EncryptedServerFolder &server, const QMap<QString, QByteArray> &files)
{
    if (!f.start() || !server.start(f) || !server.write(f, files))
        return false;
    const int gets = f.downloads();
    const auto run = f.sync();
    if (!run.success) {
        qWarning() << run.errors << run.completed;
        return false;
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const auto record = f.record(vault + QLatin1Char('/') + it.key());
        if (record._type != ItemTypeVirtualFile || record.e2eMangledName().isEmpty()
            || record._fileSize != it.value().size() || !isSparse(f.local(vault + QLatin1Char('/') + it.key()))) {
            qWarning() << it.key() << "is no placeholder of the encrypted file" << record._type << record._fileSize;
            return false;
        }
    }
    return f.downloads() == gets;
}

// The vault with `from` holding `one` and `two` as placeholders (`one` read where asked) and a file
// in "sub" beside it, synced.
bool syncedFolderOfTwoFiles(CfApiFolder &f, EncryptedServerFolder &server, const QString &from, bool hydrated,
    const QByteArray &one, const QByteArray &two)
{
    const QString first = vault + QLatin1Char('/') + from + QStringLiteral("/über.txt");
    return encryptedPlaceholders(f, server,
               { { from + QStringLiteral("/über.txt"), one }, { from + QStringLiteral("/b.dat"), two },
                   { QStringLiteral("sub/other"), "beside it" } })
        && (!hydrated || f.read(first, one.size())) && f.sync().success;
}

// No file of the hydration's own, named or not yet gone, in the temporary folder.
QStringList hydrationLeftovers()
{
    return QDir(QDir::tempPath()).entryList({ QStringLiteral("veldora-hydration-*") }, QDir::AllEntries | QDir::Hidden);
}
} // namespace

class TestVfsCfApi : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // The temporary folder of this test alone, so that what a hydration leaves in it is seen.
    QTemporaryDir _temp;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
        QVERIFY(_temp.isValid());
        qputenv("TMPDIR", QFile::encodeName(_temp.path()));
    }

    void init()
    {
        static int n = 0;
        ++n;
        Platform::Registry::setRoot(
            Platform::Registry::Hive::CurrentUser, _dir.filePath(QStringLiteral("user%1").arg(n)));
        Platform::Registry::setRoot(
            Platform::Registry::Hive::LocalMachine, _dir.filePath(QStringLiteral("machine%1").arg(n)));
        Cf::TestControl::reset();
        Cf::TestControl::setFuseEnabled(false);
        const QString program = _dir.filePath(QStringLiteral("program%1").arg(n));
        QVERIFY(QDir().mkpath(program));
        Platform::KnownFolders::setOverrideForTest(Platform::KnownFolders::Folder::Program, program);
    }

    void cleanup()
    {
        QFile::remove(shellExtensionLibrary());
        Platform::KnownFolders::setOverrideForTest(Platform::KnownFolders::Folder::Program, std::nullopt);
        Cf::TestControl::reset();
    }

    void loadsAsTheBestMode()
    {
        // The metadata the loader checks, as the suffix plug-in carries it.
        const QJsonObject meta
            = QPluginLoader(pluginFileName(QStringLiteral("vfs"), QStringLiteral("cfapi"))).metaData();
        QCOMPARE(meta.value(QStringLiteral("IID")).toString(), QStringLiteral("org.tarnwick.PluginFactory"));
        QCOMPARE(meta.value(QStringLiteral("className")).toString(), QStringLiteral("CfApiVfsPluginFactory"));
        const QJsonObject custom = meta.value(QStringLiteral("MetaData")).toObject();
        QCOMPARE(custom.value(QStringLiteral("type")).toString(), QStringLiteral("vfs"));
        QCOMPARE(custom.value(QStringLiteral("version")).toString(), Theme::instance()->version());
        QVERIFY(isVfsPluginAvailable(Vfs::WindowsCfApi));
        QCOMPARE(bestAvailableVfsMode(), Vfs::WindowsCfApi);
        const auto vfs = createVfsFromPlugin(Vfs::WindowsCfApi);
        QVERIFY(vfs);
        QCOMPARE(vfs->mode(), Vfs::WindowsCfApi);
        QCOMPARE(vfs->fileSuffix(), QString());
        QVERIFY(vfs->socketApiPinStateActionsShown());
        QVERIFY(!vfs->isHydrating());
        QVERIFY(!vfs->parent());
    }

    void firstSyncMakesPlaceholdersWithoutDownloads()
    {
        CfApiFolder f;
        QVERIFY(f.start());
        for (int i = 0; i < 10; ++i)
            f.s.serverFile(QStringLiteral("d/f%1").arg(i), randomBytes(100 + i));
        f.s.serverFile(QStringLiteral("top"), "top level");
        LogCapture log(QStringLiteral("quillmere.sync.propagator.bulkdownload"));
        const auto run = f.sync();
        QVERIFY(run.finished);
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        QCOMPARE(f.requestsOf("GET"), 0);
        for (int i = 0; i < 10; ++i) {
            const QString path = QStringLiteral("d/f%1").arg(i);
            QVERIFY2(isSparse(f.local(path)), qPrintable(path));
            QCOMPARE(QFileInfo(f.local(path)).size(), qint64(100 + i));
            QCOMPARE(f.record(path)._type, ItemTypeVirtualFile);
            QVERIFY(run.completed.contains(path + QStringLiteral(" Success")));
        }
        QCOMPARE(f.record(QStringLiteral("top"))._type, ItemTypeVirtualFile);
        // One job per folder made all of its placeholders, and each ended once.
        QCOMPARE(log.startingWith(QStringLiteral("finished with status")).size(), 2);
        // The placeholders read as such: a second run has nothing to do.
        const auto again = f.sync();
        QVERIFY(again.success);
        QCOMPARE(f.requestsOf("GET"), 0);
        QCOMPARE(f.record(QStringLiteral("d/f3"))._type, ItemTypeVirtualFile);
    }

    void aFailedPlaceholderFailsOnlyItsItem()
    {
        CfApiFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("a"), "a");
        f.s.serverFile(QStringLiteral("b"), "b");
        f.s.serverFile(QStringLiteral("c"), "c");
        // The first placeholder cannot get its pin state.
        Cf::TestControl::failNextPinCalls(1, Cf::E_FAIL);
        LogCapture log(QStringLiteral("quillmere.sync.propagator.bulkdownload"));
        const auto run = f.sync();
        QVERIFY(run.finished);
        QVERIFY(!run.success);
        QCOMPARE(run.completed.filter(QStringLiteral("a ")), QStringList { QStringLiteral("a NormalError") });
        QCOMPARE(run.completed.filter(QStringLiteral("b ")), QStringList { QStringLiteral("b Success") });
        QCOMPARE(run.completed.filter(QStringLiteral("c ")), QStringList { QStringLiteral("c Success") });
        QVERIFY(isSparse(f.local(QStringLiteral("b"))));
        // The job ended once, with the failure.
        const auto finished = log.startingWith(QStringLiteral("finished with status"));
        QCOMPARE(finished.size(), 2);
        QVERIFY(finished.at(1).message.contains(QLatin1String("NormalError")));
    }

    void readsHydrate_data()
    {
        QTest::addColumn<qint64>("size");
        for (const qint64 size : { 1, 4095, 4096, 4097, 10000, 1 << 20 })
            QTest::addRow("%lld bytes", size) << size;
        const qint64 random = 1 + QRandomGenerator::global()->bounded(3 << 20);
        QTest::addRow("%lld bytes (random)", random) << random;
    }

    void readsHydrate()
    {
        QFETCH(qint64, size);
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray content = randomBytes(size);
        f.s.serverFile(QStringLiteral("f"), content);
        QVERIFY(f.sync().success);
        const auto before = f.record(QStringLiteral("f"));
        QSignalSpy begin(f.vfs.data(), &Vfs::beginHydrating);
        QSignalSpy done(f.vfs.data(), &Vfs::doneHydrating);
        QSignalSpy failure(f.vfs.data(), &Vfs::failureHydrating);

        QVERIFY(f.read(QStringLiteral("f"), size));
        QCOMPARE(readAll(f.local(QStringLiteral("f"))), content);
        QVERIFY(!isSparse(f.local(QStringLiteral("f"))));
        const auto after = f.record(QStringLiteral("f"));
        QCOMPARE(after._type, ItemTypeFile);
        QCOMPARE(after._fileSize, size);
        QCOMPARE(after._modtime, before._modtime);
        QCOMPARE(after._etag, before._etag);
        QCOMPARE(begin.count(), 1);
        QCOMPARE(done.count(), 1);
        QCOMPARE(failure.count(), 0);
        QCOMPARE(f.requestsOf("GET"), 1);
        // A hydrated file reads as a plain file to the next run.
        QVERIFY(f.sync().success);
        QCOMPARE(f.record(QStringLiteral("f"))._type, ItemTypeFile);
        QCOMPARE(f.requestsOf("GET"), 1);
    }

    void refusedReads_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // the start of the refusal's log line
        QTest::newRow("by the client itself") << "own process"
                                              << "implicit hydration triggered by the client itself";
        QTest::newRow("without process information") << "no process info"
                                                     << "Callback parameters did not contain required process info";
        QTest::newRow("of a placeholder the journal does not know") << "no record"
                                                                    << "Hydration request failed for";
    }

    void refusedReads()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        CfApiFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("f"), "content");
        QVERIFY(f.sync().success);
        quint32 pid = readerPid;
        if (kind == QLatin1String("own process"))
            pid = quint32(QCoreApplication::applicationPid());
        else if (kind == QLatin1String("no process info"))
            Cf::TestControl::setProcessInfoWithheld(true);
        else
            QVERIFY(f.s.journal().deleteFileRecord(QStringLiteral("f")));
        QSignalSpy begin(f.vfs.data(), &Vfs::beginHydrating);
        const auto before = f.s.journalRows();
        LogCapture log(QStringLiteral("quillmere.sync.vfs.cfapi.wrapper"));

        QVERIFY(!f.read(QStringLiteral("f"), 7, pid));
        QVERIFY2(!log.startingWith(reason).isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
        QVERIFY(isSparse(f.local(QStringLiteral("f"))));
        QCOMPARE(f.requestsOf("GET"), 0);
        QCOMPARE(f.s.journalRows(), before);
        QCOMPARE(begin.count(), 0);
    }

    void onlineOnlyMeetsAServerEdit()
    {
        CfApiFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("f"), "the first version");
        QVERIFY(f.sync().success);
        QVERIFY(f.read(QStringLiteral("f"), 17));
        QVERIFY(f.sync().success);
        QVERIFY(f.vfs->setPinState(QStringLiteral("f"), PinState::OnlineOnly));
        f.s.serverFile(QStringLiteral("f"), "the second version, longer", 1700000100);

        const auto run = f.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        QCOMPARE(f.requestsOf("GET"), 1);
        QVERIFY(isSparse(f.local(QStringLiteral("f"))));
        QCOMPARE(QFileInfo(f.local(QStringLiteral("f"))).size(), qint64(26));
        QCOMPARE(f.record(QStringLiteral("f"))._type, ItemTypeVirtualFile);
        QCOMPARE(f.record(QStringLiteral("f"))._fileSize, qint64(26));
        QVERIFY(f.read(QStringLiteral("f"), 26));
        QCOMPARE(readAll(f.local(QStringLiteral("f"))), QByteArray("the second version, longer"));
    }

    // A file wished online only whose placeholder is out of sync though of the journal's time and size (its
    // in-sync mark lost, or an edit that kept both): freed once it is known to be the synced content, and
    // an edit goes up before.
    void onlineOnlyOutOfSync_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("the synced content") << QByteArray("the first version");
        QTest::newRow("an edit of the same size") << QByteArray("the other version");
    }

    void onlineOnlyOutOfSync()
    {
        QFETCH(QByteArray, written);
        CfApiFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("f"), "the first version");
        QVERIFY(f.sync().success);
        QVERIFY(f.read(QStringLiteral("f"), 17));
        QVERIFY(f.sync().success);
        const QString path = f.local(QStringLiteral("f"));
        const qint64 mtime = QFileInfo(path).lastModified().toSecsSinceEpoch();
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(written), qint64(written.size()));
        }
        // The same second, another instant within it: the journal sees no change, the placeholder does.
        QVERIFY(TestFiles::setModificationTime(path, QDateTime::fromMSecsSinceEpoch(mtime * 1000 + 500)));
        QVERIFY(!f.vfs->isPlaceHolderInSync(path));
        QVERIFY(f.vfs->setPinState(QStringLiteral("f"), PinState::OnlineOnly));

        SyncScenario::SyncRun run;
        for (int i = 0; i < 4 && !(run.success && run.propagated.isEmpty()); ++i)
            run = f.sync();
        QVERIFY2(run.success && run.propagated.isEmpty(), qPrintable((run.propagated + run.errors).join(QLatin1Char('\n'))));
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("f")))), written);
        QVERIFY(isSparse(path));
        QCOMPARE(f.record(QStringLiteral("f"))._type, ItemTypeVirtualFile);
        QVERIFY(f.read(QStringLiteral("f"), written.size()));
        QCOMPARE(readAll(path), written);
    }

    // A run killed while it frees a file wished online only, after each step of it: the file is left a
    // placeholder that a read fills again, never zeros that read as the synced content or go up as an edit;
    // a kill between the data and the time leaves a new time on it, which the next look puts back.
    void aKilledDehydrationLosesNothing_data()
    {
        QTest::addColumn<int>("steps");
        QTest::newRow("after its state") << 1;
        QTest::newRow("after its data") << 2;
        QTest::newRow("after its time, before the journal") << 3;
    }

    void aKilledDehydrationLosesNothing()
    {
        QFETCH(int, steps);
        CfApiFolder f;
        QVERIFY(f.start());
        const QString file = QStringLiteral("Fotos é/A.txt");
        const QByteArray content("the synced content");
        f.s.serverFile(file, content);
        QVERIFY(f.sync().success);
        QVERIFY(f.read(file, content.size()));
        QVERIFY(f.sync().success);
        QVERIFY(f.vfs->setPinState(file, PinState::OnlineOnly));
        const QString path = f.local(file);
        const qint64 mtime = QFileInfo(path).lastModified().toSecsSinceEpoch();

        Cf::TestControl::killNextFreeingAfter(steps);
        QVERIFY(!f.sync().success);
        SyncScenario::SyncRun run;
        for (int i = 0; i < 4 && !(run.success && run.propagated.isEmpty()); ++i)
            run = f.sync();
        QVERIFY2(
            run.success && run.propagated.isEmpty(), qPrintable((run.propagated + run.errors).join(QLatin1Char('\n'))));
        QVERIFY(isSparse(path));
        // The placeholder ends as a freed one would: of the synced time and in sync, as recorded.
        QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), mtime);
        QVERIFY(f.vfs->isPlaceHolderInSync(path));
        QCOMPARE(f.record(file)._modtime, mtime);
        QCOMPARE(f.requestsOf("PUT"), 0);
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(file))), content);
        QVERIFY(f.read(file, content.size()));
        QCOMPARE(readAll(path), content);
    }

    // The same inside an encrypted folder: the placeholder takes the plaintext's size, not the size the file
    // has on the server with its tag, and reading it brings the new version.
    void anEncryptedFileOnlineOnlyMeetsAServerEdit()
    {
        const QByteArray first = "the first version";
        const QByteArray second = "the second version, longer";
        CfApiFolder f;
        EncryptedServerFolder server;
        QVERIFY(encryptedPlaceholders(f, server, { { QStringLiteral("f"), first } }));
        const QString path = vault + QStringLiteral("/f");
        QVERIFY(f.read(path, first.size()));
        QVERIFY(f.sync().success);
        QCOMPARE(f.record(path)._type, ItemTypeFile);
        QVERIFY(f.vfs->setPinState(path, PinState::OnlineOnly));
        QVERIFY(server.write(f, { { QStringLiteral("f"), second } }));

        const auto run = f.sync();
        QVERIFY2(run.success, qPrintable((run.completed + run.errors).join(QLatin1Char('\n'))));
        QVERIFY(isSparse(f.local(path)));
        QCOMPARE(QFileInfo(f.local(path)).size(), qint64(second.size()));
        QCOMPARE(f.record(path)._type, ItemTypeVirtualFile);
        QCOMPARE(f.record(path)._fileSize, qint64(second.size()));
        QVERIFY(f.read(path, second.size()));
        QCOMPARE(readAll(f.local(path)), second);
    }

    // A placeholder moved onto the name of a hydrated file removed here, while the server changed that file:
    // the placeholder comes to show the server's file there, at the plaintext's size, and reads it.
    void anEncryptedPlaceholderMovedOntoARemovedFileShowsThePlainSize()
    {
        const QByteArray placeholder = "stands for its own file";
        const QByteArray newer = "the server's newer file, longer than before";
        CfApiFolder f;
        EncryptedServerFolder server;
        QVERIFY(encryptedPlaceholders(
            f, server, { { QStringLiteral("p.bin"), placeholder }, { QStringLiteral("notes.md"), "hydrated" } }));
        const QString target = vault + QStringLiteral("/notes.md");
        QVERIFY(f.read(target, 8));
        QVERIFY(f.sync().success);
        QCOMPARE(f.record(target)._type, ItemTypeFile);
        QVERIFY(server.write(f, { { QStringLiteral("notes.md"), newer } }));
        QVERIFY(QFile::remove(f.local(target)));
        QVERIFY(QFile::rename(f.local(vault + QStringLiteral("/p.bin")), f.local(target)));

        for (int run = 0; run < 3; ++run) {
            const auto result = f.sync();
            QVERIFY2(result.success, qPrintable((result.completed + result.errors).join(QLatin1Char('\n'))));
        }
        QCOMPARE(f.record(target)._fileSize, qint64(newer.size()));
        QCOMPARE(QFileInfo(f.local(target)).size(), qint64(newer.size()));
        QVERIFY(f.read(target, newer.size()));
        QCOMPARE(readAll(f.local(target)), newer);
    }

    // Two folders swapped through a move chain (M -> D/M, D -> M) inside the encrypted folder: the folder moves
    // are undone on the server, and the placeholder D/n.md, now on the name of the hydrated file M/n.md, comes to
    // show that file there (its plain size, its content), while its own file comes back at D.
    void anEncryptedPlaceholderSwappedOntoAHydratedFileShowsThatFile()
    {
        const QByteArray own = "the placeholder's own file, longer than the one it lands on";
        const QByteArray hydrated = "the hydrated file";
        CfApiFolder f;
        EncryptedServerFolder server;
        // "a" sorts before "n.md": its move is met first and takes D's records along when it is undone.
        QVERIFY(encryptedPlaceholders(f, server,
            { { QStringLiteral("D/a"), "a placeholder" }, { QStringLiteral("D/n.md"), own },
                { QStringLiteral("M/n.md"), hydrated } }));
        const QString target = vault + QStringLiteral("/M/n.md");
        QVERIFY(f.read(target, hydrated.size()));
        QVERIFY(f.sync().success);
        QCOMPARE(f.record(target)._type, ItemTypeFile);
        QVERIFY(QDir().rename(f.local(vault + QStringLiteral("/M")), f.local(vault + QStringLiteral("/D/M"))));
        QVERIFY(QDir().rename(f.local(vault + QStringLiteral("/D")), f.local(vault + QStringLiteral("/M"))));

        for (int run = 0; run < 4; ++run) {
            const auto result = f.sync();
            QVERIFY2(result.success, qPrintable((result.completed + result.errors).join(QLatin1Char('\n'))));
        }
        QCOMPARE(f.record(target)._fileSize, qint64(hydrated.size()));
        QCOMPARE(QFileInfo(f.local(target)).size(), qint64(hydrated.size()));
        QVERIFY(f.read(target, hydrated.size()));
        QCOMPARE(readAll(f.local(target)), hydrated);
        const QString back = vault + QStringLiteral("/D/n.md");
        QVERIFY(f.read(back, own.size()));
        QCOMPARE(readAll(f.local(back)), own);
        QCOMPARE(readAll(f.local(vault + QStringLiteral("/M/M/n.md"))), hydrated);
    }

    // A placeholder of an encrypted folder hydrates with the plaintext, decrypted on the way; the journal
    // records a file of the plaintext's size. The decrypted bytes wait in a file without a name until the tag
    // verified.
    void encryptedFilesHydrate()
    {
        const QMap<QString, QByteArray> files { { QStringLiteral("one"), "1" },
            { QStringLiteral("page and one"), randomBytes(4097) },
            { QStringLiteral("several pieces.bin"), randomBytes(700001) },
            { QStringLiteral("sub/nested.txt"), "in the nested folder" } };
        CfApiFolder f;
        EncryptedServerFolder server;
        QVERIFY(encryptedPlaceholders(f, server, files));
        ScriptedReply slow;
        slow.method = "GET";
        slow.path = SyncScenario::davPath(vault) + QStringLiteral("/*");
        slow.count = -1;
        slow.delayMs = 500;
        f.s.server().addScriptedReply(slow);
        QSignalSpy failure(f.vfs.data(), &Vfs::failureHydrating);

        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString path = vault + QLatin1Char('/') + it.key();
            const auto before = f.record(path);
            const int gets = f.downloads();
            const auto read
                = Cf::Simulated::requestRead(f.local(path), 0, it.value().size(), readerPid, QStringLiteral("cat"));
            // While the body is on its way, its plaintext has a file without a name.
            QTRY_COMPARE(f.downloads(), gets + 1);
            QCOMPARE(hydrationLeftovers(), QStringList());
            QVERIFY(QTest::qWaitFor([&] { return read.result.isFinished(); }, 30000));
            QVERIFY2(read.result.result(), qPrintable(path));
            QTRY_VERIFY(!f.vfs->isHydrating());
            QVERIFY2(readAll(f.local(path)) == it.value(), qPrintable(path));
            QVERIFY(!isSparse(f.local(path)));
            const auto after = f.record(path);
            QCOMPARE(after._type, ItemTypeFile);
            QCOMPARE(after._fileSize, qint64(it.value().size()));
            QCOMPARE(after._etag, before._etag);
            QCOMPARE(after._modtime, before._modtime);
            QCOMPARE(after.e2eMangledName(), before.e2eMangledName());
            QVERIFY(after.isE2eEncrypted());
            QCOMPARE(f.downloads(), gets + 1);
        }
        QCOMPARE(failure.count(), 0);
        QCOMPARE(hydrationLeftovers(), QStringList());
        // The next run finds the hydrated files in sync.
        const int gets = f.downloads();
        QVERIFY(f.sync().success);
        QCOMPARE(f.downloads(), gets);
        QCOMPARE(f.record(vault + QStringLiteral("/sub/nested.txt"))._type, ItemTypeFile);
    }

    // A body that does not authenticate fails the read, also of a range that would have arrived before the
    // end of the body; the placeholder stays dehydrated, and no plaintext is on disk.
    void corruptEncryptedFilesFailTheRead_data()
    {
        QTest::addColumn<bool>("inTag");
        QTest::addColumn<qint64>("readLength"); // of the first bytes, -1: the whole file
        QTest::newRow("tag, whole file") << true << qint64(-1);
        QTest::newRow("tag, the first page") << true << qint64(4096);
        QTest::newRow("ciphertext, the first page") << false << qint64(4096);
    }

    void corruptEncryptedFilesFailTheRead()
    {
        QFETCH(bool, inTag);
        QFETCH(qint64, readLength);
        // Larger than one read of the reply: the body arrives in pieces, the tag last.
        const QByteArray content = randomBytes(3 * 1024 * 1024 + 5);
        CfApiFolder f;
        EncryptedServerFolder server;
        QVERIFY(encryptedPlaceholders(f, server, { { QStringLiteral("f.bin"), content } }));
        const QString stored = server.stored(f, QStringLiteral("f.bin"));
        QByteArray bytes = readAll(stored);
        QCOMPARE(bytes.size(), content.size() + 16);
        const qsizetype at = inTag ? bytes.size() - 3 : 5000;
        bytes[at] = char(bytes.at(at) ^ 0x20);
        QVERIFY(TestFiles::writeFile(stored, bytes));
        const QString path = vault + QStringLiteral("/f.bin");
        const auto before = f.s.journalRows();
        QSignalSpy failure(f.vfs.data(), &Vfs::failureHydrating);

        const auto read = Cf::Simulated::requestRead(
            f.local(path), 0, readLength < 0 ? content.size() : readLength, readerPid, QStringLiteral("cat"));
        QVERIFY(QTest::qWaitFor([&] { return read.result.isFinished(); }, 30000));
        QVERIFY(!read.result.result());
        QTRY_VERIFY(!f.vfs->isHydrating());
        QCOMPARE(f.downloads(), 1);
        QCOMPARE(failure.count(), 1);
        QVERIFY2(failure.at(0).at(2).toString().contains(QLatin1String("decrypted")),
            qPrintable(failure.at(0).at(2).toString()));
        QCOMPARE(failure.at(0).at(3).toString(), path);
        QVERIFY(isSparse(f.local(path)));
        QCOMPARE(readAll(f.local(path)), QByteArray(content.size(), '\0'));
        QCOMPARE(f.record(path)._type, ItemTypeVirtualFile);
        QCOMPARE(f.s.journalRows(), before);
        QCOMPARE(hydrationLeftovers(), QStringList());
    }

    // What the server does wrong around an encrypted file never becomes the file: the read fails once, the
    // placeholder stays as it was.
    void encryptedServerFaultsNeverBecomeTheFile_data()
    {
        QTest::addColumn<QString>("path"); // of the scripted fault: "metadata" or the file's body
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("contentLength"); // announced, -1: the real one
        QTest::addColumn<bool>("changeEtag");
        QTest::newRow("metadata refused") << "metadata" << 500 << qint64(-1) << false;
        QTest::newRow("body not found") << "body" << 404 << qint64(-1) << false;
        QTest::newRow("short body") << "body" << 0 << qint64(3000) << false;
        QTest::newRow("changed on the server") << "body" << 0 << qint64(-1) << true;
    }

    void encryptedServerFaultsNeverBecomeTheFile()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(qint64, contentLength);
        QFETCH(bool, changeEtag);
        const QByteArray content = randomBytes(10000);
        CfApiFolder f;
        EncryptedServerFolder server;
        QVERIFY(encryptedPlaceholders(f, server, { { QStringLiteral("f.bin"), content } }));
        ScriptedReply fault;
        fault.method = "GET";
        fault.path = path == QLatin1String("metadata")
            ? QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/meta-data/*")
            : SyncScenario::davPath(vault) + QStringLiteral("/*");
        fault.status = status;
        fault.contentLengthHeader = contentLength;
        fault.changeEtag = changeEtag;
        f.s.server().addScriptedReply(fault);
        const QString file = vault + QStringLiteral("/f.bin");
        const auto before = f.s.journalRows();
        QSignalSpy failure(f.vfs.data(), &Vfs::failureHydrating);

        QVERIFY(!f.read(file, content.size()));
        QCOMPARE(failure.count(), 1);
        QCOMPARE(failure.at(0).at(3).toString(), file);
        QVERIFY(isSparse(f.local(file)));
        QCOMPARE(readAll(f.local(file)), QByteArray(content.size(), '\0'));
        QCOMPARE(f.s.journalRows(), before);
        QCOMPARE(hydrationLeftovers(), QStringList());
        // With the server in order again, and the placeholder in step with it, it hydrates.
        QVERIFY(f.sync().success);
        QVERIFY(f.read(file, content.size()));
        QVERIFY(readAll(f.local(file)) == content);
    }

    void aDehydratedFileMarkedHydratedIsRepairedAndServed()
    {
        CfApiFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("f"), "content");
        QVERIFY(f.sync().success);
        auto rec = f.record(QStringLiteral("f"));
        rec._type = ItemTypeFile;
        QVERIFY(f.s.journal().setFileRecord(rec));
        QVERIFY(f.read(QStringLiteral("f"), 7));
        QCOMPARE(readAll(f.local(QStringLiteral("f"))), QByteArray("content"));
        QCOMPARE(f.record(QStringLiteral("f"))._type, ItemTypeFile);

        // Now it is a hydrated file: a request for it is refused.
        QSignalSpy failed(f.vfs.data(), SIGNAL(hydrationRequestFailed(QString)));
        QVERIFY(QMetaObject::invokeMethod(f.vfs.data(), "requestHydration", Q_ARG(QString, QStringLiteral("abc")),
            Q_ARG(QString, f.local(QStringLiteral("f")))));
        QCOMPARE(failed.count(), 1);
        QVERIFY(!f.vfs->isHydrating());
    }

    void aSecondRequestForTheSameFileIsRefused()
    {
        CfApiFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("f"), randomBytes(5000));
        QVERIFY(f.sync().success);
        ScriptedReply slow;
        slow.method = "GET";
        slow.path = SyncScenario::davPath(QStringLiteral("f"));
        slow.delayMs = 1500;
        f.s.server().addScriptedReply(slow);

        QSignalSpy ready(f.vfs.data(), SIGNAL(hydrationRequestReady(QString)));
        QSignalSpy failed(f.vfs.data(), SIGNAL(hydrationRequestFailed(QString)));
        const auto first = Cf::Simulated::requestRead(f.local(QStringLiteral("f")), 0, 5000, readerPid);
        QTRY_COMPARE(ready.count(), 1);
        QVERIFY(QMetaObject::invokeMethod(f.vfs.data(), "requestHydration", Q_ARG(QString, QStringLiteral("feed")),
            Q_ARG(QString, f.local(QStringLiteral("f")))));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("feed"));
        // The first goes on.
        QVERIFY(QTest::qWaitFor([&] { return first.result.isFinished(); }, 30000));
        QVERIFY(first.result.result());
        QTRY_VERIFY(!f.vfs->isHydrating());
        QCOMPARE(f.record(QStringLiteral("f"))._type, ItemTypeFile);
    }

    void serverFaultsNeverBecomeTheFile_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("contentLength"); // announced, -1: the real one
        QTest::addColumn<bool>("changeEtag");
        QTest::addColumn<int>("reportedStatus"); // in failureHydrating
        QTest::newRow("not found") << 404 << qint64(-1) << false << 404;
        QTest::newRow("server error") << 500 << qint64(-1) << false << 500;
        QTest::newRow("short body") << 0 << qint64(6000) << false << 200;
        QTest::newRow("changed on the server") << 0 << qint64(-1) << true << 200;
    }

    void serverFaultsNeverBecomeTheFile()
    {
        QFETCH(int, status);
        QFETCH(qint64, contentLength);
        QFETCH(bool, changeEtag);
        QFETCH(int, reportedStatus);
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray content = randomBytes(10000);
        f.s.serverFile(QStringLiteral("f"), content);
        QVERIFY(f.sync().success);
        const auto before = f.record(QStringLiteral("f"));
        ScriptedReply fault;
        fault.method = "GET";
        fault.path = SyncScenario::davPath(QStringLiteral("f"));
        fault.status = status;
        fault.contentLengthHeader = contentLength;
        fault.changeEtag = changeEtag;
        if (status)
            fault.body = "<error page>";
        f.s.server().addScriptedReply(fault);
        QSignalSpy failure(f.vfs.data(), &Vfs::failureHydrating);

        QVERIFY(!f.read(QStringLiteral("f"), content.size()));
        QCOMPARE(f.requestsOf("GET"), 1);
        QCOMPARE(failure.count(), 1);
        QCOMPARE(failure.at(0).at(1).toInt(), reportedStatus);
        QVERIFY(!failure.at(0).at(2).toString().isEmpty());
        QCOMPARE(failure.at(0).at(3).toString(), QStringLiteral("f"));
        // Still the placeholder it was.
        const auto after = f.record(QStringLiteral("f"));
        QCOMPARE(after._type, ItemTypeVirtualFile);
        QCOMPARE(after._fileSize, before._fileSize);
        QVERIFY(isSparse(f.local(QStringLiteral("f"))));
        QCOMPARE(QFileInfo(f.local(QStringLiteral("f"))).size(), qint64(content.size()));
        QVERIFY(!f.vfs->isHydrating());
    }

    void aCancelledReadLeavesThePlaceholder()
    {
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray content = randomBytes(300000);
        f.s.serverFile(QStringLiteral("f"), content);
        QVERIFY(f.sync().success);
        const auto before = f.s.journalRows();
        ScriptedReply slow;
        slow.method = "GET";
        slow.path = SyncScenario::davPath(QStringLiteral("f"));
        slow.delayMs = 1000;
        f.s.server().addScriptedReply(slow);
        QSignalSpy ready(f.vfs.data(), SIGNAL(hydrationRequestReady(QString)));
        QSignalSpy done(f.vfs.data(), &Vfs::doneHydrating);

        const auto read = Cf::Simulated::requestRead(f.local(QStringLiteral("f")), 0, content.size(), readerPid);
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, hydrationWaitMs);
        Cf::Simulated::cancel(read.transferKey);
        QVERIFY(QTest::qWaitFor([&] { return read.result.isFinished(); }, 30000));
        QVERIFY(!read.result.result());
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, hydrationWaitMs);
        QVERIFY(!f.vfs->isHydrating());
        QVERIFY(isSparse(f.local(QStringLiteral("f"))));
        QCOMPARE(QFileInfo(f.local(QStringLiteral("f"))).size(), qint64(content.size()));
        QCOMPARE(f.s.journalRows(), before);
        // Read again, it hydrates.
        QVERIFY(f.read(QStringLiteral("f"), content.size()));
        QCOMPARE(readAll(f.local(QStringLiteral("f"))), content);
    }

    // A cancelled read re-creates the placeholder as a new file: the journal follows it, so that moving it
    // later is a move on the server, not a removal of the file.
    void aPlaceholderReCreatedAfterACancelledReadMovesAsOne()
    {
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray content = randomBytes(300000);
        f.s.serverFile(QStringLiteral("f"), content);
        QVERIFY(f.sync().success);
        ScriptedReply slow;
        slow.method = "GET";
        slow.path = SyncScenario::davPath(QStringLiteral("f"));
        slow.delayMs = 1000;
        f.s.server().addScriptedReply(slow);
        QSignalSpy ready(f.vfs.data(), SIGNAL(hydrationRequestReady(QString)));
        // The reader that went away still holds the file it opened, so the new one cannot get its inode.
        QFile opened(f.local(QStringLiteral("f")));
        QVERIFY(opened.open(QIODevice::ReadOnly));
        const auto read = Cf::Simulated::requestRead(f.local(QStringLiteral("f")), 0, content.size(), readerPid);
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, hydrationWaitMs);
        Cf::Simulated::cancel(read.transferKey);
        QVERIFY(QTest::qWaitFor([&] { return read.result.isFinished(); }, 30000));
        QTRY_VERIFY_WITH_TIMEOUT(!f.vfs->isHydrating(), hydrationWaitMs);
        quint64 inode = 0;
        QVERIFY(FileSystem::getInode(f.local(QStringLiteral("f")), &inode));
        QCOMPARE(f.record(QStringLiteral("f"))._inode, inode);
        QVERIFY(f.sync().success);

        f.s.moveLocal(QStringLiteral("f"), QStringLiteral("g"));
        const auto run = f.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        QVERIFY2(run.propagated.contains(QStringLiteral("f -> g RENAME Up VirtualFile")),
            qPrintable(run.propagated.join(QLatin1Char('\n'))));
        QVERIFY(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("g")))) == content);
        QVERIFY(isSparse(f.local(QStringLiteral("g"))));
        QCOMPARE(f.record(QStringLiteral("g"))._type, ItemTypeVirtualFile);
    }

    void finalizingAnUnknownRequestFails()
    {
        CfApiFolder f;
        QVERIFY(f.start());
        QSignalSpy done(f.vfs.data(), &Vfs::doneHydrating);
        int status = -1;
        QVERIFY(QMetaObject::invokeMethod(
            f.vfs.data(), "finalizeHydrationJob", Q_RETURN_ARG(int, status), Q_ARG(QString, QStringLiteral("dead"))));
        QCOMPARE(status, 1);
        QCOMPARE(done.count(), 0);
    }

    void directoryEntriesAreClassified_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("type"); // -1: left to the reader
        QTest::addColumn<bool>("metadataMissing");
        QTest::newRow("plain file") << "plain" << -1 << true;
        QTest::newRow("plain folder") << "plain folder" << -1 << true;
        QTest::newRow("placeholder folder") << "placeholder folder" << -1 << false;
        QTest::newRow("dehydrated") << "dehydrated" << int(ItemTypeVirtualFile) << false;
        QTest::newRow("dehydrated, always local") << "dehydrated pinned" << int(ItemTypeVirtualFileDownload) << false;
        QTest::newRow("hydrated, online only") << "hydrated unpinned" << int(ItemTypeVirtualFileDehydration) << false;
        QTest::newRow("hydrated, in sync") << "hydrated" << -1 << false;
    }

    void directoryEntriesAreClassified()
    {
        QFETCH(QString, kind);
        QFETCH(int, type);
        QFETCH(bool, metadataMissing);
        CfApiFolder f;
        QVERIFY(f.start());
        const QString path = f.local(QStringLiteral("e"));
        SyncFileItem item;
        item._file = QStringLiteral("e");
        item._size = 5;
        item._modtime = 1700000000;
        item._fileId = "id";
        if (kind == QLatin1String("plain")) {
            QVERIFY(TestFiles::writeFile(path, "hello"));
        } else if (kind.endsWith(QLatin1String("folder"))) {
            QVERIFY(QDir().mkpath(path));
            if (kind == QLatin1String("placeholder folder"))
                QVERIFY(f.vfs->convertToPlaceholder(path, item, QString(), Vfs::AllMetadata));
        } else if (kind.startsWith(QLatin1String("dehydrated"))) {
            QVERIFY(f.vfs->createPlaceholder(item));
            if (kind.endsWith(QLatin1String("pinned")))
                QVERIFY(f.vfs->setPinState(QStringLiteral("e"), PinState::AlwaysLocal));
        } else {
            QVERIFY(TestFiles::writeFile(path, "hello"));
            QVERIFY(f.vfs->convertToPlaceholder(path, item, QString(), Vfs::AllMetadata));
            if (kind.endsWith(QLatin1String("unpinned")))
                QVERIFY(f.vfs->setPinState(QStringLiteral("e"), PinState::OnlineOnly));
        }

        auto *handle = trelm_vio_local_opendir(f.s.localRoot());
        QVERIFY(handle);
        std::unique_ptr<trelm_file_stat_s> entry;
        while (auto next = trelm_vio_local_readdir(handle, f.vfs.data())) {
            if (next->path == "e")
                entry = std::move(next);
        }
        trelm_vio_local_closedir(handle);
        QVERIFY(entry);
        QCOMPARE(bool(entry->metadata_missing), metadataMissing);
        const bool isFolder = kind.endsWith(QLatin1String("folder"));
        const int expected = type >= 0 ? type : int(isFolder ? ItemTypeDirectory : ItemTypeFile);
        QCOMPARE(int(entry->type), expected);
    }

    void availability_data()
    {
        QTest::addColumn<QStringList>("files"); // "name pin dehydrated|hydrated" below folder "d"
        QTest::addColumn<QString>("folderPin");
        QTest::addColumn<int>("recursive");
        QTest::addColumn<int>("nonRecursive");
        const int online = int(VfsItemAvailability::OnlineOnly);
        const int mixed = int(VfsItemAvailability::Mixed);
        QTest::newRow("all online only and dehydrated")
            << QStringList { "a OnlineOnly dehydrated", "b OnlineOnly dehydrated" } << "OnlineOnly" << online << online;
        QTest::newRow("one other pin state") << QStringList { "a OnlineOnly dehydrated", "b Unspecified dehydrated" }
                                             << "OnlineOnly" << int(VfsItemAvailability::AllDehydrated) << online;
        QTest::newRow("one hydrated file")
            << QStringList { "a OnlineOnly dehydrated", "b OnlineOnly hydrated" } << "OnlineOnly" << mixed << online;
        QTest::newRow("all always local and hydrated")
            << QStringList { "a AlwaysLocal hydrated" } << "AlwaysLocal" << int(VfsItemAvailability::AlwaysLocal)
            << int(VfsItemAvailability::AlwaysLocal);
        QTest::newRow("hydrated, unspecified") << QStringList { "a Unspecified hydrated" } << "Unspecified"
                                               << int(VfsItemAvailability::AllHydrated) << mixed;
        QTest::newRow("empty, always local") << QStringList {} << "AlwaysLocal" << int(VfsItemAvailability::AlwaysLocal)
                                             << int(VfsItemAvailability::AlwaysLocal);
        QTest::newRow("empty, online only") << QStringList {} << "OnlineOnly" << online << online;
        QTest::newRow("empty, inherited")
            << QStringList {} << "Inherited" << int(VfsItemAvailability::AllDehydrated) << mixed;
    }

    void availability()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, folderPin);
        QFETCH(int, recursive);
        QFETCH(int, nonRecursive);
        CfApiFolder f;
        QVERIFY(f.start());
        const auto pinOf = [](const QString &name) {
            return PinState(QMetaEnum::fromType<PinState>().keyToValue(name.toLatin1().constData()));
        };
        QVERIFY(QDir().mkpath(f.local(QStringLiteral("d"))));
        SyncFileItem folder;
        folder._file = QStringLiteral("d");
        folder._modtime = 1700000000;
        QVERIFY(f.vfs->convertToPlaceholder(f.local(QStringLiteral("d")), folder, QString(), Vfs::AllMetadata));
        // The folder's state first: setting it applies to everything below.
        QVERIFY(f.vfs->setPinState(QStringLiteral("d"), pinOf(folderPin)));
        for (const QString &row : files) {
            const QStringList parts = row.split(QLatin1Char(' '));
            SyncFileItem item;
            item._file = QStringLiteral("d/") + parts[0];
            item._size = 5;
            item._modtime = 1700000000;
            if (parts[2] == QLatin1String("dehydrated")) {
                QVERIFY(f.vfs->createPlaceholder(item));
            } else {
                QVERIFY(TestFiles::writeFile(f.local(item._file), "hello"));
                QVERIFY(f.vfs->convertToPlaceholder(f.local(item._file), item, QString(), Vfs::AllMetadata));
            }
            QVERIFY(f.vfs->setPinState(item._file, pinOf(parts[1])));
        }

        const auto rec = f.vfs->availability(QStringLiteral("d"), Vfs::AvailabilityRecursivity::RecursiveAvailability);
        QVERIFY(rec);
        QCOMPARE(int(*rec), recursive);
        const auto flat
            = f.vfs->availability(QStringLiteral("d"), Vfs::AvailabilityRecursivity::NotRecursiveAvailability);
        QVERIFY(flat);
        QCOMPARE(int(*flat), nonRecursive);
    }

    void aPlainFileHasNoPinStateNorAvailability()
    {
        CfApiFolder f;
        QVERIFY(f.start());
        QVERIFY(TestFiles::writeFile(f.local(QStringLiteral("plain")), "hello"));
        QVERIFY(!f.vfs->pinState(QStringLiteral("plain")));
        const auto a
            = f.vfs->availability(QStringLiteral("plain"), Vfs::AvailabilityRecursivity::RecursiveAvailability);
        QVERIFY(!a);
        QCOMPARE(a.error(), Vfs::AvailabilityError::NoSuchItem);
        const auto missing
            = f.vfs->availability(QStringLiteral("missing"), Vfs::AvailabilityRecursivity::RecursiveAvailability);
        QVERIFY(!missing);
        QCOMPARE(missing.error(), Vfs::AvailabilityError::NoSuchItem);
    }

    void programsHydrateThroughTheMount()
    {
        QString why;
        if (!Cf::TestControl::fuseUsable(&why))
            QSKIP(qPrintable(QStringLiteral("FUSE cannot be used here (%1)").arg(why)));
        Cf::TestControl::setFuseEnabled(true);
        CfApiFolder f;
        QVERIFY(f.start());
        QList<qint64> sizes { 1, 4095, 4096, 4097, 10000, 1 << 20 };
        while (sizes.size() < 20)
            sizes << 1 + QRandomGenerator::global()->bounded(2 << 20);
        QList<QByteArray> contents;
        for (int i = 0; i < sizes.size(); ++i) {
            contents << randomBytes(sizes[i]);
            f.s.serverFile(QStringLiteral("d/f%1").arg(i), contents.last());
        }
        f.s.serverFile(QStringLiteral("d/stays"), "stays online");
        QVERIFY(f.sync().success);
        QCOMPARE(f.requestsOf("GET"), 0);

        // Twenty readers at once, each a program of its own.
        QTemporaryDir out;
        std::vector<std::unique_ptr<QProcess>> readers;
        for (int i = 0; i < sizes.size(); ++i) {
            auto cat = std::make_unique<QProcess>();
            cat->setStandardOutputFile(out.filePath(QString::number(i)));
            cat->start(QStringLiteral("cat"), { f.local(QStringLiteral("d/f%1").arg(i)) });
            readers.push_back(std::move(cat));
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::all_of(readers.cbegin(), readers.cend(),
                    [](const auto &cat) { return cat->state() == QProcess::NotRunning; });
            },
            120000));
        QTRY_VERIFY_WITH_TIMEOUT(!f.vfs->isHydrating(), 30000);
        for (int i = 0; i < sizes.size(); ++i) {
            const QString path = QStringLiteral("d/f%1").arg(i);
            QCOMPARE(readers[i]->exitCode(), 0);
            QVERIFY2(readAll(out.filePath(QString::number(i))) == contents[i], qPrintable(path));
            QCOMPARE(f.record(path)._type, ItemTypeFile);
            QCOMPARE(f.record(path)._fileSize, sizes[i]);
            QVERIFY(!isSparse(f.local(path)));
        }
        QCOMPARE(f.requestsOf("GET"), int(sizes.size()));
        QVERIFY(f.sync().success);
        QCOMPARE(f.requestsOf("GET"), int(sizes.size()));

        // A server change of a dehydrated file only updates its placeholder.
        f.s.serverFile(QStringLiteral("d/stays"), "stays online, and is longer now", 1700000100);
        QVERIFY(f.sync().success);
        QCOMPARE(f.requestsOf("GET"), int(sizes.size()));
        QVERIFY(isSparse(f.local(QStringLiteral("d/stays"))));
        QCOMPARE(QFileInfo(f.local(QStringLiteral("d/stays"))).size(), qint64(31));
        QCOMPARE(f.record(QStringLiteral("d/stays"))._type, ItemTypeVirtualFile);
        QCOMPARE(f.record(QStringLiteral("d/stays"))._fileSize, qint64(31));

        // "Online only": an unchanged file is dehydrated, a changed one is kept.
        QVERIFY(f.vfs->setPinState(QStringLiteral("d/f0"), PinState::OnlineOnly));
        QVERIFY(f.vfs->setPinState(QStringLiteral("d/f1"), PinState::OnlineOnly));
        {
            QFile changed(f.local(QStringLiteral("d/f1")));
            QVERIFY(changed.open(QIODevice::Append));
            changed.write("local change");
        }
        // Older than a file that is still being written.
        QVERIFY(
            TestFiles::setModificationTime(f.local(QStringLiteral("d/f1")), QDateTime::fromSecsSinceEpoch(1700000500)));
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(QStringLiteral("d/f0"))));
        QCOMPARE(f.record(QStringLiteral("d/f0"))._type, ItemTypeVirtualFile);
        QVERIFY(!isSparse(f.local(QStringLiteral("d/f1"))));
        QCOMPARE(readAll(f.local(QStringLiteral("d/f1"))), contents[1] + "local change");
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("d/f1")))), contents[1] + "local change");
        QCOMPARE(f.requestsOf("GET"), int(sizes.size()));
    }

    // A hydration the server fails answers the program through the mount at once: ending the job must not
    // wait for the reader that waits for the answer.
    void aFailedHydrationAnswersTheProgramAtOnce()
    {
        QString why;
        if (!Cf::TestControl::fuseUsable(&why))
            QSKIP(qPrintable(QStringLiteral("FUSE cannot be used here (%1)").arg(why)));
        Cf::TestControl::setFuseEnabled(true);
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray content = randomBytes(10000);
        f.s.serverFile(QStringLiteral("f"), content);
        QVERIFY(f.sync().success);
        ScriptedReply missing;
        missing.method = "GET";
        missing.path = SyncScenario::davPath(QStringLiteral("f"));
        missing.status = 404;
        f.s.server().addScriptedReply(missing);

        QElapsedTimer took;
        took.start();
        QProcess cat;
        cat.start(QStringLiteral("cat"), { f.local(QStringLiteral("f")) });
        QVERIFY(QTest::qWaitFor([&] { return cat.state() == QProcess::NotRunning; }, 30000));
        QVERIFY(cat.exitCode() != 0);
        QVERIFY(cat.readAllStandardOutput().isEmpty());
        QTRY_VERIFY(!f.vfs->isHydrating());
        QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed())));
        QVERIFY(isSparse(f.local(QStringLiteral("f"))));
        QCOMPARE(f.record(QStringLiteral("f"))._type, ItemTypeVirtualFile);

        // The next program reads the file.
        cat.start(QStringLiteral("cat"), { f.local(QStringLiteral("f")) });
        QVERIFY(QTest::qWaitFor([&] { return cat.state() == QProcess::NotRunning; }, 30000));
        QCOMPARE(cat.exitCode(), 0);
        QVERIFY(cat.readAllStandardOutput() == content);
    }

    // Programs read an encrypted folder's placeholders through the mount: the plaintext of a good file, and
    // not a byte of one whose body does not authenticate.
    void encryptedFilesHydrateThroughTheMount()
    {
        QString why;
        if (!Cf::TestControl::fuseUsable(&why))
            QSKIP(qPrintable(QStringLiteral("FUSE cannot be used here (%1)").arg(why)));
        Cf::TestControl::setFuseEnabled(true);
        const QByteArray good = randomBytes(900000);
        // Larger than one read of the reply: the body arrives in pieces, the tag last.
        const QByteArray bad = randomBytes(3 * 1024 * 1024 + 5);
        CfApiFolder f;
        EncryptedServerFolder server;
        QVERIFY(encryptedPlaceholders(
            f, server, { { QStringLiteral("good.bin"), good }, { QStringLiteral("bad.bin"), bad } }));
        const QString stored = server.stored(f, QStringLiteral("bad.bin"));
        QByteArray bytes = readAll(stored);
        bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x01);
        QVERIFY(TestFiles::writeFile(stored, bytes));

        QTemporaryDir out;
        QProcess catGood;
        catGood.setStandardOutputFile(out.filePath(QStringLiteral("good")));
        catGood.start(QStringLiteral("cat"), { f.local(vault + QStringLiteral("/good.bin")) });
        QProcess catBad;
        catBad.setStandardOutputFile(out.filePath(QStringLiteral("bad")));
        catBad.start(QStringLiteral("cat"), { f.local(vault + QStringLiteral("/bad.bin")) });
        QVERIFY(QTest::qWaitFor(
            [&] { return catGood.state() == QProcess::NotRunning && catBad.state() == QProcess::NotRunning; }, 60000));
        QTRY_VERIFY_WITH_TIMEOUT(!f.vfs->isHydrating(), 30000);

        QCOMPARE(catGood.exitCode(), 0);
        QVERIFY(readAll(out.filePath(QStringLiteral("good"))) == good);
        QCOMPARE(f.record(vault + QStringLiteral("/good.bin"))._type, ItemTypeFile);
        QCOMPARE(f.record(vault + QStringLiteral("/good.bin"))._fileSize, qint64(good.size()));
        QVERIFY(catBad.exitCode() != 0);
        QCOMPARE(QFileInfo(out.filePath(QStringLiteral("bad"))).size(), qint64(0));
        QCOMPARE(f.record(vault + QStringLiteral("/bad.bin"))._type, ItemTypeVirtualFile);
        QVERIFY(isSparse(f.local(vault + QStringLiteral("/bad.bin"))));
        QCOMPARE(hydrationLeftovers(), QStringList());
    }

    // A folder renamed inside an encrypted folder, its files placeholders or hydrated: it keeps its server
    // name and only its parent's metadata names it anew. Nothing goes up again, the old name is gone on
    // both devices, and every file reads as before.
    void aFolderRenamedInsideAnEncryptedFolderKeepsItsFiles_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("hydrated"); // one of its files read before the rename
        QTest::newRow("placeholders only") << "D" << "Fotos é" << false;
        QTest::newRow("one file hydrated") << "D" << "Fotos é" << true;
        QTest::newRow("to a name met before its own") << "m" << "a" << true;
    }

    void aFolderRenamedInsideAnEncryptedFolderKeepsItsFiles()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, hydrated);
        const QByteArray one = "the first file of the folder";
        const QByteArray two = randomBytes(5000);
        CfApiFolder f;
        EncryptedServerFolder server;
        const QString source = vault + QLatin1Char('/') + from;
        const QString target = vault + QLatin1Char('/') + to;
        QVERIFY(syncedFolderOfTwoFiles(f, server, from, hydrated, one, two));
        const QString vaultOnServer = f.s.server().localPath(f.s.serverItem(vault));
        const QStringList serverNamesBefore = QDir(vaultOnServer).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        f.s.moveLocal(source, target);
        f.s.server().clearRequests();
        const auto r = f.sync();
        QVERIFY2(r.success, qPrintable((r.completed + r.errors).join(QLatin1Char('\n'))));
        // Nothing goes up or comes down again, and nothing moves or goes on the server.
        const QList<QByteArray> transfers { "PUT", "MKCOL", "DELETE", "MOVE", "GET" };
        for (const auto &request : f.s.server().requests()) {
            const bool dav = request.target.startsWith("/remote.php/dav/");
            QVERIFY2(!dav || !transfers.contains(request.method),
                QByteArray(request.method + ' ' + request.target).constData());
        }
        // The folder's new etag, from the metadata written, is taken in the next run.
        QVERIFY(f.sync().success);
        const auto last = f.sync();
        QVERIFY2(last.success && last.propagated.isEmpty(), qPrintable(last.propagated.join(QLatin1Char('\n'))));
        QCOMPARE(QDir(vaultOnServer).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), serverNamesBefore);

        const auto second = f.s.sync(*server.engine);
        QVERIFY2(second.success, qPrintable((second.completed + second.errors).join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(server.local.filePath(source)));
        QCOMPARE(readAll(server.local.filePath(target + QStringLiteral("/über.txt"))), one);
        QVERIFY(readAll(server.local.filePath(target + QStringLiteral("/b.dat"))) == two);
        QCOMPARE(readAll(server.local.filePath(vault + QStringLiteral("/sub/other"))), QByteArray("beside it"));

        QVERIFY(!QFileInfo::exists(f.local(source)));
        QCOMPARE(isSparse(f.local(target + QStringLiteral("/über.txt"))), !hydrated);
        QVERIFY(f.read(target + QStringLiteral("/b.dat"), two.size()));
        QVERIFY(readAll(f.local(target + QStringLiteral("/b.dat"))) == two);
        QVERIFY(f.read(target + QStringLiteral("/über.txt"), one.size()));
        QCOMPARE(readAll(f.local(target + QStringLiteral("/über.txt"))), one);
        QVERIFY(f.sync().propagated.isEmpty());
    }

    // A folder moved into another folder of an encrypted folder. The server takes one folder's lock token
    // with a request, and the move changes two folders: it goes up as a new folder with what it holds
    // locally, and its source stays there, with the files whose content only the server has. Nothing is
    // lost, and the runs come to rest without errors.
    void aFolderMovedInsideAnEncryptedFolderKeepsItsSource_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("hydrated"); // one of its files read before the move
        QTest::newRow("moved into a sibling folder") << "D" << "sub/D" << true;
        QTest::newRow("moved and renamed, placeholders only") << "D" << "sub/Fotos é" << false;
    }

    void aFolderMovedInsideAnEncryptedFolderKeepsItsSource()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, hydrated);
        const QByteArray one = "the first file of the folder";
        const QByteArray two = randomBytes(5000);
        CfApiFolder f;
        EncryptedServerFolder server;
        const QString source = vault + QLatin1Char('/') + from;
        const QString target = vault + QLatin1Char('/') + to;
        QVERIFY(syncedFolderOfTwoFiles(f, server, from, hydrated, one, two));

        f.s.moveLocal(source, target);
        for (int run = 0; run < 3; ++run) {
            const auto r = f.sync();
            QVERIFY2(r.success, qPrintable((r.completed + r.errors).join(QLatin1Char('\n'))));
        }
        const auto last = f.sync();
        QVERIFY2(last.success && last.propagated.isEmpty(), qPrintable(last.propagated.join(QLatin1Char('\n'))));

        const auto second = f.s.sync(*server.engine);
        QVERIFY2(second.success, qPrintable((second.completed + second.errors).join(QLatin1Char('\n'))));
        QCOMPARE(readAll(server.local.filePath(source + QStringLiteral("/über.txt"))), one);
        QVERIFY(readAll(server.local.filePath(source + QStringLiteral("/b.dat"))) == two);
        QCOMPARE(readAll(server.local.filePath(vault + QStringLiteral("/sub/other"))), QByteArray("beside it"));
        QVERIFY(QFileInfo(server.local.filePath(target)).isDir());
        QCOMPARE(readAll(server.local.filePath(target + QStringLiteral("/über.txt"))),
            hydrated ? one : QByteArray("<missing>"));
        // Here the source is back, its files read as they are on the server.
        QVERIFY(f.read(source + QStringLiteral("/b.dat"), two.size()));
        QVERIFY(readAll(f.local(source + QStringLiteral("/b.dat"))) == two);
        QVERIFY(f.read(source + QStringLiteral("/über.txt"), one.size()));
        QCOMPARE(readAll(f.local(source + QStringLiteral("/über.txt"))), one);
    }

    // A folder moved out of a folder that is renamed in the same run, inside an encrypted folder: the
    // renamed folder keeps its server name, the moved one goes up anew and its source stays on the
    // server, below the renamed folder. It must come back here at that place, with its files.
    void aFolderMovedOutOfARenamedEncryptedFolderComesBackBelowIt_data()
    {
        QTest::addColumn<QString>("renamed");
        QTest::newRow("renamed before the target folder") << "docs";
        QTest::newRow("renamed after the target folder") << "zz";
    }

    void aFolderMovedOutOfARenamedEncryptedFolderComesBackBelowIt()
    {
        QFETCH(QString, renamed);
        const QByteArray one = "the first file of the folder";
        const QByteArray two = randomBytes(5000);
        CfApiFolder f;
        EncryptedServerFolder server;
        QVERIFY(syncedFolderOfTwoFiles(f, server, QStringLiteral("目录/目录"), false, one, two));

        const QString outer = vault + QLatin1Char('/') + renamed;
        f.s.moveLocal(vault + QStringLiteral("/目录"), outer);
        f.s.moveLocal(outer + QStringLiteral("/目录"), vault + QStringLiteral("/sub/D"));
        for (int run = 0; run < 3; ++run) {
            const auto r = f.sync();
            QVERIFY2(r.success, qPrintable((r.completed + r.errors).join(QLatin1Char('\n'))));
        }
        const auto last = f.sync();
        QVERIFY2(last.success && last.propagated.isEmpty(), qPrintable(last.propagated.join(QLatin1Char('\n'))));

        const QString kept = outer + QStringLiteral("/目录");
        const auto second = f.s.sync(*server.engine);
        QVERIFY2(second.success, qPrintable((second.completed + second.errors).join(QLatin1Char('\n'))));
        QVERIFY(readAll(server.local.filePath(kept + QStringLiteral("/b.dat"))) == two);
        QVERIFY(QFileInfo(server.local.filePath(vault + QStringLiteral("/sub/D"))).isDir());
        QVERIFY(QFileInfo(f.local(kept)).isDir());
        QVERIFY(f.read(kept + QStringLiteral("/b.dat"), two.size()));
        QVERIFY(readAll(f.local(kept + QStringLiteral("/b.dat"))) == two);
        QVERIFY(f.read(kept + QStringLiteral("/über.txt"), one.size()));
        QCOMPARE(readAll(f.local(kept + QStringLiteral("/über.txt"))), one);
    }

    // A placeholder of an encrypted folder moved out of a folder that is then removed: the move cannot be
    // made on the server, so the removal must not take the file's only copy along. The folder stays on the
    // server with it and comes back here.
    void aPlaceholderMovedOutOfARemovedEncryptedFolderStays_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("into");
        QTest::newRow("the removed folder met first") << "D" << "目录";
        QTest::newRow("the target folder met first") << "z" << "a";
    }

    void aPlaceholderMovedOutOfARemovedEncryptedFolderStays()
    {
        QFETCH(QString, removed);
        QFETCH(QString, into);
        const QByteArray content = "only on the server";
        CfApiFolder f;
        EncryptedServerFolder server;
        const QString name = QStringLiteral("/日本語.md");
        QVERIFY(encryptedPlaceholders(
            f, server, { { removed + name, content }, { into + QStringLiteral("/keep"), "in the target folder" } }));
        f.s.moveLocal(vault + QLatin1Char('/') + removed + name, vault + QLatin1Char('/') + into + name);
        f.s.removeLocal(vault + QLatin1Char('/') + removed);

        for (int run = 0; run < 3; ++run) {
            const auto r = f.sync();
            QVERIFY2(r.success, qPrintable((r.completed + r.errors).join(QLatin1Char('\n'))));
        }
        QVERIFY(f.sync().propagated.isEmpty());
        QVERIFY(f.s.sync(*server.engine).success);
        QCOMPARE(readAll(server.local.filePath(vault + QLatin1Char('/') + removed + name)), content);
        QVERIFY(f.read(vault + QLatin1Char('/') + removed + name, content.size()));
        QCOMPARE(readAll(f.local(vault + QLatin1Char('/') + removed + name)), content);
    }

    // A placeholder moved inside an encrypted folder is no rename there: the move is undone, and the
    // placeholder comes back at its old name from its folder's metadata. Where the metadata does not
    // come in that run, the server's file, the only copy of the content, stays, and comes back later.
    void aPlaceholderMovedInsideAnEncryptedFolderComesBack_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("metadataFails"); // in the run that undoes the move
        QTest::addColumn<QString>("folderFrom"); // the placeholder's folder moved in the same run, or none
        QTest::addColumn<QString>("folderTo");
        QTest::newRow("to a name met before its own") << "D/Ωmega.bin" << "D/A.txt" << false << "" << "";
        QTest::newRow("to a name met before its own, the metadata refused") << "D/Ωmega.bin" << "D/A.txt" << true << "" << "";
        QTest::newRow("to a name met after its own, the metadata refused") << "D/a.txt" << "D/z.txt" << true << "" << "";
        QTest::newRow("out of a folder moved too") << "目录/日本語.md" << "D/über.txt" << false << "目录" << "sub";
    }

    void aPlaceholderMovedInsideAnEncryptedFolderComesBack()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, metadataFails);
        QFETCH(QString, folderFrom);
        QFETCH(QString, folderTo);
        const QByteArray content = "only on the server";
        CfApiFolder f;
        EncryptedServerFolder server;
        QMap<QString, QByteArray> files { { from, content }, { QStringLiteral("D/other"), "beside it" } };
        // A file left in the moved folder moves along with it.
        const QString sibling = folderFrom + QStringLiteral("/stays");
        if (!folderFrom.isEmpty())
            files.insert(sibling, "moves with its folder");
        QVERIFY(encryptedPlaceholders(f, server, files));
        const QString stored = server.stored(f, from);
        QVERIFY(QFileInfo::exists(stored));
        const QString target = vault + QLatin1Char('/') + to;
        f.s.moveLocal(vault + QLatin1Char('/') + from, target);
        if (!folderFrom.isEmpty())
            f.s.moveLocal(vault + QLatin1Char('/') + folderFrom, vault + QLatin1Char('/') + folderTo);
        // Where a file of the folder is found in the end: below its folder's new name.
        const auto movedAlong = [&](const QString &path) -> QString {
            return vault + QLatin1Char('/') + (folderFrom.isEmpty() ? path : folderTo + path.mid(folderFrom.size()));
        };
        const QString source = movedAlong(from);
        if (metadataFails) {
            ScriptedReply refused;
            refused.method = "GET";
            refused.path = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/meta-data/*");
            refused.count = -1;
            refused.status = 500;
            f.s.server().addScriptedReply(refused);
        }
        const auto first = f.sync();
        f.s.server().clearScriptedReplies();
        QVERIFY2(first.success || metadataFails, qPrintable((first.completed + first.errors).join(QLatin1Char('\n'))));
        QVERIFY(QFileInfo::exists(stored));

        for (int run = 0; run < 3; ++run)
            f.sync();
        const auto last = f.sync();
        QVERIFY2(last.success && last.propagated.isEmpty(), qPrintable((last.propagated + last.errors).join(QLatin1Char('\n'))));
        QVERIFY(QFileInfo::exists(stored));
        QVERIFY(!QFileInfo::exists(f.local(target)));
        QCOMPARE(f.record(source)._type, ItemTypeVirtualFile);
        QVERIFY(f.read(source, content.size()));
        QCOMPARE(readAll(f.local(source)), content);
        const auto second = f.s.sync(*server.engine);
        QVERIFY2(second.success, qPrintable((second.completed + second.errors).join(QLatin1Char('\n'))));
        QCOMPARE(readAll(server.local.filePath(source)), content);
        QVERIFY(!QFileInfo::exists(server.local.filePath(target)));
        if (!folderFrom.isEmpty()) {
            QVERIFY(f.read(movedAlong(sibling), files.value(sibling).size()));
            QCOMPARE(readAll(f.local(movedAlong(sibling))), files.value(sibling));
            QCOMPARE(readAll(server.local.filePath(movedAlong(sibling))), files.value(sibling));
            QVERIFY(!QFileInfo::exists(server.local.filePath(vault + QLatin1Char('/') + folderFrom)));
        }
    }

    // A placeholder moved away while a new file takes its old name: the server's file moves
    // along, and the new file goes up beside it instead of over it.
    void aMovedPlaceholderKeepsItsFileWhenANewOneTakesItsPlace_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("folderFrom"); // a folder above moved as well, or none
        QTest::addColumn<QString>("folderTo");
        // The listing of the new file's folder comes late: the move is known before the new file is.
        QTest::addColumn<bool>("slowListing");
        QTest::newRow("renamed in its folder") << "docs/A.txt" << "docs/über.txt" << "" << "" << false;
        QTest::newRow("renamed to a name met before its own") << "docs/b.dat" << "docs/a.dat" << "" << "" << false;
        QTest::newRow("renamed, its folder moved too") << "docs/A.txt" << "docs/über.txt" << "docs" << "D" << false;
        QTest::newRow("moved into a folder met before its own") << "z/f.txt" << "a/f.txt" << "" << "" << false;
        QTest::newRow("moved out of a folder met before its new one") << "a/f.txt" << "z/f.txt" << "" << "" << false;
        QTest::newRow("moved out of a folder listed late") << "a/f.txt" << "z/f.txt" << "" << "" << true;
    }

    void aMovedPlaceholderKeepsItsFileWhenANewOneTakesItsPlace()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, folderFrom);
        QFETCH(QString, folderTo);
        QFETCH(bool, slowListing);
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray original = "the server's only copy";
        f.s.serverFile(from, original);
        f.s.serverDir(QStringLiteral("a"));
        f.s.serverDir(QStringLiteral("z"));
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(from)));

        f.s.moveLocal(from, to);
        const QByteArray newcomer = "a new file, longer than the one it replaces";
        f.s.localFile(from, newcomer);
        const auto moved = [&](const QString &path) {
            return folderFrom.isEmpty() || !path.startsWith(folderFrom + QLatin1Char('/'))
                ? path
                : folderTo + path.mid(folderFrom.size());
        };
        if (!folderFrom.isEmpty())
            f.s.moveLocal(folderFrom, folderTo);
        const QString target = moved(to);
        const QString newPath = moved(from);
        if (slowListing) {
            // A server change there, so that the folder is listed at all.
            const QString folder = newPath.section(QLatin1Char('/'), 0, -2);
            f.s.serverFile(folder + QStringLiteral("/other"), "other");
            f.s.delayListing(folder, 500);
        }

        // The new file waits for a run of its own, and the engine asks for it.
        const auto first = f.sync();
        QVERIFY2(first.success, qPrintable(first.errors.join(QLatin1Char('\n'))));
        QVERIFY(f.engine->isAnotherSyncNeeded() != SyncEngine::NoFollowUp);
        for (int run = 0; run < 3; ++run) {
            const auto result = f.sync();
            QVERIFY2(result.success, qPrintable(result.errors.join(QLatin1Char('\n'))));
        }
        QCOMPARE(f.s.pending(), QStringList());
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(target))), original);
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(newPath))), newcomer);
        QVERIFY(isSparse(f.local(target)));
        QCOMPARE(QFileInfo(f.local(target)).size(), qint64(original.size()));
        QCOMPARE(f.record(target)._type, ItemTypeVirtualFile);
        QCOMPARE(readAll(f.local(newPath)), newcomer);
        QCOMPARE(f.record(newPath)._type, ItemTypeFile);
        QCOMPARE(f.requestsOf("GET"), 0);
    }

    // A placeholder moved onto a name the server gives a new file in the same run, a folder made
    // at its old name: the placeholder now stands for the server's new file, and its own file
    // stays at the old name on the server. Whichever of the two names discovery meets first, the
    // folder goes aside instead of replacing that file, the only copy of the placeholder's content.
    void aFolderAtTheOldNameOfAPlaceholderMovedOntoAServerNameGoesAside_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("syncedFileMovedThere"); // a synced file moved onto the old name first
        QTest::newRow("the old name met first") << "a.txt" << "notes.md" << false;
        QTest::newRow("the new name met first") << "über.txt" << "notes.md" << false;
        QTest::newRow("the new name met first, a synced file moved there first") << "über.txt" << "notes.md" << true;
    }

    void aFolderAtTheOldNameOfAPlaceholderMovedOntoAServerNameGoesAside()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, syncedFileMovedThere);
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray original = "the placeholder's file, its only copy on the server";
        const QByteArray synced = "a synced file";
        f.s.serverFile(from, original);
        if (syncedFileMovedThere)
            f.s.serverFile(QStringLiteral("Ωmega.bin"), synced);
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(from)));
        QVERIFY(!syncedFileMovedThere || f.read(QStringLiteral("Ωmega.bin"), synced.size()));

        f.s.moveLocal(from, to);
        if (syncedFileMovedThere) {
            f.s.moveLocal(QStringLiteral("Ωmega.bin"), from);
            f.s.removeLocal(from);
        }
        const QByteArray inFolder = "in the folder made at the old name";
        f.s.localDir(from);
        f.s.localFile(from + QStringLiteral("/a.txt"), inFolder);
        const QByteArray serverNew = "the server's new file";
        f.s.serverFile(to, serverNew);

        const QString serverRoot = f.s.server().localPath(f.s.serverItem(QString()));
        for (int run = 0; run < 4; ++run) {
            f.sync();
            QVERIFY2(!filesHolding(serverRoot, original).isEmpty(), qPrintable(QString::number(run)));
        }
        QCOMPARE(filesHolding(serverRoot, original), QStringList({ from }));
        QCOMPARE(readAll(serverRoot + QLatin1Char('/') + to), serverNew);
        QVERIFY(f.read(to, serverNew.size()));
        QCOMPARE(readAll(f.local(to)), serverNew);
        QVERIFY(f.read(from, original.size()));
        QCOMPARE(readAll(f.local(from)), original);
        // The folder's file is kept in the folder's conflict copy.
        const QStringList copies = filesHolding(f.s.localRoot(), inFolder);
        QCOMPARE(copies.size(), 1);
        QVERIFY2(copies.first().contains(QStringLiteral(" (conflicted copy ")), qPrintable(copies.first()));
    }

    // A file of its own moved out of a folder, a new file made at its old name, and the folder
    // moved as well. Whichever of the two moves discovery learns first, the moved file keeps its
    // content and the new one goes up beside it, never over the server's file the move takes.
    void aMovedFileKeepsItsContentWhenItsFolderMovesAndANewFileTakesItsPlace_data()
    {
        QTest::addColumn<QString>("lateCheck"); // the source check answered late
        QTest::newRow("the folder's move known while the file's source is checked") << "sub/A.txt";
        QTest::newRow("the file's move known before the folder's") << "sub";
    }

    void aMovedFileKeepsItsContentWhenItsFolderMovesAndANewFileTakesItsPlace()
    {
        QFETCH(QString, lateCheck);
        CfApiFolder f;
        QVERIFY(f.start());
        // The same size and time as the new file, so that only the content tells them apart.
        const QByteArray original = "the moved file, written";
        const QByteArray newcomer = "a new file, same size!!";
        QCOMPARE(newcomer.size(), original.size());
        f.s.serverDir(QStringLiteral("d"));
        f.s.serverDir(QStringLiteral("sub"));
        QVERIFY(f.sync().success);
        f.s.localFile(QStringLiteral("sub/A.txt"), original);
        const QDateTime when = QDateTime::fromSecsSinceEpoch(1700001100);
        const auto setTime = [&](const QString &path) {
            QFile file(f.local(path));
            return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
        };
        QVERIFY(setTime(QStringLiteral("sub/A.txt")));
        QVERIFY(f.sync().success);
        QVERIFY(!isSparse(f.local(QStringLiteral("sub/A.txt"))));

        f.s.moveLocal(QStringLiteral("sub/A.txt"), QStringLiteral("d/b.dat"));
        f.s.localFile(QStringLiteral("sub/A.txt"), newcomer);
        QVERIFY(setTime(QStringLiteral("sub/A.txt")));
        f.s.moveLocal(QStringLiteral("sub"), QStringLiteral("Fotos é"));
        f.s.delayListing(lateCheck, 500);

        for (int run = 0; run < 4; ++run) {
            const auto result = f.sync();
            QVERIFY2(result.success, qPrintable(result.errors.join(QLatin1Char('\n'))));
        }
        QCOMPARE(f.s.pending(), QStringList());
        QCOMPARE(readAll(f.local(QStringLiteral("d/b.dat"))), original);
        QCOMPARE(readAll(f.local(QStringLiteral("Fotos é/A.txt"))), newcomer);
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("d/b.dat")))), original);
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("Fotos é/A.txt")))), newcomer);
        QVERIFY(!QFileInfo::exists(f.s.server().localPath(f.s.serverItem(QStringLiteral("sub")))));
    }

    // The server moved a folder out of one it moved as well and added a file to the inner one:
    // the new file arrives as a placeholder in the first run, whichever move discovery meets first.
    void aFolderMovedOutOfAMovedFolderGetsItsNewFile_data()
    {
        QTest::addColumn<QString>("lateListing"); // answered late, so that the other move is met first
        QTest::newRow("the inner move met first") << "A/sub";
        QTest::newRow("the outer move met first") << "d";
    }

    void aFolderMovedOutOfAMovedFolderGetsItsNewFile()
    {
        QFETCH(QString, lateListing);
        CfApiFolder f;
        QVERIFY(f.start());
        f.s.serverDir(QStringLiteral("A/sub"));
        f.s.serverDir(QStringLiteral("sub/docs"));
        f.s.serverDir(QStringLiteral("sub/inner"));
        QVERIFY(f.sync().success);

        const QByteArray notes = "new notes";
        f.s.serverFile(QStringLiteral("sub/inner/notes.md"), notes);
        f.s.moveServer(QStringLiteral("sub/inner"), QStringLiteral("d"));
        f.s.moveServer(QStringLiteral("sub"), QStringLiteral("A/sub/x"));
        f.s.delayListing(lateListing, 300);

        const auto first = f.sync();
        QVERIFY2(first.success, qPrintable(first.errors.join(QLatin1Char('\n'))));
        QVERIFY(QFileInfo::exists(f.local(QStringLiteral("d/notes.md"))));
        QVERIFY(isSparse(f.local(QStringLiteral("d/notes.md"))));
        QVERIFY(f.sync().success);
        QCOMPARE(f.s.pending(), QStringList());
        QVERIFY(QFileInfo(f.local(QStringLiteral("A/sub/x/docs"))).isDir());
        QVERIFY(!QFileInfo::exists(f.local(QStringLiteral("sub"))));
        QVERIFY(f.read(QStringLiteral("d/notes.md"), notes.size()));
        QCOMPARE(readAll(f.local(QStringLiteral("d/notes.md"))), notes);
    }

    // A folder renamed here and a folder moved out of it in the same run: both moves go to the
    // server, whichever discovery meets first, and the placeholder below keeps its file.
    void aFolderMovedOutOfARenamedFolderMovesOnTheServer_data()
    {
        QTest::addColumn<QString>("lateListing"); // answered late, so that the other move is met first
        QTest::newRow("no listing late") << QString();
        QTest::newRow("the inner source late") << "目录/目录";
        QTest::newRow("the target folder late") << "sub";
    }

    void aFolderMovedOutOfARenamedFolderMovesOnTheServer()
    {
        QFETCH(QString, lateListing);
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray content = "only a placeholder here";
        f.s.serverDir(QStringLiteral("sub"));
        f.s.serverFile(QStringLiteral("目录/目录/x"), content);
        f.s.serverFile(QStringLiteral("目录/y"), "beside it");
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(QStringLiteral("目录/目录/x"))));

        f.s.moveLocal(QStringLiteral("目录"), QStringLiteral("docs"));
        f.s.moveLocal(QStringLiteral("docs/目录"), QStringLiteral("sub/D"));
        if (!lateListing.isEmpty())
            f.s.delayListing(lateListing, 300);
        for (int run = 0; run < 3; ++run) {
            const auto r = f.sync();
            QVERIFY2(r.success, qPrintable(r.errors.join(QLatin1Char('\n'))));
        }
        const auto last = f.sync();
        QVERIFY2(last.success && last.propagated.isEmpty(), qPrintable(last.propagated.join(QLatin1Char('\n'))));
        QCOMPARE(f.s.pending(), QStringList());
        QVERIFY(!QFileInfo::exists(f.local(QStringLiteral("docs/目录"))));
        QVERIFY(!QFileInfo::exists(f.local(QStringLiteral("目录"))));
        QVERIFY(!QFileInfo::exists(f.s.server().localPath(f.s.serverItem(QStringLiteral("docs/目录")))));
        QVERIFY(!QFileInfo::exists(f.s.server().localPath(f.s.serverItem(QStringLiteral("目录")))));
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("sub/D/x")))), content);
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("docs/y")))), QByteArray("beside it"));
        QVERIFY(f.read(QStringLiteral("sub/D/x"), content.size()));
        QCOMPARE(readAll(f.local(QStringLiteral("sub/D/x"))), content);
    }

    // A placeholder moved on while its first move goes to the server, a new file perhaps taking
    // the name it left: that file is not the placeholder, and must not go up over the server's
    // file, whose only content the placeholder, met elsewhere, stands for.
    void aPlaceholderMovedOnDuringItsMoveKeepsItsFile_data()
    {
        QTest::addColumn<QString>("onward"); // where it goes during the run
        QTest::addColumn<bool>("newcomer"); // a new file at the name it left
        QTest::newRow("into a folder, a new file in its place") << "sub/d/y.bin" << true;
        QTest::newRow("renamed, a new file in its place") << "sub/y.bin" << true;
        QTest::newRow("into a folder, nothing in its place") << "sub/d/y.bin" << false;
    }

    void aPlaceholderMovedOnDuringItsMoveKeepsItsFile()
    {
        QFETCH(QString, onward);
        QFETCH(bool, newcomer);
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray original = "the server's only copy";
        const QString from = QStringLiteral("a.txt");
        const QString to = QStringLiteral("sub/x");
        f.s.serverFile(from, original);
        f.s.serverDir(QStringLiteral("sub/d"));
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(from)));

        f.s.moveLocal(from, to);
        const QByteArray created = "a new file where the placeholder was";
        connect(f.engine.get(), &SyncEngine::aboutToPropagate, this, [&] {
            f.s.moveLocal(to, onward);
            if (newcomer)
                f.s.localFile(to, created);
        });
        const auto first = f.sync();
        disconnect(f.engine.get(), &SyncEngine::aboutToPropagate, this, nullptr);
        QVERIFY2(first.success, qPrintable(first.errors.join(QLatin1Char('\n'))));
        // The record at the name it left holds the placeholder's inode, by which it is found moved on.
        quint64 placeholderInode = 0;
        QVERIFY(FileSystem::getInode(f.local(onward), &placeholderInode));
        QCOMPARE(f.record(to)._inode, placeholderInode);
        for (int run = 0; run < 4; ++run) {
            const auto result = f.sync();
            QVERIFY2(result.success, qPrintable(result.errors.join(QLatin1Char('\n'))));
        }
        QCOMPARE(f.s.pending(), QStringList());
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(onward))), original);
        QVERIFY(isSparse(f.local(onward)));
        QCOMPARE(f.record(onward)._type, ItemTypeVirtualFile);
        if (newcomer) {
            QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(to))), created);
            QCOMPARE(readAll(f.local(to)), created);
            QCOMPARE(f.record(to)._type, ItemTypeFile);
        } else {
            QVERIFY(!QFileInfo::exists(f.s.server().localPath(f.s.serverItem(to))));
            QVERIFY(!QFileInfo::exists(f.local(to)));
        }
        QCOMPARE(f.requestsOf("GET"), 0);
    }

    // A placeholder moved where the sync does not look (below an excluded name, or into a folder
    // that goes aside as a conflict copy) looks removed, yet it holds no content of its own: the
    // server's file stays, and the placeholder comes back in its old place.
    void aPlaceholderMovedWhereTheSyncDoesNotLookKeepsItsFile_data()
    {
        QTest::addColumn<QString>("from"); // the placeholder's file
        QTest::addColumn<QString>("moved"); // what moves: the placeholder or its folder
        QTest::addColumn<QString>("to");
        QTest::newRow("into an excluded folder") << "a.txt"
                                                 << "a.txt"
                                                 << "ignored/a.txt";
        QTest::newRow("renamed to an excluded name") << "a.txt"
                                                     << "a.txt"
                                                     << "a.txt.tmp";
        QTest::newRow("with its folder into an excluded folder") << "d/a.txt"
                                                                 << "d"
                                                                 << "ignored/d";
        QTest::newRow("into a folder that goes aside as a conflict copy") << "a.txt"
                                                                          << "a.txt"
                                                                          << "x/a.txt";
    }

    void aPlaceholderMovedWhereTheSyncDoesNotLookKeepsItsFile()
    {
        QFETCH(QString, from);
        QFETCH(QString, moved);
        QFETCH(QString, to);
        CfApiFolder f;
        QVERIFY(f.start());
        f.engine->excludedFiles().addManualExclude(QStringLiteral("ignored"));
        f.engine->excludedFiles().addManualExclude(QStringLiteral("*.tmp"));
        const QByteArray original = "the server's only copy";
        f.s.serverFile(from, original);
        f.s.serverFile(QStringLiteral("x"), "xylophone");
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(from)));

        const QString folder = to.section(QLatin1Char('/'), 0, -2);
        if (folder == QLatin1String("x")) {
            // A local folder in the place of a file the server changed: a conflict.
            f.s.removeLocal(QStringLiteral("x"));
            f.s.serverFile(QStringLiteral("x"), "xylophone, edited", SyncScenario::defaultMtime + 50);
        }
        if (!folder.isEmpty())
            QVERIFY(QDir().mkpath(f.local(folder)));
        f.s.moveLocal(moved, to);
        // The removal is dropped, and the placeholder comes back in the follow-up run.
        for (int run = 0; run < 3; ++run)
            QVERIFY(f.sync().finished);

        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(from))), original);
        QVERIFY(isSparse(f.local(from)));
        QCOMPARE(f.record(from)._type, ItemTypeVirtualFile);
        QCOMPARE(f.requestsOf("GET"), folder == QLatin1String("x") ? 1 : 0);
    }

    // A placeholder moved into a folder the run then cannot read, a new file or folder at its old
    // name: the move is not seen, and the newcomer must not go up over the server's file, the only
    // copy of the placeholder's content. Nothing is lost, whether the folder can be read again or
    // not, nor when the placeholder's own folder moves here in the same run.
    void aPlaceholderMovedIntoAFolderNotReadKeepsItsFile_data()
    {
        QTest::addColumn<bool>("link"); // the folder swapped for a link to a folder outside, or made unreadable
        QTest::addColumn<bool>("readAgain"); // put back as it was after the first run
        QTest::addColumn<bool>("folderMoved"); // the placeholder in sub, moved to E in the same run
        QTest::addColumn<bool>("newFolder"); // a folder with a file in it at the old name
        QTest::newRow("unreadable, then read again") << false << true << false << false;
        QTest::newRow("unreadable for good") << false << false << false << false;
        QTest::newRow("a link, then put back") << true << true << false << false;
        QTest::newRow("a link for good") << true << false << false << false;
        QTest::newRow("its folder moved, a link for good") << true << false << true << false;
        QTest::newRow("its folder moved, a link, then put back") << true << true << true << false;
        QTest::newRow("its folder moved, a folder at its name") << true << true << true << true;
    }

    void aPlaceholderMovedIntoAFolderNotReadKeepsItsFile()
    {
        QFETCH(bool, link);
        QFETCH(bool, readAgain);
        QFETCH(bool, folderMoved);
        QFETCH(bool, newFolder);
        if (!link && ::geteuid() == 0)
            QSKIP("a folder's permissions do not keep the superuser out");
        CfApiFolder f;
        QVERIFY(f.start());
        const QString from = folderMoved ? QStringLiteral("sub/Ωmega.bin") : QStringLiteral("Ωmega.bin");
        const QByteArray original = "the server's only copy";
        f.s.serverFile(from, original);
        f.s.serverFile(QStringLiteral("D/other"), "other");
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(from)));

        f.s.moveLocal(from, QStringLiteral("D/b.dat"));
        const QString there = folderMoved ? QStringLiteral("E/Ωmega.bin") : from;
        // Met once the root is listed, before D is: the newcomer at the root, or a new file there.
        const QString trigger = folderMoved ? QStringLiteral("Ωnew.txt") : from;
        if (folderMoved) {
            f.s.moveLocal(QStringLiteral("sub"), QStringLiteral("E"));
            f.s.localFile(trigger, "new");
        }
        const QByteArray newcomer = "a new file at the old name";
        if (newFolder)
            QVERIFY(QDir().mkpath(f.local(there)));
        f.s.localFile(newFolder ? there + QStringLiteral("/日本語.md") : there, newcomer);
        const QString folder = f.local(QStringLiteral("D"));
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString aside = outside.filePath(QStringLiteral("aside"));
        const QString copy = outside.filePath(QStringLiteral("copy"));
        const auto readable = QFile::permissions(folder);
        // Once the root is listed, before the folder is: the move cannot be seen from anywhere.
        bool made = false;
        connect(f.engine.get(), &SyncEngine::itemDiscovered, this, [&](const SyncFileItemPtr &item) {
            if (made || item->_file != trigger)
                return;
            made = true;
            if (link) {
                QVERIFY(QDir().mkpath(copy));
                QVERIFY(QDir().rename(folder, aside));
                QVERIFY(QFile::link(copy, folder));
            } else {
                QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions()));
            }
        });
        const auto first = f.sync();
        disconnect(f.engine.get(), &SyncEngine::itemDiscovered, this, nullptr);
        QVERIFY(made);
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(there))), original);
        QVERIFY(f.engine->isAnotherSyncNeeded() != SyncEngine::NoFollowUp || !first.success);
        const auto putBack = [&] {
            if (link)
                QVERIFY(QFile::remove(folder) && QDir().rename(aside, folder));
            else
                QVERIFY(QFile::setPermissions(folder, readable));
        };
        if (readAgain)
            putBack();
        for (int run = 0; run < 4; ++run)
            f.sync();
        if (!readAgain)
            putBack(); // for the look below and the clean-up

        // The placeholder's content on the server, the new file's there or kept here in a
        // conflict copy, whatever their names.
        const auto contents = [](const QString &root, const QString &below) {
            QSet<QByteArray> found;
            QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (path.contains(below))
                    found.insert(readAll(path));
            }
            return found;
        };
        const QSet<QByteArray> onServer = contents(f.s.server().localPath(f.s.serverItem(QString())), QString());
        const QString tree = f.s.localTree().join(QLatin1Char('\n'));
        QVERIFY2(onServer.contains(original), qPrintable(tree));
        QVERIFY2(onServer.contains(newcomer)
                || contents(f.s.localRoot(), QStringLiteral("conflicted copy")).contains(newcomer),
            qPrintable(tree));
        const QStringList copies
            = f.s.localTree().filter(QRegularExpression(QStringLiteral("conflicted copy[^/]*/?$")));
        QVERIFY2(copies.size() <= 1, qPrintable(tree));
        // Read again, nothing is left to do but the conflict copy the user looks at.
        if (readAgain) {
            QStringList pending = f.s.pending();
            pending.removeIf([](const QString &item) { return item.contains(QLatin1String("conflicted copy")); });
            QCOMPARE(pending, QStringList());
        }
    }

    // A placeholder moved onto the name of a removed one, in a run whose removals of placeholders
    // wait (a local folder in a file's place goes aside unread): what stands at that name reads
    // as the server's file of that name, and the moved one's file comes back at its old name.
    void aPlaceholderMovedOntoAWaitingRemovalReadsAsTheFileThere()
    {
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray moved = "the moved placeholder's file, longer than the other";
        const QByteArray there = "the file at the target";
        f.s.serverFile(QStringLiteral("A.txt"), moved);
        f.s.serverFile(QStringLiteral("b.dat"), there);
        f.s.serverFile(QStringLiteral("a.txt"), "a file");
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(QStringLiteral("b.dat"))));

        QVERIFY(QFile::remove(f.local(QStringLiteral("b.dat"))));
        f.s.moveLocal(QStringLiteral("A.txt"), QStringLiteral("b.dat"));
        QVERIFY(QFile::remove(f.local(QStringLiteral("a.txt"))));
        f.s.localFile(QStringLiteral("a.txt/inside.md"), "a folder in the file's place");
        f.s.serverFile(QStringLiteral("a.txt"), "the server's edit");

        for (int run = 0; run < 4; ++run)
            f.sync();
        const QString tree = f.s.localTree().join(QLatin1Char('\n'));
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("A.txt")))), moved);
        QVERIFY2(f.read(QStringLiteral("b.dat"), there.size()), qPrintable(tree));
        QCOMPARE(readAll(f.local(QStringLiteral("b.dat"))), there);
        QVERIFY2(f.read(QStringLiteral("A.txt"), moved.size()), qPrintable(tree));
        QCOMPARE(readAll(f.local(QStringLiteral("A.txt"))), moved);
    }

    // As above, with a synced file moved into the old name of the placeholder that moved: that
    // placeholder now stands for the file at its new name, so its own file stays on the server
    // at its old name, and must not be replaced by the file moved there.
    void aFileMovedIntoThePlaceOfAPlaceholderNotMovedLeavesItsFile_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::newRow("as it was") << false;
        QTest::newRow("edited before the move") << true;
    }

    void aFileMovedIntoThePlaceOfAPlaceholderNotMovedLeavesItsFile()
    {
        QFETCH(bool, edited);
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray placeholder = "the placeholder's only copy, on the server";
        QByteArray hydrated = "a hydrated file";
        const QByteArray there = "the file at the target";
        f.s.serverFile(QStringLiteral("b.dat"), placeholder);
        f.s.serverFile(QStringLiteral("A.txt"), hydrated);
        f.s.serverFile(QStringLiteral("über.txt"), there);
        f.s.serverFile(QStringLiteral("x"), "a file");
        QVERIFY(f.sync().success);
        QVERIFY(f.read(QStringLiteral("A.txt"), hydrated.size()));

        if (edited) {
            hydrated = "the hydrated file, edited before it moved";
            QVERIFY(TestFiles::writeFile(f.local(QStringLiteral("A.txt")), hydrated));
        }
        QVERIFY(QFile::remove(f.local(QStringLiteral("über.txt"))));
        f.s.moveLocal(QStringLiteral("b.dat"), QStringLiteral("über.txt"));
        f.s.moveLocal(QStringLiteral("A.txt"), QStringLiteral("b.dat"));
        QVERIFY(QFile::remove(f.local(QStringLiteral("x"))));
        f.s.localFile(QStringLiteral("x/inside.md"), "a folder in the file's place");
        f.s.serverFile(QStringLiteral("x"), "the server's edit");

        for (int run = 0; run < 4; ++run)
            f.sync();
        const QString tree = f.s.localTree().join(QLatin1Char('\n'));
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("b.dat")))), placeholder);
        QVERIFY2(f.read(QStringLiteral("b.dat"), placeholder.size()), qPrintable(tree));
        QCOMPARE(readAll(f.local(QStringLiteral("b.dat"))), placeholder);
        // The moved file goes back to its name, or stays as a conflict copy.
        QStringList holding;
        for (const QString &entry : f.s.localTree()) {
            const QString path = entry.section(QLatin1Char(' '), 0, -2); // "<path> <size>"; folders end in '/'
            if (!entry.endsWith(QLatin1Char('/')) && readAll(f.local(path)) == hydrated)
                holding.append(path);
        }
        QVERIFY2(!holding.isEmpty(), qPrintable(tree));
    }

    // A folder made at a moved placeholder's old name: the server's file moves before the folder
    // takes its place there.
    void aMovedPlaceholderKeepsItsFileWhenAFolderTakesItsPlace()
    {
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray original = "the server's only copy";
        f.s.serverFile(QStringLiteral("notes.md"), original);
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(QStringLiteral("notes.md"))));
        f.s.moveLocal(QStringLiteral("notes.md"), QStringLiteral("b.dat"));
        const QByteArray inner = "in the new folder";
        f.s.localFile(QStringLiteral("notes.md/notes.md"), inner);

        for (int run = 0; run < 5; ++run)
            f.sync();
        QCOMPARE(f.s.pending(), QStringList());
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("b.dat")))), original);
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("notes.md/notes.md")))), inner);
        QVERIFY(isSparse(f.local(QStringLiteral("b.dat"))));
    }

    // The server removed a file, and a program saves over its placeholder while the run goes:
    // what it saved is not the server's to remove, alone or in a folder the server removed.
    void aFileSavedOverAPlaceholderOutlivesItsServerRemoval_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("removedOnServer");
        QTest::newRow("the file") << "f" << "f";
        QTest::newRow("in a removed folder") << "d/f" << "d";
    }

    void aFileSavedOverAPlaceholderOutlivesItsServerRemoval()
    {
        QFETCH(QString, path);
        QFETCH(QString, removedOnServer);
        CfApiFolder f;
        QVERIFY(f.start());
        f.s.serverFile(path, "the server's version");
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(path)));

        f.s.removeServer(removedOnServer);
        const QByteArray saved = "saved by a program while the run goes";
        // After discovery, before the removal is carried out: a program replaces the placeholder.
        connect(f.engine.get(), &SyncEngine::aboutToPropagate, this, [&] {
            QVERIFY(QFile::remove(f.local(path)));
            QVERIFY(TestFiles::writeFile(f.local(path), saved));
            // Older than a file that is still being written.
            QVERIFY(TestFiles::setModificationTime(f.local(path), QDateTime::fromSecsSinceEpoch(1700000500)));
        });
        f.sync();
        disconnect(f.engine.get(), &SyncEngine::aboutToPropagate, this, nullptr);
        QCOMPARE(readAll(f.local(path)), saved);
        QVERIFY(f.engine->isAnotherSyncNeeded() != SyncEngine::NoFollowUp);
        // The next run takes it up.
        for (int run = 0; run < 3; ++run)
            f.sync();
        QCOMPARE(readAll(f.local(path)), saved);
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(path))), saved);
    }

    // Something moved during the run onto the name of a new server file: its placeholder does not
    // take the place, nor does the journal record one there; the user's entry and the server's
    // file both stay, and the runs after it settle.
    void aPlaceholderLeavesWhatCameToItsNameDuringTheRun_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("a folder") << true;
        QTest::newRow("a file") << false;
    }

    void aPlaceholderLeavesWhatCameToItsNameDuringTheRun()
    {
        QFETCH(bool, folder);
        CfApiFolder f;
        QVERIFY(f.start());
        const QString name = QStringLiteral("über.txt");
        if (folder)
            f.s.localDir(QStringLiteral("d")).localFile(QStringLiteral("d/in"), "inside the folder");
        else
            f.s.localFile(QStringLiteral("d"), "the user's file");
        QVERIFY(f.sync().success);
        const QByteArray theirs = "new on the server";
        f.s.serverFile(name, theirs);
        connect(f.engine.get(), &SyncEngine::aboutToPropagate, this,
            [&] { QVERIFY(QDir().rename(f.local(QStringLiteral("d")), f.local(name))); });
        f.sync();
        disconnect(f.engine.get(), &SyncEngine::aboutToPropagate, this, nullptr);
        QCOMPARE(QFileInfo(f.local(name)).isDir(), folder);
        QVERIFY(!isSparse(f.local(name)));
        QVERIFY(f.record(name)._type != ItemTypeVirtualFile);
        for (int run = 0; run < 3; ++run)
            f.sync();
        // Only the conflict copy is left, which stays here.
        const QStringList pending = f.s.pending();
        QCOMPARE(pending.filter(QStringLiteral("conflicted copy")).filter(QStringLiteral(" IGNORE ")), pending);
        // Both are kept, the one under the name, the other beside it as a conflict copy.
        const QStringList tree = f.s.localTree();
        const QString mine = folder ? QStringLiteral("/in 17") : QStringLiteral(" 15");
        const auto has = [&tree](const QString &end) {
            return std::any_of(tree.cbegin(), tree.cend(),
                [&end](const QString &entry) { return entry.startsWith(QStringLiteral("über")) && entry.endsWith(end); });
        };
        QVERIFY2(has(QStringLiteral(" %1").arg(theirs.size())), qPrintable(tree.join(QLatin1Char(' '))));
        QVERIFY2(has(mine), qPrintable(tree.join(QLatin1Char(' '))));
    }

    // A folder the run makes or moves on the server is replaced by a file before its state is
    // written: the file keeps its own time and goes up in the next run.
    void aFolderReplacedByAFileDuringTheRunKeepsTheFile_data()
    {
        QTest::addColumn<bool>("moved"); // the folder was moved locally, or made anew
        QTest::newRow("made locally") << false;
        QTest::newRow("moved locally") << true;
    }

    void aFolderReplacedByAFileDuringTheRunKeepsTheFile()
    {
        QFETCH(bool, moved);
        CfApiFolder f;
        QVERIFY(f.start());
        f.s.serverDir(QStringLiteral("d"));
        QVERIFY(f.sync().success);
        if (moved)
            f.s.moveLocal(QStringLiteral("d"), QStringLiteral("sub"));
        else
            f.s.localDir(QStringLiteral("sub"));
        const QByteArray saved = "a file where the folder stood";
        const qint64 mtime = 1700000500;
        connect(f.engine.get(), &SyncEngine::aboutToPropagate, this, [&] {
            QVERIFY(QDir(f.local(QStringLiteral("sub"))).removeRecursively());
            QVERIFY(TestFiles::writeFile(f.local(QStringLiteral("sub")), saved));
            QVERIFY(
                TestFiles::setModificationTime(f.local(QStringLiteral("sub")), QDateTime::fromSecsSinceEpoch(mtime)));
        });
        f.sync();
        disconnect(f.engine.get(), &SyncEngine::aboutToPropagate, this, nullptr);
        QCOMPARE(QFileInfo(f.local(QStringLiteral("sub"))).lastModified().toSecsSinceEpoch(), mtime);
        QVERIFY(!isSparse(f.local(QStringLiteral("sub"))));
        for (int run = 0; run < 3; ++run)
            f.sync();
        QCOMPARE(f.s.pending(), QStringList());
        QCOMPARE(readAll(f.local(QStringLiteral("sub"))), saved);
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("sub")))), saved);
        QCOMPARE(f.record(QStringLiteral("sub"))._type, ItemTypeFile);
    }

    // A placeholder moved onto a name where the server made a folder holds nothing and gives way
    // to the folder; the file it stood for stays at its old place.
    void aPlaceholderMovedWhereTheServerMadeAFolderGivesWay_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("targetWasSynced"); // a synced file stood there and moved away
        QTest::newRow("onto a name new on the server") << "d" << false;
        QTest::newRow("onto a synced file's name, that file moved away") << "g" << true;
    }

    void aPlaceholderMovedWhereTheServerMadeAFolderGivesWay()
    {
        QFETCH(QString, target);
        QFETCH(bool, targetWasSynced);
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray original = "the placeholder's file";
        const QByteArray kept = "the synced file, moved away";
        f.s.serverFile(QStringLiteral("f"), original);
        if (targetWasSynced)
            f.s.serverFile(target, kept);
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(QStringLiteral("f"))));
        if (targetWasSynced) {
            QVERIFY(f.read(target, kept.size()));
            f.s.moveLocal(target, QStringLiteral("h"));
            f.s.removeServer(target);
        }
        f.s.moveLocal(QStringLiteral("f"), target);
        f.s.serverDir(target);
        f.s.serverFile(target + QStringLiteral("/inner"), "in the server's folder");

        for (int run = 0; run < 5; ++run)
            f.sync();
        QCOMPARE(f.s.pending(), QStringList());
        QVERIFY(QFileInfo(f.local(target)).isDir());
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("f")))), original);
        QVERIFY(isSparse(f.local(QStringLiteral("f"))));
        QCOMPARE(f.record(QStringLiteral("f"))._type, ItemTypeVirtualFile);
        QCOMPARE(f.record(target)._type, ItemTypeDirectory);
        if (targetWasSynced)
            QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("h")))), kept);
        for (const QString &entry : f.s.localTree())
            QVERIFY2(!entry.contains(QStringLiteral("conflicted copy")), qPrintable(entry));
    }

    // A placeholder moved onto the name of a file removed here and edited on the server, and
    // wished always here: the move is undone, and the placeholder left at that name, standing for
    // another file, gives way to the server's edit instead of failing the download for good.
    void aPlaceholderMovedOntoAPinnedFileTheServerEditedGivesWay()
    {
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray placeholders = "the placeholder's file";
        f.s.serverFile(QStringLiteral("f"), placeholders);
        const QByteArray synced = "read here, longer than the placeholder's";
        f.s.serverFile(QStringLiteral("g"), synced);
        QVERIFY(f.sync().success);
        QVERIFY(f.read(QStringLiteral("g"), synced.size()));
        QVERIFY(isSparse(f.local(QStringLiteral("f"))));

        f.s.removeLocal(QStringLiteral("g"));
        f.s.moveLocal(QStringLiteral("f"), QStringLiteral("g"));
        QVERIFY(f.vfs->setPinState(QStringLiteral("g"), PinState::AlwaysLocal));
        const QByteArray edited = "edited on the server";
        f.s.serverFile(QStringLiteral("g"), edited, SyncScenario::defaultMtime + 50);
        for (int run = 0; run < 3; ++run)
            f.sync();
        const auto last = f.sync();
        QVERIFY2(last.success && last.propagated.isEmpty(), qPrintable((last.propagated + last.errors).join(QLatin1Char('\n'))));
        QCOMPARE(readAll(f.local(QStringLiteral("g"))), edited);
        QCOMPARE(f.record(QStringLiteral("g"))._type, ItemTypeFile);
        QVERIFY(isSparse(f.local(QStringLiteral("f"))));
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("f")))), placeholders);
    }

    // A placeholder moved onto the name of another one that moved on and now stands for a server
    // file that took its new name, in a folder pinned to stay local, while the server edited the
    // file at that name: the placeholder takes that file's size and time, so that its download
    // in the next run finds what it expects instead of failing run after run.
    void aPinnedPlaceholderMovedOntoAKeptNameTakesTheServersEdit_data()
    {
        QTest::addColumn<bool>("sameSize");
        QTest::newRow("of another size") << false;
        // The record's size is no sign that the placeholder there still shows its own file.
        QTest::newRow("of the same size") << true;
    }

    void aPinnedPlaceholderMovedOntoAKeptNameTakesTheServersEdit()
    {
        QFETCH(bool, sameSize);
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray moved = "the moved placeholder's file, longer than all the others here";
        const QByteArray there = "the file that moved on, of its own size";
        f.s.serverFile(QStringLiteral("a.txt"), moved);
        f.s.serverFile(QStringLiteral("z.md"), there);
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(QStringLiteral("a.txt"))));
        QVERIFY(isSparse(f.local(QStringLiteral("z.md"))));

        // Listed in this order: the placeholder's source, the target of the first move, the kept name.
        f.s.moveLocal(QStringLiteral("z.md"), QStringLiteral("m.bin"));
        f.s.moveLocal(QStringLiteral("a.txt"), QStringLiteral("z.md"));
        const QByteArray newcomer = "made on the server";
        f.s.serverFile(QStringLiteral("m.bin"), newcomer, SyncScenario::defaultMtime + 80);
        const QByteArray edited = sameSize ? QByteArray(there.size(), 'e') : QByteArray("edited on the server");
        f.s.serverFile(QStringLiteral("z.md"), edited, SyncScenario::defaultMtime + 100);
        QVERIFY(f.vfs->setPinState(QString(), PinState::AlwaysLocal));
        for (int run = 0; run < 3; ++run)
            f.sync();
        const auto last = f.sync();
        QVERIFY2(last.success && last.propagated.isEmpty(), qPrintable((last.propagated + last.errors).join(QLatin1Char('\n'))));
        QCOMPARE(readAll(f.local(QStringLiteral("z.md"))), edited);
        QCOMPARE(f.record(QStringLiteral("z.md"))._fileSize, qint64(edited.size()));
        QVERIFY(f.read(QStringLiteral("a.txt"), moved.size()));
        QCOMPARE(readAll(f.local(QStringLiteral("a.txt"))), moved);
        QCOMPARE(readAll(f.local(QStringLiteral("m.bin"))), newcomer);
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("a.txt")))), moved);
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("z.md")))), edited);
    }

    // In an encrypted folder: a placeholder moved onto the name of another one that moved away,
    // while the server made that file a folder. The move is undone: the placeholder's file comes
    // back at its old name in the same run, although the folder's new files cannot be made yet
    // (the placeholder still stands in the way), and the folder takes the name in the next run.
    void aPlaceholderMovedOntoAFileTheServerMadeAFolderInAnEncryptedFolder()
    {
        CfApiFolder f;
        EncryptedServerFolder server;
        const QByteArray moved = "only on the server";
        QVERIFY(encryptedPlaceholders(f, server,
            { { QStringLiteral("b.dat"), "made a folder" }, { QStringLiteral("über.txt"), moved },
                { QStringLiteral("Fotos é/keep"), "beside" } }));
        const QString source = vault + QStringLiteral("/über.txt");
        const QString target = vault + QStringLiteral("/b.dat");
        f.s.moveLocal(target, vault + QStringLiteral("/Fotos é/b.dat"));
        f.s.moveLocal(source, target);
        const QString onSecond = server.local.filePath(target);
        QVERIFY(QFile::remove(onSecond));
        QVERIFY(QDir().mkpath(onSecond));
        QVERIFY(TestFiles::writeFile(onSecond + QStringLiteral("/x"), "in the server's folder"));
        QVERIFY(TestFiles::setModificationTime(
            onSecond + QStringLiteral("/x"), QDateTime::fromSecsSinceEpoch(SyncScenario::defaultMtime)));
        for (int run = 0; run < 3; ++run)
            QVERIFY(f.s.sync(*server.engine).success);

        const auto first = f.sync();
        QVERIFY(first.finished);
        QVERIFY2(first.completed.contains(source + QStringLiteral(" Success")),
            qPrintable(first.completed.join(QLatin1Char('\n'))));
        QVERIFY(isSparse(f.local(source)));
        for (int run = 0; run < 3; ++run)
            f.sync();
        QCOMPARE(f.s.pending(), QStringList());
        QVERIFY(f.sync().propagated.isEmpty());
        QVERIFY(QFileInfo(f.local(target)).isDir());
        QVERIFY(isSparse(f.local(target + QStringLiteral("/x"))));
        QCOMPARE(f.record(source)._type, ItemTypeVirtualFile);
        QVERIFY(f.read(source, moved.size()));
        QCOMPARE(readAll(f.local(source)), moved);
        QVERIFY(f.s.sync(*server.engine).success);
        QCOMPARE(readAll(server.local.filePath(source)), moved);
    }

    // A placeholder in a folder moved locally or on the server, its file changed on the server, is
    // removed while the run goes: it stood for the version before the change, and the newer one
    // comes back.
    void aPlaceholderRemovedDuringTheRunKeepsTheServersNewerFile_data()
    {
        QTest::addColumn<bool>("replaced"); // the server made it a new file, or edited it
        QTest::addColumn<bool>("movedOnServer"); // the server moved the folder, or the user did
        QTest::newRow("edited on the server") << false << false;
        QTest::newRow("replaced on the server") << true << false;
        QTest::newRow("edited on the server, its folder moved there") << false << true;
        QTest::newRow("replaced on the server, its folder moved there") << true << true;
    }

    void aPlaceholderRemovedDuringTheRunKeepsTheServersNewerFile()
    {
        QFETCH(bool, replaced);
        QFETCH(bool, movedOnServer);
        CfApiFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("d/f"), "the version the placeholder stands for");
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(QStringLiteral("d/f"))));
        const QString serverFolder = movedOnServer ? QStringLiteral("D") : QStringLiteral("d");
        if (movedOnServer)
            f.s.moveServer(QStringLiteral("d"), QStringLiteral("D"));
        else
            f.s.moveLocal(QStringLiteral("d"), QStringLiteral("D"));
        const QByteArray newer = "the server's newer version, never seen here";
        if (replaced)
            f.s.removeServer(serverFolder + QStringLiteral("/f"));
        f.s.serverFile(serverFolder + QStringLiteral("/f"), newer, SyncScenario::defaultMtime + 60);
        // The server's move is carried out by the run itself, after this.
        const QString removed = movedOnServer ? QStringLiteral("d/f") : QStringLiteral("D/f");
        connect(f.engine.get(), &SyncEngine::aboutToPropagate, this, [&] { QVERIFY(QFile::remove(f.local(removed))); });
        f.sync();
        disconnect(f.engine.get(), &SyncEngine::aboutToPropagate, this, nullptr);
        for (int run = 0; run < 3; ++run)
            f.sync();
        QCOMPARE(f.s.pending(), QStringList());
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("D/f")))), newer);
        QVERIFY(isSparse(f.local(QStringLiteral("D/f"))));
        QCOMPARE(QFileInfo(f.local(QStringLiteral("D/f"))).size(), qint64(newer.size()));
    }

    // The server gives a placeholder's name to another file (its own moved away and another moved
    // onto the name, or a new file in its place); while the run goes, a program changes the
    // placeholder, meaning the file it stood for. The other file stays on the server, and what the
    // program wrote is kept beside it. Left alone, the placeholder simply stands for the other file.
    void aPlaceholderSwitchedToAnotherFileKeepsThatFileWhenChangedInTheRun_data()
    {
        QTest::addColumn<bool>("chain");
        QTest::addColumn<bool>("rightAfterSwitch"); // once the switch is written, or before propagation
        QTest::addColumn<QString>("change");
        for (const bool chain : { true, false }) {
            const char *how = chain ? "moves through its name" : "replaced on the server";
            for (const bool rightAfterSwitch : { true, false }) {
                for (const char *change : { "saved over", "removed" }) {
                    QTest::addRow(
                        "%s, %s %s", how, change, rightAfterSwitch ? "right after the switch" : "before propagation")
                        << chain << rightAfterSwitch << QString::fromLatin1(change);
                }
            }
            QTest::addRow("%s, left alone", how) << chain << false << QStringLiteral("left alone");
        }
    }

    void aPlaceholderSwitchedToAnotherFileKeepsThatFileWhenChangedInTheRun()
    {
        QFETCH(bool, chain);
        QFETCH(bool, rightAfterSwitch);
        QFETCH(QString, change);
        CfApiFolder f;
        QVERIFY(f.start());
        const QString x = QStringLiteral("x");
        const QByteArray own = "the file the placeholder stands for";
        const QByteArray other = "another file, given the placeholder's name";
        f.s.serverFile(x, own);
        f.s.serverDir(QStringLiteral("d"));
        if (chain)
            f.s.serverFile(QStringLiteral("o.bin"), other);
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(x)));
        if (chain) {
            // Read here, so that the run removes its copy here once the server has moved it.
            QVERIFY(f.read(QStringLiteral("o.bin"), other.size()));
            f.s.moveServer(x, QStringLiteral("d/notes.md"));
            f.s.moveServer(QStringLiteral("o.bin"), x);
        } else {
            f.s.removeServer(x);
            f.s.serverFile(x, other, SyncScenario::defaultMtime + 60);
        }
        const QByteArray written = "written over the placeholder by a program";
        bool acted = false;
        const auto act = [&] {
            acted = true;
            if (change == QLatin1String("left alone"))
                return;
            QVERIFY(QFile::remove(f.local(x)));
            if (change != QLatin1String("removed")) {
                QVERIFY(TestFiles::writeFile(f.local(x), written));
                // Older than a file that is still being written.
                QVERIFY(TestFiles::setModificationTime(f.local(x), QDateTime::fromSecsSinceEpoch(1700000500)));
            }
        };
        if (rightAfterSwitch) {
            connect(f.engine.get(), &SyncEngine::itemCompleted, this, [&](const SyncFileItemPtr &item) {
                if (!acted && item->_file == x && item->_instruction == TRELM_INSTRUCTION_UPDATE_METADATA)
                    act();
            });
        } else {
            connect(f.engine.get(), &SyncEngine::aboutToPropagate, this, act);
        }
        f.sync();
        disconnect(f.engine.get(), nullptr, this, nullptr);
        QVERIFY(acted);
        for (int run = 0; run < 3; ++run)
            f.sync();
        // Nothing is left to do but the conflict copy the user looks at.
        QStringList pending = f.s.pending();
        pending.removeIf([](const QString &item) { return item.contains(QLatin1String("conflicted copy")); });
        QCOMPARE(pending, QStringList());
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(x))), other);
        if (chain)
            QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("d/notes.md")))), own);
        const QStringList holding = filesHolding(f.s.localRoot(), written);
        const QStringList conflicts = f.s.localTree().filter(QStringLiteral("conflicted copy"));
        if (change == QLatin1String("saved over")) {
            QCOMPARE(holding.size(), 1);
            QVERIFY2(holding.first().contains(QLatin1String("conflicted copy")), qPrintable(holding.first()));
            QCOMPARE(readAll(f.local(x)), other);
        } else {
            QCOMPARE(conflicts, QStringList());
            QVERIFY(isSparse(f.local(x)));
            QCOMPARE(QFileInfo(f.local(x)).size(), qint64(other.size()));
        }
    }

    // A placeholder moved while discovery reads the tree, out of a folder not yet listed into one
    // listed already, is seen in neither: it looks removed, yet the server's file is its only
    // content. The file stays on the server until a later run sees the move, and the runs then end
    // as after the same move made before a run.
    void aPlaceholderMovedBetweenTwoListingsKeepsItsFile_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("listedFirst"); // a file of the folder listed before the move
        QTest::addColumn<QString>("removedBefore"); // a synced file removed before the run, or none
        QTest::addColumn<QString>("endsAt"); // where the placeholder and its file end up
        QTest::newRow("into the root, a new name") << "docs/a.txt"
                                                   << "b.txt"
                                                   << "keep.txt"
                                                   << ""
                                                   << "b.txt";
        // Its file cannot go along with the removal: it comes back at its place.
        QTest::newRow("into the root, onto a removed file's name") << "docs/a.txt"
                                                                   << "A.txt"
                                                                   << "keep.txt"
                                                                   << "A.txt"
                                                                   << "docs/a.txt";
        QTest::newRow("out of a subfolder into its parent") << "docs/deep/a.txt"
                                                            << "docs/a.txt"
                                                            << "docs/keep.txt"
                                                            << ""
                                                            << "docs/a.txt";
    }

    void aPlaceholderMovedBetweenTwoListingsKeepsItsFile()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, listedFirst);
        QFETCH(QString, removedBefore);
        QFETCH(QString, endsAt);
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray original = "the server's only copy";
        f.s.serverFile(from, original);
        f.s.serverFile(listedFirst, "listed first");
        if (!removedBefore.isEmpty())
            f.s.serverFile(removedBefore, "removed by the user");
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(from)));
        if (!removedBefore.isEmpty())
            f.s.removeLocal(removedBefore);

        // Reported once its folder's listing is read; the placeholder's folder is listed after it.
        bool moved = false;
        connect(f.engine.get(), &SyncEngine::itemDiscovered, this, [&](const SyncFileItemPtr &item) {
            if (moved || item->_file != listedFirst)
                return;
            moved = true;
            QVERIFY(QDir().rename(f.local(from), f.local(to)));
        });
        f.sync();
        disconnect(f.engine.get(), &SyncEngine::itemDiscovered, this, nullptr);
        QVERIFY(moved);
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(from))), original);
        QVERIFY(f.engine->isAnotherSyncNeeded() != SyncEngine::NoFollowUp);

        for (int run = 0; run < 4; ++run)
            QVERIFY(f.sync().finished);
        QCOMPARE(f.s.pending(), QStringList());
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(endsAt))), original);
        for (const QString &gone : { from, to }) {
            if (gone != endsAt) {
                QVERIFY2(!QFileInfo::exists(f.s.server().localPath(f.s.serverItem(gone))), qPrintable(gone));
                QVERIFY2(!QFileInfo::exists(f.local(gone)), qPrintable(gone));
            }
        }
        QVERIFY(isSparse(f.local(endsAt)));
        QCOMPARE(f.record(endsAt)._type, ItemTypeVirtualFile);
        QVERIFY(f.read(endsAt, original.size()));
        QCOMPARE(readAll(f.local(endsAt)), original);
    }

    // A placeholder moved into a folder the server made a file goes back to its place; the
    // server's change to its file there, which the move's run passed over, still comes down.
    void aPlaceholderMovedBackFromAReplacedFolderTakesTheServersChange()
    {
        CfApiFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("sub/f"), "the version the placeholder stands for");
        f.s.serverFile(QStringLiteral("docs/d/other"), "other");
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(QStringLiteral("sub/f"))));
        f.s.moveLocal(QStringLiteral("sub/f"), QStringLiteral("docs/d/A.txt"));
        const QByteArray newer = "the server's newer version";
        f.s.serverFile(QStringLiteral("sub/f"), newer, SyncScenario::defaultMtime + 60);
        f.s.removeServer(QStringLiteral("docs"));
        f.s.serverFile(QStringLiteral("docs"), "a file where the folder stood");

        for (int run = 0; run < 4; ++run)
            f.sync();
        QVERIFY(isSparse(f.local(QStringLiteral("sub/f"))));
        QCOMPARE(QFileInfo(f.local(QStringLiteral("sub/f"))).size(), qint64(newer.size()));
        QCOMPARE(f.record(QStringLiteral("sub/f"))._fileSize, qint64(newer.size()));
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("sub/f")))), newer);
    }

    // The server moves a folder and edits a file in it, while a folder below was removed here:
    // the move comes down with the removed folder's record, and the edit after it.
    void aServerFolderMoveTakesAlongTheRecordOfAFolderRemovedHere()
    {
        CfApiFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("d/f"), "before");
        f.s.serverFile(QStringLiteral("d/sub/g"), "below");
        f.s.serverDir(QStringLiteral("x"));
        QVERIFY(f.sync().success);
        QVERIFY(QDir(f.local(QStringLiteral("d/sub"))).removeRecursively());
        const QByteArray newer = "edited on the server";
        f.s.serverFile(QStringLiteral("d/f"), newer, SyncScenario::defaultMtime + 60);
        f.s.moveServer(QStringLiteral("d"), QStringLiteral("x/d"));

        const auto first = f.sync();
        QVERIFY2(first.success, qPrintable(first.errors.join(QLatin1Char('\n'))));
        for (int run = 0; run < 3; ++run)
            f.sync();
        QCOMPARE(f.s.pending(), QStringList());
        QCOMPARE(f.s.localTree(), QStringList({ "x/", "x/d/", QStringLiteral("x/d/f %1").arg(newer.size()) }));
        QVERIFY(!QFileInfo::exists(f.s.server().localPath(f.s.serverItem(QStringLiteral("x/d/sub")))));
    }

    // A placeholder moved into a folder made where a file stood, which the server edited: the run
    // does not look into that folder, so its removal at the old place must not reach the server.
    void aPlaceholderMovedIntoAFolderInConflictKeepsItsFile()
    {
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray original = "the placeholder's file";
        f.s.serverFile(QStringLiteral("p"), original);
        f.s.serverFile(QStringLiteral("A.txt"), "a file");
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(QStringLiteral("p"))));
        QVERIFY(f.read(QStringLiteral("A.txt"), 6));
        f.s.removeLocal(QStringLiteral("A.txt"));
        f.s.localFile(QStringLiteral("A.txt/A.txt"), "a file made where the file stood");
        f.s.moveLocal(QStringLiteral("p"), QStringLiteral("A.txt/über.txt"));
        f.s.serverFile(QStringLiteral("A.txt"), "the server's edit", SyncScenario::defaultMtime + 60);

        for (int run = 0; run < 4; ++run)
            f.sync();
        QCOMPARE(filesHolding(f.s.server().localPath(f.s.serverItem(QString())), original).size(), 1);
    }

    // A placeholder moved into a folder the server turned into a file, and another file at its
    // old name: the folder goes aside, so the placeholder's file exists only on the server, and
    // that file must not go up over it. The move may go onto the name of a synced file in the
    // folder, removed here with the folder and made again; the other file may be a synced one
    // moved onto the old name.
    void aPlaceholderMovedIntoAFolderTheServerMadeAFileKeepsItsFile_data()
    {
        QTest::addColumn<bool>("folderMadeAgain");
        QTest::addColumn<bool>("syncedFileMovedThere");
        for (const bool again : { false, true }) {
            for (const bool moved : { false, true }) {
                QTest::addRow("%s, %s at the old name", again ? "onto a removed file's name" : "kept folder",
                    moved ? "a synced file moved" : "a new file")
                    << again << moved;
            }
        }
    }

    void aPlaceholderMovedIntoAFolderTheServerMadeAFileKeepsItsFile()
    {
        QFETCH(bool, folderMadeAgain);
        QFETCH(bool, syncedFileMovedThere);
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray original = "the placeholder's file";
        const QByteArray newcomer = "the file at the old name";
        f.s.serverFile(QStringLiteral("A.txt"), original);
        f.s.serverFile(QStringLiteral("D/sub/x"), "in the folder");
        if (syncedFileMovedThere)
            f.s.serverFile(QStringLiteral("O"), newcomer);
        QVERIFY(f.sync().success);
        QVERIFY(f.read(QStringLiteral("D/sub/x"), 13));
        QVERIFY(!syncedFileMovedThere || f.read(QStringLiteral("O"), newcomer.size()));
        QVERIFY(isSparse(f.local(QStringLiteral("A.txt"))));
        if (folderMadeAgain) {
            QVERIFY(QDir(f.local(QStringLiteral("D"))).removeRecursively());
            f.s.localDir(QStringLiteral("D/sub"));
        }
        f.s.moveLocal(QStringLiteral("A.txt"), folderMadeAgain ? QStringLiteral("D/sub/x") : QStringLiteral("D/sub/a.txt"));
        if (syncedFileMovedThere)
            f.s.moveLocal(QStringLiteral("O"), QStringLiteral("A.txt"));
        else
            f.s.localFile(QStringLiteral("A.txt"), newcomer, SyncScenario::defaultMtime + 120);
        f.s.removeServer(QStringLiteral("D"));
        f.s.serverFile(QStringLiteral("D"), "the server's file", SyncScenario::defaultMtime + 60);

        const QString serverRoot = f.s.server().localPath(f.s.serverItem(QString()));
        const auto serverHolds
            = [&](const QByteArray &content) { return !filesHolding(serverRoot, content).isEmpty(); };
        for (int run = 0; run < 4; ++run) {
            f.sync();
            QVERIFY2(serverHolds(original), qPrintable(QString::number(run)));
        }
        // The two meet at the old name: the newcomer stays beside it as a conflict copy.
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("A.txt")))), original);
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("D")))), QByteArray("the server's file"));
        const QStringList newcomers = filesHolding(f.s.localRoot(), newcomer);
        QCOMPARE(newcomers.size(), 1);
        QVERIFY2(newcomers.first().startsWith(QStringLiteral("A (conflicted copy ")), qPrintable(newcomers.first()));
    }

    // A placeholder moved out of a folder onto a name the server gives another file in the same
    // run: its move waits, so its file stays inside that folder on the server. A local file that
    // took the folder's place must not replace the folder there, nor may the folder's removal
    // take the file along; and the placeholder left at the taken name stands for nothing there.
    void aPlaceholderWhoseMoveWaitsKeepsTheFolderAboveIt_data()
    {
        QTest::addColumn<bool>("fileInItsPlace"); // the folder made a file locally, or removed
        // Onto the name of a file removed here instead: the move waits a single run, and so does
        // the folder, whose removal would otherwise take the file along first.
        QTest::addColumn<bool>("ontoRemovedName");
        QTest::newRow("folder made a file") << true << false;
        QTest::newRow("folder removed") << false << false;
        QTest::newRow("onto a removed name, folder made a file") << true << true;
        QTest::newRow("onto a removed name, folder removed") << false << true;
    }

    void aPlaceholderWhoseMoveWaitsKeepsTheFolderAboveIt()
    {
        QFETCH(bool, fileInItsPlace);
        QFETCH(bool, ontoRemovedName);
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray original = "the placeholder's file, only on the server";
        const QByteArray other = "the server's other file";
        const QByteArray local = "a file in the folder's place";
        f.s.serverFile(QStringLiteral("D/x"), original);
        f.s.serverFile(ontoRemovedName ? QStringLiteral("d/notes.md") : QStringLiteral("d/other"), other);
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(QStringLiteral("D/x"))));

        if (ontoRemovedName)
            f.s.removeLocal(QStringLiteral("d/notes.md"));
        f.s.moveLocal(QStringLiteral("D/x"), QStringLiteral("d/notes.md"));
        QVERIFY(QDir(f.local(QStringLiteral("D"))).removeRecursively());
        if (fileInItsPlace)
            f.s.localFile(QStringLiteral("D"), local, SyncScenario::defaultMtime + 120);
        if (!ontoRemovedName)
            f.s.moveServer(QStringLiteral("d/other"), QStringLiteral("d/notes.md"));

        const QString serverRoot = f.s.server().localPath(f.s.serverItem(QString()));
        for (int run = 0; run < 4; ++run) {
            f.sync();
            QVERIFY2(!filesHolding(serverRoot, original).isEmpty(), qPrintable(QString::number(run)));
        }
        if (ontoRemovedName) {
            // The user's move and folder change are carried out, with no conflict copy.
            QCOMPARE(f.s.pending(), QStringList());
            QCOMPARE(filesHolding(serverRoot, original), QStringList({ QStringLiteral("d/notes.md") }));
            QVERIFY(filesHolding(serverRoot, other).isEmpty());
            QVERIFY(f.read(QStringLiteral("d/notes.md"), original.size()));
            QCOMPARE(readAll(f.local(QStringLiteral("d/notes.md"))), original);
            QCOMPARE(filesHolding(f.s.localRoot(), local), fileInItsPlace ? QStringList({ QStringLiteral("D") }) : QStringList());
            QCOMPARE(filesHolding(serverRoot, local), fileInItsPlace ? QStringList({ QStringLiteral("D") }) : QStringList());
            if (!fileInItsPlace)
                QVERIFY(!QFileInfo::exists(f.local(QStringLiteral("D"))));
            return;
        }
        // Only a conflict copy is left, for the user to look at.
        for (const QString &item : f.s.pending())
            QVERIFY2(fileInItsPlace && item.startsWith(QStringLiteral("D (conflicted copy ")), qPrintable(item));
        // The move is undone: the file is back in its folder, the taken name is the server's file's.
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("D/x")))), original);
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("d/notes.md")))), other);
        for (const auto &[path, content] :
            { std::pair { QStringLiteral("D/x"), original }, std::pair { QStringLiteral("d/notes.md"), other } }) {
            QVERIFY2(f.read(path, content.size()), qPrintable(path));
            QCOMPARE(readAll(f.local(path)), content);
        }
        if (fileInItsPlace) {
            const QStringList copies = filesHolding(f.s.localRoot(), local);
            QCOMPARE(copies.size(), 1);
            QVERIFY2(copies.first().startsWith(QStringLiteral("D (conflicted copy ")), qPrintable(copies.first()));
        }
    }

    // A placeholder moved into a folder the server made a file: the move is not carried out, and
    // its file stays on the server in its old folder. Had that folder been replaced by a local
    // file, its type change would delete the only copy there; the local file goes up as a
    // conflict copy instead, and the placeholder comes back.
    void aPlaceholderMovedIntoAFolderTheServerMadeAFileKeepsItsOldFolder_data()
    {
        QTest::addColumn<bool>("oldFolderMadeAFile");
        QTest::newRow("its old folder made a file") << true;
        QTest::newRow("its old folder kept") << false;
    }

    void aPlaceholderMovedIntoAFolderTheServerMadeAFileKeepsItsOldFolder()
    {
        QFETCH(bool, oldFolderMadeAFile);
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray original = "the placeholder's file";
        const QByteArray localFile = "a local file where the folder stood";
        f.s.serverFile(QStringLiteral("docs/a.txt"), original);
        f.s.serverFile(QStringLiteral("sub/x"), "in the folder");
        QVERIFY(f.sync().success);
        QVERIFY(isSparse(f.local(QStringLiteral("docs/a.txt"))));
        f.s.moveLocal(QStringLiteral("docs/a.txt"), QStringLiteral("sub/Ωmega.bin"));
        if (oldFolderMadeAFile) {
            f.s.removeLocal(QStringLiteral("docs"));
            f.s.localFile(QStringLiteral("docs"), localFile, SyncScenario::defaultMtime + 120);
        }
        f.s.removeServer(QStringLiteral("sub"));
        f.s.serverFile(QStringLiteral("sub"), "the server's file", SyncScenario::defaultMtime + 60);

        const QString serverRoot = f.s.server().localPath(f.s.serverItem(QString()));
        for (int run = 0; run < 4; ++run) {
            f.sync();
            QVERIFY2(!filesHolding(serverRoot, original).isEmpty(), qPrintable(QString::number(run)));
        }
        // Only the conflict copies stay as they are, here, as this server takes none.
        const QStringList pending = f.s.pending();
        QCOMPARE(pending.filter(QStringLiteral(" (conflicted copy ")).size(), pending.size());
        QCOMPARE(filesHolding(serverRoot, original), QStringList({ QStringLiteral("docs/a.txt") }));
        QCOMPARE(f.record(QStringLiteral("docs/a.txt"))._type, ItemTypeVirtualFile);
        QVERIFY(f.read(QStringLiteral("docs/a.txt"), original.size()));
        QCOMPARE(readAll(f.local(QStringLiteral("docs/a.txt"))), original);
        const QStringList copies = filesHolding(f.s.localRoot(), localFile);
        QCOMPARE(copies.size(), oldFolderMadeAFile ? 1 : 0);
        if (oldFolderMadeAFile)
            QVERIFY2(copies.first().startsWith(QStringLiteral("docs (conflicted copy ")), qPrintable(copies.first()));
    }

    // A placeholder moved onto the name a synced file left, while the server removed the
    // placeholder's file and made a copy of it elsewhere: the placeholder stands for nothing the
    // server still has at its old place, so it must not be taken for the file whose name it took.
    // Should the server have changed the left name's file, the placeholder stands for that one: in
    // a folder the run writes nothing into, the next run would not list it to find the change again.
    void aPlaceholderOnALeftNameWhoseFileTheServerRemovedHoldsNothing_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("serverEditsLeftName");
        QTest::newRow("the left name unchanged on the server") << QString() << false;
        QTest::newRow("the left name edited on the server, in a folder") << QStringLiteral("sub/") << true;
    }
    void aPlaceholderOnALeftNameWhoseFileTheServerRemovedHoldsNothing()
    {
        QFETCH(QString, folder);
        QFETCH(bool, serverEditsLeftName);
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray left = "the synced file that moved away";
        const QByteArray placeholder = "the placeholder's file, longer than the other one";
        const QByteArray edited = "the left name's file, edited on the server";
        const QString leftName = folder + QStringLiteral("Ωmega.bin");
        const QString placeholderName = folder + QStringLiteral("b.dat");
        // The left name sorts after the placeholder's: its old place is listed first.
        f.s.serverFile(leftName, left);
        f.s.serverFile(placeholderName, placeholder);
        QVERIFY(f.sync().success);
        QVERIFY(f.read(leftName, left.size()));
        QVERIFY(isSparse(f.local(placeholderName)));
        f.s.localDir(QStringLiteral("d"));
        f.s.moveLocal(leftName, QStringLiteral("d/A.txt"));
        f.s.moveLocal(placeholderName, leftName);
        f.s.removeServer(placeholderName);
        f.s.serverFile(QStringLiteral("x"), placeholder);
        if (serverEditsLeftName)
            f.s.serverFile(leftName, edited, SyncScenario::defaultMtime + 2000);

        for (int run = 0; run < 4; ++run)
            f.sync();
        QCOMPARE(f.s.pending(), QStringList());
        // Every local file reads as the server's file of its name.
        const QString serverRoot = f.s.server().localPath(f.s.serverItem(QString()));
        QDirIterator localFiles(f.s.localRoot(), QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (localFiles.hasNext()) {
            const QString file = localFiles.next().mid(f.s.localRoot().size());
            const QByteArray onServer = readAll(serverRoot + QLatin1Char('/') + file);
            QVERIFY2(f.read(file, onServer.size()), qPrintable(file));
            QCOMPARE(readAll(f.local(file)), onServer);
            files.append(file);
        }
        files.sort();
        QStringList expected { QStringLiteral("d/A.txt"), QStringLiteral("x") };
        if (serverEditsLeftName)
            expected.append(leftName);
        expected.sort();
        QCOMPARE(files, expected);
        QCOMPARE(readAll(serverRoot + QStringLiteral("/d/A.txt")), left);
        if (serverEditsLeftName)
            QCOMPARE(readAll(f.local(leftName)), edited);
    }

    // A synced file renamed on either side, and saved again during the run with the same size:
    // the rename must not give it back the time it had, or the edit never goes up.
    void aFileRenamedAndEditedDuringTheRunKeepsItsEdit_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::newRow("renamed here") << false;
        QTest::newRow("renamed on the server") << true;
    }

    void aFileRenamedAndEditedDuringTheRunKeepsItsEdit()
    {
        QFETCH(bool, onServer);
        CfApiFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("a.txt"), "the first text");
        QVERIFY(f.sync().success);
        QVERIFY(f.read(QStringLiteral("a.txt"), 14));
        if (onServer)
            f.s.moveServer(QStringLiteral("a.txt"), QStringLiteral("notes.md"));
        else
            f.s.moveLocal(QStringLiteral("a.txt"), QStringLiteral("notes.md"));
        const QByteArray edit = "the other text";
        const qint64 mtime = SyncScenario::defaultMtime + 500;
        connect(f.engine.get(), &SyncEngine::aboutToPropagate, this, [&] {
            const QString file = f.local(onServer ? QStringLiteral("a.txt") : QStringLiteral("notes.md"));
            QVERIFY(TestFiles::writeFile(file, edit));
            QVERIFY(TestFiles::setModificationTime(file, QDateTime::fromSecsSinceEpoch(mtime)));
        });
        f.sync();
        disconnect(f.engine.get(), &SyncEngine::aboutToPropagate, this, nullptr);
        QCOMPARE(QFileInfo(f.local(QStringLiteral("notes.md"))).lastModified().toSecsSinceEpoch(), mtime);
        for (int run = 0; run < 3; ++run)
            f.sync();
        QCOMPARE(f.s.pending(), QStringList());
        QCOMPARE(readAll(f.local(QStringLiteral("notes.md"))), edit);
        QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(QStringLiteral("notes.md")))), edit);
    }

    // A chain of moves: a placeholder onto a removed file's name, a synced file onto the name the
    // placeholder left, which the server removed. The synced file's content goes up at its new
    // name before its old one goes, and the placeholder of the removed file goes.
    void aFileMovedOntoAPlaceholdersLeftNameKeepsItsContent_data()
    {
        QTest::addColumn<QByteArray>("placeholder");
        QTest::newRow("of another size") << QByteArray("the placeholder's one");
        // Nothing tells the two apart but their inodes.
        QTest::newRow("of the same size and time") << QByteArray("the placeholder's one.");
    }

    void aFileMovedOntoAPlaceholdersLeftNameKeepsItsContent()
    {
        QFETCH(QByteArray, placeholder);
        CfApiFolder f;
        QVERIFY(f.start());
        const QByteArray moved = "the synced file's text";
        f.s.serverFile(QStringLiteral("A.txt"), placeholder);
        f.s.serverFile(QStringLiteral("O"), moved);
        f.s.serverFile(QStringLiteral("b.dat"), "removed here");
        QVERIFY(f.sync().success);
        QVERIFY(f.read(QStringLiteral("O"), moved.size()));
        QVERIFY(f.read(QStringLiteral("b.dat"), 12));
        QVERIFY(isSparse(f.local(QStringLiteral("A.txt"))));
        f.s.removeLocal(QStringLiteral("b.dat"));
        f.s.moveLocal(QStringLiteral("A.txt"), QStringLiteral("b.dat"));
        f.s.moveLocal(QStringLiteral("O"), QStringLiteral("A.txt"));
        f.s.removeServer(QStringLiteral("A.txt"));

        const auto first = f.sync();
        QCOMPARE(first.errors, QStringList());
        const QString serverRoot = f.s.server().localPath(f.s.serverItem(QString()));
        const auto serverHolds
            = [&](const QByteArray &content) { return !filesHolding(serverRoot, content).isEmpty(); };
        // After every run, the moved file's content is on the server somewhere.
        QVERIFY(serverHolds(moved));
        for (int run = 0; run < 4; ++run) {
            const auto result = f.sync();
            QCOMPARE(result.errors, QStringList());
            QVERIFY(serverHolds(moved));
        }
        QCOMPARE(f.s.pending(), QStringList());
        QCOMPARE(readAll(f.local(QStringLiteral("A.txt"))), moved);
        QCOMPARE(readAll(serverRoot + QStringLiteral("/A.txt")), moved);
    }

    // The server moves a folder while the files in it are moved here each onto the name another one
    // left, placeholders among them: the moves follow, and every file keeps its content.
    void aServerFolderMoveKeepsTheMovesChainedThroughItsFiles_data()
    {
        QTest::addColumn<bool>("fromOutsideAPlaceholder");
        QTest::newRow("a file from outside last") << false;
        QTest::newRow("a placeholder from outside, a file onto its name") << true;
    }

    void aServerFolderMoveKeepsTheMovesChainedThroughItsFiles()
    {
        QFETCH(bool, fromOutsideAPlaceholder);
        CfApiFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("F/a.txt"), "a");
        f.s.serverFile(QStringLiteral("F/b.dat"), "bb");
        f.s.serverFile(QStringLiteral("x"), "xxx");
        f.s.serverFile(QStringLiteral("d/y"), "yyyy");
        QVERIFY(f.sync().success);
        QVERIFY(f.read(QStringLiteral("F/a.txt"), 1));
        QVERIFY(f.read(QStringLiteral("d/y"), 4));
        if (!fromOutsideAPlaceholder)
            QVERIFY(f.read(QStringLiteral("x"), 3));
        QVERIFY(isSparse(f.local(QStringLiteral("F/b.dat"))));
        f.s.moveLocal(QStringLiteral("F/a.txt"), QStringLiteral("F/c.txt"));
        f.s.moveLocal(QStringLiteral("F/b.dat"), QStringLiteral("F/a.txt"));
        f.s.moveLocal(QStringLiteral("x"), QStringLiteral("F/b.dat"));
        if (fromOutsideAPlaceholder)
            f.s.moveLocal(QStringLiteral("d/y"), QStringLiteral("x"));
        f.s.moveServer(QStringLiteral("F"), QStringLiteral("d/F"));

        for (int run = 0; run < 6; ++run)
            QCOMPARE(f.sync().errors, QStringList());
        QCOMPARE(f.s.pending(), QStringList());
        QMap<QString, QByteArray> expected { { "d/F/a.txt", "bb" }, { "d/F/b.dat", "xxx" }, { "d/F/c.txt", "a" } };
        expected.insert(fromOutsideAPlaceholder ? "x" : "d/y", "yyyy");
        QStringList tree { "d/", "d/F/" };
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(it.key()))), it.value());
            tree << QStringLiteral("%1 %2").arg(it.key()).arg(it.value().size());
        }
        tree.sort();
        QCOMPARE(f.s.localTree(), tree);
    }

    // Another file put where a placeholder stood, of the same size and time as the server's file,
    // is no hydrated placeholder: it goes up. In an encrypted folder no checksum of the file's
    // plaintext tells the two apart.
    void aFileOfThePlaceholdersSizeAndTimeInItsPlaceGoesUp_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("plain") << false;
        QTest::newRow("in an encrypted folder") << true;
    }
    void aFileOfThePlaceholdersSizeAndTimeInItsPlaceGoesUp()
    {
        QFETCH(bool, encrypted);
        const QByteArray theirs = "the server's version";
        const QByteArray mine = "the user's other one";
        QCOMPARE(mine.size(), theirs.size());
        CfApiFolder f;
        EncryptedServerFolder server;
        const QString name = encrypted ? vault + QStringLiteral("/a.txt") : QStringLiteral("a.txt");
        if (encrypted) {
            QVERIFY(encryptedPlaceholders(f, server, { { QStringLiteral("a.txt"), theirs } }));
        } else {
            QVERIFY(f.start());
            f.s.serverFile(name, theirs);
            QVERIFY(f.sync().success);
        }
        const QString path = f.local(name);
        QVERIFY(isSparse(path));
        const QDateTime mtime = QFileInfo(path).lastModified();
        QVERIFY(QFile::remove(path));
        QVERIFY(TestFiles::writeFile(path, mine));
        QVERIFY(TestFiles::setModificationTime(path, mtime));

        for (int run = 0; run < 3; ++run)
            QCOMPARE(f.sync().errors, QStringList());
        QCOMPARE(readAll(path), mine);
        QCOMPARE(f.s.pending(), QStringList());
        if (encrypted) {
            QVERIFY(f.s.sync(*server.engine).success);
            QCOMPARE(readAll(server.local.filePath(name)), mine);
        } else {
            QCOMPARE(readAll(f.s.server().localPath(f.s.serverItem(name))), mine);
        }
    }

    // A folder moved locally into one the server moved into it stays where it was on the server;
    // a new server folder and file in it still come down.
    void aKeptMoveSourceStillGetsTheServersNewFilesBelow()
    {
        CfApiFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("docs/a.txt"), "in the moved folder");
        f.s.serverDir(QStringLiteral("sub"));
        QVERIFY(f.sync().success);
        f.s.moveLocal(QStringLiteral("docs"), QStringLiteral("sub/x"));
        f.s.serverFile(QStringLiteral("docs/n/f"), "new on the server");
        f.s.moveServer(QStringLiteral("sub"), QStringLiteral("docs/s"));

        for (int run = 0; run < 5; ++run)
            f.sync();
        QCOMPARE(f.s.pending(), QStringList());
        QVERIFY(f.s.localTree().contains(QStringLiteral("docs/n/f 17")));
        QCOMPARE(f.record(QStringLiteral("docs/n/f"))._type, ItemTypeVirtualFile);
    }

    // A run killed while it created a placeholder leaves it under a temporary name. The next sync
    // that lists its folder removes it with its record, and nothing else of such a name.
    void aKilledCreationsLeftoversGoWithTheNextSync_data()
    {
        QTest::addColumn<bool>("sidecar");
        QTest::newRow("records in attributes") << false;
        QTest::newRow("records in the sidecar store") << true;
    }

    void aKilledCreationsLeftoversGoWithTheNextSync()
    {
        QFETCH(bool, sidecar);
        QTemporaryDir store;
        if (sidecar) {
            Cf::TestControl::setStateBackend(Cf::TestControl::StateBackend::Sidecar);
            Cf::TestControl::setSidecarFolder(store.path());
        }
        CfApiFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("d/kept"), "the server's");
        QVERIFY(f.sync().success);

        // Made as the emulation makes placeholders and then put where a kill before the
        // rename leaves them: their records are filed under the names they were made for.
        const QByteArray identity("fid");
        const auto leftover = [&](const QString &name, const QString &temporary, bool folder) {
            Cf::CF_PLACEHOLDER_CREATE_INFO info;
            info.RelativeFileName = name;
            info.FsMetadata.FileSize = folder ? 0 : 1000;
            info.FsMetadata.BasicInfo.FileAttributes = folder ? Cf::FILE_ATTRIBUTE_DIRECTORY : 0;
            info.FileIdentity = identity.constData();
            info.FileIdentityLength = Cf::DWORD(identity.size());
            info.Flags = Cf::CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
            return Cf::CfCreatePlaceholders(f.local(QStringLiteral("d")), &info, 1, Cf::CF_CREATE_FLAG_NONE, nullptr)
                == Cf::S_OK
                && QDir().rename(f.local(QStringLiteral("d/") + name), f.local(QStringLiteral("d/") + temporary));
        };
        const QString file = QStringLiteral("d/.veldora-new.~0123abcd");
        const QString folder = QStringLiteral("d/.veldora-new.~89ef0123");
        const QString filled = QStringLiteral("d/.veldora-new.~00ff00ff");
        QVERIFY(leftover(QStringLiteral("x"), file.mid(2), false));
        QVERIFY(leftover(QStringLiteral("y"), folder.mid(2), true));
        QVERIFY(leftover(QStringLiteral("z"), filled.mid(2), true));
        f.s.localFile(filled + QStringLiteral("/note"), "mine");
        // Killed before the record was written: no data yet, or none but its size.
        const QStringList unrecorded = { QStringLiteral("d/.veldora-new.~a0000000"),
            QStringLiteral("d/.veldora-new.~b0000000"), QStringLiteral("d/.veldora-new.~c0000000") };
        for (qint64 size : { 0, 1000 }) {
            QFile made(f.local(unrecorded.at(size ? 1 : 0)));
            QVERIFY(made.open(QIODevice::WriteOnly) && made.resize(size));
        }
        QVERIFY(QDir().mkdir(f.local(unrecorded.at(2))));
        // The user's: no record, or a name of another form.
        const QStringList users = { QStringLiteral("d/.veldora-new.~00001111"),
            QStringLiteral("d/.veldora-new.~00002222/inner"), QStringLiteral("d/.veldora-new.~0000ABCD"),
            QStringLiteral("d/.veldora-new.~0000abc"), QStringLiteral("d/.veldora-new.0000abcd") };
        for (const QString &path : users)
            f.s.localFile(path, "mine");
        const auto recorded = [&](const QString &path) {
            return Cf::TestControl::sidecarPaths(f.s.localRoot()).contains(QDir::cleanPath(f.local(path)));
        };
        if (sidecar)
            QVERIFY(recorded(QStringLiteral("d/x")) && recorded(QStringLiteral("d/y")));

        const auto run = f.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(f.local(file)));
        QVERIFY(!QFileInfo::exists(f.local(folder)));
        for (const QString &path : unrecorded)
            QVERIFY2(!QFileInfo::exists(f.local(path)), qPrintable(path));
        QCOMPARE(readAll(f.local(filled + QStringLiteral("/note"))), QByteArray("mine"));
        for (const QString &path : users)
            QCOMPARE(readAll(f.local(path)), QByteArray("mine"));
        if (sidecar) {
            QVERIFY(!recorded(QStringLiteral("d/x")));
            QVERIFY(!recorded(QStringLiteral("d/y")));
            QVERIFY(recorded(QStringLiteral("d/z")));
            QVERIFY(recorded(QStringLiteral("d/kept")));
        }
        QVERIFY(isSparse(f.local(QStringLiteral("d/kept"))));
        QCOMPARE(f.record(QStringLiteral("d/kept"))._type, ItemTypeVirtualFile);
        QCOMPARE(f.requestsOf("GET"), 0);
    }

    void shellExtensionRegistration()
    {
        // Without the handlers' library nothing is written, and the log names the folder.
        {
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("Register CfAPI shell extensions failed. Dll does not exist in  \".*")
                    + QRegularExpression::escape(programFolder())));
            CfApiFolder f;
            QVERIFY(f.start());
            QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, appIdKey));
        }

        QVERIFY(TestFiles::writeFile(shellExtensionLibrary(), "library"));
        CfApiFolder f;
        QVERIFY(f.start(QStringLiteral("one")));
        // A second folder of the same account.
        QTemporaryDir otherFolder;
        QSharedPointer<Vfs> other(createVfsFromPlugin(Vfs::WindowsCfApi).release());
        QVERIFY(other);
        VfsSetupParams params = f.vfs->params();
        params.filesystemPath = otherFolder.path() + QLatin1Char('/');
        params.alias = QStringLiteral("two");
        other->start(params);
        const QString library = QDir::toNativeSeparators(shellExtensionLibrary());
        QCOMPARE(Utility::registryGetKeyValue(HKEY_CURRENT_USER, appIdKey, QString()).toString(),
            QStringLiteral("Veldora CfApi Shell Extensions"));
        QVERIFY(Utility::registryGetKeyValue(HKEY_CURRENT_USER, appIdKey, QStringLiteral("DllSurrogate")).isValid());
        QCOMPARE(Utility::registryGetKeyValue(HKEY_CURRENT_USER, appIdKey, QStringLiteral("DllSurrogate")).toString(),
            QString());
        const struct {
            QString key;
            QString name;
        } handlers[] = { { thumbnailKey, QStringLiteral("Veldora Thumbnail Handler") },
            { customStateKey, QStringLiteral("Veldora Custom State Handler") } };
        for (const auto &handler : handlers) {
            QCOMPARE(Utility::registryGetKeyValue(HKEY_CURRENT_USER, handler.key, QStringLiteral("AppID")).toString(),
                QStringLiteral("{E314A650-DCA4-416E-974E-18EA37C213EA}"));
            QCOMPARE(Utility::registryGetKeyValue(HKEY_CURRENT_USER, handler.key, QString()).toString(), handler.name);
            const QString server = handler.key + QStringLiteral("\\InprocServer32");
            QCOMPARE(Utility::registryGetKeyValue(HKEY_CURRENT_USER, server, QString()).toString(), library);
            QCOMPARE(
                Utility::registryGetKeyValue(HKEY_CURRENT_USER, server, QStringLiteral("ThreadingModel")).toString(),
                QStringLiteral("Apartment"));
        }

        // Another root of the provider and account is left: the registration stays.
        other->stop();
        other->unregisterFolder();
        QVERIFY(Utility::registryKeyExists(HKEY_CURRENT_USER, appIdKey));
        // The last one goes: so does the registration.
        f.vfs->stop();
        f.vfs->unregisterFolder();
        QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, appIdKey));
        QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, thumbnailKey));
        QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, customStateKey));
    }
};

QTEST_GUILESS_MAIN(TestVfsCfApi)
#include "tst_vfscfapi.moc"
