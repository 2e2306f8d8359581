// Server notifications against the test server: one fetch with its ETag, the actions of a
// notification, chat replies, and the call state a ringing call window watches.
#include "account.h"
#include "accountstate.h"
#include "configfile.h"
#include "connectionclock.h"
#include "logcapture.h"
#include "serverfixture.h"
#include "tray/callstatechecker.h"
#include "tray/notificationconfirmjob.h"
#include "tray/parloreply.h"
#include "tray/servernotificationhandler.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace TWC;

// Lets QTest carry a ScriptedReply in a data column. The macro has to stand outside any namespace
// and before the first QFETCH of the type.
Q_DECLARE_METATYPE(TWC::ScriptedReply)

namespace {

// Stands in for the connection clock so that a test decides what time it is. Time stands still
// until a test assigns `now`, and the elapsed count stays at 0 for good.
class ManualClock : public ConnectionClock {
public:
    qint64 elapsedMsecs() const override { return 0; }
    QDateTime currentDateTimeUtc() const override { return now; }
    QDateTime now = QDateTime(QDate(2026, 12, 28), QTime(12, 0), Qt::UTC);
};

// Has a login but claims not to be ready. Since fetchFromKeychain does nothing, that never
// changes, and the account stays in this state for as long as a test needs it.
class NotReadyCredentials : public FixedLoginCredentials {
public:
    using FixedLoginCredentials::FixedLoginCredentials;
    bool ready() const override { return false; }
    // Still waiting for the keychain.
    void fetchFromKeychain(const QString & = QString()) override { }
};

const QString notificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");
// The tests append this path to the server's address with mid(1): the address already ends in a
// slash, and the path's own would double it.
const QString actionPath = QStringLiteral("/ocs/v2.php/apps/test/action");
const QString chatPath = QStringLiteral("/ocs/v2.php/apps/vossel/api/v1/chat/");

// Takes whole statuscode elements and not a number, so a test can pass two of them or an
// unreadable one. The status text says "ok" whatever the code is.
QByteArray ocsXml(const QByteArray &statusCodes)
{
    return "<?xml version=\"1.0\"?>\n<ocs><meta><status>ok</status>" + statusCodes + "</meta><data/></ocs>";
}

// What one fetch emitted, in order, and whether its handler went.
struct Fetch {
    bool started = false;
    bool deleted = false;
    // The names "notifications", "calls" and "finished", one for each signal as it came, so that
    // order and repeats can be checked.
    QStringList events;
    ActivityList notifications;
    ActivityList calls;
};

// Runs one ServerNotificationHandler from start to end. The handler deletes itself, so nothing is
// deleted here; the guard turning null marks the end. A false `deleted` means it was still there
// after ten seconds.
Fetch fetch(AccountState *state)
{
    Fetch result;
    auto *handler = new ServerNotificationHandler(state);
    QPointer<ServerNotificationHandler> guard(handler);
    QObject::connect(handler, &ServerNotificationHandler::newNotificationList, [&result](const ActivityList &list) {
        result.events.append(QStringLiteral("notifications"));
        result.notifications = list;
    });
    QObject::connect(handler, &ServerNotificationHandler::newIncomingCallsList, [&result](const ActivityList &list) {
        result.events.append(QStringLiteral("calls"));
        result.calls = list;
    });
    QObject::connect(handler, &ServerNotificationHandler::jobFinished, [&result] { result.events.append(QStringLiteral("finished")); });
    result.started = handler->startFetchNotifications();
    // Waiting for the deletion and not for jobFinished also records whatever the handler emits
    // after that signal.
    result.deleted = waitUntil([&guard] { return guard.isNull(); }, 10000);
    return result;
}

// JSON numbers are doubles, so an id is exact up to 2^53. The time is written as ISO text without
// milliseconds, which cuts it down to the whole second.
QJsonObject notificationObject(qint64 id, const QString &objectType, const QDateTime &when)
{
    return { { QStringLiteral("notification_id"), double(id) }, { QStringLiteral("object_type"), objectType },
        { QStringLiteral("object_id"), QStringLiteral("tok") }, { QStringLiteral("subject"), QStringLiteral("n%1").arg(id) },
        { QStringLiteral("datetime"), when.toString(Qt::ISODate) } };
}

} // namespace

// The tests share one server, one connected account state and one hand-set clock. init clears
// scripted replies, logged requests, notifications and the stored ETag before each test and each
// data row. Handlers, confirm jobs and replies delete themselves, so tests follow them through a
// QPointer or a spy and do not delete them.
class TestTrayNotifications : public QObject {
    Q_OBJECT

    ServerFixture<KnownCredentials> _f;
    ServerFixture<KnownCredentials> _other;
    QTemporaryDir _confDir;
    ManualClock _clock;
    AccountStatePtr _state;

