// What the account does with new capabilities (colours, channel, push with its retry),
// and the proxy, transfer-limit and encryption settings it keeps.

#include "account.h"
#include "configfile.h"
#include "serverfixture.h"
#include "pushnotifications.h"
#include "theme.h"
#include "userstatusconnector.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QMetaProperty>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

using LimitSetting = Account::AccountNetworkTransferLimitSetting;

namespace {

// Describes a push service at an address of the caller's choice, so a test can announce one that
// the account will not accept.
QJsonObject pushAt(const QString &webSocketUrl)
{
    return {{QStringLiteral("type"), QJsonArray{QStringLiteral("notifications")}},
        {QStringLiteral("endpoints"), QJsonObject{{QStringLiteral("websocket"), webSocketUrl}}}};
}

// Setting credentials is what gives an account its network manager; a bare Account::create() has
// none. The tests that use this only look at the manager's proxy settings.
AccountPtr accountWithManager()
{
    AccountPtr account = Account::create();
    account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/")));
    account->setCredentials(new FixedLoginCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
    return account;
}

} // namespace

// Each test makes its own account, so no setting carries over from one to the next. The push tests
// run against a local server and follow signals through the event loop; the others check the
// effect of a setter straight after the call.
class TestAccountServices : public QObject
{
    Q_OBJECT

private slots:
    // Has to come before any account or configuration is used, so that standard paths point to
    // test locations and not to the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Follows one push object through four changes. The number of logins seen by the server tells
    // a new set-up from an untouched connection: one for the first capabilities, two when they are
    // set again and three after new credentials.
    void testPushObjectFollowsCapabilities()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        f.account->setCapabilities(capabilitiesWith({}));
        QVERIFY(!f.account->pushNotifications());

        QSignalSpy ready(f.account.data(), &Account::pushNotificationsReady);
        f.account->setCapabilities(capabilitiesWith({{QStringLiteral("notify_push"), f.server.pushCapability()}}));
        // The object exists as soon as the capabilities are set, but it is ready only after the
        // login, which the spy waits for.
        PushNotifications *push = f.account->pushNotifications();
        QVERIFY(push);
        // As a child of the account it is destroyed along with it, which
        // testDestroyedWhileConnected relies on.
        QCOMPARE(push->parent(), f.account.data());
        QVERIFY(ready.wait(10000));

        // New capabilities set the same object up again.
        f.account->setCapabilities(capabilitiesWith({{QStringLiteral("notify_push"), f.server.pushCapability()}}));
        QCOMPARE(f.account->pushNotifications(), push);
        QVERIFY(ready.wait(10000));
        QCOMPARE(f.server.pushLogins().size(), 2);

        // New credentials log in again.
        f.account->setCredentials(new FixedLoginCredentials(QStringLiteral("alice"), QStringLiteral("secret-pw")));
        QVERIFY(ready.wait(10000));
        QCOMPARE(f.server.pushLogins().size(), 3);

        // Capabilities without push leave the object alone.
        f.account->setCapabilities(capabilitiesWith({}));
        // Losing the capability does not tear the connection down: the pointer is the same and the
        // object is still ready.
        QCOMPARE(f.account->pushNotifications(), push);
        QVERIFY(push->isReady());
    }

    // After a failure the account tries again at its interval; a second failure meanwhile does not put that off.
    void testPushRetry()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // Has to be set before the capabilities, because the first failure comes within that call
        // and starts the wait for the next attempt.
        f.account->setPushNotificationsReconnectInterval(1000);
        QSignalSpy disabled(f.account.data(), &Account::pushNotificationsDisabled);
        QElapsedTimer timer;
        // Started before the first failure, so the time measured at the end covers the whole
        // interval.
        timer.start();
        // Another host: every set-up fails at once.
        f.account->setCapabilities(capabilitiesWith(
            {{QStringLiteral("notify_push"), pushAt(QStringLiteral("ws://localhost:%1/push/ws").arg(f.server.port()))}}));
        QCOMPARE(disabled.count(), 1);
        QCOMPARE(disabled.first().first().value<AccountPtr>(), f.account);

