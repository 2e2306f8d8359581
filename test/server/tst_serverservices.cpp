// The test server's account services, spoken to directly: the push web socket with its
// controls, user status, hovercard icons, avatars (the old path without a login), chat replies
// and call participants, navigation-app icons and the diagnostics report.

#include "testserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

using namespace TWC;

// The tests reach the server over three ways: send() for HTTP, Client for the push web socket, and
// the methods of _server for its state. Many set something through one way and read it through
// another, which shows that the control endpoints and the C++ methods work on the same data.
// init() starts a new server for each test function and each row.
class TestServerServices : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // There is no cleanup(): the assignment in init() replaces the server of the test before, and
    // the last one ends with the test object.
    std::unique_ptr<TestServer> _server;
    QNetworkAccessManager _nam;

    // An HTTP answer with its content type. OCS answers carry a second status inside the body,
    // which ocsStatus() reads and which is 0 if the body has none, so a test can check the two
    // apart.
    struct Answer
    {
        int status = 0;
        QByteArray body;
        QByteArray contentType;
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
        int ocsStatus() const { return json().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("meta")).toObject().value(QStringLiteral("statuscode")).toInt(); }
    };

    // Sends one request, as alice unless login is false, and waits up to ten seconds for the
    // reply. No content type is set, and the same call is used for JSON, form and XML bodies. The
    // control endpoints are called without a login.
    Answer send(const QByteArray &verb, const QString &path, const QByteArray &body = {}, bool login = true)
    {
        QUrl url = _server->url();
        // Section 0 is the path before the first "?", and everything behind it is the query. They
        // are set apart because setPath() would encode the "?".
        url.setPath(path.section(QLatin1Char('?'), 0, 0));
        const QString query = path.section(QLatin1Char('?'), 1);
        // OCS paths get format=json so that the answer can be parsed: "since=0" becomes
        // "since=0&format=json". Other paths keep their query as it is.
        if (path.startsWith(QLatin1String("/ocs/")))
            url.setQuery(query.isEmpty() ? QStringLiteral("format=json") : query + QStringLiteral("&format=json"));
        else if (!query.isEmpty())
            url.setQuery(query);
        QNetworkRequest request(url);
        if (login)
            request.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        request.setRawHeader("OCS-APIREQUEST", "true");
        QNetworkReply *reply = _nam.sendCustomRequest(request, verb, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // wait() reacts to signals still to come, so it's skipped for a reply that has finished
        // already.
        if (!reply->isFinished())
            finished.wait(10000);
        Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->rawHeader("Content-Type")};
        reply->deleteLater();
        return answer;
    }

    // A web socket that collected the texts the server sent.
    struct Client
    {
        // One push connection. received keeps all texts since open(), refusals and notices alike,
        // so the counts given to waitFor() are totals and not the number of new texts. open()
        // comes first, then login(), which may be repeated on the same connection.
        QWebSocket socket;
        QStringList received;

        bool open(const QUrl &url)
        {
            // Connected before the socket opens, so the first text can't be missed. The lambda
            // holds this, so the Client has to stay where it is while the socket lives.
            QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString &text) { received.append(text); });
            QSignalSpy connected(&socket, &QWebSocket::connected);
            socket.open(url);
            return connected.wait(5000);
        }
        // Sends the name and the password as two texts and waits for one answer. True means that
        // an answer came, not that the login was accepted: the caller has to look at
        // received.last().
        bool login(const QString &user, const QString &password)
        {
            const int before = int(received.size());
            socket.sendTextMessage(user);
            socket.sendTextMessage(password);
            return waitFor(before + 1);
        }
        // Waits until count texts have come in all, for at most about five seconds (500 times 10
        // ms). qWait() runs the event loop, without which the socket would deliver nothing.
        bool waitFor(int count)
        {
            for (int i = 0; i < 500 && received.size() < count; ++i)
                QTest::qWait(10);
            return received.size() >= count;
        }
    };

    // Taken from the capability the server announces, as a client finds it, so the tests also
    // cover that entry.
    QUrl pushUrl() const { return QUrl(_server->pushCapability().value(QStringLiteral("endpoints")).toObject().value(QStringLiteral("websocket")).toString()); }

