// Encrypted folders in the sync: discovery on the real test server shows plain names and refuses what it cannot
// decrypt; the real propagator deletes inside them under the folder's lock and deletes a whole encrypted folder.

#include "account.h"
#include "clientsideencryption.h"
#include "e2etesthelpers.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptfolderjob.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"
#include "serverhelpers.h"
#include "syncjournaldb.h"
#include "syncscenario.h"
#include "tarnwickpropagator.h"
#include "testkeychain.h"
#include "updatee2eefolderusersmetadatajob.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace TWC;
using Handler = EncryptedFolderMetadataHandler;

namespace {

const QString apiPath = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/");

FolderMetadata::EncryptedFile entry(const QString &encrypted, const QString &plain, const QByteArray &mimetype)
{
    return { EncryptionHelper::generateRandom(16), mimetype, EncryptionHelper::generateRandom(16),
        EncryptionHelper::generateRandom(16), encrypted, plain };
}

/**
 * A scenario whose account holds alice's keys, with the encrypted folder "enc" on the server: its metadata names
 * "E1" as a.txt and "E2" as b.txt, both stored under their encrypted names.
 */
struct EncryptedCase {
    SyncScenario s;

    bool start(const KeyAndCertificate &alice, const QString &apiVersion = QStringLiteral("2.0"))
    {
        if (!s.start())
            return false;
        setApi(apiVersion);
        E2eTest::makeReady(*s.account()->e2e(), alice);
        s.serverDir(QStringLiteral("enc/"));
        if (!s.server().setEncrypted(s.serverItem(QStringLiteral("enc")), true))
            return false;
        Handler handler(s.account(), QStringLiteral("/enc"), QStringLiteral("/"), nullptr, QStringLiteral("enc"));
        if (fetch(handler, Handler::AllowEmptyMetadata) != 200)
            return false;
        handler.folderMetadata()->addEncryptedFile(entry(QStringLiteral("E1"), QStringLiteral("a.txt"), "text/plain"));
        handler.folderMetadata()->addEncryptedFile(entry(QStringLiteral("E2"), QStringLiteral("b.txt"), "text/plain"));
        QSignalSpy uploaded(&handler, &Handler::uploadFinished);
        handler.uploadMetadata(Handler::DoNotKeepLock);
        if (!uploaded.wait(10000) || uploaded.first().first().toInt() != 200)
            return false;
        s.serverFile(QStringLiteral("enc/E1"), "one").serverFile(QStringLiteral("enc/E2"), "two");
        return true;
    }

    void setApi(const QString &apiVersion)
    {
        s.account()->setCapabilities(
            capabilitiesWith({ { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(apiVersion) } }));
    }

    static int fetch(Handler &handler, Handler::FetchMode mode)
    {
        QSignalSpy fetched(&handler, &Handler::fetchFinished);
        handler.fetchMetadata(mode);
        return fetched.wait(10000) ? fetched.first().first().toInt() : -99;
    }

    /** The journal as a last sync of the whole tree leaves it: "enc" encrypted, the files by plain name. */
    bool recordSynced()
    {
        s.localDir(QStringLiteral("enc/")).recordSynced(QStringLiteral("enc/"));
        SyncJournalFileRecord folder;
        if (!s.journal().getFileRecord(QByteArrayLiteral("enc"), &folder) || !folder.isValid())
            return false;
        folder._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        if (!s.journal().setFileRecord(folder))
            return false;
        for (const auto &[encrypted, plain] : { std::pair { "E1", "a.txt" }, std::pair { "E2", "b.txt" } }) {
            const QString serverPath = QStringLiteral("enc/") + QLatin1String(encrypted);
            s.recordSynced(serverPath);
            SyncJournalFileRecord record;
            if (!s.journal().getFileRecord(serverPath.toUtf8(), &record) || !record.isValid())
                return false;
            s.journal().deleteFileRecord(serverPath);
            record._path = "enc/" + QByteArray(plain);
            record._e2eMangledName = serverPath.toUtf8();
            record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
            if (!s.journal().setFileRecord(record))
                return false;
        }
        return true;
    }

