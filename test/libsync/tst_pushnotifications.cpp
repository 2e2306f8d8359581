// Push notifications over the test server's web socket: the login, the messages, the
// ping watch, reconnects and refusals, and where the login may go.

#include "account.h"
#include "networkjobs.h"
#include "serverfixture.h"
#include "pushnotifications.h"
#include "serverhelpers.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {

// The push signals in the order they came.
struct PushEvents
{
    // Grows from attach() on. Tests clear it to look only at what follows, which starts count()
    // again as well.
    QStringList names;

    // Signals sent before this call are missed. The connections end with the push object, but they
    // hold a pointer to this struct, so it must stay in its place while signals can still come.
    void attach(PushNotifications *push)
    {
        // The outer lambda binds a name and returns the slot proper. That slot takes no arguments,
        // so one form fits all signals whatever they carry.
        auto record = [this](const char *name) { return [this, name] { names.append(QLatin1String(name)); }; };
        QObject::connect(push, &PushNotifications::ready, push, record("ready"));
        QObject::connect(push, &PushNotifications::filesChanged, push, record("files"));
        QObject::connect(push, &PushNotifications::activitiesChanged, push, record("activities"));
        QObject::connect(push, &PushNotifications::notificationsChanged, push, record("notifications"));
        QObject::connect(push, &PushNotifications::authenticationFailed, push, record("authenticationFailed"));
        QObject::connect(push, &PushNotifications::connectionLost, push, record("connectionLost"));
    }
    int count(const char *name) const { return int(names.count(QLatin1String(name))); }
};

// Builds the notify_push entry in the form a server announces it, with an address of the test's
// choice, which need not be one the account accepts.
QJsonObject pushCapabilityAt(const QString &webSocketUrl)
{
    return {{QStringLiteral("type"), QJsonArray{QStringLiteral("files")}},
        {QStringLiteral("endpoints"), QJsonObject{{QStringLiteral("websocket"), webSocketUrl}}}};
}

struct PushFixture : ServerFixture<>
{
    // Null until startPush() succeeds. The fixture only borrows the object from the account and
    // does not delete it.
    PushNotifications *push = nullptr;
    PushEvents events;

    // Signs the account in and hands it capabilities that name push at webSocketUrl (the server's own by default).
    bool startPush(bool tls = false, const QString &webSocketUrl = {})
    {
        if (!start(tls))
            return false;
        // An empty address means the server's own, so a capability with an empty address cannot be
        // tested through this method.
        const QJsonObject capability = webSocketUrl.isEmpty() ? server.pushCapability() : pushCapabilityAt(webSocketUrl);
        // Handing over the capabilities makes the account set push up; the object can be asked for
        // right after.
        account->setCapabilities(capabilitiesWith({{QStringLiteral("notify_push"), capability}}));
        push = account->pushNotifications();
        if (!push)
            return false;
        // The set-up has already begun here. Logins and errors arrive later through the event loop
        // and are seen, but an address refused during the set-up would not be.
        events.attach(push);
        return true;
    }

    bool waitReady(int times = 1)
    {
        // Counts all logins since the events were attached or cleared, not new ones: after a first
        // login, waitReady(2) waits for one more.
        return waitUntil([this, times] { return events.count("ready") >= times; }, 10000);
    }
};

} // namespace

