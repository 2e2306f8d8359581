// The embedded web login with the real web engine against the test server's login pages: the
// login ending on the qm scheme and the wizard's connection test, links away from HTTPS, new
// windows, invalid certificates, answers naming another server, and what the server hears.

#include "account.h"
#include "accountmanager.h"
#include "askhook.h"
#include "childprocess.h"
#include "configfile.h"
#include "creds/abstractcredentials.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "logcapture.h"
#include "screenshot.h"
#include "serverhelpers.h"
#include "testkeychain.h"
#include "webenginemain.h"
#include "theme.h"
#include "utility.h"
#include "wizard/tarnwicksetupwizard.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/webview.h"
#include "wizard/webviewpage.h"
#include "wizard/wizardcommon.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

using namespace TWC;
using namespace TWC::WizardCommon;

namespace {

const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("secret-pw");

// Runs the event loop between checks, so network and page events arrive while it waits. The
// condition is tested once more after the deadline, so one that turns true during the last pause
// still counts. It is called many times and must be repeatable.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 15000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(20);
    return done();
}

// Runs the script in the page and waits for its result.
QVariant runScript(QWebEnginePage *page, const QString &script)
{
    // The engine answers asynchronously, so the callback fills these two locals while waitUntil
    // runs the event loop. Without an answer within 10 seconds the result stays an invalid
    // QVariant, which reads as false through toBool().
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    waitUntil([&] { return done; }, 10000);
    return result;
}

// The page is on screen once an element of the form answers and a grab shows its colours;
// a grab right at loadFinished is still blank.
bool waitForForm(WebView &view)
{
    // Both checks are repeated together: the element shows that the document is there, the pixel
    // in the middle of the tenth row that it has been painted. The colour has to match exactly.
    return waitUntil([&] {
        if (runScript(view.page(), QStringLiteral("document.getElementById('login') !== null")).toBool() == false)
            return false;
        const QImage image = view.view()->grab().toImage();
        return !image.isNull() && image.pixelColor(image.width() / 2, 10) == QColor(0x00, 0x82, 0xc9);
    });
}

// The values go into single-quoted script strings unescaped, so neither may contain a quote or a
// backslash. It returns once the script has run, not when the next page has loaded; callers wait
// for the outcome themselves.
void fillAndSubmit(QWebEnginePage *page, const QString &login, const QString &secret)
{
    runScript(page,
        QStringLiteral("document.getElementById('user').value = '%1'; document.getElementById('password').value = '%2';"
                       "document.getElementById('login').submit(); true")
            .arg(login, secret));
}

// Answers every question with the button of that role and remembers the texts.
struct Answers
{
    QMessageBox::StandardButton answer = QMessageBox::No;
    QStringList asked;

    // The handler keeps a pointer to this object, so the object has to stay where it is for as
    // long as a dialog can come up. cleanup() takes the handler away after each test.
    void install()
    {
        AskHook::setHandler([this](QDialog &dialog) {
            auto *box = qobject_cast<QMessageBox *>(&dialog);
            // A dialog that is not a message box is rejected and leaves no trace in asked.
            if (!box)
                return int(QDialog::Rejected);
            asked.append(box->windowTitle() + QLatin1Char('|') + box->text());
            // A box without the wanted button is answered with Ok. With answer set to Yes, a
            // question offering Yes and No gets Yes, and a plain notice with just an Ok button
            // gets Ok.
            const QMessageBox::StandardButton pressed = box->standardButtons().testFlag(answer) ? answer : QMessageBox::Ok;
            return int(pressed);
        });
    }
};

// Takes the wizard's result, as the application does.
class Receiver : public QObject {
    Q_OBJECT
public slots:
    // Empty on purpose: runWizard() needs a receiver and a slot to report to, while the tests read
    // the wizard's state directly.
    void done(int) { }
};

// One run of the wizard up to its web-view page.
struct WizardRun
{
    // The order of the members matters: the server keeps its files below dir, so dir is built
    // first and removed last, after the server is gone.
    QTemporaryDir dir;
    Receiver receiver;
    TestServer server { dir.filePath(QStringLiteral("server")) };
    TarnwickWizard *wizard = nullptr;

