// The metadata cycle of one encrypted folder against the test server's encryption API: fetch, lock, store or
// update, unlock, on both API versions; the lock token in the journal; every failure reported once, by its route.

#include "encryptedfoldermetadatahandler.h"

#include "account.h"
#include "clientsideencryption.h"
#include "e2etesthelpers.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"
#include "serverfixture.h"
#include "syncjournaldb.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TWC;
using Handler = EncryptedFolderMetadataHandler;

namespace {

// The three random values differ on every call, so two entries never share key material, and the
// tests compare entries by their plain names instead. The values are positional: the encrypted
// name comes before the plain one.
FolderMetadata::EncryptedFile entry(const QString &encrypted, const QString &plain, const QByteArray &mimetype)
{
    return { EncryptionHelper::generateRandom(16), mimetype, EncryptionHelper::generateRandom(16),
        EncryptionHelper::generateRandom(16), encrypted, plain };
}

// Sorted, so a comparison does not depend on the order in which files() returns the entries.
// Expected lists therefore have to be written in ascending order.
QStringList plainNames(const QSharedPointer<FolderMetadata> &metadata)
{
    QStringList names;
    for (const auto &file : metadata->files())
        names.append(file.originalFilename);
    names.sort();
    return names;
}

// A well-formed answer that names the folder and marks it as a collection but carries no file id
// property. The lookup gets its response and still finds nothing to use as the folder id.
const QByteArray listingWithoutId = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                                    "<d:href>/remote.php/dav/files/alice/enc/</d:href><d:propstat><d:prop>"
                                    "<d:resourcetype><d:collection/></d:resourcetype></d:prop>"
                                    "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
// Prefix for the scripted replies. It names v2 of the API, so it fits the tests that start the
// fixture with "2.0", not the "1.2" row of testCycle.
const QString apiPath = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/");

// Also well-formed, but without a single response element, so the folder itself is absent from the
// answer.
const QByteArray emptyListing = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"></d:multistatus>";

// Members are destroyed in reverse order, so the journal closes before the directory holding its
// file is removed. Handlers keep a raw pointer to this journal; a test must declare the fixture
// before its handlers so that they go first.
struct Fixture : ServerFixture<> {
    QTemporaryDir journalDir;
    std::unique_ptr<SyncJournalDb> journal;

    // Has to succeed before handler() is used: the journal pointer is null until this has run.
    // Afterwards the server has an encrypted folder "enc" that holds no metadata yet, which is the
    // starting point of the tests.
    bool startWithApi(const QString &apiVersion, const KeyAndCertificate &pair)
    {
        if (!start())
            return false;
        account->setCapabilities(
            capabilitiesWith({ { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(apiVersion) } }));
        E2eTest::makeReady(*account->e2e(), pair);
        journal = std::make_unique<SyncJournalDb>(journalDir.filePath(QStringLiteral(".sync_journal.db")));
        return makeEncryptedFolder(QStringLiteral("enc"));
    }

    // The path is relative to alice's files and may be nested, as in "enc/d1". Writing a file
    // brings the folder into being and deleting that file leaves it empty; if the write fails, the
    // removal is not tried and the folder is not marked encrypted.
    bool makeEncryptedFolder(const QString &path)
    {
        const QString itemPath = QStringLiteral("alice/") + path;
        if (!writeFile(itemPath + QStringLiteral("/.keep"), {})
            || !QFile::remove(server.localPath(itemPath + QStringLiteral("/.keep"))))
            return false;
        return server.setEncrypted(itemPath, true);
    }

    // Each call gives a new handler with nothing fetched, so a test that wants to see what the
    // server really stored reads it through another handler. The folder and sync root defaults
    // start with a slash, the top-level path does not.
    std::unique_ptr<Handler> handler(const QString &folder = QStringLiteral("/enc"),
        const QString &syncRoot = QStringLiteral("/"), const QString &topLevel = QStringLiteral("enc"))
    {
        return std::make_unique<Handler>(account, folder, syncRoot, journal.get(), topLevel);
    }

