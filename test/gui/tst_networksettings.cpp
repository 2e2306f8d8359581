// An account's network page: what it shows for each stored state (without saving), what each edit
// stores, the host field's bad input, the localhost note, and a real proxy (tinyproxy) that the fresh
// connection check goes through.
#include "settings/networksettings.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "debuglines.h"
#include "folderstatuspage.h"
#include "logcapture.h"
#include "loopbackproxy.h"
#include "screenshot.h"
#include "serverfixture.h"
#include "testkeychain.h"
#include "theme.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTest>

using namespace TWC;
using Setting = Account::AccountNetworkTransferLimitSetting;

// Makes the enum storable in a QVariant, which addColumn<Setting>() and QFETCH(Setting, ...) rely
// on. The macro specialises a template of Qt's, so it has to stand at global scope, outside the
// unnamed namespace below, and before the first data table that uses the type.
Q_DECLARE_METATYPE(Setting)

namespace {

// The search goes through all descendants and matches both object name and type, so a widget of
// another class under the same name also comes back as null. T may be a base class: the edits look
// up radio buttons and check boxes alike as QAbstractButton. The warning puts the missing name in
// the test output.
template <typename T>
T *child(QWidget &page, const QString &name)
{
    auto *w = page.findChild<T *>(name);
    if (!w)
        qWarning() << "no" << name;
    return w;
}

// The radio button of `group` (its object names) that is checked.
QString checkedOf(QWidget &page, const QStringList &names)
{
    // The names are tried in list order and the first checked button wins. With none checked the
    // result is an empty string, which equals no expected radio name in the tables, so the
    // comparison fails and doesn't pass by accident.
    for (const QString &name : names) {
        if (child<QRadioButton>(page, name)->isChecked())
            return name;
    }
    return {};
}

// These are object names in the page's form. The same strings stand as expected values in the data
// tables, so a renamed button has to be changed in both places.
const QStringList proxyRadios = { "noProxyRadioButton", "systemProxyRadioButton", "manualProxyRadioButton" };
const QStringList downloadRadios = { "noDownloadLimitRadioButton", "autoDownloadLimitRadioButton", "downloadLimitRadioButton" };
const QStringList uploadRadios = { "noUploadLimitRadioButton", "autoUploadLimitRadioButton", "uploadLimitRadioButton" };

} // namespace

