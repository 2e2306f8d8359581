// Login flow v2 against the test server: the token, the countdown to each poll, the
// answers that must not be taken, and the re-login dialog that runs it.

#include "configfile.h"
#include "creds/flow2auth.h"
#include "creds/webflowcredentials.h"
#include "creds/webflowcredentialsdialog.h"
#include "guiutility.h"
#include "logcapture.h"
#include "screenshot.h"
#include "serverfixture.h"
#include "serverhelpers.h"
#include "testkeychain.h"
#include "webenginemain.h"
#include "theme.h"
#include "utility.h"
#include "wizard/flow2authwidget.h"
#include "wizard/webview.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

using namespace TWC;

namespace {

const QString pollPath = QStringLiteral("/index.php/login/v2/poll");

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A server with user alice and an account on it whose web-flow login still holds an app password.
struct LoginFixture {
    // Declared first because the servers below take their directories from it: members are built
    // in this order and destroyed in reverse, so the directory outlasts the servers that use it.
    QTemporaryDir dir;
    TestServer server { dir.filePath(QStringLiteral("server")) };
    TestServer other { dir.filePath(QStringLiteral("other")) };
    AccountPtr account;
    // Null until start() has run. The same object is handed to makeAccount(), so the tests can
    // look at the account's password through it.
    WebFlowCredentials *credentials = nullptr;
    // The account's address as start() left it. Tests compare it with the later one to show that a
    // refused answer did not move the account.
    QUrl startUrl;
    // Pages the flow asked to have opened. The opener set in start() fills the list in place of a
    // real browser, so an empty list means that no login page was opened.
    QList<QUrl> opened;

    // Returns false as soon as one server fails to start, and then there is neither an account nor
    // a browser opener; callers therefore wrap it in QVERIFY. The default version lies below 24,
    // so the login page gets no prefilled user.
    bool start(bool tls = false, const QString &serverVersion = QStringLiteral("20.0.0"))
    {
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        // TLS is chosen before the server starts, and for this server alone: `other` is not given
        // the setting.
        server.setTls(tls);
        if (!server.start() || !other.start())
            return false;
        credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("old-app-pw"));
        account = makeAccount(server.url(), credentials);
        account->setId(QStringLiteral("3"));
        account->setServerVersion(serverVersion);
        if (tls)
            trustServerCa(account, server);
        startUrl = account->url();
        // The lambda holds a pointer to this fixture, which lives inside one test function.
        // cleanup() takes the opener away again, or it would outlive what it points to. Returning
        // true reports the page as opened.
        Utility::setBrowserOpenerForTests([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
        return true;
    }

    // Counts what the server really received below the poll path, so 0 shows that no poll arrived
    // there, whatever the flow reported about itself.
    int polls(const TestServer &s) const { return requestsBelow(s, pollPath.toUtf8()).size(); }

    // Two servers beside the account's, as TLS-able as it and trusted like it: one on another loopback
    // address with the same port, one on another port; each would grant any poll it received.
    TestServer foreignHost { dir.filePath(QStringLiteral("foreign-host")) };
    TestServer foreignPort { dir.filePath(QStringLiteral("foreign-port")) };

    // Call it after start(): it reads the running server's scheme and port, and with TLS it
    // changes the account's configuration.
    bool startForeign()
    {
        const bool tls = server.url().scheme() == QLatin1String("https");
        // The port is copied from the account's server and the address differs, so a check that
        // compared ports alone would let this one through. `foreignPort` is the counterpart, where
        // the port is what differs.
        foreignHost.setListenAddress(QStringLiteral("127.0.0.2"));
        foreignHost.setPort(server.port());
        for (TestServer *foreign : { &foreignHost, &foreignPort }) {
            foreign->setTls(tls);
            if (!foreign->start())
                return false;
            QString address = foreign->url().toString();
            address.chop(1);
            // A complete, well-formed grant. If the flow polled here it would get a usable login
            // with a password of its own, which the checks on result and keychain would then show.
            foreign->addScriptedReply(scripted("POST", pollPath, 200,
                json({ { QStringLiteral("server"), address }, { QStringLiteral("loginName"), QStringLiteral("alice") },
                    { QStringLiteral("appPassword"), QStringLiteral("foreign-app-pw") } })));
        }
        if (tls) {
            QSslConfiguration config = account->getOrCreateSslConfig();
            // setCaCertificates() replaces the list, so the certificate of the account's own
            // server has to be in it again. With the foreign ones trusted as well, a connection to
            // them would not fail in the TLS handshake, and a refusal has to come from comparing
            // addresses.
            config.setCaCertificates(QSslCertificate::fromData(server.caCertificatePem())
                + QSslCertificate::fromData(foreignHost.caCertificatePem())
                + QSslCertificate::fromData(foreignPort.caCertificatePem()));
            account->setSslConfiguration(config);
        }
        return true;
    }

    // "own", "http" or "https" (the account's host and port on that scheme), "host" or "port" (a foreign server).
    QString address(const QString &target) const
    {
        // "host" and "port" give useful addresses only once startForeign() has started those
        // servers.
        if (target == QLatin1String("host"))
            return foreignHost.url().toString();
        if (target == QLatin1String("port"))
            return foreignPort.url().toString();
        QUrl url = server.url();
        if (target != QLatin1String("own"))
            url.setScheme(target);
        return url.toString();
    }
};

using Status = QPair<Flow2Auth::PollStatus, int>;

// Records the flow's statuses and results; its timer is slowed down so that the test gives every tick.
struct FlowProbe {
    // The flow is the context object of both connections, so they end with it. The lambdas write
    // into this probe, which must therefore not be copied or moved away while the flow can still
    // emit.
    explicit FlowProbe(Flow2Auth *flow)
        : flow(flow)
    {
        // The interval becomes 86,400,000 ms, one day, which still fits an int. findChild() takes
        // the flow's first QTimer child, so the flow must already have one; if the timer is
        // running, setInterval() starts its wait afresh.
        flow->findChild<QTimer *>()->setInterval(24 * 3600 * 1000);
        QObject::connect(flow, &Flow2Auth::statusChanged, flow, [this](Flow2Auth::PollStatus status, int seconds) {
            statuses.append({ status, seconds });
        });
        // The three strings are kept in the order error, user, password, so second.first() is the
        // error and second.last() the app password.
        QObject::connect(flow, &Flow2Auth::result, flow,
            [this](Flow2Auth::Result result, const QString &error, const QString &user, const QString &password) {
                results.append({ result, { error, user, password } });
            });
    }