    /** An encrypted folder "enc/D1" below, known to the journal as enc/sub, with an entry "F1" for c.txt. */
    bool addNested()
    {
        Handler top(s.account(), QStringLiteral("/enc"), QStringLiteral("/"), nullptr, QStringLiteral("enc"));
        if (fetch(top, Handler::NonEmptyMetadata) != 200)
            return false;
        top.folderMetadata()->addEncryptedFile(entry(QStringLiteral("D1"), QStringLiteral("sub"), "inode/directory"));
        if (!upload(top))
            return false;
        s.serverDir(QStringLiteral("enc/D1/"));
        if (!s.server().setEncrypted(s.serverItem(QStringLiteral("enc/D1")), true))
            return false;
        Handler nested(s.account(), QStringLiteral("/enc/D1"), QStringLiteral("/"), nullptr, QStringLiteral("enc"));
        if (fetch(nested, Handler::AllowEmptyMetadata) != 200)
            return false;
        nested.folderMetadata()->addEncryptedFile(entry(QStringLiteral("F1"), QStringLiteral("c.txt"), "text/plain"));
        if (!upload(nested))
            return false;
        s.localDir(QStringLiteral("enc/sub/")).recordSynced(QStringLiteral("enc/D1/"));
        SyncJournalFileRecord record;
        if (!s.journal().getFileRecord(QByteArrayLiteral("enc/D1"), &record) || !record.isValid())
            return false;
        s.journal().deleteFileRecord(QStringLiteral("enc/D1"));
        record._path = "enc/sub";
        record._e2eMangledName = "enc/D1";
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        return bool(s.journal().setFileRecord(record));
    }

    static bool upload(Handler &handler)
    {
        QSignalSpy uploaded(&handler, &Handler::uploadFinished);
        handler.uploadMetadata(Handler::DoNotKeepLock);
        return uploaded.wait(10000) && uploaded.first().first().toInt() == 200;
    }

    /** The users of the top-level folder's metadata and the plain names of the nested one's, as this account reads
     * them. */
    std::pair<QStringList, QStringList> usersAndNestedNames()
    {
        Handler top(s.account(), QStringLiteral("/enc"), QStringLiteral("/"), nullptr, QStringLiteral("enc"));
        Handler nested(s.account(), QStringLiteral("/enc/D1"), QStringLiteral("/"), nullptr, QStringLiteral("enc"));
        if (fetch(top, Handler::NonEmptyMetadata) != 200 || fetch(nested, Handler::NonEmptyMetadata) != 200)
            return {};
        QStringList users;
        for (const auto &user : top.folderMetadata()->folderUsers())
            users.append(user.userId);
        users.sort();
        QStringList names;
        for (const auto &file : nested.folderMetadata()->files())
            names.append(file.originalFilename);
        return { users, names };
    }

    QStringList metadataNames()
    {
        Handler handler(s.account(), QStringLiteral("/enc"), QStringLiteral("/"), nullptr, QStringLiteral("enc"));
        if (fetch(handler, Handler::NonEmptyMetadata) != 200)
            return { QStringLiteral("(unreadable)") };
        QStringList names;
        for (const auto &file : handler.folderMetadata()->files())
            names.append(file.originalFilename);
        names.sort();
        return names;
    }

    bool onServer(const QString &path) { return !s.server().fileId(s.serverItem(path)).isEmpty(); }

    /** The requests after the discovery, "METHOD what": a DAV path relative to the user, or an API route. */
    QStringList requestsSince(int first)
    {
        QStringList out;
        const QList<LoggedRequest> all = s.server().requests();
        for (int i = first; i < all.size(); ++i) {
            const LoggedRequest &r = all.at(i);
            const QByteArray path = r.target.split('?').first();
            QString what;
            if (path.startsWith(apiPath.toUtf8()))
                what = QString::fromUtf8(path.mid(apiPath.size())).section(QLatin1Char('/'), 0, 0);
            else if (path.startsWith("/remote.php/dav/files/alice/"))
                what = QString::fromUtf8(QByteArray::fromPercentEncoding(path.mid(28)));
            else
                continue;
            if (r.method == "PROPFIND")
                continue;
            QString row = QString::fromLatin1(r.method) + QLatin1Char(' ') + what;
            if (!r.header("e2e-token").isEmpty())
                row += QStringLiteral(" +token");
            if (r.target.contains("abort=true"))
                row += QStringLiteral(" abort");
            out.append(row);
        }
        return out;
    }
};

struct EncryptOutcome {
    int status = -1;
    EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus
        = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    QString errorString;
};

EncryptOutcome encryptFolder(SyncScenario &s, const QString &serverPath, const QString &plainPath,
    TarnwickPropagator *propagator = nullptr, const SyncFileItemPtr &item = {})
{
    const QByteArray fileId = s.server().fileId(s.serverItem(serverPath));
    EncryptFolderJob job(
        s.account(), &s.journal(), serverPath, plainPath, QStringLiteral("/"), fileId, propagator, item);
    QSignalSpy finished(&job, &EncryptFolderJob::finished);
    job.start();
    if (!finished.wait(20000))
        return {};
    QTest::qWait(100);
    if (finished.size() != 1)
        return {};
    return { finished.first().at(0).toInt(),
        finished.first().at(1).value<EncryptionStatusEnums::ItemEncryptionStatus>(), job.errorString() };
}

SyncFileItem::Status propagate(SyncScenario &s, const SyncFileItemVector &items)
{
    QSet<QString> bulkExcluded;
    TarnwickPropagator propagator(s.account(), s.localRoot(), QStringLiteral("/"), &s.journal(), bulkExcluded);
    propagator.setSyncOptions(s.options());
    QSignalSpy finished(&propagator, &TarnwickPropagator::finished);
    SyncFileItemVector copy = items;
    propagator.start(std::move(copy));
    if (!finished.wait(30000))
        return SyncFileItem::NoStatus;
    return finished.at(0).at(0).value<SyncFileItem::Status>();
}

SyncFileItemPtr itemFor(const SyncScenario::Result &result, const QString &file)
{
    for (const auto &item : result.itemPtrs) {
        if (item->_file == file)
            return item;
    }
    return {};
}

} // namespace

