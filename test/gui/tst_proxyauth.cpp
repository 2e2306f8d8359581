// Proxy logins: the handler every account asks, through a real proxy (tinyproxy) that wants a Basic
// login in front of the test server, the keychain in memory and the dialog answered through the ask hook.

#include "accountmanager.h"
#include "askhook.h"
#include "configfile.h"
#include "logcapture.h"
#include "loopbackproxy.h"
#include "proxyauthdialog.h"
#include "proxyauthhandler.h"
#include "screenshot.h"
#include "serverfixture.h"
#include "testkeychain.h"
#include "theme.h"

#include <QAuthenticator>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

using namespace TWC;

namespace {

using Server = ServerFixture<>;

const QByteArray proxyUser = "bob";
const QByteArray proxyPassword = "pr0xy-s3cret";

// Answers the proxy dialog as a user would and counts the times it was shown.
struct DialogUser {
    QString user = QString::fromUtf8(proxyUser);
    QString password = QString::fromUtf8(proxyPassword);
    bool accept = true;
    int shown = 0;
    QString address;

    void install()
    {
        AskHook::setHandler([this](QDialog &dialog) {
            auto &proxy = static_cast<ProxyAuthDialog &>(dialog);
            ++shown;
            address = proxy.findChild<QLabel *>(QStringLiteral("proxyAddress"))->text();
            if (!proxy.usernameEdit()->text().isEmpty() || !proxy.passwordEdit()->text().isEmpty())
                return int(QDialog::Rejected); // the fields must start empty
            proxy.usernameEdit()->setText(user);
            proxy.passwordEdit()->setText(password);
            proxy.buttonBox()->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
            return proxy.result();
        });
    }
};

} // namespace

