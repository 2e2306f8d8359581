// The account wizard's pages against the test server: the server address as typed or pasted,
// the address branding, the user and password page, login flow v2 and the terms of service.

#include "account.h"
#include "accountmanager.h"
#include "askhook.h"
#include "configfile.h"
#include "creds/abstractcredentials.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "screenshot.h"
#include "serverhelpers.h"
#include "testkeychain.h"
#include "theme.h"
#include "webenginemain.h"
#include "wizard/flow2authcredspage.h"
#include "wizard/flow2authwidget.h"
#include "wizard/postfixlineedit.h"
#include "wizard/tarnwicksetuppage.h"
#include "wizard/tarnwicksetupwizard.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/termsofservicecheckwidget.h"
#include "wizard/termsofservicewizardpage.h"
#include "wizard/wizardcommon.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

using namespace TWC;
using namespace TWC::WizardCommon;

namespace {

const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("secret-pw");
const QString invalidAddress = QStringLiteral("Server address does not seem to be valid");

bool waitUntil(const std::function<bool()> &done, int timeoutMs = 15000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(10);
    return done();
}

class Receiver : public QObject {
    Q_OBJECT
public slots:
    void done(int) { }
};

// One run of the wizard on a test server of its own.
struct WizardRun
{
    QTemporaryDir dir;
    TestServer server { dir.filePath(QStringLiteral("server")) };
    Receiver receiver;
    TarnwickWizard *wizard = nullptr;

    bool start(const QString &version)
    {
        server.addUser(user, password, QStringLiteral("Alice"));
        server.setStatus(TestServer::statusWith(version));
        return server.start();
    }

    void run()
    {
        TarnwickSetupWizard::runWizard(&receiver, SLOT(done(int)));
        wizard = TarnwickSetupWizard::runningWizardForTests();
    }

    ~WizardRun()
    {
        if (TarnwickWizard *running = TarnwickSetupWizard::runningWizardForTests()) {
            running->reject();
            waitUntil([] { return !TarnwickSetupWizard::runningWizardForTests(); }, 5000);
        }
    }

    template<typename T = QWidget>
    T *on(int pageId, const QString &name) const
    {
        return wizard->page(pageId)->findChild<T *>(name);
    }
    QString shownError(int pageId) const
    {
        auto *label = on<QLabel>(pageId, QStringLiteral("errorLabel"));
        return label && !label->isHidden() ? label->text() : QString();
    }
    bool toPage(int pageId)
    {
        wizard->setTWUrl(server.url().toString(QUrl::StripTrailingSlash));
        wizard->next();
        return waitUntil([&] { return wizard->currentId() == pageId; });
    }
};

} // namespace