class TestEncryptedFolders : public QObject {
    Q_OBJECT

    KeyAndCertificate _alice;
    KeyAndCertificate _bob;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        const auto users = E2eTest::makeUsers({ QStringLiteral("alice"), QStringLiteral("bob") });
        _alice = users.at(0);
        _bob = users.at(1);
        QVERIFY(_alice.isValid() && _bob.isValid());
    }

    // A user added to a top-level folder: its metadata lists the user, the folder below is written again and stays
    // readable, the lock is gone. A failure below is reported as a failure and leaves both folders as they were.
    void testAddFolderUser_data()
    {
        QTest::addColumn<bool>("nestedFails");
        QTest::newRow("success") << false;
        QTest::newRow("folder below refused") << true;
    }
    void testAddFolderUser()
    {
        QFETCH(bool, nestedFails);
        EncryptedCase c;
        QVERIFY(c.start(_alice));
        QVERIFY(c.recordSynced());
        QVERIFY(c.addNested());
        if (nestedFails) {
            const QByteArray id = e2eeNumericFileId(c.s.server().fileId(c.s.serverItem(QStringLiteral("enc/D1"))));
            c.s.server().addScriptedReply(
                scripted("PUT", apiPath + QStringLiteral("meta-data/") + QString::fromLatin1(id), 500));
        }

        UpdateE2eeFolderUsersMetadataJob job(c.s.account(), &c.s.journal(), QStringLiteral("/"),
            UpdateE2eeFolderUsersMetadataJob::Add, QStringLiteral("/enc"), QStringLiteral("bob"),
            QSslCertificate(_bob.certificatePem));
        QSignalSpy finished(&job, &UpdateE2eeFolderUsersMetadataJob::finished);
        job.start();
        QVERIFY(finished.wait(20000));
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), nestedFails ? 500 : 200);
        QVERIFY(c.s.server().e2eFolder(c.s.serverItem(QStringLiteral("enc"))).lockToken.isEmpty());
        const auto [users, names] = c.usersAndNestedNames();
        QCOMPARE(users, nestedFails ? QStringList({ "alice" }) : QStringList({ "alice", "bob" }));
        QCOMPARE(names, QStringList({ "c.txt" }));
    }

    // Two users added at once, one with keys on the server, one without: each job takes only the answers about
    // its own user, from the server and from the keychain, so bob is added with his own certificate and carol's
    // job alone fails.
    void testFolderUserJobsAtOnce_data()
    {
        QTest::addColumn<bool>("bobInKeychain");
        QTest::newRow("both from the server, bob's answer last") << false;
        QTest::newRow("bob's from the keychain") << true;
    }
    void testFolderUserJobsAtOnce()
    {
        QFETCH(bool, bobInKeychain);
        // A keychain whose answers come in the order asked, whatever the machine's.
        TestKeychain keychain;
        keychain.install();
        EncryptedCase c;
        QVERIFY(c.start(_alice));
        QVERIFY(c.recordSynced());
        QVERIFY(c.addNested());
        c.s.server().setE2eKeys(QStringLiteral("bob"), { _bob.certificatePem, {} });
        ClientSideEncryption *e2e = c.s.account()->e2e();
        if (bobInKeychain) {
            QSignalSpy written(e2e, &ClientSideEncryption::certificateWriteComplete);
            e2e->writeCertificate(QStringLiteral("bob"), QSslCertificate(_bob.certificatePem));
            QVERIFY(written.wait());
        } else {
            ScriptedReply late = scripted("GET", apiPath + QStringLiteral("public-key"), 0);
            late.delayMs = 800;
            c.s.server().addScriptedReply(late);
        }

        const auto addJob = [&](const QString &userId) {
            return std::make_unique<UpdateE2eeFolderUsersMetadataJob>(c.s.account(), &c.s.journal(),
                QStringLiteral("/"), UpdateE2eeFolderUsersMetadataJob::Add, QStringLiteral("/enc"), userId);
        };
        const auto bob = addJob(QStringLiteral("bob"));
        const auto carol = addJob(QStringLiteral("carol"));
        QSignalSpy bobFinished(bob.get(), &UpdateE2eeFolderUsersMetadataJob::finished);
        QSignalSpy carolFinished(carol.get(), &UpdateE2eeFolderUsersMetadataJob::finished);
        bob->start();
        carol->start();
        QVERIFY(waitUntil([&] { return !bobFinished.isEmpty() && !carolFinished.isEmpty(); }, 20000));
        QTest::qWait(100);
        QCOMPARE(bobFinished.size(), 1);
        QCOMPARE(carolFinished.size(), 1);
        QCOMPARE(bobFinished.first().first().toInt(), 200);
        QCOMPARE(carolFinished.first().first().toInt(), 404);
        QVERIFY(carolFinished.first().at(1).toString().contains(QStringLiteral("carol")));

        Handler top(c.s.account(), QStringLiteral("/enc"), QStringLiteral("/"), nullptr, QStringLiteral("enc"));
        QCOMPARE(EncryptedCase::fetch(top, Handler::NonEmptyMetadata), 200);
        QStringList users;
        for (const auto &user : top.folderMetadata()->folderUsers()) {
            users.append(user.userId);
            if (user.userId == QLatin1String("bob"))
                QCOMPARE(QSslCertificate(user.certificatePem), QSslCertificate(_bob.certificatePem));
        }
        users.sort();
        QCOMPARE(users, QStringList({ "alice", "bob" }));
    }

    // New server files of an encrypted folder come down under their plain names, addressed by their encrypted ones.
    void testDiscoveryShowsPlainNames()
    {
        EncryptedCase c;
        QVERIFY(c.start(_alice));
        const SyncScenario::Result result = c.s.discover();
        QVERIFY2(result.fatalError.isEmpty(), qPrintable(result.fatalError));
        const SyncFileItemPtr a = itemFor(result, QStringLiteral("enc/a.txt"));
        QVERIFY(a);
        QCOMPARE(a->_instruction, TRELM_INSTRUCTION_NEW);
        QCOMPARE(a->_e2eMangledName, QStringLiteral("enc/E1"));
        QVERIFY(a->isEncrypted());
        QVERIFY(itemFor(result, QStringLiteral("enc/b.txt")));
        QVERIFY(!itemFor(result, QStringLiteral("enc/E1")));
    }

    // Metadata that cannot be read skips the folder: nothing below it is deleted or created on either side.
    void testUnreadableMetadataSkipsTheFolder_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("garbage") << QStringLiteral("garbage");
        QTest::newRow("refused") << QStringLiteral("refused");
    }
    void testUnreadableMetadataSkipsTheFolder()
    {
        QFETCH(QString, fault);
        EncryptedCase c;
        QVERIFY(c.start(_alice));
        QVERIFY(c.recordSynced());
        c.s.localFile(QStringLiteral("enc/a.txt"), "one").localFile(QStringLiteral("enc/b.txt"), "two");
        c.s.serverFile(QStringLiteral("enc/E3"), "new"); // the folder changed on the server
        const QString folder = c.s.serverItem(QStringLiteral("enc"));
        if (fault == QLatin1String("garbage")) {
            E2eFolderState state = c.s.server().e2eFolder(folder);
            state.metadata = QByteArray("{\"metadata\":{\"ciphertext\":\"bm90aGluZw==\"},\"version\":\"2.0\"}");
            QVERIFY(c.s.server().setE2eFolder(folder, state));
        } else {
            const QByteArray id = e2eeNumericFileId(c.s.server().fileId(folder));
            c.s.server().addScriptedReply(
                scripted("GET", apiPath + QStringLiteral("meta-data/") + QString::fromLatin1(id), 403));
        }
        const SyncScenario::Result result = c.s.discover();
        QVERIFY(result.fatalError.isEmpty());
        for (const auto &item : result.itemPtrs) {
            if (item->_file.startsWith(QLatin1String("enc/")))
                QCOMPARE(item->_instruction, TRELM_INSTRUCTION_NONE);
        }
        const SyncFileItemPtr enc = itemFor(result, QStringLiteral("enc"));
        QVERIFY(enc);
        QCOMPARE(enc->_instruction, TRELM_INSTRUCTION_IGNORE);
        QVERIFY(!enc->_errorString.isEmpty());
    }

    // Without keys an encrypted folder is kept out of the sync: block-listed, and noted for when keys arrive.
    void testFolderWithoutKeysIsBlockListed_data()
    {
        QTest::addColumn<bool>("synced");
        QTest::newRow("new on the server") << false;
        QTest::newRow("synced before") << true;
    }
    void testFolderWithoutKeysIsBlockListed()
    {
        QFETCH(bool, synced);
        EncryptedCase c;
        QVERIFY(c.start(_alice));
        if (synced) {
            QVERIFY(c.recordSynced());
            c.s.localFile(QStringLiteral("enc/a.txt"), "one").localFile(QStringLiteral("enc/b.txt"), "two");
        }
        c.s.account()->e2e()->forgetSensitiveData();
        QVERIFY(!c.s.account()->e2e()->canDecrypt());
        const SyncScenario::Result result = c.s.discover();
        QVERIFY(result.fatalError.isEmpty());
        for (const auto &item : result.itemPtrs)
            QVERIFY2(!item->_file.startsWith(QLatin1String("enc/")), qPrintable(item->_file));
        // Left out, and said so; a local copy is kept, since nothing of it could be fetched again without keys.
        const SyncFileItemPtr enc = itemFor(result, QStringLiteral("enc"));
        QVERIFY(enc);
        QCOMPARE(enc->_instruction, TRELM_INSTRUCTION_IGNORE);
        QVERIFY(!enc->_errorString.isEmpty());
        for (const auto type :
            { SyncJournalDb::SelectiveSyncBlackList, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist }) {
            bool ok = false;
            QCOMPARE(c.s.journal().getSelectiveSyncList(type, &ok), QStringList({ "enc/" }));
            QVERIFY(ok);
        }
        c.s.discover();
        bool ok = false;
        QCOMPARE(
            c.s.journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList({ "enc/" }));
    }

    // A local deletion: the entry leaves the metadata under the lock first, then the file goes with the token.
    void testDeleteFile()
    {
        EncryptedCase c;
        QVERIFY(c.start(_alice));
        QVERIFY(c.recordSynced());
        c.s.localFile(QStringLiteral("enc/b.txt"), "two");
        const SyncScenario::Result result = c.s.discover();
        const SyncFileItemPtr a = itemFor(result, QStringLiteral("enc/a.txt"));
        QVERIFY(a);
        QCOMPARE(a->_instruction, TRELM_INSTRUCTION_REMOVE);
        QCOMPARE(a->_e2eMangledName, QStringLiteral("enc/E1"));

        const int first = c.s.server().requests().size();
        QCOMPARE(propagate(c.s, { a }), SyncFileItem::Success);
        QCOMPARE(c.requestsSince(first),
            QStringList({ "GET meta-data", "POST lock", "PUT meta-data +token", "DELETE enc/E1 +token",
                "DELETE lock +token" }));
        QVERIFY(!c.onServer(QStringLiteral("enc/E1")));
        QVERIFY(c.onServer(QStringLiteral("enc/E2")));
        QCOMPARE(c.metadataNames(), QStringList({ "b.txt" }));
        SyncJournalFileRecord record;
        QVERIFY(c.s.journal().getFileRecord(QByteArrayLiteral("enc/a.txt"), &record));
        QVERIFY(!record.isValid());
        QVERIFY(c.s.server().e2eFolder(c.s.serverItem(QStringLiteral("enc"))).lockToken.isEmpty());
    }

    // A failure on the way leaves the server as it was: the file and its entry both stay, the folder is unlocked.
    void testDeleteFileFailures_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("metadata update refused")
            << QStringLiteral("metadata")
            << QStringList({ "GET meta-data", "POST lock", "PUT meta-data +token", "DELETE lock +token abort" });
        QTest::newRow("delete fails") << QStringLiteral("delete")
                                      << QStringList({ "GET meta-data", "POST lock", "PUT meta-data +token",
                                             "DELETE enc/E1 +token", "DELETE lock +token abort" });
    }
    void testDeleteFileFailures()
    {
        QFETCH(QString, failing);
        QFETCH(QStringList, requests);
        EncryptedCase c;
        QVERIFY(c.start(_alice));
        QVERIFY(c.recordSynced());
        c.s.localFile(QStringLiteral("enc/b.txt"), "two");
        const SyncScenario::Result result = c.s.discover();
        const SyncFileItemPtr a = itemFor(result, QStringLiteral("enc/a.txt"));
        QVERIFY(a);
        const QByteArray id = e2eeNumericFileId(c.s.server().fileId(c.s.serverItem(QStringLiteral("enc"))));
        if (failing == QLatin1String("metadata"))
            c.s.server().addScriptedReply(
                scripted("PUT", apiPath + QStringLiteral("meta-data/") + QString::fromLatin1(id), 423));
        else
            c.s.server().addScriptedReply(scripted("DELETE", SyncScenario::davPath(QStringLiteral("enc/E1")), 500));

        const int first = c.s.server().requests().size();
        QVERIFY(propagate(c.s, { a }) != SyncFileItem::Success);
        QCOMPARE(c.requestsSince(first), requests);
        QVERIFY(c.onServer(QStringLiteral("enc/E1")));
        QCOMPARE(c.metadataNames(), QStringList({ "a.txt", "b.txt" }));
        QVERIFY(c.s.server().e2eFolder(c.s.serverItem(QStringLiteral("enc"))).lockToken.isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(c.s.journal().getFileRecord(QByteArrayLiteral("enc/a.txt"), &record));
        QVERIFY(record.isValid());
    }

    // A folder made encrypted gets its flag, a marked record and metadata that its user can read, then no lock.
    void testEncryptFolder_data()
    {
        QTest::addColumn<bool>("withRecord");
        QTest::addColumn<bool>("fromPropagation");
        QTest::newRow("with record") << true << false;
        QTest::newRow("without record") << false << false;
        QTest::newRow("new folder of a run") << false << true;
    }
    void testEncryptFolder()
    {
        QFETCH(bool, withRecord);
        QFETCH(bool, fromPropagation);
        SyncScenario s;
        QVERIFY(s.start());
        s.account()->setCapabilities(
            capabilitiesWith({ { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability("2.0") } }));
        E2eTest::makeReady(*s.account()->e2e(), _alice);
        s.serverDir(QStringLiteral("new/"));
        if (withRecord)
            s.localDir(QStringLiteral("new/")).recordSynced(QStringLiteral("new/"));

        // A folder the run has just created has no record yet: the job writes it from the run's item.
        QSet<QString> bulkExcluded;
        TarnwickPropagator propagator(s.account(), s.localRoot(), QStringLiteral("/"), &s.journal(), bulkExcluded);
        propagator.setSyncOptions(s.options());
        SyncFileItemPtr item;
        if (fromPropagation) {
            s.localDir(QStringLiteral("new/"));
            item = SyncFileItemPtr::create();
            item->_file = QStringLiteral("new");
            item->_type = ItemTypeDirectory;
            item->_fileId = s.server().fileId(s.serverItem(QStringLiteral("new")));
        }
        const EncryptOutcome outcome = encryptFolder(
            s, QStringLiteral("new"), QStringLiteral("new"), fromPropagation ? &propagator : nullptr, item);
        QCOMPARE(outcome.status, int(EncryptFolderJob::Success));
        QCOMPARE(outcome.encryptionStatus, EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        const E2eFolderState state = s.server().e2eFolder(s.serverItem(QStringLiteral("new")));
        QVERIFY(state.encrypted);
        QVERIFY(state.metadata.has_value());
        QVERIFY(state.lockToken.isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QByteArrayLiteral("new"), &record));
        QCOMPARE(record.isValid(), withRecord || fromPropagation);
        if (record.isValid())
            QCOMPARE(
                record._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);

        Handler reader(s.account(), QStringLiteral("/new"), QStringLiteral("/"), nullptr, QStringLiteral("new"));
        QCOMPARE(EncryptedCase::fetch(reader, Handler::NonEmptyMetadata), 200);
        QVERIFY(reader.folderMetadata()->isRootEncryptedFolder());
        QCOMPARE(reader.folderMetadata()->folderUsers().size(), 1);
    }

    // A folder inside an encrypted one is made encrypted with the top-level folder's keys.
    void testEncryptNestedFolder()
    {
        EncryptedCase c;
        QVERIFY(c.start(_alice));
        QVERIFY(c.recordSynced());
        c.s.serverDir(QStringLiteral("enc/D9/"));
        const EncryptOutcome outcome = encryptFolder(c.s, QStringLiteral("enc/D9"), QStringLiteral("enc/sub"));
        QCOMPARE(outcome.status, int(EncryptFolderJob::Success));

        Handler top(c.s.account(), QStringLiteral("/enc"), QStringLiteral("/"), nullptr, QStringLiteral("enc"));
        QCOMPARE(EncryptedCase::fetch(top, Handler::NonEmptyMetadata), 200);
        Handler nested(c.s.account(), QStringLiteral("/enc/D9"), QStringLiteral("/"), nullptr, QStringLiteral("enc"));
        QCOMPARE(EncryptedCase::fetch(nested, Handler::NonEmptyMetadata), 200);
        QVERIFY(!nested.folderMetadata()->isRootEncryptedFolder());
        QCOMPARE(nested.folderMetadata()->metadataKeyForDecryption(), top.folderMetadata()->metadataKeyForDecryption());
    }

    // A failure after the flag was set takes the flag and the record's mark back: no folder flagged without metadata.
    void testEncryptFolderFailures_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("message");
        QTest::newRow("flag refused") << QStringLiteral("encrypted/") << QString();
        QTest::newRow("lock refused") << QStringLiteral("lock/") << QStringLiteral("Error locking folder.");
        QTest::newRow("store refused") << QStringLiteral("meta-data/") << QStringLiteral("Failed to upload metadata");
    }
    void testEncryptFolderFailures()
    {
        QFETCH(QString, failing);
        QFETCH(QString, message);
        SyncScenario s;
        QVERIFY(s.start());
        s.account()->setCapabilities(
            capabilitiesWith({ { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability("2.0") } }));
        E2eTest::makeReady(*s.account()->e2e(), _alice);
        s.serverDir(QStringLiteral("new/")).localDir(QStringLiteral("new/")).recordSynced(QStringLiteral("new/"));
        const QString id
            = QString::fromLatin1(e2eeNumericFileId(s.server().fileId(s.serverItem(QStringLiteral("new")))));
        const QByteArray method = failing == QLatin1String("encrypted/") ? "PUT" : "POST";
        s.server().addScriptedReply(scripted(method, apiPath + failing + id, 423));

        const EncryptOutcome outcome = encryptFolder(s, QStringLiteral("new"), QStringLiteral("new"));
        QCOMPARE(outcome.status, int(EncryptFolderJob::Error));
        QCOMPARE(outcome.encryptionStatus, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        if (message.isEmpty())
            QVERIFY(!outcome.errorString.isEmpty());
        else
            QCOMPARE(outcome.errorString, message);
        const E2eFolderState state = s.server().e2eFolder(s.serverItem(QStringLiteral("new")));
        QVERIFY(!state.encrypted);
        QVERIFY(!state.metadata.has_value());
        QVERIFY(state.lockToken.isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QByteArrayLiteral("new"), &record));
        QVERIFY(!record.isE2eEncrypted());
    }

    // A run that died under a folder's lock left its token in the journal: the next run unlocks the folder,
    // rolling back what the lock had changed, and forgets the token.
    void testEngineUnlocksFolderLeftLocked()
    {
        EncryptedCase c;
        QVERIFY(c.start(_alice));
        QVERIFY(c.recordSynced());
        c.s.localFile(QStringLiteral("enc/a.txt"), "one").localFile(QStringLiteral("enc/b.txt"), "two");
        {
            Handler crashed(
                c.s.account(), QStringLiteral("/enc"), QStringLiteral("/"), &c.s.journal(), QStringLiteral("enc"));
            QCOMPARE(EncryptedCase::fetch(crashed, Handler::NonEmptyMetadata), 200);
            crashed.folderMetadata()->removeAllEncryptedFiles();
            QSignalSpy uploaded(&crashed, &Handler::uploadFinished);
            crashed.uploadMetadata(Handler::KeepLock);
            QVERIFY(uploaded.wait(10000));
            QCOMPARE(uploaded.first().first().toInt(), 200);
        }
        const QString folder = c.s.serverItem(QStringLiteral("enc"));
        QVERIFY(!c.s.server().e2eFolder(folder).lockToken.isEmpty());
        QCOMPARE(c.s.journal().e2EeLockedFolders().size(), 1);

        const SyncScenario::SyncRun run = c.s.sync();
        QVERIFY(run.finished);
        QVERIFY(waitUntil([&] { return c.s.server().e2eFolder(folder).lockToken.isEmpty(); }, 10000));
        QVERIFY(waitUntil([&] { return c.s.journal().e2EeLockedFolders().isEmpty(); }, 10000));
        QCOMPARE(c.metadataNames(), QStringList({ "a.txt", "b.txt" }));
    }

    // A 1.2 folder with a folder below, on a server that now supports 2.0: the run adds the user to the top-level
    // folder's metadata, writes both folders as 2.0 and records the new status.
    void testMigrationTo20()
    {
        EncryptedCase c;
        QVERIFY(c.start(_alice, QStringLiteral("1.2")));
        QVERIFY(c.recordSynced());
        QVERIFY(c.addNested());
        c.s.localFile(QStringLiteral("enc/a.txt"), "one").localFile(QStringLiteral("enc/b.txt"), "two");
        for (const QByteArray &path : { QByteArrayLiteral("enc"), QByteArrayLiteral("enc/sub") }) {
            SyncJournalFileRecord record;
            QVERIFY(c.s.journal().getFileRecord(path, &record));
            record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
            QVERIFY(c.s.journal().setFileRecord(record));
            // As the engine does before a run for every encrypted folder of an older status.
            c.s.journal().schedulePathForRemoteDiscovery(QString::fromUtf8(path));
        }
        c.setApi(QStringLiteral("2.0"));

        const SyncScenario::Result result = c.s.discover();
        QVERIFY2(result.fatalError.isEmpty(), qPrintable(result.fatalError));
        const SyncFileItemPtr enc = itemFor(result, QStringLiteral("enc"));
        QVERIFY(enc);
        QVERIFY(enc->_encryptedMetadataNeedsUpdate);
        QCOMPARE(propagate(c.s, result.itemPtrs), SyncFileItem::Success);

        Handler top(c.s.account(), QStringLiteral("/enc"), QStringLiteral("/"), nullptr, QStringLiteral("enc"));
        QCOMPARE(EncryptedCase::fetch(top, Handler::NonEmptyMetadata), 200);
        QVERIFY(top.folderMetadata()->isVersion2AndUp());
        QCOMPARE(top.folderMetadata()->folderUsers().size(), 1);
        Handler nested(c.s.account(), QStringLiteral("/enc/D1"), QStringLiteral("/"), nullptr, QStringLiteral("enc"));
        QCOMPARE(EncryptedCase::fetch(nested, Handler::NonEmptyMetadata), 200);
        QVERIFY(nested.folderMetadata()->isVersion2AndUp());
        QCOMPARE(nested.folderMetadata()->files().size(), 1);
        QCOMPARE(nested.folderMetadata()->files().first().originalFilename, QStringLiteral("c.txt"));
        QVERIFY(c.s.server().e2eFolder(c.s.serverItem(QStringLiteral("enc"))).lockToken.isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(c.s.journal().getFileRecord(QByteArrayLiteral("enc"), &record));
        QCOMPARE(record._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
        QVERIFY(c.s.journal().getFileRecord(QByteArrayLiteral("enc/sub"), &record));
        QCOMPARE(record._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
    }

    // Deleting the encrypted folder itself: its children go under the lock, then the flag, then the folder.
    void testDeleteEncryptedFolder()
    {
        EncryptedCase c;
        QVERIFY(c.start(_alice));
        QVERIFY(c.recordSynced());
        QVERIFY(QDir(c.s.localRoot() + QStringLiteral("enc")).removeRecursively());
        const SyncScenario::Result result = c.s.discover();
        const SyncFileItemPtr enc = itemFor(result, QStringLiteral("enc"));
        QVERIFY(enc);
        QCOMPARE(enc->_instruction, TRELM_INSTRUCTION_REMOVE);

        const int first = c.s.server().requests().size();
        QCOMPARE(propagate(c.s, result.itemPtrs), SyncFileItem::Success);
        QStringList requests = c.requestsSince(first);
        // The two children go at once, in either order.
        QVERIFY(requests.size() == 8);
        std::sort(requests.begin() + 3, requests.begin() + 5);
        QCOMPARE(requests,
            QStringList({ "GET meta-data", "POST lock", "PUT meta-data +token", "DELETE enc/E1 +token",
                "DELETE enc/E2 +token", "DELETE lock +token", "DELETE encrypted", "DELETE enc" }));
        QVERIFY(!c.onServer(QStringLiteral("enc")));
        QVERIFY(c.s.journalRows().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEncryptedFolders)
#include "tst_encryptedfolders.moc"