    /** The encryption API calls the server saw, as "METHOD kind" ("POST lock", "GET meta-data"), in order. */
    QStringList apiCalls() const
    {
        // The prefix stops before the API version, so calls to either version are counted by the
        // same code.
        QStringList calls;
        for (const LoggedRequest &request : requestsBelow(server, "/ocs/v2.php/apps/end_to_end_encryption/")) {
            // The kind is the second-to-last path segment, because the folder id comes last. A
            // DELETE of ".../lock/42?abort=true" loses its query, splits into ..., "lock", "42"
            // and becomes "DELETE lock abort".
            const QList<QByteArray> segments = request.target.split('?').first().split('/');
            QString call = QString::fromLatin1(request.method + ' ' + segments.at(segments.size() - 2));
            // Looked up in the whole target, since the segments above no longer contain the query.
            if (request.target.contains("abort=true"))
                call += QStringLiteral(" abort");
            calls.append(call);
        }
        return calls;
    }

    // The server's file id begins with a number padded to eight digits, while the API uses the
    // bare number: an id starting with "00000042" becomes "42". Going through an integer is what
    // drops the zeros.
    QByteArray folderId(const QString &path = QStringLiteral("enc")) const
    {
        return QByteArray::number(server.fileId(QStringLiteral("alice/") + path).left(8).toLongLong());
    }
};

/** Runs one fetch to its end; the code and message of its one fetchFinished, or -99 when there was not one. */
std::pair<int, QString> fetch(
    Handler &handler, Handler::FetchMode mode, const std::optional<RootEncryptedFolderInfo> &info = std::nullopt)
{
    // The spy must exist before the call, because a fetch that fails on its arguments may report
    // before fetchMetadata() returns.
    QSignalSpy finished(&handler, &Handler::fetchFinished);
    if (info)
        handler.fetchMetadata(*info, mode);
    else
        handler.fetchMetadata(mode);
    // wait() waits for a further signal, so calling it after a report has already arrived would
    // run into the timeout and turn a good result into -99.
    if (finished.isEmpty() && !finished.wait(10000))
        return { -99, {} };
    // Keeps the event loop running a little longer so that a second, unwanted report is caught by
    // the size check below.
    QTest::qWait(100);
    if (finished.size() != 1)
        return { -99, {} };
    return { finished.first().at(0).toInt(), finished.first().at(1).toString() };
}

/**
 * Runs one upload to its end; the code and message of its one uploadFinished (-99: not exactly one), and
 * whether a folderUnlocked came before it.
 */
struct UploadOutcome {
    // Lies outside the codes the tests expect (HTTP statuses and -1), so a missing or doubled
    // report cannot pass for a real outcome.
    int code = -99;
    QString message;
    bool unlockedBefore = false;
};

// Counts unlocks in a lambda instead of using two spies, since separate spies would show that both
// signals came but not which was first.
UploadOutcome upload(Handler &handler, Handler::UploadMode mode)
{
    UploadOutcome outcome;
    int unlocks = 0;
    QList<std::pair<int, QString>> reports;
    // Ends the connections when this function returns. The lambdas refer to local variables, and
    // the same handler is often used for another upload or an unlock afterwards, which would
    // otherwise call them with dead references. Declared last, it is also destroyed before the
    // variables they use.
    QObject context;
    QObject::connect(&handler, &Handler::folderUnlocked, &context, [&unlocks] { ++unlocks; });
    QObject::connect(&handler, &Handler::uploadFinished, &context, [&](int code, const QString &message) {
        // Taken at the moment of the report: an unlock that arrives during the extra wait below
        // does not count as having come before.
        outcome.unlockedBefore = unlocks > 0;
        reports.append({ code, message });
    });
    handler.uploadMetadata(mode);
    // The result of the wait needs no check: after a timeout the list is empty and the code stays
    // -99.
    waitUntil([&reports] { return !reports.isEmpty(); }, 10000);
    QTest::qWait(100);
    if (reports.size() == 1) {
        outcome.code = reports.first().first;
        outcome.message = reports.first().second;
    }
    return outcome;
}

// Returns the status carried as the second argument of folderUnlocked, or -99 unless there was
// exactly one signal. It does not linger for a late duplicate; testUnlockWithoutLockAndTwice
// covers that case.
int unlock(Handler &handler, Handler::UnlockFolderWithResult result)
{
    QSignalSpy unlocked(&handler, &Handler::folderUnlocked);
    handler.unlockFolder(result);
    // An unlock without a lock answers during the call itself, so the spy may already be filled
    // here.
    if (unlocked.isEmpty() && !unlocked.wait(10000))
        return -99;
    return unlocked.size() == 1 ? unlocked.first().at(1).toInt() : -99;
}

} // namespace

