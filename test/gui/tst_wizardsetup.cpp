// The whole account set-up in the program's own objects: the real wizard and its driver
// against the test server as a child process, from the typed address to a folder that syncs
// both ways, once for each way of logging in; and the real program taking over what the
// hand-off wrote, with nothing saved after it.

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "askhook.h"
#include "childprocess.h"
#include "configfile.h"
#include "creds/abstractcredentials.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "screenshot.h"
#include "setupserver.h"
#include "testkeychain.h"
#include "theme.h"
#include "webenginemain.h"
#include "wizard/webview.h"
#include "wizard/webviewpage.h"
#include "wizardrun.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>

#include <csignal>

using namespace TWC;
using namespace TWC::WizardCommon;
using WizardTest::waitUntil;

namespace {

// The same pair is given to the test server and entered in the wizard, so the login matches by
// construction; the finished account's user is compared with it too.
const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("wonderland-pw");

// Gives screenshots a readable page name. An id without a case still gets a usable one: 42 becomes
// "page42".
QString pageName(int id)
{
    switch (id) {
    case Page_ServerSetup:
        return QStringLiteral("serversetup");
    case Page_HttpCreds:
        return QStringLiteral("httpcreds");
    case Page_Flow2AuthCreds:
        return QStringLiteral("flow2auth");
    case Page_WebView:
        return QStringLiteral("webview");
    case Page_TermsOfService:
        return QStringLiteral("termsofservice");
    case Page_AdvancedSetup:
        return QStringLiteral("advancedsetup");
    default:
        return QStringLiteral("page%1").arg(id);
    }
}

// Turns the asynchronous runJavaScript into a call that returns the script's value. Without an
// answer within ten seconds the result is an invalid QVariant, which toBool() reads as false, so a
// polling caller simply tries again.
QVariant runScript(QWebEnginePage *page, const QString &script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    waitUntil([&] { return done; }, 10000);
    return result;
}

// A file that cannot be opened reads as empty, so the waits below can compare against the expected
// content before the file exists.
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(QList<int>)

class TestWizardSetup : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    // Installed anew by init() before each row; testProgramTakesOver removes it again, as another
    // process has to read the login.
    TestKeychain _keychain;
    std::unique_ptr<FolderMan> _folderMan;
    // Addresses handed to the browser opener in the current row. init() empties the list, so a
    // size of 1 means this row opened exactly one page.
    QList<QUrl> _opened;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        // Set before the first ConfigFile and the FolderMan are made, so that both work in the
        // temporary directory.
        ConfigFile::setConfDir(_confDir.path());
        // Three seconds between looks at the server keeps a new remote file well inside the 30 and
        // 45 second waits below.
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(3000));
        _folderMan = std::make_unique<FolderMan>();
        Theme::instance()->setForceOverrideServerUrl(false);
        // Folders follow their account's connection, as the application wires them.
        connect(AccountManager::instance(), &AccountManager::accountAdded, this, [this](AccountState *state) {
            // FolderMan is the receiver, so Qt drops the connection when cleanupTestCase()
            // destroys it.
            connect(state, &AccountState::stateChanged, _folderMan.get(), &FolderMan::slotAccountStateChanged);
        });
        // The login pages a browser would show: the test plays the browser.
        Utility::setBrowserOpenerForTests([this](const QUrl &url) {
            // Returning true reports the page as opened.
            _opened.append(url);
            return true;
        });
    }

    void init()
    {
        _keychain.install();
        _opened.clear();
    }

    // QTest runs this after every row, failed ones included, and the tests also call it themselves
    // at their end; the second run then deals only with what is left. Folders go before the
    // accounts they belong to.
    void cleanup()
    {
        AskHook::setHandler({});
        _folderMan->unloadAndDeleteAllFolders();
        AccountManager *manager = AccountManager::instance();
        // A copy of the list, because deleting accounts changes the manager's own while the loop
        // runs.
        const auto accounts = manager->accounts();
        for (const AccountStatePtr &state : accounts)
            manager->deleteAccount(state.data());
    }

    void cleanupTestCase()
    {
        // The opener captures this object, so it is taken out before the object goes away.
        Utility::setBrowserOpenerForTests({});
        _folderMan.reset();
        AccountManager::instance()->shutdown();
    }

    // The version the server reports decides the login page: 11 leads to the name and password
    // form, 12 to the embedded web view, 16 to the login in the browser. The terms row adds one
    // page between the login and the advanced page. Each list is the exact sequence the wizard
    // must show.
    void testSetUp_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("terms");
        QTest::addColumn<QList<int>>("pages");
        QTest::newRow("basic") << QStringLiteral("11.0.0.0") << false
                               << QList<int> { Page_ServerSetup, Page_HttpCreds, Page_AdvancedSetup };
        QTest::newRow("loginv2") << QStringLiteral("16.0.0.0") << false
                                 << QList<int> { Page_ServerSetup, Page_Flow2AuthCreds, Page_AdvancedSetup };
        QTest::newRow("webview") << QStringLiteral("12.0.0.0") << false
                                 << QList<int> { Page_ServerSetup, Page_WebView, Page_AdvancedSetup };
        QTest::newRow("terms") << QStringLiteral("11.0.0.0") << true
                               << QList<int> { Page_ServerSetup, Page_HttpCreds, Page_TermsOfService, Page_AdvancedSetup };
    }

    // From the typed address to "Connect", then the server's files arrive and a local one leaves.
    void testSetUp()
    {
        QFETCH(QString, version);
        QFETCH(bool, terms);
        QFETCH(QList<int>, pages);
        const QString path = QString::fromLatin1(QTest::currentDataTag());

        // Declared before the server, so it is destroyed after it: the directory holds both the
        // server's files and the local folder.
        QTemporaryDir dir;
        WizardTest::SetupServer server(dir.filePath(QStringLiteral("server")), user, password);
        QVERIFY(server.seed(QStringLiteral("Readme.md"), "# seeded\n"));
        QVERIFY(server.seed(QStringLiteral("Photos/Holiday/beach.txt"), "sand"));
        QVERIFY(server.start());
        // Has to be in place before the address is typed, since the wizard picks its login page
        // from the server's answer.
        QVERIFY(server.setVersion(version));
        if (terms)
            QVERIFY(server.setTerms(0));

        WizardTest::WizardDriver run;
        // As the application does with the result: syncing on, the account's connection checked.
        run.receiver.onDone = [this](int) {
            // Syncing is enabled before the check, whose state change reaches FolderMan through
            // the connection made in initTestCase().
            _folderMan->setSyncEnabled(true);
            const auto accounts = AccountManager::instance()->accounts();
            for (const AccountStatePtr &state : accounts)
                state->checkConnectivity();
        };
        run.run();
        QVERIFY(run.wizard);
        QList<int> shown;
        // Records the page as well as picturing it, so it must be called exactly once on each page
        // for the final comparison with the expected list. The second page of the "basic" row is
        // saved as "setup-basic-02-httpcreds".
        const auto shot = [&] {
            shown.append(run.wizard->currentId());
            TestHelpers::saveScreenshot(*run.wizard,
                QStringLiteral("setup-%1-%2-%3").arg(path).arg(shown.size(), 2, 10, QLatin1Char('0')).arg(pageName(run.wizard->currentId())));
        };

        run.wizard->setTWUrl(server.base());
        shot();
        QVERIFY2(run.typeAddress(server.base()), qPrintable(run.shownError(Page_ServerSetup)));
        QCOMPARE(run.wizard->currentId(), pages.at(1));

        switch (run.wizard->currentId()) {
        case Page_HttpCreds:
            // Filled in here so that the screenshot shows them; typeLogin() then carries out the
            // login itself.
            run.wizard->setField(QStringLiteral("TWUser"), user);
            run.wizard->setField(QStringLiteral("TWPasswd"), password);
            shot();
            QVERIFY2(run.typeLogin(user, password), qPrintable(run.shownError(Page_HttpCreds)));
            break;
        case Page_Flow2AuthCreds: {
            QVERIFY(waitUntil([&] { return _opened.size() == 1; }));
            QVERIFY(_opened.first().path().startsWith(QStringLiteral("/index.php/login/v2/flow/")));
            shot();
            // The grant happens at the server, as if the user had confirmed in the browser. The
            // signal then plays the return to the wizard, which must move on to the advanced page.
            QVERIFY(!server.grantLoginFlow().isEmpty());
            emit run.wizard->onActivate();
            QVERIFY(run.waitForPage(Page_AdvancedSetup));
            break;
        }
        case Page_WebView: {
            WebView *view = qobject_cast<WebViewPage *>(run.wizard->page(Page_WebView))->webView();
            // The login page loads asynchronously, so its form is polled for before any script
            // touches it.
            QVERIFY(waitUntil([&] { return runScript(view->page(), QStringLiteral("document.getElementById('login') !== null")).toBool(); }, 20000));
            // Both values go into single-quoted script strings as they are, so they must hold no
            // quote or backslash. The closing "true" gives the script a plain value to return.
            runScript(view->page(),
                QStringLiteral("document.getElementById('user').value = '%1'; document.getElementById('password').value = '%2'; true")
                    .arg(user, password));
            // Leaves the view time to paint the filled fields before the screenshot.
            QTest::qWait(300);
            shot();
            runScript(view->page(), QStringLiteral("document.getElementById('login').submit(); true"));
            QVERIFY(run.waitForPage(Page_AdvancedSetup, 20000));
            break;
        }
        default:
            QFAIL("no credentials page");
        }

        if (terms) {
            QCOMPARE(run.wizard->currentId(), int(Page_TermsOfService));
            // The terms row logs in through the form, which opens no browser page, so the single
            // address counted here belongs to the terms.
            QVERIFY(waitUntil([&] { return _opened.size() == 1; }));
            shot();
            // The server's terms state changes first; the signal then has the wizard look again
            // and leave the page.
            QVERIFY(server.setTerms(1));
            emit run.wizard->onActivate();
            QVERIFY(run.waitForPage(Page_AdvancedSetup));
        }

        QCOMPARE(run.wizard->currentId(), int(Page_AdvancedSetup));
        const QString local = dir.filePath(QStringLiteral("Veldora"));
        run.wizard->setProperty("localFolder", local);
        shot();
        // Compares the whole sequence, so a skipped, extra or misplaced page fails the row.
        QCOMPARE(shown, pages);
        run.connectFolders();
        QVERIFY(run.waitForOutcome());
        QCOMPARE(run.shownError(Page_AdvancedSetup), QString());
        // Exactly one entry: the wizard must report its outcome once, not twice.
        QCOMPARE(run.receiver.results, QList<int> { 1 });

        const auto accounts = AccountManager::instance()->accounts();
        // One account also shows that the previous row left none behind.
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.first()->account()->credentials()->user(), user);
        QCOMPARE(_folderMan->map().size(), 1);

        // The server's files arrive ...
        QVERIFY2(waitUntil([&] {
            // Both files have to be complete; the nested one also proves that its parent folders
            // were created.
            return contentOf(local + QStringLiteral("/Photos/Holiday/beach.txt")) == "sand"
                && contentOf(local + QStringLiteral("/Readme.md")) == "# seeded\n";
        }, 30000),
            qPrintable(QDir(local).entryList().join(QLatin1Char(','))));
        // ... and a file made here reaches it.
        {
            // The enclosing block ends the QFile's life, which flushes and closes the file before
            // the wait for its upload.
            QFile mine(local + QStringLiteral("/from-desktop.txt"));
            QVERIFY(mine.open(QIODevice::WriteOnly));
            mine.write("made on the desktop");
        }
        // Looks straight into the server's storage, not at the client's view of it.
        QVERIFY(waitUntil([&] { return contentOf(server.userFile(QStringLiteral("from-desktop.txt"))) == "made on the desktop"; }, 30000));
        // Gone before the server goes, so that leaving reaches it.
        cleanup();
    }

    void testProgramTakesOver_data()
    {
        // Empty: the test server's own, current version.
        QTest::addColumn<QString>("version");
        QTest::newRow("basic") << QStringLiteral("11.0.0.0");
        QTest::newRow("loginv2") << QString();
    }

    // The hand-off writes everything the next start needs when it happens: a second later, with
    // nothing here quitting or saving again (as after a kill), the real program started on these
    // settings and the real keychain is connected without a login window and syncs.
    void testProgramTakesOver()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("the program reads the login from the Secret Service: needs a D-Bus session with a keyring (scripts/test.sh)");
        QFETCH(QString, version);
        // With the test keychain gone, the wizard stores the login in the real one, where the
        // separate program can find it. init() puts the test one back for the next row.
        _keychain.remove();

        QTemporaryDir dir;
        WizardTest::SetupServer server(dir.filePath(QStringLiteral("server")), user, password);
        QVERIFY(server.seed(QStringLiteral("Readme.md"), "# seeded\n"));
        QVERIFY(server.start());
        if (!version.isEmpty())
            QVERIFY(server.setVersion(version));

        // No onDone handler here, unlike in testSetUp: turning syncing on and checking the
        // connection are left to the program.
        WizardTest::WizardDriver run;
        run.run();
        QVERIFY(run.wizard);
        QVERIFY2(run.typeAddress(server.base()), qPrintable(run.shownError(Page_ServerSetup)));
        // Branches on the page shown, since the row without a version depends on what the server
        // reports by default; any page but these two fails.
        if (run.wizard->currentId() == Page_HttpCreds) {
            QVERIFY2(run.typeLogin(user, password), qPrintable(run.shownError(Page_HttpCreds)));
        } else {
            QCOMPARE(run.wizard->currentId(), int(Page_Flow2AuthCreds));
            QVERIFY(waitUntil([&] { return _opened.size() == 1; }));
            QVERIFY(!server.grantLoginFlow().isEmpty());
            emit run.wizard->onActivate();
            QVERIFY(run.waitForPage(Page_AdvancedSetup));
        }
        const QString local = dir.filePath(QStringLiteral("Veldora"));
        run.wizard->setProperty("localFolder", local);
        run.connectFolders();
        QVERIFY(run.waitForOutcome());
        QCOMPARE(run.receiver.results, QList<int> { 1 });
        QTest::qWait(1000);
        // The folder's journal is the program's now.
        _folderMan->unloadAndDeleteAllFolders();

        // Seeded only after this process has let go of its folders, so its arrival can be the
        // program's work alone.
        QVERIFY(server.seed(QStringLiteral("after-handoff.txt"), "arrived"));
        // The program pauses the folders of a server too old to sync with, as the one that offers Basic
        // is: the server is updated first (the test server's current version).
        QVERIFY(server.setVersion(QStringLiteral("30.0.4.1")));
        QProcessEnvironment env = ChildProcess::programEnvironment(dir.path());
        QVERIFY(QDir().mkpath(env.value(QStringLiteral("XDG_RUNTIME_DIR"))));
        // The XDG base directory rules want the runtime directory open to its owner only, mode
        // 0700.
        QFile::setPermissions(env.value(QStringLiteral("XDG_RUNTIME_DIR")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        // The same settings directory as this process uses. The log goes to standard output,
        // flushed as it is written, so that it can be searched below.
        program.start(QStringLiteral(VELDORA_PROGRAM),
            { QStringLiteral("--confdir"), _confDir.path(), QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush") });
        QVERIFY(program.waitForStarted());
        QByteArray log;
        // The wait also ends when the program exits early, rather than running out its 45 seconds.
        // The content is therefore compared once more, to tell an arrived file from a stopped
        // program.
        const bool arrived = waitUntil([&] {
            log += program.readAll();
            return contentOf(local + QStringLiteral("/after-handoff.txt")) == "arrived" || program.state() != QProcess::Running;
        }, 45000) && contentOf(local + QStringLiteral("/after-handoff.txt")) == "arrived";
        ::kill(pid_t(program.processId()), SIGTERM);
        // SIGTERM asks for an orderly end, which the exit code of 0 checked below confirms.
        QVERIFY(program.waitForFinished(20000));
        log += program.readAll();
        // Checked only after the program has ended, so that a failure shows the last 4000 bytes of
        // its complete log.
        QVERIFY2(arrived, log.right(4000).constData());
        QVERIFY(!log.contains("Starting the account setup wizard"));
        QCOMPARE(program.exitCode(), 0);
        // Called while the server object still exists, as in testSetUp; QTest's own call would
        // come after its destruction.
        cleanup();
    }
};

VELDORA_WEBENGINE_TEST_MAIN(TestWizardSetup)
#include "tst_wizardsetup.moc"
