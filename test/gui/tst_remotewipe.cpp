// Remote wipe against the test server: the check after a refused login, the wipe of the account,
// the one success report, through the folder registry or without it.

#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "logcapture.h"
#include "remotewipe.h"
#include "serverfixture.h"
#include "testkeychain.h"
#include "theme.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// Login credentials that count the prompts instead of showing one. The tests read the count to see
// that a refused login reaches the user prompt exactly once, and a row without an app password
// uses it as the sign that the refusal has been handled.
class CountingCredentials : public FixedLoginCredentials {
public:
    using FixedLoginCredentials::FixedLoginCredentials;
    void askFromUser() override { ++asks; }
    int asks = 0;
};

using Server = ServerFixture<CountingCredentials>;

const QString checkPath = QStringLiteral("/index.php/core/wipe/check");
const QString successPath = QStringLiteral("/index.php/core/wipe/success");
// Every character a form body has to encode.
const QString appPassword = QStringLiteral("Ab+c/d=e&f %g");

QList<LoggedRequest> requestsFor(const TestServer &server, const QString &path)
{
    return requestsBelow(server, path.toUtf8());
}

} // namespace

// Each test registers an account, stores its app password in the in-memory keychain and calls
// handleInvalidCredentials() to play the refused login. From there the account's RemoteWipe posts
// the password to the check path, emits authorized when the server orders a wipe, and reports to
// the success path once the account is gone. The tests compare three views of that chain: the
// requests the server logged, the accounts still in the manager and the log lines. AccountManager
// is one instance for the whole process, so accounts left by one row would be seen by the next.
class TestRemoteWipe : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    TestKeychain _keychain;

    // Registers the fixture's account with its app password in the keychain.
    AccountState *registerAccount(Server &f, const QString &password)
    {
        // The state comes back as a plain pointer. Once a wipe has removed the account it must not
        // be used any more, so the tests read it only on the paths where the account stays.
        AccountState *state = AccountManager::instance()->addAccount(f.account);
        if (!password.isEmpty()) {
            f.account->writeAppPasswordOnce(password);
            // The password has to be in the keychain before a login is refused, as the check takes
            // its token from there. On a timeout the caller gets null. With an empty password
            // nothing is written and the state is returned at once.
            if (!waitUntil([&] { return !_keychain->keys(Theme::instance()->appName()).isEmpty(); }))
                return nullptr;
        }
        return state;
    }

    // Looks for the account object itself, not its URL or user, so it also works after the state
    // is gone, as long as the caller holds the account pointer.
    bool registered(const AccountPtr &account) const
    {
        const auto states = AccountManager::instance()->accounts();
        return std::any_of(states.cbegin(), states.cend(),
            [&account](const AccountStatePtr &state) { return state->account() == account; });
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
    }

    void init() { _keychain.install(); }

    // Runs after each data row too, so the next one starts with no accounts and no settings file.
    void cleanup()
    {
        AccountManager::instance()->shutdown();
        QFile::remove(ConfigFile().configFile());
    }

    void testCheck_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("serverWipes");
        QTest::addColumn<int>("status"); // a scripted answer to the check; 0: the server's own
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("wiped");
        QTest::addColumn<QString>("warning");
        QTest::newRow("wipe") << appPassword << true << 0 << QByteArray() << true << QString();
        QTest::newRow("no wipe") << appPassword << false << 0 << QByteArray() << false << QString();
        // The server is set to wipe here, but the scripted answer takes its place: an object
        // without the wipe key orders nothing.
        QTest::newRow("empty object") << appPassword << true << 200 << QByteArray("{}") << false << QString();
        // The string "true" does not count as the boolean true, so the account stays.
        QTest::newRow("wipe not a boolean")
            << appPassword << true << 200 << QByteArray(R"({"wipe":"true"})") << false << QString();
        QTest::newRow("http error") << appPassword << true << 500 << QByteArray("oops") << false
                                    << QStringLiteral("There was an error accessing the 'token' endpoint");
        // The server's text is expected with its markup escaped: <b> has to show up in the log as
        // &lt;b&gt;.
        QTest::newRow("error text") << appPassword << true << 500 << QByteArray(R"({"error":"<b>down</b>"})") << false
                                    << QStringLiteral("Error returned from the server: <em>&lt;b&gt;down");
        QTest::newRow("not json") << appPassword << true << 200 << QByteArray("<html>") << false
                                  << QStringLiteral("Could not parse the JSON returned from the server");
        // Without a stored password there is no token to send, so no check is made although the
        // server would order a wipe.
        QTest::newRow("no app password") << QString() << true << 0 << QByteArray() << false << QString();
    }

    // A refused login asks the server; only a wipe it orders removes the account, and only that
    // removal is reported back, once, with the app password as the token.
    void testCheck()
    {
        QFETCH(QString, password);
        QFETCH(bool, serverWipes);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, wiped);
        QFETCH(QString, warning);
        Server f;
        QVERIFY(f.start());
        if (serverWipes)
            f.server.setRemoteWipe(appPassword);
        if (status)
            f.server.addScriptedReply(scripted("POST", checkPath, status, body));
        AccountState *state = registerAccount(f, password);
        QVERIFY(state);
        QSignalSpy authorized(state->remoteWipe(), &RemoteWipe::authorized);

        LogCapture log(QStringLiteral("quillmere.gui.remotewipe"));
        // Drops what registration may have sent, so that the counts below cover only the refused
        // login.
        f.server.clearRequests();
        f.account->handleInvalidCredentials();
        if (wiped) {
            QVERIFY(waitUntil([&] { return !f.server.remoteWipeSuccesses().isEmpty(); }));
            QCOMPARE(authorized.count(), 1);
            QVERIFY(f.account->isRemoteWipeRequested_HACK());
        } else {
            // Without a password no request will come, so the prompt is the event to wait for;
            // otherwise it is the check reaching the server.
            QVERIFY(waitUntil([&] {
                return password.isEmpty() ? f.credentials->asks > 0 : requestsFor(f.server, checkPath).size() == 1;
            }));
        }
        // The wait above can end before the answer to the check is handled. This leaves time for
        // that, and for a wrong second request to show up.
        QTest::qWait(100);

        const auto checks = requestsFor(f.server, checkPath);
        QCOMPARE(checks.size(), password.isEmpty() ? 0 : 1);
        if (!checks.isEmpty()) {
            QCOMPARE(checks.first().method, QByteArray("POST"));
            QCOMPARE(checks.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
            // The token arrives as Ab%2Bc%2Fd%3De%26f%20%25g. A bare + would be read as a space in
            // a form body, and a bare & would end the value.
            QCOMPARE(checks.first().body, "token=" + QUrl::toPercentEncoding(appPassword));
            // The token in the body is the only login; the refused one is not sent along.
            QVERIFY(checks.first().header("Authorization").isEmpty());
        }
        QCOMPARE(registered(f.account), !wiped);
        // The prompt is expected once in every row, the wiped one included.
        QCOMPARE(f.credentials->asks, 1);
        if (!wiped)
            QCOMPARE(state->state(), AccountState::AskingCredentials);
        if (!warning.isEmpty())
            QVERIFY2(
                waitUntil([&] { return log.contains(warning); }), qPrintable(log.formatted().join(QLatin1Char('\n'))));

        // Removing the account by hand, and the shut-down, report nothing more.
        if (!wiped)
            AccountManager::instance()->deleteAccount(state);
        AccountManager::instance()->shutdown();
        QTest::qWait(200);
        // Compares the reported tokens as a whole list, so a second report or a wrongly encoded
        // password fails as well.
        QCOMPARE(f.server.remoteWipeSuccesses(), wiped ? QStringList { appPassword } : QStringList());
        QCOMPARE(requestsFor(f.server, successPath).size(), wiped ? 1 : 0);
    }

    void testWipeThroughFolderRegistry_data()
    {
        QTest::addColumn<bool>("dataWiped");
        QTest::addColumn<bool>("sameAccount");
        QTest::newRow("folders removed") << true << true;
        QTest::newRow("a folder stayed") << false << true;
        QTest::newRow("another account's answer") << true << false;
    }

    // With the folder registry the account goes only after it reports the local data removed.
    void testWipeThroughFolderRegistry()
    {
        QFETCH(bool, dataWiped);
        QFETCH(bool, sameAccount);
        FolderMan folderMan;
        Server f;
        QVERIFY(f.start());
        f.server.setRemoteWipe(appPassword);
        AccountState *state = registerAccount(f, appPassword);
        QVERIFY(state);
        // A second account that no wipe was ordered for: it has to survive each row, and in the
        // last row the answer names it instead of the wiped one.
        AccountState *other = AccountManager::instance()->addAccount(
            makeAccount(QUrl(QStringLiteral("https://other.example.org/")), new CountingCredentials("bob", "pw")));

        // The registry's answer is played here.
        disconnect(state->remoteWipe(), &RemoteWipe::authorized, &folderMan, nullptr);
        // With both directions cut, the real registry neither acts on the wipe nor answers it, and
        // the row's values decide the answer.
        disconnect(&folderMan, &FolderMan::wipeDone, state->remoteWipe(), nullptr);
        int wipes = 0;
        connect(state->remoteWipe(), &RemoteWipe::authorized, this, [&](AccountState *wipedState) {
            ++wipes;
            QCOMPARE(wipedState, state);
            // Answers from the event loop, after the authorized signal has returned, not from
            // inside its emission.
            QTimer::singleShot(
                0, this, [&] { state->remoteWipe()->slotWipeDone(sameAccount ? state : other, dataWiped); });
        });
        LogCapture log(QStringLiteral("quillmere.gui.remotewipe"));
        f.account->handleInvalidCredentials();
        QVERIFY(waitUntil([&] { return wipes == 1; }));
        // Both values must hold: data removed, but reported for the other account, leaves this one
        // registered.
        const bool removed = dataWiped && sameAccount;
        if (removed)
            QVERIFY(waitUntil([&] { return !f.server.remoteWipeSuccesses().isEmpty(); }));
        else
            QVERIFY(
                waitUntil([&] { return log.contains(QStringLiteral("will not notify server about wipe success")); }));
        QTest::qWait(100);
        QCOMPARE(registered(f.account), !removed);
        QVERIFY(registered(other->account()));
        if (!removed) {
            // For "a folder stayed" the line ends in dataWiped=false isCurrentAccount=true.
            QVERIFY(log.contains(
                QStringLiteral("will not notify server about wipe success dataWiped=%1 isCurrentAccount=%2")
                    .arg(dataWiped ? QStringLiteral("true") : QStringLiteral("false"),
                        sameAccount ? QStringLiteral("true") : QStringLiteral("false"))));
            // Removal by hand after a refused wipe must not send the report late; the count at the
            // end is still 0.
            AccountManager::instance()->deleteAccount(state);
        }
        AccountManager::instance()->shutdown();
        QTest::qWait(200);
        QCOMPARE(f.server.remoteWipeSuccesses().size(), removed ? 1 : 0);
    }

    // The registry itself: an account without sync folders has no local data left, so it goes.
    void testWipeWithTheRealRegistry()
    {
        FolderMan folderMan;
        Server f;
        QVERIFY(f.start());
        f.server.setRemoteWipe(appPassword);
        AccountState *state = registerAccount(f, appPassword);
        QVERIFY(state);
        // The registry stays connected here, so wipeDone is its own answer, expected once.
        QSignalSpy wiped(&folderMan, &FolderMan::wipeDone);
        f.account->handleInvalidCredentials();
        QVERIFY(waitUntil([&] { return !f.server.remoteWipeSuccesses().isEmpty(); }));
        QCOMPARE(wiped.size(), 1);
        QVERIFY(!registered(f.account));
        AccountManager::instance()->shutdown();
        QTest::qWait(200);
        QCOMPARE(f.server.remoteWipeSuccesses().size(), 1);
    }
};

QTEST_MAIN(TestRemoteWipe)
#include "tst_remotewipe.moc"