// Each test builds its own Fixture, so server state, journal and locks do not carry over between
// tests or data rows. The key pair is the one thing they share; it is made once and then just
// read.
class TestEncryptedFolderMetadataHandler : public QObject {
    Q_OBJECT

    KeyAndCertificate _alice;

private Q_SLOTS:
    void initTestCase()
    {
        // Moves the standard locations to test directories, so it has to run before anything looks
        // up a path there.
        QStandardPaths::setTestModeEnabled(true);
        _alice = E2eTest::makeUsers({ QStringLiteral("alice") }).first();
        QVERIFY(_alice.isValid());
    }

    void testCycle_data()
    {
        QTest::addColumn<QString>("api");
        QTest::newRow("1.2") << QStringLiteral("1.2");
        QTest::newRow("2.0") << QStringLiteral("2.0");
    }
    // First metadata of a folder (POST under a lock released before the report), then a change under a lock the
    // caller keeps, whose token the journal holds until the unlock.
    void testCycle()
    {
        QFETCH(QString, api);
        Fixture f;
        QVERIFY(f.startWithApi(api, _alice));

        auto first = f.handler();
        // The folder has no metadata on the server. In this mode that counts as success, with a
        // valid object holding no files; with NonEmptyMetadata the same state is a 404, as the
        // first row of testFetchFailures shows.
        QCOMPARE(fetch(*first, Handler::AllowEmptyMetadata), std::make_pair(200, QString()));
        QCOMPARE(first->folderId(), f.folderId());
        QVERIFY(first->folderMetadata() && first->folderMetadata()->isValid());
        QVERIFY(first->folderMetadata()->files().isEmpty());
        first->folderMetadata()->addEncryptedFile(entry(QStringLiteral("e1"), QStringLiteral("a.txt"), "text/plain"));
        // Drops the requests of the fetch, so the list below holds just what the upload sent.
        f.server.clearRequests();
        const UploadOutcome stored = upload(*first, Handler::DoNotKeepLock);
        QCOMPARE(stored.code, 200);
        QVERIFY(stored.message.isEmpty());
        // The caller may take the report as the end of the whole operation: by then the lock has
        // been given back.
        QVERIFY(stored.unlockedBefore);
        QCOMPARE(f.apiCalls(), QStringList({ "POST lock", "POST meta-data", "DELETE lock" }));
        // A lock leaves traces in three places: the handler, the server and the journal. The test
        // checks each of them, since a release that misses one would leave the folder looking
        // locked to somebody.
        QVERIFY(!first->isFolderLocked());
        QVERIFY(f.server.e2eFolder(QStringLiteral("alice/enc")).lockToken.isEmpty());
        QVERIFY(f.journal->e2EeLockedFolder(f.folderId()).isEmpty());

        // A new handler has to get "a.txt" from the server. Because metadata now exists, its
        // upload must be a PUT, where the first one was a POST.
        auto second = f.handler();
        QCOMPARE(fetch(*second, Handler::NonEmptyMetadata), std::make_pair(200, QString()));
        QCOMPARE(plainNames(second->folderMetadata()), QStringList({ "a.txt" }));
        second->folderMetadata()->addEncryptedFile(entry(QStringLiteral("e2"), QStringLiteral("b.txt"), "text/plain"));
        f.server.clearRequests();
        const UploadOutcome updated = upload(*second, Handler::KeepLock);
        QCOMPARE(updated.code, 200);
        QVERIFY(!updated.unlockedBefore);
        QCOMPARE(f.apiCalls(), QStringList({ "POST lock", "PUT meta-data" }));
        QVERIFY(second->isFolderLocked());
        QCOMPARE(f.server.e2eFolder(QStringLiteral("alice/enc")).lockToken, second->folderToken());
        // Checked for presence only, not against the token itself. The journal files it under the
        // folder id.
        QVERIFY(!f.journal->e2EeLockedFolder(second->folderId()).isEmpty());

        QCOMPARE(unlock(*second, Handler::Success), 200);
        QVERIFY(!second->isFolderLocked());
        QVERIFY(f.server.e2eFolder(QStringLiteral("alice/enc")).lockToken.isEmpty());
        QVERIFY(f.journal->e2EeLockedFolder(second->folderId()).isEmpty());

        // Shows that the update was kept after the unlock and that the entry of the first upload
        // survived the second.
        auto third = f.handler();
        QCOMPARE(fetch(*third, Handler::NonEmptyMetadata), std::make_pair(200, QString()));
        QCOMPARE(plainNames(third->folderMetadata()), QStringList({ "a.txt", "b.txt" }));
    }

