// The tray program's accounts: the connection check against the test server,
// the account state's reactions under a clock moved by hand, the user info,
// the registry and the accounts in the settings file.

#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "connectionclock.h"
#include "connectionvalidator.h"
#include "pushnotifications.h"
#include "serverfixture.h"
#include "testkeychain.h"
#include "theme.h"
#include "userinfo.h"

#include <QFile>
#include <QFileInfo>
#include <QHstsPolicy>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// Time stands still until a test changes now. Both readings come from that one counter, so elapsed
// time and wall time move together: at 1000000 ms the wall clock reads 12:16:40. The test object
// keeps one clock for its whole run and nothing sets it back, so tests add to now instead of
// assigning it.
class ManualClock : public ConnectionClock {
public:
    qint64 elapsedMsecs() const override { return now; }
    QDateTime currentDateTimeUtc() const override { return start.addMSecs(now); }

    qint64 now = 1000000;
    QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
};

// A fixed login that counts how often the user is asked.
class CountingCredentials : public FixedLoginCredentials {
public:
    using FixedLoginCredentials::FixedLoginCredentials;
    // The count is the whole reaction. No login follows, so whatever waits for the user's answer
    // goes on waiting, which testValidatorEndsWhenUserStepHangs relies on.
    void askFromUser() override { ++asks; }
    void fetchFromKeychain(const QString & = QString()) override
    {
        // The fetch ends inside the call, without the keychain. A receiver has to be connected to
        // fetched before it asks.
        _wasFetched = true;
        Q_EMIT fetched();
    }
    int asks = 0;
};

// HTTP credentials with their secret in the keychain, counting the asks.
class AskingHttpCredentials : public HttpCredentials {
public:
    using HttpCredentials::HttpCredentials;
    // Fetching and persisting stay those of HttpCredentials, so a test can watch the keychain
    // while the question to the user is merely counted.
    void askFromUser() override { ++asks; }
    int asks = 0;
};

using Server = ServerFixture<CountingCredentials>;

const QString propfindPath = QStringLiteral("/remote.php/dav/files/alice*");
const QByteArray termsException = "TWA\\TermsOfService\\TermsNotSignedException";

// A WebDAV error body with a chosen exception name. The message is fixed to "refused", the text
// that the 403 rows of testValidatorOutcomes expect back as their error. The name goes in
// unescaped, so it must hold no XML special characters.
QByteArray davError(const QByteArray &exception)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
           "<s:exception>"
        + exception + "</s:exception><s:message>refused</s:message></d:error>";
}

// Hands the state a result as if a validator had reported it, without any network. The slot is
// found by its name and argument types at run time, so renaming it breaks the tests and not the
// build. The direct connection means the state has reacted when this returns.
void invokeResult(AccountState *state, ConnectionValidator::Status status)
{
    // A failed QVERIFY leaves this helper, not the test that called it; the test is marked as
    // failed but runs on.
    QVERIFY(QMetaObject::invokeMethod(state, "slotConnectionValidatorResult", Qt::DirectConnection,
        Q_ARG(TWC::ConnectionValidator::Status, status), Q_ARG(QStringList, QStringList())));
}

// Stands in for the periodic timer: the state decides at once, by the clock and its own rules,
// whether a check is due. Tests then look at isConnectionValidatorRunning.
void invokeCheck(AccountState *state)
{
    QVERIFY(QMetaObject::invokeMethod(state, "slotCheckConnection", Qt::DirectConnection));
}

// Wraps the data in the ocs envelope of a user reply. There is no meta part, so the tests that use
// it depend on the data alone.
QJsonDocument userReply(const QJsonObject &data)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("data"), data } } } });
}

// The keys and values of the Accounts group of a settings file.
QMap<QString, QVariant> accountsGroup(const QString &file)
{
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Accounts"));
    QMap<QString, QVariant> result;
    // Inside the group, allKeys also lists nested keys by their relative path, such as "0/url".
    // Tests look for that form, and two files compare equal whatever the order of their lines.
    const QStringList keys = settings.allKeys();
    for (const QString &k : keys)
        result.insert(k, settings.value(k));
    return result;
}

} // namespace

class TestAccounts : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    TestKeychain _keychain;
    ManualClock _clock;

    // Both halves are needed: the manager outlives a test function, so removing the file alone
    // would leave the previous test's accounts registered.
    void resetSettings()
    {
        QFile::remove(ConfigFile().configFile());
        AccountManager::instance()->shutdown();
    }

    // A state for the fixture's account that leaves the check to the test.
    template <typename Fixture> AccountStatePtr quietState(Fixture &f)
    {
        AccountStatePtr state(new AccountState(f.account));
        return state;
    }