    // Before the first signal this is a pair with both halves zero, so callers need not check for
    // an empty list.
    Status last() const { return statuses.isEmpty() ? Status() : statuses.last(); }

    // Ticks until the countdown shows `seconds` again, that is until the last poll was answered.
    bool tickUntilWaiting(int seconds)
    {
        // A tick is given only while the wanted status is not the latest, so the countdown does
        // not run past it. If it is the latest already, the method returns without a tick; callers
        // therefore start a poll first, which makes PollingNow the latest status.
        const Status waiting(Flow2Auth::WaitingForPoll, seconds);
        return waitUntil([&] {
            if (last() != waiting)
                flow->slotPollTimerTimeout();
            return last() == waiting;
        });
    }

    Flow2Auth *flow;
    QList<Status> statuses;
    // One entry per result signal. The tests check its size too, since a login reported twice
    // would be as wrong as none.
    QList<QPair<Flow2Auth::Result, QStringList>> results;
};

} // namespace

class TestLoginFlow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    TestKeychain _keychain;

private slots:
    void initTestCase()
    {
        // Points Qt's standard locations at test directories, so that nothing is read from or
        // written to those of the user running the test.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        // Settings go to a temporary directory that lasts as long as the test object, so all test
        // functions here share it.
        ConfigFile::setConfDir(_confDir.path());
    }

    void init() { _keychain.install(); }

    void cleanup()
    {
        // An empty function clears the opener. This runs after each test function, also after a
        // failed one, when the fixture captured by the lambda is already destroyed.
        Utility::setBrowserOpenerForTests({});
        _keychain.remove();
    }

