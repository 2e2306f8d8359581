// User status: reading the server's answers, the clear-at times, and fetching, setting
// and clearing the status through the test server's user-status API.

#include "account.h"
#include "jsonapijob.h"
#include "serverfixture.h"
#include "ocsuserstatusconnector.h"
#include "serverhelpers.h"
#include "theme.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {

// The fixture takes the length of this path off request targets and the scripted replies are
// matched against it, so a change here shifts what paths() returns.
const QString statusPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status");

// Both flags sit in one object under "user_status", which is where the connector finds them once
// the account has taken the capabilities.
QVariantMap userStatusCapabilities(bool enabled, bool emoji)
{
    return capabilitiesWith({{QStringLiteral("user_status"),
        QJsonObject{{QStringLiteral("enabled"), enabled}, {QStringLiteral("supports_emoji"), emoji}}}});
}

// Wraps the data in the {"ocs":{"data":...}} envelope of a server answer. It takes any JSON value,
// so a test can also put an array or an object where the reader expects the other.
QJsonDocument ocs(const QJsonValue &data)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), QJsonObject{{QStringLiteral("data"), data}}}});
}

// Builds an absolute clear-at time. The seconds are 64 bits wide because the tests use 4102444800,
// well above 2147483647, the largest signed 32-bit number.
ClearAt atTime(quint64 seconds)
{
    ClearAt clearAt;
    clearAt._kind = ClearAtKind::AtTime;
    clearAt._atTime = seconds;
    return clearAt;
}

// An account on the test server with the capabilities given and a connector of its own.
struct StatusFixture : ServerFixture<>
{
    // Null until startStatus() has succeeded. As a member of the derived struct it is destroyed
    // before the server and account held by the base.
    std::unique_ptr<OcsUserStatusConnector> connector;

    // Must be called first and its result checked, since the other helpers and the tests use the
    // connector it makes. With enabled false the connector is still made, so that its refusals can
    // be tested.
    bool startStatus(bool enabled = true, bool emoji = true)
    {
        if (!start())
            return false;
        // New capabilities give the account a new connector, so this has to come before that
        // connector is looked up below.
        account->setCapabilities(userStatusCapabilities(enabled, emoji));
        // The account's own connector fetches once; its request is not the test's.
        const auto own = account->userStatusConnector();
        if (!waitUntil([&own] { return own->findChildren<JsonApiJob *>().isEmpty(); }))
            return false;
        // Empties the log only after the account's own fetch is over. The tests compare exact
        // request counts and lists, which a late entry from that fetch would upset.
        server.clearRequests();
        connector = std::make_unique<OcsUserStatusConnector>(account);
        return true;
    }

    // The prefix stops above the API's version part, so requests for the predefined statuses are
    // counted along with those for the user's own status.
    QList<LoggedRequest> statusRequests() const { return requestsBelow(server, "/ocs/v2.php/apps/user_status/"); }

    // Finds the first logged request with this method whose path, without its query, ends in the
    // suffix. No match gives an empty object, just as an empty body does, so callers must check
    // for values and not only for absence.
    QJsonObject bodyOf(const QByteArray &method, const QString &pathSuffix) const
    {
        for (const LoggedRequest &request : statusRequests()) {
            const QByteArray path = request.target.left(request.target.indexOf('?'));
            if (request.method == method && path.endsWith(pathSuffix.toUtf8()))
                return QJsonDocument::fromJson(request.body).object();
        }
        return {};
    }

    // Lists the requests in logged order as method, space and the rest of the path after
    // statusPath, without the query. A PUT to statusPath + "/message/custom" becomes "PUT
    // /message/custom", and a GET of statusPath itself becomes "GET " with its trailing space. The
    // prefix is cut by length and not checked, so this suits only tests whose requests all start
    // with statusPath.
    QStringList paths() const
    {
        QStringList out;
        for (const LoggedRequest &request : statusRequests())
            out.append(QString::fromLatin1(request.method + ' ' + request.target.mid(statusPath.size(), request.target.indexOf('?') - statusPath.size())));
        return out;
    }

    // The connector's requests are its children until they are done with.
    bool idle() const
    {
        // Tests wait for this between two fetches: a signal can arrive while its job is still a
        // child of the connector, and a second fetch made during a running one is dropped.
        return waitUntil([this] { return connector->findChildren<JsonApiJob *>().isEmpty(); });
    }
};

} // namespace

