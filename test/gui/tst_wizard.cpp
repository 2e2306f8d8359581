// The account wizard and its setup driver against the test server: finding the server,
// the authentication type, the connection test, proxies, client certificates, and what
// never leaves the wizard (a typed password, keychain entries of a cancelled run).

#include "account.h"
#include "accountmanager.h"
#include "askhook.h"
#include "childprocess.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "logcapture.h"
#include "loopbackproxy.h"
#include "screenshot.h"
#include "serverhelpers.h"
#include "socks5server.h"
#include "testkeychain.h"
#include "webenginemain.h"
#include "theme.h"
#include "vfs.h"
#include "wizard/addcertificatedialog.h"
#include "wizard/tarnwickconnectionmethoddialog.h"
#include "wizard/tarnwicksetuppage.h"
#include "wizard/tarnwicksetupwizard.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"
#include "wizard/wizardproxysettingsdialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSslCertificate>
#include <QSpinBox>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;
using namespace TWC::WizardCommon;

namespace {

// The login WizardRun::start() creates on the test server. Tests hand the same pair to
// connectWith(); one row of testConnection_data() types "wrong" instead to provoke a 401.
const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("secret-pw");

// Builds a status.php body as raw bytes for scripted replies. Tests that only need another version
// at the usual place call setStatus() instead.
QByteArray statusBody(const QString &version)
{
    return QJsonDocument(TestServer::statusWith(version)).toJson(QJsonDocument::Compact);
}

// Both arguments go into the XML unescaped. A message with markup must therefore arrive already
// written as entities, as in the "s:message with markup" row, or the document would no longer be
// well formed.
QByteArray davError(const QByteArray &exception, const QByteArray &message)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
           "<s:exception>"
        + exception + "</s:exception><s:message>" + message + "</s:message></d:error>";
}

// The smallest listing that passes the credentials test in the redirect row: one response whose
// href is the path asked for, with a single property under a 200 propstat.
QByteArray multistatus(const QByteArray &href)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + href
        + "</d:href><d:propstat><d:prop><d:getlastmodified>Mon, 28 Dec 2026 08:00:00 GMT</d:getlastmodified>"
          "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
}

// Wraps data in the OCS envelope. Code 100 gives status "ok", any other code "failure":
// ocsUser({}, 998) yields meta {status: failure, statuscode: 998} around an empty data object. The
// HTTP status is chosen separately by the caller, so a failure here can still travel under HTTP
// 200.
QByteArray ocsUser(const QJsonObject &data, int code = 100)
{
    const QJsonObject meta { { QStringLiteral("status"), code == 100 ? QStringLiteral("ok") : QStringLiteral("failure") },
        { QStringLiteral("statuscode"), code }, { QStringLiteral("message"), QStringLiteral("") } };
    return QJsonDocument(QJsonObject { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("meta"), meta }, { QStringLiteral("data"), data } } } })
        .toJson(QJsonDocument::Compact);
}

// Takes the wizard's result, as the application does.
class Receiver : public QObject {
    Q_OBJECT
public:
    // A list rather than one number, so that a test can tell no result yet (empty), exactly one
    // result, and a result delivered twice.
    QList<int> results;
public slots:
    // Connected by its text, SLOT(done(int)), so a change of name or argument type is not caught
    // when compiling.
    void done(int result) { results.append(result); }
};

// One run of the wizard on a test server of its own.
struct WizardRun
{
    // Must stay declared before server, whose initialiser asks it for a path. Members are
    // destroyed in reverse order, so the directory also outlives the server that works in it.
    QTemporaryDir dir;
    TestServer server { dir.filePath(QStringLiteral("server")) };
    Receiver receiver;
    // Not owned, null until run() is called, and not reset when the wizard ends. After a reject or
    // close, ask TarnwickSetupWizard::runningWizardForTests() instead of reading this pointer.
    TarnwickWizard *wizard = nullptr;

    // Separate from run(), so that a test can set the version, capabilities and scripted replies
    // on a listening server before the wizard sends its first request. Whatever must hold from the
    // very start of the server, such as the demand for a client certificate, is set before this
    // call.
    bool start(bool tls = false)
    {
        server.addUser(user, password, QStringLiteral("Alice"));
        server.setTls(tls);
        return server.start();
    }

    // Starts the wizard with receiver as the target for its result and keeps a pointer to it. Call
    // it after start() and after any setting the wizard reads while it is built, such as
    // forceLoginV2.
    void run()
    {
        TarnwickSetupWizard::runWizard(&receiver, SLOT(done(int)));
        wizard = TarnwickSetupWizard::runningWizardForTests();
    }

    // A failed QVERIFY returns from the test at once and may leave the wizard open. Since a second
    // runWizard() only raises the running one, a leftover wizard would spoil the next test.
    ~WizardRun()
    {
        if (TarnwickWizard *running = TarnwickSetupWizard::runningWizardForTests()) {
            running->reject();
            // The wizard goes away through the event loop, not inside reject(), so its end is
            // awaited here. This happens in the destructor's body, while the server and the
            // receiver still exist.
            waitUntil([] { return !TarnwickSetupWizard::runningWizardForTests(); });
        }
        // The handlers capture locals of the test by reference and must not stay set once the test
        // has returned.
        AskHook::setHandler({});
    }

    QWizardPage *setupPage() const { return wizard->page(Page_ServerSetup); }
    // Null if the page has no label of that name; shownError() copes with that. The page itself
    // must exist in the wizard.
    QLabel *errorOn(int pageId) const { return wizard->page(pageId)->findChild<QLabel *>(QStringLiteral("errorLabel")); }
    QString shownError(int pageId) const
    {
        // isHidden() asks for the label's own flag, where isVisible() would also be false whenever
        // its page is not the current one. An empty string means no label, a hidden label or one
        // without text.
        QLabel *label = errorOn(pageId);
        return label && !label->isHidden() ? label->text() : QString();
    }

    // Types the address and presses Next; waits until the wizard moved on or shows an error.
    bool checkAddress(const QString &address, int timeoutMs = 15000)
    {
        // Puts the address in as if typed. It may carry a login, as in
        // testTypedLoginStaysSecret().
        wizard->setTWUrl(address);
        wizard->next();
        // True says only that the check has ended, well or badly, so callers go on to look at
        // shownError() and currentId(). False means that neither came within timeoutMs.
        return waitUntil([this] { return wizard->currentId() != Page_ServerSetup || !shownError(Page_ServerSetup).isEmpty(); },
            timeoutMs);
    }

    // On the credentials page: the login, then Next; waits for the page to change or an error.
    bool connectWith(const QString &login, const QString &secret)
    {
        // The field names must match those the wizard's pages register, since QWizard finds a
        // field by its name only.
        wizard->setField(QStringLiteral("TWUser"), login);
        wizard->setField(QStringLiteral("TWPasswd"), secret);
        wizard->next();
        return waitUntil([this] { return wizard->currentId() != Page_HttpCreds || !shownError(Page_HttpCreds).isEmpty(); }, 15000);
    }

    // Polls every 10 ms. qWait() runs the event loop in between, without which neither the wizard
    // nor its network replies could make progress. A condition that already holds returns without
    // any wait.
    static bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!done() && !deadline.hasExpired())
            QTest::qWait(10);
        // Asked once more after the loop, so a condition that turned true during the last slice
        // still counts although the deadline has passed.
        return done();
    }

    QUrl at(const QString &path) const { return urlAt(server, path); }
    // Without the trailing slash, so that comparisons with the account's address strip it on both
    // sides.
    QString base() const { return server.url().toString(QUrl::StripTrailingSlash); }
};

// Reduces the server's log to the steps of the search for a server, in the order they came:
// requests for a status.php, and GETs outside /ocs and /remote.php. "GET /" for the typed address
// itself is thus kept, while "PROPFIND /remote.php/dav/" and "GET /ocs/v1.php/cloud/user" are
// dropped.
QList<QByteArray> statusRequests(const TestServer &server)
{
    QList<QByteArray> targets;
    for (const LoggedRequest &r : server.requests())
        if (r.target.endsWith("status.php") || (r.method == "GET" && !r.target.startsWith("/ocs") && !r.target.startsWith("/remote.php")))
            targets.append(r.method + ' ' + r.target);
    return targets;
}

} // namespace

// Test columns are stored as QVariant, so these list types need a metatype for addColumn() and
// QFETCH. The macro specialises a Qt template and has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(QList<int>)
Q_DECLARE_METATYPE(QList<TWC::ScriptedReply>)

