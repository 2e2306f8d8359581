// Every secret of an account leaves the system keychain when the account goes,
// by remote wipe or by the user's removal: read back from the Secret Service
// itself, in this run and after a start of the tray program. Deletions the
// keychain refuses are kept in the settings and done at the next start.

#include "accountmanager.h"
#include "accountstate.h"
#include "childprocess.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "creds/keychainbackend.h"
#include "creds/keychaindeletions.h"
#include "creds/webflowcredentials.h"
#include "e2etesthelpers.h"
#include "logcapture.h"
#include "serverfixture.h"
#include "serverhelpers.h"
#include "theme.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("login-secret");
// A login of the web flow is an app password: the account keeps it under both names.
const QString appPassword = password;
const QString proxyPassword = QStringLiteral("proxy-secret-W4");
constexpr int programTimeoutMs = 30000;

// The system keychain, except that it refuses every deletion.
class RefusingDeletions : public KeychainBackend
{
public:
    explicit RefusingDeletions(KeychainBackend *system)
        : _system(system)
    {
    }
    void readEntry(const QString &service, const QString &key, QObject *context, Callback done) override
    {
        _system->readEntry(service, key, context, std::move(done));
    }
    void writeEntry(const QString &service, const QString &key, const QByteArray &data, QObject *context,
        Callback done) override
    {
        _system->writeEntry(service, key, data, context, std::move(done));
    }
    void deleteEntry(const QString &, const QString &, QObject *context, Callback done) override
    {
        QMetaObject::invokeMethod(
            context, [done] { done({ QKeychain::AccessDenied, QStringLiteral("refused by the test"), {} }); },
            Qt::QueuedConnection);
    }

private:
    KeychainBackend *_system;
};

// The keys (the "user" attribute) of the program's items in the Secret Service that contain `part`.
QStringList keyringKeysWith(const QString &part)
{
    QProcess search;
    search.setProcessChannelMode(QProcess::MergedChannels);
    search.start(QStringLiteral("secret-tool"),
        { QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"), Theme::instance()->appName() });
    if (!search.waitForFinished(10000))
        return { QStringLiteral("<secret-tool did not answer>") };
    QStringList keys;
    const QList<QByteArray> lines = search.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QByteArray prefix = "attribute.user = ";
        if (line.startsWith(prefix) && QString::fromUtf8(line.mid(prefix.size())).contains(part))
            keys.append(QString::fromUtf8(line.mid(prefix.size())));
    }
    return keys;
}

} // namespace

class TestAccountSecrets : public QObject {
    Q_OBJECT

    QTemporaryDir _home;

    QString configDir() const { return _home.filePath(QStringLiteral(".local/share/Veldora")); }

    QProcessEnvironment programEnvironment() const
    {
        return ChildProcess::programEnvironment(_home.path());
    }

