// Client status reports: the problem names, the records in their SQLite file, and the
// daily report to the test server with what counts as sent.

#include "account.h"
#include "clientstatusreporting.h"
#include "clientstatusreportingdatabase.h"
#include "clientstatusreportingnetwork.h"
#include "configfile.h"
#include "serverfixture.h"
#include "serverhelpers.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace TWC;

// QVariant storage of ScriptedReply is what lets testFailedReportKeepsRecords take it as a data
// column and fetch it again. The macro specialises a Qt template, so it has to stand outside any
// namespace.
Q_DECLARE_METATYPE(TWC::ScriptedReply)

namespace {

// Used both to script answers and to count requests, so the two cannot drift to different paths.
const QString diagnosticsPath = QStringLiteral("/ocs/v2.php/apps/security_guard/diagnostics");

// Fills the three fields the database checks: a status, the name belonging to it and a time that
// must not be 0. The count is left alone, because the database does the counting itself.
ClientStatusReportingRecord record(ClientStatusReportingStatus status, quint64 lastOccurrence)
{
    ClientStatusReportingRecord r;
    r._status = static_cast<qint32>(status);
    r._name = clientStatusstatusStringFromNumber(status);
    r._lastOccurrence = lastOccurrence;
    return r;
}

// Unsigned, like the last-sent time in the database, so the two compare without a sign conversion.
quint64 nowMs()
{
    return quint64(QDateTime::currentMSecsSinceEpoch());
}

// Builds the nested object {"security_guard": {"diagnostics": enabled}}, the switch
// testAccountSwitch and testTwoAccounts turn to make an account report.
QVariantMap reportingCapabilities(bool enabled)
{
    return capabilitiesWith({{QStringLiteral("security_guard"), QJsonObject{{QStringLiteral("diagnostics"), enabled}}}});
}

// An account on the test server with its database and a sender that only sends when told.
struct ReportFixture : ServerFixture<>
{
    // The sender works on this same object, so a test sees at once when records are deleted or the
    // last-sent time is set. Members go in reverse order: the sender first, then this reference,
    // and the base with the account last.
    QSharedPointer<ClientStatusReportingDatabase> database;
    std::unique_ptr<ClientStatusReportingNetwork> network;

    // The server and account must be up first, because both objects are built from account.data().
    // A false result also covers a database or sender that did not initialize, so callers wrap it
    // in QVERIFY.
    bool startReporting()
    {
        if (!start())
            return false;
        database = QSharedPointer<ClientStatusReportingDatabase>::create(account.data());
        network = std::make_unique<ClientStatusReportingNetwork>(account.data(), database);
        return database->isInitialized() && network->isInitialized();
    }

    // Called by name through the meta-object, so the string has to follow any renaming of the
    // method. The direct connection runs it before send() returns; the answer still needs the
    // event loop.
    void send() { QMetaObject::invokeMethod(network.get(), "sendReportToServer", Qt::DirectConnection); }

    // Counts what the server has logged, including requests given a scripted answer.
    // diagnosticsReports() differs: it holds just the reports that reached the real handler.
    int reportRequests() const { return int(requestsBelow(server, diagnosticsPath.toUtf8()).size()); }

    // Sends until the server saw `count` requests: each send while one is in flight does nothing.
    bool sendUntil(int count)
    {
        // Up to 500 rounds of 10 ms give the server about five seconds. The wait also runs the
        // event loop, without which no answer would arrive and the sender would stay busy.
        for (int i = 0; i < 500 && reportRequests() < count; ++i) {
            send();
            QTest::qWait(10);
        }
        // Equality rather than "at least", so a surplus request fails the test too.
        return reportRequests() == count;
    }
};

} // namespace

// The tests go from the names through the database and the sender up to the account's own switch.
// Each one builds its own accounts; what they share is the settings folder, which init() empties
// between them, and the static path override, which testDatabasePath clears again.
class TestClientStatusReporting : public QObject
{
    Q_OBJECT