private Q_SLOTS:
    // Turned on before the first server exists, so none of them touches the user's real settings
    // or data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        // The directory is named after the test function alone, so the rows of one function share
        // it. testAvatars() therefore sets its avatars again in each row.
        _server = std::make_unique<TestServer>(_dir.filePath(QString::fromLatin1(QTest::currentTestFunction())));
        _server->addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        // A second user, for notices, avatars and states that must not be mixed up with alice's.
        _server->addUser(QStringLiteral("bob"), QStringLiteral("bobpw"));
        QVERIFY(_server->start());
    }

    void testPushLoginAndNotices()
    {
        QCOMPARE(pushUrl().path(), QStringLiteral("/push/ws"));
        Client client;
        QVERIFY(client.open(pushUrl()));
        // True although the password is wrong, as the refusal is an answer too.
        QVERIFY(client.login(QStringLiteral("alice"), QStringLiteral("wrong")));
        QCOMPARE(client.received.last(), QStringLiteral("err: Invalid credentials"));
        // pushNotify() returns how many sessions it reached. An open connection without a login
        // isn't one.
        QCOMPARE(_server->pushNotify("notify_file"), 0); // not logged in yet

        // A failed login leaves the connection open, so the second try uses the same socket.
        QVERIFY(client.login(QStringLiteral("alice"), QStringLiteral("secret")));
        QCOMPARE(client.received.last(), QStringLiteral("authenticated"));

        // A change through WebDAV, and one from the control endpoint.
        QCOMPARE(send("MKCOL", QStringLiteral("/remote.php/dav/files/alice/New")).status, 201);
        // The third text: the refusal and "authenticated" came before it. The control notice below
        // is the fourth.
        QVERIFY(client.waitFor(3));
        QCOMPARE(client.received.last(), QStringLiteral("notify_file"));
        const Answer pushed = send("POST", QStringLiteral("/__control/push"), R"({"notify":"notify_activity","user":"alice"})", false);
        QCOMPARE(pushed.json().value(QStringLiteral("reached")).toInt(), 1);
        QVERIFY(client.waitFor(4));
        QCOMPARE(client.received.last(), QStringLiteral("notify_activity"));
        // Addressed to bob, who has no session, so alice's connection isn't counted.
        QCOMPARE(_server->pushNotify("notify_file", QStringLiteral("bob")), 0);

        const Answer state = send("GET", QStringLiteral("/__control/push"), {}, false);
        QCOMPARE(state.json().value(QStringLiteral("sessions")).toInt(), 1);
        const QJsonArray logins = state.json().value(QStringLiteral("logins")).toArray();
        // The failed login is recorded too, and the list is in the order of the tries.
        QCOMPARE(logins.size(), 2);
        QCOMPARE(logins.at(0).toObject().value(QStringLiteral("accepted")).toBool(), false);
        QCOMPARE(logins.at(1).toObject().value(QStringLiteral("user")).toString(), QStringLiteral("alice"));

        // Dropped: the connection ends without a close frame.
        QSignalSpy failed(&client.socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
        // The spy above is set up first, so the error can't come before anyone listens for it.
        QCOMPARE(send("POST", QStringLiteral("/__control/push"), R"({"drop":true})", false).status, 204);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 5000);
        QCOMPARE(failed.first().first().value<QAbstractSocket::SocketError>(), QAbstractSocket::RemoteHostClosedError);
        // The server notices the end on its own side, maybe a little later than the client, hence
        // the repeated check.
        QTRY_COMPARE(_server->pushSessionCount(), 0);
    }

    void testPushRefusalsAndPings()
    {
        // The next login is refused whatever its password. bob's first try below uses that up, and
        // the same credentials are accepted the second time.
        QCOMPARE(send("POST", QStringLiteral("/__control/push"), R"({"refusals":1})", false).status, 204);
        Client client;
        QVERIFY(client.open(pushUrl()));
        QVERIFY(client.login(QStringLiteral("bob"), QStringLiteral("bobpw")));
        QCOMPARE(client.received.last(), QStringLiteral("err: Invalid credentials"));
        QVERIFY(client.login(QStringLiteral("bob"), QStringLiteral("bobpw")));
        QCOMPARE(client.received.last(), QStringLiteral("authenticated"));

        QSignalSpy pong(&client.socket, &QWebSocket::pong);
        client.socket.ping("a");
        QVERIFY(pong.wait(5000));
        _server->setPushIgnorePings(true);
        client.socket.ping("b");
        // Nothing within half a second counts as unanswered.
        QVERIFY(!pong.wait(500));
        // Texts still flow while pings go unanswered.
        QCOMPARE(_server->pushNotify("notify_notification"), 1);
        QVERIFY(client.waitFor(3));
        _server->setPushIgnorePings(false);
        client.socket.ping("c");
        QVERIFY(pong.wait(5000));
        // The second argument of pong is the payload, so this is the answer to "c" and not a late
        // one to "b".
        QCOMPARE(pong.last().at(1).toByteArray(), QByteArray("c"));
    }

    // An upgrade anywhere else, or a plain GET of the push path, is no web socket.
    void testPushPathOnly()
    {
        // A copy of the push URL with another path, so host and port are right and the path alone
        // causes the failure.
        QUrl elsewhere = pushUrl();
        elsewhere.setPath(QStringLiteral("/push/other"));
        QWebSocket socket;
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy failed(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
        socket.open(elsewhere);
        QVERIFY(failed.wait(5000));
        QCOMPARE(connected.count(), 0);
        // The right path, but without the upgrade headers.
        QCOMPARE(send("GET", QStringLiteral("/push/ws")).status, 404);
    }

    void testUserStatus()
    {
        const QString api = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/");
        Answer answer = send("GET", api + QStringLiteral("user_status"));
        QCOMPARE(answer.ocsStatus(), 200);
        // The state of a user who has never set one.
        QCOMPARE(answer.json()[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("status")].toString(), QStringLiteral("online"));

        // "busy" isn't a known state, and the refusal comes as an HTTP status too.
        QCOMPARE(send("PUT", api + QStringLiteral("user_status/status"), R"({"statusType":"busy"})").status, 400);
        answer = send("PUT", api + QStringLiteral("user_status/status"), R"({"statusType":"dnd"})");
        QCOMPARE(answer.json()[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("status")].toString(), QStringLiteral("dnd"));

        QCOMPARE(send("PUT", api + QStringLiteral("user_status/message/predefined"), R"({"messageId":"nope","clearAt":null})").status, 400);
        // The message is chosen by its id, and the server fills in the text, "Commuting".
        answer = send("PUT", api + QStringLiteral("user_status/message/predefined"), R"({"messageId":"commuting","clearAt":4102444800})");
        QCOMPARE(answer.ocsStatus(), 200);
        QJsonObject status = _server->userStatus(QStringLiteral("alice"));
        QCOMPARE(status.value(QStringLiteral("message")).toString(), QStringLiteral("Commuting"));
        QVERIFY(status.value(QStringLiteral("messageIsPredefined")).toBool());
        // 4102444800 is beyond a signed 32-bit integer, so toInteger() reads it as 64 bits where
        // toInt() couldn't hold it.
        QCOMPARE(status.value(QStringLiteral("clearAt")).toInteger(), qint64(4102444800));

        // The icon has to be text or null, so the number 3 is refused. The next call shows that
        // null is accepted.
        QCOMPARE(send("PUT", api + QStringLiteral("user_status/message/custom"), R"({"statusIcon":3,"message":"x"})").status, 400);
        QCOMPARE(send("PUT", api + QStringLiteral("user_status/message/custom"), R"({"statusIcon":null,"message":"Hi","clearAt":null})").status, 200);
        // Clears the message but not the state: "dnd" from above is still there.
        QCOMPARE(send("DELETE", api + QStringLiteral("user_status/message")).status, 200);
        status = _server->userStatus(QStringLiteral("alice"));
        // isNull() is false for a missing key, so "message" has to be present as a JSON null.
        QVERIFY(status.value(QStringLiteral("message")).isNull());
        QCOMPARE(status.value(QStringLiteral("status")).toString(), QStringLiteral("dnd"));

        answer = send("GET", api + QStringLiteral("predefined_statuses"));
        QCOMPARE(answer.json()[QStringLiteral("ocs")][QStringLiteral("data")].toArray().size(), 5);

        // The control endpoint can set any user's state: bob never logged in here.
        QCOMPARE(send("PUT", QStringLiteral("/__control/user-status"), R"({"user":"bob","status":{"status":"away"}})", false).status, 204);
        QCOMPARE(_server->userStatus(QStringLiteral("bob")).value(QStringLiteral("status")).toString(), QStringLiteral("away"));
    }

    void testHovercardAndIcons()
    {
        Answer answer = send("GET", QStringLiteral("/ocs/v2.php/hovercard/v1/bob"));
        QCOMPARE(answer.ocsStatus(), 200);
        const QJsonArray actions = answer.json()[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("actions")].toArray();
        QCOMPARE(actions.size(), 3);
        // The icon is given as a URL, but send() wants a path on the server.
        const QUrl icon(actions.first()[QStringLiteral("icon")].toString());
        // Icons are served without a login, unlike the hovercard itself.
        const Answer svg = send("GET", icon.path(), {}, false);
        QCOMPARE(svg.status, 200);
        QCOMPARE(svg.contentType, QByteArray("image/svg+xml"));
        QVERIFY(svg.body.startsWith("<svg"));

        QCOMPARE(send("GET", QStringLiteral("/core/img/actions/unknown.svg"), {}, false).status, 404);
        answer = send("GET", QStringLiteral("/ocs/v2.php/hovercard/v1/nobody"));
        QCOMPARE(answer.status, 404);
        // The HTTP status and the one in the OCS body agree, also for an error.
        QCOMPARE(answer.ocsStatus(), 404);
    }

    void testAvatars_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("login");
        QTest::addColumn<int>("status");
        // The size is part of the path but doesn't select an image: whatever number is asked for,
        // the stored bytes come back.
        QTest::newRow("own, any size") << QStringLiteral("/remote.php/dav/avatars/alice/128.png") << true << 200;
        QTest::newRow("another user's") << QStringLiteral("/remote.php/dav/avatars/bob/64.png") << true << 200;
        // The avatar exists, so the missing login is the reason for the refusal.
        QTest::newRow("no login") << QStringLiteral("/remote.php/dav/avatars/alice/64.png") << false << 401;
        QTest::newRow("user without avatar") << QStringLiteral("/remote.php/dav/avatars/carol/64.png") << true << 404;
        // The file name has to be a number with the ending .png. This row breaks the first half of
        // that, the next one the second.
        QTest::newRow("no size") << QStringLiteral("/remote.php/dav/avatars/alice/big.png") << true << 404;
        QTest::newRow("other image type") << QStringLiteral("/remote.php/dav/avatars/alice/64.jpg") << true << 404;
        // One segment too many between the user and the size.
        QTest::newRow("nested") << QStringLiteral("/remote.php/dav/avatars/alice/x/64.png") << true << 404;
        // The old address has no file ending and answers without a login, with the same stored
        // image.
        QTest::newRow("old path, no login") << QStringLiteral("/index.php/avatar/bob/128") << false << 200;
        QTest::newRow("old path, no such user") << QStringLiteral("/index.php/avatar/carol/128") << false << 404;
    }

    void testAvatars()
    {
        QFETCH(QString, path);
        QFETCH(bool, login);
        QFETCH(int, status);
        // Not a real PNG: the server hands out the bytes it was given, and the two texts differ so
        // that mixed-up users would show. The escape ends before the "P", which is no hex digit.
        const QByteArray alice = "\x89PNG alice";
        _server->setAvatar(QStringLiteral("alice"), alice);
        // The HTTP control takes the image in base64.
        const QByteArray control = "{\"user\":\"bob\",\"png\":\"" + QByteArray("\x89PNG bob").toBase64() + "\"}";
        QCOMPARE(send("PUT", QStringLiteral("/__control/avatar"), control, false).status, 204);

        const Answer answer = send("GET", path, {}, login);
        QCOMPARE(answer.status, status);
        if (status == 200) {
            QCOMPARE(answer.contentType, QByteArray("image/png"));
            // Both address forms have the user between slashes, so "/bob/" tells which image to
            // expect.
            QCOMPARE(answer.body, path.contains(QLatin1String("/bob/")) ? QByteArray("\x89PNG bob") : alice);
        }
    }

    // Chat replies from a JSON or a form body, each in its conversation; refusals by token.
    void testChatReplies()
    {
        const QString path = QStringLiteral("/ocs/v2.php/apps/vossel/api/v1/chat/");
        // In JSON the "+" and "&" are plain characters and must arrive unchanged.
        Answer answer = send("POST", path + QStringLiteral("t1"), R"({"message":"1+1=2 & more","replyTo":42})");
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.json().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("message")).toString(),
            QStringLiteral("1+1=2 & more"));
        // A form body as PHP decodes it: "+" is a space.
        QCOMPARE(send("POST", path + QStringLiteral("t1"), "message=1%2B1+%3D+2&replyTo=7").status, 200);
        // The refused and malformed posts come later, so these two are the accepted ones, in the
        // order sent.
        const QList<QJsonObject> stored = _server->chatMessages(QStringLiteral("t1"));
        QCOMPARE(stored.size(), 2);
        // Sent as a number in JSON but kept as text, the same as the 7 from the form body.
        QCOMPARE(stored.at(0).value(QStringLiteral("replyTo")).toString(), QStringLiteral("42"));
        // "1%2B1+%3D+2": the encoded plus stays a plus, the bare ones become spaces.
        QCOMPARE(stored.at(1).value(QStringLiteral("message")).toString(), QStringLiteral("1+1 = 2"));
        QCOMPARE(stored.at(1).value(QStringLiteral("replyTo")).toString(), QStringLiteral("7"));
        // The status applies to the conversation t1. The post to "other" below still gets its 200.
        QCOMPARE(send("PUT", QStringLiteral("/__control/chat"), R"({"token":"t1","status":503})", false).status, 204);
        answer = send("POST", path + QStringLiteral("t1"), R"({"message":"again"})");
        QCOMPARE(answer.status, 503);
        QCOMPARE(answer.ocsStatus(), 503);
        QCOMPARE(send("POST", path + QStringLiteral("other"), R"({"message":"elsewhere"})").status, 200);
        // The slash makes it a path with one segment too many, not a token.
        QCOMPARE(send("POST", path + QStringLiteral("a/b"), R"({"message":"x"})").status, 404);
        // A reply without a message is refused.
        QCOMPARE(send("POST", path + QStringLiteral("tok"), "{}").status, 400);
        const Answer listed = send("GET", QStringLiteral("/__control/chat?token=t1"), {}, false);
        // Still two: the post answered with 503 wasn't stored.
        QCOMPARE(listed.json().value(QStringLiteral("messages")).toArray().size(), 2);
    }

    // A call's participants: user ids as v1 and v4 name them; a token without a call is unknown.
    void testCallParticipants()
    {
        QCOMPARE(send("PUT", QStringLiteral("/__control/call"), R"({"token":"c","participants":["alice","bob"]})", false).status, 204);
        // "data" is an array here, not an object, so the lambda unwraps it from the OCS envelope.
        // It's empty if the answer has none.
        const auto data = [](const Answer &answer) {
            return answer.json().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        };
        const QJsonArray v4 = data(send("GET", QStringLiteral("/ocs/v2.php/apps/vossel/api/v4/call/c")));
        QCOMPARE(v4.size(), 2);
        QCOMPARE(v4.at(1).toObject().value(QStringLiteral("actorId")).toString(), QStringLiteral("bob"));
        const QJsonArray v1 = data(send("GET", QStringLiteral("/ocs/v2.php/apps/vossel/api/v1/call/c")));
        QCOMPARE(v1.at(0).toObject().value(QStringLiteral("userId")).toString(), QStringLiteral("alice"));
        // v1 names a participant by userId and v4 by actorId, so an answer in the v4 form would be
        // noticed.
        QVERIFY(!v1.at(0).toObject().contains(QStringLiteral("actorId")));
        // An empty list is a call with nobody in it and is answered with an empty array. Leaving
        // "participants" out, as below, removes the call, and then its token is unknown.
        _server->setCallParticipants(QStringLiteral("c"), QStringList {});
        QCOMPARE(data(send("GET", QStringLiteral("/ocs/v2.php/apps/vossel/api/v4/call/c"))).size(), 0);
        QCOMPARE(send("PUT", QStringLiteral("/__control/call"), R"({"token":"c"})", false).status, 204);
        QCOMPARE(send("GET", QStringLiteral("/ocs/v2.php/apps/vossel/api/v4/call/c")).status, 404);
    }

    // Each change over WebDAV is an activity of its user; pages go newest first, below "since".
    void testActivities()
    {
        // Starts from an empty list, so the three entries counted below are exactly those made
        // here.
        _server->clearActivities();
        QCOMPARE(send("MKCOL", QStringLiteral("/remote.php/dav/files/alice/Docs")).status, 201);
        QCOMPARE(send("PUT", QStringLiteral("/remote.php/dav/files/alice/Docs/a.md"), "# a").status, 201);
        QCOMPARE(send("PUT", QStringLiteral("/__control/activities"),
                     R"({"user":"alice","activities":[{"subject":"by hand","object_type":"calendar"}]})", false).status, 204);
        // Without a user there is no one to file the activities under.
        QCOMPARE(send("PUT", QStringLiteral("/__control/activities"), R"({"activities":[]})", false).status, 400);

        const QString api = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity");
        // since=0 means no limit, so the page begins with the newest.
        const Answer all = send("GET", api + QStringLiteral("?since=0&limit=50&previews=true"));
        QCOMPARE(all.status, 200);
        const QJsonArray data = all.json().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        // Newest first: the one set by hand, the PUT, the MKCOL.
        QCOMPARE(data.size(), 3);
        QCOMPARE(data.at(0).toObject().value(QStringLiteral("subject")).toString(), QStringLiteral("by hand"));
        const QJsonObject put = data.at(1).toObject();
        // The file was new, yet a PUT is listed as file_changed. The folder from the MKCOL is the
        // file_created one.
        QCOMPARE(put.value(QStringLiteral("type")).toString(), QStringLiteral("file_changed"));
        QCOMPARE(put.value(QStringLiteral("object_name")).toString(), QStringLiteral("/Docs/a.md"));
        QCOMPARE(put.value(QStringLiteral("user")).toString(), QStringLiteral("alice"));
        // The rich subject keeps its placeholder, which a client replaces with the file.
        QCOMPARE(put.value(QStringLiteral("subject_rich")).toArray().at(0).toString(), QStringLiteral("You changed {file}"));
        QCOMPARE(put.value(QStringLiteral("previews")).toArray().size(), 1);
        QCOMPARE(data.at(2).toObject().value(QStringLiteral("type")).toString(), QStringLiteral("file_created"));

        // JSON numbers are read as doubles, which hold whole numbers exactly up to 2^53.
        const qint64 newest = qint64(data.at(0).toObject().value(QStringLiteral("activity_id")).toDouble());
        // "since" leaves out the given id itself, so the page starts with the next older one, the
        // PUT, and the limit ends it there.
        const Answer page = send("GET", api + QStringLiteral("?since=%1&limit=1").arg(newest));
        const QJsonArray older = page.json().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        QCOMPARE(older.size(), 1);
        QCOMPARE(older.at(0).toObject().value(QStringLiteral("type")).toString(), QStringLiteral("file_changed"));
        // Previews are listed only when asked for, and this request doesn't set the parameter.
        QVERIFY(!older.at(0).toObject().contains(QStringLiteral("previews")));
        const qint64 oldest = qint64(data.at(2).toObject().value(QStringLiteral("activity_id")).toDouble());
        // Nothing is older than the oldest, and an empty page is a 304 instead of an empty list.
        QCOMPARE(send("GET", api + QStringLiteral("?since=%1&limit=50").arg(oldest)).status, 304);
    }

    // The filter lists one item's activities by its file id; the automatic ones name the item's id.
    void testActivityFilter()
    {
        _server->clearActivities();
        QCOMPARE(send("PUT", QStringLiteral("/remote.php/dav/files/alice/f1.txt"), "1").status, 201);
        QCOMPARE(send("PUT", QStringLiteral("/remote.php/dav/files/alice/f2.txt"), "2").status, 201);
        // 204 and not 201, since f1.txt is already there. This gives f1 two activities and f2 one.
        QCOMPARE(send("PUT", QStringLiteral("/remote.php/dav/files/alice/f1.txt"), "11").status, 204);
        const Answer listing = send("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/f1.txt"),
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><tw:fileid xmlns:tw=\"http://tarnwick.org/ns\"/></d:prop></d:propfind>");
        const QString body = QString::fromUtf8(listing.body);
        // Takes the text between the opening tag and the next "<": "<tw:fileid>12</tw:fileid>"
        // gives "12".
        const QString fileId = body.section(QStringLiteral("<tw:fileid>"), 1).section(QLatin1Char('<'), 0, 0);
        QVERIFY(!fileId.isEmpty());

        const QString filter = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity/filter?object_type=files&object_id=");
        const QJsonArray ascending = send("GET", filter + fileId + QStringLiteral("&sort=asc")).json()
                                         .value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        // Both writes of f1.txt, and nothing of f2.txt.
        QCOMPARE(ascending.size(), 2);
        QVERIFY(ascending.at(0).toObject().value(QStringLiteral("activity_id")).toDouble()
            < ascending.at(1).toObject().value(QStringLiteral("activity_id")).toDouble());
        // Compared as numbers, so leading zeros in the listed id make no difference.
        QCOMPARE(ascending.at(0).toObject().value(QStringLiteral("object_id")).toDouble(), fileId.toDouble());
        QVERIFY(!ascending.at(0).toObject().contains(QStringLiteral("previews")));
        const QJsonArray descending = send("GET", filter + fileId + QStringLiteral("&sort=desc")).json()
                                          .value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        // The same two entries turned round: the newest is the last of the one list and the first
        // of the other.
        QCOMPARE(descending.at(0), ascending.at(1));
        // An id without activities gives 304, as does the right id with another object type in the
        // next line. replace() changes its string, so that line works on a copy of filter.
        QCOMPARE(send("GET", filter + QStringLiteral("999999&sort=asc")).status, 304);
        QCOMPARE(send("GET", QString(filter).replace(QLatin1String("=files"), QLatin1String("=calendar")) + fileId).status, 304);
    }

    // Tags and system tags are listed in the order set, as plain text; the control checks its path.
    void testTags()
    {
        QCOMPARE(send("PUT", QStringLiteral("/remote.php/dav/files/alice/tagged.txt"), "t").status, 201);
        // "b" stands before "a&<x>", so a sorted list would be noticed, and the second name holds
        // characters that XML has to escape.
        QCOMPARE(send("PUT", QStringLiteral("/__control/tags"),
                     "{\"path\":\"alice/tagged.txt\",\"tags\":[\"b\",\"a&<x>\"],\"systemTags\":[\"sys\"]}", false).status, 204);
        // A path that leads out of the server's directory is refused.
        QCOMPARE(send("PUT", QStringLiteral("/__control/tags"), "{\"path\":\"../x\",\"tags\":[\"b\"]}", false).status, 400);
        // The request declares the namespace as a default one, without a prefix, while the answer
        // uses qm. The server has to go by the namespace and not by the prefix.
        const QByteArray ask = "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop>"
                               "<tags xmlns=\"http://quillmere.org/ns\"/><system-tags xmlns=\"http://quillmere.org/ns\"/></d:prop></d:propfind>";
        const Answer tagged = send("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/tagged.txt"), ask);
        QCOMPARE(tagged.status, 207);
        // In the order set and escaped: "a&<x>" comes back as "a&amp;&lt;x&gt;". The body is
        // printed when this fails.
        QVERIFY2(tagged.body.contains("<qm:tags><qm:tag>b</qm:tag><qm:tag>a&amp;&lt;x&gt;</qm:tag></qm:tags>"), tagged.body);
        QVERIFY(tagged.body.contains("<qm:system-tags><qm:system-tag>sys</qm:system-tag></qm:system-tags>"));
        _server->setTags(QStringLiteral("alice/tagged.txt"), {}, {});
        const Answer untagged = send("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/tagged.txt"), ask);
        // A file without tags still has the property, as an empty element.
        QVERIFY(untagged.body.contains("<qm:tags/>"));
    }

    void testFiletypeIcons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::newRow("text") << QStringLiteral("text.svg") << 200;
        // The name is the media type with "-" in place of the slash.
        QTest::newRow("pdf") << QStringLiteral("application-pdf.svg") << 200;
        QTest::newRow("unknown") << QStringLiteral("nothing.svg") << 404;
        // "text" is a known icon, so the ending is what makes this one fail.
        QTest::newRow("not an svg") << QStringLiteral("text.png") << 404;
    }

    void testFiletypeIcons()
    {
        QFETCH(QString, name);
        QFETCH(int, status);
        // Like the other icons, these need no login.
        const Answer answer = send("GET", QStringLiteral("/index.php/apps/theming/img/core/filetypes/") + name, {}, false);
        QCOMPARE(answer.status, status);
        if (status == 200)
            QCOMPARE(answer.contentType, QByteArray("image/svg+xml"));
    }

    void testAvatarRemoved()
    {
        const QString path = QStringLiteral("/remote.php/dav/avatars/alice/64.png");
        _server->setAvatar(QStringLiteral("alice"), "\x89PNG");
        QCOMPARE(send("GET", path).status, 200);
        // An empty image removes the avatar. Through the control endpoint the same is done by
        // leaving "png" out, which is why the avatar is set again in between.
        _server->setAvatar(QStringLiteral("alice"), {});
        QCOMPARE(send("GET", path).status, 404);
        _server->setAvatar(QStringLiteral("alice"), "\x89PNG");
        QCOMPARE(send("PUT", QStringLiteral("/__control/avatar"), R"({"user":"alice"})", false).status, 204);
        QCOMPARE(send("GET", path).status, 404);
        // The avatar's address is for reading. Another method is refused as such, although no
        // avatar is there at this point.
        QCOMPARE(send("PUT", path, "x").status, 405);
    }

    // Each navigation app's icon is served at the path its "icon" names, as absolute URL or as path.
    void testNavigationAppIcons()
    {
        // The files app names its icon by an absolute URL and the calendar by a bare path. The
        // server has to find both by their path.
        QUrl filesIcon = _server->url();
        filesIcon.setPath(QStringLiteral("/apps/files/img/app.svg"));
        const QJsonArray apps{QJsonObject{{QStringLiteral("id"), QStringLiteral("files")}, {QStringLiteral("name"), QStringLiteral("Files")},
                                  {QStringLiteral("href"), QString(_server->url().toString() + QStringLiteral("apps/files/"))},
                                  {QStringLiteral("icon"), filesIcon.toString()}},
            QJsonObject{{QStringLiteral("id"), QStringLiteral("calendar")}, {QStringLiteral("name"), QStringLiteral("Calendar")},
                {QStringLiteral("href"), QStringLiteral("/apps/calendar/")}, {QStringLiteral("icon"), QStringLiteral("/apps/calendar/img/app.svg")}}};
        _server->setNavigationApps(apps, "\"apps-2\"");

        const Answer listed = send("GET", QStringLiteral("/ocs/v2.php/core/navigation/apps"));
        // The list comes back exactly as set, so the two icon forms aren't made alike.
        QCOMPARE(listed.json()[QStringLiteral("ocs")][QStringLiteral("data")].toArray(), apps);
        const Answer files = send("GET", QStringLiteral("/apps/files/img/app.svg"), {}, false);
        QCOMPARE(files.status, 200);
        QCOMPARE(files.contentType, QByteArray("image/svg+xml"));
        QVERIFY(files.body.startsWith("<svg"));
        // The icon is made for the app: its title is the app's id, and so the calendar's differs
        // below.
        QVERIFY(files.body.contains("<title>files</title>"));
        const Answer calendar = send("GET", QStringLiteral("/apps/calendar/img/app.svg"), {}, false);
        QCOMPARE(calendar.status, 200);
        QVERIFY(calendar.body != files.body);
        // mail isn't in the list, so there is no icon at an address that otherwise has the right
        // form.
        QCOMPARE(send("GET", QStringLiteral("/apps/mail/img/app.svg"), {}, false).status, 404);

        _server->setNavigationApps({}, "\"apps-3\"");
        // Icons follow the current list: once the app is gone, its address is unknown again.
        QCOMPARE(send("GET", QStringLiteral("/apps/files/img/app.svg"), {}, false).status, 404);
    }

    void testDiagnostics()
    {
        const QString path = QStringLiteral("/ocs/v2.php/apps/security_guard/diagnostics");
        // Refused and not kept, as the single report in the list below shows.
        QCOMPARE(send("PUT", path, "not json").status, 400);
        QCOMPARE(send("PUT", path, R"({"problems":{}})").ocsStatus(), 200);
        // The body is kept byte for byte, not parsed and written anew.
        QCOMPARE(_server->diagnosticsReports(), QList<QByteArray>({R"({"problems":{}})"}));
        const Answer listed = send("GET", QStringLiteral("/__control/diagnostics"), {}, false);
        // Each report is listed as a string with its JSON text, not as a nested object.
        QCOMPARE(listed.json().value(QStringLiteral("reports")).toArray(), QJsonArray({QStringLiteral(R"({"problems":{}})")}));
    }
};

// Runs without a display: web sockets and HTTP need just the event loop of a QCoreApplication.
QTEST_GUILESS_MAIN(TestServerServices)
#include "tst_serverservices.moc"