// The parsing and time tests call static functions of the connector with made-up input. The tests
// that talk to the server each build a fixture of their own, so no status, log entry or scripted
// reply passes from one to the next.
class TestUserStatus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Sends the standard paths to test locations, so the run does not touch the settings and
        // data of the user who starts it.
        QStandardPaths::setTestModeEnabled(true);
        // QSignalSpy stores signal arguments as QVariant, so both types have to be known to the
        // meta-type system before a spy records them.
        qRegisterMetaType<UserStatus>();
        qRegisterMetaType<UserStatusConnector::Error>();
    }

    void testReadUserStatus_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("predefined");
        QTest::addColumn<qint64>("clearAt"); // -1: none
        // Message and icon come with blanks around them and are expected back trimmed.
        QTest::newRow("full") << QByteArray(R"({"status":"away","message":"  Lunch ","icon":" ☕","messageId":"lunch","messageIsPredefined":true,"clearAt":1700000000})")
                              << int(UserStatus::OnlineStatus::Away) << "Lunch" << "☕" << "lunch" << true << qint64(1700000000);
        // The status word is matched without regard to case, and fields that are missing give
        // empty strings, false and no clear-at.
        QTest::newRow("upper case") << QByteArray(R"({"status":"DND"})") << int(UserStatus::OnlineStatus::DoNotDisturb) << "" << ""
                                    << "" << false << qint64(-1);
        // A word the reader does not know counts as online.
        QTest::newRow("unknown word") << QByteArray(R"({"status":"busy"})") << int(UserStatus::OnlineStatus::Online) << "" << "" << ""
                                      << false << qint64(-1);
        QTest::newRow("clear at null") << QByteArray(R"({"status":"offline","clearAt":null})") << int(UserStatus::OnlineStatus::Offline)
                                       << "" << "" << "" << false << qint64(-1);
        // 4102444800 does not fit a signed 32-bit integer, so this row fails if the value is
        // narrowed anywhere on its way.
        QTest::newRow("after 2038") << QByteArray(R"({"status":"invisible","clearAt":4102444800})")
                                    << int(UserStatus::OnlineStatus::Invisible) << "" << "" << "" << false << qint64(4102444800);
        // The text "true" is not the JSON value true and is read as false. The row also has no
        // status, which gives online.
        QTest::newRow("predefined as text") << QByteArray(R"({"messageIsPredefined":"true"})") << int(UserStatus::OnlineStatus::Online)
                                            << "" << "" << "" << false << qint64(-1);
        // The list is not unwrapped: the "dnd" inside is ignored and the result is the plain
        // default.
        QTest::newRow("data a list") << QByteArray(R"([{"status":"dnd"}])") << int(UserStatus::OnlineStatus::Online) << "" << ""
                                     << "" << false << qint64(-1);
        QTest::newRow("no data") << QByteArray() << int(UserStatus::OnlineStatus::Online) << "" << "" << "" << false << qint64(-1);
    }

    void testReadUserStatus()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, state);
        QFETCH(QString, message);
        QFETCH(QString, icon);
        QFETCH(QString, id);
        QFETCH(bool, predefined);
        QFETCH(qint64, clearAt);
        const QJsonDocument parsed = QJsonDocument::fromJson(data);
        const QJsonValue dataValue = data.isEmpty() ? QJsonValue() : parsed.isArray() ? QJsonValue(parsed.array()) : QJsonValue(parsed.object());
        // The row without bytes leaves the "data" key out altogether, which is a different case
        // from data of the wrong type.
        const QJsonDocument reply = data.isEmpty() ? QJsonDocument(QJsonObject{{QStringLiteral("ocs"), QJsonObject{}}}) : ocs(dataValue);

        const UserStatus status = OcsUserStatusConnector::readUserStatus(reply);
        QCOMPARE(int(status.state()), state);
        QCOMPARE(status.message(), message);
        QCOMPARE(status.icon(), icon);
        QCOMPARE(status.id(), id);
        QCOMPARE(status.messagePredefined(), predefined);
        QCOMPARE(bool(status.clearAt()), clearAt >= 0);
        // The check above leaves the function on a mismatch, so a clear-at is present whenever it
        // is dereferenced here.
        if (clearAt >= 0) {
            QCOMPARE(status.clearAt()->_kind, ClearAtKind::AtTime);
            QCOMPARE(status.clearAt()->_atTime, quint64(clearAt));
        }
    }

    void testReadPredefinedStatuses()
    {
        // Five entries go in and four come out. The string is skipped while the empty object is
        // kept, so "a", "b" and "c" end up at 1, 2 and 3.
        const QJsonArray list{QJsonObject{},
            QStringLiteral("not an object"),
            QJsonObject{{QStringLiteral("id"), QStringLiteral("a")}, {QStringLiteral("clearAt"), QJsonObject{{QStringLiteral("type"), QStringLiteral("end-of")}}}},
            QJsonObject{{QStringLiteral("id"), QStringLiteral("b")}, {QStringLiteral("clearAt"), QJsonObject{{QStringLiteral("time"), 90}}}},
            QJsonObject{{QStringLiteral("id"), QStringLiteral("c")},
                {QStringLiteral("clearAt"), QJsonObject{{QStringLiteral("type"), QStringLiteral("tomorrow")}, {QStringLiteral("time"), 5}}}}};
        // Has to be announced before the call that logs it. Qt Test also fails the test if the
        // message never comes, so this line checks the warning too.
        QTest::ignoreMessage(QtWarningMsg, R"(Can not handle clear type value "tomorrow")");
        const auto statuses = OcsUserStatusConnector::readPredefinedStatuses(ocs(list));
        QVERIFY(statuses);
        QCOMPARE(statuses->size(), 4);

        // An object without any fields is still a status, filled with placeholder texts and marked
        // as predefined.
        const UserStatus &bare = statuses->at(0);
        QCOMPARE(bare.id(), QStringLiteral("no-id"));
        QCOMPARE(bare.message(), QStringLiteral("No message"));
        QCOMPARE(bare.icon(), QStringLiteral("no-icon"));
        QCOMPARE(bare.state(), UserStatus::OnlineStatus::Online);
        QVERIFY(bare.messagePredefined());
        QVERIFY(!bare.clearAt());

        QCOMPARE(statuses->at(1).clearAt()->_kind, ClearAtKind::EndOfPeriod);
        // "end-of" without a time falls back to the end of the day.
        QCOMPARE(statuses->at(1).clearAt()->_endWord, QStringLiteral("day"));
        QCOMPARE(statuses->at(2).clearAt()->_kind, ClearAtKind::AfterSeconds);
        // With a time but no type, the time is taken as a number of seconds.
        QCOMPARE(statuses->at(2).clearAt()->_seconds, 90);
        // An unknown kind clears after 0 seconds, not never.
        QCOMPARE(statuses->at(3).clearAt()->_kind, ClearAtKind::AfterSeconds);
        // The time of 5 given with the unknown type is not used.
        QCOMPARE(statuses->at(3).clearAt()->_seconds, 0);

        // An object in place of the list gives an unset result, which a caller can tell from a
        // list.
        QVERIFY(!OcsUserStatusConnector::readPredefinedStatuses(ocs(QJsonObject{})));
    }

    void testClearAtTime_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QDateTime>("expected");
        // 1 January 2024 was a Monday, so the 7th is the Sunday of the same week and the 8th the
        // next Monday.
        const QDateTime monday(QDate(2024, 1, 1), QTime(10, 30));
        const QDateTime sunday(QDate(2024, 1, 7), QTime(23, 59));
        const QDateTime wednesday(QDate(2024, 1, 3), QTime(0, 0));
        const QDateTime nextMonday(QDate(2024, 1, 8), QTime(0, 0));
        // On a Monday the week ends seven days on and not at once: Monday 10:30 gives the 8th at
        // 00:00. Sunday 23:59 reaches the same moment after one minute.
        QTest::newRow("week on a monday") << monday << int(ClearAtKind::EndOfPeriod) << "week" << 0 << nextMonday;
        QTest::newRow("week on a sunday") << sunday << int(ClearAtKind::EndOfPeriod) << "week" << 0 << nextMonday;
        QTest::newRow("week on a wednesday") << wednesday << int(ClearAtKind::EndOfPeriod) << "week" << 0 << nextMonday;
        // The end of a day is the midnight that follows, here 2 January at 00:00.
        QTest::newRow("day") << monday << int(ClearAtKind::EndOfPeriod) << "day" << 0 << QDateTime(QDate(2024, 1, 2), QTime(0, 0));
        // A period word that is not known adds nothing, so the status would clear at the current
        // time.
        QTest::newRow("unknown end") << monday << int(ClearAtKind::EndOfPeriod) << "month" << 0 << monday;
        QTest::newRow("after seconds") << monday << int(ClearAtKind::AfterSeconds) << "" << 3600 << monday.addSecs(3600);
    }

    void testClearAtTime()
    {
        QFETCH(QDateTime, now);
        QFETCH(int, kind);
        QFETCH(QString, word);
        QFETCH(int, seconds);
        QFETCH(QDateTime, expected);
        ClearAt clearAt;
        clearAt._kind = ClearAtKind(kind);
        clearAt._endWord = word;
        clearAt._seconds = seconds;
        // Announced for this row only, because an expected message that is not logged fails the
        // test.
        if (word == QLatin1String("month"))
            QTest::ignoreMessage(QtWarningMsg, R"(Can not handle clear at endof day type "month")");
        QCOMPARE(OcsUserStatusConnector::clearAtTime(clearAt, now), expected.toSecsSinceEpoch());
        // An absolute time is returned as it is, whatever "now" the row supplies.
        QCOMPARE(OcsUserStatusConnector::clearAtTime(atTime(4102444800), now), qint64(4102444800));
    }

    void testStateIcon_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QUrl>("icon");
        Theme *theme = Theme::instance();
        QTest::newRow("online") << int(UserStatus::OnlineStatus::Online) << theme->statusOnlineImageSource();
        QTest::newRow("dnd") << int(UserStatus::OnlineStatus::DoNotDisturb) << theme->statusDoNotDisturbImageSource();
        QTest::newRow("away") << int(UserStatus::OnlineStatus::Away) << theme->statusAwayImageSource();
        // Offline and invisible share one image.
        QTest::newRow("offline") << int(UserStatus::OnlineStatus::Offline) << theme->statusInvisibleImageSource();
        QTest::newRow("invisible") << int(UserStatus::OnlineStatus::Invisible) << theme->statusInvisibleImageSource();
    }

    void testStateIcon()
    {
        QFETCH(int, state);
        QFETCH(QUrl, icon);
        UserStatus status;
        status.setState(UserStatus::OnlineStatus(state));
        QCOMPARE(status.stateIcon(), icon);
    }

    // A fetched state that differs from the known one is a change on the server.
    void testFetch()
    {
        StatusFixture f;
        QVERIFY(f.startStatus());
        f.server.setUserStatus(QStringLiteral("alice"),
            QJsonObject{{QStringLiteral("status"), QStringLiteral("dnd")}, {QStringLiteral("message"), QStringLiteral("Focus")},
                {QStringLiteral("icon"), QStringLiteral("🎧")}, {QStringLiteral("clearAt"), QJsonValue::Null}});
        // The spies are set up before the fetch, so the first signal cannot be missed.
        QSignalSpy fetched(f.connector.get(), &UserStatusConnector::userStatusFetched);
        QSignalSpy changed(f.connector.get(), &UserStatusConnector::serverUserStatusChanged);

        f.connector->fetchUserStatus();
        f.connector->fetchUserStatus(); // one request at a time
        QVERIFY(fetched.wait());
        QCOMPARE(f.statusRequests().size(), 1);
        QCOMPARE(f.connector->userStatus().state(), UserStatus::OnlineStatus::DoNotDisturb);
        QCOMPARE(f.connector->userStatus().message(), QStringLiteral("Focus"));
        QCOMPARE(fetched.first().first().value<UserStatus>().icon(), QStringLiteral("🎧"));
        // The connector starts out as online, so the first "dnd" already counts as a change on the
        // server.
        QCOMPARE(changed.count(), 1);

        QVERIFY(f.idle());
        // The server's answer is the same as before: the fetch is reported again, the change is
        // not.
        f.connector->fetchUserStatus();
        QVERIFY(fetched.wait());
        QCOMPARE(changed.count(), 1);

        // No status object in the answer: online, and that is a change again.
        f.server.addScriptedReply(scripted("GET", statusPath, 200, R"({"ocs":{"meta":{"statuscode":200},"data":[]}})"));
        QVERIFY(f.idle());
        f.connector->fetchUserStatus();
        QVERIFY(fetched.wait());
        QCOMPARE(f.connector->userStatus().state(), UserStatus::OnlineStatus::Online);
        QCOMPARE(changed.count(), 2);
    }

    void testFetchFailure()
    {
        StatusFixture f;
        QVERIFY(f.startStatus());
        QSignalSpy errors(f.connector.get(), &UserStatusConnector::error);
        f.server.addScriptedReply(scripted("GET", statusPath, 500));
        f.connector->fetchUserStatus();
        QVERIFY(errors.wait());
        QCOMPARE(errors.first().first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::CouldNotFetchUserStatus);

        // Each endpoint reports an error value of its own, which is why the last error is compared
        // here and not the first.
        f.server.addScriptedReply(scripted("GET", QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/predefined_statuses"), 503));
        f.connector->fetchPredefinedStatuses();
        QVERIFY(errors.wait());
        QCOMPARE(errors.last().first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses);
    }

    void testPredefinedFromServer()
    {
        StatusFixture f;
        QVERIFY(f.startStatus());
        QSignalSpy fetched(f.connector.get(), &UserStatusConnector::predefinedStatusesFetched);
        f.connector->fetchPredefinedStatuses();
        QVERIFY(fetched.wait());
        const auto statuses = fetched.first().first().value<QList<UserStatus>>();
        // This list is the test server's own, so the count, order and values below have to follow
        // any change made there.
        QCOMPARE(statuses.size(), 5);
        QCOMPARE(statuses.first().id(), QStringLiteral("meeting"));
        QCOMPARE(statuses.first().message(), QStringLiteral("In a meeting"));
        QCOMPARE(statuses.first().clearAt()->_seconds, 3600);
        QCOMPARE(statuses.at(2).clearAt()->_endWord, QStringLiteral("day"));
        QVERIFY(!statuses.last().clearAt());

        // A list that is not a list: nothing, and no error either.
        QSignalSpy errors(f.connector.get(), &UserStatusConnector::error);
        f.server.addScriptedReply(scripted("GET", QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/predefined_statuses"), 200,
            R"({"ocs":{"meta":{"statuscode":200},"data":{"id":"x"}}})"));
        QVERIFY(f.idle());
        f.connector->fetchPredefinedStatuses();
        // Neither signal is expected, so there is none to wait for. The second logged request
        // shows that the question arrived, and the short wait after it leaves time for the answer
        // to be handled.
        QTRY_COMPARE(f.statusRequests().size(), 2);
        QTest::qWait(100);
        QCOMPARE(fetched.count(), 1);
        QCOMPARE(errors.count(), 0);
    }

    void testSetStatusAndCustomMessage()
    {
        StatusFixture f;
        QVERIFY(f.startStatus());
        QSignalSpy set(f.connector.get(), &UserStatusConnector::userStatusSet);
        QSignalSpy fetched(f.connector.get(), &UserStatusConnector::userStatusFetched);

        // The state differs from the initial online and there is a message too, so this one call
        // needs two requests.
        UserStatus status(QString(), QStringLiteral("Lunch"), QStringLiteral("☕"), UserStatus::OnlineStatus::Away, false,
            atTime(4102444800));
        f.connector->setUserStatus(status);
        f.connector->setUserStatus(status); // dropped while the first is on its way
        // One signal for each PUT. Had the second call not been dropped, there would be more of
        // them and more than three entries in the list below.
        QTRY_COMPARE(set.count(), 2);
        QTRY_COMPARE(fetched.count(), 1); // the message answer refreshes the status

        // The two PUTs go out together, on connections of their own.
        QStringList paths = f.paths();
        // The two PUTs may be logged in either order, so the list is sorted before it is compared.
        paths.sort();
        QCOMPARE(paths, QStringList({"GET ", "PUT /message/custom", "PUT /status"}));
        QCOMPARE(f.bodyOf("PUT", QStringLiteral("/status")), QJsonObject({{QStringLiteral("statusType"), QStringLiteral("away")}}));
        const QJsonObject message = f.bodyOf("PUT", QStringLiteral("/message/custom"));
        QCOMPARE(message.value(QStringLiteral("statusIcon")).toString(), QStringLiteral("☕"));
        QCOMPARE(message.value(QStringLiteral("message")).toString(), QStringLiteral("Lunch"));
        // Seconds past 2038 go out whole.
        QCOMPARE(message.value(QStringLiteral("clearAt")).toInteger(), qint64(4102444800));

        QCOMPARE(f.connector->userStatus().state(), UserStatus::OnlineStatus::Away);
        QCOMPARE(f.connector->userStatus().message(), QStringLiteral("Lunch"));
        // The server holds the full number as well, so it survived both the sending and the
        // storing.
        QCOMPARE(f.server.userStatus(QStringLiteral("alice")).value(QStringLiteral("clearAt")).toInteger(), qint64(4102444800));
    }

    // The same state sends only the message; an empty icon and no clear-at go out as null.
    void testMessageOnly()
    {
        StatusFixture f;
        QVERIFY(f.startStatus());
        QSignalSpy set(f.connector.get(), &UserStatusConnector::userStatusSet);
        f.connector->setUserStatus(UserStatus(QString(), QStringLiteral("Here"), QString(), UserStatus::OnlineStatus::Online, false));
        QVERIFY(set.wait());
        // Here the order is certain without sorting, because the GET is sent only after the PUT
        // has been answered.
        QTRY_COMPARE(f.paths(), QStringList({"PUT /message/custom", "GET "}));
        const QJsonObject body = f.bodyOf("PUT", QStringLiteral("/message/custom"));
        // A missing key reads as undefined, for which isNull() is false. The check therefore
        // proves that null was really sent, and it fails if no such request was found.
        QVERIFY(body.value(QStringLiteral("statusIcon")).isNull());
        QVERIFY(body.value(QStringLiteral("clearAt")).isNull());
    }

    void testPredefinedMessage()
    {
        StatusFixture f;
        // Started without emoji support on purpose: a predefined message is sent by its id and
        // does not depend on it.
        QVERIFY(f.startStatus(true, false));
        QSignalSpy fetched(f.connector.get(), &UserStatusConnector::userStatusFetched);
        ClearAt inAnHour;
        // The kind is left at its default, which the check of the sent time below shows to be a
        // number of seconds from now.
        inAnHour._seconds = 3600;
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        f.connector->setUserStatus(
            UserStatus(QStringLiteral("meeting"), QString(), QString(), UserStatus::OnlineStatus::Online, true, inAnHour));
        // Waits for the refresh and not for the set signal, because the text "In a meeting" is not
        // in the request and comes back from the server.
        QVERIFY(fetched.wait());
        const QJsonObject body = f.bodyOf("PUT", QStringLiteral("/message/predefined"));
        QCOMPARE(body.value(QStringLiteral("messageId")).toString(), QStringLiteral("meeting"));
        // The connector reads the clock itself a little later than "before", so a few seconds of
        // difference are allowed.
        QVERIFY(qAbs(body.value(QStringLiteral("clearAt")).toInteger() - (before + 3600)) <= 5);
        QCOMPARE(f.connector->userStatus().message(), QStringLiteral("In a meeting"));
        QVERIFY(f.connector->userStatus().messagePredefined());
    }

    void testRefusals()
    {
        StatusFixture f;
        QVERIFY(f.startStatus(true, false));
        QSignalSpy errors(f.connector.get(), &UserStatusConnector::error);

        // Without emoji support a custom message is not sent; the state change still is.
        f.connector->setUserStatus(UserStatus(QString(), QStringLiteral("x"), QStringLiteral("🙂"), UserStatus::OnlineStatus::Away, false));
        // Compared without waiting: the refusal is reported during the call itself, before any
        // answer from the server.
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::EmojisNotSupported);
        QTRY_COMPARE(f.paths(), QStringList({"PUT /status"}));

        // A refused online status.
        f.server.addScriptedReply(scripted("PUT", statusPath + QStringLiteral("/status"), 400,
            R"({"ocs":{"meta":{"statuscode":400},"data":[]}})"));
        QTRY_VERIFY(f.connector->userStatus().state() == UserStatus::OnlineStatus::Away);
        // A status set while an earlier one is on its way would be dropped, and the second error
        // would never come.
        QVERIFY(f.idle());
        f.connector->setUserStatus(
            UserStatus(QStringLiteral("meeting"), QString(), QString(), UserStatus::OnlineStatus::DoNotDisturb, true));
        QTRY_COMPARE(errors.count(), 2);
        QCOMPARE(errors.last().first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::CouldNotSetUserStatus);
        // The refused state is not taken over: the connector still holds the last one the server
        // accepted.
        QCOMPARE(f.connector->userStatus().state(), UserStatus::OnlineStatus::Away);
    }

    void testUnsupported()
    {
        StatusFixture f;
        QVERIFY(f.startStatus(false));
        QSignalSpy errors(f.connector.get(), &UserStatusConnector::error);
        f.connector->fetchUserStatus();
        f.connector->fetchPredefinedStatuses();
        f.connector->setUserStatus(UserStatus());
        // The three refusals come straight from the calls, so no waiting is needed. The empty list
        // of GETs and PUTs further down confirms that nothing was sent for them.
        QCOMPARE(errors.count(), 3);
        for (const auto &error : errors)
            QCOMPARE(error.first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::UserStatusNotSupported);

        // Clearing asks the server all the same, every time.
        QSignalSpy cleared(f.connector.get(), &UserStatusConnector::messageCleared);
        // Unlike setting and fetching, clearing neither looks at the capabilities nor drops a call
        // made during another, so two calls give two DELETE requests. No GET follows them.
        f.connector->clearMessage();
        f.connector->clearMessage();
        QTRY_COMPARE(cleared.count(), 2);
        QCOMPARE(f.paths(), QStringList({"DELETE /message", "DELETE /message"}));
    }

    void testClearMessageKeepsState()
    {
        StatusFixture f;
        QVERIFY(f.startStatus());
        f.server.setUserStatus(QStringLiteral("alice"),
            QJsonObject{{QStringLiteral("status"), QStringLiteral("away")}, {QStringLiteral("message"), QStringLiteral("Out")}});
        QSignalSpy fetched(f.connector.get(), &UserStatusConnector::userStatusFetched);
        // The connector has to learn "away" first. Otherwise it would hold the initial online, and
        // the check after clearing could not show that the state is kept.
        f.connector->fetchUserStatus();
        QVERIFY(fetched.wait());

        QSignalSpy cleared(f.connector.get(), &UserStatusConnector::messageCleared);
        f.connector->clearMessage();
        QVERIFY(cleared.wait());
        QCOMPARE(f.connector->userStatus().state(), UserStatus::OnlineStatus::Away);
        QVERIFY(f.connector->userStatus().message().isEmpty());
        // Null here is a value the server stores on clearing; a message key that was absent would
        // not pass.
        QVERIFY(f.server.userStatus(QStringLiteral("alice")).value(QStringLiteral("message")).isNull());

        QSignalSpy errors(f.connector.get(), &UserStatusConnector::error);
        f.server.addScriptedReply(scripted("DELETE", statusPath + QStringLiteral("/message"), 500));
        f.connector->clearMessage();
        QVERIFY(errors.wait());
        QCOMPARE(errors.first().first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::CouldNotClearMessage);
    }

    // The account's connector: made at birth (no capabilities yet), made again with new capabilities, relayed.
    void testAccountConnector()
    {
        AccountPtr bare = Account::create();
        QVERIFY(bare->userStatusConnector());

        ServerFixture<> f;
        QVERIFY(f.start());
        // Set before the capabilities, because the connector they create fetches by itself and
        // should find "dnd" at once.
        f.server.setUserStatus(QStringLiteral("alice"), QJsonObject{{QStringLiteral("status"), QStringLiteral("dnd")}});
        const auto first = f.account->userStatusConnector();
        // Both spies listen to the account and not to a connector, so they keep working when the
        // connector is replaced and show that its signals are passed on.
        QSignalSpy changed(f.account.data(), &Account::userStatusChanged);
        QSignalSpy serverChanged(f.account.data(), &Account::serverUserStatusChanged);
        f.account->setCapabilities(userStatusCapabilities(true, true));
        QVERIFY(f.account->userStatusConnector() != first);
        QVERIFY(changed.wait());
        QCOMPARE(serverChanged.count(), 1);
        QCOMPARE(f.account->userStatusConnector()->userStatus().state(), UserStatus::OnlineStatus::DoNotDisturb);

        // Clearing a message also reaches the account as a status change, with no fetch asked for
        // here.
        f.account->userStatusConnector()->clearMessage();
        QVERIFY(changed.wait());

        // The connector does not keep its account alive.
        const auto connector = f.account->userStatusConnector();
        // Becomes null when the account is destroyed, without holding it. The fixture's pointer is
        // then the one given up below.
        QPointer<Account> account(f.account.data());
        f.account.reset();
        QTRY_VERIFY(!account);
        // There is no result to compare: the test passes if the call returns without touching the
        // account that is gone.
        connector->fetchUserStatus(); // nothing to ask with
    }
};

// Runs with a core application and no GUI, which is enough because the icons above are compared as
// URLs and never loaded.
QTEST_GUILESS_MAIN(TestUserStatus)
#include "tst_userstatus.moc"