    // The first poll comes with the 30th tick; a 404 is silent, and the login ends on the first answer after it.
    void testLoginEndToEnd()
    {
        LoginFixture f;
        QVERIFY(f.start());
        // The flow is given a plain pointer to the account, so the fixture is declared before it
        // and is destroyed after it.
        Flow2Auth flow(f.account.data(), nullptr);
        FlowProbe probe(&flow);
        flow.openBrowser();
        // Checked without running the event loop: the status has to be emitted inside
        // openBrowser() itself. The next one needs the server's answer and is waited for.
        QCOMPARE(probe.last(), Status(Flow2Auth::FetchingToken, 0));
        QVERIFY(waitUntil([&] { return probe.last() == Status(Flow2Auth::WaitingForPoll, 30); }));
        QCOMPARE(f.opened.size(), 1);
        QVERIFY(f.opened.first().toString().startsWith(
            f.server.url().toString() + QStringLiteral("index.php/login/v2/flow/")));
        // The token request is still the last one, since opening the page was merely recorded and
        // no poll is due yet.
        const LoggedRequest tokenRequest = lastRequest(f.server);
        QCOMPARE(tokenRequest.target, QByteArray("/index.php/login/v2"));
        QCOMPARE(tokenRequest.header("User-Agent"), Utility::friendlyUserAgentString());

        // Ticks 1 to 29 take the count from 30 down to 1 without a request. The thirtieth, given
        // below, is the one that polls.
        for (int tick = 1; tick < 30; ++tick)
            flow.slotPollTimerTimeout();
        QCOMPARE(probe.last(), Status(Flow2Auth::WaitingForPoll, 1));
        QCOMPARE(f.polls(f.server), 0);
        flow.slotPollTimerTimeout();
        QCOMPARE(probe.last(), Status(Flow2Auth::PollingNow, 0));
        // Nobody has granted the login yet, so this poll is answered with the silent 404. A full
        // count of 30 shows 29 after one tick, which is why 29 marks the new countdown.
        QVERIFY(probe.tickUntilWaiting(29));
        QCOMPARE(f.polls(f.server), 1);
        QVERIFY(probe.results.isEmpty());
        const LoggedRequest poll = lastRequest(f.server);
        QCOMPARE(poll.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(poll.body.startsWith("token="));

        // The server makes up the app password here. The flow has to deliver this very string,
        // which shows that it came through the poll answer.
        const QString appPassword = f.server.grantLoginFlow(QStringLiteral("alice"));
        QVERIFY(!appPassword.isEmpty());
        // Polls without waiting for the countdown to run out, as when the user comes back to the
        // window.
        flow.slotPollNow();
        QCOMPARE(probe.last(), Status(Flow2Auth::PollingNow, 0));
        QVERIFY(waitUntil([&] { return !probe.results.isEmpty(); }));
        QCOMPARE(probe.results.size(), 1);
        QCOMPARE(probe.results.first().first, Flow2Auth::LoggedIn);
        // A successful login carries an empty error, then the user and the password.
        QCOMPARE(probe.results.first().second, QStringList({ QString(), QStringLiteral("alice"), appPassword }));
        QCOMPARE(f.account->url().host(), f.server.url().host());
        QCOMPARE(f.account->url().port(), f.server.url().port());
    }

    // A failing poll is reported, without the secrets of its answer in the log, and polling goes on.
    void testPollFailureKeepsPolling()
    {
        LoginFixture f;
        QVERIFY(f.start());
        Flow2Auth flow(f.account.data(), nullptr);
        FlowProbe probe(&flow);
        // The second way to start a flow: it fetches a token just as openBrowser() does, but ends
        // with the link on the clipboard, so no page may be opened.
        flow.copyLinkToClipboard();
        QVERIFY(waitUntil([&] { return probe.last() == Status(Flow2Auth::CopiedLinkToClipboard, 0); }));
        QVERIFY(f.opened.isEmpty());

        // The secrets are put in the body of the error answer, as that is what a careless log line
        // would print. The reply covers one poll; after the grant below, the server's own login
        // flow answers.
        f.server.addScriptedReply(scripted("POST", pollPath, 500,
            json({ { QStringLiteral("appPassword"), QStringLiteral("leaked-app-pw") },
                { QStringLiteral("token"), QStringLiteral("leaked-token") } })));
        LogCapture log;
        flow.slotPollNow();
        // Seeing 29 again shows that the countdown was restarted after the error and did not stop
        // with it.
        QVERIFY(probe.tickUntilWaiting(29));
        QCOMPARE(probe.results.size(), 1);
        QCOMPARE(probe.results.first().first, Flow2Auth::Error);
        QVERIFY(
            probe.results.first().second.first().contains(QStringLiteral("error accessing the \"token\" endpoint")));
        // This line must be in the log, or the two checks for the secrets would also pass when
        // nothing was logged at all.
        QVERIFY(log.contains(QStringLiteral("Error when requesting:")));
        QVERIFY(!log.contains(QStringLiteral("leaked-app-pw")));
        QVERIFY(!log.contains(QStringLiteral("leaked-token")));

        const QString appPassword = f.server.grantLoginFlow(QStringLiteral("alice"));
        flow.slotPollNow();
        // The second result follows the error in the same flow, with the token it already had; no
        // new start is needed.
        QVERIFY(waitUntil([&] { return probe.results.size() == 2; }));
        QCOMPARE(probe.results.last().first, Flow2Auth::LoggedIn);
        QCOMPARE(probe.results.last().second.last(), appPassword);
    }

    // The account goes while its login still polls (a re-login window left open): polling stops, nothing is sent.
    void testAccountGoneStopsPolling()
    {
        LoginFixture f;
        QVERIFY(f.start());
        Flow2Auth flow(f.account.data(), nullptr);
        FlowProbe probe(&flow);
        flow.copyLinkToClipboard();
        QVERIFY(waitUntil([&] { return probe.last() == Status(Flow2Auth::CopiedLinkToClipboard, 0); }));
        // A QPointer turns null when its object is destroyed. Checking it after the reset proves
        // that nothing else kept the account alive, without which the rest would test an ordinary
        // poll.
        QPointer<Account> account = f.account.data();
        f.account.reset();
        QVERIFY(!account);
        LogCapture log;
        flow.slotPollNow();
        // The message has to be there as soon as the call returns, since the event loop does not
        // run in between.
        QVERIFY(log.contains(QStringLiteral("The account is gone")));
        QCOMPARE(f.polls(f.server), 0);
        QVERIFY(probe.results.isEmpty());
    }

    // Addresses an answer may not move the login to: nothing is taken, nothing goes there.
    void testRefusedAddresses_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("field"); // "endpoint" or "login" of the token answer, "server" of the poll answer
        QTest::addColumn<QString>("target"); // "other": another server's address; "http": this one's on http
        // Each row spoils one address and leaves the others right, so that an error can be put
        // down to that address.
        QTest::newRow("poll endpoint on another server") << false << "endpoint"
                                                         << "other";
        QTest::newRow("poll endpoint on another server, https") << true << "endpoint"
                                                                << "other";
        QTest::newRow("poll endpoint on http") << true << "endpoint"
                                               << "http";
        QTest::newRow("login page on http") << true << "login"
                                            << "http";
        QTest::newRow("server on another host") << false << "server"
                                                << "other";
        QTest::newRow("server on http") << true << "server"
                                        << "http";
    }