class TestProxyAuth : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    TestKeychain _keychain;
    QString _hostName;

    // An account of the tray program for the server, reached by a name that goes through the proxy.
    AccountPtr newAccount(Server &f)
    {
        AccountPtr account = AccountManager::createAccount();
        QUrl url = f.server.url();
        url.setHost(_hostName);
        account->setUrl(url);
        account->setCredentials(new FixedLoginCredentials(f.user, f.password));
        return account;
    }

    static QString key(const LoopbackProxy &proxy) { return QStringLiteral("127.0.0.1:%1").arg(proxy.port()); }

    static void useProxy(const LoopbackProxy &proxy)
    {
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
        _hostName = LoopbackProxy::loopbackHostName();
        if (_hostName.isEmpty())
            QSKIP("the host name does not resolve to loopback addresses only");
    }

    void init() { _keychain.install(); }

    void cleanup()
    {
        AskHook::setHandler({});
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    // Where the credentials come from, and where the typed ones go.
    void testCredentialsSources_data()
    {
        QTest::addColumn<bool>("inKeychain");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<int>("status");
        QTest::newRow("keychain") << true << true << 0 << 200;
        QTest::newRow("dialog") << false << true << 1 << 200;
        QTest::newRow("dialog cancelled") << false << false << 1 << 407;
    }

    void testCredentialsSources()
    {
        QFETCH(bool, inKeychain);
        QFETCH(bool, accept);
        QFETCH(int, dialogs);
        QFETCH(int, status);
        LoopbackProxy proxy;
        QVERIFY2(proxy.start(proxyUser, proxyPassword), "tinyproxy did not start (scripts/setup.sh installs it)");
        useProxy(proxy);
        const QString service = Theme::instance()->appName();
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        const QString userKey = QStringLiteral("Proxy/Credentials/%1/username").arg(key(proxy));
        if (inKeychain) {
            settings.setValue(userKey, QString::fromUtf8(proxyUser));
            settings.sync();
            _keychain->setValue(service, key(proxy) + QStringLiteral("/password"), proxyPassword);
        }
        Server f;
        QVERIFY(f.start());
        AccountPtr account = newAccount(f);
        DialogUser user;
        user.accept = accept;
        user.install();

        QCOMPARE(fetchStatus(account), status);
        QCOMPARE(user.shown, dialogs);
        if (dialogs)
            QCOMPARE(user.address, key(proxy));
        if (status == 200) {
            QVERIFY(proxy.log().contains("Established connection to host"));
            // The proxy's login never reaches the server.
            QVERIFY(lastRequest(f.server).header("Proxy-Authorization").isEmpty());
        }

        settings.sync();
        if (dialogs && accept) {
            QCOMPARE(settings.value(userKey).toString(), QString::fromUtf8(proxyUser));
            QCOMPARE(_keychain->value(service, key(proxy) + QStringLiteral("/password")), proxyPassword);
        }
        // The password lives in the keychain alone.
        QVERIFY(!TestFiles::readFile(ConfigFile().configFile()).contains(proxyPassword));

        // Later requests: answered from what is held, or, after a cancel, refused without asking.
        QCOMPARE(fetchStatus(newAccount(f)), status);
        QCOMPARE(user.shown, dialogs);
    }

    // Two accounts that meet the proxy at the same time wait for one dialog, and both go on with its answer.
    void testTwoAccountsOneDialog()
    {
        LoopbackProxy proxy;
        QVERIFY2(proxy.start(proxyUser, proxyPassword), "tinyproxy did not start (scripts/setup.sh installs it)");
        useProxy(proxy);
        Server f;
        QVERIFY(f.start());
        const AccountPtr first = newAccount(f);
        const AccountPtr second = newAccount(f);

        // No hook: the real dialog opens, and a user answers it once both requests wait for it.
        LogCapture log(QStringLiteral("quillmere.gui.credentials.proxy"));
        int shown = 0;
        QString shot;
        QTimer user;
        user.setInterval(20);
        connect(&user, &QTimer::timeout, this, [&] {
            ProxyAuthDialog *dialog = ProxyAuthHandler::instance()->dialog();
            if (!dialog->isVisible() || log.startingWith(QStringLiteral("Proxy auth required for")).size() < 2)
                return;
            ++shown;
            dialog->usernameEdit()->setText(QString::fromUtf8(proxyUser));
            dialog->passwordEdit()->setText(QString::fromUtf8(proxyPassword));
            shot = TestHelpers::saveScreenshot(*dialog, QStringLiteral("proxyauthdialog"));
            dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
        });
        user.start();

        int firstStatus = -1;
        int secondStatus = -1;
        const auto start = [&](const AccountPtr &account, int *status) {
            QUrl url = account->url();
            url.setPath(QStringLiteral("/status.php"));
            auto *job = account->sendRequest("GET", url);
            connect(job, &SimpleNetworkJob::finishedSignal, this, [status](QNetworkReply *reply) {
                *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            });
        };
        start(first, &firstStatus);
        start(second, &secondStatus);
        QVERIFY(waitUntil([&] { return firstStatus >= 0 && secondStatus >= 0; }, 15000));
        QCOMPARE(firstStatus, 200);
        QCOMPARE(secondStatus, 200);
        QCOMPARE(shown, 1);
        QCOMPARE(log.startingWith(QStringLiteral("got creds for")).size() >= 2, true);
        QVERIFY(QFileInfo(shot).size() > 0);
    }

    // A proxy set by hand, in the account or in the settings, keeps its own login: never asked here.
    void testProxySetByHandIsLeftAlone_data()
    {
        QTest::addColumn<bool>("inAccount");
        QTest::newRow("account") << true;
        QTest::newRow("settings") << false;
    }

    void testProxySetByHandIsLeftAlone()
    {
        QFETCH(bool, inAccount);
        LoopbackProxy proxy;
        QVERIFY2(proxy.start(proxyUser, proxyPassword), "tinyproxy did not start (scripts/setup.sh installs it)");
        Server f;
        QVERIFY(f.start());
        AccountPtr account = newAccount(f);
        if (inAccount) {
            account->setProxySettings(
                QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port(), false, {}, {});
        } else {
            ConfigFile().setProxyType(
                QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port(), false, {}, {});
            useProxy(proxy);
        }
        DialogUser user;
        user.install();
        QCOMPARE(fetchStatus(account), 407);
        QCOMPARE(user.shown, 0);
        ConfigFile().setProxyType(QNetworkProxy::NoProxy, {}, 0, false, {}, {});
    }

    // The handler's answers to repeated requests, asked directly as an account's access manager asks.
    void testRepeatedRequests()
    {
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org/")));
        account->setCredentials(new FixedLoginCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
        AccountPtr other = AccountManager::createAccount();
        other->setUrl(QUrl(QStringLiteral("https://cloud.example.org/")));
        other->setCredentials(new FixedLoginCredentials(QStringLiteral("carol"), QStringLiteral("pw")));
        const QNetworkProxy proxyA(QNetworkProxy::HttpProxy, QStringLiteral("proxy-a.example.org"), 3128);
        const QNetworkProxy proxyB(QNetworkProxy::HttpProxy, QStringLiteral("proxy-b.example.org"), 3128);
        DialogUser user;
        user.install();
        const auto ask = [](const AccountPtr &from, const QNetworkProxy &proxy, const QString &carriedUser = {}) {
            QAuthenticator authenticator;
            authenticator.setUser(carriedUser);
            Q_EMIT from->proxyAuthenticationRequired(proxy, &authenticator);
            return authenticator.user();
        };

        QCOMPARE(ask(account, proxyA), QString::fromUtf8(proxyUser));
        QCOMPARE(user.shown, 1);
        // Another account gets what is held.
        QCOMPARE(ask(other, proxyA), QString::fromUtf8(proxyUser));
        QCOMPARE(user.shown, 1);
        // The same manager asking again was refused: the dialog comes back, the keychain is skipped.
        user.user = QStringLiteral("bob2");
        QCOMPARE(ask(account, proxyA), QStringLiteral("bob2"));
        QCOMPARE(user.shown, 2);
        // So does an authenticator that comes back with a user.
        user.user = QStringLiteral("bob3");
        QCOMPARE(ask(other, proxyA, QStringLiteral("bob2")), QStringLiteral("bob3"));
        QCOMPARE(user.shown, 3);

        // Cancelled: that proxy stays unanswered; another one asks.
        user.accept = false;
        QCOMPARE(ask(account, proxyB), QString());
        QCOMPARE(user.shown, 4);
        QCOMPARE(ask(other, proxyB), QString());
        QCOMPARE(user.shown, 4);
        // Back at the first proxy: its last answer comes from the keychain.
        user.accept = true;
        QCOMPARE(ask(account, proxyA), QStringLiteral("bob3"));
        QCOMPARE(user.shown, 4);
    }
};

QTEST_MAIN(TestProxyAuth)
#include "tst_proxyauth.moc"