    // A start of the tray program on these settings, until `done` holds; its log.
    QByteArray startProgramUntil(const std::function<bool(const QByteArray &log)> &done)
    {
        QProcess program;
        program.setProcessEnvironment(programEnvironment());
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(VELDORA_PROGRAM), { "--logfile", "-", "--logflush" });
        if (!program.waitForStarted())
            return "<the program did not start>";
        QByteArray log;
        QElapsedTimer timer;
        timer.start();
        while (!done(log) && timer.elapsed() < programTimeoutMs && program.state() == QProcess::Running) {
            program.waitForReadyRead(100);
            log += program.readAll();
        }
        program.terminate();
        if (!program.waitForFinished(10000)) {
            program.kill();
            program.waitForFinished();
        }
        return log + program.readAll();
    }

    // The noted deletions of the settings file that contain `part`.
    QStringList notedWith(const QString &part) const
    {
        QStringList keys;
        for (const auto &entry : KeychainDeletions::instance()->pending()) {
            if (entry.key.contains(part))
                keys.append(entry.key);
        }
        return keys;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("reads the Secret Service: needs a D-Bus session with a keyring (scripts/test.sh)");
        // scripts/setup.sh installs it with the keyring.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty(),
            "secret-tool (libsecret-tools) is not installed");
        QVERIFY(_home.isValid());
        QVERIFY(QDir().mkpath(_home.filePath(QStringLiteral("run"))));
        QVERIFY(QFile::setPermissions(
            _home.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The settings the tray program reads in the same home.
        QVERIFY(ConfigFile::setConfDir(configDir()));
        KeychainBackend::setInstance(nullptr);
    }

    // What a failed case left goes, so that the next one starts without accounts.
    void cleanup()
    {
        KeychainBackend::setInstance(nullptr);
        const auto accounts = AccountManager::instance()->accounts();
        for (const AccountStatePtr &state : accounts)
            AccountManager::instance()->deleteAccount(state.data());
        AccountManager::instance()->save(true);
        QTest::qWait(500);
    }

    void testAccountLeavesNoSecret_data()
    {
        QTest::addColumn<bool>("wipe"); // by the server's order; otherwise removed by the user
        QTest::addColumn<bool>("refused"); // the keychain refuses the deletions until the next start
        QTest::newRow("remote wipe") << true << false;
        QTest::newRow("removed by the user") << false << false;
        QTest::newRow("remote wipe, deletions refused") << true << true;
        QTest::newRow("removed by the user, deletions refused") << false << true;
    }
    void testAccountLeavesNoSecret()
    {
        QFETCH(bool, wipe);
        QFETCH(bool, refused);

        QTemporaryDir serverRoot;
        TestServer server(serverRoot.path());
        server.addUser(user, password);
        const QVariantMap capabilities = capabilitiesWith(
            { { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(QStringLiteral("2.0")) } });
        server.setCapabilities(QJsonObject::fromVariantMap(capabilities));
        QVERIFY(server.start());
        // Every key of the account names its server address.
        const QString origin = QStringLiteral("127.0.0.1:%1").arg(server.url().port());

        // Login with a client certificate, key and CA; app password; proxy password; end-to-end keys.
        const ClientCertificate client = clientCertificateOfNewCa(user);
        QVERIFY(!client.certificatePem.isEmpty());
        const QSslCertificate certificate(client.certificatePem);
        auto *creds = new WebFlowCredentials(
            user, password, certificate, QSslKey(client.privateKeyPem, QSsl::Ec), { certificate });
        AccountPtr account = makeAccount(server.url(), creds);
        account->setDavUser(user);
        account->setCapabilities(capabilities);
        E2eTest::ScriptedPrompt prompt;
        account->setE2eEncryptionKeysGenerationAllowed(true);
        account->setAskUserForMnemonic(true);
        account->e2e()->setPrompt(&prompt);
        // Kept though no proxy is in use, as a user who switched it off leaves it.
        account->setProxyUser(QStringLiteral("proxy-user"));
        account->setProxyPassword(proxyPassword);
        AccountState *state = AccountManager::instance()->addAccount(account);
        QSignalSpy persisted(creds, &WebFlowCredentials::persisted);
        AccountManager::instance()->save(true);
        QVERIFY(persisted.wait(10000));
        QCOMPARE(persisted.first().first().toBool(), true);
        // Stored before any request, which would store the login in its place.
        account->writeAppPasswordOnce(appPassword);
        QVERIFY(waitUntil([&] { return !keyringKeysWith(origin + QStringLiteral("/:0")).filter(
                                            QStringLiteral("_app-password")).isEmpty(); }, 10000));

        // New keys (unless the connection check already makes them).
        account->e2e()->initialize(nullptr);
        QVERIFY(waitUntil([&] { return account->e2e()->canEncrypt(); }, 60000));
        account->e2e()->setPrompt(nullptr);
        // As a key replacement cut short leaves it.
        bool replacedWritten = false;
        KeychainBackend::instance()->writeEntry(Theme::instance()->appName(),
            AbstractCredentials::keychainKey(account->url().toString(),
                user + QStringLiteral("_e2e-private-replaced"), account->id()),
            QByteArrayLiteral("old wrapping"), account.data(),
            [&replacedWritten](const KeychainBackend::Result &result) {
                replacedWritten = result.error == QKeychain::NoError;
            });
        QVERIFY(waitUntil([&] { return replacedWritten; }, 10000));

        const QStringList suffixes { QStringLiteral("_clientCertificatePEM"), QStringLiteral("_clientKeyPEM"),
            QStringLiteral("_clientCaCertificatePEM0"), QStringLiteral("_app-password"),
            QStringLiteral("_proxy_password"), QStringLiteral("_e2e-private"), QStringLiteral("_e2e-public"),
            QStringLiteral("_e2e-certificate"), QStringLiteral("_e2e-mnemonic"),
            QStringLiteral("_e2e-private-replaced") };
        QStringList stored;
        QStringList missing;
        waitUntil(
            [&] {
                stored = keyringKeysWith(origin);
                missing.clear();
                for (const QString &suffix : suffixes) {
                    if (std::none_of(stored.cbegin(), stored.cend(),
                            [&suffix](const QString &key) { return key.contains(suffix); }))
                        missing.append(suffix);
                }
                return missing.isEmpty();
            },
            15000);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' ')) + QLatin1Char('\n') + stored.join(QLatin1Char('\n'))));
        const QString loginKey = AbstractCredentials::keychainKey(account->url().toString(), user, account->id());
        QVERIFY2(stored.contains(loginKey), qPrintable(stored.join(QLatin1Char('\n'))));

        std::unique_ptr<RefusingDeletions> refusing;
        if (refused) {
            refusing = std::make_unique<RefusingDeletions>(KeychainBackend::instance());
            KeychainBackend::setInstance(refusing.get());
        }
        LogCapture log({}, LogCapture::allDebugRules());
        // Only the registry holds the account now, as in the program.
        Account *raw = account.data();
        account.reset();
        if (wipe) {
            server.setRemoteWipe(appPassword);
            raw->handleInvalidCredentials();
            QVERIFY(waitUntil([&] { return !server.remoteWipeSuccesses().isEmpty(); }, 15000));
        } else {
            AccountManager::instance()->deleteAccount(state);
        }
        state = nullptr;
        raw = nullptr;
        QVERIFY(waitUntil([] { return !KeychainDeletions::instance()->isBusy(); }, 15000));
        QStringList left;
        // Deletions go on after the account is gone.
        waitUntil([&] { return (left = keyringKeysWith(origin)).isEmpty() || refused; }, 10000);
        QTest::qWait(300);
        left = keyringKeysWith(origin);
        if (refused) {
            // Each one the keychain refused is noted and logged.
            for (const QString &key : stored)
                QVERIFY2(left.contains(key), qPrintable(key));
            for (const QString &key : left)
                QVERIFY2(notedWith(origin).contains(key), qPrintable(key));
            QVERIFY(log.contains(QStringLiteral("Could not delete the keychain entry")));
        } else {
            QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char('\n'))));
            QVERIFY(notedWith(origin).isEmpty());
            QVERIFY(log.contains(QStringLiteral("Deleted the keychain entry")));
        }
        // Key names are logged, no secret.
        const QStringList lines = log.formatted();
        for (const QString &line : lines) {
            for (const QString &secret : { password, appPassword, proxyPassword })
                QVERIFY2(!line.contains(secret), qPrintable(line));
        }
        KeychainBackend::setInstance(nullptr);

        // The next start of the program deletes what is noted, and nothing comes back.
        const QByteArray programLog = startProgramUntil([&](const QByteArray &output) {
            return output.contains("Starting the account setup wizard") && notedWith(origin).isEmpty()
                && keyringKeysWith(origin).isEmpty();
        });
        const QStringList afterRestart = keyringKeysWith(origin);
        QVERIFY2(afterRestart.isEmpty(), qPrintable(afterRestart.join(QLatin1Char('\n')) + programLog));
        QVERIFY2(notedWith(origin).isEmpty(), programLog.constData());
        if (refused)
            QVERIFY2(programLog.contains("Deleting keychain entries an earlier run could not delete"),
                programLog.constData());
        for (const QString &secret : { password, appPassword, proxyPassword })
            QVERIFY(!programLog.contains(secret.toUtf8()));
    }

    // An account set up again under the names of a removed one keeps its new secrets.
    void testAccountAddedAgainKeepsItsSecrets()
    {
        QTemporaryDir serverRoot;
        TestServer server(serverRoot.path());
        server.addUser(user, password);
        QVERIFY(server.start());
        const QString origin = QStringLiteral("127.0.0.1:%1").arg(server.url().port());

        RefusingDeletions refusing(KeychainBackend::instance());
        AccountPtr first = makeAccount(server.url(), new WebFlowCredentials(user, password));
        first->setDavUser(user);
        AccountState *state = AccountManager::instance()->addAccount(first);
        KeychainBackend::setInstance(&refusing);
        AccountManager::instance()->deleteAccount(state);
        QVERIFY(waitUntil([] { return !KeychainDeletions::instance()->isBusy(); }, 15000));
        QVERIFY(!notedWith(origin).isEmpty());
        KeychainBackend::setInstance(nullptr);

        // The same user on the same server gets the same account id and keys again.
        auto *creds = new WebFlowCredentials(user, password);
        AccountPtr again = makeAccount(server.url(), creds);
        again->setDavUser(user);
        AccountManager::instance()->addAccount(again);
        QCOMPARE(again->id(), QStringLiteral("0"));
        QVERIFY(notedWith(origin).isEmpty());
        QSignalSpy persisted(creds, &WebFlowCredentials::persisted);
        AccountManager::instance()->save(true);
        QVERIFY(persisted.wait(10000));
        const QString loginKey = AbstractCredentials::keychainKey(again->url().toString(), user, again->id());
        QVERIFY(keyringKeysWith(origin).contains(loginKey));

        // A restart restores it and deletes nothing of it.
        AccountManager::instance()->save(true);
        AccountManager::instance()->shutdown();
        // Connected, it has read its login back, past the start-up's deletions of what is noted.
        const QByteArray connected = "AccountState state change:  \"Disconnected\" -> \"Connected\"";
        const QByteArray programLog = startProgramUntil([&connected](const QByteArray &log) { return log.contains(connected); });
        QVERIFY2(programLog.contains(connected), programLog.constData());
        QVERIFY2(!programLog.contains("Starting the account setup wizard"), programLog.constData());
        QVERIFY2(!programLog.contains("Deleting keychain entries"), programLog.constData());
        QVERIFY2(keyringKeysWith(origin).contains(loginKey), programLog.constData());

        // Clean up for the rows that follow: this account goes as well.
        LogCapture accountLog(QStringLiteral("quillmere.sync.account"));
        AccountManager::instance()->restore(false);
        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        // The login read back is written again, the app password once a request went through.
        auto *restored = qobject_cast<WebFlowCredentials *>(accounts.first()->account()->credentials());
        QVERIFY(restored);
        QSignalSpy rewritten(restored, &WebFlowCredentials::persisted);
        // Once its start-up writes are done: one still under way could land after the deletions.
        QVERIFY(waitUntil([&] { return accounts.first()->isConnected() && !rewritten.isEmpty()
                                    && accountLog.contains(QStringLiteral("appPassword stored in keychain")); },
            30000));
        AccountManager::instance()->deleteAccount(accounts.first().data());
        AccountManager::instance()->save(true);
        // The keychain answers one request at a time, and the suite's other programs share it.
        QVERIFY(waitUntil([] { return !KeychainDeletions::instance()->isBusy(); }, 60000));
        QVERIFY(waitUntil([&] { return keyringKeysWith(origin).isEmpty(); }, 10000));
    }
};

QTEST_MAIN(TestAccountSecrets)
#include "tst_accountsecrets.moc"