    // Paths are matched against the request target as sent, so a token in them has to be
    // percent-encoded the way it goes over the wire.
    static QList<LoggedRequest> requestsOn(const TestServer &server, const QString &path) { return requestsBelow(server, path.toUtf8()); }

    // Held by its shared pointer: the state's own connection checks hold it that way too.
    AccountStatePtr connectedState(const AccountPtr &account)
    {
        AccountStatePtr state(new AccountState(account));
        state->setState(AccountState::Connected);
        return state;
    }

private slots:
    void initTestCase()
    {
        // Settings go to a temporary folder, away from those of the user who runs the tests.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        QVERIFY(_f.start());
        QVERIFY(_other.start());
        _f.server.setCapabilities(withNotifications(TestServer::defaultCapabilities()));
        _f.account->setCapabilities(withNotifications(TestServer::defaultCapabilities()).toVariantMap());
        _state = connectedState(_f.account);
        QVERIFY(_state->isConnected());
        ConnectionClock::setInstance(&_clock);
    }

    // The clock instance is a plain pointer to a member of this object, so it is withdrawn before
    // the object goes.
    void cleanupTestCase() { ConnectionClock::setInstance(nullptr); }

    void init()
    {
        _f.server.clearScriptedReplies();
        _f.server.clearRequests();
        _other.server.clearRequests();
        _f.server.setNotifications(ServerFixture<>::user, {});
        // With an ETag left from the row before, the first fetch would be conditional and might
        // get a 304 in place of the list.
        _state->setNotificationsEtagResponseHeader({});
    }

    void fetchReplies_data()
    {
        QTest::addColumn<int>("seeded"); // notifications on the server, the first a call
        QTest::addColumn<QString>("etag"); // "": none stored; "current": the server's; else stored as given
        QTest::addColumn<ScriptedReply>("script");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("calls");
        QTest::addColumn<bool>("etagStored");
        const QStringList lists { QStringLiteral("notifications"), QStringLiteral("calls"), QStringLiteral("finished") };
        const QStringList finishedOnly { QStringLiteral("finished") };
        // A reply for a path that no test asks for. It lets fetchReplies add a script in every row
        // without a special case.
        ScriptedReply none;
        none.path = QStringLiteral("/nothing");
        ScriptedReply noEtag;
        noEtag.method = "GET";
        noEtag.path = notificationsPath;
        noEtag.removeHeaders = { "ETag" };
        ScriptedReply sameEtag;
        sameEtag.method = "GET";
        sameEtag.path = notificationsPath;
        sameEtag.status = 200;
        sameEtag.headers = { { "ETag", "\"seen\"" }, { "Content-Type", "application/json" } };
        // The body does hold a notification. That no list is emitted for it shows that the
        // matching ETag alone decides, even with status 200.
        sameEtag.body = R"({"ocs":{"meta":{"statuscode":200},"data":[{"notification_id":1}]}})";
        ScriptedReply failure = sameEtag;
        failure.status = 500;
        failure.headers = {};
        failure.body = "oops";

        QTest::newRow("a list") << 3 << QString() << none << lists << 1 << true;
        QTest::newRow("empty data") << 0 << QString() << none << lists << 0 << true;
        // Two notifications are on the server, one of them a call, but the lists are not emitted
        // again and the call does not ring a second time.
        QTest::newRow("304") << 2 << QStringLiteral("current") << none << finishedOnly << 0 << true;
        // The list is processed all the same; with no ETag to store, the next fetch is
        // unconditional again.
        QTest::newRow("200 without an ETag") << 2 << QString() << noEtag << lists << 1 << false;
        QTest::newRow("200 with the ETag last processed") << 0 << QStringLiteral("\"seen\"") << sameEtag << finishedOnly << 0 << true;
        QTest::newRow("500") << 0 << QString() << failure << finishedOnly << 0 << false;
    }

    // Both lists then jobFinished for a list that is news; jobFinished alone otherwise; the handler goes either way.
    void fetchReplies()
    {
        QFETCH(int, seeded);
        QFETCH(QString, etag);
        QFETCH(ScriptedReply, script);
        QFETCH(QStringList, events);
        QFETCH(int, calls);
        QFETCH(bool, etagStored);
        QJsonArray list;
        // Ids count up from 1 and the first entry is a call. All are ten seconds old by the test
        // clock, well inside the two minutes in which a call rings.
        for (int i = 0; i < seeded; ++i)
            list.append(notificationObject(i + 1, i == 0 ? QStringLiteral("call") : QStringLiteral("files"), _clock.now.addSecs(-10)));
        _f.server.setNotifications(ServerFixture<>::user, list);
        // For "current" an earlier fetch stores the server's real ETag. Its three events confirm
        // that the list was delivered once before the fetch under test.
        if (etag == QLatin1String("current"))
            QCOMPARE(fetch(_state.data()).events.size(), 3);
        else
            _state->setNotificationsEtagResponseHeader(etag.toUtf8());
        _f.server.addScriptedReply(script);

        const Fetch got = fetch(_state.data());
        QVERIFY(got.started);
        QVERIFY(got.deleted);
        QCOMPARE(got.events, events);
        if (events.size() == 3) {
            QCOMPARE(got.notifications.size(), seeded);
            for (int i = 0; i < seeded; ++i)
                QCOMPARE(got.notifications.at(i)._id, qint64(i + 1));
        }
        QCOMPARE(got.calls.size(), calls);
        QCOMPARE(!_state->notificationsEtagResponseHeader().isEmpty(), etagStored);
    }