    void testRefusedAddresses()
    {
        QFETCH(bool, tls);
        QFETCH(QString, field);
        QFETCH(QString, target);
        LoginFixture f;
        QVERIFY(f.start(tls));
        QString address = f.server.url().toString();
        if (target == QLatin1String("other")) {
            // Differs from the account's address in host name and port, and in the https row in
            // scheme as well, because start() passes TLS to the account's server alone.
            address = QStringLiteral("http://localhost:%1/").arg(f.other.port());
        } else {
            // Host and port stay the same, so only the scheme is wrong. The rows that come here
            // use TLS; on a plain http address there would be nothing to replace.
            address.replace(QStringLiteral("https://"), QStringLiteral("http://"));
        }
        const QString base = f.server.url().toString();
        // Both answers are first built with the account's own address throughout, then the field
        // named by the row is overwritten.
        QJsonObject poll { { QStringLiteral("token"), QStringLiteral("t0") },
            { QStringLiteral("endpoint"), QString(base + pollPath.mid(1)) } };
        QJsonObject answer { { QStringLiteral("login"), QString(base + QStringLiteral("index.php/login/v2/flow/1")) } };
        if (field == QLatin1String("endpoint"))
            poll.insert(QStringLiteral("endpoint"), QString(address + pollPath.mid(1)));
        if (field == QLatin1String("login"))
            answer.insert(QStringLiteral("login"), QString(address + QStringLiteral("index.php/login/v2/flow/1")));
        answer.insert(QStringLiteral("poll"), poll);
        f.server.addScriptedReply(scripted("POST", QStringLiteral("/index.php/login/v2"), 200, json(answer)));
        // The poll answer is otherwise a valid login, so its server address is the one reason to
        // refuse it.
        if (field == QLatin1String("server")) {
            f.server.addScriptedReply(scripted("POST", pollPath, 200,
                json({ { QStringLiteral("server"), address }, { QStringLiteral("loginName"), QStringLiteral("alice") },
                    { QStringLiteral("appPassword"), QStringLiteral("new-app-pw") } })));
        }

        Flow2Auth flow(f.account.data(), nullptr);
        FlowProbe probe(&flow);
        flow.openBrowser();
        // In these rows the token answer is acceptable and the error can come only from the poll,
        // so the countdown has to be reached first and a poll forced.
        if (field == QLatin1String("server")) {
            QVERIFY(waitUntil([&] { return probe.last() == Status(Flow2Auth::WaitingForPoll, 30); }));
            flow.slotPollNow();
        }
        QVERIFY(waitUntil([&] { return !probe.results.isEmpty(); }));
        QCOMPARE(probe.results.size(), 1);
        QCOMPARE(probe.results.first().first, Flow2Auth::Error);
        QCOMPARE(f.account->url(), f.startUrl);
        if (field != QLatin1String("server")) {
            // No token was taken: no countdown, no browser, no poll.
            flow.slotPollNow();
            // Leaves time for a request to reach the server's log, so that the count of 0 below is
            // not taken too early.
            QTest::qWait(100);
            QVERIFY(f.opened.isEmpty());
            QCOMPARE(f.polls(f.server), 0);
        }
        // Holds for each row: the server that a refused address may point to has received no
        // request of any kind.
        QVERIFY(f.other.requests().isEmpty());
    }

