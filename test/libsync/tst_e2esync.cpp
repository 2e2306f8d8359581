// Encrypted folders end to end: the real engine and propagator of two devices
// of one user against the test server's encryption API. The second device's
// keys come from the mnemonic. Each check reads the server's files through the
// other device, that is with the server's metadata only.

#include "abstractnetworkjob.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "e2edevice.h"
#include "encryptedfolderhistory.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "logcapture.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "testkeychain.h"
#include "trelm_exclude.h"
#include "updatee2eefolderusersmetadatajob.h"

#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;
using namespace TWC::E2eTest;

namespace {

const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("secret");
const QString folder = QStringLiteral("vault");

// The environment of a device's sync run in a child process, killed by the test.
const char childMarker[] = "VELDORA_E2ESYNC_CHILD";
const char childUrl[] = "VELDORA_E2ESYNC_URL";
const char childLocal[] = "VELDORA_E2ESYNC_LOCAL";
const char childJournal[] = "VELDORA_E2ESYNC_JOURNAL";
const char childKeys[] = "VELDORA_E2ESYNC_KEYS";

bool loadShippedExcludes(ExcludedFiles &excludes)
{
    excludes.addExcludeFilePath(ConfigFile::excludeFileFromSystem());
    return QFileInfo::exists(ConfigFile::excludeFileFromSystem()) && excludes.reloadExcludeFiles();
}

struct RunResult {
    bool finished = false;
    bool success = false;
    QStringList failures; // "path: error"
};

RunResult runEngine(SyncEngine &engine)
{
    RunResult result;
    QEventLoop loop;
    QObject::connect(&engine, &SyncEngine::itemCompleted, &loop, [&result](const SyncFileItemPtr &item, ErrorCategory) {
        // A conflict copy is the designed outcome of edits on both sides, not a failure.
        if (item->_status != SyncFileItem::Success && item->_status != SyncFileItem::NoStatus
            && item->_status != SyncFileItem::Conflict)
            result.failures << item->destination() + QStringLiteral(": ") + item->_errorString;
    });
    QObject::connect(&engine, &SyncEngine::finished, &loop, [&](bool success) {
        result.finished = true;
        result.success = success;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
    loop.exec();
    return result;
}

// The keys a child process takes over: certificate, private key and the server's public key, all PEM.
void writeKeys(const ClientSideEncryption &e2e, const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(e2e.getCertificate().toPem() + '\0' + e2e.getCertificateInformation().getPrivateKeyData() + '\0'
            + e2e.serverPublicKey());
}

/** One device: its account with keys, its local folder and journal, its runs. */
struct Side {
    Device device;
    QTemporaryDir local;
    QTemporaryDir state;
    std::unique_ptr<SyncJournalDb> journal;

    QString remoteRoot; // the server folder synced, "/" for the user's root

    Side(const TestServer &server, const QString &id, const QString &remoteRoot = QStringLiteral("/"))
        : device(server, user, password, id)
        , journal(std::make_unique<SyncJournalDb>(state.filePath(QStringLiteral("journal.db"))))
        , remoteRoot(remoteRoot)
    {
    }

    /** The keys of another device of the user, as its mnemonic would give them. */
    void takeKeysOf(const Side &other)
    {
        ClientSideEncryption *from = other.device.e2e();
        device.e2e()->setEncryptionCertificate(from->getCertificateInformation());
        device.e2e()->setServerPublicKey(from->serverPublicKey());
        QMetaObject::invokeMethod(device.e2e(), "setMnemonic", Q_ARG(QString, from->getMnemonic()));
    }

    QString root() const { return local.path() + QLatin1Char('/'); }
    QString path(const QString &relative) const { return root() + relative; }

    bool write(const QString &relative, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile file(path(relative));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
        file.close();
        // A later edit within the same second is a change too.
        static qint64 mtime = QDateTime::currentSecsSinceEpoch() - 100000;
        return FileSystem::setModTime(path(relative), ++mtime);
    }

    QByteArray read(const QString &relative) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // "path" for folders ("d/"), "path=content" for files.
    QStringList tree() const
    {
        QStringList out;
        QDirIterator it(
            local.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString full = it.next();
            const QString relative = full.mid(root().size());
            out << (it.fileInfo().isDir() ? QString(relative + QLatin1Char('/'))
                                          : QString(relative + QLatin1Char('=') + QString::fromUtf8(read(relative))));
        }
        out.sort();
        return out;
    }

    RunResult sync()
    {
        SyncEngine engine(device.account, root(), SyncOptions(), remoteRoot, journal.get());
        if (!loadShippedExcludes(engine.excludedFiles()))
            return {};
        RunResult result = runEngine(engine);
        journal->wipeErrorBlacklist();
        return result;
    }
};

int childMain()
{
    auto *credentials = new FixedLoginCredentials(user, password);
    AccountPtr account = makeAccount(QUrl(qEnvironmentVariable(childUrl)), credentials);
    account->setDavUser(user);
    account->setCapabilities(capabilitiesWith(
        { { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(QStringLiteral("2.0")) } }));
    QFile keys(qEnvironmentVariable(childKeys));
    if (!keys.open(QIODevice::ReadOnly))
        return 2;
    const QList<QByteArray> parts = keys.readAll().split('\0');
    if (parts.size() != 3)
        return 2;
    account->e2e()->setEncryptionCertificate(CertificateInformation(
        CertificateInformation::SoftwareQuillmereCertificate, parts.at(1), QSslCertificate(parts.at(0))));
    account->e2e()->setServerPublicKey(parts.at(2));
    QMetaObject::invokeMethod(account->e2e(), "setMnemonic", Q_ARG(QString, QStringLiteral("abandon ability able")));
    SyncJournalDb journal(qEnvironmentVariable(childJournal));
    SyncEngine engine(account, qEnvironmentVariable(childLocal), SyncOptions(), QStringLiteral("/"), &journal);
    if (!loadShippedExcludes(engine.excludedFiles()))
        return 3;
    QObject::connect(&engine, &SyncEngine::finished, QCoreApplication::instance(),
        [](bool success) { QCoreApplication::exit(success ? 0 : 1); });
    QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
    return QCoreApplication::exec();
}

} // namespace

class TestE2eSync : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<TestServer> _server;
    TestKeychain _firstKeychain;
    TestKeychain _secondKeychain;
    std::unique_ptr<Side> _a;
    std::unique_ptr<Side> _b;

    QString encryptionApi() const { return QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/"); }

    // What the server saw of the encrypted folder's changes, in order: "lock", "metadata", "put" ("put+token" with the
    // lock's token), "delete" and "mkcol" below it, "unlock"; listings and reads left out.
    QStringList changeRequests() const
    {
        QStringList out;
        QByteArray token;
        for (const LoggedRequest &request : _server->requests()) {
            const QByteArray target = request.target.left(
                request.target.indexOf('?') < 0 ? request.target.size() : request.target.indexOf('?'));
            const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(target));
            if (path.startsWith(encryptionApi() + QStringLiteral("lock/"))) {
                if (request.method == "POST")
                    out << QStringLiteral("lock");
                else if (request.method == "DELETE")
                    out << QStringLiteral("unlock");
            } else if (path.startsWith(encryptionApi() + QStringLiteral("meta-data/")) && request.method != "GET") {
                out << QStringLiteral("metadata");
                token = request.header("e2e-token");
            } else if (request.method == "PUT"
                && path.startsWith(QStringLiteral("/remote.php/dav/files/alice/") + folder)) {
                out << (!token.isEmpty() && request.header("e2e-token") == token ? QStringLiteral("put+token")
                                                                                 : QStringLiteral("put"));
            } else if ((request.method == "DELETE" || request.method == "MKCOL")
                && path.startsWith(QStringLiteral("/remote.php/dav/files/alice/") + folder + QLatin1Char('/'))) {
                out << QString::fromLatin1(request.method.toLower());
            }
        }
        return out;
    }

    // The encrypted folder's files as the server stores them: names of 32 hex digits only.
    QStringList serverNames(const QString &relative = folder) const
    {
        return QDir(_server->localPath(user + QLatin1Char('/') + relative))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    // The stored metadata of the one folder `depth` levels below the encrypted folder, found by its server name.
    QByteArray nestedMetadata(const QString &below, const QString &encrypted, int depth) const
    {
        QString path = below + QLatin1Char('/') + encrypted;
        for (int level = 0; level < depth; ++level) {
            const QStringList folders
                = QDir(_server->localPath(user + QLatin1Char('/') + path)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            if (folders.size() != 1)
                return {};
            path += QLatin1Char('/') + folders.first();
        }
        return _server->e2eFolder(user + QLatin1Char('/') + path).metadata.value_or(QByteArray());
    }

    // Both trees the same, and what the second device reads is what the first one wrote. A conflict copy
    // stays with the device that made it.
    bool converged()
    {
        const RunResult a = _a->sync();
        const RunResult b = _b->sync();
        const auto withoutConflicts = [](QStringList tree) {
            tree.removeIf([](const QString &entry) { return entry.contains(QLatin1String("(conflicted copy")); });
            return tree;
        };
        if (!a.failures.isEmpty() || !b.failures.isEmpty()
            || withoutConflicts(_a->tree()) != withoutConflicts(_b->tree())) {
            qWarning() << "a:" << a.failures << _a->tree().join(QLatin1Char(' ')).left(2000);
            qWarning() << "b:" << b.failures << _b->tree().join(QLatin1Char(' ')).left(2000);
            return false;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        _server = std::make_unique<TestServer>(
            _dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-')
                + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))));
        _server->addUser(user, password);
        QVERIFY(_server->start());

        // The first device makes the keys; the second one unlocks them with the mnemonic.
        _firstKeychain.install();
        _a = std::make_unique<Side>(*_server, QStringLiteral("a"));
        QCOMPARE(_a->device.initialize(), QList<bool> { true });
        const QString mnemonic = _a->device.e2e()->getMnemonic();
        _secondKeychain.install();
        _b = std::make_unique<Side>(*_server, QStringLiteral("b"));
        _b->device.prompt.answers = { mnemonic };
        _b->device.initialize();
        QVERIFY(_b->device.e2e()->canDecrypt());

        // The folder is made on the server and turned encrypted while it is empty, then filled.
        QVERIFY(QDir().mkpath(_a->path(folder)));
        QVERIFY(_a->sync().success);
        SyncJournalFileRecord record;
        QVERIFY(_a->journal->getFileRecord(folder, &record) && record.isValid());
        EncryptFolderJob encrypt(
            _a->device.account, _a->journal.get(), folder, folder, QStringLiteral("/"), record._fileId);
        QSignalSpy encrypted(&encrypt, &EncryptFolderJob::finished);
        encrypt.start();
        QVERIFY(encrypted.wait());
        QCOMPARE(encrypted.first().first().toInt(), int(EncryptFolderJob::Success));
        QVERIFY(_a->write(folder + QStringLiteral("/top.txt"), "top level"));
        QVERIFY(_a->write(folder + QStringLiteral("/sub/nested.txt"), "in the nested folder"));
        QVERIFY(_a->write(folder + QStringLiteral("/sub/deeper/leaf.bin"), QByteArray(5000, 'x')));
        QVERIFY(converged());
    }

    void cleanup()
    {
        _a.reset();
        _b.reset();
        _secondKeychain.remove();
        _firstKeychain.remove();
        _server.reset();
    }

    // The set-up above as the server holds it: encrypted names, and the order of one upload's requests.
    void testUploadAndDownload()
    {
        const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        const QStringList names = serverNames();
        QCOMPARE(names.size(), 2);
        for (const QString &name : names)
            QVERIFY2(hex.match(name).hasMatch(), qPrintable(name));
        QCOMPARE(_b->read(folder + QStringLiteral("/sub/nested.txt")), QByteArray("in the nested folder"));

        _server->clearRequests();
        QVERIFY(_a->write(folder + QStringLiteral("/top.txt"), "edited"));
        QVERIFY(_a->sync().success);
        QCOMPARE(changeRequests(), QStringList({ "lock", "metadata", "put+token", "unlock" }));
        QVERIFY(converged());
        QCOMPARE(_b->read(folder + QStringLiteral("/top.txt")), QByteArray("edited"));
    }

    void testRenameDeleteAndConflict()
    {
        QVERIFY(QFile::rename(
            _a->path(folder + QStringLiteral("/top.txt")), _a->path(folder + QStringLiteral("/renamed.txt"))));
        QVERIFY(QFile::remove(_a->path(folder + QStringLiteral("/sub/nested.txt"))));
        QVERIFY(converged());
        QCOMPARE(_b->read(folder + QStringLiteral("/renamed.txt")), QByteArray("top level"));

        // Both edit the same file: the second one keeps its version as a conflict copy, which stays readable.
        QVERIFY(_a->write(folder + QStringLiteral("/renamed.txt"), "a's version"));
        QVERIFY(_b->write(folder + QStringLiteral("/renamed.txt"), "b's version"));
        QVERIFY(_a->sync().success);
        _b->sync();
        QVERIFY(converged());
        const QStringList tree = _b->tree();
        QVERIFY2(tree.contains(folder + QStringLiteral("/renamed.txt=a's version")),
            qPrintable(tree.join(QLatin1Char('\n'))));
        QVERIFY2(std::any_of(tree.cbegin(), tree.cend(),
                     [](const QString &entry) {
                         return entry.contains(QLatin1String("conflicted copy"))
                             && entry.endsWith(QLatin1String("=b's version"));
                     }),
            qPrintable(tree.join(QLatin1Char('\n'))));
    }

    // Two devices syncing a folder below the server's root, with an encrypted folder in it: uploads, nested
    // folders, renames and deletes reach the other device, and a user added to the encrypted folder leaves its
    // nested folders readable, as their metadata is found at their place below that root.
    void testBelowServerRoot()
    {
        const QString below = QStringLiteral("Below Root");
        QVERIFY(QDir().mkpath(_a->path(below)));
        QVERIFY(_a->sync().success);
        const QString remoteRoot = QLatin1Char('/') + below + QLatin1Char('/');
        Side c(*_server, QStringLiteral("c"), remoteRoot);
        Side d(*_server, QStringLiteral("d"), remoteRoot);
        c.takeKeysOf(*_a);
        d.takeKeysOf(*_a);
        const QString secret = QStringLiteral("secret");
        QVERIFY(QDir().mkpath(c.path(secret)));
        QVERIFY(c.sync().success);
        SyncJournalFileRecord record;
        QVERIFY(c.journal->getFileRecord(secret, &record) && record.isValid());
        EncryptFolderJob encrypt(c.device.account, c.journal.get(), secret, secret, remoteRoot, record._fileId);
        QSignalSpy encrypted(&encrypt, &EncryptFolderJob::finished);
        encrypt.start();
        QVERIFY(encrypted.wait());
        QCOMPARE(encrypted.first().first().toInt(), int(EncryptFolderJob::Success));
        QVERIFY(_server->isEncrypted(user + QLatin1Char('/') + below + QLatin1Char('/') + secret));

        QVERIFY(c.write(secret + QStringLiteral("/top.txt"), "top level"));
        QVERIFY(c.write(secret + QStringLiteral("/sub/nested.txt"), "in the nested folder"));
        QVERIFY(c.write(secret + QStringLiteral("/sub/deeper/leaf.txt"), "at the leaf"));
        const auto converge = [&] {
            const RunResult first = c.sync();
            const RunResult second = d.sync();
            const RunResult again = c.sync();
            if (!first.failures.isEmpty() || !second.failures.isEmpty() || !again.failures.isEmpty()
                || c.tree() != d.tree()) {
                qWarning() << "c:" << first.failures << again.failures << c.tree();
                qWarning() << "d:" << second.failures << d.tree();
                return false;
            }
            return true;
        };
        QVERIFY(converge());
        QCOMPARE(d.read(secret + QStringLiteral("/sub/deeper/leaf.txt")), QByteArray("at the leaf"));
        // The server holds only encrypted names below the encrypted folder.
        QCOMPARE(serverNames(below + QLatin1Char('/') + secret).size(), 2);
        QVERIFY(!serverNames(below + QLatin1Char('/') + secret).contains(QStringLiteral("sub")));

        QVERIFY(QFile::rename(
            d.path(secret + QStringLiteral("/top.txt")), d.path(secret + QStringLiteral("/renamed.txt"))));
        QVERIFY(QFile::remove(d.path(secret + QStringLiteral("/sub/nested.txt"))));
        QVERIFY(d.sync().failures.isEmpty());
        QVERIFY(converge());
        QCOMPARE(c.read(secret + QStringLiteral("/renamed.txt")), QByteArray("top level"));
        QVERIFY(!QFileInfo::exists(c.path(secret + QStringLiteral("/sub/nested.txt"))));

        // Another user added: every folder below is written again, under the same lock.
        const OpensslRun request = openssl({ QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
            QStringLiteral("/dev/null"), QStringLiteral("-subj"), QStringLiteral("/CN=bob") });
        QCOMPARE(request.exitCode, 0);
        const QByteArray bobCertificate = _server->e2eIssueCertificate(QStringLiteral("bob"), request.output, 3600);
        QVERIFY(!bobCertificate.isEmpty());
        const QByteArray deeperBefore = nestedMetadata(below, secret, 2);
        UpdateE2eeFolderUsersMetadataJob addBob(c.device.account, c.journal.get(), remoteRoot,
            UpdateE2eeFolderUsersMetadataJob::Add, remoteRoot + secret, QStringLiteral("bob"),
            QSslCertificate(bobCertificate));
        QSignalSpy added(&addBob, &UpdateE2eeFolderUsersMetadataJob::finished);
        addBob.start();
        QVERIFY(added.wait(20000));
        QCOMPARE(added.first().first().toInt(), 200);
        QVERIFY(nestedMetadata(below, secret, 2) != deeperBefore);
        QVERIFY(c.write(secret + QStringLiteral("/sub/deeper/after.txt"), "written after bob was added"));
        QVERIFY(converge());
        QCOMPARE(d.read(secret + QStringLiteral("/sub/deeper/after.txt")), QByteArray("written after bob was added"));
        QCOMPARE(d.read(secret + QStringLiteral("/sub/deeper/leaf.txt")), QByteArray("at the leaf"));
    }

    // The server serves the folder read at 2.0 with an older, unsigned 1.2 document again, one that names only
    // some of its entries: the device that read 2.0 refuses it, and neither its files nor the server's metadata
    // change. A device that never read 2.0 still takes such a document.
    void testOlderMetadataVersionRefused()
    {
        const QString itemPath = user + QLatin1Char('/') + folder;
        const QStringList before = _b->tree();

        // The 1.2 document is written as a client of that version would: the user's keys, top.txt only.
        EncryptedFolderMetadataHandler current(_b->device.account, folder, QStringLiteral("/"), nullptr, folder);
        QSignalSpy fetched(&current, &EncryptedFolderMetadataHandler::fetchFinished);
        current.fetchMetadata(RootEncryptedFolderInfo::makeDefault(), EncryptedFolderMetadataHandler::NonEmptyMetadata);
        QVERIFY(fetched.wait());
        QCOMPARE(fetched.first().first().toInt(), 200);
        Device legacy(*_server, user, password, QStringLiteral("legacy"), QStringLiteral("1.2"));
        legacy.e2e()->setEncryptionCertificate(_a->device.e2e()->getCertificateInformation());
        QMetaObject::invokeMethod(legacy.e2e(), "setMnemonic", Q_ARG(QString, _a->device.e2e()->getMnemonic()));
        FolderMetadata older(legacy.account, QStringLiteral("/"), FolderMetadata::Root);
        QVERIFY(older.isValid());
        for (const FolderMetadata::EncryptedFile &file : current.folderMetadata()->files()) {
            if (file.originalFilename == QLatin1String("top.txt"))
                older.addEncryptedFile(file);
        }
        QCOMPARE(older.files().size(), 1);
        const QByteArray olderDocument = older.encryptedMetadata();
        QVERIFY(olderDocument.contains("\"version\": 1.2"));
        E2eFolderState state = _server->e2eFolder(itemPath);
        state.metadata = olderDocument;
        state.signature.clear();
        QVERIFY(_server->setE2eFolder(itemPath, state));
        // A new etag, so that every device lists the folder again.
        QVERIFY(_server->setEtag(itemPath, "served-again"));

        for (Side *side : { _a.get(), _b.get() }) {
            const EncryptedFolderHistory history = side->device.account->encryptedFolderHistory();
            LogCapture log;
            QVERIFY(side->sync().finished);
            QCOMPARE(side->tree(), before);
            QCOMPARE(side->device.account->encryptedFolderHistory(), history);
            QCOMPARE(_server->e2eFolder(itemPath).metadata, std::optional<QByteArray>(olderDocument));
            // The folder is skipped, with the reason in the log.
            QVERIFY(log.contains(QStringLiteral("Refusing metadata of version 1 for folder")));
        }

        // What makes the difference is what was read before.
        Device fresh(*_server, user, password, QStringLiteral("fresh"));
        fresh.e2e()->setEncryptionCertificate(_a->device.e2e()->getCertificateInformation());
        QMetaObject::invokeMethod(fresh.e2e(), "setMnemonic", Q_ARG(QString, _a->device.e2e()->getMnemonic()));
        EncryptedFolderMetadataHandler first(fresh.account, folder, QStringLiteral("/"), nullptr, folder);
        QSignalSpy firstFetched(&first, &EncryptedFolderMetadataHandler::fetchFinished);
        first.fetchMetadata(RootEncryptedFolderInfo::makeDefault(), EncryptedFolderMetadataHandler::NonEmptyMetadata);
        QVERIFY(firstFetched.wait());
        QCOMPARE(firstFetched.first().first().toInt(), 200);
        QCOMPARE(first.folderMetadata()->existingMetadataVersion(), FolderMetadata::Version1_2);
    }

    // Failed steps of an upload: the server's files keep decrypting with the server's metadata, a clean rerun
    // brings the change, nothing is lost. A PUT whose answer comes too late has still stored the file: its
    // metadata entry stays.
    void testFailedUpload_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QByteArray>("readable");

        QTest::newRow("423 on the metadata upload")
            << QByteArray("PUT") << QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/meta-data/*") << 423
            << 0 << QStringList({ "lock", "metadata", "metadata", "unlock" }) << QByteArray("top level");
        QTest::newRow("500 on the file's PUT")
            << QByteArray("PUT") << QStringLiteral("/remote.php/dav/files/alice/vault/*") << 500 << 0
            << QStringList({ "lock", "metadata", "put+token", "metadata", "unlock" }) << QByteArray("top level");
        QTest::newRow("the file's PUT stored, its answer too late")
            << QByteArray("PUT") << QStringLiteral("/remote.php/dav/files/alice/vault/*") << 0 << 8000
            << QStringList({ "lock", "metadata", "put+token", "unlock" }) << QByteArray("edited");
    }

    void testFailedUpload()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(int, delayMs);
        QFETCH(QStringList, requests);
        QFETCH(QByteArray, readable);

        ScriptedReply fault;
        fault.method = method;
        fault.path = path;
        fault.status = status;
        fault.delayMs = delayMs;
        _server->addScriptedReply(fault);
        _server->clearRequests();
        QVERIFY(_a->write(folder + QStringLiteral("/top.txt"), "edited"));
        {
            // A delayed answer arrives after the client has given up on it.
            const int timeout
                = std::exchange(AbstractNetworkJob::httpTimeout, delayMs > 0 ? 2 : AbstractNetworkJob::httpTimeout);
            const auto restore = qScopeGuard([timeout] { AbstractNetworkJob::httpTimeout = timeout; });
            QVERIFY(!_a->sync().success);
        }
        QCOMPARE(changeRequests(), requests);

        // The other device reads the version the server kept.
        const RunResult b = _b->sync();
        QVERIFY2(b.success, qPrintable(b.failures.join(QLatin1Char('\n'))));
        QCOMPARE(_b->read(folder + QStringLiteral("/top.txt")), readable);

        QVERIFY(converged());
        QCOMPARE(_b->read(folder + QStringLiteral("/top.txt")), QByteArray("edited"));
    }

    // A file made a folder and a folder made a file, with and without a refused DELETE of what was there:
    // a failed run leaves the server's item decrypting as it was, a clean one carries the change.
    void testTypeChange_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("toFolder");
        QTest::addColumn<bool>("deleteRefused");
        QTest::newRow("file made a folder") << QStringLiteral("top.txt") << true << false;
        QTest::newRow("file made a folder, its DELETE refused") << QStringLiteral("top.txt") << true << true;
        QTest::newRow("folder made a file") << QStringLiteral("sub") << false << false;
        QTest::newRow("folder made a file, its DELETE refused") << QStringLiteral("sub") << false << true;
    }

    void testTypeChange()
    {
        QFETCH(QString, name);
        QFETCH(bool, toFolder);
        QFETCH(bool, deleteRefused);

        const QString path = folder + QLatin1Char('/') + name;
        const QStringList before = _b->tree();
        QVERIFY(toFolder ? QFile::remove(_a->path(path)) : QDir(_a->path(path)).removeRecursively());
        QVERIFY(toFolder ? _a->write(path + QStringLiteral("/inner.txt"), "inside") : _a->write(path, "now a file"));
        if (deleteRefused) {
            ScriptedReply fault;
            fault.method = "DELETE";
            fault.path = QStringLiteral("/remote.php/dav/files/alice/vault/*");
            fault.status = 500;
            _server->addScriptedReply(fault);
            QVERIFY(!_a->sync().success);
            // The server kept what it had, and its metadata still decrypts it.
            const RunResult b = _b->sync();
            QVERIFY2(b.success, qPrintable(b.failures.join(QLatin1Char('\n'))));
            QCOMPARE(_b->tree(), before);
        }

        // A folder that replaced a file gets its content in the run after it.
        QVERIFY(_a->sync().success);
        QVERIFY(converged());
        if (toFolder)
            QCOMPARE(_b->read(path + QStringLiteral("/inner.txt")), QByteArray("inside"));
        else
            QCOMPARE(_b->read(path), QByteArray("now a file"));
    }

    // The client dies at a step of a change in the encrypted folder: the next run settles the lock it left,
    // keeping the metadata exactly when the server holds what it names, and the server's files decrypt again.
    // A stalled request stands for the step the client died in: "stalled" is never handled, "late" is handled
    // and its answer held back. The change is an edit of top.txt, its deletion, or a new folder with a file.
    void testKilledDuringUpload_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QStringList>("requests");

        const QString metadata = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/meta-data/*");
        const QString lock = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/lock/*");
        const QString file = QStringLiteral("/remote.php/dav/files/alice/vault/*");
        const QString edit = QStringLiteral("edit");
        const QString remove = QStringLiteral("delete");
        const QString mkdir = QStringLiteral("mkdir");
        QTest::newRow("metadata upload stalled")
            << edit << QByteArray("PUT") << metadata << false << QStringList({ "lock", "metadata" });
        QTest::newRow("metadata upload late")
            << edit << QByteArray("PUT") << metadata << true << QStringList({ "lock", "metadata" });
        QTest::newRow("PUT stalled") << edit << QByteArray("PUT") << file << false
                                     << QStringList({ "lock", "metadata", "put+token" });
        QTest::newRow("PUT late") << edit << QByteArray("PUT") << file << true
                                  << QStringList({ "lock", "metadata", "put+token" });
        QTest::newRow("unlock stalled") << edit << QByteArray("DELETE") << lock << false
                                        << QStringList({ "lock", "metadata", "put+token", "unlock" });
        QTest::newRow("deletion: metadata upload late")
            << remove << QByteArray("PUT") << metadata << true << QStringList({ "lock", "metadata" });
        QTest::newRow("deletion: DELETE stalled")
            << remove << QByteArray("DELETE") << file << false << QStringList({ "lock", "metadata", "delete" });
        QTest::newRow("deletion: DELETE late")
            << remove << QByteArray("DELETE") << file << true << QStringList({ "lock", "metadata", "delete" });
        QTest::newRow("deletion: unlock stalled") << remove << QByteArray("DELETE") << lock << false
                                                  << QStringList({ "lock", "metadata", "delete", "unlock" });
        QTest::newRow("new folder: MKCOL late")
            << mkdir << QByteArray("MKCOL") << file << true << QStringList({ "lock", "metadata", "mkcol" });
        QTest::newRow("new folder: unlock stalled")
            << mkdir << QByteArray("DELETE") << lock << false << QStringList({ "lock", "metadata", "mkcol", "unlock" });
    }

    void testKilledDuringUpload()
    {
        QFETCH(QString, change);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(bool, handled);
        QFETCH(QStringList, requests);

        ScriptedReply stuck;
        stuck.method = method;
        stuck.path = path;
        stuck.status = handled ? 0 : 500;
        stuck.delayMs = 30000;
        _server->addScriptedReply(stuck);
        const QString stored = _server->localPath(user + QLatin1Char('/') + folder);
        const auto serverContent = [this, stored] {
            QStringList out;
            for (const QString &name : serverNames()) {
                QFile file(stored + QLatin1Char('/') + name);
                out << name + QLatin1Char('=')
                        + QString::fromLatin1(file.open(QIODevice::ReadOnly) ? file.readAll().toHex() : "");
            }
            return out;
        };
        const QStringList before = serverContent();
        if (change == QLatin1String("edit"))
            QVERIFY(_a->write(folder + QStringLiteral("/top.txt"), "edited"));
        else if (change == QLatin1String("delete"))
            QVERIFY(QFile::remove(_a->path(folder + QStringLiteral("/top.txt"))));
        else
            QVERIFY(_a->write(folder + QStringLiteral("/made/inside.txt"), "in a new folder"));
        writeKeys(*_a->device.e2e(), _a->state.filePath(QStringLiteral("keys")));

        const QString journalPath = _a->journal->databaseFilePath();
        _a->journal->close();
        _server->clearRequests();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(childMarker), QStringLiteral("1"));
        env.insert(QString::fromLatin1(childUrl), _server->url().toString());
        env.insert(QString::fromLatin1(childLocal), _a->root());
        env.insert(QString::fromLatin1(childJournal), journalPath);
        env.insert(QString::fromLatin1(childKeys), _a->state.filePath(QStringLiteral("keys")));
        // The killed client leaves its encrypted copy behind: in a folder of the test's own.
        env.insert(QStringLiteral("TMPDIR"), _a->state.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QVERIFY(QTest::qWaitFor([this, &requests] { return changeRequests() == requests; }, 30000));
        // A request below the folder handled late has changed it before the client dies.
        if (handled && path.startsWith(QLatin1String("/remote.php")))
            QVERIFY(QTest::qWaitFor([&] { return serverContent() != before; }, 10000));
        child.kill();
        QVERIFY(child.waitForFinished());
        QCOMPARE(changeRequests(), requests);

        _a->journal = std::make_unique<SyncJournalDb>(journalPath);
        QVERIFY(converged());
        if (change == QLatin1String("edit"))
            QCOMPARE(_b->read(folder + QStringLiteral("/top.txt")), QByteArray("edited"));
        else if (change == QLatin1String("delete"))
            QVERIFY(!QFileInfo::exists(_b->path(folder + QStringLiteral("/top.txt"))));
        else
            QCOMPARE(_b->read(folder + QStringLiteral("/made/inside.txt")), QByteArray("in a new folder"));
        QCOMPARE(_a->journal->e2EeLockedFolders(), (QList<QPair<QByteArray, QByteArray>>()));
        QCOMPARE(_b->tree(), _a->tree());
        // Nothing stays on the server that its metadata does not name, and no device shows a server name.
        const QRegularExpression serverName(QStringLiteral("(^|/)[0-9a-f]{32}(/|=|$)"));
        for (const QString &entry : _b->tree())
            QVERIFY2(!serverName.match(entry).hasMatch(), qPrintable(entry));
        QCOMPARE(
            serverNames().size(), QDir(_b->path(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
    }

    // The unlock after a new folder's creation never gets its answer: the run goes on and fills the folder,
    // and the next run keeps the metadata that names it rather than taking the folder for an empty leftover.
    void testUnlockLostAfterNewFolder()
    {
        ScriptedReply lost;
        lost.method = "DELETE";
        lost.path = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/lock/*");
        lost.status = 500;
        lost.delayMs = 8000;
        _server->addScriptedReply(lost);
        QVERIFY(_a->write(folder + QStringLiteral("/made/inside.txt"), "in a new folder"));
        {
            const int timeout = std::exchange(AbstractNetworkJob::httpTimeout, 2);
            const auto restore = qScopeGuard([timeout] { AbstractNetworkJob::httpTimeout = timeout; });
            _a->sync();
        }
        QCOMPARE(_a->journal->e2EeLockedFolders().size(), 1);

        QVERIFY(converged());
        QCOMPARE(_b->read(folder + QStringLiteral("/made/inside.txt")), QByteArray("in a new folder"));
        QCOMPARE(_a->journal->e2EeLockedFolders(), (QList<QPair<QByteArray, QByteArray>>()));
        QCOMPARE(_b->tree(), _a->tree());
    }

    // A run makes a folder in the encrypted folder and stops before that folder is encrypted itself: the
    // properties after the MKCOL, the flag or the first metadata refused. The folder stands on the server
    // named in the parent's metadata but unflagged, where nothing can be put; a later run finishes it and
    // the file in it reaches the other device. The folder is new, or takes a file's place.
    void testNewFolderSetUpCut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        const QString dav = QStringLiteral("/remote.php/dav/files/alice/vault/*");
        for (const QString &name : { QStringLiteral("made"), QStringLiteral("top.txt") }) {
            const QByteArray tag = name == QLatin1String("made") ? "new folder" : "file made a folder";
            QTest::addRow("%s: properties refused", tag.constData()) << name << QByteArray("PROPFIND") << dav;
            QTest::addRow("%s: flag refused", tag.constData())
                << name << QByteArray("PUT") << QString(encryptionApi() + QStringLiteral("encrypted/*"));
            QTest::addRow("%s: first metadata refused", tag.constData())
                << name << QByteArray("POST") << QString(encryptionApi() + QStringLiteral("meta-data/*"));
        }
    }

    void testNewFolderSetUpCut()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);

        // Settled, the next run lists nothing below the encrypted folder: the fault meets the new folder.
        QVERIFY(_a->sync().success);
        const QString made = folder + QLatin1Char('/') + name;
        if (QFileInfo(_a->path(made)).isFile())
            QVERIFY(QFile::remove(_a->path(made)));
        QVERIFY(_a->write(made + QStringLiteral("/inside.txt"), "in a folder set up late"));
        ScriptedReply fault;
        fault.method = method;
        fault.path = path;
        fault.status = 500;
        _server->addScriptedReply(fault);
        _server->clearRequests();
        QVERIFY(!_a->sync().success);
        QVERIFY2(changeRequests().contains(QStringLiteral("mkcol")), qPrintable(changeRequests().join(u' ')));
        const auto unflaggedFolders = [this] {
            QStringList out;
            for (const QString &serverName : serverNames()) {
                const QString stored = user + QLatin1Char('/') + folder + QLatin1Char('/') + serverName;
                if (QFileInfo(_server->localPath(stored)).isDir() && !_server->e2eFolder(stored).encrypted)
                    out << serverName;
            }
            return out;
        };
        QCOMPARE(unflaggedFolders().size(), 1);

        QVERIFY(converged());
        QCOMPARE(_b->read(made + QStringLiteral("/inside.txt")), QByteArray("in a folder set up late"));
        QCOMPARE(unflaggedFolders(), QStringList());
        QCOMPARE(_b->tree(), _a->tree());
        SyncJournalFileRecord record;
        QVERIFY(_a->journal->getFileRecord(made, &record) && record.isValid());
        QVERIFY(record.isDirectory());
        QVERIFY(record.isE2eEncrypted());
        // Nothing stays on the server that its metadata does not name.
        QCOMPARE(
            serverNames().size(), QDir(_b->path(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
    }

    // The server grants a lock whose answer never arrives. Its token is the server's, told only in that
    // answer, and nothing else can lift or take the lock: changes wait with the folder as it was on both
    // sides, and sync as soon as the server lets the lock go.
    void testLockAnswerLost()
    {
        ScriptedReply lost;
        lost.method = "POST";
        lost.path = encryptionApi() + QStringLiteral("lock/*");
        lost.cutAfterBodyBytes = 0;
        _server->addScriptedReply(lost);
        QVERIFY(_a->write(folder + QStringLiteral("/top.txt"), "edited"));
        QVERIFY(!_a->sync().success);
        const QString serverFolder = user + QLatin1Char('/') + folder;
        QVERIFY(!_server->e2eFolder(serverFolder).lockToken.isEmpty());
        QCOMPARE(_a->journal->e2EeLockedFolders(), (QList<QPair<QByteArray, QByteArray>>()));

        QVERIFY(!_a->sync().success);
        QVERIFY(_b->sync().success);
        QCOMPARE(_a->read(folder + QStringLiteral("/top.txt")), QByteArray("edited"));
        QCOMPARE(_b->read(folder + QStringLiteral("/top.txt")), QByteArray("top level"));

        E2eFolderState expired = _server->e2eFolder(serverFolder);
        expired.lockToken.clear();
        QVERIFY(_server->setE2eFolder(serverFolder, expired));
        QVERIFY(converged());
        QCOMPARE(_b->read(folder + QStringLiteral("/top.txt")), QByteArray("edited"));
        QVERIFY(_server->e2eFolder(serverFolder).lockToken.isEmpty());
    }

    // A body that does not authenticate: no plaintext on disk, no record, and the next run tries again.
    void testCorruptDownload_data()
    {
        QTest::addColumn<bool>("inTag");
        QTest::newRow("ciphertext") << false;
        QTest::newRow("tag") << true;
    }

    void testCorruptDownload()
    {
        QFETCH(bool, inTag);
        const QStringList before = serverNames();
        QVERIFY(_a->write(folder + QStringLiteral("/new.txt"), "fresh content of the new file"));
        QVERIFY(_a->sync().success);
        QString added;
        for (const QString &name : serverNames())
            if (!before.contains(name))
                added = name;
        QVERIFY(!added.isEmpty());

        QFile stored(_server->localPath(user + QLatin1Char('/') + folder + QLatin1Char('/') + added));
        QVERIFY(stored.open(QIODevice::ReadWrite));
        QByteArray bytes = stored.readAll();
        const qsizetype at = inTag ? bytes.size() - 1 : 0;
        bytes[at] = char(bytes.at(at) ^ 0x40);
        QVERIFY(stored.seek(0));
        QCOMPARE(stored.write(bytes), bytes.size());
        stored.close();

        const RunResult b = _b->sync();
        QVERIFY(!b.success);
        QVERIFY(!QFileInfo::exists(_b->path(folder + QStringLiteral("/new.txt"))));
        // Neither the ciphertext nor a decrypted part is left beside it.
        QCOMPARE(QDir(_b->path(folder)).entryList(QDir::Files | QDir::Hidden), QStringList({ "top.txt" }));
        SyncJournalFileRecord record;
        QVERIFY(_b->journal->getFileRecord(folder + QStringLiteral("/new.txt"), &record));
        QVERIFY(!record.isValid());
    }
};

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(childMarker)) {
        QCoreApplication app(argc, argv);
        QStandardPaths::setTestModeEnabled(true);
        return childMain();
    }
    QCoreApplication app(argc, argv);
    TestE2eSync test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2esync.moc"