// The test functions share the AccountManager singleton, the Theme singleton and one temporary
// configuration directory. Independence between data rows therefore comes from init() and
// cleanup(), which Qt Test runs around each row and not just around each function.
class TestNetworkSettings : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    // Installed anew by init() before each row. manualProxyCarriesTheCheck() reads the stored
    // proxy password back through it.
    TestKeychain _keychain;

    // An account that is never contacted: signed out before its first check.
    static AccountState *quietAccount(const QUrl &url)
    {
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(url);
        account->setCredentials(new KnownCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
        account->setDavUser(QStringLiteral("alice"));
        AccountState *state = AccountManager::instance()->addAccount(account);
        // This follows addAccount() directly, with no return to the event loop in between, so a
        // check that waits for the event loop can't have started yet.
        state->setState(AccountState::SignedOut);
        return state;
    }

    // Counts saves by the wording of the manager's debug lines, so it depends on the category
    // enabled in initTestCase(). If that wording changed, the tests expecting 0 would still pass;
    // edits(), which expects exactly 1, is what shows that the prefix still matches.
    static int saves(const LogCapture &log)
    {
        int count = 0;
        // A line starting with "Saving account state" also starts with "Saving account ", hence
        // the second condition. For one line of each kind the sum is 1 + 0 = 1, as each bool adds
        // 0 or 1.
        for (const QString &message : log.messages())
            count += message.startsWith(QLatin1String("Saving account ")) && !message.startsWith(QLatin1String("Saving account state"));
        return count;
    }

private slots:
    void initTestCase()
    {
        // Fusion ships with Qt itself, so widget metrics and screenshots don't follow the style of
        // the desktop the test runs on.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // Has to come before the first account is created, because accounts are saved below this
        // directory. A failure here makes Qt Test skip all the test functions, so they don't go on
        // with another configuration.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // Each save of an account is told by its debug line.
        TestLog::enableDebugLines("quillmere.gui.account.manager");
    }

    void init() { _keychain.install(); }

    void cleanup()
    {
        // Qt Test calls cleanup() after a failed row as well, so a forced row that stops at a
        // failed comparison can't leave the override on for the next one.
        Theme::instance()->setForceSystemNetworkProxyForTests(false);
        // Accounts must not survive a row: localhostNote() depends on which accounts are
        // configured, and one left from its "localhost" row would bring the note in the
        // "127example.org" row too.
        for (const AccountStatePtr &state : AccountManager::instance()->accounts())
            AccountManager::instance()->deleteAccount(state.data());
    }

    // The first five columns are what is stored in the account, the rest what the page must show
    // for it. Values are streamed in column order and their types must match exactly, which is why
    // the proxy types are cast to int. Plain string literals are turned into QString by Qt Test.
    void loading_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<Setting>("download");
        QTest::addColumn<Setting>("upload");
        QTest::addColumn<QString>("proxyRadio");
        QTest::addColumn<bool>("manualShown");
        QTest::addColumn<int>("shownPort");
        QTest::addColumn<int>("comboType");
        QTest::addColumn<QString>("downloadRadio");
        QTest::addColumn<QString>("uploadRadio");
        // The type box has no state of its own for the system proxy: it rests on HTTP, while the
        // stored port 3128 is still loaded into the hidden manual settings.
        QTest::newRow("system proxy") << int(QNetworkProxy::DefaultProxy) << 3128 << false << Setting::NoLimit
                                      << Setting::NoLimit << "systemProxyRadioButton" << false << 3128
                                      << int(QNetworkProxy::HttpProxy) << "noDownloadLimitRadioButton" << "noUploadLimitRadioButton";
        // A stored port 0 is shown as 8080. The account itself must keep 0, which loading() checks
        // after the page is built. The two limits differ here, and are swapped in the next row, so
        // mixed-up download and upload groups would be noticed.
        QTest::newRow("manual HTTP on port 0") << int(QNetworkProxy::HttpProxy) << 0 << false << Setting::AutoLimit
                                               << Setting::ManualLimit << "manualProxyRadioButton" << true << 8080
                                               << int(QNetworkProxy::HttpProxy) << "autoDownloadLimitRadioButton"
                                               << "uploadLimitRadioButton";
        QTest::newRow("SOCKS5") << int(QNetworkProxy::Socks5Proxy) << 1080 << false << Setting::ManualLimit
                                << Setting::AutoLimit << "manualProxyRadioButton" << true << 1080
                                << int(QNetworkProxy::Socks5Proxy) << "downloadLimitRadioButton" << "autoUploadLimitRadioButton";
        QTest::newRow("no proxy") << int(QNetworkProxy::NoProxy) << 3128 << false << Setting::NoLimit << Setting::NoLimit
                                  << "noProxyRadioButton" << false << 3128 << int(QNetworkProxy::HttpProxy)
                                  << "noDownloadLimitRadioButton" << "noUploadLimitRadioButton";
        // Branded to the system proxy: the group is disabled and nothing of the account's proxy is shown.
        QTest::newRow("forced system proxy") << int(QNetworkProxy::HttpProxy) << 3128 << true << Setting::NoLimit
                                             << Setting::NoLimit << "systemProxyRadioButton" << false << 8080
                                             << int(QNetworkProxy::HttpProxy) << "noDownloadLimitRadioButton"
                                             << "noUploadLimitRadioButton";
    }

    // Each stored state shows as it is, and loading saves nothing.
    void loading()
    {
        QFETCH(int, type);
        QFETCH(int, port);
        QFETCH(bool, forced);
        QFETCH(Setting, download);
        QFETCH(Setting, upload);
        QFETCH(QString, proxyRadio);
        QFETCH(bool, manualShown);
        QFETCH(int, shownPort);
        QFETCH(int, comboType);
        QFETCH(QString, downloadRadio);
        QFETCH(QString, uploadRadio);
        // Set before the page is constructed, since the first comparisons look at the page as its
        // constructor left it.
        Theme::instance()->setForceSystemNetworkProxyForTests(forced);
        AccountState *state = quietAccount(QUrl(QStringLiteral("https://cloud.example.org")));
        const AccountPtr account = state->account();
        account->setProxySettings(QNetworkProxy::ProxyType(type), QStringLiteral("proxy.example.org"), port, true,
            QStringLiteral("bob"), QStringLiteral("pr0xy"));
        account->setDownloadLimitSetting(download);
        // Both limits get a number whatever the setting is. The download box must therefore hold
        // 80 even in the rows where it is hidden.
        account->setDownloadLimit(80);
        account->setUploadLimitSetting(upload);
        account->setUploadLimit(10);

        // The capture starts after the account is set up and before the page exists, so it leaves
        // out saves made by the preparation and takes in those made by the page's constructor.
        LogCapture log(QStringLiteral("quillmere.gui.account.manager"));
        NetworkSettings page(account);
        QCOMPARE(page.objectName(), QStringLiteral("TWC__NetworkSettings"));
        QCOMPARE(checkedOf(page, proxyRadios), proxyRadio);
        // isVisibleTo() asks whether the widget would be visible if the page were shown. The page
        // isn't shown yet, so isVisible() would be false for each widget here.
        QCOMPARE(child<QWidget>(page, "manualSettings")->isVisibleTo(&page), manualShown);
        QCOMPARE(child<QGroupBox>(page, "proxyGroupBox")->isEnabled(), !forced);
        QCOMPARE(child<QSpinBox>(page, "portSpinBox")->value(), shownPort);
        // The entry's data carries the proxy type, so this comparison doesn't depend on the order
        // of the entries or on their translated text.
        QCOMPARE(child<QComboBox>(page, "typeComboBox")->currentData().toInt(), comboType);
        QCOMPARE(child<QLineEdit>(page, "hostLineEdit")->text(), forced ? QString() : QStringLiteral("proxy.example.org"));
        QCOMPARE(child<QLineEdit>(page, "passwordLineEdit")->text(), forced ? QString() : QStringLiteral("pr0xy"));
        QCOMPARE(child<QWidget>(page, "authWidgets")->isEnabled(), !forced);
        QCOMPARE(checkedOf(page, downloadRadios), downloadRadio);
        QCOMPARE(checkedOf(page, uploadRadios), uploadRadio);
        QCOMPARE(child<QSpinBox>(page, "downloadSpinBox")->value(), 80);
        QCOMPARE(child<QSpinBox>(page, "downloadSpinBox")->isVisibleTo(&page), download == Setting::ManualLimit);
        QCOMPARE(child<QLabel>(page, "downloadSpinBoxLabel")->isVisibleTo(&page), download == Setting::ManualLimit);
        QCOMPARE(child<QSpinBox>(page, "uploadSpinBox")->isVisibleTo(&page), upload == Setting::ManualLimit);
        QCOMPARE(saves(log), 0);
        // The account is the store: loading changed none of it.
        QCOMPARE(int(account->proxyType()), type);
        QCOMPARE(account->proxyPort(), port);

        page.resize(page.sizeHint());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Showing is a second occasion for a save: hostBadInput() expects one when a page with an
        // empty host is shown again. Here the account has a host, so the count stays 0.
        QCOMPARE(saves(log), 0);
        // The forced row would produce the same file name as the plain system proxy row and
        // overwrite its picture. For the other rows the name comes from the radio button:
        // "noProxyRadioButton" has 18 characters, and without the 11 of "RadioButton" it gives
        // "network-noProxy". The two manual rows share a button, so they are told apart by type.
        if (!forced) {
            const QString name = proxyRadio == QLatin1String("manualProxyRadioButton")
                ? (type == QNetworkProxy::Socks5Proxy ? QStringLiteral("socks5") : QStringLiteral("manual-http"))
                : proxyRadio.chopped(int(qstrlen("RadioButton")));
            TestHelpers::saveScreenshot(page, QStringLiteral("settings/network-") + name);
        }
    }

    // The account page without an account places the page too: nothing to load or store, no crash.
    void withoutAnAccount()
    {
        // The braces matter: with parentheses, this line would be parsed as the declaration of a
        // function taking a function that returns AccountPtr.
        NetworkSettings page { AccountPtr() };
        page.show();
        QVERIFY(!page.findChild<QGroupBox *>(QStringLiteral("proxyGroupBox"))->isEnabled());
        QVERIFY(!page.findChild<QGroupBox *>(QStringLiteral("downloadBox"))->isEnabled());
        QVERIFY(!page.findChild<QGroupBox *>(QStringLiteral("uploadBox"))->isEnabled());
    }

    // The first column is the object name of the widget to operate. The others give the whole
    // expected state and not just the changed value, so an edit that disturbs a neighbouring
    // setting fails as well.
    void edits_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("needsAuth");
        QTest::addColumn<Setting>("download");
        QTest::addColumn<int>("downloadLimit");
        QTest::addColumn<Setting>("upload");
        // Start: manual HTTP at proxy.example.org:3128, no login, no limits (80 and 10 in the boxes).
        const int http = QNetworkProxy::HttpProxy;
        // Turning the proxy off changes just the type. Host and port stay stored, so going back to
        // the manual proxy finds them again.
        QTest::newRow("no proxy") << "noProxyRadioButton" << int(QNetworkProxy::NoProxy) << "proxy.example.org" << 3128
                                  << false << Setting::NoLimit << 80 << Setting::NoLimit;
        QTest::newRow("system proxy") << "systemProxyRadioButton" << int(QNetworkProxy::DefaultProxy)
                                      << "proxy.example.org" << 3128 << false << Setting::NoLimit << 80 << Setting::NoLimit;
        QTest::newRow("SOCKS5") << "typeComboBox" << int(QNetworkProxy::Socks5Proxy) << "proxy.example.org" << 3128 << false
                                << Setting::NoLimit << 80 << Setting::NoLimit;
        QTest::newRow("host") << "hostLineEdit" << http << "other.example.org" << 3128 << false << Setting::NoLimit << 80
                              << Setting::NoLimit;
        QTest::newRow("port") << "portSpinBox" << http << "proxy.example.org" << 3129 << false << Setting::NoLimit << 80
                              << Setting::NoLimit;
        QTest::newRow("login needed") << "authRequiredcheckBox" << http << "proxy.example.org" << 3128 << true
                                      << Setting::NoLimit << 80 << Setting::NoLimit;
        QTest::newRow("download limit") << "downloadLimitRadioButton" << http << "proxy.example.org" << 3128 << false
                                        << Setting::ManualLimit << 80 << Setting::NoLimit;
        // The expected 81 is the starting 80 plus one step. Unlike the other rows, this one begins
        // with the manual limit already chosen.
        QTest::newRow("download step") << "downloadSpinBox" << http << "proxy.example.org" << 3128 << false
                                       << Setting::ManualLimit << 81 << Setting::NoLimit;
        QTest::newRow("upload automatic") << "autoUploadLimitRadioButton" << http << "proxy.example.org" << 3128 << false
                                          << Setting::NoLimit << 80 << Setting::AutoLimit;
    }

    // One edit, one save, and the account holds what the page shows.
    void edits()
    {
        QFETCH(QString, edit);
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, needsAuth);
        QFETCH(Setting, download);
        QFETCH(int, downloadLimit);
        QFETCH(Setting, upload);
        AccountState *state = quietAccount(QUrl(QStringLiteral("https://cloud.example.org")));
        const AccountPtr account = state->account();
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.org"), 3128, false, {}, {});
        account->setDownloadLimit(80);
        account->setUploadLimit(10);
        // The box is shown with a manual limit alone, so the setting is put in place before the
        // page loads the account.
        if (edit == QLatin1String("downloadSpinBox"))
            account->setDownloadLimitSetting(Setting::ManualLimit);
        NetworkSettings page(account);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        // Started once the page is on screen, so that the count below covers the edit and nothing
        // from loading or showing.
        LogCapture log(QStringLiteral("quillmere.gui.account.manager"));
        // The lower-case c in "checkBox" is how the login box is named in the form. click()
        // toggles the button and sends the same signals as a mouse click.
        if (edit.endsWith(QLatin1String("RadioButton")) || edit.endsWith(QLatin1String("checkBox"))) {
            child<QAbstractButton>(page, edit)->click();
        } else if (edit == QLatin1String("typeComboBox")) {
            child<QComboBox>(page, edit)->setCurrentIndex(1);
        } else if (edit == QLatin1String("hostLineEdit")) {
            // The selection makes the typed text replace the old host. Seventeen characters and
            // Return are sent for "other.example.org", yet one save is expected, so storing on
            // each keystroke would fail the test.
            auto *field = child<QLineEdit>(page, edit);
            field->setFocus();
            field->selectAll();
            QTest::keyClicks(field, host);
            QTest::keyClick(field, Qt::Key_Return);
        } else if (edit == QLatin1String("portSpinBox")) {
            auto *box = child<QSpinBox>(page, edit);
            box->setFocus();
            // The step from 3128 to 3129 and the Return after it must give one save together. For
            // the download box further down, the step alone has to store.
            box->stepUp();
            QTest::keyClick(box, Qt::Key_Return);
        } else if (edit == QLatin1String("downloadSpinBox")) {
            child<QSpinBox>(page, edit)->stepUp();
        }
        QCOMPARE(saves(log), 1);
        QCOMPARE(int(account->proxyType()), type);
        QCOMPARE(account->proxyHostName(), host);
        QCOMPARE(account->proxyPort(), port);
        QCOMPARE(account->proxyNeedsAuth(), needsAuth);
        QCOMPARE(account->downloadLimitSetting(), download);
        QCOMPARE(int(account->downloadLimit()), downloadLimit);
        QCOMPARE(account->uploadLimitSetting(), upload);
        QCOMPARE(int(account->uploadLimit()), 10);
        // Saved with the account.
        const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        // Reads the stored settings instead of the account object. An edit that set the account
        // but didn't write it would pass the comparisons above and fail here.
        QCOMPARE(settings->value(account->id() + QStringLiteral("/networkProxyType")).toInt(), type);
        QCOMPARE(settings->value(account->id() + QStringLiteral("/networkDownloadLimitSetting")).toInt(), int(download));
    }

    // Each row gives the typed text, the resulting proxy type and the host that is stored.
    // Surrounding blanks are removed in both outcomes, while refused text is otherwise kept as
    // typed, so the user can correct it.
    void hostBadInput_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("stored");
        const int none = QNetworkProxy::NoProxy;
        QTest::newRow("empty") << "" << none << "";
        QTest::newRow("blanks") << "   " << none << "";
        QTest::newRow("a scheme") << "http://h" << none << "http://h";
        // The brackets belong to URL notation and are dropped: "[::1]" is stored as the bare
        // address "::1", which a proxy's host name can hold.
        QTest::newRow("bracketed IPv6 loopback") << "[::1]" << int(QNetworkProxy::HttpProxy) << "::1";
        // Longer than DNS allows for a full name, so it can't be resolved.
        QTest::newRow("300 characters") << QString(300, QLatin1Char('a')) << none << QString(300, QLatin1Char('a'));
        // Put together from pieces because a plain C string would end at the NUL, leaving "pro", a
        // perfectly usable host name.
        QTest::newRow("a NUL") << QStringLiteral("pro") + QChar(0) + QStringLiteral("xy") << none
                               << QStringLiteral("pro") + QChar(0) + QStringLiteral("xy");
        QTest::newRow("a name") << " proxy.example.org " << int(QNetworkProxy::HttpProxy) << "proxy.example.org";
    }

    // A host the access manager could not use is saved as no proxy and outlined in red with a hint;
    // nothing is ever sent to the typed text.
    void hostBadInput()
    {
        QFETCH(QString, typed);
        QFETCH(int, type);
        QFETCH(QString, stored);
        AccountState *state = quietAccount(QUrl(QStringLiteral("https://cloud.example.org")));
        const AccountPtr account = state->account();
        // Set before, so that a refused host visibly takes the proxy away.
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 3128, false, {}, {});
        account->setProxyType(QNetworkProxy::NoProxy);
        NetworkSettings page(account);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        child<QRadioButton>(page, "manualProxyRadioButton")->click();
        QCOMPARE(account->networkAccessManager()->proxy().type(), QNetworkProxy::HttpProxy);
        auto *host = child<QLineEdit>(page, "hostLineEdit");
        host->setText(typed);
        // setText() doesn't send editingFinished, so the signal is sent by name. Setting the text
        // directly also gets the NUL and the 300 characters into the field without simulated keys.
        QMetaObject::invokeMethod(host, "editingFinished");
        QCOMPARE(int(account->proxyType()), type);
        QCOMPARE(account->proxyHostName(), stored);
        const bool refused = type == QNetworkProxy::NoProxy;
        QCOMPARE(host->styleSheet(), refused ? QStringLiteral("border: 1px solid red") : QString());
        QCOMPARE(host->toolTip().isEmpty(), !refused);
        // What the account's requests would go through: nothing, or the loopback address.
        const QNetworkProxy proxy = account->networkAccessManager()->proxy();
        QCOMPARE(int(proxy.type()), type);
        if (!refused)
            QCOMPARE(proxy.hostName(), stored);
        // True for the "empty" row alone; the row of three blanks isn't empty as typed and skips
        // this part.
        if (typed.isEmpty()) {
            TestHelpers::saveScreenshot(page, QStringLiteral("settings/network-manual-empty-host"));
            // Shown again by the application with no host: "No proxy", saved.
            page.hide();
            // A new capture after hide(), so the single save expected below is the one that
            // showing the page causes.
            LogCapture log(QStringLiteral("quillmere.gui.account.manager"));
            page.show();
            QCOMPARE(checkedOf(page, proxyRadios), QStringLiteral("noProxyRadioButton"));
            QCOMPARE(saves(log), 1);
            QCOMPARE(account->proxyType(), QNetworkProxy::NoProxy);
        }
    }

    // The page under test belongs to an account at cloud.example.org. These URLs are for a second
    // account, so the note must depend on the whole list of accounts and not on the page's own.
    void localhostNote_data()
    {
        QTest::addColumn<QString>("otherUrl");
        QTest::addColumn<bool>("shown");
        QTest::newRow("localhost") << "http://localhost:8080/" << true;
        QTest::newRow("127.0.0.2") << "http://127.0.0.2/" << true;
        QTest::newRow("IPv6 loopback") << "http://[::1]:8080/" << true;
        // Begins with the digits 127 but is an ordinary domain name, so a bare prefix comparison
        // would get this row wrong.
        QTest::newRow("127example.org") << "https://127example.org/" << false;
        QTest::newRow("LOCALHOST") << "https://LOCALHOST/" << true; // URL hosts come lower-cased
    }

    // Any configured account on this machine brings the note, with a manual proxy only.
    void localhostNote()
    {
        QFETCH(QString, otherUrl);
        QFETCH(bool, shown);
        AccountState *state = quietAccount(QUrl(QStringLiteral("https://cloud.example.org")));
        quietAccount(QUrl(otherUrl));
        NetworkSettings page(state->account());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto *note = child<QLabel>(page, "labelLocalhost");
        // Checked before the proxy type is touched: even with a local account the note stays
        // hidden until the manual proxy is chosen, and it has to go again when the proxy is turned
        // off.
        QVERIFY(!note->isVisible());
        child<QRadioButton>(page, "manualProxyRadioButton")->click();
        QCOMPARE(note->isVisible(), shown);
        child<QRadioButton>(page, "noProxyRadioButton")->click();
        QVERIFY(!note->isVisible());
    }

    // The running folders of the account take up a new limit at once.
    void limitsReachRunningFolders()
    {
        FolderStatusPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("f"));
        QVERIFY(folder);
        // A discovery that waits keeps the run going.
        ScriptedReply slow = scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice*"), 0);
        // Three seconds leave time for the limit changes below to happen while the run is still
        // busy.
        slow.delayMs = 3000;
        slow.count = -1;
        p.f.server.addScriptedReply(slow);
        folder->startSync();
        QTRY_VERIFY(folder->isBusy());
        // Set before the page is built, so the page loads 80 and choosing the manual limit has a
        // known number to pass on.
        p.f.account->setDownloadLimit(80);
        NetworkSettings page(p.f.account);
        child<QAbstractButton>(page, "downloadLimitRadioButton")->click();
        // The page counts in thousands of bytes and the engine in bytes, with a factor of 1000 and
        // not 1024: 80 becomes 80000, and 120 below becomes 120000.
        QCOMPARE(folder->syncEngine().downloadLimit(), 80 * 1000);
        child<QSpinBox>(page, "downloadSpinBox")->setValue(120);
        QCOMPARE(folder->syncEngine().downloadLimit(), 120 * 1000);
        child<QAbstractButton>(page, "autoUploadLimitRadioButton")->click();
        // An automatic limit reaches the engine as a negative number. Just the sign is tested, not
        // the value.
        QVERIFY(folder->syncEngine().uploadLimit() < 0);
        // Later requests no longer get the slow reply, and the wait lets the run end before the
        // page and the fixture are destroyed.
        p.f.server.clearScriptedReplies();
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), 20000);
    }

    // A manual proxy typed on the page: the fresh connection check goes through it with the login, and
    // the password goes to the keychain, never into the settings file.
    void manualProxyCarriesTheCheck()
    {
        // This name replaces the host in the account's URL below, so it has to lead back to this
        // machine for the check to reach the fixture's server.
        const QString hostName = LoopbackProxy::loopbackHostName();
        if (hostName.isEmpty())
            QSKIP("the host name does not resolve to loopback addresses only");
        const QByteArray proxyUser = "bob";
        const QByteArray proxyPassword = "pr0xy-s3cret";
        LoopbackProxy proxy;
        QVERIFY2(proxy.start(proxyUser, proxyPassword), "tinyproxy did not start (scripts/setup.sh installs it)");
        ServerFixture<KnownCredentials> f;
        QVERIFY(f.start());
        AccountPtr account = AccountManager::createAccount();
        QUrl url = f.server.url();
        url.setHost(hostName);
        account->setUrl(url);
        account->setCredentials(new KnownCredentials(f.user, f.password));
        account->setDavUser(f.user);
        AccountState *state = AccountManager::instance()->addAccount(account);
        // First a connection without a proxy. The empty proxy log after it is the baseline that
        // gives the later log line its meaning.
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), 10000);
        QVERIFY(!proxy.log().contains("Established connection"));

        NetworkSettings page(account);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The fields are filled while "No proxy" is still selected, so the manual proxy comes into
        // force complete with port and login when its button is clicked at the end.
        child<QLineEdit>(page, "hostLineEdit")->setText(QStringLiteral("127.0.0.1"));
        child<QSpinBox>(page, "portSpinBox")->setValue(proxy.port());
        child<QLineEdit>(page, "userLineEdit")->setText(QString::fromUtf8(proxyUser));
        child<QLineEdit>(page, "passwordLineEdit")->setText(QString::fromUtf8(proxyPassword));
        // Still without a proxy: the check this save starts goes straight to the server.
        child<QCheckBox>(page, "authRequiredcheckBox")->click();
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), 10000);
        QVERIFY(!proxy.log().contains("Established connection"));
        // Forgets the requests of the direct checks, so the GET looked for below was received
        // after this point.
        f.server.clearRequests();
        child<QRadioButton>(page, "manualProxyRadioButton")->click();
        QCOMPARE(account->networkAccessManager()->proxy().type(), QNetworkProxy::HttpProxy);

        // The log is waited for before the state, because the account may still count as connected
        // from the direct check. A request without the right login would be answered with 407
        // before the proxy opened a connection, so this line also shows that the login was sent.
        QTRY_VERIFY2_WITH_TIMEOUT(proxy.log().contains("Established connection"), proxy.log().mid(1100, 2500).constData(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), 10000);
        QVERIFY(!requestsTo(f.server, "GET").isEmpty());
        // The proxy's login stays with the proxy.
        QVERIFY(lastRequest(f.server).header("Proxy-Authorization").isEmpty());

        const QString service = Theme::instance()->appName();
        const QString key = account->userIdAtHostWithPort() + QStringLiteral("_proxy_password");
        // Retried, because the password may be written to the keychain after the click has
        // returned.
        QTRY_COMPARE(_keychain->value(service, key), proxyPassword);
        // Searches the raw bytes of the file, so the password would be found under whatever key it
        // was stored. The user name compared next is present in the settings, which shows that the
        // proxy login was saved and the password deliberately left out.
        QVERIFY(!TestFiles::readFile(ConfigFile().configFile()).contains(proxyPassword));
        const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        QCOMPARE(settings->value(account->id() + QStringLiteral("/networkProxyUser")).toString(), QString::fromUtf8(proxyUser));
    }
};

// Creates the QApplication the widgets need and runs the private slots. As the Q_OBJECT class is
// defined in this source file, moc's output has to be included after it.
QTEST_MAIN(TestNetworkSettings)
#include "tst_networksettings.moc"