    // The request as it goes out: the path, JSON, the OCS header and the stored ETag; the same list again is a 304.
    void fetchWire()
    {
        _f.server.setNotifications(ServerFixture<>::user, QJsonArray { notificationObject(5, QStringLiteral("files"), _clock.now) });
        QCOMPARE(fetch(_state.data()).notifications.size(), 1);
        const QByteArray etag = _state->notificationsEtagResponseHeader();
        QVERIFY(!etag.isEmpty());
        QCOMPARE(fetch(_state.data()).events, QStringList { QStringLiteral("finished") });
        const QList<LoggedRequest> requests = requestsOn(_f.server, notificationsPath);
        QCOMPARE(requests.size(), 2);
        // The second request is the one that can carry an ETag: init emptied the stored one, and
        // the first answer filled it.
        const LoggedRequest &second = requests.at(1);
        QCOMPARE(second.method, QByteArray("GET"));
        const QUrl target(QString::fromUtf8(second.target));
        QCOMPARE(target.path(), notificationsPath);
        QCOMPARE(QUrlQuery(target).queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
        QCOMPARE(second.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(second.header("If-None-Match"), etag);
        QCOMPARE(requests.at(0).header("If-None-Match"), QByteArray());
    }

    // A hostile list gives an entry for every element and sends nothing anywhere but the one fetch.
    void hostileList()
    {
        // Written with single quotes.
        QByteArray json = "[7, 'x', null, [],"
                          " {'notification_id': 1e300, 'object_type': 'chat', 'object_id': '../../x/1'},"
                          " {'notification_id': '13', 'object_type': 'call', 'object_id': 'a/b', 'datetime': 'yesterday',"
                          "  'subjectRichParameters': {'user': {'id': '../../../remote.php/dav/files/alice'}}},"
                          " {'object_type': 'files', 'link': 'javascript:x', 'actions': [{'label': '%zz', 'link': 'file:///etc/passwd', 'type': 'WEB'}]},"
                          " {'object_type': 'files', 'link': '//other.host/x', 'subject': 5, 'shouldNotify': {}}]";
        // Replaces every single quote, so none of the values may contain an apostrophe.
        json.replace('\'', '"');
        const QJsonArray list = QJsonDocument::fromJson(json).array();
        // Text that fails to parse would give an empty array, and the test would then prove
        // nothing.
        QCOMPARE(list.size(), 8);
        _f.server.setNotifications(ServerFixture<>::user, list);
        const Fetch got = fetch(_state.data());
        QCOMPARE(got.events.size(), 3);
        QCOMPARE(got.notifications.size(), 8);
        // One entry is of type "call", but its time "yesterday" cannot be read, so it is listed
        // without ringing.
        QVERIFY(got.calls.isEmpty());
        QCOMPARE(got.notifications.at(4).parloNotificationData.conversationToken, QStringLiteral(".."));
        // Each slash in the user's id becomes "%2F", so the id stays one segment of the avatar
        // address and does not climb to "remote.php".
        QCOMPARE(got.notifications.at(5).parloNotificationData.userAvatar,
            _f.server.url().toString() + QStringLiteral("index.php/avatar/..%2F..%2F..%2Fremote.php%2Fdav%2Ffiles%2Falice/128"));
        QVERIFY(got.notifications.at(6)._linkUrl.isEmpty());
        // A request set off by an entry gets time to reach the server before the log is read.
        QTest::qWait(200);
        // The account's own checks may run meanwhile; no request follows from an entry.
        for (const LoggedRequest &request : _f.server.requests()) {
            const bool app = request.target.startsWith("/ocs/v2.php/apps/");
            QVERIFY2(!request.target.contains("avatar") && (!app || request.target.startsWith(notificationsPath.toUtf8())),
                request.target.constData());
        }
    }

    // The calls that ring are told by the tray's clock.
    void callAgeOnTheClock_data()
    {
        // The limit of two minutes is exclusive: 119 s still rings and 120 s does not. A time
        // ahead of the clock counts as new.
        QTest::addColumn<qint64>("ago");
        QTest::addColumn<bool>("rings");
        QTest::newRow("119 s") << qint64(119) << true;
        QTest::newRow("120 s") << qint64(120) << false;
        QTest::newRow("in the future") << qint64(-30) << true;
    }

    void callAgeOnTheClock()
    {
        QFETCH(qint64, ago);
        QFETCH(bool, rings);
        // The test clock is set three days back. Judged by the real time each call would be three
        // days old and none would ring.
        _clock.now = QDateTime::currentDateTimeUtc().addDays(-3);
        _f.server.setNotifications(ServerFixture<>::user, QJsonArray { notificationObject(1, QStringLiteral("call"), _clock.now.addSecs(-ago)) });
        const Fetch got = fetch(_state.data());
        // Put back before the checks, since a failed QCOMPARE leaves the function at once and
        // later tests use the same clock.
        _clock.now = ManualClock().now;
        QCOMPARE(got.notifications.size(), 1);
        QCOMPARE(got.calls.size(), rings ? 1 : 0);
    }

    void unusableAccount_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("null") << QStringLiteral("null");
        QTest::newRow("offline") << QStringLiteral("offline");
        QTest::newRow("credentials not ready") << QStringLiteral("unready");
        QTest::newRow("notifications off") << QStringLiteral("off");
    }

    // No request and no signal; the handler goes all the same.
    void unusableAccount()
    {
        QFETCH(QString, kind);
        AccountStatePtr state;
        if (kind == QLatin1String("offline")) {
            state = AccountStatePtr(new AccountState(makeAccount(_f.server.url(), new KnownCredentials(ServerFixture<>::user, ServerFixture<>::password))));
        } else if (kind == QLatin1String("unready")) {
            AccountPtr account = makeAccount(_f.server.url(), new NotReadyCredentials(ServerFixture<>::user, ServerFixture<>::password));
            state = connectedState(account);
        } else if (kind == QLatin1String("off")) {
            AccountPtr account = makeAccount(_f.server.url(), new KnownCredentials(ServerFixture<>::user, ServerFixture<>::password));
            account->setCapabilities(TestServer::defaultCapabilities().toVariantMap());
            state = connectedState(account);
        }
        const Fetch got = fetch(state.data());
        QVERIFY(!got.started);
        QVERIFY(got.deleted);
        QVERIFY(got.events.isEmpty());
        QCOMPARE(requestsOn(_f.server, notificationsPath).size(), 0);
    }

    void confirmReplies_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code"); // -1: networkError alone, with the HTTP status
        QTest::newRow("xml 100") << 200 << ocsXml("<statuscode>100</statuscode>") << 100;
        QTest::newRow("xml 200") << 200 << ocsXml("<statuscode>200</statuscode>") << 200;
        QTest::newRow("xml 202") << 200 << ocsXml("<statuscode>202</statuscode>") << 202;
        // HTTP succeeded, yet the code is 404: it comes from the XML and not from the HTTP status.
        QTest::newRow("xml 404") << 200 << ocsXml("<statuscode>404</statuscode>") << 404;
        QTest::newRow("xml abc") << 200 << ocsXml("<statuscode>abc</statuscode>") << 0;
        // With two elements the first one counts: 404, not 100.
        QTest::newRow("two status codes") << 200 << ocsXml("<statuscode>404</statuscode><statuscode>100</statuscode>") << 404;
        // The number does not fit an int, so the conversion fails and gives 0, as it does for
        // "abc".
        QTest::newRow("overflow") << 200 << ocsXml("<statuscode>99999999999999999999</statuscode>") << 0;
        // The job reads XML. The 100 in this JSON body is not found, and the code stays 0.
        QTest::newRow("json") << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":100}}})") << 0;
        QTest::newRow("empty") << 200 << QByteArray() << 0;
        // The body claims success with 100, but a failed HTTP request is not read for a code.
        QTest::newRow("http 500") << 500 << ocsXml("<statuscode>100</statuscode>") << -1;
    }

    // The code the job reports; a failed request reports networkError and nothing more.
    void confirmReplies()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        ScriptedReply reply;
        reply.path = actionPath;
        reply.status = httpStatus;
        reply.headers = { { "Content-Type", "text/xml" } };
        reply.body = body;
        _f.server.addScriptedReply(reply);
        auto *job = new NotificationConfirmJob(_f.account);
        QPointer<NotificationConfirmJob> guard(job);
        job->setLinkAndVerb(QUrl(_f.server.url().toString() + actionPath.mid(1)), "POST");
        // The spies are made before the start and keep their records after the job is gone, so
        // they can be read once guard is null.
        QSignalSpy finished(job, &NotificationConfirmJob::jobFinished);
        QSignalSpy failed(job, &AbstractNetworkJob::networkError);
        job->start();
        // The job deletes itself after reporting. Waiting for that, and not for the signal, would
        // show a second report too.
        QVERIFY(waitUntil([&] { return guard.isNull(); }, 10000));
        if (code < 0) {
            QCOMPARE(failed.size(), 1);
            QCOMPARE(finished.size(), 0);
        } else {
            QCOMPARE(failed.size(), 0);
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished.first().at(0).toString(), QString::fromUtf8(body));
            QCOMPARE(finished.first().at(1).toInt(), code);
        }
    }

    // Every verb goes out with both headers and no body.
    void confirmRequestShape()
    {
        for (const QByteArray &verb : { QByteArray("GET"), QByteArray("PUT"), QByteArray("POST"), QByteArray("DELETE") }) {
            _f.server.clearRequests();
            auto *job = new NotificationConfirmJob(_f.account);
            job->setLinkAndVerb(QUrl(_f.server.url().toString() + actionPath.mid(1)), verb);
            QSignalSpy finished(job, &NotificationConfirmJob::jobFinished);
            QSignalSpy failed(job, &AbstractNetworkJob::networkError);
            job->start();
            // Either signal ends the wait: this test looks at the request's shape, not at its
            // outcome.
            QVERIFY(waitUntil([&] { return finished.size() + failed.size() == 1; }, 10000));
            const QList<LoggedRequest> requests = requestsOn(_f.server, actionPath);
            QCOMPARE(requests.size(), 1);
            QCOMPARE(requests.first().method, verb);
            QCOMPARE(requests.first().header("Ocs-APIREQUEST"), QByteArray("true"));
            QCOMPARE(requests.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
            QCOMPARE(requests.first().bodySize, 0);
            QVERIFY(!QUrl(QString::fromUtf8(requests.first().target)).hasQuery());
        }
    }

    // A link on another server goes there without the account's login or cookies.
    void confirmElsewhereWithoutCredentials()
    {
        // A signed-in request first, so the account holds a session cookie of its server.
        QCOMPARE(fetchStatus(_f.account), 200);
        QVERIFY(fetch(_state.data()).started);
        const QList<LoggedRequest> fetched = requestsOn(_f.server, notificationsPath);
        QVERIFY(!fetched.isEmpty());
        auto *job = new NotificationConfirmJob(_f.account);
        job->setLinkAndVerb(QUrl(_other.server.url().toString() + actionPath.mid(1)), "POST");
        QSignalSpy finished(job, &NotificationConfirmJob::jobFinished);
        QSignalSpy failed(job, &AbstractNetworkJob::networkError);
        job->start();
        QVERIFY(waitUntil([&] { return finished.size() + failed.size() == 1; }, 10000));
        const QList<LoggedRequest> requests = requestsOn(_other.server, actionPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Authorization"), QByteArray());
        // Cookies are matched by host and not by port, so for two servers on one machine a shared
        // cookie jar alone would not hold the session cookie back.
        QCOMPARE(requests.first().header("Cookie"), QByteArray());
        // The account's own server still gets both.
        QCOMPARE(fetch(_state.data()).started, true);
        const LoggedRequest own = requestsOn(_f.server, notificationsPath).constLast();
        // Either is enough: a live session cookie can take the place of the login. The request is
        // the last one logged for this path, so it was sent after the one to the other server.
        QVERIFY(!own.header("Authorization").isEmpty() || !own.header("Cookie").isEmpty());
    }

    void confirmRefusedLinks_data()
    {
        QTest::addColumn<QUrl>("link");
        QTest::newRow("empty") << QUrl();
        // The bracket of the IPv6 address is never closed, so QUrl cannot parse this and is
        // invalid.
        QTest::newRow("invalid") << QUrl(QStringLiteral("http://[::1"));
        QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/passwd"));
        QTest::newRow("javascript") << QUrl(QStringLiteral("javascript:x"));
        QTest::newRow("no host") << QUrl(QStringLiteral("/ocs/v2.php/apps/test/action"));
    }

    // No request; one jobFinished with no text and code 0, after start has returned; the job goes.
    void confirmRefusedLinks()
    {
        QFETCH(QUrl, link);
        auto *job = new NotificationConfirmJob(_f.account);
        QPointer<NotificationConfirmJob> guard(job);
        job->setLinkAndVerb(link, "POST");
        QSignalSpy finished(job, &NotificationConfirmJob::jobFinished);
        QSignalSpy failed(job, &AbstractNetworkJob::networkError);
        // ignoreMessage also demands the message: the test fails if the warning does not come. It
        // has to be set up before the warning is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Attempt to trigger invalid URL: ")));
        job->start();
        // No event loop has run since start(), so a signal counted here would have come from
        // inside the call. Reporting later lets a caller connect after starting.
        QCOMPARE(finished.size(), 0);
        QVERIFY(waitUntil([&] { return guard.isNull(); }));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toString(), QString());
        QCOMPARE(finished.first().at(1).toInt(), 0);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(requestsOn(_f.server, actionPath).size(), 0);
    }

    void chatReplies_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("segment"); // as the request target carries it
        QTest::newRow("plain") << QStringLiteral("tok") << QByteArray("tok");
        QTest::newRow("question mark") << QStringLiteral("a?b") << QByteArray("a%3Fb");
        QTest::newRow("hash") << QStringLiteral("a#b") << QByteArray("a%23b");
        // The token holds a literal "%2F". Its "%" becomes "%25", so the server decodes it to the
        // same text and sees no slash.
        QTest::newRow("percent") << QStringLiteral("a%2Fb") << QByteArray("a%252Fb");
        QTest::newRow("all three") << QStringLiteral("?#%") << QByteArray("%3F%23%25");
    }

    // The message arrives exactly, with the message it replies to, in the token's own conversation.
    void chatReplies()
    {
        QFETCH(QString, token);
        QFETCH(QByteArray, segment);
        // Each of "+", "=", "&", "?" and "#" has a meaning in an address or a form body and could
        // change the text if it went out unescaped.
        const QString message = QStringLiteral("1+1=2 & more ?#");
        auto *reply = new ParloReply(_state.data());
        QPointer<ParloReply> guard(reply);
        QSignalSpy sent(reply, &ParloReply::replyMessageSent);
        reply->sendReplyMessage(token, message, QStringLiteral("42"));
        QVERIFY(waitUntil([&] { return guard.isNull(); }, 10000));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().first().toString(), message);
        // Looked up by the plain token, so this finds the message just when the server decoded the
        // path to the same conversation.
        const QList<QJsonObject> stored = _f.server.chatMessages(token);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().value(QStringLiteral("message")).toString(), message);
        QCOMPARE(stored.first().value(QStringLiteral("replyTo")).toString(), QStringLiteral("42"));
        const QList<LoggedRequest> requests = requestsOn(_f.server, chatPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("POST"));
        // The "?" is part of the comparison: the segment has to end right there, with nothing cut
        // off or added.
        QVERIFY2(requests.first().target.startsWith(QByteArray(chatPath.toUtf8() + segment + '?')), requests.first().target.constData());
        QVERIFY(!requests.first().target.contains("message"));
    }

    // A token that is no single path segment sends nothing; the reply still ends, empty.
    void chatReplyRefusedTokens_data()
    {
        // An empty token would address the chat path itself, "a/b" would make two segments and
        // ".." would lead one level up.
        QTest::addColumn<QString>("token");
        QTest::newRow("empty") << QString();
        QTest::newRow("slash") << QStringLiteral("a/b");
        QTest::newRow("climbing") << QStringLiteral("..");
    }

    void chatReplyRefusedTokens()
    {
        QFETCH(QString, token);
        auto *reply = new ParloReply(_state.data());
        QPointer<ParloReply> guard(reply);
        QSignalSpy sent(reply, &ParloReply::replyMessageSent);
        reply->sendReplyMessage(token, QStringLiteral("hello"), QStringLiteral("1"));
        QVERIFY(waitUntil([&] { return guard.isNull(); }, 10000));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().first().toString(), QString());
        // The search covers everything below the app and not just the chat path, so a request that
        // climbed out of it is caught too.
        QCOMPARE(requestsOn(_f.server, QStringLiteral("/ocs/v2.php/apps/vossel/")).size(), 0);
    }

    // An answer without the message, and a refused one, still end the reply: an empty text, a warning for the refusal.
    void chatReplyFailures_data()
    {
        // The HTTP status the server is told to fail with; 0 stands for a scripted 200 answer that
        // has no message in it.
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("warned");
        QTest::newRow("no data.message") << 0 << false;
        QTest::newRow("500") << 500 << true;
    }

    void chatReplyFailures()
    {
        QFETCH(int, fault);
        QFETCH(bool, warned);
        const QString token = QStringLiteral("faulty");
        if (fault) {
            _f.server.setChatFault(token, fault);
        } else {
            ScriptedReply answer;
            answer.method = "POST";
            answer.path = chatPath + token;
            answer.status = 200;
            answer.headers = { { "Content-Type", "application/json" } };
            answer.body = R"({"ocs":{"meta":{"statuscode":200},"data":{}}})";
            _f.server.addScriptedReply(answer);
        }
        LogCapture log(QStringLiteral("quillmere.gui.parloreply"));
        auto *reply = new ParloReply(_state.data());
        QPointer<ParloReply> guard(reply);
        QSignalSpy sent(reply, &ParloReply::replyMessageSent);
        reply->sendReplyMessage(token, QStringLiteral("hello"), QStringLiteral("7"));
        QVERIFY(waitUntil([&] { return guard.isNull(); }, 10000));
        // init does not reset chat faults, so the test takes its own back, before a check can
        // leave the function.
        _f.server.setChatFault(token, 0);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().first().toString(), QString());
        QCOMPARE(log.contains(QStringLiteral("Status code %1").arg(fault)), warned);
    }

    void callChecks_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("answer"); // "own", "others", "empty", or a scripted body
        QTest::addColumn<QString>("api");
        QTest::addColumn<bool>("stops");
        const QString v1 = QStringLiteral("api/v1/call/");
        const QString v4 = QStringLiteral("api/v4/call/");
        // The two versions lie on either side of the change of API: 21.0.5 is asked through v1,
        // 22.0.0 already through v4.
        const QString old = QStringLiteral("21.0.5");
        const QString current = QStringLiteral("22.0.0");
        QTest::newRow("21.x, the user joined") << old << QStringLiteral("own") << v1 << true;
        QTest::newRow("22.0.0, the user joined") << current << QStringLiteral("own") << v4 << true;
        QTest::newRow("21.x, nobody left") << old << QStringLiteral("empty") << v1 << true;
        QTest::newRow("22.0.0, nobody left") << current << QStringLiteral("empty") << v4 << true;
        QTest::newRow("others only") << current << QStringLiteral("others") << v4 << false;
        // Only an empty array means that nobody is left. Missing data, or an object in its place,
        // says nothing about the call, so the ringing goes on.
        QTest::newRow("data missing") << current << QStringLiteral(R"({"ocs":{"meta":{"statuscode":200}}})") << v4 << false;
        QTest::newRow("data an object") << current << QStringLiteral(R"({"ocs":{"meta":{"statuscode":200},"data":{}}})") << v4 << false;
        QTest::newRow("unknown conversation") << current << QString() << v4 << false;
    }

    // A call nobody is left in, or that the user joined, stops the window once and goes idle; others ring on.
    void callChecks()
    {
        QFETCH(QString, version);
        QFETCH(QString, answer);
        QFETCH(QString, api);
        QFETCH(bool, stops);
        // Holds three characters that would end or garble a path; callPath carries them as "%3F",
        // "%23" and "%25".
        const QString token = QStringLiteral("call?1#%");
        const QString callPath = QStringLiteral("/ocs/v2.php/apps/vossel/") + api + QStringLiteral("call%3F1%23%25");
        const QString previousVersion = _f.account->serverVersion();
        _f.account->setServerVersion(version);
        if (answer == QLatin1String("own"))
            _f.server.setCallParticipants(token, QStringList { QStringLiteral("bob"), ServerFixture<>::user });
        else if (answer == QLatin1String("others"))
            _f.server.setCallParticipants(token, QStringList { QStringLiteral("bob") });
        else if (answer == QLatin1String("empty"))
            _f.server.setCallParticipants(token, QStringList {});
        else
            _f.server.setCallParticipants(token, std::nullopt);
        // A scripted body replaces what the server would answer. The test waits for three checks,
        // so the reply has to serve repeatedly, and the star spares it from naming the token.
        if (answer.startsWith(QLatin1Char('{'))) {
            ScriptedReply reply;
            reply.method = "GET";
            reply.path = QStringLiteral("/ocs/v2.php/apps/vossel/") + api + QStringLiteral("*");
            reply.count = -1;
            reply.status = 200;
            reply.headers = { { "Content-Type", "application/json" } };
            reply.body = answer.toUtf8();
            _f.server.addScriptedReply(reply);
        }
        CallStateChecker checker;
        // A check every 50 ms and a ringing limit of 60 s. The limit lies far beyond the test's
        // waits, so a stop has to come from an answer.
        checker.setIntervals(std::chrono::milliseconds(50), std::chrono::seconds(60));
        QSignalSpy stopped(&checker, &CallStateChecker::stopNotifying);
        checker.setAccountState(_state.data());
        checker.setToken(token);
        QVERIFY(checker.checking());
        if (stops) {
            QVERIFY(stopped.wait(10000));
            QVERIFY(!checker.checking());
            // The count is taken after the stop and compared 300 ms later. Six ticks would have
            // fallen into that time if the timer were still running.
            const qsizetype sent = requestsOn(_f.server, callPath).size();
            QTest::qWait(300);
            QCOMPARE(stopped.size(), 1);
            QCOMPARE(requestsOn(_f.server, callPath).size(), sent);
        } else {
            QVERIFY(waitUntil([&] { return requestsOn(_f.server, callPath).size() >= 3; }, 10000));
            QCOMPARE(stopped.size(), 0);
            QVERIFY(checker.checking());
        }
        // Looks at every request to the app, so one sent to the other API version would fail the
        // row.
        for (const LoggedRequest &request : requestsOn(_f.server, QStringLiteral("/ocs/v2.php/apps/vossel/")))
            QVERIFY2(request.target.startsWith(QByteArray(callPath.toUtf8() + "?format=json")), request.target.constData());
        // The account is shared; later tests expect the version it had.
        _f.account->setServerVersion(previousVersion);
    }

    // While an answer is awaited no second request goes out: ticks are skipped.
    void slowCallAnswerSkipsTicks()
    {
        const QString token = QStringLiteral("slow");
        _f.server.setCallParticipants(token, QStringList { QStringLiteral("bob") });
        ScriptedReply slow;
        slow.method = "GET";
        slow.path = QStringLiteral("/ocs/v2.php/apps/vossel/*");
        slow.count = -1;
        // Seven ticks of 50 ms pass while one answer is awaited.
        slow.delayMs = 350;
        _f.server.addScriptedReply(slow);
        CallStateChecker checker;
        checker.setIntervals(std::chrono::milliseconds(50), std::chrono::seconds(60));
        QElapsedTimer running;
        running.start();
        checker.setAccountState(_state.data());
        checker.setToken(token);
        const auto sent = [this] { return requestsOn(_f.server, QStringLiteral("/ocs/v2.php/apps/vossel/")).size(); };
        QVERIFY(waitUntil([&] { return sent() >= 3; }, 15000));
        // A tick every 50 ms, but one request at a time, each at least 350 ms long.
        const qsizetype most = running.elapsed() / 350 + 1;
        // Three requests in sequence mean that two answers of 350 ms have come, so at least 700 ms
        // have passed and 700 / 350 + 1 allows 3. Sent on each tick, three would be out after
        // about 150 ms, where 150 / 350 + 1 allows 1.
        QVERIFY2(sent() <= most, qPrintable(QStringLiteral("%1 requests in %2 ms").arg(sent()).arg(running.elapsed())));
    }

    // The window rings a minute at most; setting the same token again counts the minute from then.
    void ringingLimit()
    {
        CallStateChecker checker;
        const auto limit = std::chrono::milliseconds(1000);
        // The limit is shortened to one second, and the 30 s between checks keeps repeated checks
        // out of the test.
        checker.setIntervals(std::chrono::seconds(30), limit);
        LogCapture log(QStringLiteral("quillmere.gui.callstatechecker"));
        QSignalSpy stopped(&checker, &CallStateChecker::stopNotifying);
        checker.setAccountState(_state.data());
        checker.setToken(QStringLiteral("t"));
        QTest::qWait(600);
        QCOMPARE(stopped.size(), 0);
        QElapsedTimer sinceRestart;
        sinceRestart.start();
        checker.setToken(QStringLiteral("t"));
        // After this wait about 1300 ms have passed since the first setToken but 700 ms since the
        // second. A limit that was not restarted would have run out at 1000 ms.
        QTest::qWait(700);
        // qWait can take longer than asked on a busy machine. If the second is over already, a
        // stop is correct and these checks are left out.
        if (sinceRestart.elapsed() < limit.count()) {
            QCOMPARE(stopped.size(), 0);
            QVERIFY(checker.checking());
        }
        QVERIFY(waitUntil([&] { return stopped.size() == 1; }));
        QVERIFY(!checker.checking());
        QVERIFY(log.contains(QStringLiteral("Notification timer elapsed, stopping call checking of call with token: \"t\"")));
        QTest::qWait(100);
        QCOMPARE(stopped.size(), 1);
    }

    // Without a token or a connected account every tick logs why and sends nothing.
    void callCheckWithoutMeans_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("line");
        QTest::newRow("no token") << true << QString() << QStringLiteral("No call token set, can't check without it.");
        QTest::newRow("offline") << false << QStringLiteral("t") << QStringLiteral("Could not connect, can't check call state.");
        QTest::newRow("a token with a slash") << true << QStringLiteral("a/b") << QStringLiteral("The call token is no path segment, can't check it: \"a/b\"");
    }

    void callCheckWithoutMeans()
    {
        QFETCH(bool, connected);
        QFETCH(QString, token);
        QFETCH(QString, line);
        // Nothing listens there: the state never connects.
        const AccountStatePtr offline(new AccountState(makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1/")),
            new KnownCredentials(ServerFixture<>::user, ServerFixture<>::password))));
        LogCapture log(QStringLiteral("quillmere.gui.callstatechecker"));
        CallStateChecker checker;
        checker.setIntervals(std::chrono::milliseconds(50), std::chrono::seconds(60));
        // The offline state belongs to an account of its own, so the shared connected state is
        // left untouched.
        checker.setAccountState(connected ? _state.data() : offline.data());
        checker.setToken(token);
        QVERIFY(waitUntil([&] { return log.contains(line); }));
        // Time for about two more ticks, to show that the logged line does not end the checking.
        QTest::qWait(100);
        QVERIFY(checker.checking());
        QCOMPARE(requestsOn(_f.server, QStringLiteral("/ocs/v2.php/apps/vossel/")).size(), 0);
    }
};

// Runs without a GUI application, so code under test here must not need pixmaps or icons.
QTEST_GUILESS_MAIN(TestTrayNotifications)
#include "tst_traynotifications.moc"