    // False when the server, the wizard or the web-view page does not come up. What the login page
    // is to contain has to be set on the server before this call, because the page is loaded as
    // part of it.
    bool start()
    {
        server.addUser(user, password, QStringLiteral("Alice"));
        server.setStatus(TestServer::statusWith(QStringLiteral("12.0.0.0")));
        if (!server.start())
            return false;
        TarnwickSetupWizard::runWizard(&receiver, SLOT(done(int)));
        wizard = TarnwickSetupWizard::runningWizardForTests();
        if (!wizard)
            return false;
        // Stands in for typing the address on the first page; next() then makes the wizard examine
        // the server, which takes network round trips, hence the wait for the page to change.
        wizard->setTWUrl(server.url().toString(QUrl::StripTrailingSlash));
        wizard->next();
        return waitUntil([this] { return wizard->currentId() == Page_WebView; });
    }

    // This and view() go through the wizard pointer, which is null until start() has succeeded.
    WebViewPage *page() const { return qobject_cast<WebViewPage *>(wizard->page(Page_WebView)); }
    WebView *view() const { return page()->webView(); }
    QString shownError() const
    {
        // isHidden() asks about the label itself, while isVisible() would also be false whenever a
        // parent is not on screen. A missing or hidden label gives an empty string.
        auto *label = page()->findChild<QLabel *>(QStringLiteral("errorLabel"));
        return label && !label->isHidden() ? label->text() : QString();
    }

    ~WizardRun()
    {
        // The wizard is looked up again because it may have closed since start(), which would
        // leave the stored pointer stale. This runs before the members are destroyed, so the
        // receiver and the server outlive the wizard, and the wait lets the next test begin
        // without one running.
        if (TarnwickWizard *running = TarnwickSetupWizard::runningWizardForTests()) {
            running->reject();
            waitUntil([] { return !TarnwickSetupWizard::runningWizardForTests(); }, 5000);
        }
    }
};

// Method and target must match exactly: a request for "/index.php/login/flow/frame" does not count
// as one for "/index.php/login/flow". The order is the one in which the server lists them.
QList<LoggedRequest> requestsTo(const TestServer &server, const QByteArray &method, const QByteArray &target)
{
    QList<LoggedRequest> found;
    for (const LoggedRequest &r : server.requests())
        if (r.method == method && r.target == target)
            found.append(r);
    return found;
}

} // namespace

// The data-driven tests of the static functions need no server; the others drive a WebView alone
// or a whole WizardRun. The configuration folder and FolderMan last for the whole run, while the
// keychain, the browser opener and the dialog handler are set and cleared around each test.
class TestWebView : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    TestKeychain _keychain;
    std::unique_ptr<FolderMan> _folderMan;
    // Addresses handed to the system browser, recorded by the opener that init() installs and
    // emptied before each test.
    QList<QUrl> _opened;