class TestPushNotifications : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void testLoginAnnouncesEverything()
    {
        PushFixture f;
        QVERIFY(f.startPush());
        QVERIFY(f.waitReady());
        QVERIFY(f.push->isReady());
        // Compared without more waiting, so the three announcements have to follow ready at once
        // and in this order. They come from the login itself, as no message was sent.
        QCOMPARE(f.events.names, QStringList({"ready", "files", "notifications", "activities"}));

        const QList<PushLogin> logins = f.server.pushLogins();
        QCOMPARE(logins.size(), 1);
        QCOMPARE(logins.first().user, QStringLiteral("alice"));
        QVERIFY(logins.first().accepted);
        QVERIFY(!logins.first().tls);
    }

    void testMessages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("file") << QByteArray("notify_file") << QStringList{"files"};
        QTest::newRow("activity") << QByteArray("notify_activity") << QStringList{"activities"};
        QTest::newRow("notification") << QByteArray("notify_notification") << QStringList{"notifications"};
        // Messages are compared as a whole and with their case. This row and the next two each
        // differ from a known message in one small way and must raise nothing.
        QTest::newRow("other case") << QByteArray("Notify_file") << QStringList();
        QTest::newRow("trailing blank") << QByteArray("notify_file ") << QStringList();
        QTest::newRow("suffix") << QByteArray("notify_files") << QStringList();
        QTest::newRow("unknown") << QByteArray("hello") << QStringList();
    }

    void testMessages()
    {
        QFETCH(QByteArray, message);
        QFETCH(QStringList, expected);
        PushFixture f;
        QVERIFY(f.startPush());
        QVERIFY(f.waitReady());
        // Drops the four events of the login, so that the list holds only what the messages cause.
        f.events.names.clear();

        // The result is the number of sessions reached, here the one of alice.
        QCOMPARE(f.server.pushNotify(message, QStringLiteral("alice")), 1);
        // A marker sent after the message: once it arrived, the message was handled too.
        QCOMPARE(f.server.pushNotify("notify_activity"), 1);
        QTRY_VERIFY(!f.events.names.isEmpty() && f.events.names.last() == QLatin1String("activities"));
        // Takes the marker's own event away. For "notify_file" the list is files, activities and
        // becomes files; for an unknown message only the marker came and nothing is left.
        f.events.names.removeLast();
        QCOMPARE(f.events.names, expected);
    }

    // A WebDAV change on the server reaches its owner, not other users.
    void testFileChangeThroughWebDav()
    {
        PushFixture f;
        QVERIFY(f.startPush());
        QVERIFY(f.waitReady());
        f.events.names.clear();

        auto job = new SimpleNetworkJob(f.account);
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        job->startRequest("MKCOL", f.server.davUrl(QStringLiteral("alice")).resolved(QUrl(QStringLiteral("Photos"))));
        // The folder must have been made before the event is looked for, so that a slow request is
        // not taken for a missing notification.
        QVERIFY(done.wait());
        QTRY_COMPARE(f.events.names, QStringList{"files"});
        // Only alice has a session, so a message for bob reaches nobody.
        QCOMPARE(f.server.pushNotify("notify_file", QStringLiteral("bob")), 0);
    }

    // Two refusals are retried after the retry delay, the third gives up and closes.
    void testRefusalsGiveUp()
    {
        PushFixture f;
        // With -1 the refusals do not run out, so every login of this test is turned down.
        f.server.setPushRefusals(-1);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(f.startPush());
        // Must be set before the first refusal comes in, because that one already starts the
        // timer.
        f.push->setReconnectTimerInterval(300);
        QSignalSpy disabled(f.account.data(), &Account::pushNotificationsDisabled);

        QTRY_COMPARE_WITH_TIMEOUT(f.events.count("authenticationFailed"), 1, 10000);
        // Three logins have two delays of 300 ms between them, so giving up earlier than 600 ms
        // would mean that a delay was left out.
        QVERIFY(timer.elapsed() >= 600);
        QCOMPARE(f.server.pushLogins().size(), 3);
        QCOMPARE(f.events.count("ready"), 0);
        QVERIFY(!f.push->isReady());
        QCOMPARE(disabled.count(), 1);
        // The client closes its socket, but the server learns of it a little later, hence the
        // repeated check.
        QTRY_COMPARE(f.server.pushSessionCount(), 0);
        // Longer than two retry delays, so a timer left running would show up as a fourth login.
        QTest::qWait(700);
        QCOMPARE(f.server.pushLogins().size(), 3); // nothing more until the account sets push up again
    }

    // A successful login in between starts the count of refusals again.
    void testLoginResetsRefusals()
    {
        PushFixture f;
        f.server.setPushRefusals(2);
        QVERIFY(f.startPush());
        f.push->setReconnectTimerInterval(50);
        QVERIFY(f.waitReady());
        // Two refused logins and the accepted one.
        QCOMPARE(f.server.pushLogins().size(), 3);

        f.server.setPushRefusals(1);
        // The error sent into the open session counts as a first refusal and the login after it as
        // a second. Had the two from before still counted, this message would already be the third
        // and push would give up.
        QCOMPARE(f.server.pushNotify("err: Invalid credentials"), 1);
        QVERIFY(f.waitReady(2));
        QCOMPARE(f.events.count("authenticationFailed"), 0);
        // The three from before, one refused and one accepted.
        QCOMPARE(f.server.pushLogins().size(), 5);
    }

    // A lost connection is the account's to retry; it sets the same object up again.
    void testDroppedConnectionIsRetriedByTheAccount()
    {
        PushFixture f;
        QVERIFY(f.startPush());
        QVERIFY(f.waitReady());
        // This is the account's own interval, apart from the retry delay of the push object that
        // the refusal tests set.
        f.account->setPushNotificationsReconnectInterval(100);
        QSignalSpy disabled(f.account.data(), &Account::pushNotificationsDisabled);
        QSignalSpy readyAgain(f.account.data(), &Account::pushNotificationsReady);

        f.server.dropPushConnections();
        QTRY_COMPARE_WITH_TIMEOUT(f.events.count("connectionLost"), 1, 10000);
        QCOMPARE(disabled.count(), 1);
        QVERIFY(readyAgain.wait(10000));
        QCOMPARE(readyAgain.first().first().value<AccountPtr>(), f.account);
        // The pointer taken at the start stays valid over a reconnect, and so do the connections
        // made to the object.
        QCOMPARE(f.account->pushNotifications(), f.push);
        QVERIFY(f.push->isReady());
        QCOMPARE(f.server.pushLogins().size(), 2);
    }

    // Without a pong in time the connection starts over; with pongs it stays.
    void testPingWatch()
    {
        PushFixture f;
        QVERIFY(f.startPush());
        f.push->setPingInterval(100);
        QVERIFY(f.waitReady());

        // The server now leaves pings unanswered. The push object notices it after its interval
        // and logs in again by itself.
        f.server.setPushIgnorePings(true);
        QVERIFY(f.waitReady(2));
        // A missing pong is settled inside the push object. If it were reported as a lost
        // connection, the account would start a retry of its own as well.
        QCOMPARE(f.events.count("connectionLost"), 0);

        // A cycle that started before may still end in one more login.
        f.server.setPushIgnorePings(false);
        QTest::qWait(300);
        QTRY_VERIFY(f.push->isReady());
        // Taken only after the connection has settled, as the base for the comparison below.
        const int logins = int(f.server.pushLogins().size());
        // Eight ping intervals of 100 ms: enough for several rounds, each of which would log in
        // again if the pongs were not noticed.
        QTest::qWait(800);
        QCOMPARE(f.server.pushLogins().size(), logins);
        QVERIFY(f.push->isReady());
    }

    void testSocketErrors()
    {
        PushFixture f;
        QVERIFY(f.startPush());
        QVERIFY(f.waitReady());

        // An operation still running when the next starts: nothing happens.
        QVERIFY(QMetaObject::invokeMethod(f.push, "onWebSocketError", Qt::DirectConnection,
            Q_ARG(QAbstractSocket::SocketError, QAbstractSocket::UnfinishedSocketOperationError)));
        // The direct call has returned, so whatever the slot does at once has happened and no
        // waiting is needed.
        QCOMPARE(f.events.count("connectionLost"), 0);
        QVERIFY(f.push->isReady());

        // A new set-up closes the open socket without reporting that as an error.
        f.push->setup();
        QVERIFY(f.waitReady(2));
        QCOMPARE(f.events.count("connectionLost"), 0);

        QVERIFY(QMetaObject::invokeMethod(f.push, "onWebSocketError", Qt::DirectConnection,
            Q_ARG(QAbstractSocket::SocketError, QAbstractSocket::NetworkError)));
        // Unlike the unfinished operation above, a network error is reported at once and takes the
        // ready state away.
        QCOMPARE(f.events.count("connectionLost"), 1);
        QVERIFY(!f.push->isReady());
        QTRY_COMPARE(f.server.pushSessionCount(), 0);
    }

    void testTlsLogin()
    {
        PushFixture f;
        QVERIFY(f.startPush(true));
        // The server must announce a wss address here, since a plain one is refused for an https
        // account.
        QVERIFY(f.server.pushCapability().value(QStringLiteral("endpoints")).toObject().value(QStringLiteral("websocket")).toString().startsWith(QLatin1String("wss://")));
        QVERIFY(f.waitReady());
        QVERIFY(f.server.pushLogins().first().tls);
    }

    // The login is sent only to the account's own host and port, and never in clear for an https account.
    void testLoginStaysWithTheAccount_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("webSocketUrl"); // %1: the server's port, %2: another server's
        // The name leads to the same machine, but hosts are compared as written, so it is another
        // host than 127.0.0.1.
        QTest::newRow("another host") << false << QStringLiteral("ws://localhost:%1/push/ws");
        QTest::newRow("another port") << false << QStringLiteral("ws://127.0.0.1:%2/push/ws");
        // Host and port are right here; the missing encryption alone has to be enough for a
        // refusal.
        QTest::newRow("plain for https") << true << QStringLiteral("ws://127.0.0.1:%1/push/ws");
        QTest::newRow("secure to another port") << true << QStringLiteral("wss://127.0.0.1:%2/push/ws");
        QTest::newRow("not a web socket") << false << QStringLiteral("http://127.0.0.1:%1/push/ws");
        QTest::newRow("none") << false << QString();
    }

    void testLoginStaysWithTheAccount()
    {
        QFETCH(bool, tls);
        QFETCH(QString, webSocketUrl);
        QTemporaryDir otherRoot;
        TestServer other(otherRoot.path());
        // The second server uses the same kind of connection as the first, so in the port rows the
        // port is the only thing wrong.
        other.setTls(tls);
        QVERIFY(other.start());

        PushFixture f;
        // Only signs in. startPush() would put the server's own address in place of the empty one
        // of the last row.
        QVERIFY(f.ServerFixture<>::start(tls));
        // Replaced by name, because QString::arg() fills the lowest number present: in a text with
        // only %2 it would put the first port.
        const QString url = QString(webSocketUrl)
                                .replace(QLatin1String("%1"), QString::number(f.server.port()))
                                .replace(QLatin1String("%2"), QString::number(other.port()));
        f.account->setCapabilities(capabilitiesWith({{QStringLiteral("notify_push"), pushCapabilityAt(url)}}));
        // The object exists even for a refused address; it just never gets ready.
        QVERIFY(f.account->pushNotifications());
        // Refused at once: no socket was opened.
        QCOMPARE(f.server.pushLogins().size(), 0);
        QTest::qWait(300);
        for (const TestServer *server : {&f.server, &other}) {
            QCOMPARE(server->pushLogins().size(), 0);
            // Looks at the requests too, as a web socket could have been asked for without a login
            // being sent.
            QVERIFY(requestsBelow(*server, "/push/").isEmpty());
        }
        QVERIFY(!f.account->pushNotifications()->isReady());
    }

    void testRefusedAddressIsALostConnection()
    {
        PushFixture f;
        QVERIFY(f.ServerFixture<>::start());
        // Has to listen before the capabilities are set, since the refusal is reported during that
        // very call and is checked below without waiting.
        QSignalSpy disabled(f.account.data(), &Account::pushNotificationsDisabled);
        f.account->setCapabilities(capabilitiesWith(
            {{QStringLiteral("notify_push"), pushCapabilityAt(QStringLiteral("ws://localhost:%1/push/ws").arg(f.server.port()))}}));
        QCOMPARE(disabled.count(), 1);
    }

    // Certificate errors end the attempt, unless the user approved the certificate for the account.
    void testCertificateErrors()
    {
        QTemporaryDir root;
        TestServer server(root.path());
        server.addUser(QStringLiteral("alice"), QStringLiteral("secret-pw"));
        // The certificate is put in before the server starts and is kept, to be approved later on.
        const QSslCertificate self = useSelfSignedCertificate(server);
        QVERIFY(server.start());

        AccountPtr account = Account::create();
        account->setUrl(server.url());
        account->setCredentials(new FixedLoginCredentials(QStringLiteral("alice"), QStringLiteral("secret-pw")));
        account->setCapabilities(capabilitiesWith({{QStringLiteral("notify_push"), server.pushCapability()}}));
        PushEvents events;
        // The certificate is only judged once the event loop runs the TLS handshake, so attaching
        // after the set-up is early enough.
        events.attach(account->pushNotifications());
        QTRY_COMPARE_WITH_TIMEOUT(events.count("authenticationFailed"), 1, 10000);
        // The attempt ended before the login was sent, so user name and password did not reach the
        // server.
        QCOMPARE(server.pushLogins().size(), 0);

        account->addApprovedCerts({self});
        // The approval alone does not start a new attempt. The events attached before still
        // arrive, so this sets the same object up again.
        account->trySetupPushNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(events.count("ready"), 1, 10000);
        QCOMPARE(server.pushLogins().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestPushNotifications)
#include "tst_pushnotifications.moc"