class TestWizardPages : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    TestKeychain _keychain;
    std::unique_ptr<FolderMan> _folderMan;
    QList<QUrl> _opened;
    const QString _editionServer = Theme::instance()->overrideServerUrl();

    void resetBranding()
    {
        Theme::instance()->setOverrideServerUrl(_editionServer);
        Theme::instance()->setForceOverrideServerUrl(false);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
        _folderMan = std::make_unique<FolderMan>();
        resetBranding();
    }

    void init()
    {
        // A question no test expects is closed unanswered, never left waiting.
        AskHook::setHandler([](QDialog &) { return int(QDialog::Rejected); });
        _keychain.install();
        _opened.clear();
        Utility::setBrowserOpenerForTests([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
    }

    void cleanup()
    {
        AskHook::setHandler({});
        Utility::setBrowserOpenerForTests({});
        resetBranding();
    }

    void cleanupTestCase()
    {
        _folderMan.reset();
        AccountManager::instance()->shutdown();
    }

    void testAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("checked"); // the address the check ran for; empty: refused
        const QString n = QStringLiteral("%PORT%");
        QTest::newRow("host and port") << "127.0.0.1:" + n << true << "https://127.0.0.1:" + n << "https://127.0.0.1:" + n;
        QTest::newRow("index.php typed") << "127.0.0.1:" + n + "/index.php" << true << "https://127.0.0.1:" + n + "/"
                                         << "https://127.0.0.1:" + n + "/";
        QTest::newRow("index.php pasted") << "http://127.0.0.1:" + n + "/index.php" << false << "http://127.0.0.1:" + n + "/"
                                          << "http://127.0.0.1:" + n + "/";
        QTest::newRow("DAV path pasted") << "http://127.0.0.1:" + n + "/remote.php/dav/files/alice/" << false
                                         << "http://127.0.0.1:" + n << "http://127.0.0.1:" + n;
        QTest::newRow("DAV path without its slash") << "http://127.0.0.1:" + n + "/remote.php/dav/files/alice" << false
                                                    << "http://127.0.0.1:" + n << "http://127.0.0.1:" + n;
        QTest::newRow("http kept") << "http://127.0.0.1:" + n << true << "http://127.0.0.1:" + n << "http://127.0.0.1:" + n;
        QTest::newRow("IPv6") << "[::1]:" + n << false << "https://[::1]:" + n << "https://[::1]:" + n;
        QTest::newRow("spaced") << "  127.0.0.1:" + n + " " << false << "https://127.0.0.1:" + n << "https://127.0.0.1:" + n;
        QTest::newRow("user-info leaves the address") << "http://alice:s3cret@127.0.0.1:" + n << false
                                                      << "http://alice:s3cret@127.0.0.1:" + n << "http://127.0.0.1:" + n;
        QTest::newRow("3000 characters") << "http://127.0.0.1:" + n + "/" + QString(3000, QLatin1Char('a')) << false
                                         << "http://127.0.0.1:" + n + "/" + QString(3000, QLatin1Char('a'))
                                         << "http://127.0.0.1:" + n + "/" + QString(3000, QLatin1Char('a'));
        QTest::newRow("empty") << QString() << false << QString() << QString();
        QTest::newRow("white space only") << "   " << false << QString() << QString();
        QTest::newRow("ftp") << "ftp://x" << false << "ftp://x" << QString();
        QTest::newRow("bare scheme") << "https://" << false << "https://" << QString();
        QTest::newRow("javascript") << "javascript:alert(1)" << false << "javascript:alert(1)" << QString();
        QTest::newRow("space in the host") << "https://a b" << false << "https://a b" << QString();
        QTest::newRow("NUL byte") << QStringLiteral("https://127.0.0.1") + QChar(0) + ":" + n << false
                                  << QStringLiteral("https://127.0.0.1") + QChar(0) + ":" + n << QString();
    }

    // What the address page makes of a typed or pasted address, and what it sends to be checked:
    // one check per press, never one for an address that cannot be a server's.
    void testAddress()
    {
        QFETCH(QString, text);
        QFETCH(bool, typed);
        QFETCH(QString, field);
        QFETCH(QString, checked);
        WizardRun run;
        QVERIFY(run.start(QStringLiteral("11.0.0.0")));
        run.run();
        const QString port = QString::number(run.server.url().port());
        text.replace(QLatin1String("%PORT%"), port);
        field.replace(QLatin1String("%PORT%"), port);
        checked.replace(QLatin1String("%PORT%"), port);
        run.wizard->account()->setDavUser(user);
        QSignalSpy checks(run.wizard, &TarnwickWizard::determineAuthType);
        auto *edit = run.on<QLineEdit>(Page_ServerSetup, QStringLiteral("leUrl"));
        edit->clear();
        if (typed)
            QTest::keyClicks(edit, text);
        else
            edit->setText(text);
        emit edit->editingFinished();
        QCOMPARE(edit->text(), field);
        run.wizard->next();
        // Pressed again while the check runs: still one check.
        run.wizard->next();
        if (checked.isEmpty()) {
            QCOMPARE(checks.size(), 0);
            QCOMPARE(run.shownError(Page_ServerSetup), invalidAddress);
            if (QTest::currentDataTag() == QByteArrayLiteral("bare scheme"))
                TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("wizard-serversetup-invalid"));
            return;
        }
        QCOMPARE(checks.size(), 1);
        QCOMPARE(checks.first().first().toUrl(), QUrl::fromUserInput(checked));
        QCOMPARE(edit->text(), checked);
        QVERIFY(!run.wizard->page(Page_ServerSetup)->isComplete());
        if (QTest::currentDataTag() == QByteArrayLiteral("host and port"))
            TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("wizard-serversetup-checking"));
        QVERIFY(waitUntil([&] { return run.wizard->currentId() != Page_ServerSetup || !run.shownError(Page_ServerSetup).isEmpty(); }));
        QCOMPARE(checks.size(), 1);
        if (QTest::currentDataTag() == QByteArrayLiteral("user-info leaves the address")) {
            QCOMPARE(run.wizard->field(QStringLiteral("TWUser")).toString(), user);
            QCOMPARE(run.wizard->field(QStringLiteral("TWPasswd")).toString(), QStringLiteral("s3cret"));
        }
    }

    // The proxy button waits for an address; an empty field is not complete.
    void testAddressButtons()
    {
        WizardRun run;
        QVERIFY(run.start(QStringLiteral("11.0.0.0")));
        run.run();
        auto *edit = run.on<QLineEdit>(Page_ServerSetup, QStringLiteral("leUrl"));
        edit->clear();
        QAbstractButton *proxy = run.wizard->button(QWizard::CustomButton3);
        QVERIFY(!proxy->isEnabled());
        QVERIFY(!run.wizard->button(QWizard::NextButton)->isEnabled());
        QTest::keyClicks(edit, QStringLiteral("h"));
        QVERIFY(proxy->isEnabled());
        QVERIFY(run.wizard->button(QWizard::NextButton)->isEnabled());
        // A second Next after a passed check, the address unchanged, moves on without a new check.
        edit->setText(run.server.url().toString());
        run.wizard->next();
        QVERIFY(waitUntil([&] { return run.wizard->currentId() == Page_HttpCreds; }));
        run.wizard->back();
        QSignalSpy checks(run.wizard, &TarnwickWizard::determineAuthType);
        run.wizard->next();
        QCOMPARE(run.wizard->currentId(), int(Page_HttpCreds));
        QCOMPARE(checks.size(), 0);
    }

    // The suffix stays out of the text, and is drawn after it.
    void testPostfixLineEdit()
    {
        PostfixLineEdit edit;
        edit.resize(300, 30);
        const int marginBefore = edit.textMargins().right();
        edit.setPostfix(QStringLiteral("/quillmere"));
        QCOMPARE(edit.textMargins().right(), marginBefore + edit.fontMetrics().horizontalAdvance(QStringLiteral("/quillmere")) + 4);
        edit.setFullText(QStringLiteral("cloud.example.org/quillmere"));
        QCOMPARE(edit.text(), QStringLiteral("cloud.example.org"));
        QCOMPARE(edit.fullText(), QStringLiteral("cloud.example.org/quillmere"));
        edit.setFullText(QStringLiteral("cloud.example.org/Quillmere"));
        QCOMPARE(edit.text(), QStringLiteral("cloud.example.org/Quillmere"));

        const QImage plain = [] {
            PostfixLineEdit bare;
            bare.resize(300, 30);
            return bare.grab().toImage();
        }();
        edit.clear();
        const QImage withSuffix = edit.grab().toImage();
        TestHelpers::saveScreenshot(withSuffix, QStringLiteral("wizard-postfixlineedit"));
        // Only the right part, where the suffix goes, differs from a field without one.
        bool differsRight = false;
        bool differsLeft = false;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                if (plain.pixel(x, y) != withSuffix.pixel(x, y))
                    (x > plain.width() / 2 ? differsRight : differsLeft) = true;
            }
        }
        QVERIFY(differsRight);
        QVERIFY(!differsLeft);
    }

    void testBranding_data()
    {
        QTest::addColumn<QString>("servers");
        QTest::addColumn<bool>("forced");
        QTest::newRow("one forced server") << "%URL%" << true;
        QTest::newRow("a list") << R"([{"name":"Ours","url":"%URL%"},{"name":"Empty","url":""}])" << true;
        QTest::newRow("a broken list") << R"([{"name":"Ours","url":)" << true;
        QTest::newRow("one forced server, unreachable") << "http://127.0.0.1:1" << true;
    }

    // The edition's servers: one forced server is checked on entry, a list is a choice, and a
    // broken list is an address that is refused.
    void testBranding()
    {
        QFETCH(QString, servers);
        QFETCH(bool, forced);
        WizardRun run;
        QVERIFY(run.start(QStringLiteral("11.0.0.0")));
        const QString base = run.server.url().toString(QUrl::StripTrailingSlash);
        servers.replace(QLatin1String("%URL%"), base);
        Theme::instance()->setOverrideServerUrl(servers);
        Theme::instance()->setForceOverrideServerUrl(forced);
        run.run();
        auto *page = qobject_cast<TarnwickSetupPage *>(run.wizard->page(Page_ServerSetup));
        auto *combo = run.on<QComboBox>(Page_ServerSetup, QStringLiteral("comboBox"));
        auto *edit = run.on<QLineEdit>(Page_ServerSetup, QStringLiteral("leUrl"));
        const QByteArray tag = QTest::currentDataTag();
        if (tag == "one forced server") {
            QVERIFY(!edit->isEnabled());
            QVERIFY(combo->isHidden());
            QVERIFY(waitUntil([&] { return run.wizard->currentId() == Page_HttpCreds; }));
            QCOMPARE(run.wizard->account()->url().port(), run.server.url().port());
        } else if (tag == "a list") {
            QVERIFY(edit->isHidden());
            QCOMPARE(combo->count(), 2);
            QCOMPARE(combo->itemText(0), QStringLiteral("Ours"));
            TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("wizard-serversetup-list"));
            combo->setCurrentIndex(1);
            edit->clear();
            QVERIFY(!page->isComplete());
            combo->setCurrentIndex(0);
            QVERIFY(page->isComplete());
            QCOMPARE(page->url(), base);
            run.wizard->next();
            QVERIFY(waitUntil([&] { return run.wizard->currentId() == Page_HttpCreds; }));
        } else if (tag == "one forced server, unreachable") {
            // Not a dead end: the reason, the address read-only, Retry, Cancel and the proxy.
            QVERIFY(waitUntil([&] { return !run.shownError(Page_ServerSetup).isEmpty(); }, 15000));
            QVERIFY2(run.shownError(Page_ServerSetup).contains(QStringLiteral("Connection refused")),
                qPrintable(run.shownError(Page_ServerSetup)));
            QVERIFY(page->isVisible());
            QVERIFY(!edit->isEnabled());
            QAbstractButton *retry = run.wizard->button(QWizard::CommitButton);
            QVERIFY(waitUntil([&] { return retry->isVisible() && retry->isEnabled(); }));
            QCOMPARE(retry->text(), QStringLiteral("Retry"));
            QVERIFY(run.wizard->button(QWizard::CancelButton)->isVisible());
            QVERIFY(run.wizard->button(QWizard::CustomButton3)->isVisible());
            TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("wizard-serversetup-forced-unreachable"));
            retry->click();
            QVERIFY(waitUntil([&] { return retry->isVisible() && !run.shownError(Page_ServerSetup).isEmpty(); }, 15000));
            QCOMPARE(run.wizard->currentId(), int(Page_ServerSetup));
            run.wizard->button(QWizard::CancelButton)->click();
            QVERIFY(waitUntil([] { return !TarnwickSetupWizard::runningWizardForTests(); }));
            return;
        } else {
            QVERIFY(waitUntil([&] { return !run.shownError(Page_ServerSetup).isEmpty(); }, 3000)
                || run.wizard->currentId() == Page_ServerSetup);
            QCOMPARE(run.wizard->currentId(), int(Page_ServerSetup));
        }
        // Only our server heard anything.
        QVERIFY(!run.server.requests().isEmpty() || tag == "a broken list");
    }

    void testAppPasswordLink_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("path");
        QTest::newRow("10: none") << "10.0.0.0" << QString();
        QTest::newRow("11") << "11.0.0.0" << "/index.php/settings/user/security#security";
    }

    // The link to the server's app-password page, by version; it opens in the browser.
    void testAppPasswordLink()
    {
        QFETCH(QString, version);
        QFETCH(QString, path);
        WizardRun run;
        QVERIFY(run.start(version));
        run.run();
        QVERIFY(run.toPage(Page_HttpCreds));
        auto *token = run.on<QLabel>(Page_HttpCreds, QStringLiteral("tokenLabel"));
        QCOMPARE(!token->isHidden(), !path.isEmpty());
        if (path.isEmpty())
            return;
        QString link = run.server.url().toString();
        link.chop(1);
        link += path;
        QVERIFY2(token->text().contains(link), qPrintable(token->text()));
        emit token->linkActivated(link);
        QCOMPARE(_opened, QList<QUrl> { QUrl(link) });
    }

    // While a test of the login runs, Next waits; one press, one test. Back clears the fields.
    void testCredentialsOneTestAtATime()
    {
        WizardRun run;
        QVERIFY(run.start(QStringLiteral("11.0.0.0")));
        ScriptedReply slow = scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice*"), 0);
        slow.delayMs = 1500;
        run.server.addScriptedReply(slow);
        run.run();
        QVERIFY(run.toPage(Page_HttpCreds));
        run.wizard->setField(QStringLiteral("TWUser"), user);
        run.wizard->setField(QStringLiteral("TWPasswd"), password);
        QSignalSpy tests(run.wizard, &TarnwickWizard::connectToTWUrl);
        run.wizard->next();
        QVERIFY(!run.wizard->button(QWizard::NextButton)->isEnabled());
        run.wizard->next();
        run.wizard->next();
        QCOMPARE(tests.size(), 1);
        QVERIFY(waitUntil([&] { return run.wizard->currentId() == Page_AdvancedSetup; }));
        QCOMPARE(tests.size(), 1);
        // One login test; the folder page's size request is not one.
        int loginTests = 0;
        for (const LoggedRequest &r : requestsBelow(run.server, "/remote.php/dav/files/alice"))
            loginTests += r.body.contains("getlastmodified") ? 1 : 0;
        QCOMPARE(loginTests, 1);
        run.wizard->back();
        run.wizard->back();
        QCOMPARE(run.wizard->currentId(), int(Page_ServerSetup));
        QCOMPARE(run.wizard->field(QStringLiteral("TWPasswd")).toString(), QString());
    }

    // Login flow v2 in the wizard: the login page opens in the browser, "Copy Link" holds its
    // message for three countdown updates, and the server's grant leads on to the folders.
    void testLoginFlow()
    {
        WizardRun run;
        QVERIFY(run.start(QStringLiteral("16.0.0.0")));
        run.run();
        QVERIFY(run.toPage(Page_Flow2AuthCreds));
        auto *page = qobject_cast<Flow2AuthCredsPage *>(run.wizard->page(Page_Flow2AuthCreds));
        Flow2AuthWidget *widget = page->loginWidget();
        QVERIFY(waitUntil([&] { return _opened.size() == 1; }));
        QVERIFY(_opened.first().path().startsWith(QStringLiteral("/index.php/login/v2/flow/")));
        auto *status = widget->findChild<QLabel *>(QStringLiteral("statusLabel"));
        auto *copy = widget->findChild<QPushButton *>(QStringLiteral("copyLinkButton"));
        auto *open = widget->findChild<QPushButton *>(QStringLiteral("openLinkButton"));
        QVERIFY(waitUntil([&] { return status->text().startsWith(QStringLiteral("Waiting for authorization\u2026 (")); }));
        QVERIFY(!run.wizard->page(Page_Flow2AuthCreds)->isComplete());
        TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("wizard-flow2auth-waiting"));

        // The countdown's updates, by hand: three pass over the copied message, the fourth shows.
        widget->slotStatusChanged(Flow2Auth::CopiedLinkToClipboard, 0);
        TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("wizard-flow2auth-copied"));
        for (int i = 0; i < 3; ++i) {
            widget->slotStatusChanged(Flow2Auth::WaitingForPoll, 20 - i);
            QCOMPARE(status->text(), QStringLiteral("Link copied to clipboard."));
            QVERIFY(!copy->isEnabled() && !open->isEnabled());
        }
        widget->slotStatusChanged(Flow2Auth::WaitingForPoll, 17);
        QCOMPARE(status->text(), QStringLiteral("Waiting for authorization\u2026 (17)"));
        QVERIFY(copy->isEnabled() && open->isEnabled());
        // A poll resets the count at once.
        widget->slotStatusChanged(Flow2Auth::CopiedLinkToClipboard, 0);
        widget->slotStatusChanged(Flow2Auth::PollingNow, 0);
        QCOMPARE(status->text(), QStringLiteral("Polling for authorization\u2026"));
        widget->slotStatusChanged(Flow2Auth::WaitingForPoll, 16);
        QCOMPARE(status->text(), QStringLiteral("Waiting for authorization\u2026 (16)"));

        // The real button: the link goes to the clipboard.
        QGuiApplication::clipboard()->clear();
        copy->click();
        QVERIFY(waitUntil([&] { return QGuiApplication::clipboard()->text().contains(QStringLiteral("/index.php/login/v2/flow/")); }));

        QVERIFY(!run.server.grantLoginFlow(user).isEmpty());
        emit run.wizard->onActivate();
        QVERIFY(waitUntil([&] { return run.wizard->currentId() == Page_AdvancedSetup; }));
        QCOMPARE(run.wizard->account()->credentials()->user(), user);
    }

    // One connection test at a time: a second login result while the first is tested starts none.
    void testLoginFlowOneTestAtATime()
    {
        WizardRun run;
        QVERIFY(run.start(QStringLiteral("16.0.0.0")));
        run.run();
        QVERIFY(run.toPage(Page_Flow2AuthCreds));
        auto *page = qobject_cast<Flow2AuthCredsPage *>(run.wizard->page(Page_Flow2AuthCreds));
        QVERIFY(page);
        ScriptedReply slow = scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/*"), 0);
        slow.delayMs = 1500;
        run.server.addScriptedReply(slow);
        QSignalSpy tests(run.wizard, &TarnwickWizard::connectToTWUrl);
        page->slotFlow2AuthResult(Flow2Auth::LoggedIn, QString(), user, password);
        page->slotFlow2AuthResult(Flow2Auth::LoggedIn, QString(), user, QStringLiteral("second"));
        page->slotFlow2AuthResult(Flow2Auth::LoggedIn, QString(), QStringLiteral("mallory"), QStringLiteral("third"));
        QTest::qWait(300);
        QCOMPARE(tests.size(), 1);
    }

    void testLoginFlowBadPoll_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not JSON") << QByteArray("<html>no</html>");
        QTest::newRow("an error page") << QByteArray("{\"ocs\":");
    }

    // A poll answer that cannot be a login: the error on the page; "Open Browser" starts afresh.
    void testLoginFlowBadPoll()
    {
        QFETCH(QByteArray, body);
        WizardRun run;
        QVERIFY(run.start(QStringLiteral("16.0.0.0")));
        run.server.addScriptedReply(scripted("POST", QStringLiteral("/index.php/login/v2/poll"), 200, body,
            { { "Content-Type", "application/json" } }));
        run.run();
        QVERIFY(run.toPage(Page_Flow2AuthCreds));
        QVERIFY(waitUntil([&] { return _opened.size() == 1; }));
        emit run.wizard->onActivate();
        auto *error = qobject_cast<Flow2AuthCredsPage *>(run.wizard->page(Page_Flow2AuthCreds))
                          ->loginWidget()
                          ->findChild<QLabel *>(QStringLiteral("errorLabel"));
        QVERIFY(waitUntil([&] { return !error->isHidden(); }));
        QVERIFY(!error->text().isEmpty());
        QCOMPARE(run.wizard->currentId(), int(Page_Flow2AuthCreds));
        TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("wizard-flow2auth-error"));
        const qsizetype tokens = requestsTo(run.server, "POST").size();
        run.wizard->page(Page_Flow2AuthCreds)->findChild<QPushButton *>(QStringLiteral("openLinkButton"))->click();
        QVERIFY(error->isHidden());
        QVERIFY(waitUntil([&] { return _opened.size() == 2; }));
        QVERIFY(requestsTo(run.server, "POST").size() > tokens);
    }

    // The terms of service: page 5 until a check finds them signed; a failed check is no signature;
    // the window becoming active checks at once; Back stops the countdown.
    void testTermsOfService()
    {
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(7500));
        WizardRun run;
        QVERIFY(run.start(QStringLiteral("11.0.0.0")));
        run.server.setTermsOfService(0);
        run.run();
        QVERIFY(run.toPage(Page_HttpCreds));
        run.wizard->setField(QStringLiteral("TWUser"), user);
        run.wizard->setField(QStringLiteral("TWPasswd"), password);
        run.wizard->next();
        QVERIFY(waitUntil([&] { return run.wizard->currentId() == Page_TermsOfService; }));
        QCOMPARE(_opened, QList<QUrl> { run.wizard->account()->url() });
        auto *page = run.wizard->page(Page_TermsOfService);
        auto *status = page->findChild<QLabel *>(QStringLiteral("statusLabel"));
        auto *timer = page->findChild<QTimer *>(QStringLiteral("pollTimer"));
        QVERIFY(timer && timer->isActive());
        QVERIFY(waitUntil([&] { return !status->isHidden(); }, 3000));
        QCOMPARE(status->text(), QStringLiteral("Waiting for terms to be accepted\u2026 (6)"));
        QVERIFY(!page->isComplete());
        TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("wizard-termsofservice-countdown"));

        const auto termsChecks = [&] {
            return requestsTo(run.server, "GET").size();
        };
        // An error page, a cut answer and a 500 are no signature, though none says "must sign".
        run.server.setTermsOfService(1);
        const QString terms = QStringLiteral("/ocs/v2.php/apps/terms_of_service/terms");
        ScriptedReply cut = scripted("GET", terms, 200, QByteArray(R"({"ocs":{"data":{"hasSigned":true}}})"));
        cut.cutAfterBodyBytes = 0;
        for (const ScriptedReply &reply : { scripted("GET", terms, 500), scripted("GET", terms, 200, QByteArray("<html>maintenance</html>")), cut }) {
            run.server.addScriptedReply(reply);
            const qsizetype before = termsChecks();
            emit run.wizard->onActivate();
            QVERIFY(waitUntil([&] { return termsChecks() > before; }));
            QTest::qWait(200);
            QCOMPARE(run.wizard->currentId(), int(Page_TermsOfService));
        }

        // Back: no more countdown; forward again: a new check, the browser again, the full countdown.
        run.wizard->back();
        QVERIFY(!timer->isActive());
        run.server.setTermsOfService(0);
        run.wizard->next();
        QVERIFY(waitUntil([&] { return run.wizard->currentId() == Page_TermsOfService; }));
        QCOMPARE(_opened.size(), 2);
        QVERIFY(timer->isActive());
        QVERIFY(waitUntil([&] { return status->text() == QStringLiteral("Waiting for terms to be accepted\u2026 (6)"); }, 3000));

        // Signed: the countdown's own check, when it reaches 0, moves on to the folders.
        run.server.setTermsOfService(1);
        QVERIFY(waitUntil([&] { return status->text() == QStringLiteral("Polling\u2026"); }, 9000));
        QVERIFY(waitUntil([&] { return run.wizard->currentId() == Page_AdvancedSetup; }));
    }
};

VELDORA_WEBENGINE_TEST_MAIN(TestWizardPages)
#include "tst_wizardpages.moc"