private slots:
    void initTestCase()
    {
        // The paths are redirected before FolderMan is created, so that it starts from the
        // temporary folder and not from the user's own configuration.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
        _folderMan = std::make_unique<FolderMan>();
        // The tests enter their own server's address in the wizard, so no address may be forced on
        // it.
        Theme::instance()->setForceOverrideServerUrl(false);
    }

    void init()
    {
        _keychain.install();
        _opened.clear();
        // Returning true reports the address as opened, although no browser is started.
        Utility::setBrowserOpenerForTests([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
    }

    void cleanup()
    {
        // Handlers set by a test refer to its local variables, so they must not stay in place for
        // the next one.
        AskHook::setHandler({});
        Utility::setBrowserOpenerForTests({});
    }

    void cleanupTestCase()
    {
        // The folders go first, while the accounts they belong to still exist.
        _folderMan.reset();
        AccountManager::instance()->shutdown();
    }

    void testParseLoginPath_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("server");
        const QString s = QStringLiteral("https://cloud.example.org");
        QTest::newRow("in order") << "qm://login/server:https://cloud.example.org&user:alice&password:pw" << "alice" << "pw" << s;
        QTest::newRow("other order, a stranger between")
            << "qm://login/password:pw&colour:blue&user:alice&server:https://cloud.example.org" << "alice" << "pw" << s;
        QTest::newRow("a later part wins") << "qm://login/user:bob&server:https://x&user:alice&password:a&password:pw&server:https://cloud.example.org"
                                           << "alice" << "pw" << s;
        // The order of decoding matters: "p%2Bw+x" first becomes "p%2Bw x" and then "p+w x".
        // Unescaping first would give "p+w+x" and lose the difference between the two pluses.
        QTest::newRow("plus is a space, an escaped plus a plus")
            << "qm://login/server:https://cloud.example.org&user:a+b&password:p%2Bw+x" << "a b" << "p+w x" << s;
        QTest::newRow("escaped characters of the user") << "qm://login/server:https://cloud.example.org&user:al%C3%AFce%40home&password:pw"
                                                        << QStringLiteral("al\u00efce@home") << "pw" << s;
        // The path is split at "&" before the values are unescaped. The other way round, %26 would
        // start a new part, and user:mallory, being the later one, would replace alice.
        QTest::newRow("an escaped ampersand stays in its value")
            << "qm://login/server:https://cloud.example.org&user:alice&password:a%26user:mallory" << "alice" << "a&user:mallory" << s;
        QTest::newRow("escaped server") << "qm://login/server:https%3A%2F%2Fcloud.example.org&user:alice&password:pw" << "alice" << "pw" << s;
        // The plus rule applies to the user and the password, not to the server, whose path may
        // contain a real plus.
        QTest::newRow("server keeps its plus") << "qm://login/server:https://cloud.example.org/a+b&user:alice&password:pw"
                                               << "alice" << "pw" << "https://cloud.example.org/a+b";
        // The length of 6 is given because the string would otherwise end at the NUL, after "al".
        QTest::newRow("NUL byte") << "qm://login/server:https://cloud.example.org&user:al%00ice&password:pw"
                                  << QString::fromUtf8("al\0ice", 6) << "pw" << s;
        // Without a server just the added scheme remains, an address with no host, which
        // acceptsCaughtServer() refuses in its "no host" row.
        QTest::newRow("no server") << "qm://login/user:alice&password:pw" << "alice" << "pw" << "https://";
        QTest::newRow("no scheme") << "qm://login/server:cloud.example.org&user:alice&password:pw" << "alice" << "pw" << s;
        QTest::newRow("http kept") << "qm://login/server:http://cloud.example.org&user:alice&password:pw" << "alice" << "pw"
                                   << "http://cloud.example.org";
        QTest::newRow("empty parts") << "qm://login/&&server:&user:&password:&" << "" << "" << "https://";
        QTest::newRow("prefixes are case-sensitive") << "qm://login/SERVER:https://x&User:alice&password:pw" << "" << "pw" << "https://";
        // If the query or the fragment were read too, the rule that a later part wins would turn
        // the user into bob and the password into x.
        QTest::newRow("host and query ignored") << "qm://elsewhere/user:alice&password:pw&server:https://cloud.example.org?user:bob#password:x"
                                                << "alice" << "pw" << s;
        // Bytes that are not UTF-8 become replacement characters, which the expected value gets
        // from the same conversion. The literal is in two pieces because the hex escape would
        // otherwise take the "a" as one more digit.
        QTest::newRow("invalid UTF-8") << "qm://login/server:https://cloud.example.org&user:%FF%FEa&password:pw"
                                       << QString::fromUtf8("\xff\xfe" "a") << "pw" << s;
        // The three parts that count stand behind 10000 unknown ones, so the parser has to get
        // through them all to find the login.
        QString many = QStringLiteral("qm://login/");
        for (int i = 0; i < 10000; ++i)
            many += QStringLiteral("x%1:y&").arg(i);
        many += QStringLiteral("server:https://cloud.example.org&user:alice&password:pw");
        QTest::newRow("10000 parts") << many << "alice" << "pw" << s;
    }

    // The qm path gives the login name, the app password and the server.
    void testParseLoginPath()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, server);
        const CaughtLogin login = parseLoginPath(QUrl(url));
        QCOMPARE(login.user, user);
        QCOMPARE(login.password, password);
        QCOMPARE(login.server, server);
    }

    void testAcceptLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("header");
        // The C locale counts as English. An underscore becomes a hyphen, and "en" is added as a
        // second choice unless the language already is English: fr_FR gives "fr-FR,en,*", en_GB
        // just "en-GB,*".
        QTest::newRow("C") << "C" << "en,*";
        QTest::newRow("en_GB") << "en_GB" << "en-GB,*";
        QTest::newRow("en_US") << "en_US" << "en-US,*";
        QTest::newRow("fr_FR") << "fr_FR" << "fr-FR,en,*";
        QTest::newRow("de_DE") << "de_DE" << "de-DE,en,*";
    }

    void testAcceptLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, header);
        QCOMPARE(WebView::acceptLanguage(locale), header);
    }

    void testSystemAcceptLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("header");
        QTest::newRow("C") << "C" << "en,*";
        QTest::newRow("en_GB") << "en_GB.UTF-8" << "en-GB,*";
        QTest::newRow("fr_FR") << "fr_FR.UTF-8" << "fr-FR,en,*";
    }

    // The web view's profile asks for the system's language, read once per process.
    void testSystemAcceptLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, header);
        // A process that has already read its locale cannot be switched, so each row runs again in
        // a child with the locale in its environment. The parent stops here; the comparison below
        // is made in the child.
        if (!ChildProcess::isChild()) {
            ChildProcess::runCurrentTestInChild({ { QStringLiteral("LC_ALL"), locale }, { QStringLiteral("LANG"), locale } });
            return;
        }
        WebView view;
        QCOMPARE(view.page()->profile()->httpAcceptLanguage(), header);
    }

    void testEnlargedSize_data()
    {
        QTest::addColumn<QSize>("before");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QSize>("after");
        QTest::newRow("twice fits") << QSize(600, 420) << QRect(0, 0, 1920, 1080) << QSize(1200, 840);
        QTest::newRow("one and a half") << QSize(600, 420) << QRect(0, 0, 1024, 768) << QSize(900, 630);
        // Twice the size, 1202 by 842, does not fit into 1024 by 768. One and a half times is
        // 901.5 by 631.5, and the halves are dropped.
        QTest::newRow("truncated") << QSize(601, 421) << QRect(0, 0, 1024, 768) << QSize(901, 631);
        // Twice 600 is exactly the 1200 of the screen, which does not count as fitting, so the
        // factor falls to 1.5 although the height would have had room.
        QTest::newRow("equal is no fit") << QSize(600, 420) << QRect(0, 0, 1200, 1080) << QSize(900, 630);
        QTest::newRow("neither fits") << QSize(600, 420) << QRect(0, 0, 800, 600) << QSize();
    }

    // 2x, else 1.5x, else the size stays.
    void testEnlargedSize()
    {
        QFETCH(QSize, before);
        QFETCH(QRect, screen);
        QFETCH(QSize, after);
        const std::optional<QSize> size = WebViewPage::enlargedSize(before, screen);
        // An empty optional means that the size stays; it is compared as QSize(), the value the
        // "neither fits" row expects.
        QCOMPARE(size.value_or(QSize()), after);
    }

    // A login on the server's page ends on qm; the wizard tests the app password and goes on.
    // The server heard the headers of the web view, and the app password reached no log.
    void testLogin()
    {
        // Set up before the wizard starts, with all debug output on, so that the search for the
        // app password at the end covers the whole login.
        LogCapture log(QString(), LogCapture::allDebugRules());
        WizardRun run;
        QVERIFY(run.start());
        // Read before the wait for the form, because the page is expected to have enlarged the
        // wizard by the time the form shows. On a screen too small for either factor the size has
        // to be unchanged.
        const QSize before = run.wizard->size();
        QVERIFY(waitForForm(*run.view()));
        TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("wizard-webview-loginform"));
        QCOMPARE(run.wizard->size(), WebViewPage::enlargedSize(before, run.wizard->screen()->geometry()).value_or(before));

        // A wrong password: the form again, with its error; nothing caught.
        QSignalSpy caught(run.view(), &WebView::urlCatched);
        fillAndSubmit(run.view()->page(), user, QStringLiteral("wrong"));
        // The error element is missing from the first form, so its presence shows that the answer
        // to the wrong password has loaded and that the next submit goes into the new form.
        QVERIFY(waitUntil([&] { return runScript(run.view()->page(), QStringLiteral("document.getElementById('error') !== null")).toBool(); }));
        QVERIFY(caught.isEmpty());
        QCOMPARE(run.wizard->currentId(), int(Page_WebView));

        fillAndSubmit(run.view()->page(), user, password);
        // Getting here takes both the login on the page and the wizard's connection test with the
        // app password, hence the longer limit.
        QVERIFY(waitUntil([&] { return run.wizard->currentId() == Page_AdvancedSetup; }, 20000));
        QCOMPARE(caught.size(), 1);
        const QStringList appPasswords = run.server.appPasswords(user);
        QCOMPARE(appPasswords.size(), 1);
        // The signal carries user, password and server, so index 1 is the password. It has to be
        // the app password the server issued, not the one typed into the form.
        QCOMPARE(caught.first().at(1).toString(), appPasswords.first());
        QCOMPARE(run.wizard->account()->url().host(), run.server.url().host());
        QCOMPARE(run.wizard->account()->credentials()->password(), appPasswords.first());

        // The first GET is the load the web view started itself, the one that carries its extra
        // header.
        const QList<LoggedRequest> pages = requestsTo(run.server, "GET", "/index.php/login/flow");
        QVERIFY(!pages.isEmpty());
        QCOMPARE(pages.first().header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(pages.first().header("User-Agent"), Utility::userAgentString());
        QCOMPARE(QString::fromLatin1(pages.first().header("Accept-Language")), WebView::acceptLanguage(QLocale::system().name()));
        // The form's own post has an initiator, the page: no extra header.
        const QList<LoggedRequest> posts = requestsTo(run.server, "POST", "/index.php/login/flow");
        // One post for the wrong password and one for the right one.
        QCOMPARE(posts.size(), 2);
        QVERIFY(posts.last().header("OCS-APIREQUEST").isEmpty());
        for (const QString &line : log.formatted())
            QVERIFY2(!line.contains(appPasswords.first()), qPrintable(line));
    }

    // One connection test at a time: a second "qm" answer while the first is tested is ignored.
    void testSecondCatchIgnored()
    {
        WizardRun run;
        QVERIFY(run.start());
        QVERIFY(waitForForm(*run.view()));
        // Holds the answer to the connection test back for 1500 ms. The checks come 500 ms after
        // the signals, so the first test is still open when they look.
        ScriptedReply slow = scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/*"), 0);
        slow.delayMs = 1500;
        run.server.addScriptedReply(slow);
        QSignalSpy tests(run.wizard, &TarnwickWizard::connectToTWUrl);
        const QString server = run.server.url().toString(QUrl::StripTrailingSlash);
        // The signals are emitted by hand with the server's own address, which the page accepts;
        // so it is the running test, and not a refused address, that stops the second and third.
        emit run.view()->urlCatched(user, QStringLiteral("first"), server);
        emit run.view()->urlCatched(user, QStringLiteral("second"), server);
        emit run.view()->urlCatched(QStringLiteral("mallory"), QStringLiteral("third"), server);
        QTest::qWait(500);
        QCOMPARE(tests.size(), 1);
        QCOMPARE(run.wizard->currentId(), int(Page_WebView));
    }

    void testCaughtServerRefused_data()
    {
        QTest::addColumn<bool>("frame");
        QTest::addColumn<QString>("hostForm");
        QTest::newRow("another host") << false << "localhost";
        QTest::newRow("a sub-frame") << true << QString();
    }

    // An answer naming another host, or one from a frame of the page, is not used: nothing is
    // sent to the host it names, and the wizard stays.
    void testCaughtServerRefused()
    {
        QFETCH(bool, frame);
        QFETCH(QString, hostForm);
        QTemporaryDir foreignDir;
        TestServer foreign(foreignDir.filePath(QStringLiteral("foreign")));
        QVERIFY(foreign.start());
        WizardRun run;
        QString answerServer;
        if (!hostForm.isEmpty())
            answerServer = QStringLiteral("http://%1:%2").arg(hostForm).arg(foreign.url().port());
        run.server.setLoginPage(QString(), QString(), answerServer, frame);
        QVERIFY(run.start());
        QSignalSpy caught(run.view(), &WebView::urlCatched);
        QSignalSpy tests(run.wizard, &TarnwickWizard::connectToTWUrl);
        QVERIFY(waitForForm(*run.view()));
        // The request for the frame shows that it was really fetched; the pause then gives a catch
        // time to happen before its absence is checked.
        if (frame) {
            QVERIFY(waitUntil([&] { return !requestsTo(run.server, "GET", "/index.php/login/flow/frame").isEmpty(); }));
            QTest::qWait(1500);
            QVERIFY(caught.isEmpty());
        } else {
            // The view still reports the login from the main page. It is the wizard page that
            // compares the addresses, shows the error and starts no connection test.
            fillAndSubmit(run.view()->page(), user, password);
            QVERIFY(waitUntil([&] { return !caught.isEmpty(); }));
            QVERIFY2(run.shownError().contains(QStringLiteral("another address")), qPrintable(run.shownError()));
        }
        QTest::qWait(300);
        QVERIFY(tests.isEmpty());
        QCOMPARE(run.wizard->currentId(), int(Page_WebView));
        QVERIFY(foreign.requests().isEmpty());
        // The port tells the two servers apart, so this shows that the account's address was not
        // replaced by the caught one.
        QCOMPARE(run.wizard->account()->url().port(), run.server.url().port());
    }

    void testCaughtServerRule_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("caught");
        QTest::addColumn<bool>("accepted");
        // Scheme, host and port all have to match; the path of the login address plays no part,
        // and host names compare without regard to case.
        QTest::newRow("same host https") << "https://127.0.0.1:1/index.php/login/flow" << "https://127.0.0.1:1" << true;
        QTest::newRow("same host, other case") << "https://Cloud.Example.org/index.php/login/flow" << "https://cloud.example.org" << true;
        QTest::newRow("https login, http answer") << "https://127.0.0.1:1/index.php/login/flow" << "http://127.0.0.1:1" << false;
        QTest::newRow("http login, https answer") << "http://127.0.0.1:1/index.php/login/flow" << "https://127.0.0.1:1" << false;
        QTest::newRow("another port") << "https://127.0.0.1:1/index.php/login/flow" << "https://127.0.0.1:2" << false;
        // A missing port stands for the default of its scheme, so naming 443 with https changes
        // nothing. Below, 80 is the default of http and does not match, and an address without a
        // port means 443, not 8443.
        QTest::newRow("the default port, named") << "https://example.org/index.php/login/flow" << "https://example.org:443" << true;
        QTest::newRow("the default port of the other scheme") << "https://example.org/index.php/login/flow" << "https://example.org:80" << false;
        QTest::newRow("no port for an explicit one") << "https://example.org:8443/index.php/login/flow" << "https://example.org" << false;
        QTest::newRow("http login, http answer") << "http://127.0.0.1:1/index.php/login/flow" << "http://127.0.0.1:1" << true;
        QTest::newRow("another host") << "https://127.0.0.1:1/index.php/login/flow" << "https://127.0.0.2:1" << false;
        // The caught name ends with the whole login host, so a comparison of endings alone would
        // let it through.
        QTest::newRow("a suffix of the host") << "https://example.org/index.php/login/flow" << "https://evil-example.org" << false;
        QTest::newRow("no host") << "https://127.0.0.1:1/index.php/login/flow" << "https://" << false;
        // What stands before the "@" is user information; the host of this address is evil.org.
        QTest::newRow("user-info trick") << "https://example.org/index.php/login/flow" << "https://example.org@evil.org" << false;
    }

    // Which caught servers the page takes, by the address the login ran at.
    void testCaughtServerRule()
    {
        QFETCH(QString, login);
        QFETCH(QString, caught);
        QFETCH(bool, accepted);
        QCOMPARE(WebViewPage::acceptsCaughtServer(QUrl(login), caught), accepted);
    }

    void testCertificate_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("loads");
        QTest::newRow("No") << int(QMessageBox::No) << false;
        QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
    }

    // A server whose certificate nobody vouches for: the question, No by default; No ends the load.
    void testCertificate()
    {
        QFETCH(int, answer);
        QFETCH(bool, loads);
        QTemporaryDir dir;
        TestServer server(dir.filePath(QStringLiteral("server")));
        server.setTls(true);
        QVERIFY(server.start());
        Answers answers;
        answers.answer = QMessageBox::StandardButton(answer);
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        // Set directly rather than through Answers::install(), because this test also needs the
        // informative text and the default button; answers just holds the reply and the texts.
        AskHook::setHandler([&](QDialog &dialog) {
            auto *box = qobject_cast<QMessageBox *>(&dialog);
            answers.asked.append(box->text() + QLatin1Char('|') + box->informativeText());
            defaultButton = box->standardButton(box->defaultButton());
            return int(answers.answer);
        });
        WebView view;
        view.resize(800, 600);
        view.show();
        QSignalSpy finished(view.page(), &QWebEnginePage::loadFinished);
        view.setUrl(urlAt(server, QStringLiteral("/index.php/login/flow")));
        // loadFinished also comes for a load that failed, with false as its argument, so the wait
        // ends for both answers.
        QVERIFY(waitUntil([&] { return !finished.isEmpty(); }));
        QCOMPARE(answers.asked.size(), 1);
        QCOMPARE(answers.asked.first(),
            QStringLiteral("Invalid certificate detected|The host \"%1\" provided an invalid certificate. Continue?").arg(server.url().host()));
        QCOMPARE(defaultButton, QMessageBox::No);
        QCOMPARE(finished.first().first().toBool(), loads);
        // After No the server must not have received the request at all; after Yes it must have.
        QCOMPARE(!requestsTo(server, "GET", "/index.php/login/flow").isEmpty(), loads);
        if (loads)
            QVERIFY(waitForForm(view));
    }

    // Over HTTPS a link to an http address is refused with the warning and the page stays; a link
    // that opens a new window goes to the system browser.
    void testLinks()
    {
        QTemporaryDir dir;
        TestServer server(dir.filePath(QStringLiteral("server")));
        server.setTls(true);
        QVERIFY(server.start());
        const QString plain = QStringLiteral("http://127.0.0.1:%1/index.php").arg(server.url().port());
        const QString help = urlAt(server, QStringLiteral("/index.php/help")).toString();
        // The links contain the server's port, so the page can be set up only after start(), and
        // it has to be done before the view loads it.
        server.setLoginPage(plain, help, QString(), false);
        Answers answers;
        // Yes lets the page load past the question about the server's certificate, which the same
        // handler answers.
        answers.answer = QMessageBox::Yes;
        answers.install();
        WebView view;
        view.resize(800, 600);
        view.show();
        const QUrl login = urlAt(server, QStringLiteral("/index.php/login/flow"));
        view.setUrl(login);
        QVERIFY(waitForForm(view));
        // Drops the certificate question, so that the list compared below holds just the warning
        // about the link.
        answers.asked.clear();

        runScript(view.page(), QStringLiteral("document.getElementById('httplink').click(); true"));
        QVERIFY(waitUntil([&] { return !answers.asked.isEmpty(); }));
        QCOMPARE(answers.asked, QStringList { QStringLiteral("Security warning|Can not follow non https link on a https website. "
                                                             "This might be a security issue. Please contact your administrator") });
        // Leaves time for a navigation that was not stopped to change the address before it is
        // compared.
        QTest::qWait(300);
        QCOMPARE(view.page()->url(), login);

        runScript(view.page(), QStringLiteral("document.getElementById('blanklink').click(); true"));
        QVERIFY(waitUntil([&] { return !_opened.isEmpty(); }));
        QCOMPARE(_opened, QList<QUrl> { QUrl(help) });
        QCOMPARE(view.page()->url(), login);
        // The new window's address went to the opener alone; the web view did not fetch it as
        // well.
        QVERIFY(requestsTo(server, "GET", "/index.php/help").isEmpty());
    }
};

VELDORA_WEBENGINE_TEST_MAIN(TestWebView)

#include "tst_webview.moc"