        QTest::qWait(500);
        // Emitted by hand halfway through the interval, to stand in for a lost connection.
        Q_EMIT f.account->pushNotifications()->connectionLost();
        QCOMPARE(disabled.count(), 2);

        // The third signal is the retry itself, which meets the same wrong host and fails again.
        QVERIFY(disabled.wait(3000));
        QCOMPARE(disabled.count(), 3);
        // Put off by the second failure, the attempt would come 1500 ms after the first. A coarse
        // timer may fire up to 5 % early, and the clock reads whole milliseconds.
        QVERIFY2(timer.elapsed() >= 900 && timer.elapsed() < 1450, QByteArray::number(timer.elapsed()).constData());
    }

    // Dropping the last pointer to the account must also take down a live push connection, both
    // here and on the server.
    void testDestroyedWhileConnected()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        QSignalSpy ready(f.account.data(), &Account::pushNotificationsReady);
        f.account->setCapabilities(capabilitiesWith({{QStringLiteral("notify_push"), f.server.pushCapability()}}));
        QVERIFY(ready.wait(10000));
        // A QPointer turns null when its object is destroyed, so it can be checked after the
        // account is gone.
        QPointer<PushNotifications> push(f.account->pushNotifications());

        ready.clear(); // it holds the account
        f.account.reset();
        QTRY_VERIFY(!push);
        // The server notices the closed connection only through the event loop, so its count is
        // polled.
        QTRY_COMPARE(f.server.pushSessionCount(), 0);
    }

    void testColoursAndChannel()
    {
        AccountPtr account = Account::create();
        QCOMPARE(account->headerColor(), Theme::defaultColor());
        QCOMPARE(account->headerTextColor(), QColor(255, 255, 255));

        QSignalSpy changed(account.data(), &Account::capabilitiesChanged);
        // Holds the connector that a slot on capabilitiesChanged would get, to be compared with
        // the one in place after the call.
        std::shared_ptr<UserStatusConnector> connectorAtSignal;
        connect(account.data(), &Account::capabilitiesChanged, this, [&] { connectorAtSignal = account->userStatusConnector(); });
        // Keeping this pointer also keeps the first connector alive, so the new one cannot be
        // created at the same address and the comparison below is reliable.
        const auto firstConnector = account->userStatusConnector();
        account->setCapabilities(capabilitiesWith(
            {{QStringLiteral("theming"), QJsonObject{{QStringLiteral("color"), QStringLiteral("#0082c9")}, {QStringLiteral("color-text"), QStringLiteral("#000000")}}},
                {QStringLiteral("support"), QJsonObject{{QStringLiteral("desktopEnterpriseChannel"), QStringLiteral("enterprise")}}}}));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(connectorAtSignal, firstConnector); // the services follow the signal
        // The connector is replaced after the signal, so a slot that fetches it during
        // capabilitiesChanged still gets the old one.
        QVERIFY(account->userStatusConnector() != firstConnector);
        QCOMPARE(account->headerColor(), QColor(QStringLiteral("#0082c9")));
        QCOMPARE(account->headerTextColor(), QColor(0, 0, 0));
        // The channel is not kept in the account alone: a newly made ConfigFile already returns
        // it.
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), QStringLiteral("enterprise"));

        // Without theming the colours stay.
        account->setCapabilities(capabilitiesWith({{QStringLiteral("theming"), QJsonObject{{QStringLiteral("color"), QStringLiteral("not a colour")}}}}));
        // The theming entry is there, but its colour cannot be parsed and the text colour is
        // missing. Neither one falls back to the default; the values from the first call stay.
        QCOMPARE(account->headerColor(), QColor(QStringLiteral("#0082c9")));
        QCOMPARE(account->headerTextColor(), QColor(0, 0, 0));
    }

    void testAccentColor_data()
    {
        QTest::addColumn<QString>("serverColor");
        QTest::addColumn<QColor>("accent");
        // A colour that is already dark enough is used unchanged.
        QTest::newRow("dark") << QStringLiteral("#101030") << QColor(QStringLiteral("#101030"));
        // White has darkness 0, so (1 - 0) * 8 gives 8, and 8 * 8 + 125 makes 189.
        // QColor::darker(189) divides the brightness by 1.89.
        QTest::newRow("white") << QStringLiteral("#ffffff") << QColor(Qt::white).darker(189);
        // Darkness 0.498 is not dark yet: (1 - 0.498) * 8 gives 4, so 4 * 4 + 125.
        QTest::newRow("grey") << QStringLiteral("#808080") << QColor(QStringLiteral("#808080")).darker(141);
    }

    void testAccentColor()
    {
        QFETCH(QString, serverColor);
        QFETCH(QColor, accent);
        // A new account for each row, because a colour once set is kept and could hide one that
        // was not taken over.
        AccountPtr account = Account::create();
        account->setCapabilities(capabilitiesWith({{QStringLiteral("theming"), QJsonObject{{QStringLiteral("color"), serverColor}}}}));
        QCOMPARE(account->accentColor(), accent);
    }

    void testLimits_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }

    // Runs the same steps for either direction; the lambdas and the two spies pick the upload or
    // the download side from the flag. The spies are never cleared, so the counts below are
    // totals.
    void testLimits()
    {
        QFETCH(bool, upload);
        AccountPtr account = Account::create();
        auto setSetting = [&](LimitSetting setting) {
            upload ? account->setUploadLimitSetting(setting) : account->setDownloadLimitSetting(setting);
        };
        auto setting = [&] { return upload ? account->uploadLimitSetting() : account->downloadLimitSetting(); };
        auto setLimit = [&](unsigned int limit) { upload ? account->setUploadLimit(limit) : account->setDownloadLimit(limit); };
        QSignalSpy settingChanged(account.data(), upload ? &Account::uploadLimitSettingChanged : &Account::downloadLimitSettingChanged);
        QSignalSpy limitChanged(account.data(), upload ? &Account::uploadLimitChanged : &Account::downloadLimitChanged);

        QCOMPARE(setting(), LimitSetting::NoLimit);
        setSetting(LimitSetting::NoLimit);
        // Setting the value that is already there announces nothing.
        QCOMPARE(settingChanged.count(), 0);

        // The legacy global limit is taken as none, with a line that says so, and still announced.
        QTest::ignoreMessage(QtInfoMsg,
            upload ? "Upload limit setting was requested to be set to the legacy global limit, falling back to unlimited"
                   : "Download limit setting was requested to be set to the legacy global limit, falling back to unlimited");
        setSetting(LimitSetting::LegacyGlobalLimit);
        QCOMPARE(setting(), LimitSetting::NoLimit);
        // The signal comes although the setting was NoLimit before and still is, so a listener
        // cannot take it as proof of a new value.
        QCOMPARE(settingChanged.count(), 1);

        setSetting(LimitSetting::ManualLimit);
        setSetting(LimitSetting::ManualLimit);
        QCOMPARE(setting(), LimitSetting::ManualLimit);
        // Of the two identical calls only the first is announced, which brings the total from 1 to
        // 2.
        QCOMPARE(settingChanged.count(), 2);

        setLimit(120);
        setLimit(120);
        QCOMPARE(upload ? account->uploadLimit() : account->downloadLimit(), 120u);
        QCOMPARE(limitChanged.count(), 1);
        // The limit of the other direction is separate and still at its initial 0.
        QCOMPARE(upload ? account->downloadLimit() : account->uploadLimit(), 0u);
    }

    void testProxyOnTheManager()
    {
        AccountPtr account = accountWithManager();
        QNetworkAccessManager *manager = account->networkAccessManager();
        // Set on the manager directly, so the account has no record of this host. If it survives
        // the port change below, the account edits the manager's current proxy and does not
        // replace it.
        manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("old.example"), 8080));
        QSignalSpy portChanged(account.data(), &Account::proxyPortChanged);
        QSignalSpy authChanged(account.data(), &Account::proxyNeedsAuthChanged);

        // Zero is already the stored port, so this is no change and there is no signal.
        account->setProxyPort(0);
        QCOMPARE(portChanged.count(), 0);
        account->setProxyPort(3128);
        QCOMPARE(portChanged.count(), 1);
        QCOMPARE(manager->proxy().port(), 3128);
        QCOMPARE(manager->proxy().hostName(), QStringLiteral("old.example")); // only the port

        account->setProxyUser(QStringLiteral("proxyuser"));
        account->setProxyPassword(QStringLiteral("proxypw"));
        QCOMPARE(manager->proxy().user(), QStringLiteral("proxyuser"));
        QCOMPARE(manager->proxy().password(), QStringLiteral("proxypw"));

        account->setProxyNeedsAuth(true);
        QCOMPARE(authChanged.count(), 1);
        QVERIFY(account->proxyNeedsAuth());

        // The type brings the stored host, port and login along.
        account->setProxyHostName(QStringLiteral("proxy.example"));
        account->setProxyType(QNetworkProxy::Socks5Proxy);
        const QNetworkProxy proxy = manager->proxy();
        QCOMPARE(proxy.type(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(proxy.hostName(), QStringLiteral("proxy.example"));
        // The port comes from the earlier setProxyPort() and not from the 8080 the manager started
        // with.
        QCOMPARE(proxy.port(), 3128);
        QCOMPARE(proxy.user(), QStringLiteral("proxyuser"));
        QCOMPARE(proxy.password(), QStringLiteral("proxypw"));

        // A new manager for new credentials keeps the proxy.
        account->setCredentials(new FixedLoginCredentials(QStringLiteral("alice"), QStringLiteral("pw2")));
        // The manager is asked for again because new credentials bring a new one; the pointer
        // taken at the start must not be used from here on.
        QCOMPARE(account->networkAccessManager()->proxy().hostName(), QStringLiteral("proxy.example"));
    }

    // Records the signals by name to check their order and that unchanged fields stay silent, then
    // checks that values set before there is a manager reach the first one.
    void testProxySettingsInOrder()
    {
        AccountPtr account = Account::create();
        QStringList order;
        // Returns a slot that appends its name. The name is copied into the slot as a pointer,
        // which is fine for the string literals passed here, while the list is shared by
        // reference.
        auto record = [&order](const char *name) { return [&order, name] { order.append(QLatin1String(name)); }; };
        connect(account.data(), &Account::proxyTypeChanged, this, record("type"));
        connect(account.data(), &Account::proxyHostNameChanged, this, record("host"));
        connect(account.data(), &Account::proxyPortChanged, this, record("port"));
        connect(account.data(), &Account::proxyNeedsAuthChanged, this, record("needsAuth"));
        connect(account.data(), &Account::proxyUserChanged, this, record("user"));
        connect(account.data(), &Account::proxyPasswordChanged, this, record("password"));
        // Recorded although the expected lists do not contain it: setProxySettings() announces the
        // single fields and must not emit this signal.
        connect(account.data(), &Account::networkProxySettingChanged, this, record("settings"));

        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("p.example"), 8080, true, QStringLiteral("u"), QStringLiteral("pw"));
        QCOMPARE(order, QStringList({"type", "host", "port", "needsAuth", "user", "password"}));
        order.clear();
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("p.example"), 8080, false, QStringLiteral("u"), QStringLiteral("pw"));
        // The second call differs from the first only in the authentication flag, so only that
        // field is announced.
        QCOMPARE(order, QStringList({"needsAuth"}));

        // Without a manager the values are kept, and the first manager takes them.
        QVERIFY(!account->networkAccessManager());
        QCOMPARE(account->proxyHostName(), QStringLiteral("p.example"));
        account->setCredentials(new FixedLoginCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
        const QNetworkProxy proxy = account->networkAccessManager()->proxy();
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy.hostName(), QStringLiteral("p.example"));
        QCOMPARE(proxy.port(), 8080);
        QCOMPARE(proxy.user(), QStringLiteral("u"));
        QCOMPARE(proxy.password(), QStringLiteral("pw"));

        // Without stored proxy fields the manager keeps the application's proxy.
        QCOMPARE(accountWithManager()->networkAccessManager()->proxy().type(), QNetworkProxy::DefaultProxy);
    }

    // Checks how each setting is announced, as they differ: the fingerprint only when it changes,
    // the mnemonic question on every call, and the checksum reset by asking for a save.
    void testEncryptionSettings()
    {
        AccountPtr account = Account::create();
        QStringList order;
        connect(account.data(), &Account::encryptionCertificateFingerprintChanged, this, [&order] { order.append(QStringLiteral("fingerprint")); });
        connect(account.data(), &Account::wantsAccountSaved, this, [&order] { order.append(QStringLiteral("save")); });

        account->setEncryptionCertificateFingerprint("c2hhMjU2");
        // Listeners hear of the new fingerprint before the account asks to be saved.
        QCOMPARE(order, QStringList({"fingerprint", "save"}));
        QCOMPARE(account->encryptionCertificateFingerprint(), QByteArray("c2hhMjU2"));
        // The fingerprint is also handed to the token information of the encryption object, which
        // then counts as set up.
        QCOMPARE(account->e2e()->usbTokenInformation()->sha256Fingerprint(), QByteArray("c2hhMjU2"));
        QVERIFY(account->e2e()->usbTokenInformation()->isSetup());
        account->setEncryptionCertificateFingerprint("c2hhMjU2");
        // The same fingerprint again adds neither a change nor a save, so the list still has its
        // two entries.
        QCOMPARE(order.size(), 2);

        QSignalSpy mnemonic(account.data(), &Account::askUserForMnemonicChanged);
        account->setAskUserForMnemonic(false);
        account->setAskUserForMnemonic(false);
        QCOMPARE(mnemonic.count(), 2); // always announced
        // setProperty() returns true only for a declared, writable property, so this also checks
        // the property by its name.
        QVERIFY(account->setProperty("askUserForMnemonic", true));
        QVERIFY(account->askUserForMnemonic());
        QCOMPARE(mnemonic.count(), 3);

        account->setE2eEncryptionKeysGenerationAllowed(true);
        QVERIFY(account->property("e2eEncryptionKeysGenerationAllowed").toBool());

        QVERIFY(!account->enforceUseHardwareTokenEncryption());
        // Without any configuration the driver path is the text "{}" and not an empty string, so a
        // check for emptiness would not recognise the default.
        QCOMPARE(account->encryptionHardwareTokenDriverPath(), QStringLiteral("{}"));
        QVERIFY(!account->shouldSkipE2eeMetadataChecksumValidation());
        order.clear();
        // The flag was already off, yet the reset still asks for a save.
        account->resetShouldSkipE2eeMetadataChecksumValidation();
        QCOMPARE(order, QStringList({"save"}));

        QSignalSpy migration(account.data(), &Account::userCertificateNeedsMigrationChanged);
        // Emitted on the encryption object to check that the account passes the signal on as its
        // own.
        Q_EMIT account->e2e()->userCertificateNeedsMigrationChanged();
        QCOMPARE(migration.count(), 1);
    }

    void testAvatarAndRemoteWipe()
    {
        AccountPtr account = Account::create();
        QSignalSpy avatar(account.data(), &Account::accountChangedAvatar);
        QImage image(2, 2, QImage::Format_ARGB32);
        image.fill(Qt::green);
        account->setAvatar(image);
        // The same image again is announced again; the setter does not compare it with the old
        // one.
        account->setAvatar(image);
        QCOMPARE(avatar.count(), 2);
        QCOMPARE(account->avatar(), image);

        QVERIFY(!account->isRemoteWipeRequested_HACK());
        account->setRemoteWipeRequested_HACK();
        // Setting the flag takes effect at once and needs neither a server nor the event loop.
        QVERIFY(account->isRemoteWipeRequested_HACK());
    }

    // The properties programs bind to: each readable, and each writable one announces a change.
    void testProperties_data()
    {
        QTest::addColumn<QByteArray>("name");
        // The value also tells how the property is to be treated: a valid one is written and read
        // back, an invalid one marks the property as read-only.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("notify");
        // Enum values go in through fromValue(), so the variant has the enum's type and can be
        // compared with what the property returns.
        QTest::newRow("proxyType") << QByteArray("proxyType") << QVariant::fromValue(QNetworkProxy::HttpProxy) << QByteArray("proxyTypeChanged");
        QTest::newRow("proxyHostName") << QByteArray("proxyHostName") << QVariant(QStringLiteral("h")) << QByteArray("proxyHostNameChanged");
        QTest::newRow("proxyPort") << QByteArray("proxyPort") << QVariant(3128) << QByteArray("proxyPortChanged");
        QTest::newRow("proxyNeedsAuth") << QByteArray("proxyNeedsAuth") << QVariant(true) << QByteArray("proxyNeedsAuthChanged");
        QTest::newRow("proxyUser") << QByteArray("proxyUser") << QVariant(QStringLiteral("u")) << QByteArray("proxyUserChanged");
        QTest::newRow("proxyPassword") << QByteArray("proxyPassword") << QVariant(QStringLiteral("p")) << QByteArray("proxyPasswordChanged");
        // The value has to differ from the initial NoLimit, or the write would change nothing and
        // no signal would come.
        QTest::newRow("uploadLimitSetting") << QByteArray("uploadLimitSetting") << QVariant::fromValue(LimitSetting::AutoLimit)
                                            << QByteArray("uploadLimitSettingChanged");
        QTest::newRow("downloadLimitSetting") << QByteArray("downloadLimitSetting") << QVariant::fromValue(LimitSetting::ManualLimit)
                                              << QByteArray("downloadLimitSettingChanged");
        // The suffix makes the variant hold an unsigned number, the type the limit setters take.
        QTest::newRow("uploadLimit") << QByteArray("uploadLimit") << QVariant(5u) << QByteArray("uploadLimitChanged");
        QTest::newRow("downloadLimit") << QByteArray("downloadLimit") << QVariant(6u) << QByteArray("downloadLimitChanged");
        QTest::newRow("encryptionCertificateFingerprint") << QByteArray("encryptionCertificateFingerprint") << QVariant(QByteArray("f"))
                                                          << QByteArray("encryptionCertificateFingerprintChanged");
        // Has a change signal but no setter, hence the empty variant.
        QTest::newRow("enforceUseHardwareTokenEncryption") << QByteArray("enforceUseHardwareTokenEncryption") << QVariant()
                                                           << QByteArray("enforceUseHardwareTokenEncryptionChanged");
        QTest::newRow("encryptionHardwareTokenDriverPath") << QByteArray("encryptionHardwareTokenDriverPath") << QVariant()
                                                           << QByteArray("encryptionHardwareTokenDriverPathChanged");
    }

    // Goes through the meta-object alone, as a binding would, so a renamed property or signal
    // fails here even if the C++ accessors still compile.
    void testProperties()
    {
        QFETCH(QByteArray, name);
        QFETCH(QVariant, value);
        QFETCH(QByteArray, notify);
        AccountPtr account = Account::create();
        const QMetaObject *meta = account->metaObject();
        // An unknown name gives index -1 and with it an invalid property, which the next check
        // catches.
        const QMetaProperty property = meta->property(meta->indexOfProperty(name.constData()));
        QVERIFY(property.isValid());
        QCOMPARE(QByteArray(property.notifySignal().name()), notify);
        QVERIFY(property.read(account.data()).isValid());
        // Works both ways: a property meant to be read-only fails here if it becomes writable, and
        // the reverse.
        QCOMPARE(property.isWritable(), value.isValid());
        if (!value.isValid())
            return;
        QSignalSpy changed(account.data(), property.notifySignal());
        QVERIFY(property.write(account.data(), value));
        // Exactly one signal per write, so a setter that announces its change twice fails as well.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(property.read(account.data()), value);
    }

};

// Runs with a QCoreApplication and needs no display; QColor and QImage, as used here, work without
// a GUI application.
QTEST_GUILESS_MAIN(TestAccountServices)
#include "tst_accountservices.moc"