private slots:
    void initTestCase()
    {
        // Test mode moves Qt's standard paths away from the user's real ones, so it comes before
        // anything that might look for settings.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
        // The clock is installed before a test creates an account state, so that intervals are
        // measured on it from the start.
        ConnectionClock::setInstance(&_clock);
    }

    // The installed pointer refers to a member of this object and would dangle once the object is
    // gone.
    void cleanupTestCase() { ConnectionClock::setInstance(nullptr); }

    // Qt Test calls this before each test function and again for each data row, so a row cannot
    // see the settings or accounts of the row before it.
    void init()
    {
        ConfigFile().setMigrationPhase(ConfigFile::Done); // phases only move forward: none in progress
        _keychain.install();
        resetSettings();
    }

    // Each row sets up the server and names the expected end of the check. In termsOfService, 1 is
    // signed, 0 is not signed, and -1 stands in the rows that are not about terms. The propfind
    // column says whether the check got as far as asking WebDAV, which tells an early stop from a
    // late one.
    void testValidatorOutcomes_data()
    {
        QTest::addColumn<QJsonObject>("status");
        QTest::addColumn<QList<ScriptedReply>>("replies");
        QTest::addColumn<QList<int>>("redirectCodes");
        QTest::addColumn<int>("termsOfService");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<bool>("propfind");

        const QList<ScriptedReply> none;
        const QJsonObject normal = TestServer::statusWith(QStringLiteral("28.0.4.1"), false);
        const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        row("connected") << normal << none << QList<int>() << -1 << int(ConnectionValidator::Connected) << QStringList()
                         << true;
        row("terms signed") << normal << none << QList<int>() << 1 << int(ConnectionValidator::Connected)
                            << QStringList() << true;
        // WebDAV refuses the files until the terms are signed: the PROPFIND's 403 carries the server's reason.
        row("terms not signed") << normal << none << QList<int>() << 0
                                << int(ConnectionValidator::NeedToSignTermsOfService)
                                << QStringList { QStringLiteral("Terms of service not signed!") } << true;
        // Maintenance is read from the status reply, so the check ends before WebDAV is asked.
        row("maintenance") << TestServer::statusWith(QStringLiteral("28.0.4.1"), true) << none << QList<int>() << -1
                           << int(ConnectionValidator::MaintenanceMode) << QStringList() << false;
        // This row and the next enclose the oldest accepted version: 6.0.3 is refused before any
        // PROPFIND, 7.0.0 connects.
        row("version 6.0.3") << TestServer::statusWith(QStringLiteral("6.0.3"), false) << none << QList<int>() << -1
                             << int(ConnectionValidator::ServerVersionMismatch)
                             << QStringList { QStringLiteral("The configured server for this client is too old"),
                                    QStringLiteral("Please update to the latest server and restart the client.") }
                             << false;
        row("version 7.0.0") << TestServer::statusWith(QStringLiteral("7.0.0"), false) << none << QList<int>() << -1
                             << int(ConnectionValidator::Connected) << QStringList() << true;
        // An empty version is taken as unknown, not as too old, and the check goes on.
        row("version empty") << TestServer::statusWith(QString(), false) << none << QList<int>() << -1
                             << int(ConnectionValidator::Connected) << QStringList() << true;
        // A temporary redirect, 307, ends the check with a status of its own. The permanent 308 in
        // the next row is followed, and the check carries on to Connected.
        row("redirect 307") << normal << none << QList<int> { 307 } << -1 << int(ConnectionValidator::StatusRedirect)
                            << QStringList() << false;
        row("redirect 308") << normal << none << QList<int> { 308 } << -1 << int(ConnectionValidator::Connected)
                            << QStringList() << true;
        row("propfind 401") << normal << QList<ScriptedReply> { scripted("PROPFIND", propfindPath, 401) }
                            << QList<int>() << -1 << int(ConnectionValidator::CredentialsWrong)
                            << QStringList { QStringLiteral("The provided credentials are not correct") } << true;
        // The body carries the message "refused" here too, yet no error text is expected with
        // ServiceUnavailable.
        row("propfind 503") << normal
                            << QList<ScriptedReply> { scripted("PROPFIND", propfindPath, 503,
                                   davError("Sabre\\DAV\\Exception\\ServiceUnavailable")) }
                            << QList<int>() << -1 << int(ConnectionValidator::ServiceUnavailable) << QStringList()
                            << true;
        // The server itself has no unsigned terms in this row. The exception name in the 403 body
        // is enough to tell the terms case from the next row, where another name with the same
        // code ends as Timeout.
        row("propfind 403 terms") << normal
                                  << QList<ScriptedReply> { scripted(
                                         "PROPFIND", propfindPath, 403, davError(termsException)) }
                                  << QList<int>() << -1 << int(ConnectionValidator::NeedToSignTermsOfService)
                                  << QStringList { QStringLiteral("refused") } << true;
        row("propfind 403 other") << normal
                                  << QList<ScriptedReply> { scripted(
                                         "PROPFIND", propfindPath, 403, davError("Sabre\\DAV\\Exception\\Forbidden")) }
                                  << QList<int>() << -1 << int(ConnectionValidator::Timeout)
                                  << QStringList { QStringLiteral("refused") } << true;
    }

    // Runs one real check against a server prepared from the row. The server must be set up
    // completely before checkServerAndAuth, since requests go out from there on.
    void testValidatorOutcomes()
    {
        QFETCH(QJsonObject, status);
        QFETCH(QList<ScriptedReply>, replies);
        QFETCH(QList<int>, redirectCodes);
        QFETCH(int, termsOfService);
        QFETCH(int, expected);
        QFETCH(QStringList, errors);
        QFETCH(bool, propfind);

        Server f;
        QVERIFY(f.start());
        f.server.setStatus(status);
        f.server.setTermsOfService(termsOfService);
        for (const auto &reply : replies)
            f.server.addScriptedReply(reply);
        // The chain leads back to the address it starts from. A client that follows it, as the 308
        // row expects, has to find an ordinary answer there once the codes are used up.
        if (!redirectCodes.isEmpty())
            f.server.addRedirectChain("GET", QStringLiteral("/index.php/204"), redirectCodes,
                urlAt(f.server, QStringLiteral("/index.php/204")));

        AccountStatePtr state = quietState(f);
        state->setState(AccountState::SignedOut); // the state's own checks stay out of the way
        // Nothing here deletes the validator: it removes itself after its result, as
        // testValidatorEndsWhenUserStepHangs checks.
        auto validator = new ConnectionValidator(state, {});
        // The spy is attached before the check starts, so that no result can slip by.
        QSignalSpy result(validator, &ConnectionValidator::connectionResult);
        validator->checkServerAndAuth();
        QVERIFY(result.wait(20000));
        QCOMPARE(result.first().at(0).value<ConnectionValidator::Status>(), ConnectionValidator::Status(expected));
        QCOMPARE(result.first().at(1).toStringList(), errors);
        // The server's own record of requests shows how far the check went, independent of what
        // the validator reports.
        QCOMPARE(!requestsTo(f.server, "PROPFIND").isEmpty(), propfind);
        // A little more time for the event loop, so that a second result from a late reply would
        // be counted.
        QTest::qWait(50);
        QCOMPARE(result.count(), 1);
    }

    // Both rows fail on the same certificate. What differs is whether the host is known to demand
    // strict transport security, and that changes the error text, not the status.
    void testValidatorTlsFailure_data()
    {
        QTest::addColumn<bool>("hsts");
        QTest::addColumn<QStringList>("errors");
        QTest::newRow("untrusted certificate") << false << QStringList();
        QTest::newRow("untrusted under strict transport security")
            << true
            << QStringList { QStringLiteral(
                   "The server enforces strict transport security and does not accept untrusted certificates.") };
    }

    void testValidatorTlsFailure()
    {
        QFETCH(bool, hsts);
        QFETCH(QStringList, errors);
        Server f;
        QVERIFY(f.start(true));
        f.account->setSslConfiguration(QSslConfiguration::defaultConfiguration()); // the test CA is not trusted
        if (hsts) {
            // Strict transport security is kept for host names only, not for addresses.
            QUrl url = f.server.url();
            // The policy can match once the URL uses a name. The policy below takes its host from
            // this same URL, so the two cannot drift apart.
            url.setHost(QStringLiteral("localhost"));
            f.account->setUrl(url);
            // The policy has to go to the account's own access manager, the one that sends its
            // requests. It expires by the real time, as Qt does not know the manual clock; an
            // expired policy would have no effect.
            f.account->networkAccessManager()->addStrictTransportSecurityHosts(
                { QHstsPolicy(QDateTime::currentDateTimeUtc().addDays(1), {}, url.host()) });
        }
        AccountStatePtr state = quietState(f);
        state->setState(AccountState::SignedOut);
        auto validator = new ConnectionValidator(state, {});
        QSignalSpy result(validator, &ConnectionValidator::connectionResult);
        validator->checkServerAndAuth();
        QVERIFY(result.wait(20000));
        QCOMPARE(result.first().at(0).value<ConnectionValidator::Status>(), ConnectionValidator::SslError);
        QCOMPARE(result.first().at(1).toStringList(), errors);
    }

    // A user info that never ends (the server names another user) must not
    // keep the validator running: the user step is bounded.
    void testValidatorEndsWhenUserStepHangs()
    {
        Server f;
        QVERIFY(f.start());
        // The fixture's user is alice, so the id "bob" reads as a login to the wrong account: the
        // user is asked, and no user info arrives.
        const QByteArray otherUser = R"({"ocs":{"meta":{"status":"ok","statuscode":100},"data":{"id":"bob"}}})";
        f.server.addScriptedReply(scripted("GET", QStringLiteral("/ocs/v1.php/cloud/user"), 200, otherUser,
            { { "Content-Type", "application/json" } }));
        AccountStatePtr state = quietState(f);
        state->setState(AccountState::SignedOut);
        // The QPointer turns null when the validator deletes itself, which the last line waits
        // for; a plain pointer could not show that.
        QPointer<ConnectionValidator> validator = new ConnectionValidator(state, {});
        QSignalSpy result(validator.data(), &ConnectionValidator::connectionResult);
        validator->checkServerAndAuth();
        // The question to the user proves that the validator has reached the user step and the
        // foreign id was refused. Looking for the timer earlier could find it not yet running.
        QVERIFY(waitUntil([&] { return f.credentials->asks == 1; }, 20000));
        // The timer is private and found by its object name, so the name set in the validator is
        // part of this test.
        auto timer = validator->findChild<QTimer *>(QStringLiteral("userStepTimer"));
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), ConnectionValidator::timeoutMsecs);
        // This replaces the interval, so the real one has to be compared first.
        timer->start(1); // the 57 s pass
        QVERIFY(result.wait(5000));
        QCOMPARE(result.first().at(0).value<ConnectionValidator::Status>(), ConnectionValidator::Timeout);
        QVERIFY(waitUntil([&] { return validator.isNull(); }));
    }

    // The whole chain: the state checks on its own and ends connected, with the
    // server's display name and quota taken over and the navigation apps read.
    void testStateReachesConnected()
    {
        Server f;
        QVERIFY(f.start());
        f.server.setNavigationApps(QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("files") },
                                       { QStringLiteral("name"), QStringLiteral("Files") },
                                       { QStringLiteral("href"), QStringLiteral("https://example.org/files") },
                                       { QStringLiteral("icon"), QStringLiteral("https://example.org/files.svg") } } },
            "\"apps-7\"");
        // No check is invoked here: the state starts it by itself once the event loop runs.
        AccountStatePtr state(new AccountState(f.account));
        QSignalSpy apps(state.data(), &AccountState::hasFetchedNavigationApps);
        QVERIFY(waitUntil([&] { return state->isConnected(); }, 20000));
        QCOMPARE(state->connectionStatus(), ConnectionValidator::Connected);
        QCOMPARE(f.account->davDisplayName(), QStringLiteral("Alice"));
        // The apps come by a request of their own and may arrive after the state is already
        // connected.
        QVERIFY(waitUntil([&] { return state->findApp(QStringLiteral("files")); }));
        QCOMPARE(state->findApp(QStringLiteral("files"))->url(), QUrl(QStringLiteral("https://example.org/files")));
        // An empty id must find nothing instead of falling back to some app.
        QVERIFY(!state->findApp(QString()));
        // The ETag is kept with its quotes, just as the server sent it, so it can be sent back
        // unchanged.
        QCOMPARE(state->navigationAppsEtagResponseHeader(), QByteArray("\"apps-7\""));

        // A second request names the ETag and keeps the list on 304. The connection asks twice by itself:
        // both answers are in before counting.
        QVERIFY(waitUntil([&] { return requestsBelow(f.server, "/ocs/v2.php/core/navigation/apps").size() >= 2; }));
        // A request the server has seen does not mean that the client has handled the reply. The
        // pause lets the last one arrive, or it would be counted below as an answer to the third
        // request.
        QTest::qWait(300);
        // The signals so far are taken as the base, since the connection has already caused some.
        const int fetched = apps.count();
        state->fetchNavigationApps();
        QVERIFY(waitUntil([&] {
            const auto r = requestsBelow(f.server, "/ocs/v2.php/core/navigation/apps");
            return r.size() >= 3;
        }));
        QTest::qWait(100);
        // A 304 must not announce a fetch: the count stands still, and the app read earlier is
        // still found.
        QCOMPARE(apps.count(), fetched);
        QVERIFY(state->findApp(QStringLiteral("files")));
    }

    void testMaintenanceDelay_data()
    {
        QTest::addColumn<int>("outage");
        QTest::newRow("maintenance") << int(ConnectionValidator::MaintenanceMode);
        QTest::newRow("service unavailable") << int(ConnectionValidator::ServiceUnavailable);
        QTest::newRow("redirect") << int(ConnectionValidator::StatusRedirect);
    }

    // Back from an outage, the account waits its random delay, counted from the
    // first Connected result, before it turns Connected.
    void testMaintenanceDelay()
    {
        QFETCH(int, outage);
        Server f;
        QVERIFY(f.start());
        AccountStatePtr state = quietState(f);
        // The delay is drawn at random from 60000 up to 299999 ms, so the test reads the value it
        // got and steps around that one.
        const int delay = state->maintenanceToConnectedDelay();
        QVERIFY(delay >= 60000 && delay < 300000);

        // The outage result is what makes the next Connected wait. A state that comes from
        // unsigned terms connects at once, as testStateSignals shows.
        invokeResult(state.data(), ConnectionValidator::Status(outage));
        const AccountState::State outageState = state->state();
        QVERIFY(outageState != AccountState::Connected);

        // The first Connected result starts the wait and leaves the state as it was.
        invokeResult(state.data(), ConnectionValidator::Connected);
        QCOMPARE(state->state(), outageState);
        // With a delay of 60000 the second Connected result arrives after 59999 ms and the third
        // after 60000. The second must not start the count again, or the third would still be too
        // early.
        _clock.now += delay - 1;
        invokeResult(state.data(), ConnectionValidator::Connected);
        QCOMPARE(state->state(), outageState);
        _clock.now += 1;
        invokeResult(state.data(), ConnectionValidator::Connected);
        QCOMPARE(state->state(), AccountState::Connected);
    }

    // The interval grows by 62000 ms for each failure, up to eight times that. Three failures give
    // 3 * 62000 = 186000; ten would give 620000 and are held at 496000, as are twenty.
    void testRetryInterval_data()
    {
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("interval");
        QTest::newRow("one") << 1 << 62000;
        QTest::newRow("three") << 3 << 186000;
        QTest::newRow("ten: the cap") << 10 << 496000;
        QTest::newRow("twenty") << 20 << 496000;
    }

    // Network errors stretch the interval between checks; a check that is due
    // starts a validator, one that is not starts nothing.
    void testRetryInterval()
    {
        QFETCH(int, retries);
        QFETCH(int, interval);
        Server f;
        QVERIFY(f.start());
        AccountStatePtr state = quietState(f);
        // The clock stands still during the loop, so the interval is counted from one known moment
        // however many failures there are.
        for (int i = 0; i < retries; ++i)
            invokeResult(state.data(), ConnectionValidator::Timeout);
        QCOMPARE(state->state(), AccountState::NetworkError);
        QCOMPARE(state->retryCount(), retries);

        // One millisecond short of the interval nothing may start, and the next millisecond makes
        // the check due. The pair pins the limit exactly.
        _clock.now += interval - 1;
        invokeCheck(state.data());
        QVERIFY(!state->isConnectionValidatorRunning());
        _clock.now += 1;
        invokeCheck(state.data());
        // This is a real validator talking to the fixture's server, so it can go on to connect
        // below.
        QVERIFY(state->isConnectionValidatorRunning());

        // A Connected result resets the count.
        QVERIFY(waitUntil([&] { return state->isConnected(); }, 20000));
        // Without the reset, a later single failure would begin with the long interval of the old
        // ones.
        QCOMPARE(state->retryCount(), 0);
    }

    // The signals of the state machine: a repeated state is announced and
    // nothing else, the terms-of-service change once each way.
    void testStateSignals()
    {
        Server f;
        QVERIFY(f.start());
        AccountStatePtr state = quietState(f);
        QSignalSpy changed(state.data(), &AccountState::stateChanged);
        QSignalSpy connectedChanged(state.data(), &AccountState::isConnectedChanged);
        QSignalSpy terms(state.data(), &AccountState::termsOfServiceChanged);

        // Leaving the initial state is a change, but neither state is Connected, so
        // isConnectedChanged stays silent.
        state->setState(AccountState::Disconnected);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(connectedChanged.count(), 0);

        // The same result twice: the terms signal follows the change into the state and does not
        // repeat for the second result.
        invokeResult(state.data(), ConnectionValidator::NeedToSignTermsOfService);
        invokeResult(state.data(), ConnectionValidator::NeedToSignTermsOfService);
        QCOMPARE(state->state(), AccountState::NeedToSignTermsOfService);
        QCOMPARE(terms.count(), 1);
        // The second argument of the signal is the state just entered.
        QCOMPARE(terms.last().at(1).value<AccountState::State>(), AccountState::NeedToSignTermsOfService);
        // One result sets off two signals: the terms are no longer missing, and the account is now
        // connected. The repeat below must add to neither count.
        invokeResult(state.data(), ConnectionValidator::Connected);
        QCOMPARE(terms.count(), 2);
        QCOMPARE(terms.last().at(1).value<AccountState::State>(), AccountState::Connected);
        QCOMPARE(connectedChanged.count(), 1);
        invokeResult(state.data(), ConnectionValidator::Connected);
        QCOMPARE(connectedChanged.count(), 1);
        QCOMPARE(terms.count(), 2);
    }

    // A server that answers its 204 again ends the back-off at once.
    void testServerAvailabilityResetsRetries()
    {
        Server f;
        QVERIFY(f.start());
        AccountStatePtr state = quietState(f);
        // Three failures put the next regular check 186 s away, and the clock is not moved.
        // Whatever starts a check below cannot be the interval running out.
        for (int i = 0; i < 3; ++i)
            invokeResult(state.data(), ConnectionValidator::Timeout);
        QCOMPARE(state->retryCount(), 3);
        // The slot is called by its name, so the spelling must match the one in AccountState. The
        // call sends a request, and the effect shows once the reply is in.
        QVERIFY(QMetaObject::invokeMethod(state.data(), "slotCheckServerAvailibility", Qt::DirectConnection));
        QVERIFY(waitUntil([&] { return state->retryCount() == 0; }));
        // The check may be finished before the first look, so being connected counts as well as a
        // running validator.
        QVERIFY(waitUntil([&] { return state->isConnectionValidatorRunning() || state->isConnected(); }));
    }

    // While push notifications are ready the periodic check stays quiet.
    void testNoChecksWhilePushReady()
    {
        Server f;
        QVERIFY(f.start());
        // The capability carries the address of the server's push service, so it has to be set
        // before pushNotifications is asked for.
        f.account->setCapabilities(capabilitiesWith({ { QStringLiteral("notify_push"), f.server.pushCapability() } }));
        QVERIFY(f.account->pushNotifications());
        // The push connection is set up over the event loop. Were it not ready yet, the check
        // below would rightly start and the test would fail for the wrong reason.
        QVERIFY(waitUntil([&] { return f.account->pushNotifications()->isReady(); }, 10000));
        AccountStatePtr state = quietState(f);
        invokeResult(state.data(), ConnectionValidator::Timeout);
        // One failure asks for a wait of 62 s, and this step goes to the cap, so the check is long
        // overdue. That nothing starts is then due to push alone.
        _clock.now += AccountState::maxRetryIntervalMsecs;
        invokeCheck(state.data());
        QVERIFY(!state->isConnectionValidatorRunning());
    }

    // A refused request asks the user once and keeps the stored login.
    void testInvalidCredentialsAskOnceAndKeepTheLogin()
    {
        ServerFixture<AskingHttpCredentials> f;
        QVERIFY(f.start());
        // The keychain keys are built with the account id, as in testDeleteAccount, so the id is
        // set before the login is stored.
        f.account->setId(QStringLiteral("0"));
        f.credentials->persist();
        const QString service = Theme::instance()->appName();
        // The keychain answers over the event loop. The keys are noted once they exist, for the
        // comparison at the end.
        QVERIFY(waitUntil([&] { return !_keychain->keys(service).isEmpty(); }));
        const QStringList stored = _keychain->keys(service);

        AccountStatePtr state = quietState(f);
        // The refusal is reported three times, twice by the account and once as a validator
        // result, and must lead to a single question.
        f.account->handleInvalidCredentials();
        f.account->handleInvalidCredentials();
        invokeResult(state.data(), ConnectionValidator::CredentialsWrong);
        QCOMPARE(f.credentials->asks, 1);
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        // Time for a deletion that might have been queued; comparing at once could miss it.
        QTest::qWait(50);
        QCOMPARE(_keychain->keys(service), stored);
    }

    // The account's user is alice in each row. The davUser column is the name the account holds
    // after the reply, and fetched says whether the user info was announced as complete.
    void testUserInfoUserId_data()
    {
        QTest::addColumn<QString>("serverId");
        QTest::addColumn<QString>("davUser");
        QTest::addColumn<int>("asks");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("same") << QStringLiteral("alice") << QStringLiteral("alice") << 0 << true;
        // A difference in case alone is the same user, so the account takes over the server's
        // spelling and nobody is asked.
        QTest::newRow("case only: the server's case wins")
            << QStringLiteral("Alice") << QStringLiteral("Alice") << 0 << true;
        // A different user must not be taken over: alice stays, the user is asked, and the info is
        // not reported as fetched.
        QTest::newRow("another user asks") << QStringLiteral("bob") << QStringLiteral("alice") << 1 << false;
        // An empty id says nothing about who is logged in. The account keeps its name, and the
        // reply counts as complete.
        QTest::newRow("no id") << QString() << QStringLiteral("alice") << 0 << true;
    }

    void testUserInfoUserId()
    {
        QFETCH(QString, serverId);
        QFETCH(QString, davUser);
        QFETCH(int, asks);
        QFETCH(bool, fetched);
        Server f;
        QVERIFY(f.start());
        AccountStatePtr state = quietState(f);
        UserInfo info(state.data(), true, false);
        QSignalSpy last(&info, &UserInfo::fetchedLastInfo);
        // The reply goes straight into the slot, so no request is sent and the effects can be
        // compared right after the call.
        info.slotUpdateLastInfo(userReply({ { QStringLiteral("id"), serverId } }));
        QCOMPARE(f.account->davUser(), davUser);
        QCOMPARE(f.credentials->asks, asks);
        QCOMPARE(last.count(), fetched ? 1 : 0);
    }

    // Quota: truncated, announced on the first reply and on changes only; the
    // next fetch is due 30 s after a reply, the rest of that after a state change.
    void testUserInfoQuotaAndRefresh()
    {
        Server f;
        QVERIFY(f.start());
        AccountStatePtr state = quietState(f);
        UserInfo info(state.data(), true, false);
        QSignalSpy quota(&info, &UserInfo::quotaUpdated);
        const auto reply = [](double used, double total) {
            return userReply({ { QStringLiteral("quota"),
                QJsonObject { { QStringLiteral("used"), used }, { QStringLiteral("quota"), total } } } });
        };
        // The first reply is announced although 0 of 0 is no change from nothing. The second is
        // the same and stays silent, and the third differs, which makes two signals for three
        // replies.
        info.slotUpdateLastInfo(reply(0, 0));
        info.slotUpdateLastInfo(reply(0, 0));
        info.slotUpdateLastInfo(reply(10.9, 1000.7));
        QCOMPARE(quota.count(), 2);
        // The signal gives the total first and the used amount second, the reverse of the helper
        // above: 1000.7 becomes 1000 and 10.9 becomes 10, cut and not rounded.
        QCOMPARE(quota.last().at(0).toLongLong(), 1000);
        QCOMPARE(quota.last().at(1).toLongLong(), 10);
        QCOMPARE(info.restartIntervalMsecs(), UserInfo::refreshIntervalMsecs);

        info.setActive(true); // not yet due: waits for the rest of the interval
        // Ten of the thirty seconds since the last reply have passed. The state change must
        // arrange the remaining 20000 ms, not a full interval.
        _clock.now += 10000;
        info.slotAccountStateChanged();
        QCOMPARE(info.restartIntervalMsecs(), 20000);
        info.setActive(false);
        // Zero shows that no fetch is planned while the info is inactive.
        QCOMPARE(info.restartIntervalMsecs(), 0);

        // Against the server: its quota and display name arrive.
        f.server.setUserQuota(Server::user, 5000);
        // With the 10 s from before, the last reply is now 40 s old, so becoming active sends a
        // request at once instead of waiting.
        _clock.now += UserInfo::refreshIntervalMsecs;
        info.setActive(true);
        QVERIFY(quota.wait(10000));
        QCOMPARE(quota.last().at(0).toLongLong(), 5000);
        QCOMPARE(f.account->davDisplayName(), QStringLiteral("Alice"));
    }

    // Accounts of two layout versions, http auth, a proxy, CA certificates and
    // a group of a newer client: restored, then saved as the golden file says.
    void testSettingsRoundTrip()
    {
        const QString configFile = ConfigFile().configFile();
        // The copy does not overwrite, so it depends on init having removed the settings file.
        QVERIFY(QFile::copy(QStringLiteral(VELDORA_TEST_DATA "/accounts-restore.cfg"), configFile));
        // A copied file takes over the permissions of its source. Test data may be read-only, and
        // the save below has to write here.
        QFile::setPermissions(configFile, QFile::ReadOwner | QFile::WriteOwner);

        auto *manager = AccountManager::instance();
        // Two accounts are restored and the newer client's group is left out, which gives the
        // result with skipped groups, not plain success.
        QCOMPARE(manager->restore(false), AccountManager::AccountsRestoreSuccessWithSkipped);
        const auto accounts = manager->accounts();
        QCOMPARE(accounts.size(), 2);
        const AccountPtr first = manager->accounts().at(0)->account();
        const AccountPtr second = manager->accounts().at(1)->account();
        QCOMPARE(first->id(), QStringLiteral("0"));
        QCOMPARE(first->credentials()->authType(), QStringLiteral("webflow"));
        QCOMPARE(first->proxyType(), QNetworkProxy::HttpProxy);
        QCOMPARE(first->proxyHostName(), QStringLiteral("proxy.example.org"));
        QCOMPARE(first->proxyPort(), 3128);
        QCOMPARE(first->approvedCerts().size(), 1);
        // The encrypted folders read before: an older document of either is still refused.
        const QByteArray a(64, 'a');
        const QByteArray c(64, 'c');
        QVERIFY(first->encryptedFolderHistory().isOlderThanSeen({ a }, 7));
        QVERIFY(first->encryptedFolderHistory().isOlderThanSeen({ c }, 1));
        // The number last seen for this folder is 2. The same number again is not older, so it
        // passes, while 1 is refused.
        QVERIFY(!first->encryptedFolderHistory().isOlderThanSeen({ c }, 2));
        QCOMPARE(second->id(), QStringLiteral("1"));
        QCOMPARE(second->credentials()->authType(), QStringLiteral("webflow"));
        QCOMPARE(second->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("carol"));
        QCOMPARE(second->uploadLimitSetting(), Account::AccountNetworkTransferLimitSetting::ManualLimit);

        // The skipped newer group keeps its id.
        auto fresh = AccountManager::createAccount();
        fresh->setUrl(QUrl(QStringLiteral("https://fresh.example.org")));
        // Ids 0 and 1 belong to the restored accounts. Giving out 2 would write over the settings
        // of the skipped group, so the new account gets 3.
        QCOMPARE(manager->addAccount(fresh)->account()->id(), QStringLiteral("3"));
        // The extra account has to go again before saving, or the result would differ from the
        // golden file.
        manager->deleteAccount(manager->accounts().last().data());

        manager->save();
        // The comparison covers keys and values of the accounts group, including those of the
        // skipped group; the order of lines in the file does not matter.
        QCOMPARE(accountsGroup(configFile), accountsGroup(QStringLiteral(VELDORA_TEST_DATA "/accounts-saved.cfg")));
    }

    // The globalKeysKept column says whether the global upload limit is still in the file after
    // the restore. In these rows it disappears just where accounts were restored.
    void testRestoreResults_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("legacyAllowed");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("accounts");
        QTest::addColumn<bool>("globalKeysKept");
        QTest::newRow("nothing, legacy allowed, nothing to import")
            << QByteArray() << true << int(AccountManager::AccountsNotFound) << 0 << true;
        // A group with a version and no account is the same as no accounts at all.
        QTest::newRow("version only") << QByteArray("[Accounts]\nversion=13\n") << true
                                      << int(AccountManager::AccountsNotFound) << 0 << true;
        QTest::newRow("nothing, no legacy")
            << QByteArray() << false << int(AccountManager::AccountsNotFound) << 0 << true;
        // The layout version of the whole file is above 13, so nothing in it is read. The result
        // still differs from AccountsNotFound, since there are accounts in the file.
        QTest::newRow("too new a layout")
            << QByteArray("[Accounts]\nversion=14\n0\\url=https://a.example.org\n") << true
            << int(AccountManager::AccountsRestoreSuccessWithSkipped) << 0 << true;
        // Here the file's version fits but the group has a newer one of its own, which leads to
        // the same result.
        QTest::newRow("every group newer")
            << QByteArray("[Accounts]\nversion=13\n0\\version=14\n0\\url=https://a.example.org\n") << true
            << int(AccountManager::AccountsRestoreSuccessWithSkipped) << 0 << true;
        // Group 1 has no url and is dropped without counting as skipped, so the result is plain
        // success. The gap does not end the reading: group 2 is still restored.
        QTest::newRow("no url between two") << QByteArray("[Accounts]\nversion=13\n0\\url=https://a.example.org\n"
                                                          "1\\dav_user=x\n2\\url=https://b.example.org\n")
                                            << true << int(AccountManager::AccountsRestoreSuccess) << 2 << false;
    }

    void testRestoreResults()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, legacyAllowed);
        QFETCH(int, expected);
        QFETCH(int, accounts);
        QFETCH(bool, globalKeysKept);
        QFile file(ConfigFile().configFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each row starts with the same global upload limit, followed by its own content, so the
        // last check has a key to look for even when the content is empty.
        file.write("[BWLimit]\nuseUploadLimit=1\nuploadLimit=80\n\n" + content);
        // Closing writes the buffered content out before restore reads the file.
        file.close();
        QCOMPARE(int(AccountManager::instance()->restore(legacyAllowed)), expected);
        QCOMPARE(AccountManager::instance()->accounts().size(), accounts);
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        QCOMPARE(settings.contains(QStringLiteral("BWLimit/uploadLimit")), globalKeysKept);
    }

    // An older client's file next to the settings file: its general settings
    // and its accounts come over, with fresh ids, skipping one without "url".
    void testLegacyImport()
    {
        const QString configFile = ConfigFile().configFile();
        const QString legacyFile = QFileInfo(configFile).absolutePath() + QStringLiteral("/tarnwick.cfg");
        QFile legacy(legacyFile);
        QVERIFY(legacy.open(QIODevice::WriteOnly));
        // Three groups with gaps in their numbers: 4 and 7 are complete, 5 has no url. Account 7
        // carries an upload setting of -2 next to a global limit of 80, and the checks at the end
        // show what becomes of the two.
        legacy.write(
            "[General]\nmoveToTrash=true\nclientVersion=3.9.1\n\n[BWLimit]\nuseUploadLimit=1\nuploadLimit=80\n\n"
            "[Accounts]\n4\\url=https://one.example.org\n4\\dav_user=u1\n4\\webflow_user=u1\n"
            "5\\dav_user=nourl\n"
            "7\\url=https://two.example.org\n7\\dav_user=u2\n7\\http_user=u2\n7\\networkUploadLimitSetting=-2\n");
        legacy.close();
        auto *manager = AccountManager::instance();
        // The manager is a singleton, so the flag is taken back right after the restore. Left on,
        // it would change what later tests restore.
        manager->setForceLegacyImport(true);
        const auto result = manager->restore(true);
        manager->setForceLegacyImport(false);
        // This goes before the checks, because a failed check leaves the function at once. init
        // removes the settings file but not this one, and a later restore could import it.
        QFile::remove(legacyFile);
        QCOMPARE(result, AccountManager::AccountsRestoreSuccessFromLegacyVersion);
        const auto accounts = manager->accounts();
        QCOMPARE(accounts.size(), 2);
        // The old numbers are not kept: 4 becomes 0 and 7 becomes 1, with no gap for the one left
        // out.
        QCOMPARE(accounts.at(0)->account()->id(), QStringLiteral("0"));
        QCOMPARE(accounts.at(0)->account()->url(), QUrl(QStringLiteral("https://one.example.org")));
        QCOMPARE(accounts.at(1)->account()->id(), QStringLiteral("1"));
        // The old file stores this login under http_user; after the import the account uses the
        // webflow type.
        QCOMPARE(accounts.at(1)->account()->credentials()->authType(), QStringLiteral("webflow"));
        // The legacy global upload limit moved into the account that followed it.
        QCOMPARE(
            accounts.at(1)->account()->uploadLimitSetting(), Account::AccountNetworkTransferLimitSetting::ManualLimit);
        // The 80 comes from the old file's [BWLimit] group, not from the account's own keys.
        QCOMPARE(accounts.at(1)->account()->uploadLimit(), 80u);
        QVERIFY(ConfigFile().moveToTrash());
        QSettings current(configFile, QSettings::IniFormat);
        // The limit now lives in the account, so the global key must not come along into the new
        // settings file.
        QVERIFY(!current.contains(QStringLiteral("BWLimit/uploadLimit")));
    }

    // The proxy password lives in the keychain only, and a save while its read
    // is still pending leaves the stored one alone.
    void testProxyPasswordInKeychainOnly()
    {
        const QString configFile = ConfigFile().configFile();
        QFile file(configFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The settings name a proxy type but hold no password, so the account can learn it from
        // the keychain alone.
        file.write("[Accounts]\nversion=13\n0\\url=https://cloud.example.org\n0\\dav_user=alice\n"
                   "0\\authType=webflow\n0\\webflow_user=alice\n0\\networkProxyType=3\n");
        file.close();
        const QString service = Theme::instance()->appName();
        // The key is written out here instead of being built by the program's code. A change of
        // its form would make passwords stored earlier impossible to find, and this test would
        // notice.
        const QString key = QStringLiteral("alice@cloud.example.org_proxy_password");
        _keychain->setValue(service, key, "proxy-secret");

        auto *manager = AccountManager::instance();
        QCOMPARE(manager->restore(false), AccountManager::AccountsRestoreSuccess);
        const AccountPtr account = manager->accounts().first()->account();
        manager->saveAccount(account); // before the read has answered
        QVERIFY(waitUntil([&] { return account->proxyPassword() == QStringLiteral("proxy-secret"); }));
        // A write begun by the early save, when the account's password was still empty, would have
        // reached the keychain by now.
        QTest::qWait(50);
        QCOMPARE(_keychain->value(service, key), QByteArray("proxy-secret"));

        account->setProxyPassword(QStringLiteral("new-secret"));
        manager->save(false);
        QVERIFY(waitUntil([&] { return _keychain->value(service, key) == "new-secret"; }));
        QFile saved(configFile);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Both passwords contain the word "secret", so one search covers the old and the new one.
        QVERIFY(!saved.readAll().contains("secret"));

        // Clearing the password has to reach the keychain as well; otherwise the old one would be
        // back after the next restore.
        account->setProxyPassword(QString());
        manager->save(false);
        QVERIFY(waitUntil([&] { return _keychain->value(service, key).isEmpty(); }));
    }

    // Deleting an account revokes its app password with the login it revokes,
    // and removes its settings group and cookie file.
    void testDeleteAccount()
    {
        ServerFixture<SilentHttpCredentials> f;
        f.server.addUser(QStringLiteral("dave"), QStringLiteral("login-pw"));
        QVERIFY(f.start());
        // The account logs in with this app password, and deleting the account must make it
        // disappear from the server.
        f.server.addAppPassword(Server::user, QStringLiteral("app-pw"));
        auto account = AccountManager::createAccount();
        account->setUrl(f.server.url());
        account->setDavUser(Server::user);
        account->setCredentials(new SilentHttpCredentials(Server::user, QStringLiteral("app-pw")));
        auto *manager = AccountManager::instance();
        AccountState *state = manager->addAccount(account);
        manager->save(false);
        // An empty file is enough, as the test asks merely whether it exists.
        QFile cookies(account->cookieJarPath());
        QVERIFY(cookies.open(QIODevice::WriteOnly));
        cookies.close();
        // The group has to be there before the deletion, or finding it gone afterwards would prove
        // nothing.
        QVERIFY(accountsGroup(ConfigFile().configFile()).contains(account->id() + QStringLiteral("/url")));

        // End-to-end keys held and stored: their entries go with the account.
        account->e2e()->setAccount(account);
        account->e2e()->setPrivateKey("private key bytes");
        const QString service = Theme::instance()->appName();
        QStringList e2eKeys;
        for (const char *suffix : { "_e2e-private", "_e2e-certificate", "_e2e-mnemonic" }) {
            // The entries are named by the same function the program uses, with the kind of secret
            // appended to the user name and the account id included.
            e2eKeys.append(AbstractCredentials::keychainKey(
                account->url().toString(), Server::user + QLatin1String(suffix), account->id()));
            _keychain->setValue(service, e2eKeys.last(), "stored");
        }

        QSignalSpy removed(manager, &AccountManager::accountRemoved);
        QSignalSpy syncRemoved(manager, &AccountManager::accountSyncConnectionRemoved);
        manager->deleteAccount(state);
        // The signals, the list of accounts and the files are compared without waiting: this part
        // of the deletion is done when the call returns.
        QCOMPARE(removed.count(), 1);
        QCOMPARE(syncRemoved.count(), 1);
        QVERIFY(manager->accounts().isEmpty());
        // The local shared pointer keeps the account alive after the manager has let go of it, so
        // its path and id can still be asked for.
        QVERIFY(!QFile::exists(account->cookieJarPath()));
        QVERIFY(!accountsGroup(ConfigFile().configFile()).contains(account->id() + QStringLiteral("/url")));
        // Revoking takes a request to the server, so this part ends later than the local clean-up.
        QVERIFY(waitUntil([&] { return f.server.appPasswords(Server::user).isEmpty(); }, 10000));
        const auto deletes = requestsTo(f.server, "DELETE");
        // One DELETE is expected, to the app password address; a second would mean that the
        // revocation was sent twice.
        QCOMPARE(deletes.size(), 1);
        QVERIFY(deletes.first().target.startsWith("/ocs/v2.php/core/apppassword"));

        // The keychain removes entries over the event loop, so the test waits until none of the
        // three is left.
        QVERIFY(waitUntil([&] {
            return std::none_of(e2eKeys.cbegin(), e2eKeys.cend(),
                [&](const QString &k) { return _keychain->keys(service).contains(k); });
        }));

        manager->deleteAccount(state); // no longer registered: nothing
        QCOMPARE(removed.count(), 1);
    }

    void testAccountIdsAndLookup()
    {
        auto *manager = AccountManager::instance();
        QCOMPARE(manager->restore(false), AccountManager::AccountsNotFound); // no ids blocked
        // The state that addAccount registered is returned because its id can differ from the one
        // asked for.
        const auto add = [manager](const QString &id, const QString &url) {
            auto account = AccountManager::createAccount();
            account->setId(id);
            account->setUrl(QUrl(url));
            account->setDavUser(QStringLiteral("alice"));
            return manager->addAccount(account);
        };
        add(QStringLiteral("0"), QStringLiteral("https://a.example.org"));
        AccountState *two = add(QStringLiteral("2"), QStringLiteral("https://b.example.org:8443"));
        QCOMPARE(two->account()->id(), QStringLiteral("2"));
        // Id 2 is already taken, so the account gets the free 1 between 0 and 2. With 0, 1 and 2
        // in use, the next one, which asks for no id, gets 3.
        QCOMPARE(
            add(QStringLiteral("2"), QStringLiteral("https://c.example.org"))->account()->id(), QStringLiteral("1"));
        QCOMPARE(add(QString(), QStringLiteral("https://d.example.org"))->account()->id(), QStringLiteral("3"));

        // Without a port the host is enough, even for an account on 8443. Once a port is named it
        // has to match, so 443 finds nothing although the host is right.
        QCOMPARE(manager->accountFromUserId(QStringLiteral("alice@b.example.org")).data(), two);
        QCOMPARE(manager->accountFromUserId(QStringLiteral("alice@b.example.org:8443")).data(), two);
        QVERIFY(!manager->accountFromUserId(QStringLiteral("alice@b.example.org:443")));
        // The user name is compared with its case, unlike the id in the server's user reply.
        QVERIFY(!manager->accountFromUserId(QStringLiteral("Alice@b.example.org")));

        QSignalSpy legacy(manager, &AccountManager::forceLegacyImportChanged);
        manager->setForceLegacyImport(true);
        // Setting the value it already has must not announce a change.
        manager->setForceLegacyImport(true);
        QCOMPARE(legacy.count(), 1);
        // Switched off again for the tests that follow, as the manager is shared.
        manager->setForceLegacyImport(false);
    }
};

QTEST_MAIN(TestAccounts)
#include "tst_accounts.moc"
