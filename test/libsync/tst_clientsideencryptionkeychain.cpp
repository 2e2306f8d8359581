// The key set-up on the session's real keychain (Secret Service), as the suite runs it: a new device, a second
// device that enters the first one's mnemonic, a restart that finds the keys, and forgetting.

#include "creds/abstractcredentials.h"
#include "creds/keychainbackend.h"
#include "e2edevice.h"
#include "theme.h"

#include <QStandardPaths>
#include <QTest>

using namespace TWC;
using E2eTest::Device;

namespace {

const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("secret-pw");

/** The keychain value of the account's entry with this suffix; nullopt when there is none (or it is empty). */
std::optional<QByteArray> readEntry(const AccountPtr &account, const QString &suffix)
{
    std::optional<QByteArray> value;
    bool done = false;
    QObject context;
    KeychainBackend::instance()->readEntry(Theme::instance()->appName(),
        AbstractCredentials::keychainKey(account->url().toString(), user + suffix, account->id()), &context,
        [&](const KeychainBackend::Result &result) {
            if (result.error == QKeychain::NoError && !result.data.isEmpty())
                value = result.data;
            done = true;
        });
    waitUntil([&done] { return done; }, 10000);
    return value;
}

void deleteEntry(const AccountPtr &account, const QString &suffix)
{
    bool done = false;
    QObject context;
    KeychainBackend::instance()->deleteEntry(Theme::instance()->appName(),
        AbstractCredentials::keychainKey(account->url().toString(), user + suffix, account->id()), &context,
        [&done](const KeychainBackend::Result &) { done = true; });
    waitUntil([&done] { return done; }, 10000);
}

} // namespace

class TestClientSideEncryptionKeychain : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("No session keychain here (scripts/test.sh provides one)");
        KeychainBackend::setInstance(nullptr);
    }

    void testDevicesShareKeysThroughTheMnemonic()
    {
        QTemporaryDir dir;
        TestServer server(dir.filePath(QStringLiteral("server")));
        server.addUser(user, password);
        QVERIFY(server.start());

        Device first(server, user, password, QStringLiteral("1"));
        QCOMPARE(first.initialize(), QList<bool> { true });
        const QString mnemonic = first.e2e()->getMnemonic();
        QCOMPARE(readEntry(first.account, QStringLiteral("_e2e-mnemonic")).value_or(QByteArray()), mnemonic.toUtf8());
        QCOMPARE(readEntry(first.account, QStringLiteral("_e2e-private")).value_or(QByteArray()),
            first.e2e()->getPrivateKey());
        QCOMPARE(readEntry(first.account, QStringLiteral("_e2e-certificate")).value_or(QByteArray()),
            first.e2e()->getCertificate().toPem());
        QVERIFY(readEntry(first.account, QStringLiteral("_e2e-public")));

        // Another device (its own entries) with an empty keychain: the mnemonic brings the same keys.
        Device second(server, user, password, QStringLiteral("2"));
        QVERIFY(!readEntry(second.account, QStringLiteral("_e2e-private")));
        second.prompt.answers = { mnemonic };
        QCOMPARE(second.initialize(), QList<bool> { false });
        QCOMPARE(second.e2e()->getPrivateKey(), first.e2e()->getPrivateKey());
        QCOMPARE(readEntry(second.account, QStringLiteral("_e2e-private")).value_or(QByteArray()),
            first.e2e()->getPrivateKey());

        // The first device started again: the keychain has everything, nobody is asked.
        Device restarted(server, user, password, QStringLiteral("1"));
        QCOMPARE(restarted.initialize(), QList<bool> { false });
        QVERIFY(restarted.prompt.previousEntries.isEmpty());
        QCOMPARE(restarted.e2e()->getCertificate(), first.e2e()->getCertificate());
        QVERIFY(restarted.e2e()->canEncrypt());

        // Forgetting removes the entries of the device; its public key stays, as older clients read it.
        for (Device *device : { &second, &restarted }) {
            QSignalSpy forgotten(device->e2e(), &ClientSideEncryption::sensitiveDataForgotten);
            device->e2e()->forgetSensitiveData();
            QVERIFY(forgotten.wait(10000));
            for (const QString &suffix :
                { QStringLiteral("_e2e-private"), QStringLiteral("_e2e-certificate"), QStringLiteral("_e2e-mnemonic") })
                QVERIFY2(!readEntry(device->account, suffix), qPrintable(suffix));
        }
        QVERIFY(readEntry(first.account, QStringLiteral("_e2e-public")));
        deleteEntry(first.account, QStringLiteral("_e2e-public"));
    }
};

QTEST_GUILESS_MAIN(TestClientSideEncryptionKeychain)
#include "tst_clientsideencryptionkeychain.moc"