    // Its own settings folder: the suite's tests share one home, and this one empties the folder.
    QTemporaryDir _confDir;

private slots:
    // The private folder has to be set before init() runs for the first time, since init() deletes
    // whatever folder ConfigFile names.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
    }

    // A server port comes round again, and with it an earlier test's database: each test starts without any.
    void init()
    {
        const QString folder = ConfigFile().configPath();
        // Guards the recursive delete below: if ConfigFile pointed anywhere else, a failed check
        // leaves init() before real settings are removed.
        QVERIFY(folder.startsWith(_confDir.path()));
        QVERIFY(QDir(folder).removeRecursively());
        // The settings folder, where the databases lie, exists once the program has saved its settings.
        QVERIFY(QDir().mkpath(folder));
    }

    // The statuses are given as plain numbers because the number is stored with each record;
    // inserting an enum value in the middle would shift the rows. An empty name marks a status
    // that must be refused with a warning.
    void testStatusNames_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("case clash") << 0 << QByteArray("DownloadError.CONFLICT_CASECLASH");
        QTest::newRow("invalid characters") << 1 << QByteArray("DownloadError.CONFLICT_INVALID_CHARACTERS");
        QTest::newRow("download server error") << 2 << QByteArray("DownloadError.SERVER_ERROR");
        QTest::newRow("hydration") << 3 << QByteArray("DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE");
        QTest::newRow("encryption") << 4 << QByteArray("E2EeError.General");
        QTest::newRow("upload server error") << 5 << QByteArray("UploadError.SERVER_ERROR");
        QTest::newRow("virus") << 6 << QByteArray("UploadResult.VIRUS_DETECTED");
        // Valid statuses run from 0 to 6, so 7 and -1 are the nearest values outside on either
        // side.
        QTest::newRow("count") << 7 << QByteArray();
        QTest::newRow("negative") << -1 << QByteArray();
    }

    void testStatusNames()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, name);
        // An expected message that does not come fails the test, so this also demands the warning.
        // For status 7 the pattern is "^Invalid status: 7$".
        if (name.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Invalid status: %1$").arg(status)));
        QCOMPARE(clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(status)), name);
    }

    // Opens the same file three times, each block closing it before the next one begins. What
    // survives from block to block is therefore what was really stored.
    void testDatabaseOpening()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        {
            ClientStatusReportingDatabase database(f.account.data());
            QVERIFY(database.isInitialized());
            // As long as the made-up hash written below, which thus differs in content and not in
            // length.
            QCOMPARE(database.getStatusNamesHash().size(), 32);
            QVERIFY(database.getClientStatusReportingRecords().isEmpty());
            // A new file has no last-sent time; reading it warns and yields 0, which makes a first
            // report due at once.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not get last sent report timestamp")));
            QCOMPARE(database.getLastSentReportTimestamp(), 0u);
            QVERIFY(database.setClientStatusReportingRecord(record(ClientStatusReportingStatus::HydrationFailure, 5)));
            // The order matters as well as the names: testRecords expects a column added later to
            // come last.
            QCOMPARE(database.getTableColumns(QStringLiteral("clientstatusreporting")),
                QList<QByteArray>({"name", "status", "count", "lastOccurrence"}));
        }
        {
            // The same names: the records stay.
            ClientStatusReportingDatabase database(f.account.data());
            QVERIFY(database.isInitialized());
            QCOMPARE(database.getClientStatusReportingRecords().size(), 1);
            // Makes the file look as if it had been written with another set of names, which the
            // next opening must notice.
            QVERIFY(database.setStatusNamesHash("0123456789abcdef0123456789abcdef"));
        }
        {
            // Records written under other names do not survive.
            ClientStatusReportingDatabase database(f.account.data());
            QVERIFY(database.isInitialized());
            QVERIFY(database.getClientStatusReportingRecords().isEmpty());
            // The foreign hash must be gone too. Were it kept, every later opening would find the
            // same mismatch and drop the records again.
            QVERIFY(database.getStatusNamesHash() != "0123456789abcdef0123456789abcdef");
        }
    }

    // Follows the one-row-per-problem rule. Two upload errors at 1000 and 2000 become one row with
    // count 2 and last occurrence 2000, while the single case clash keeps count 1.
    void testRecords()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        ClientStatusReportingDatabase database(f.account.data());
        QVERIFY(database.setClientStatusReportingRecord(record(ClientStatusReportingStatus::UploadServerError, 1000)));
        QVERIFY(database.setClientStatusReportingRecord(record(ClientStatusReportingStatus::DownloadCaseClash, 1500)));
        auto again = record(ClientStatusReportingStatus::UploadServerError, 2000);
        again._count = 40; // not taken: each report counts once
        QVERIFY(database.setClientStatusReportingRecord(again));

        const QList<ClientStatusReportingRecord> records = database.getClientStatusReportingRecords();
        QCOMPARE(records.size(), 2);
        // The upload error comes first although its status is 5 and the case clash's is 0: the
        // rows come back in the order they were first reported.
        QCOMPARE(records[0]._name, QByteArray("UploadError.SERVER_ERROR"));
        QCOMPARE(records[0]._status, 5);
        QCOMPARE(records[0]._count, 2u);
        QCOMPARE(records[0]._lastOccurrence, 2000u);
        QCOMPARE(records[1]._count, 1u);

        QVERIFY(database.deleteClientStatusReportingRecords());
        QVERIFY(database.getClientStatusReportingRecords().isEmpty());

        // Milliseconds since 1970 are far beyond 32 bits (about 4.29 thousand million), so this
        // value would come back changed if it were narrowed on the way.
        database.setLastSentReportTimestamp(1700000000123);
        QCOMPARE(database.getLastSentReportTimestamp(), 1700000000123u);

        // A later column: added once, with its index; a present one is left as it is.
        QVERIFY(database.addColumn(QStringLiteral("clientstatusreporting"), QStringLiteral("name"), QStringLiteral("VARCHAR(4096)"), false));
        // The first call adds the column and its index; the second finds it present and must still
        // report success, so that callers can repeat it on each start.
        QVERIFY(database.addColumn(QStringLiteral("clientstatusreporting"), QStringLiteral("origin"), QStringLiteral("INTEGER"), true));
        QVERIFY(database.addColumn(QStringLiteral("clientstatusreporting"), QStringLiteral("origin"), QStringLiteral("INTEGER"), true));
        QCOMPARE(database.getTableColumns(QStringLiteral("clientstatusreporting")).last(), QByteArray("origin"));
    }

    // Each row spoils one field and keeps the other two valid, so each of the three checks is
    // proved on its own.
    void testInvalidRecord_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<quint64>("lastOccurrence");
        QTest::newRow("no status") << -1 << QByteArray("DownloadError.SERVER_ERROR") << quint64(5);
        QTest::newRow("no name") << 2 << QByteArray() << quint64(5);
        QTest::newRow("no time") << 2 << QByteArray("DownloadError.SERVER_ERROR") << quint64(0);
    }

    // A refused record has to show in three ways: the warning, the error text in the result and a
    // table left empty.
    void testInvalidRecord()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, name);
        QFETCH(quint64, lastOccurrence);
        ServerFixture<> f;
        QVERIFY(f.start());
        ClientStatusReportingDatabase database(f.account.data());
        ClientStatusReportingRecord r;
        r._status = status;
        r._name = name;
        r._lastOccurrence = lastOccurrence;
        QTest::ignoreMessage(QtWarningMsg, "Failed to set ClientStatusReportingRecord");
        const auto result = database.setClientStatusReportingRecord(r);
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("Invalid parameter"));
        QVERIFY(database.getClientStatusReportingRecords().isEmpty());
    }

    // One file per user and server; the override wins for every account.
    void testDatabasePath()
    {
        // b differs from a in the user alone and c in the server alone, so each half of the key is
        // shown to count. No server is needed, as the path is worked out from the account's URL
        // and user.
        AccountPtr a = Account::create();
        a->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
        a->setDavUser(QStringLiteral("alice"));
        AccountPtr b = Account::create();
        b->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
        b->setDavUser(QStringLiteral("bob"));
        AccountPtr c = Account::create();
        c->setUrl(QUrl(QStringLiteral("https://other.example.org")));
        c->setDavUser(QStringLiteral("alice"));

        const QString path = ClientStatusReportingDatabase::makeDbPath(a.data());
        QVERIFY(QRegularExpression(QStringLiteral("/\\.userdata_[0-9a-f]{12}\\.db$")).match(path).hasMatch());
        // Recomputes the name from "user@url": the first 6 bytes of the MD5 digest give 12 hex
        // digits. Another formula would make the program look for a different file and leave the
        // stored records behind.
        QVERIFY(path.endsWith(QStringLiteral(".userdata_%1.db").arg(QString::fromLatin1(
            QCryptographicHash::hash("alice@https://cloud.example.org", QCryptographicHash::Md5).left(6).toHex()))));
        QVERIFY(ClientStatusReportingDatabase::makeDbPath(b.data()) != path);
        QVERIFY(ClientStatusReportingDatabase::makeDbPath(c.data()) != path);

        ClientStatusReportingDatabase::dbPathOverride = QStringLiteral("/tmp/elsewhere.db");
        QCOMPARE(ClientStatusReportingDatabase::makeDbPath(b.data()), QStringLiteral("/tmp/elsewhere.db"));
        // The override is static, so left in place it would send the databases of the later tests
        // to one common file.
        ClientStatusReportingDatabase::dbPathOverride.clear();
    }

    // The report's body, byte for byte.
    void testReportBody()
    {
        ReportFixture f;
        QVERIFY(f.startReporting());
        // Eight reports fold into five rows with counts 2, 1, 1, 3 and 1. The times are fixed, so
        // the body can be compared with a stored file; the later time wins, such as 1700000003300
        // for the upload error.
        for (const auto &r : {record(ClientStatusReportingStatus::DownloadCaseClash, 1700000000000),
                 record(ClientStatusReportingStatus::DownloadCaseClash, 1700000000500),
                 record(ClientStatusReportingStatus::DownloadInvalidCharacters, 1700000001000),
                 record(ClientStatusReportingStatus::DownloadServerError, 1700000002000),
                 record(ClientStatusReportingStatus::UploadServerError, 1700000003000),
                 record(ClientStatusReportingStatus::UploadServerError, 1700000003200),
                 record(ClientStatusReportingStatus::UploadServerError, 1700000003300),
                 record(ClientStatusReportingStatus::EncryptionError, 1700000004000)})
            QVERIFY(f.database->setClientStatusReportingRecord(r));

        // Taken before sending, as the lower bound for the last-sent time checked further down.
        const quint64 before = nowMs();
        f.send();
        // send() only starts the request, so the test has to wait for the server to see it.
        QTRY_COMPARE(f.server.diagnosticsReports().size(), 1);
        QFile fixture(QStringLiteral(VELDORA_TEST_DATA "/diagnostics-report.json"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        QCOMPARE(f.server.diagnosticsReports().first(), fixture.readAll());
        const LoggedRequest request = lastRequest(f.server);
        QCOMPARE(request.method, QByteArray("PUT"));
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));

        // Taken by the server: the records go, and no report is due for a day.
        QTRY_VERIFY(f.database->getClientStatusReportingRecords().isEmpty());
        QVERIFY(f.database->getLastSentReportTimestamp() >= before);
        // Without a new record an empty table would explain the silence; with one, only the fresh
        // last-sent time can hold the second report back.
        QVERIFY(f.database->setClientStatusReportingRecord(record(ClientStatusReportingStatus::UploadVirusDetected, 5)));
        f.send();
        // That nothing arrives cannot be polled for, so a fixed pause gives a wrongly sent request
        // time to show up.
        QTest::qWait(100);
        QCOMPARE(f.reportRequests(), 1);
    }

    // "A day ago" adds one minute to 24 hours (86460000 ms), so the row does not hang on the exact
    // limit. "Clock set back" puts the last report an hour into the future; waiting for the clock
    // to catch up would delay reports, so it counts as due.
    void testWhenDue_data()
    {
        QTest::addColumn<qint64>("lastSentAgo"); // ms before now; negative: in the future
        QTest::addColumn<bool>("withRecords");
        QTest::addColumn<bool>("sent");
        QTest::newRow("a day ago") << qint64(24 * 3600 * 1000 + 60000) << true << true;
        QTest::newRow("an hour ago") << qint64(3600 * 1000) << true << false;
        QTest::newRow("clock set back") << qint64(-3600 * 1000) << true << true;
        QTest::newRow("nothing to report") << qint64(24 * 3600 * 1000 + 60000) << false << false;
    }

    void testWhenDue()
    {
        QFETCH(qint64, lastSentAgo);
        QFETCH(bool, withRecords);
        QFETCH(bool, sent);
        ReportFixture f;
        QVERIFY(f.startReporting());
        // Subtracts as signed numbers, since lastSentAgo may be negative: -3600000 gives a time
        // one hour from now.
        const quint64 lastSent = quint64(qint64(nowMs()) - lastSentAgo);
        f.database->setLastSentReportTimestamp(lastSent);
        if (withRecords)
            QVERIFY(f.database->setClientStatusReportingRecord(record(ClientStatusReportingStatus::HydrationFailure, 7)));

        f.send();
        if (sent) {
            QTRY_COMPARE(f.server.diagnosticsReports().size(), 1);
            // Tests for a change and not for a larger value: after "clock set back" the new time
            // is smaller than the old one.
            QTRY_VERIFY(f.database->getLastSentReportTimestamp() != lastSent);
        } else {
            QTest::qWait(100);
            QCOMPARE(f.reportRequests(), 0);
            // An attempt that sends nothing must leave the time as it was, or the next real report
            // would be put off.
            QCOMPARE(f.database->getLastSentReportTimestamp(), lastSent);
        }
    }

    // Only an answer of the server with an OCS success counts; otherwise the records wait for the next try.
    void testFailedReportKeepsRecords_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        // A fully successful body, used again for the 500 and the cut reply, so that those rows
        // fail through the HTTP status or the broken connection and not through their content.
        const QByteArray ok("{\"ocs\":{\"meta\":{\"status\":\"ok\",\"statuscode\":200},\"data\":[]}}");
        QTest::newRow("refused login") << scripted("PUT", diagnosticsPath, 401, "{\"ocs\":{\"meta\":{\"statuscode\":997}}}");
        QTest::newRow("server error") << scripted("PUT", diagnosticsPath, 500, ok);
        QTest::newRow("not OCS") << scripted("PUT", diagnosticsPath, 200, "<html>maintenance</html>");
        // A success by HTTP status, but with no OCS answer in it, so it does not count as taken.
        QTest::newRow("empty 204") << scripted("PUT", diagnosticsPath, 204);
        // Here HTTP reports 200 and only the status code inside the body tells of the failure.
        QTest::newRow("OCS failure") << scripted("PUT", diagnosticsPath, 200, "{\"ocs\":{\"meta\":{\"statuscode\":400}}}");
        ScriptedReply cut = scripted("PUT", diagnosticsPath, 200, ok);
        // The answer breaks off after 10 bytes, although its status line already said 200.
        cut.cutAfterBodyBytes = 10;
        QTest::newRow("connection cut") << cut;
    }

    void testFailedReportKeepsRecords()
    {
        QFETCH(ScriptedReply, reply);
        ReportFixture f;
        QVERIFY(f.startReporting());
        QVERIFY(f.database->setClientStatusReportingRecord(record(ClientStatusReportingStatus::DownloadServerError, 9)));
        // The scripted answer serves one request; the next one goes to the real handler, which
        // ends the test with a successful report.
        f.server.addScriptedReply(reply);

        f.send();
        // A second request goes out only once the first has come back and left the records
        // (and no last-sent time): the failure did not count as sent.
        QVERIFY(f.sendUntil(2));
        QTRY_COMPARE(f.server.diagnosticsReports().size(), 1); // the second, by the real handler
        QTRY_VERIFY(f.database->getClientStatusReportingRecords().isEmpty());
    }

    // A report still waiting for its answer is not sent a second time.
    void testOneReportInFlight()
    {
        ReportFixture f;
        QVERIFY(f.startReporting());
        QVERIFY(f.database->setClientStatusReportingRecord(record(ClientStatusReportingStatus::EncryptionError, 9)));
        // The reply holds the request back for 400 ms, and the report still reaches the real
        // handler afterwards, as diagnosticsReports() shows below.
        ScriptedReply slow = scripted("PUT", diagnosticsPath, 0);
        slow.delayMs = 400;
        f.server.addScriptedReply(slow);

        f.send();
        // Waits until the request is at the server, so the two sends that follow surely meet one
        // that is still unanswered.
        QTRY_COMPARE(f.reportRequests(), 1);
        f.send();
        f.send();
        QTRY_COMPARE(f.server.diagnosticsReports().size(), 1);
        QTRY_VERIFY(f.database->getClientStatusReportingRecords().isEmpty());
        // Read after the records are gone, when the exchange is over; had the extra sends gone
        // through, the count would be 3.
        QCOMPARE(f.reportRequests(), 1);
    }

    // The send attempts run on a repeating two-minute timer; a shorter one shows the path.
    void testSendTimer()
    {
        ReportFixture f;
        QVERIFY(f.startReporting());
        // Finds the timer by type among the sender's children, so it has to stay a child object of
        // the sender.
        auto timer = f.network->findChild<QTimer *>();
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QVERIFY(!timer->isSingleShot());
        QCOMPARE(timer->interval(), 120000);
        QTest::qWait(50);
        QCOMPARE(f.reportRequests(), 0); // nothing before the first time-out

        QVERIFY(f.database->setClientStatusReportingRecord(record(ClientStatusReportingStatus::UploadVirusDetected, 9)));
        // Changing the interval of a running timer restarts it, so the next time-out comes after
        // 20 ms instead of two minutes. No report was sent before, so one is due.
        timer->setInterval(20);
        QTRY_COMPARE(f.server.diagnosticsReports().size(), 1);
    }

    // Reports through the object the account uses: two valid statuses and two out of range. The
    // invalid ones must warn and leave no row, so one row with count 2 remains.
    void testReportingObject()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        ClientStatusReporting reporting(f.account.data());
        reporting.reportClientStatus(ClientStatusReportingStatus::UploadServerError);
        reporting.reportClientStatus(ClientStatusReportingStatus::UploadServerError);
        QTest::ignoreMessage(QtWarningMsg, "Trying to report invalid status: 7");
        reporting.reportClientStatus(ClientStatusReportingStatus::Count);
        QTest::ignoreMessage(QtWarningMsg, "Trying to report invalid status: -1");
        reporting.reportClientStatus(static_cast<ClientStatusReportingStatus>(-1));

        // A second connection to the same file, opened while the reporting object is still alive,
        // so the records must already have been written.
        ClientStatusReportingDatabase database(f.account.data());
        const auto records = database.getClientStatusReportingRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first()._count, 2u);
        // The object stamps the time itself; a minute of slack keeps a slow machine from failing
        // the test.
        QVERIFY(records.first()._lastOccurrence >= nowMs() - 60000);
    }

    // The account reports only while the capabilities ask for it; switching off keeps the file.
    void testAccountSwitch()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // Opened by the test before the account reports anything, so the first check reads an
        // existing, empty table. It stays open to watch the file from outside the account.
        ClientStatusReportingDatabase database(f.account.data());

        // Capabilities without the switch mean no reporting, so this call must vanish silently.
        f.account->reportClientStatus(ClientStatusReportingStatus::DownloadCaseClash);
        QVERIFY(database.getClientStatusReportingRecords().isEmpty());

        f.account->setCapabilities(reportingCapabilities(true));
        f.account->reportClientStatus(ClientStatusReportingStatus::DownloadCaseClash);
        f.account->setCapabilities(reportingCapabilities(true)); // the same object goes on
        f.account->reportClientStatus(ClientStatusReportingStatus::DownloadCaseClash);
        QCOMPARE(database.getClientStatusReportingRecords().size(), 1);
        QCOMPARE(database.getClientStatusReportingRecords().first()._count, 2u);

        f.account->setCapabilities(reportingCapabilities(false));
        // The third report falls after switching off, so the count stays at 2, and the earlier
        // records are still readable.
        f.account->reportClientStatus(ClientStatusReportingStatus::DownloadCaseClash);
        QCOMPARE(database.getClientStatusReportingRecords().first()._count, 2u);
        QVERIFY(QFile::exists(ClientStatusReportingDatabase::makeDbPath(f.account.data())));
    }

    // Two accounts keep their records apart.
    void testTwoAccounts()
    {
        // Two running servers listen on different ports, so the URLs differ and with them the
        // database paths.
        ServerFixture<> a;
        ServerFixture<> b;
        QVERIFY(a.start());
        QVERIFY(b.start());
        a.account->setCapabilities(reportingCapabilities(true));
        b.account->setCapabilities(reportingCapabilities(true));
        a.account->reportClientStatus(ClientStatusReportingStatus::HydrationFailure);
        b.account->reportClientStatus(ClientStatusReportingStatus::EncryptionError);
        b.account->reportClientStatus(ClientStatusReportingStatus::EncryptionError);

        // The temporary databases close at the end of each statement; the lists are held by value.
        // Different statuses and counts on the two sides would reveal mixed-up records.
        const auto recordsA = ClientStatusReportingDatabase(a.account.data()).getClientStatusReportingRecords();
        const auto recordsB = ClientStatusReportingDatabase(b.account.data()).getClientStatusReportingRecords();
        QCOMPARE(recordsA.size(), 1);
        QCOMPARE(recordsA.first()._status, 3);
        QCOMPARE(recordsB.size(), 1);
        QCOMPARE(recordsB.first()._count, 2u);
    }
};

// Runs with a QCoreApplication: the network and timers need its event loop, but no display is
// required. The moc include below is needed because the Q_OBJECT class is declared in this source
// file.
QTEST_GUILESS_MAIN(TestClientStatusReporting)
#include "tst_clientstatusreporting.moc"