class TestWizard : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    TestKeychain _keychain;
    // Created in initTestCase() rather than with the test object, because the configuration
    // directory has to be redirected first.
    std::unique_ptr<FolderMan> _folderMan;

    // Writes straight into the application's settings file. QSettings stores the value at the
    // latest when it is destroyed at the end of this method, so the wizard started afterwards
    // finds it there.
    void setForceLoginV2(bool force)
    {
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("forceLoginV2"), force);
    }

private slots:
    void initTestCase()
    {
        // This and the configuration directory come before the first object that might use a path,
        // so that the tests keep away from the settings of the person who runs them.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
        _folderMan = std::make_unique<FolderMan>();
        // The address is typed; the edition's own server is never contacted.
        Theme::instance()->setForceOverrideServerUrl(false);
    }

    // Qt Test calls init() and cleanup() around each data row, not just around each test function.
    void init() { _keychain.install(); }

    // Also runs after a failed row. A forceLoginV2 left at true would take the web view page out
    // of the next wizard, and testFrame() expects all six pages.
    void cleanup()
    {
        AskHook::setHandler({});
        setForceLoginV2(false);
    }

    void cleanupTestCase()
    {
        // FolderMan goes first, while the account manager is still in working order, and before
        // the test object itself is destroyed.
        _folderMan.reset();
        AccountManager::instance()->shutdown();
    }

    // The frame on each page, with the buttons each page shows.
    void testFrame()
    {
        WizardRun run;
        QVERIFY(run.start());
        run.run();
        QVERIFY(run.wizard);
        TarnwickWizard &wizard = *run.wizard;
        QCOMPARE(wizard.objectName(), QStringLiteral("tarnwickWizard"));
        QCOMPARE(wizard.windowTitle(), QStringLiteral("Add %1 account").arg(Theme::instance()->appNameGUI()));
        // QWizard returns the ids sorted, so this checks which pages exist and not the order in
        // which they were added. With forceLoginV2 set, the web view page would be absent.
        QCOMPARE(wizard.pageIds(), (QList<int> { 1, 2, 3, 4, 5, 6 }));
        QCOMPARE(wizard.currentId(), int(Page_ServerSetup));
        QVERIFY(wizard.isVisible());
        // Synchronisation is paused for as long as the wizard is open.
        QVERIFY(!FolderMan::instance()->isSyncEnabled());
        QCOMPARE(wizard.buttonText(QWizard::CustomButton3), QStringLiteral("Proxy Settings"));
        QVERIFY(wizard.button(QWizard::CustomButton3)->isVisible());
        QVERIFY(wizard.button(QWizard::NextButton)->isVisible());
        TestHelpers::saveScreenshot(wizard, QStringLiteral("wizard-serversetup-empty"));
        // Port 1 on the loopback address is expected to have no listener, so the connection is
        // refused at once and the page has an error to show.
        QVERIFY(run.checkAddress(QStringLiteral("http://127.0.0.1:1")));
        TestHelpers::saveScreenshot(wizard, QStringLiteral("wizard-serversetup-error"));

        // Every page's button row: which of Next, Proxy Settings, Skip and Cancel it shows.
        const QList<QPair<int, QList<bool>>> rows { { Page_HttpCreds, { true, false, false, false } },
            { Page_Flow2AuthCreds, { false, false, false, false } }, { Page_WebView, { false, false, false, false } },
            { Page_TermsOfService, { false, false, false, false } }, { Page_AdvancedSetup, { false, false, true, true } },
            { Page_ServerSetup, { true, true, false, false } } };
        // The slot is called directly, so each page's buttons are checked without logging in to
        // get there. Page_AdvancedSetup, for example, expects {false, false, true, true}: only
        // Skip and Cancel. The setup page stands last and leaves the frame in the state that fits
        // the current page.
        for (const auto &[id, shown] : rows) {
            wizard.slotCurrentPageChanged(id);
            // The order must match the rows above: Next, Proxy Settings (CustomButton3), Skip
            // (CustomButton1), Cancel (CustomButton2).
            const QList<bool> visible { wizard.button(QWizard::NextButton)->isVisible(),
                wizard.button(QWizard::CustomButton3)->isVisible(), wizard.button(QWizard::CustomButton1)->isVisible(),
                wizard.button(QWizard::CustomButton2)->isVisible() };
            QVERIFY2(visible == shown, qPrintable(QStringLiteral("page %1").arg(id)));
        }
        // Closing rejects: wizardClosed first, then one result.
        QSignalSpy closed(&wizard, &TarnwickWizard::wizardClosed);
        // Both spies must exist before close(), as a spy records only what is emitted after its
        // creation.
        QSignalSpy finished(&wizard, &TarnwickWizard::basicSetupFinished);
        wizard.close();
        // wizardClosed is emitted within close() and can be compared at once. The result reaches
        // the receiver later through the event loop, hence QTRY_COMPARE; 0 is QDialog::Rejected.
        QCOMPARE(closed.size(), 1);
        QTRY_COMPARE(run.receiver.results, QList<int> { 0 });
        QCOMPARE(finished.size(), 1);
        QVERIFY(!TarnwickSetupWizard::runningWizardForTests());
        // With no wizard left there is nothing to raise, and the caller learns that from the
        // false.
        QVERIFY(!TarnwickSetupWizard::bringWizardToFrontIfVisible());
    }

    // A second start raises the running wizard and never reaches its receiver.
    void testSecondRunRaisesTheFirst()
    {
        WizardRun run;
        QVERIFY(run.start());
        run.run();
        // Declared after run and therefore destroyed before the running wizard is cleaned up. That
        // is no problem as long as the second start connects nothing to it, which this test
        // checks.
        Receiver second;
        TarnwickSetupWizard::runWizard(&second, SLOT(done(int)));
        QCOMPARE(TarnwickSetupWizard::runningWizardForTests(), run.wizard);
        QVERIFY(TarnwickSetupWizard::bringWizardToFrontIfVisible());
        run.wizard->reject();
        QTRY_COMPARE(run.receiver.results, QList<int> { 0 });
        // Gives a doubled result, or one sent to the second receiver, time to arrive. Without the
        // wait the two checks below could pass too early.
        QTest::qWait(50);
        QCOMPARE(run.receiver.results, QList<int> { 0 });
        QVERIFY(second.results.isEmpty());
    }

    // The rows trace the choice of page. Version 11 gets the password page, 12 the web view, 16
    // login flow v2. Forcing v2 turns 12 into v2 as well. The global scale capability desktoplogin
    // = 1 sends version 20 to the web view, unless v2 is forced, which wins over it.
    void testDiscovery_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("forceLoginV2");
        QTest::addColumn<QJsonObject>("capabilities");
        QTest::addColumn<int>("page");
        QTest::newRow("11 basic") << QStringLiteral("11.0.0.0") << false << QJsonObject() << int(Page_HttpCreds);
        QTest::newRow("12 web view") << QStringLiteral("12.0.0.0") << false << QJsonObject() << int(Page_WebView);
        QTest::newRow("16 login v2") << QStringLiteral("16.0.0.0") << false << QJsonObject() << int(Page_Flow2AuthCreds);
        QTest::newRow("12 forced login v2") << QStringLiteral("12.0.0.0") << true << QJsonObject() << int(Page_Flow2AuthCreds);
        const QJsonObject globalScale { { QStringLiteral("globalscale"), QJsonObject { { QStringLiteral("desktoplogin"), 1 } } } };
        QTest::newRow("global scale") << QStringLiteral("20.0.0.0") << false << globalScale << int(Page_WebView);
        QTest::newRow("global scale forced") << QStringLiteral("20.0.0.0") << true << globalScale << int(Page_Flow2AuthCreds);
    }

    // The server's version and capabilities choose the credentials page.
    void testDiscovery()
    {
        QFETCH(QString, version);
        QFETCH(bool, forceLoginV2);
        QFETCH(QJsonObject, capabilities);
        QFETCH(int, page);
        // Has to come before run(), as the setting decides whether the wizard has a web view page
        // at all; the check of pageIds() below relies on it.
        setForceLoginV2(forceLoginV2);
        WizardRun run;
        QVERIFY(run.start());
        run.server.setStatus(TestServer::statusWith(version));
        if (!capabilities.isEmpty()) {
            // setCapabilities() is given a full set, so the row's entries are laid over the
            // defaults. insert() replaces a top-level key as a whole and does not merge what lies
            // below it.
            QJsonObject all = TestServer::defaultCapabilities();
            for (auto it = capabilities.begin(); it != capabilities.end(); ++it)
                all.insert(it.key(), it.value());
            run.server.setCapabilities(all);
        }
        run.run();
        QCOMPARE(run.wizard->pageIds().contains(Page_WebView), !forceLoginV2);
        QVERIFY(run.checkAddress(run.base()));
        QCOMPARE(run.shownError(Page_ServerSetup), QString());
        QCOMPARE(run.wizard->currentId(), page);
        // The version the server reported must have reached the account, not only have served to
        // pick the page.
        QCOMPARE(run.wizard->account()->serverVersion(), version);
        // Pictures are taken only for the three plain rows. The others end on the same pages and
        // would write to the same file names, since the name depends on the page alone.
        if (!forceLoginV2 && capabilities.isEmpty())
            TestHelpers::saveScreenshot(*run.wizard,
                QStringLiteral("wizard-%1-shown").arg(QMap<int, QString> { { Page_HttpCreds, QStringLiteral("httpcreds") },
                    { Page_WebView, QStringLiteral("webview") }, { Page_Flow2AuthCreds, QStringLiteral("flow2auth") } }.value(page)));
        // The search begins with status.php directly below the typed address, before any other
        // place is tried.
        QCOMPARE(statusRequests(run.server).first(), QByteArray("GET /status.php"));
    }

    // The codes are the hops from the typed address to finalPath, and accountPath is where the
    // account must then live. Only permanent redirects move it: 301 then 308 leads to /real/. A
    // temporary hop ends that for the rest of the chain, so 302 then 301 stays at "/" although the
    // last hop is permanent.
    void testServerAddress_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QString>("finalPath");
        QTest::addColumn<QString>("accountPath");
        QTest::newRow("301 then 308 move the base") << QString() << QList<int> { 301, 308 } << QStringLiteral("/real/") << QStringLiteral("/real/");
        QTest::newRow("302 keeps the base") << QString() << QList<int> { 302 } << QStringLiteral("/real/") << QStringLiteral("/");
        QTest::newRow("307 keeps the base") << QString() << QList<int> { 307 } << QStringLiteral("/real/") << QStringLiteral("/");
        QTest::newRow("302 then 301 keeps the base") << QString() << QList<int> { 302, 301 } << QStringLiteral("/real/") << QStringLiteral("/");
    }

    // Redirects of the typed address itself (the second chance after status.php was not found there).
    void testServerAddress()
    {
        QFETCH(QList<int>, codes);
        QFETCH(QString, finalPath);
        QFETCH(QString, accountPath);
        WizardRun run;
        QVERIFY(run.start());
        // Nothing at /status.php nor below quillmere/: only the typed address's redirects lead on.
        for (const QString &path : { QStringLiteral("/status.php"), QStringLiteral("/quillmere/status.php") }) {
            ScriptedReply missing = scripted("GET", path, 404);
            missing.count = -1;
            run.server.addScriptedReply(missing);
        }
        run.server.addRedirectChain("GET", QStringLiteral("/"), codes, run.at(finalPath));
        // Version 11 makes the row that reaches this status end on the password page.
        ScriptedReply realStatus = scripted("GET", QStringLiteral("/real/status.php"), 200, statusBody(QStringLiteral("11.0.0.0")),
            { { "Content-Type", "application/json" } });
        realStatus.count = -1;
        run.server.addScriptedReply(realStatus);
        run.run();
        QVERIFY(run.checkAddress(run.base()));
        QCOMPARE(run.wizard->account()->url().path(), accountPath);
        // Only the first three requests are compared. What follows depends on the hops of the row.
        const QList<QByteArray> seen = statusRequests(run.server);
        // Prints the whole list if the search stopped early, which says more than the failed
        // comparison below would.
        QVERIFY2(seen.size() >= 3, seen.join(", ").constData());
        QCOMPARE(seen.mid(0, 3), (QList<QByteArray> { "GET /status.php", "GET /quillmere/status.php", "GET /" }));
        // With the base still at "/", its status.php stays a 404 and the search ends in an error.
        // With the base moved to /real/, the status.php there answers and the wizard goes on.
        if (accountPath == QLatin1String("/"))
            QVERIFY(!run.shownError(Page_ServerSetup).isEmpty());
        else
            QCOMPARE(run.wizard->currentId(), int(Page_HttpCreds));
    }

    // status.php found only below quillmere/: the server is found there, at once.
    void testServerBelowQuillmere()
    {
        WizardRun run;
        QVERIFY(run.start());
        // A 404 here sends the search on to quillmere/. Compare testServerFailures(), where a 200
        // with a useless body ends the search on the spot.
        run.server.addScriptedReply(scripted("GET", QStringLiteral("/status.php"), 404));
        ScriptedReply below = scripted("GET", QStringLiteral("/quillmere/status.php"), 200, statusBody(QStringLiteral("11.0.0.0")),
            { { "Content-Type", "application/json" } });
        run.server.addScriptedReply(below);
        run.run();
        QVERIFY(run.checkAddress(run.base()));
        QCOMPARE(statusRequests(run.server).mid(0, 2), (QList<QByteArray> { "GET /status.php", "GET /quillmere/status.php" }));
        QCOMPARE(run.wizard->currentId(), int(Page_HttpCreds));
        // The server lives where it answered: everything after this goes below quillmere/.
        QCOMPARE(run.wizard->account()->url().path(), QStringLiteral("/quillmere"));
        // By the time the password page is shown, the wizard has already sent a WebDAV request,
        // and it too must go to the place where the server was found.
        QVERIFY(!requestsBelow(run.server, "/quillmere/remote.php/dav").isEmpty());
    }

    // Two stages can refuse a body. One that is no status at all, such as an array or an object
    // without "installed", fails the first. "x.y" and a run of 2000 nines are accepted as a status
    // and fail on the version, hence the other message. The row with padding sends 5 * 1024 * 1024
    // = 5242880 letters.
    void testServerFailures_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty body") << QByteArray() << QStringLiteral("status.php is not a valid server status");
        QTest::newRow("not JSON") << QByteArray("<html>hello</html>") << QStringLiteral("status.php is not a valid server status");
        QTest::newRow("an array") << QByteArray("[1,2,3]") << QStringLiteral("status.php is not a valid server status");
        QTest::newRow("no installed") << QByteArray("{\"version\":\"20.0.0.0\"}") << QStringLiteral("status.php is not a valid server status");
        QTest::newRow("version x.y") << QByteArray("{\"installed\":true,\"version\":\"x.y\",\"versionstring\":\"x.y\"}")
                                     << QStringLiteral("reports an invalid version");
        QTest::newRow("2000 digits") << (QByteArray("{\"installed\":true,\"version\":\"") + QByteArray(2000, '9') + "\"}")
                                     << QStringLiteral("reports an invalid version");
        QTest::newRow("5 MB body") << (QByteArray("{\"installed\":true,\"pad\":\"") + QByteArray(5 * 1024 * 1024, 'a') + "\"}")
                                   << QStringLiteral("status.php is not a valid server status");
    }

    // A server that answers nonsense is never taken for a server, and the wizard stays usable.
    void testServerFailures()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        WizardRun run;
        QVERIFY(run.start());
        // The reply claims to be JSON with HTTP 200 in every row, so only the body can be the
        // reason for the refusal.
        ScriptedReply reply = scripted("GET", QStringLiteral("/status.php"), 200, body, { { "Content-Type", "application/json" } });
        reply.count = -1;
        run.server.addScriptedReply(reply);
        run.run();
        QVERIFY(run.checkAddress(run.base()));
        const QString shown = run.shownError(Page_ServerSetup);
        QVERIFY2(shown.contains(error), qPrintable(shown));
        QCOMPARE(run.wizard->currentId(), int(Page_ServerSetup));
        // A refused answer must leave the account as it was: no version, and the address just as
        // typed.
        QVERIFY(run.wizard->account()->serverVersion().isEmpty());
        QCOMPARE(run.wizard->account()->url().toString(QUrl::StripTrailingSlash), run.base());
        // The server has answered: its redirects are not tried as a second chance.
        QTest::qWait(100);
        // Exactly one request: neither quillmere/status.php nor the typed address itself was asked
        // after the unusable answer.
        QCOMPARE(requestTargets(run.server), QList<QByteArray> { "/status.php" });
    }

    // A server that does not answer in time: the time-out message, and no retry over HTTP.
    void testServerTimeout()
    {
        WizardRun run;
        QVERIFY(run.start());
        ScriptedReply slow = scripted("GET", QStringLiteral("/status.php"), 200, statusBody(QStringLiteral("20.0.0.0")));
        // Must outlast the wizard's own time limit for the check, or the version 20 status would
        // arrive and the check would succeed.
        slow.delayMs = 12000;
        run.server.addScriptedReply(slow);
        run.run();
        // Waits 20 s rather than the usual 15 s, which leaves ample room after the delayed reply
        // for the message to appear.
        QVERIFY(run.checkAddress(run.base(), 20000));
        QVERIFY2(run.shownError(Page_ServerSetup).startsWith(QStringLiteral("Timeout while trying to connect to")),
            qPrintable(run.shownError(Page_ServerSetup)));
    }

    void testServerUnreachable_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("connection refused") << QStringLiteral("http://127.0.0.1:1") << 0 << QStringLiteral("Connection refused");
        QTest::newRow("TLS to a plain server") << QStringLiteral("https://%HOSTPORT%") << 0 << QStringLiteral("SSL");
        QTest::newRow("HTTP 503") << QStringLiteral("http://%HOSTPORT%") << 503 << QStringLiteral("The server is busy right now");
    }

    // A failed check says why: the network's own text where no server answered, the text of the
    // HTTP status where one did; never the catch-all.
    void testServerUnreachable()
    {
        QFETCH(QString, address);
        QFETCH(int, status);
        QFETCH(QString, reason);
        WizardRun run;
        QVERIFY(run.start());
        if (status != 0) {
            // The search looks in both places, so both have to fail alike for the status text to
            // be the final word.
            for (const QString &path : { QStringLiteral("/status.php"), QStringLiteral("/quillmere/status.php") }) {
                ScriptedReply failing = scripted("GET", path, status);
                failing.count = -1;
                run.server.addScriptedReply(failing);
            }
        }
        address.replace(QLatin1String("%HOSTPORT%"), QStringLiteral("127.0.0.1:%1").arg(run.server.url().port()));
        // A failed secure connection can open the question about how to go on. This answer leaves
        // the user on the setup page with the error still visible, which the checks below need.
        AskHook::setHandler([](QDialog &) { return int(TarnwickConnectionMethodDialog::ConnectionMethodOtherAddress); });
        run.run();
        QVERIFY(run.checkAddress(address));
        const QString shown = run.shownError(Page_ServerSetup);
        QVERIFY2(shown.contains(reason), qPrintable(shown));
        QVERIFY2(!shown.contains(QStringLiteral("An unexpected error occurred")), qPrintable(shown));
        QCOMPARE(run.wizard->currentId(), int(Page_ServerSetup));
    }

    // The "login" column holds the password typed for alice, not a user name. "replies" override
    // the server's normal behaviour, so "207" and "401" leave it empty and differ only in the
    // password.
    void testConnection_data()
    {
        QTest::addColumn<QList<ScriptedReply>>("replies");
        QTest::addColumn<QString>("login");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("accountPath");
        const QString propfind = QStringLiteral("/remote.php/dav/files/alice*");
        QTest::newRow("207") << QList<ScriptedReply>() << password << int(Page_AdvancedSetup) << QString() << QStringLiteral("/");
        QTest::newRow("404 is no success") << QList<ScriptedReply> { scripted("PROPFIND", propfind, 404, davError("Sabre\\DAV\\Exception\\NotFound", "No such user root")) }
                                           << password << int(Page_HttpCreds) << QStringLiteral("No such user root") << QStringLiteral("/");
        QTest::newRow("401") << QList<ScriptedReply>() << QStringLiteral("wrong") << int(Page_HttpCreds)
                             << QStringLiteral("Access forbidden by server") << QStringLiteral("/");
        // The body is empty here, so the text shown can only come from the header. In the next row
        // it is the other way round.
        QTest::newRow("TW-ErrorString") << QList<ScriptedReply> { scripted("PROPFIND", propfind, 500, QByteArray(), { { "TW-ErrorString", "Storage is offline" } }) }
                                        << password << int(Page_HttpCreds) << QStringLiteral("Storage is offline") << QStringLiteral("/");
        QTest::newRow("s:message") << QList<ScriptedReply> { scripted("PROPFIND", propfind, 503, davError("Sabre\\DAV\\Exception\\ServiceUnavailable", "In maintenance mode")) }
                                   << password << int(Page_HttpCreds) << QStringLiteral("In maintenance mode") << QStringLiteral("/");
        // Parsing the XML turns the entities into real markup: the message becomes an anchor tag
        // with an href and an img tag. The page must show it escaped again, quotes included, so
        // that a text from the server stays plain text in the label and becomes no link or image.
        QTest::newRow("s:message with markup")
            << QList<ScriptedReply> { scripted("PROPFIND", propfind, 500,
                   davError("Sabre\\DAV\\Exception", "&lt;a href=\"file:///etc/passwd\"&gt;Log in again&lt;/a&gt; &lt;img src=x&gt;")) }
            << password << int(Page_HttpCreds) << QStringLiteral("&lt;a href=&quot;file:///etc/passwd&quot;&gt;Log in again&lt;/a&gt; &lt;img src=x&gt;")
            << QStringLiteral("/");
        // A 403 leads to the terms page only for the terms themselves. One with another exception
        // is an ordinary error and shows its message.
        QTest::newRow("other 403") << QList<ScriptedReply> { scripted("PROPFIND", propfind, 403, davError("TWA\\TermsOfService\\Other", "Nope")) }
                                   << password << int(Page_HttpCreds) << QStringLiteral("Nope") << QStringLiteral("/");
        // The account's new path is what precedes the known WebDAV path in the target:
        // "/sub/remote.php/dav/files/alice/" without "/remote.php/dav/files/alice/" leaves "/sub".
        // The second reply is needed because the test is repeated there and must pass with a 207.
        QTest::newRow("authed redirect below the base")
            << QList<ScriptedReply> { scripted("PROPFIND", propfind, 301, QByteArray(), { { "Location", "/sub/remote.php/dav/files/alice/" } }),
                   scripted("PROPFIND", QStringLiteral("/sub/remote.php/dav/files/alice*"), 207, multistatus("/sub/remote.php/dav/files/alice/"),
                       { { "Content-Type", "application/xml; charset=utf-8" } }) }
            << password << int(Page_AdvancedSetup) << QString() << QStringLiteral("/sub");
        // The target does not end in the WebDAV path that was asked for, so no new base can be
        // derived from it, and the account stays at "/".
        QTest::newRow("authed redirect elsewhere")
            << QList<ScriptedReply> { scripted("PROPFIND", propfind, 301, QByteArray(), { { "Location", "/elsewhere/dav/" } }) }
            << password << int(Page_HttpCreds) << QStringLiteral("The URL is bad, the server is misconfigured.") << QStringLiteral("/");
        // In this row and the two after it the listing succeeds and only the user record is odd,
        // so the wizard moves on. Their names must begin with "user ", as testConnection() uses
        // that to decide whether to look for the warning in the log.
        QTest::newRow("user id missing")
            << QList<ScriptedReply> { scripted("GET", QStringLiteral("/ocs/v1.php/cloud/user*"), 200, ocsUser({ { QStringLiteral("display-name"), QStringLiteral("A") } })) }
            << password << int(Page_AdvancedSetup) << QString() << QStringLiteral("/");
        QTest::newRow("user id not a string")
            << QList<ScriptedReply> { scripted("GET", QStringLiteral("/ocs/v1.php/cloud/user*"), 200, ocsUser({ { QStringLiteral("id"), 42 } })) }
            << password << int(Page_AdvancedSetup) << QString() << QStringLiteral("/");
        QTest::newRow("user request 998")
            << QList<ScriptedReply> { scripted("GET", QStringLiteral("/ocs/v1.php/cloud/user*"), 200, ocsUser({}, 998)) }
            << password << int(Page_AdvancedSetup) << QString() << QStringLiteral("/");
    }

    // The credentials test: only a full listing of the user's root passes; an odd user record is a warning only.
    void testConnection()
    {
        QFETCH(QList<ScriptedReply>, replies);
        QFETCH(QString, login);
        QFETCH(int, page);
        QFETCH(QString, error);
        QFETCH(QString, accountPath);
        WizardRun run;
        QVERIFY(run.start());
        // Version 11 leads to the password page, the only one that connectWith() can fill in.
        run.server.setStatus(TestServer::statusWith(QStringLiteral("11.0.0.0")));
        run.run();
        QVERIFY(run.checkAddress(run.base()));
        QCOMPARE(run.wizard->currentId(), int(Page_HttpCreds));
        // Added only after the address check. That check already sends WebDAV requests, which
        // could otherwise use up or trip over replies meant for the login.
        for (const ScriptedReply &reply : std::as_const(replies))
            run.server.addScriptedReply(reply);

        // Starts before the login, so that a warning about the user record is caught.
        LogCapture log(QStringLiteral("quillmere.gui.wizard"));
        QVERIFY(run.connectWith(user, login));
        const QString shown = run.shownError(Page_HttpCreds);
        if (error.isEmpty())
            QCOMPARE(shown, QString());
        else
            QVERIFY2(shown.contains(error), qPrintable(shown));
        QCOMPARE(run.wizard->currentId(), page);
        // Checked on failures too: a login that did not pass must not have moved the account.
        QCOMPARE(run.wizard->account()->url().path(), accountPath);
        if (QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("user ")))
            QVERIFY(log.contains(QStringLiteral("Could not fetch username.")) || log.contains(QStringLiteral("The user id is missing or not a string")));
        if (page == Page_AdvancedSetup)
            TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("wizard-advancedsetup-connected"));
        else if (QTest::currentDataTag() == QByteArrayLiteral("401")) {
            TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("wizard-httpcreds-error"));
            // The message's link opens the server in the browser.
            QList<QUrl> opened;
            // Stands in for the real browser and records what would have been opened. Returning
            // true reports success to the caller.
            Utility::setBrowserOpenerForTests([&opened](const QUrl &url) {
                opened.append(url);
                return true;
            });
            // Emits the label's signal directly, which spares the test from finding the link's
            // position for a mouse click.
            emit run.errorOn(Page_HttpCreds)->linkActivated(run.wizard->account()->url().toString());
            // Reset before the comparison, because a failed QCOMPARE returns at once and would
            // leave behind a function that refers to the local list.
            Utility::setBrowserOpenerForTests({});
            QCOMPARE(opened, QList<QUrl> { run.wizard->account()->url() });
        }
    }

    void testAuthedRedirectKeepsTheOrigin_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("target"); // %port: the server's, %other: another server's
        QTest::newRow("another port") << false << QStringLiteral("http://127.0.0.1:%other/remote.php/dav/files/alice/");
        QTest::newRow("another host") << false << QStringLiteral("http://localhost:%port/remote.php/dav/files/alice/");
        QTest::newRow("https to http") << true << QStringLiteral("http://127.0.0.1:%port/remote.php/dav/files/alice/");
        QTest::newRow("https to http on another port") << true << QStringLiteral("http://127.0.0.1:%other/remote.php/dav/files/alice/");
    }

    // An authenticated redirect moves the account only on its own scheme, host and port: any other
    // ends with the misconfiguration message, stores nothing and sends the login nowhere else.
    void testAuthedRedirectKeepsTheOrigin()
    {
        QFETCH(bool, tls);
        QFETCH(QString, target);
        WizardRun run;
        QVERIFY(run.start(tls));
        QTemporaryDir otherDir;
        // A real, listening server: a redirect followed by mistake would show up in its log rather
        // than end in a refused connection.
        TestServer other(otherDir.filePath(QStringLiteral("server")));
        QVERIFY(other.start());
        run.server.setStatus(TestServer::statusWith(QStringLiteral("11.0.0.0")));
        run.run();
        // The server's own authority is trusted.
        if (tls)
            run.wizard->_clientSslCaCertificates = QSslCertificate::fromData(run.server.caCertificatePem());
        QVERIFY(run.checkAddress(run.base()));
        QCOMPARE(run.wizard->currentId(), int(Page_HttpCreds));
        // Taken after the address check, so it is the account's settled address that must survive
        // the login unchanged.
        const QUrl before = run.wizard->account()->url();
        // Filled in here because both ports are known only now that the servers run.
        target.replace(QStringLiteral("%port"), QString::number(run.server.url().port()));
        target.replace(QStringLiteral("%other"), QString::number(other.url().port()));
        run.server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice*"), 301, QByteArray(),
            { { "Location", target.toUtf8() } }));
        QVERIFY(run.connectWith(user, password));
        QVERIFY2(run.shownError(Page_HttpCreds).contains(QStringLiteral("The URL is bad, the server is misconfigured.")),
            qPrintable(run.shownError(Page_HttpCreds)));
        QCOMPARE(run.wizard->currentId(), int(Page_HttpCreds));
        QCOMPARE(run.wizard->account()->url(), before);
        // Leaves time for a late request to the other server before its log is read.
        QTest::qWait(300);
        // The login went to no other server, nor over http to this one.
        for (const LoggedRequest &r : other.requests())
            QVERIFY2(r.header("authorization").isEmpty(), r.target.constData());
        // No result of either kind: the wizard is still open and waits for another try.
        QCOMPARE(run.receiver.results, QList<int>());
    }

    // Once the terms page is left, neither an activation of the window nor the poll's countdown
    // checks the terms again, and an answer on the way ends nothing: the last page waits for the user.
    void testTermsOfServiceLeftForward()
    {
        // A short interval lets more than two polls fit into the wait further down.
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(2000));
        // A guard rather than a last statement, so that the interval is also set back when a check
        // fails and the test returns early.
        const auto restore = qScopeGuard([] { ConfigFile().setRemotePollInterval(std::chrono::milliseconds(30000)); });
        WizardRun run;
        QVERIFY(run.start());
        run.server.setStatus(TestServer::statusWith(QStringLiteral("11.0.0.0")));
        run.server.setTermsOfService(0);
        QList<QUrl> opened;
        // Keeps the pages of this test from starting a real browser.
        Utility::setBrowserOpenerForTests([&opened](const QUrl &url) {
            opened.append(url);
            return true;
        });
        // Declared after the list and so run before the list is destroyed: the opener never
        // outlives what it refers to.
        const auto noOpener = qScopeGuard([] { Utility::setBrowserOpenerForTests({}); });
        run.run();
        QVERIFY(run.checkAddress(run.base()));
        QVERIFY(run.connectWith(user, password));
        QCOMPARE(run.wizard->currentId(), int(Page_TermsOfService));
        // Counts the terms requests logged so far. Matching the start of the target also covers
        // requests with a query behind the path.
        const auto termsChecks = [&run] {
            int n = 0;
            for (const LoggedRequest &r : run.server.requests())
                n += r.target.startsWith("/ocs/v2.php/apps/terms_of_service/terms") ? 1 : 0;
            return n;
        };
        // One check at a time: activations while one runs start no second one.
        run.server.addScriptedReply([] {
            // Holds the next check open for 800 ms, so that the three activations below fall into
            // the time it takes.
            ScriptedReply slow = scripted("GET", QStringLiteral("/ocs/v2.php/apps/terms_of_service/terms*"), 0);
            slow.delayMs = 800;
            return slow;
        }());
        // Reaching the page may already have caused checks, so only the increase from here on is
        // judged.
        const int checksBefore = termsChecks();
        emit run.wizard->onActivate();
        emit run.wizard->onActivate();
        emit run.wizard->onActivate();
        QVERIFY(WizardRun::waitUntil([&] { return termsChecks() >= checksBefore + 1; }));
        // Longer than the 800 ms the answer takes, so the check has ended by now, and shorter than
        // the poll interval of 2000 ms. A second request set off by the activations would be in
        // the log.
        QTest::qWait(1200);
        QCOMPARE(termsChecks(), checksBefore + 1);
        QCOMPARE(run.wizard->currentId(), int(Page_TermsOfService));

        // The user goes on to the last page while the terms get signed behind its back.
        run.wizard->next();
        QCOMPARE(run.wizard->currentId(), int(Page_AdvancedSetup));
        // From here on any check would get a positive answer. One that still ran would therefore
        // show its effect and not pass unnoticed.
        run.server.setTermsOfService(1);
        // Empties the log, so that the count of 0 below covers just the time since the terms page
        // was left.
        run.server.clearRequests();
        emit run.wizard->onActivate();
        // Two intervals of 2000 ms make 4000 ms, so a countdown still running would have fired at
        // least twice.
        QTest::qWait(5000); // past two poll intervals
        QCOMPARE(termsChecks(), 0);
        QCOMPARE(run.wizard->currentId(), int(Page_AdvancedSetup));
        // Neither a result nor a HEAD or MKCOL request: the wizard has not finished the last page
        // on its own.
        QCOMPARE(run.receiver.results, QList<int>());
        for (const LoggedRequest &r : run.server.requests())
            QVERIFY2(r.method != "HEAD" && r.method != "MKCOL", r.target.constData());
        QVERIFY(run.wizard->isVisible());

        // Back on the terms page its checks run again, and a signed answer moves on.
        run.wizard->back();
        QCOMPARE(run.wizard->currentId(), int(Page_TermsOfService));
        // The activation asks for a check at once; without it the page would have to wait for its
        // countdown.
        emit run.wizard->onActivate();
        QVERIFY(WizardRun::waitUntil([&] { return run.wizard->currentId() == int(Page_AdvancedSetup); }, 10000));
        // The signed answer moves on by one page only. It does not complete the wizard.
        QCOMPARE(run.receiver.results, QList<int>());
    }

    // The terms of service must be signed first: the wizard goes on to their page, and signing lifts the 403.
    void testTermsOfService()
    {
        WizardRun run;
        QVERIFY(run.start());
        run.server.setStatus(TestServer::statusWith(QStringLiteral("11.0.0.0")));
        // 0 marks the terms as not yet signed and 1, further down, as signed.
        run.server.setTermsOfService(0);
        run.run();
        QVERIFY(run.checkAddress(run.base()));
        QVERIFY(run.connectWith(user, password));
        // The 403 caused by unsigned terms must not appear as an error on the credentials page; it
        // turns into a change of page.
        QCOMPARE(run.shownError(Page_HttpCreds), QString());
        QCOMPARE(run.wizard->currentId(), int(Page_TermsOfService));
        QVERIFY(run.wizard->needsToAcceptTermsOfService());
        TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("wizard-termsofservice-shown"));

        // "Cancel" on the last page starts over and forgets the flag.
        run.wizard->next();
        QCOMPARE(run.wizard->currentId(), int(Page_AdvancedSetup));
        TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("wizard-advancedsetup-shown"));
        // CustomButton2 is Cancel on the last page. Unlike reject() it does not end the wizard,
        // which stays visible and returns to its first page.
        run.wizard->slotCustomButtonClicked(QWizard::CustomButton2);
        QCOMPARE(run.wizard->currentId(), int(Page_ServerSetup));
        // If the flag survived, the second pass below could be led to the terms page again
        // although the terms are signed by then.
        QVERIFY(!run.wizard->needsToAcceptTermsOfService());
        QVERIFY(run.wizard->isVisible());

        run.server.setTermsOfService(1);
        QVERIFY(run.checkAddress(run.base()));
        QVERIFY(run.connectWith(user, password));
        // Straight from the credentials to the last page, without the terms page in between.
        QCOMPARE(run.wizard->currentId(), int(Page_AdvancedSetup));
    }

    // A login typed into the address is used for the login, and appears in no log line, no
    // address the wizard keeps and no settings file; a cancelled wizard leaves the keychain empty.
    void testTypedLoginStaysSecret()
    {
        WizardRun run;
        QVERIFY(run.start());
        run.server.setStatus(TestServer::statusWith(QStringLiteral("11.0.0.0")));
        // Starts before the wizard and with debug output switched on, since the password could
        // slip into a message at any step from the first use of the address.
        LogCapture log(QString(), LogCapture::allDebugRules());
        run.run();
        QUrl typed = run.server.url();
        typed.setUserName(user);
        typed.setPassword(QStringLiteral("s3cret"));
        // start() has created alice with another password. She needs this one for the login below
        // to succeed, and its distinct text is what the test searches for.
        run.server.addUser(user, QStringLiteral("s3cret"), QStringLiteral("Alice"));
        QVERIFY(run.checkAddress(typed.toString()));
        QCOMPARE(run.wizard->currentId(), int(Page_HttpCreds));
        QCOMPARE(run.wizard->field(QStringLiteral("TWUser")).toString(), user);
        // Pressed directly instead of through connectWith(), which would overwrite the fields and
        // hide whether the login from the address arrived in them.
        run.wizard->next();
        QVERIFY(WizardRun::waitUntil([&] { return run.wizard->currentId() != Page_HttpCreds || !run.shownError(Page_HttpCreds).isEmpty(); }, 15000));
        QCOMPARE(run.shownError(Page_HttpCreds), QString());
        QCOMPARE(run.wizard->currentId(), int(Page_AdvancedSetup));

        QVERIFY(run.wizard->account()->url().userInfo().isEmpty());
        QVERIFY(!run.wizard->field(QStringLiteral("TWUrl")).toString().contains(QStringLiteral("s3cret")));
        for (const QString &line : log.formatted())
            QVERIFY2(!line.contains(QStringLiteral("s3cret")), qPrintable(line));

        // Cancelled before the settings and the keychain are examined, as both are to be checked
        // in the state a cancelled run leaves behind.
        run.wizard->reject();
        QTRY_COMPARE(run.receiver.results, QList<int> { 0 });
        // The file need not exist. If it cannot be opened, its contents are not checked.
        QFile settings(ConfigFile().configFile());
        if (settings.open(QIODevice::ReadOnly))
            QVERIFY(!settings.readAll().contains("s3cret"));
        QVERIFY(_keychain->keys(Theme::instance()->appName()).isEmpty());
    }

    // viaProxy says whether the check has to pass through a proxy. Only "direct" expects it not
    // to.
    void testProxy_data()
    {
        QTest::addColumn<int>("proxyType");
        QTest::addColumn<bool>("login");
        QTest::addColumn<bool>("viaProxy");
        QTest::newRow("direct") << int(QNetworkProxy::NoProxy) << false << false;
        QTest::newRow("manual HTTP") << int(QNetworkProxy::HttpProxy) << false << true;
        QTest::newRow("manual HTTP with a login") << int(QNetworkProxy::HttpProxy) << true << true;
        QTest::newRow("system") << int(QNetworkProxy::DefaultProxy) << false << true;
        QTest::newRow("manual SOCKS5") << int(QNetworkProxy::Socks5Proxy) << false << true;
        QTest::newRow("manual SOCKS5 with a login") << int(QNetworkProxy::Socks5Proxy) << true << true;
    }

    // The proxy chosen in the wizard carries the server check; the system's comes from http_proxy.
    // tinyproxy stands for an HTTP proxy (and, running, shows that a direct check passes it by).
    // A SOCKS5 proxy tunnels the connection: the server sees no proxy header, the proxy the target.
    void testProxy()
    {
        QFETCH(int, proxyType);
        QFETCH(bool, login);
        QFETCH(bool, viaProxy);
        // The server is addressed by the machine's own name, since Qt connects directly to
        // localhost and to literal loopback addresses whatever proxy is set, and the proxy would
        // never be used.
        const QString hostName = LoopbackProxy::loopbackHostName();
        if (hostName.isEmpty())
            QSKIP("the host name does not resolve to loopback addresses only");
        // DefaultProxy is the wizard's value for "as the system says"; no host or port goes with
        // it.
        const bool system = proxyType == QNetworkProxy::DefaultProxy;
        const bool socks = proxyType == QNetworkProxy::Socks5Proxy;

        // Both objects exist in every row, but just one is started: the SOCKS5 server for its two
        // rows, tinyproxy for the rest. A child process starts none, as it uses the one of its
        // parent.
        LoopbackProxy proxy;
        Socks5Server socksProxy;
        if (socks)
            QVERIFY(login ? socksProxy.start("bob", "proxy-pw") : socksProxy.start());
        else if (!ChildProcess::isChild())
            QVERIFY2(login ? proxy.start("bob", "proxy-pw") : proxy.start(), "tinyproxy did not start (scripts/setup.sh installs it)");
        // The "system" row runs this function twice. The parent starts the proxy, hands its
        // address to the child and reads the proxy's log afterwards. The child skips this block
        // and carries out the wizard part. Both spellings of no_proxy are emptied, so that an
        // inherited exception cannot take the server out.
        if (system && !ChildProcess::isChild()) {
            // The system's proxy settings are read once per process.
            ChildProcess::runCurrentTestInChild({ { QStringLiteral("http_proxy"), QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()) },
                { QStringLiteral("no_proxy"), QString() }, { QStringLiteral("NO_PROXY"), QString() } });
            QVERIFY(proxy.log().contains("Established connection to host"));
            return;
        }

        WizardRun run;
        QVERIFY(run.start());
        run.server.setStatus(TestServer::statusWith(QStringLiteral("11.0.0.0")));
        run.run();
        auto *setupPage = qobject_cast<TarnwickSetupPage *>(run.setupPage());
        WizardProxySettingsDialog::WizardProxySettings record;
        record.proxyType = QNetworkProxy::ProxyType(proxyType);
        // In the system row the proxy's address comes from the environment alone. The direct row
        // does get the host and port of the running tinyproxy, which must then be ignored.
        if (!system && !ChildProcess::isChild()) {
            record.host = QStringLiteral("127.0.0.1");
            record.port = socks ? socksProxy.port() : proxy.port();
        }
        // The login has to be switched on as well as filled in. The same name and password were
        // given to the proxy when it started.
        if (login) {
            record.authNotRequired = 0;
            record.user = QStringLiteral("bob");
            record.password = QStringLiteral("proxy-pw");
        }
        // As the user gives it: in the page's proxy dialog.
        AskHook::setHandler([&](QDialog &dialog) {
            if (auto *proxyDialog = qobject_cast<WizardProxySettingsDialog *>(&dialog)) {
                // Sets the choice between none, system and manual. The boxes below only add the
                // port and the type of a manual proxy, so setting the type box to HTTP in the
                // direct row must not make that row use a proxy.
                proxyDialog->setProxySettings(record);
                // A record never sets the port nor the manual type: the user picks them in their boxes.
                if (record.port)
                    proxyDialog->findChild<QSpinBox *>(QStringLiteral("portSpinBox"))->setValue(record.port);
                auto *types = proxyDialog->findChild<QComboBox *>(QStringLiteral("typeComboBox"));
                types->setCurrentIndex(types->findData(socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy));
                // A real click on Ok, so that the dialog's own handling of it runs before the
                // handler returns its answer.
                proxyDialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
                return int(QDialog::Accepted);
            }
            return int(QDialog::Rejected);
        });
        // The button is there once an address is.
        const QString address = QStringLiteral("http://%1:%2").arg(hostName).arg(run.server.url().port());
        // The address uses the host name here as well, for the button as for the check that
        // follows.
        run.wizard->setTWUrl(address);
        run.wizard->button(QWizard::CustomButton3)->click();
        // The click has run the whole dialog by the time it returns, so the page must already hold
        // the chosen type.
        QCOMPARE(setupPage->proxySettings().proxyType, record.proxyType);

        QVERIFY(run.checkAddress(address));
        QCOMPARE(run.shownError(Page_ServerSetup), QString());
        QCOMPARE(run.wizard->currentId(), int(Page_HttpCreds));
        const QList<LoggedRequest> status = requestsBelow(run.server, "/status.php");
        QVERIFY(!status.isEmpty());
        // tinyproxy adds a Via header to what it forwards. "manual HTTP" expects one. "direct" has
        // viaProxy false, and SOCKS5 only passes bytes on, so neither of them may show it.
        QCOMPARE(status.first().header("Via").contains("tinyproxy"), viaProxy && !socks);
        // The proxy's login never reaches the server.
        QVERIFY(status.first().header("Proxy-Authorization").isEmpty());
        if (socks) {
            // The name, not an address: the client leaves the lookup to the SOCKS5 proxy.
            const QByteArray target = QStringLiteral("%1:%2").arg(hostName).arg(run.server.url().port()).toUtf8();
            const QList<QByteArray> tunnels = socksProxy.connections();
            // Needed besides the comparison below, which would also hold for an empty list, 0
            // being equal to 0.
            QVERIFY(!tunnels.isEmpty());
            // Every tunnel led to the test server and none anywhere else.
            QCOMPARE(tunnels.count(target), tunnels.size());
            QCOMPARE(socksProxy.refused(), 0);
        } else if (!ChildProcess::isChild()) {
            // Left to the parent in the system row, because the child has no access to the proxy's
            // log. In the direct row the proxy was running and must have seen nothing.
            QCOMPARE(proxy.log().contains("Established connection to host"), viaProxy);
        }
    }

    // The two columns are opposites: a server that asks for strict transport security gets no
    // offer of a plain retry.
    void testUnencryptedRetryAdvised_data()
    {
        QTest::addColumn<bool>("strictTransport");
        QTest::addColumn<bool>("offered");
        QTest::newRow("no HSTS") << false << true;
        QTest::newRow("HSTS") << true << false;
    }

    // A failed secure connection offers the plain retry only as an explicit choice, never to a
    // server that asked for strict transport security.
    void testUnencryptedRetryAdvised()
    {
        QFETCH(bool, strictTransport);
        QFETCH(bool, offered);
        WizardRun run;
        QVERIFY(run.start(true));
        if (strictTransport)
            run.server.setStrictTransportSecurity(3600);
        // The server's CA is trusted; the failure is a server error over TLS.
        ScriptedReply broken = scripted("GET", QStringLiteral("/status.php"), 502);
        broken.count = -1;
        run.server.addScriptedReply(broken);
        // The search tries quillmere/ too, so this place must fail in the same way for the secure
        // connection to count as failed.
        ScriptedReply brokenBelow = scripted("GET", QStringLiteral("/quillmere/status.php"), 502);
        brokenBelow.count = -1;
        run.server.addScriptedReply(brokenBelow);
        run.run();
        // Can be set only once the wizard exists, and must be set before the check opens the first
        // TLS connection. Otherwise the certificate would be the cause of the failure and not the
        // 502.
        run.wizard->_clientSslCaCertificates = QSslCertificate::fromData(run.server.caCertificatePem());

        int asked = 0;
        QString label;
        // Counts how often the question appears and answers it with another address, which does
        // not allow the plain retry. Any other dialog is turned down.
        AskHook::setHandler([&](QDialog &dialog) {
            if (auto *methods = qobject_cast<TarnwickConnectionMethodDialog *>(&dialog)) {
                ++asked;
                label = methods->findChild<QLabel *>(QStringLiteral("label"))->text();
                TestHelpers::saveScreenshot(dialog, QStringLiteral("wizard-connectionmethod-shown"));
                return int(TarnwickConnectionMethodDialog::ConnectionMethodOtherAddress);
            }
            return int(QDialog::Rejected);
        });
        QVERIFY(run.checkAddress(run.base()));
        // Exactly one question where the retry is offered. A count above 1 would mean that the
        // user is asked again after having answered.
        QCOMPARE(asked, offered ? 1 : 0);
        if (offered)
            QVERIFY(label.contains(QStringLiteral("password travels unencrypted")));
        // Nothing went out over plain HTTP.
        QCOMPARE(run.wizard->account()->url().scheme(), QStringLiteral("https"));
    }

    void testConnectionMethodDialog_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("back") << QStringLiteral("btnBack") << int(TarnwickConnectionMethodDialog::ConnectionMethodOtherAddress);
        QTest::newRow("no TLS") << QStringLiteral("btnNoTLS") << int(TarnwickConnectionMethodDialog::ConnectionMethodUnencrypted);
        QTest::newRow("client TLS") << QStringLiteral("btnClientSideTLS") << int(TarnwickConnectionMethodDialog::ConnectionMethodClientCertificate);
        // An empty button name tells the test to close the window instead of pressing a button.
        QTest::newRow("closed") << QString() << int(TarnwickConnectionMethodDialog::ConnectionMethodClosed);
    }

    void testConnectionMethodDialog()
    {
        QFETCH(QString, button);
        QFETCH(int, result);
        TarnwickConnectionMethodDialog dialog;
        // Contains an ampersand to show that the address is escaped before it enters the label's
        // rich text: "a=1&b=2" must appear there as "a=1&amp;b=2".
        dialog.setUrl(QUrl(QStringLiteral("https://cloud.example.org/?a=1&b=2")));
        QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("label"))->text().contains(QStringLiteral("<em>https://cloud.example.org/?a=1&amp;b=2</em>")));
        AskHook::setHandler([&](QDialog &shown) {
            if (button.isEmpty())
                shown.close();
            else
                shown.findChild<QPushButton *>(button)->click();
            // The button or the closing has stored its code in the dialog. Handing that on as the
            // answer lets exec() return it for the comparison below.
            return shown.result();
        });
        QCOMPARE(AskHook::exec(dialog), result);
    }

    // Answer 2, a PKCS#12 bundle, and the server that demands a client certificate answers.
    void testClientCertificate_data()
    {
        // The typed password differs from the bundle's in one row only. The bad files come with a
        // matching password, so there the file itself is the reason for the refusal.
        QTest::addColumn<QString>("bundlePassword");
        QTest::addColumn<QString>("typedPassword");
        QTest::addColumn<QString>("bundle"); // good, empty, pem, nokey
        QTest::addColumn<bool>("loads");
        QTest::newRow("good") << QStringLiteral("pw") << QStringLiteral("pw") << QStringLiteral("good") << true;
        QTest::newRow("non-ASCII password") << QStringLiteral("pässwörd✓") << QStringLiteral("pässwörd✓") << QStringLiteral("good") << true;
        QTest::newRow("wrong password") << QStringLiteral("pw") << QStringLiteral("nope") << QStringLiteral("good") << false;
        QTest::newRow("empty file") << QStringLiteral("pw") << QStringLiteral("pw") << QStringLiteral("empty") << false;
        QTest::newRow("PEM renamed") << QStringLiteral("pw") << QStringLiteral("pw") << QStringLiteral("pem") << false;
        QTest::newRow("no key") << QStringLiteral("pw") << QStringLiteral("pw") << QStringLiteral("nokey") << false;
    }

    void testClientCertificate()
    {
        QFETCH(QString, bundlePassword);
        QFETCH(QString, typedPassword);
        QFETCH(QString, bundle);
        QFETCH(bool, loads);
        // The bundle is made with the openssl command, so the test cannot run without it.
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("the openssl command line is missing");

        WizardRun run;
        // Set before the server starts, so that its very first TLS handshake already asks for a
        // certificate.
        run.server.setRequireClientCertificate(true);
        QVERIFY(run.start(true));
        run.server.setStatus(TestServer::statusWith(QStringLiteral("11.0.0.0")));
        const ClientCertificate issued = run.server.issueClientCertificate(QStringLiteral("alice"));
        const QString certFile = run.dir.filePath(QStringLiteral("client.pem"));
        const QString keyFile = run.dir.filePath(QStringLiteral("client.key"));
        const QString p12 = run.dir.filePath(QStringLiteral("client.p12"));
        const QString caFile = run.dir.filePath(QStringLiteral("ca.pem"));
        {
            // The block matters: at its end the three files are closed and their contents written
            // out, before openssl reads them.
            QFile c(certFile);
            QVERIFY(c.open(QIODevice::WriteOnly));
            c.write(issued.certificatePem);
            QFile k(keyFile);
            QVERIFY(k.open(QIODevice::WriteOnly));
            k.write(issued.privateKeyPem);
            QFile ca(caFile);
            QVERIFY(ca.open(QIODevice::WriteOnly));
            ca.write(run.server.caCertificatePem());
        }
        if (bundle == QLatin1String("good") || bundle == QLatin1String("nokey")) {
            // "env:" makes openssl read the password from the environment, so it is not part of
            // the command line. The authority's certificate goes into the bundle with the client's
            // own.
            QStringList args { QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"), certFile,
                QStringLiteral("-out"), p12, QStringLiteral("-passout"), QStringLiteral("env:P12PASS"),
                QStringLiteral("-certfile"), caFile };
            if (bundle == QLatin1String("good"))
                args << QStringLiteral("-inkey") << keyFile;
            else
                args << QStringLiteral("-nokeys");
            QProcess openssl;
            // Extends the inherited environment instead of replacing it, as openssl may need the
            // rest of it to run.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("P12PASS"), bundlePassword);
            openssl.setProcessEnvironment(env);
            openssl.start(QStringLiteral("openssl"), args);
            QVERIFY(openssl.waitForFinished(30000));
            QVERIFY2(openssl.exitCode() == 0, openssl.readAllStandardError().constData());
        } else {
            // For "empty" the file is only created and stays at 0 bytes. For "pem" it holds a
            // valid certificate and key, but as text under the .p12 name.
            QFile f(p12);
            QVERIFY(f.open(QIODevice::WriteOnly));
            if (bundle == QLatin1String("pem"))
                f.write(issued.certificatePem + issued.privateKeyPem);
        }

        run.run();
        run.wizard->_clientSslCaCertificates = QSslCertificate::fromData(run.server.caCertificatePem());
        int certificateAsks = 0;
        QString certificateError;
        // Plays the user through both dialogs: choose the client certificate, then give file and
        // password. A second certificate dialog means that loading failed; its error text is kept,
        // and rejecting it ends the round of questions.
        AskHook::setHandler([&](QDialog &dialog) {
            if (qobject_cast<TarnwickConnectionMethodDialog *>(&dialog)) {
                TestHelpers::saveScreenshot(dialog, QStringLiteral("wizard-connectionmethod-clientcert"));
                return int(TarnwickConnectionMethodDialog::ConnectionMethodClientCertificate);
            }
            if (auto *certificate = qobject_cast<AddCertificateDialog *>(&dialog)) {
                ++certificateAsks;
                if (certificateAsks > 1) {
                    certificateError = certificate->findChild<QLabel *>(QStringLiteral("labelErrorCertif"))->text();
                    TestHelpers::saveScreenshot(dialog, QStringLiteral("wizard-certificate-error"));
                    return int(QDialog::Rejected);
                }
                certificate->findChild<QLineEdit *>(QStringLiteral("lineEditCertificatePath"))->setText(p12);
                certificate->findChild<QLineEdit *>(QStringLiteral("lineEditPWDCertificate"))->setText(typedPassword);
                TestHelpers::saveScreenshot(dialog, QStringLiteral("wizard-certificate-filled"));
                return int(QDialog::Accepted);
            }
            return int(QDialog::Rejected);
        });
        QVERIFY(run.checkAddress(run.base()));
        if (loads) {
            // checkAddress() also returns when an error appears, so arrival on the password page
            // is awaited separately.
            QVERIFY(WizardRun::waitUntil([&] { return run.wizard->currentId() == Page_HttpCreds; }, 15000));
            QVERIFY(!run.wizard->_clientSslCertificate.isNull());
            // The password is kept as UTF-8 bytes. "pässwörd✓" has 9 characters and becomes 13
            // bytes: 6 plain letters, 2 each for ä and ö, and 3 for the tick.
            QCOMPARE(run.wizard->_clientCertPassword, typedPassword.toUtf8());
            QCOMPARE(certificateAsks, 1);
        } else {
            QVERIFY(WizardRun::waitUntil([&] { return certificateAsks == 2; }));
            QCOMPARE(certificateError, QStringLiteral("Could not load certificate. Maybe wrong password?"));
            // A bundle that failed to load leaves nothing half set: neither the certificate nor
            // the raw bundle may stay in the wizard, where a later connection could pick them up.
            QVERIFY(run.wizard->_clientSslCertificate.isNull());
            QVERIFY(run.wizard->_clientCertBundle.isEmpty());
            QCOMPARE(run.wizard->currentId(), int(Page_ServerSetup));
        }
    }

    // The virtual-files question: only "Enable" says yes.
    void testVirtualFilesQuestion_data()
    {
        // The answer is matched against the text on the buttons, so the rows have to follow any
        // change of the wording.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enable") << QStringLiteral("Enable experimental placeholder mode") << true;
        QTest::newRow("stay safe") << QStringLiteral("Stay safe") << false;
        QTest::newRow("closed") << QString() << false;
    }

    void testVirtualFilesQuestion()
    {
        QFETCH(QString, answer);
        QFETCH(bool, enabled);
        // The question is about files with a suffix and is tested only where that mode is the best
        // one available.
        if (bestAvailableVfsMode() != Vfs::WithSuffix)
            QSKIP("the suffix plug-in is not next to the test");
        QWidget receiver;
        QString text;
        AskHook::setHandler([&](QDialog &dialog) {
            auto *box = qobject_cast<QMessageBox *>(&dialog);
            text = box->text();
            TestHelpers::saveScreenshot(dialog, QStringLiteral("wizard-vfsquestion-shown"));
            // Looks for the button by its text, and a click closes the box with that button's
            // result. The "closed" row names no button, so the loop finds none and the box is
            // closed like a window.
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == answer) {
                    b->click();
                    return box->result();
                }
            }
            box->close();
            return int(QDialog::Rejected);
        });
        // A list, so that no answer, a "no" and two answers can be told apart.
        QList<bool> answers;
        TarnwickWizard::askExperimentalVirtualFilesFeature(&receiver, [&answers](bool enable) { answers.append(enable); });
        // The answer may arrive through the event loop after the call has returned, so it is
        // awaited.
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(answers.first(), enabled);
        // The question must name the suffix the placeholder files will carry.
        QVERIFY(text.contains(QStringLiteral(".Veldora_virtual")));
    }
};

// The .moc include has to follow in this source file, because classes with Q_OBJECT are declared
// here and not in a header.
VELDORA_WEBENGINE_TEST_MAIN(TestWizard)
#include "tst_wizard.moc"