    // Every address of both answers must be on the account's origin, in the wizard's first login and in the
    // re-login alike: otherwise the flow ends in an error, no token or login leaves for another server, and
    // neither the account nor the keychain changes.
    void testAnswersStayOnAccountOrigin_data()
    {
        QTest::addColumn<bool>("relogin");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("endpoint"); // of the token answer
        QTest::addColumn<bool>("namesServer"); // the token answer also names the account's own server
        QTest::addColumn<QString>("login"); // of the token answer
        QTest::addColumn<QString>("server"); // of the poll answer
        // Fields that a row leaves out take their defaults, so just the two rows that end in true
        // make the token answer name the account's own server.
        const struct {
            const char *name;
            bool tls;
            const char *endpoint, *login, *server;
            bool namesServer = false;
        } cases[] = {
            { "endpoint on another host", false, "host", "own", "own" },
            { "endpoint on another port", false, "port", "own", "own" },
            { "endpoint on another host, the token answer naming the own server", false, "host", "own", "own", true },
            { "endpoint on another port, the token answer naming the own server, https", true, "port", "own", "own",
                true },
            { "endpoint on another host, https", true, "host", "own", "own" },
            { "endpoint on http under https", true, "http", "own", "own" },
            { "endpoint on https under http", false, "https", "own", "own" },
            { "login page on another host", false, "own", "host", "own" },
            { "login page on another port, https", true, "own", "port", "own" },
            { "login page on http under https", true, "own", "http", "own" },
            { "server on another host", false, "own", "own", "host" },
            { "server on another port, https", true, "own", "own", "port" },
            { "server on http under https", true, "own", "own", "http" },
            { "endpoint and login page on another host", false, "host", "host", "own" },
            { "endpoint and server on another host", false, "host", "own", "host" },
            { "everything on another host, https", true, "host", "host", "host" },
            { "login page on http, server on another port", true, "own", "http", "port" },
        };
        for (const auto &c : cases) {
            // Each case runs twice, so the 17 cases make 34 rows, named like "endpoint on another
            // host (wizard)" and "endpoint on another host (re-login)".
            for (const bool relogin : { false, true }) {
                // The values must follow the order of the columns, not that of the struct:
                // namesServer goes between endpoint and login here, though it is the struct's last
                // field.
                QTest::addRow("%s (%s)", c.name, relogin ? "re-login" : "wizard")
                    << relogin << c.tls << QString::fromLatin1(c.endpoint) << c.namesServer
                    << QString::fromLatin1(c.login) << QString::fromLatin1(c.server);
            }
        }
    }