    void testFetchFailures_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("syncRoot");
        QTest::addColumn<QString>("rootInfoPath"); // "-": fetch without root information
        // The enum travels as an int through the data table and is cast back in the test.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // An empty list means that the fetch must fail before it reaches the encryption API, while
        // looking up the folder id or earlier.
        QTest::addColumn<QStringList>("calls");

        const QString metadataError = QStringLiteral("Error fetching metadata.");
        const QString idError = QStringLiteral("Error fetching encrypted folder ID.");
        const QString enc = QStringLiteral("/enc");
        const QString root = QStringLiteral("/");
        const QString none = QStringLiteral("-");
        const int allowEmpty = Handler::AllowEmptyMetadata;
        const int nonEmpty = Handler::NonEmptyMetadata;
        const QStringList get { "GET meta-data" };
        QTest::newRow("no metadata yet, none allowed")
            << enc << root << none << nonEmpty << QString() << 404 << metadataError << get;
        QTest::newRow("metadata answer 500")
            << enc << root << none << allowEmpty << QStringLiteral("get 500") << 500 << metadataError << get;
        // The GET itself succeeds here, so there is no HTTP error to pass on and the code is -1.
        // The same holds for the listings below, which arrive with status 207 but give no id.
        QTest::newRow("metadata not readable") << enc << root << none << allowEmpty << QStringLiteral("garbage") << -1
                                               << QStringLiteral("Error parsing or decrypting metadata.") << get;
        QTest::newRow("listing without the file id")
            << enc << root << none << allowEmpty << QStringLiteral("no id") << -1 << idError << QStringList();
        QTest::newRow("listing without the folder")
            << enc << root << none << allowEmpty << QStringLiteral("empty listing") << -1 << idError << QStringList();
        // The lookup of the folder id fails with the server's own 404. An empty message column
        // here means that some text is required but its wording is not fixed.
        QTest::newRow("folder missing") << QStringLiteral("/gone") << root << none << allowEmpty << QString() << 404
                                        << QString() << QStringList();
        // "/enc" does not lie below "/other/", so the handler must refuse without asking the
        // server. The root information is given explicitly and valid, which leaves the sync root
        // as the reason.
        QTest::newRow("folder outside the sync root")
            << enc << QStringLiteral("/other/") << QStringLiteral("/") << allowEmpty << QString() << -1 << metadataError
            << QStringList();
        // An empty path is not the same as "-": it makes the test pass root information that has
        // no path, where "-" passes none at all.
        QTest::newRow("root information without a path")
            << enc << root << QString() << allowEmpty << QString() << -1 << metadataError << QStringList();
    }
    void testFetchFailures()
    {
        QFETCH(QString, folder);
        QFETCH(QString, syncRoot);
        QFETCH(QString, rootInfoPath);
        QFETCH(int, mode);
        QFETCH(QString, fault);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QStringList, calls);

        Fixture f;
        QVERIFY(f.startWithApi(QStringLiteral("2.0"), _alice));
        if (fault == QLatin1String("get 500")) {
            f.server.addScriptedReply(
                scripted("GET", apiPath + QStringLiteral("meta-data/") + QString::fromLatin1(f.folderId()), 500));
        } else if (fault == QLatin1String("garbage")) {
            // Starts from the state the server already has and replaces just the metadata, so the
            // rest of the folder's state stays as the fixture made it.
            E2eFolderState state = f.server.e2eFolder(QStringLiteral("alice/enc"));
            state.metadata = QByteArray("{\"metadata\":{\"ciphertext\":\"bm90aGluZw==\"},\"version\":\"2.0\"}");
            QVERIFY(f.server.setE2eFolder(QStringLiteral("alice/enc"), state));
        } else if (fault == QLatin1String("no id") || fault == QLatin1String("empty listing")) {
            // Answers the folder id lookup. Both faults use status 207, so the request counts as
            // successful and the body alone causes the failure.
            f.server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/enc"), 207,
                fault == QLatin1String("no id") ? listingWithoutId : emptyListing,
                { { "Content-Type", "application/xml; charset=utf-8" } }));
        }
        // From here on the log holds just the handler's own requests, which the checks on calls
        // and on the empty log rely on.
        f.server.clearRequests();

        auto handler = f.handler(folder, syncRoot);
        std::optional<RootEncryptedFolderInfo> info;
        if (rootInfoPath != QLatin1String("-"))
            info = RootEncryptedFolderInfo(rootInfoPath);
        const auto [gotCode, gotMessage] = fetch(*handler, Handler::FetchMode(mode), info);
        QCOMPARE(gotCode, code);
        // Comparing with the empty string would demand an empty message, whereas these rows ask
        // for some message.
        if (message.isEmpty())
            QVERIFY(!gotMessage.isEmpty());
        else
            QCOMPARE(gotMessage, message);
        // After a failed fetch no metadata may be left for the caller to mistake for the folder's
        // content.
        QVERIFY(!handler->folderMetadata());
        QCOMPARE(f.apiCalls(), calls);
        // apiCalls() would miss a PROPFIND, so for the two rows with unusable arguments the
        // complete log is checked: nothing at all may be sent.
        if (syncRoot != QLatin1String("/") || rootInfoPath.isEmpty())
            QVERIFY(f.server.requests().isEmpty());
    }

    void testUploadFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("unlockedBefore");
        QTest::addColumn<QStringList>("calls");
        // Expected state after the report, checked on the handler and on the server alike.
        QTest::addColumn<bool>("stillLocked");

        const int keep = Handler::KeepLock;
        const int release = Handler::DoNotKeepLock;
        QTest::newRow("lock refused") << QStringLiteral("lock") << release << 423
                                      << QStringLiteral("Error locking folder.") << false
                                      << QStringList({ "POST lock" }) << false;
        // KeepLock makes no difference when no lock was obtained: there is nothing to keep and no
        // DELETE to send.
        QTest::newRow("lock refused, keep lock")
            << QStringLiteral("lock") << keep << 423 << QStringLiteral("Error locking folder.") << false
            << QStringList({ "POST lock" }) << false;
        // The lock is given back with abort before the report. The code stays the 423 of the
        // store, not the status of the successful unlock that followed it.
        QTest::newRow("store refused") << QStringLiteral("store") << release << 423
                                       << QStringLiteral("Failed to upload metadata") << true
                                       << QStringList({ "POST lock", "POST meta-data", "DELETE lock abort" }) << false;
        // With KeepLock a failed store leaves the folder locked, and releasing it is still the
        // caller's task. The message must be empty here, since this test compares it directly,
        // unlike testFetchFailures, where an empty column asks for some text.
        QTest::newRow("store refused, keep lock") << QStringLiteral("store") << keep << 423 << QString() << false
                                                  << QStringList({ "POST lock", "POST meta-data" }) << true;
        // Without a fetch there is no folder id and no metadata, so the upload fails locally with
        // -1 and sends no request.
        QTest::newRow("no metadata") << QStringLiteral("no fetch") << release << -1
                                     << QStringLiteral("Error locking folder.") << false << QStringList() << false;
    }
    void testUploadFailures()
    {
        QFETCH(QString, fault);
        QFETCH(int, mode);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(bool, unlockedBefore);
        QFETCH(QStringList, calls);
        QFETCH(bool, stillLocked);

        Fixture f;
        QVERIFY(f.startWithApi(QStringLiteral("2.0"), _alice));
        auto handler = f.handler();
        // Watches for a failed upload that reports through the fetch signal. The fetch below fills
        // it as well, so it is cleared before the upload.
        QSignalSpy fetched(handler.get(), &Handler::fetchFinished);
        if (fault != QLatin1String("no fetch"))
            QCOMPARE(fetch(*handler, Handler::AllowEmptyMetadata).first, 200);
        // The scripted path includes the folder id, so the refusal hits this one call and the
        // other requests still reach the server's normal handling.
        if (fault == QLatin1String("lock"))
            f.server.addScriptedReply(
                scripted("POST", apiPath + QStringLiteral("lock/") + QString::fromLatin1(f.folderId()), 423));
        else if (fault == QLatin1String("store"))
            f.server.addScriptedReply(
                scripted("POST", apiPath + QStringLiteral("meta-data/") + QString::fromLatin1(f.folderId()), 423));
        f.server.clearRequests();
        fetched.clear();

        const UploadOutcome outcome = upload(*handler, Handler::UploadMode(mode));
        QCOMPARE(outcome.code, code);
        QCOMPARE(outcome.message, message);
        QCOMPARE(outcome.unlockedBefore, unlockedBefore);
        QCOMPARE(f.apiCalls(), calls);
        QVERIFY(fetched.isEmpty()); // one route for every upload failure
        QCOMPARE(handler->isFolderLocked(), stillLocked);
        QCOMPARE(!f.server.e2eFolder(QStringLiteral("alice/enc")).lockToken.isEmpty(), stillLocked);
        // No row may leave anything stored, whichever step was refused.
        QVERIFY(!f.server.e2eFolder(QStringLiteral("alice/enc")).metadata.has_value());
        // A lock kept through a failed upload must still be releasable with the token the handler
        // holds. Failure adds abort to the DELETE, and the journal entry has to go too.
        if (stillLocked) {
            f.server.clearRequests();
            QCOMPARE(unlock(*handler, Handler::Failure), 200);
            QCOMPARE(f.apiCalls(), QStringList({ "DELETE lock abort" }));
            QVERIFY(f.journal->e2EeLockedFolder(handler->folderId()).isEmpty());
        }
    }

    // Two uploads under one lock update the metadata the first one created; once unlocked, the spent token is not
    // sent again: the next upload takes a new lock.
    void testUploadsUnderOneLockAndAfterIt()
    {
        Fixture f;
        QVERIFY(f.startWithApi(QStringLiteral("2.0"), _alice));
        auto handler = f.handler();
        QCOMPARE(fetch(*handler, Handler::AllowEmptyMetadata).first, 200);
        // The upload below stores metadata without any files; it exists to make the later ones
        // updates.
        f.server.clearRequests();
        QCOMPARE(upload(*handler, Handler::KeepLock).code, 200);
        // Copied while the lock is held, since the handler's token is empty after the release. The
        // check at the end shows that there really was a token to be spent.
        const QByteArray firstToken = handler->folderToken();
        handler->folderMetadata()->addEncryptedFile(entry(QStringLiteral("e1"), QStringLiteral("a.txt"), "text/plain"));
        QCOMPARE(upload(*handler, Handler::KeepLock).code, 200);
        // One lock for two uploads: the second reuses the token and has to notice that the first
        // created the metadata, so it sends a PUT.
        QCOMPARE(f.apiCalls(), QStringList({ "POST lock", "POST meta-data", "PUT meta-data" }));
        QCOMPARE(unlock(*handler, Handler::Success), 200);

        f.server.clearRequests();
        handler->folderMetadata()->addEncryptedFile(entry(QStringLiteral("e2"), QStringLiteral("b.txt"), "text/plain"));
        const UploadOutcome again = upload(*handler, Handler::DoNotKeepLock);
        QCOMPARE(again.code, 200);
        // A new POST lock shows that the handler did not fall back on the old token, although it
        // is the same object with the same metadata.
        QCOMPARE(f.apiCalls(), QStringList({ "POST lock", "PUT meta-data", "DELETE lock" }));
        QVERIFY(handler->folderToken().isEmpty());
        QVERIFY(!firstToken.isEmpty());

        auto reader = f.handler();
        QCOMPARE(fetch(*reader, Handler::NonEmptyMetadata).first, 200);
        QCOMPARE(plainNames(reader->folderMetadata()), QStringList({ "a.txt", "b.txt" }));
    }

    // An unlock after a failed operation leaves the metadata the lock found; one after a success keeps the change.
    void testUnlockWithFailureRestoresTheMetadata_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("names");
        // Both rows store "b.txt" under the lock with success. The result passed to the unlock
        // alone decides whether it stays.
        QTest::newRow("failure") << int(Handler::Failure) << QStringList({ "a.txt" });
        QTest::newRow("success") << int(Handler::Success) << QStringList({ "a.txt", "b.txt" });
    }
    void testUnlockWithFailureRestoresTheMetadata()
    {
        QFETCH(int, result);
        QFETCH(QStringList, names);
        Fixture f;
        QVERIFY(f.startWithApi(QStringLiteral("2.0"), _alice));
        auto writer = f.handler();
        QCOMPARE(fetch(*writer, Handler::AllowEmptyMetadata).first, 200);
        // Gives the folder a known state under a lock that is already released, so "a.txt" lies
        // outside what the second lock can undo.
        writer->folderMetadata()->addEncryptedFile(entry(QStringLiteral("e1"), QStringLiteral("a.txt"), "text/plain"));
        QCOMPARE(upload(*writer, Handler::DoNotKeepLock).code, 200);

        auto changer = f.handler();
        QCOMPARE(fetch(*changer, Handler::NonEmptyMetadata).first, 200);
        changer->folderMetadata()->addEncryptedFile(entry(QStringLiteral("e2"), QStringLiteral("b.txt"), "text/plain"));
        // The lock has to be kept: DoNotKeepLock would release it within the upload and leave
        // nothing for the unlock below to decide.
        QCOMPARE(upload(*changer, Handler::KeepLock).code, 200);
        QCOMPARE(unlock(*changer, Handler::UnlockFolderWithResult(result)), 200);

        auto reader = f.handler();
        QCOMPARE(fetch(*reader, Handler::NonEmptyMetadata).first, 200);
        QCOMPARE(plainNames(reader->folderMetadata()), names);
    }

    // Without a lock the unlock answers at once; a second call while the request runs adds nothing.
    void testUnlockWithoutLockAndTwice()
    {
        Fixture f;
        QVERIFY(f.startWithApi(QStringLiteral("2.0"), _alice));
        auto handler = f.handler();
        QSignalSpy unlocked(handler.get(), &Handler::folderUnlocked);
        handler->unlockFolder(Handler::Success);
        // Checked without running the event loop, so the signal must come from within
        // unlockFolder(). The 204 tells this answer apart from the 200 of a real unlock.
        QCOMPARE(unlocked.size(), 1);
        QCOMPARE(unlocked.first().at(1).toInt(), 204);

        QCOMPARE(fetch(*handler, Handler::AllowEmptyMetadata).first, 200);
        QCOMPARE(upload(*handler, Handler::KeepLock).code, 200);
        unlocked.clear();
        f.server.clearRequests();
        // Both calls are made before the event loop runs again, so the second is certain to find
        // the first request unanswered.
        handler->unlockFolder(Handler::Success);
        QVERIFY(handler->isUnlockRunning());
        handler->unlockFolder(Handler::Success);
        QVERIFY(unlocked.wait(10000));
        // Leaves time for a second signal, which the count below would then show.
        QTest::qWait(200);
        QCOMPARE(unlocked.size(), 1);
        QCOMPARE(unlocked.first().at(1).toInt(), 200);
        QCOMPARE(f.apiCalls(), QStringList({ "DELETE lock" }));
        QVERIFY(!handler->isUnlockRunning());
    }

    // A nested folder's metadata is made and read with the keys of the top-level folder it lies in.
    void testNestedFolder()
    {
        Fixture f;
        QVERIFY(f.startWithApi(QStringLiteral("2.0"), _alice));
        QVERIFY(f.makeEncryptedFolder(QStringLiteral("enc/d1")));
        // Without the top-level folder's metadata there are no keys to read or write it with.
        QCOMPARE(fetch(*f.handler(QStringLiteral("/enc/d1")), Handler::AllowEmptyMetadata).first, 404);

        auto top = f.handler();
        QCOMPARE(fetch(*top, Handler::AllowEmptyMetadata).first, 200);
        // The encrypted name "d1" is the name of the nested folder on the server; "sub" is what
        // the user would see.
        top->folderMetadata()->addEncryptedFile(entry(QStringLiteral("d1"), QStringLiteral("sub"), "inode/directory"));
        // Has to be stored before the nested fetch, which would otherwise fail like the one above.
        QCOMPARE(upload(*top, Handler::DoNotKeepLock).code, 200);

        // The same folder is given in three spellings in this test: "/enc/d1", "/enc/d1/" and
        // "enc/d1". They must lead to the same place, or the reader below would not find "c.txt".
        auto nested = f.handler(QStringLiteral("/enc/d1/"));
        QCOMPARE(fetch(*nested, Handler::AllowEmptyMetadata).first, 200);
        QVERIFY(!nested->folderMetadata()->isRootEncryptedFolder());
        nested->folderMetadata()->addEncryptedFile(entry(QStringLiteral("f1"), QStringLiteral("c.txt"), "text/plain"));
        QCOMPARE(upload(*nested, Handler::DoNotKeepLock).code, 200);

        auto reader = f.handler(QStringLiteral("enc/d1"));
        QCOMPARE(fetch(*reader, Handler::NonEmptyMetadata).first, 200);
        QCOMPARE(plainNames(reader->folderMetadata()), QStringList({ "c.txt" }));
        // Equal keys show that the nested metadata took over the top-level folder's key instead of
        // getting one of its own.
        QCOMPARE(
            reader->folderMetadata()->metadataKeyForDecryption(), top->folderMetadata()->metadataKeyForDecryption());
    }

    // Handed-in metadata of a folder without any is created with a POST; invalid arguments change nothing.
    void testPrefetchedMetadata()
    {
        Fixture f;
        QVERIFY(f.startWithApi(QStringLiteral("2.0"), _alice));
        // Built without metadata from a server, so it sets itself up as a new, empty root folder.
        // It is not usable until setupComplete.
        QSharedPointer<FolderMetadata> fresh(
            new FolderMetadata(f.account, QStringLiteral("/"), {}, RootEncryptedFolderInfo::makeDefault()));
        QSignalSpy ready(fresh.data(), &FolderMetadata::setupComplete);
        // Waits without looking at the spy first, so this relies on setupComplete being emitted
        // after the constructor has returned, from the event loop.
        QVERIFY(ready.wait(5000));
        QVERIFY(fresh->isValid());

        auto handler = f.handler();
        // An empty id must be refused as a whole: neither the id nor the metadata is taken over,
        // so the handler cannot end up with half of the pair.
        handler->setPrefetchedMetadataAndId(fresh, {});
        QVERIFY(handler->folderId().isEmpty());
        QVERIFY(!handler->folderMetadata());
        handler->setPrefetchedMetadataAndId(fresh, f.folderId());
        QCOMPARE(handler->folderId(), f.folderId());
        f.server.clearRequests();
        // No fetch came before, so the handler has to tell from the handed-in metadata that the
        // folder has none on the server yet and that a POST is due.
        QCOMPARE(upload(*handler, Handler::DoNotKeepLock).code, 200);
        QCOMPARE(f.apiCalls(), QStringList({ "POST lock", "POST meta-data", "DELETE lock" }));
    }
};

// Runs with a QCoreApplication, which supplies the event loop the waits need without a display.
// The moc output is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestEncryptedFolderMetadataHandler)
#include "tst_encryptedfoldermetadatahandler.moc"