    void testAnswersStayOnAccountOrigin()
    {
        QFETCH(bool, relogin);
        QFETCH(bool, tls);
        QFETCH(QString, endpoint);
        QFETCH(bool, namesServer);
        QFETCH(QString, login);
        QFETCH(QString, server);
        LoginFixture f;
        QVERIFY(f.start(tls));
        QVERIFY(f.startForeign());
        // The token is a text found nowhere else, so it can be searched for in the requests the
        // foreign servers logged.
        const QJsonObject poll { { QStringLiteral("token"), QStringLiteral("secret-poll-token") },
            { QStringLiteral("endpoint"), QString(f.address(endpoint) + pollPath.mid(1)) } };
        QJsonObject token { { QStringLiteral("poll"), poll },
            { QStringLiteral("login"), QString(f.address(login) + QStringLiteral("index.php/login/v2/flow/1")) } };
        // A token answer that names the right server must not make a foreign poll endpoint
        // acceptable.
        if (namesServer)
            token.insert(QStringLiteral("server"), f.address(QStringLiteral("own")));
        ScriptedReply tokenAnswer = scripted("POST", QStringLiteral("/index.php/login/v2"), 200, json(token));
        // Late enough that the surface under test is there to see the result.
        tokenAnswer.delayMs = 1000;
        f.server.addScriptedReply(tokenAnswer);
        f.server.addScriptedReply(scripted("POST", pollPath, 200,
            json({ { QStringLiteral("server"), f.address(server) },
                { QStringLiteral("loginName"), QStringLiteral("alice") },
                { QStringLiteral("appPassword"), QStringLiteral("new-app-pw") } })));
        const QString service = Theme::instance()->appName();
        // The wizard hosts the widget on its own; the re-login dialog hosts it for the account's credentials.
        std::unique_ptr<Flow2AuthWidget> wizardWidget;
        // In the re-login the widget belongs to the dialog and may be destroyed while events run.
        // The QPointer then turns null, and the polling loop below checks it before each round.
        QPointer<Flow2AuthWidget> widget;
        if (relogin) {
            f.credentials->askFromUser();
            // The dialog does not have to exist when askFromUser() returns, so it is waited for,
            // up to 10 seconds.
            QVERIFY(waitUntil([&] { return f.credentials->askDialog(); }, 10000));
            widget = f.credentials->askDialog()->flow2AuthWidget();
        } else {
            wizardWidget = std::make_unique<Flow2AuthWidget>();
            widget = wizardWidget.get();
        }
        QVERIFY(widget);
        // For the wizard the spy is attached before startAuth(), so no result can slip past it.
        QSignalSpy results(widget.data(), &Flow2AuthWidget::authResult);
        if (!relogin)
            widget->startAuth(f.account.data());
        // Endpoint and login page both come with the token answer. If they are fine and just the
        // poll answer's server is wrong, the token is accepted and the error comes one step later.
        const bool tokenRefused = endpoint != QLatin1String("own") || login != QLatin1String("own");
        if (!tokenRefused)
            QVERIFY(waitUntil([&] { return f.opened.size() == 1; }, 10000));
        // Poll at once, several times: a flow that kept a refused token would send it now.
        for (int i = 0; i < 3 && widget; ++i) {
            emit widget->pollNow();
            QTest::qWait(150);
        }
        QVERIFY(waitUntil([&] { return !results.isEmpty(); }));
        // Time for a second, unwanted result to arrive before the count is checked.
        QTest::qWait(200);

        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().first().value<Flow2Auth::Result>(), Flow2Auth::Error);
        // The second argument of the signal is the error text; a refusal without one would leave
        // the user with nothing to read.
        QVERIFY(!results.first().at(1).toString().isEmpty());
        QCOMPARE(f.account->url(), f.startUrl);
        // The keychain may hold the account's login as it was, nothing the answers handed out or pointed to.
        for (const QString &key : _keychain->keys(Theme::instance()->appName())) {
            // Key and value are searched together, because the key is built from the account's
            // address, and a foreign address would show there and not in the password.
            const QString entry
                = key + QLatin1Char('=') + QString::fromUtf8(_keychain->value(Theme::instance()->appName(), key));
            // Each foreign server is looked for by the part in which it differs. The port of
            // `foreignHost` is the account's own, so searching for that would also hit rightful
            // entries.
            QVERIFY2(!entry.contains(QLatin1String("new-app-pw")) && !entry.contains(QLatin1String("foreign-app-pw"))
                    && !entry.contains(f.foreignHost.url().host())
                    && !entry.contains(QString::number(f.foreignPort.port())),
                qPrintable(entry));
        }
        QCOMPARE(f.credentials->password(), QStringLiteral("old-app-pw"));
        // After a refused token answer not even the account's own server may see a poll, and no
        // page may have been opened.
        if (tokenRefused) {
            QVERIFY(f.opened.isEmpty());
            QCOMPARE(f.polls(f.server), 0);
        }
        for (const TestServer *foreign : { &f.foreignHost, &f.foreignPort }) {
            // These two checks come before the plain one that follows, so that a failure names the
            // request that carried the token or a login, and not just that there was one.
            for (const LoggedRequest &request : foreign->requests()) {
                QVERIFY2(!request.body.contains("secret-poll-token") && !request.target.contains("secret-poll-token"),
                    request.target.constData());
                QVERIFY2(request.header("Authorization").isEmpty(), request.target.constData());
            }
            QVERIFY(foreign->requests().isEmpty());
        }
    }

    // Servers of version 24 and later get the account's user prefilled; the step 1 address ignores a trailing "/".
    void testLoginPage_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("trailingSlash");
        // The value expected in the login page's query; empty means that no user is passed on.
        QTest::addColumn<QString>("user");
        QTest::newRow("24, prefilled") << "24.0.0" << false << "alice";
        QTest::newRow("24, trailing slash") << "24.0.1" << true << "alice";
        QTest::newRow("23, not prefilled") << "23.0.4" << false << "";
    }

    void testLoginPage()
    {
        QFETCH(QString, version);
        QFETCH(bool, trailingSlash);
        QFETCH(QString, user);
        LoginFixture f;
        QVERIFY(f.start(false, version));
        // The server's URL ends in "/", so the row without a trailing slash cuts it off and the
        // other uses it as it is.
        QString url = f.server.url().toString();
        if (!trailingSlash)
            url.chop(1);
        f.account->setUrl(QUrl(url));
        Flow2Auth flow(f.account.data(), nullptr);
        FlowProbe probe(&flow);
        flow.openBrowser();
        QVERIFY(waitUntil([&] { return f.opened.size() == 1; }));
        // Both forms must give this exact target, with neither a doubled nor a missing slash
        // before "index.php".
        QCOMPARE(lastRequest(f.server).target, QByteArray("/index.php/login/v2"));
        // queryItemValue() returns an empty string when there is no such item, which is what the
        // row for version 23 expects.
        QCOMPARE(QUrlQuery(f.opened.first()).queryItemValue(QStringLiteral("user")), user);
        // The flow must report the same address that it opened, with the prefilled user in it.
        QCOMPARE(flow.loginUrl(), f.opened.first());
    }

    // The re-login dialog: the flow starts with it, coming back to it polls at once, and the login arrives once.
    void testReloginDialog()
    {
        LoginFixture f;
        QVERIFY(f.start());
        QSignalSpy asked(f.credentials, &AbstractCredentials::asked);
        f.credentials->askFromUser();
        // Waits for the opened page as well as the dialog, since until then the flow has no token
        // and a poll could not log in.
        QVERIFY(waitUntil([&] { return f.credentials->askDialog() && f.opened.size() == 1; }, 10000));
        // A QPointer, because the dialog is expected to be destroyed once the login has arrived.
        QPointer<WebFlowCredentialsDialog> dialog = f.credentials->askDialog();
        QVERIFY(dialog->isVisible());
        const auto labels = dialog->findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
            [](QLabel *label) { return label->text().contains(QStringLiteral("Please login again.")); }));
        Flow2Auth *flow = dialog->flow2AuthWidget()->flow();
        // Creating the probe slows the flow's timer to one tick a day, so the poll below can come
        // only from activating the dialog.
        FlowProbe probe(flow);
        QVERIFY(!TestHelpers::saveScreenshot(*dialog, QStringLiteral("relogin-dialog")).isEmpty());

        // Granted before the dialog is activated: a poll sent earlier would get a 404, and with
        // the timer slowed no other would follow.
        const QString appPassword = f.server.grantLoginFlow(QStringLiteral("alice"));
        emit dialog->onActivate();
        QVERIFY(waitUntil([&] { return !asked.isEmpty(); }));
        // Time for a second asked() signal, which the count would show, and for the dialog to be
        // destroyed.
        QTest::qWait(200);
        QCOMPARE(asked.count(), 1);
        QVERIFY(!dialog);
        QVERIFY(!f.credentials->askDialog());
        QCOMPARE(f.credentials->password(), appPassword);
        QVERIFY(f.credentials->ready());
        // The key is made from the address, the user and the account's id, "3" from start(); a
        // change to one of these makes the lookup below find nothing.
        const QString key = AbstractCredentials::keychainKey(
            f.account->url().toString(), QStringLiteral("alice"), QStringLiteral("3"));
        // Polled for, as the password may reach the keychain after asked() was emitted.
        QVERIFY(waitUntil([&] { return _keychain->value(Theme::instance()->appName(), key) == appPassword.toUtf8(); }));
    }

    // Closing the dialog during the countdown ends the flow; the user is asked no further.
    void testReloginDialogClosed()
    {
        LoginFixture f;
        QVERIFY(f.start());
        QSignalSpy asked(f.credentials, &AbstractCredentials::asked);
        f.credentials->askFromUser();
        QVERIFY(waitUntil([&] { return f.credentials->askDialog() && f.opened.size() == 1; }, 10000));
        QPointer<WebFlowCredentialsDialog> dialog = f.credentials->askDialog();
        QPointer<Flow2Auth> flow = dialog->flow2AuthWidget()->flow();
        dialog->close();
        // Counted right after close(), with no event loop in between: closing itself has to report
        // the end of the asking.
        QCOMPARE(asked.count(), 1);
        // Destroying the dialog and its flow may need the event loop, so both pointers are waited
        // for and not checked at once.
        QVERIFY(waitUntil([&] { return !flow && !dialog; }));
        // Granted after the dialog has gone, so that a late poll would find a login and change the
        // password checked below.
        f.server.grantLoginFlow(QStringLiteral("alice"));
        QTest::qWait(1200);
        QCOMPARE(f.polls(f.server), 0);
        QCOMPARE(f.credentials->password(), QStringLiteral("old-app-pw"));
    }

    // An error of the flow leaves the dialog open and in front, with the error shown.
    void testReloginDialogError()
    {
        LoginFixture f;
        QVERIFY(f.start());
        f.server.addScriptedReply(scripted("POST", QStringLiteral("/index.php/login/v2"), 500,
            json({ { QStringLiteral("error"), QStringLiteral("Login is switched off") } })));
        // With true the dialog hosts the login flow, with false a web view; testDialogUrl() checks
        // both.
        WebFlowCredentialsDialog dialog(f.account.data(), true);
        // Both spies are attached before the event loop runs, and the server's answer cannot be
        // handled earlier than that.
        QSignalSpy caught(&dialog, &WebFlowCredentialsDialog::urlCatched);
        QSignalSpy results(dialog.flow2AuthWidget(), &Flow2AuthWidget::authResult);
        dialog.setInfo(
            QStringLiteral("You have been logged out of your account alice at the test server. Please login again."));
        dialog.show();
        QVERIFY(results.wait());
        QCOMPARE(results.first().first().value<Flow2Auth::Result>(), Flow2Auth::Error);
        // Gives the dialog the chance to close itself late, which would be wrong after an error.
        QTest::qWait(150);
        QVERIFY(dialog.isVisible());
        // No signal here means that nothing was passed on as a login; the error stays within the
        // dialog.
        QVERIFY(caught.isEmpty());
        const auto labels = dialog.flow2AuthWidget()->findChildren<QLabel *>();
        // isVisible() matters: a label that holds the text but is hidden would not show the user
        // the server's message.
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel *label) {
            return label->isVisible() && label->text().contains(QStringLiteral("Login is switched off"));
        }));
        // A screenshot that was not saved fails here too, as the size of a file that does not
        // exist is 0.
        QVERIFY(QFileInfo(TestHelpers::saveScreenshot(dialog, QStringLiteral("relogin-dialog-error"))).size() > 0);
    }

    // Only the web view takes a page address.
    void testDialogUrl()
    {
        LoginFixture f;
        QVERIFY(f.start());
        const QUrl page = urlAt(f.server, QStringLiteral("/index.php/login/flow"));
        WebFlowCredentialsDialog webView(f.account.data(), false);
        QVERIFY(!webView.flow2AuthWidget());
        webView.setUrl(page);
        QCOMPARE(webView.webView()->url(), page);
        WebFlowCredentialsDialog flow2(f.account.data(), true);
        // The flow dialog has no web view, so this call has to cope with that and leave things as
        // they are.
        flow2.setUrl(page);
        QVERIFY(!flow2.webView());
    }
};

VELDORA_WEBENGINE_TEST_MAIN(TestLoginFlow)
#include "tst_loginflow.moc"
