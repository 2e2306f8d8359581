// HTTP credentials: the keychain chains (in-memory store for faults, the real
// store once), Basic authorization and client certificates against the test server.

#include "account.h"
#include "creds/httpcredentials.h"
#include "networkjobs.h"
#include "serverfixture.h"
#include "testkeychain.h"
#include "theme.h"

#include <QBuffer>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

using namespace TWC;

namespace {

const QString serverUrl = QStringLiteral("https://127.0.0.1:9/"); // loopback, nothing listens
const QString accountId = QStringLiteral("7");

// The key of an entry that belongs to one account: for "alice" it is VeldoraTest_alice, the URL
// and 7, joined by colons. The prefix is the application name set in initTestCase().
QString newKey(const QString &key)
{
    return QStringLiteral("VeldoraTest_%1:%2:%3").arg(key, serverUrl, accountId);
}

// The same key without the account id at its end, which is the form the migration reads and later
// deletes.
QString oldKey(const QString &key)
{
    return QStringLiteral("VeldoraTest_%1:%2").arg(key, serverUrl);
}

// A PKCS#12 bundle of a certificate and key in PEM, made with OpenSSL.
QByteArray makePkcs12(const ClientCertificate &pem, const char *password)
{
    // The memory BIOs read straight from the byte arrays without copying, so the PEM data must
    // outlive them.
    BIO *certBio = BIO_new_mem_buf(pem.certificatePem.constData(), int(pem.certificatePem.size()));
    BIO *keyBio = BIO_new_mem_buf(pem.privateKeyPem.constData(), int(pem.privateKeyPem.size()));
    X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    // If either part cannot be parsed, no bundle is made and the function returns an empty array;
    // testBundleFromSettings checks for that.
    PKCS12 *p12 = cert && key ? PKCS12_create(password, "client", key, cert, nullptr, 0, 0, 0, 0, 0) : nullptr;
    QByteArray result;
    if (p12) {
        BIO *out = BIO_new(BIO_s_mem());
        i2d_PKCS12_bio(out, p12);
        char *data = nullptr;
        // The pointer refers to memory owned by the BIO, so the bytes are copied into the result
        // before the BIO is freed.
        const long size = BIO_get_mem_data(out, &data);
        result = QByteArray(data, int(size));
        BIO_free(out);
        PKCS12_free(p12);
    }
    // The bundle holds its own encoded copy, so key and certificate are still freed here. These
    // functions accept null, which covers a failed parse.
    EVP_PKEY_free(key);
    X509_free(cert);
    BIO_free(keyBio);
    BIO_free(certBio);
    return result;
}

// An account with these credentials, no server behind it unless `url` names one.
struct Fixture
{
    // Kept so that tests can reach the credentials behind the account. The fixture never deletes
    // it, and the tests use it only while the fixture lives.
    SilentHttpCredentials *cred;
    AccountPtr account;

    explicit Fixture(SilentHttpCredentials *credentials, const QUrl &url = QUrl(serverUrl), const QString &id = accountId)
        : cred(credentials)
        , account(makeAccount(url, credentials))
    {
        // The id is part of the keychain keys, so it has to be set before anything is fetched or
        // persisted.
        account->setId(id);
    }
};

} // namespace

class TestHttpCredentials : public QObject
{
    Q_OBJECT

    TestKeychain _store;
    QString _service;
    QTemporaryDir _dir;

    // The order is relied on: password, certificate, key. seedLegacyEntries() fills them by index,
    // and other tests take index 0 as the password.
    static QStringList legacyKeys()
    {
        return {oldKey(QStringLiteral("alice")), oldKey(QStringLiteral("alice_clientCertificatePEM")),
            oldKey(QStringLiteral("alice_clientKeyPEM"))};
    }

    // A password, client certificate and key under the keys without the account id.
    void seedLegacyEntries()
    {
        // Made once and kept for the whole run, so the loop in testMigrationSurvivesAnEndAtAnyStep
        // seeds the same certificate each time instead of creating a new CA per step.
        static const ClientCertificate client = clientCertificateOfNewCa(QStringLiteral("alice"));
        QVERIFY(!client.certificatePem.isEmpty());
        _store->setValue(_service, legacyKeys().at(0), "old-secret");
        _store->setValue(_service, legacyKeys().at(1), client.certificatePem);
        _store->setValue(_service, legacyKeys().at(2), client.privateKeyPem);
    }

    // Fetches alice's login, which finds only the legacy entries, and lets the
    // migration run; true when the login was fetched and is ready.
    bool migrate()
    {
        Fixture f(new SilentHttpCredentials);
        // The user name comes from the account's settings; the credentials were built without one
        // and need it to form the keys.
        f.account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        QSignalSpy fetched(f.cred, &AbstractCredentials::fetched);
        f.cred->fetchFromKeychain();
        // The wait is bounded because a store told to end early may never let the fetch finish;
        // the result is then false and the test does not hang.
        const bool ready = fetched.wait(200) && f.cred->ready();
        // The login is announced before the migration is done. The fixture must stay alive a
        // little longer so that its writes and deletions can run.
        QTest::qWait(50);
        return ready;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Has to come before the theme is asked for its name, and must match the prefix in
        // newKey() and oldKey().
        QCoreApplication::setApplicationName(QStringLiteral("VeldoraTest"));
        _service = Theme::instance()->appName();
        QVERIFY(_dir.isValid());
    }

    // Each test, and each data row, begins with its own in-memory store.
    // testMigrationSurvivesAnEndAtAnyStep also calls this pair by hand between its rounds.
    void init() { _store.install(); }
    void cleanup() { _store.remove(); }

    void testReadyWithoutKeychain()
    {
        Fixture f(new SilentHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        QVERIFY(f.cred->ready());
        QSignalSpy fetched(f.cred, &AbstractCredentials::fetched);
        f.cred->fetchFromKeychain();
        // Checked without running the event loop: with a password already at hand, the signal
        // comes from within the call.
        QCOMPARE(fetched.count(), 1); // at once
        QVERIFY(f.cred->wasFetched());
        QCOMPARE(_store->operationCount(), 0);
    }

    void testFetchCurrentKeys()
    {
        _store->setValue(_service, newKey(QStringLiteral("alice")), "secret");
        Fixture f(new SilentHttpCredentials);
        f.account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        QSignalSpy fetched(f.cred, &AbstractCredentials::fetched);
        f.cred->fetchFromKeychain();
        QVERIFY(fetched.wait());
        QCOMPARE(fetched.count(), 1);
        QVERIFY(f.cred->ready());
        QCOMPARE(f.cred->user(), QStringLiteral("alice"));
        QCOMPARE(f.cred->password(), QStringLiteral("secret"));
        // Leaves time for a stray write or deletion to show up before the keys are compared.
        QTest::qWait(20);
        QCOMPARE(_store->keys(_service), QStringList{newKey(QStringLiteral("alice"))}); // no migration
    }

    void testLegacyMigration()
    {
        seedLegacyEntries();
        Fixture f(new SilentHttpCredentials);
        f.account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        // The migration asks for the account to be saved, and exactly once; testFetchFailures
        // expects no such request when there is nothing to migrate.
        QSignalSpy saved(f.account.data(), &Account::wantsAccountSaved);
        QSignalSpy fetched(f.cred, &AbstractCredentials::fetched);
        f.cred->fetchFromKeychain();
        QVERIFY(fetched.wait());
        QCOMPARE(fetched.count(), 1);
        QVERIFY(f.cred->ready());
        QCOMPARE(f.cred->password(), QStringLiteral("old-secret"));
        QVERIFY(!f.cred->clientCertificate().isNull());
        QCOMPARE(f.cred->clientKey().algorithm(), QSsl::Ec); // loaded on the third attempt
        QCOMPARE(saved.count(), 1);

        // Written under the keys with the account id; the older entries are gone.
        QTRY_COMPARE(_store->keys(_service),
            QStringList({newKey(QStringLiteral("alice")), newKey(QStringLiteral("alice_clientCertificatePEM")),
                newKey(QStringLiteral("alice_clientKeyPEM"))}));
        QCOMPARE(_store->value(_service, newKey(QStringLiteral("alice"))), QByteArray("old-secret"));
        // Compared as parsed certificates, because the PEM text may be laid out differently after
        // being read and written again.
        QCOMPARE(QSslCertificate(_store->value(_service, newKey(QStringLiteral("alice_clientCertificatePEM")))),
            f.cred->clientCertificate());
    }

    // The legacy entries go only once the new ones are written: a failed write, or
    // the program ending at any step of the migration, leaves a stored password.
    void testMigrationKeepsLegacyEntriesUntilWritten_data()
    {
        QTest::addColumn<QString>("failingWrite");
        QTest::newRow("password write fails") << QStringLiteral("alice");
        QTest::newRow("certificate write fails") << QStringLiteral("alice_clientCertificatePEM");
        QTest::newRow("key write fails") << QStringLiteral("alice_clientKeyPEM");
    }
    void testMigrationKeepsLegacyEntriesUntilWritten()
    {
        QFETCH(QString, failingWrite);
        seedLegacyEntries();
        // Only this one write fails; reads and the other two writes go through.
        _store->setFault(newKey(failingWrite), QKeychain::OtherError, MemoryKeychainBackend::Write);
        // The login must succeed regardless, since the password was read before anything was
        // written.
        QVERIFY(migrate());
        const QStringList keys = _store->keys(_service);
        // All three have to remain, not just the one whose replacement failed. If the key write
        // fails, for example, the legacy password stays as well.
        for (const QString &key : legacyKeys())
            QVERIFY2(keys.contains(key), qPrintable(key));
    }

    void testMigrationSurvivesAnEndAtAnyStep()
    {
        seedLegacyEntries();
        QVERIFY(migrate());
        // Proves that the undisturbed run went as far as deleting the old password; otherwise the
        // step count below would cover only part of the migration.
        QVERIFY(!_store->keys(_service).contains(legacyKeys().at(0)));
        // Counts what the credentials did in a complete run. Seeding does not add to it:
        // testInvalidateTokenWithoutUser also sets a value directly and still expects 0.
        const int steps = _store->operationCount();
        for (int end = 0; end < steps; ++end) {
            // A fresh store for each round, so neither entries nor the end point of the previous
            // one carry over.
            cleanup();
            init();
            seedLegacyEntries();
            // With 0 not even the first read is served and the legacy entries stay untouched; the
            // last round stops one operation short of the full run.
            _store->setEndAfter(end);
            // The result is ignored, because a round that ends early may not complete the login.
            // Only what remains in the store counts.
            migrate();
            const QStringList keys = _store->keys(_service);
            // Looks for the password as the next start would: under the key with the account id,
            // and under the legacy key if that is missing. An empty or partly written new entry
            // would fail here even with the legacy one still present.
            const QByteArray password = keys.contains(newKey(QStringLiteral("alice")))
                ? _store->value(_service, newKey(QStringLiteral("alice")))
                : _store->value(_service, legacyKeys().at(0));
            QVERIFY2(password == "old-secret", qPrintable(QStringLiteral("ended after %1 of %2 steps: %3").arg(end).arg(steps).arg(keys.join(QLatin1Char(' ')))));
        }
    }

    void testFetchFailures_data()
    {
        QTest::addColumn<bool>("fault");
        QTest::addColumn<QString>("errorText");
        // A missing entry is not treated as an error: the fetch ends without a password and with
        // an empty error text.
        QTest::newRow("no entry at all") << false << QString();
        QTest::newRow("keychain error") << true << QStringLiteral("Injected keychain fault");
    }

    void testFetchFailures()
    {
        QFETCH(bool, fault);
        QFETCH(QString, errorText);
        if (fault)
            _store->setFault(newKey(QStringLiteral("alice")), QKeychain::OtherError, MemoryKeychainBackend::Read);

        Fixture f(new SilentHttpCredentials);
        f.account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        QSignalSpy saved(f.account.data(), &Account::wantsAccountSaved);
        QSignalSpy fetched(f.cred, &AbstractCredentials::fetched);
        f.cred->fetchFromKeychain();
        QVERIFY(fetched.wait());
        // Time for a second fetched signal or a late write, both of which the checks below rule
        // out.
        QTest::qWait(50);
        QCOMPARE(fetched.count(), 1);
        QVERIFY(!f.cred->ready());
        QVERIFY(f.cred->password().isEmpty());
        QCOMPARE(f.cred->fetchErrorString(), errorText);
        QCOMPARE(saved.count(), 0); // nothing migrated
        QVERIFY(_store->keys(_service).isEmpty());
    }

    void testBundleFromSettings()
    {
        QTemporaryDir root;
        // Serves only to issue a client certificate; the fixtures here point at the loopback URL,
        // so no request reaches it.
        TestServer server(root.path());
        server.setTls(true);
        QVERIFY(server.start());
        const QByteArray bundle = makePkcs12(server.issueClientCertificate(QStringLiteral("alice")), "bundle-pass");
        QVERIFY(!bundle.isEmpty());

        // The constructor unpacks at once; persist keeps the bundle in the settings and its password in the keychain.
        {
            Fixture f(new SilentHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret"), bundle, "bundle-pass"));
            QVERIFY(!f.cred->clientCertificate().isNull());
            QVERIFY(!f.cred->clientKey().isNull());
            f.cred->persist();
            // The two entries are the login password and the bundle password. The writes finish
            // after persist() has returned, hence the retrying check.
            QTRY_COMPARE(_store->keys(_service).size(), 2);
            QCOMPARE(f.account->credentialSetting(QStringLiteral("clientCertPkcs12")).toByteArray(), bundle);
            QCOMPARE(_store->value(_service, newKey(QStringLiteral("alice_clientCertPassword"))), QByteArray("bundle-pass"));

            // Read back by a fresh object on the same settings.
            Fixture g(new SilentHttpCredentials);
            // The copied settings carry the user name and the bundle. Both fixtures share the URL
            // and the id, so this one looks under the same keychain keys.
            g.account->setCredentialSettings(f.account->credentialSettings());
            QSignalSpy fetched(g.cred, &AbstractCredentials::fetched);
            g.cred->fetchFromKeychain();
            QVERIFY(fetched.wait());
            QVERIFY(g.cred->ready());
            QCOMPARE(g.cred->clientCertificate(), f.cred->clientCertificate());
            QVERIFY(!g.cred->clientKey().isNull());
        }

        // A wrong bundle password: logged, the login goes on without a certificate.
        _store->setValue(_service, newKey(QStringLiteral("alice_clientCertPassword")), "wrong");
        // The login password is still the entry persisted above; only the bundle password was
        // replaced, so nothing but the certificate can go missing.
        Fixture h(new SilentHttpCredentials);
        h.account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        h.account->setCredentialSetting(QStringLiteral("clientCertPkcs12"), bundle);
        QSignalSpy fetched(h.cred, &AbstractCredentials::fetched);
        h.cred->fetchFromKeychain();
        QVERIFY(fetched.wait());
        QVERIFY(h.cred->ready());
        QVERIFY(h.cred->clientCertificate().isNull());
    }

    void testInvalidBundleInConstructor()
    {
        // The failed assertion is only logged here. Construction carries on and keeps the user
        // name and password, as the checks below show.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
            "^ASSERT: \"false\" in file .*, line \\d+ with message: pkcs12 client cert bundle passed to HttpCredentials must be valid$")));
        SilentHttpCredentials cred(QStringLiteral("alice"), QStringLiteral("secret"), "not a bundle", "x");
        QVERIFY(cred.ready());
        QVERIFY(cred.clientCertificate().isNull());
    }

    void testInvalidateToken()
    {
        _store->setValue(_service, newKey(QStringLiteral("alice")), "secret");
        // Any text will do, as this entry is never read here; it is present to show that
        // invalidation leaves it alone.
        _store->setValue(_service, newKey(QStringLiteral("alice_clientKeyPEM")), "key");
        Fixture f(new SilentHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        f.account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        f.cred->invalidateToken();
        QVERIFY(!f.cred->ready());
        QVERIFY(f.cred->password().isEmpty());
        // The old password moves aside instead of being lost, and stays readable until
        // forgetSensitiveData() is called.
        QCOMPARE(f.cred->previousPassword(), QStringLiteral("secret"));
        // Only the password entry is deleted, and not yet when invalidateToken() returns.
        QTRY_COMPARE(_store->keys(_service), QStringList{newKey(QStringLiteral("alice_clientKeyPEM"))});

        f.cred->forgetSensitiveData();
        QVERIFY(f.cred->previousPassword().isEmpty());
    }

    void testInvalidateTokenWithoutUser()
    {
        _store->setValue(_service, newKey(QStringLiteral("alice")), "secret");
        Fixture f(new SilentHttpCredentials(QString(), QStringLiteral("secret")));
        // Both warnings are required: a message announced this way but never logged fails the
        // test.
        QTest::ignoreMessage(QtWarningMsg, "Error: User is empty!");
        QTest::ignoreMessage(QtWarningMsg, "InvalidateToken: User is empty, bailing out!");
        f.cred->invalidateToken();
        // The password in memory is dropped even though no keychain key can be formed without a
        // user.
        QVERIFY(!f.cred->ready());
        QVERIFY(f.cred->password().isEmpty());
        QTest::qWait(20);
        QCOMPARE(_store->operationCount(), 0);
    }

    void testStillValid_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("failedProperty");
        QTest::addColumn<bool>("valid");
        QTest::newRow("success") << int(QNetworkReply::NoError) << false << true;
        QTest::newRow("401") << int(QNetworkReply::AuthenticationRequiredError) << false << false;
        QTest::newRow("cancelled") << int(QNetworkReply::OperationCanceledError) << false << true;
        // A cancelled request says nothing about the password by itself; the property tells a
        // cancellation caused by a refused login from an ordinary one.
        QTest::newRow("cancelled after refusal") << int(QNetworkReply::OperationCanceledError) << true << false;
        // The property is set here too, yet the answer stays valid: it only matters together with
        // a cancellation.
        QTest::newRow("404") << int(QNetworkReply::ContentNotFoundError) << true << true;
    }

    void testStillValid()
    {
        QFETCH(int, error);
        QFETCH(bool, failedProperty);
        QFETCH(bool, valid);

        // QNetworkReply is abstract and its setError() is protected, so a small subclass is needed
        // to produce a reply with a chosen error without any network.
        class FakeReply : public QNetworkReply
        {
        public:
            explicit FakeReply(NetworkError e) { setError(e, QString()); }
            void abort() override { }
            qint64 readData(char *, qint64) override { return -1; }
        } reply{QNetworkReply::NetworkError(error)};
        reply.setProperty("tarnwick-authentication-failed", failedProperty);
        SilentHttpCredentials cred(QStringLiteral("alice"), QStringLiteral("secret"));
        QCOMPARE(cred.stillValid(&reply), valid);
    }

    // Basic authorization as the server sees it, and only for the account's own origin.
    void testAuthorizationHeader_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("urlUserInfo");
        QTest::addColumn<bool>("dontAdd");
        QTest::addColumn<bool>("otherOrigin");
        QTest::addColumn<QByteArray>("expected");
        // The accented letter is written as its two UTF-8 bytes. The literal is split after them
        // because the c of "cret" is a hexadecimal digit and would otherwise be read as part of
        // the escape.
        const QByteArray alice = "Basic " + QByteArray("alice:s\xc3\xa9" "cret").toBase64();
        QTest::newRow("password") << QStringLiteral("s\u00e9cret") << QString() << false << false << alice;
        QTest::newRow("marked request") << QStringLiteral("s\u00e9cret") << QString() << true << false << QByteArray();
        QTest::newRow("other origin") << QStringLiteral("s\u00e9cret") << QString() << false << true << QByteArray();
        // The account has a user but no password, so the user info in the request's URL supplies
        // the header instead.
        QTest::newRow("user info of the URL") << QString() << QStringLiteral("bob:pw") << false << false
                                              << "Basic " + QByteArray("bob:pw").toBase64();
        // A user name alone is not sent: without a password there is no header at all.
        QTest::newRow("nothing") << QString() << QString() << false << false << QByteArray();
    }

    void testAuthorizationHeader()
    {
        QFETCH(QString, password);
        QFETCH(QString, urlUserInfo);
        QFETCH(bool, dontAdd);
        QFETCH(bool, otherOrigin);
        QFETCH(QByteArray, expected);

        QTemporaryDir root1, root2;
        // Two servers run at the same time, so the other origin is a real one whose log can show
        // that no password arrived.
        TestServer server(root1.path()), other(root2.path());
        QVERIFY(server.start());
        QVERIFY(other.start());

        Fixture f(new SilentHttpCredentials(QStringLiteral("alice"), password), server.url());
        QUrl url = (otherOrigin ? other.url() : server.url()).resolved(QUrl(QStringLiteral("status.php")));
        if (!urlUserInfo.isEmpty())
            url.setUserInfo(urlUserInfo);
        QNetworkRequest request;
        if (dontAdd)
            request.setAttribute(HttpCredentials::DontAddCredentialsAttribute, true);
        auto *job = f.account->sendRequest("GET", url, request);
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(done.wait());
        // Reads the log of whichever server was addressed, so the missing header is seen on a
        // request that did arrive.
        const LoggedRequest seen = lastRequest(otherOrigin ? other : server);
        QCOMPARE(seen.method, QByteArray("GET"));
        QCOMPARE(seen.header("Authorization"), expected);
    }

    // A password the server refuses: the reply is marked and the account learns its credentials are invalid.
    void testRefusedPassword()
    {
        QTemporaryDir root;
        TestServer server(root.path());
        server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(server.start());
        Fixture f(new SilentHttpCredentials(QStringLiteral("alice"), QStringLiteral("wrong")), server.url());
        QSignalSpy invalid(f.account.data(), &Account::invalidCredentials);
        auto *job = f.account->sendRequest("PROPFIND", server.davUrl(QStringLiteral("alice")));
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(done.wait());
        auto *reply = done.first().first().value<QNetworkReply *>();
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
        QVERIFY(reply->property("tarnwick-authentication-failed").toBool());
        QVERIFY(!f.cred->stillValid(reply));
        // One refused request reports the credentials exactly once.
        QCOMPARE(invalid.count(), 1);
        // One login attempt only: the network layer must not retry with a made-up user.
        const QList<LoggedRequest> seen = server.requests();
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().header("Authorization"), "Basic " + QByteArray("alice:wrong").toBase64());
    }

    // The client certificate, from a PKCS#12 bundle or from PEM entries, on a server that demands one.
    void testClientCertificate_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("none") << QString();
        QTest::newRow("pkcs12") << QStringLiteral("pkcs12");
        QTest::newRow("pem") << QStringLiteral("pem");
        // The attribute holds back the password but not the certificate, so the handshake succeeds
        // and the refusal comes from the HTTP layer.
        QTest::newRow("pkcs12, marked request") << QStringLiteral("pkcs12-marked");
    }

    void testClientCertificate()
    {
        QFETCH(QString, form);
        QTemporaryDir root;
        TestServer server(root.path());
        server.setTls(true);
        server.setRequireClientCertificate(true);
        server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(server.start());
        const ClientCertificate client = server.issueClientCertificate(QStringLiteral("alice"));

        SilentHttpCredentials *cred = nullptr;
        // Covers both bundle rows. The "none" and "pem" rows begin with empty credentials, and
        // only "pem" fills them, from the keychain.
        if (form.startsWith(QLatin1String("pkcs12")))
            cred = new SilentHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret"), makePkcs12(client, "p"), "p");
        else
            cred = new SilentHttpCredentials;
        Fixture f(cred, server.url());
        // Must precede the request; without the test CA every row would fail in the handshake and
        // "none" would prove nothing.
        trustServerCa(f.account, server);
        if (form == QLatin1String("pem")) {
            // The keys are spelled out because newKey() always uses the fixed loopback URL, while
            // this account has the address of the running server.
            _store->setValue(_service, QStringLiteral("VeldoraTest_alice_clientCertificatePEM:%1:%2").arg(server.url().toString(), accountId),
                client.certificatePem);
            _store->setValue(_service, QStringLiteral("VeldoraTest_alice_clientKeyPEM:%1:%2").arg(server.url().toString(), accountId),
                client.privateKeyPem);
            _store->setValue(_service, QStringLiteral("VeldoraTest_alice:%1:%2").arg(server.url().toString(), accountId), "secret");
            f.account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
            QSignalSpy fetched(cred, &AbstractCredentials::fetched);
            cred->fetchFromKeychain();
            QVERIFY(fetched.wait());
            QVERIFY(cred->ready());
            QVERIFY(!cred->clientCertificate().isNull());
            QVERIFY(!cred->clientKey().isNull());
        }

        QNetworkRequest request;
        if (form.endsWith(QLatin1String("marked")))
            request.setAttribute(HttpCredentials::DontAddCredentialsAttribute, true);
        auto *job = f.account->sendRequest("PROPFIND", server.davUrl(QStringLiteral("alice")), request);
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(done.wait());
        auto *reply = done.first().first().value<QNetworkReply *>();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (form.isEmpty()) {
            // Without an HTTP response the status attribute is unset and converts to 0.
            QCOMPARE(status, 0); // the handshake fails
            QVERIFY(reply->error() != QNetworkReply::NoError);
        } else if (form.endsWith(QLatin1String("marked"))) {
            QCOMPARE(status, 401); // the certificate went, the authorization did not
        } else {
            // 207 is the Multi-Status answer to a PROPFIND, so both the certificate and the
            // password were accepted.
            QCOMPARE(status, 207);
        }
    }

    // The real keychain of the session (Secret Service), as the suite runs it.
    void testSystemKeychainRoundTrip()
    {
        // Takes out the in-memory store that init() installed, so that this test reaches the
        // session's own keychain.
        KeychainBackend::setInstance(nullptr);
        // A random user name keeps the entry apart from anything already stored there, including
        // leftovers of an interrupted run.
        const QString user = QStringLiteral("tst-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        Fixture f(new SilentHttpCredentials(user, QStringLiteral("p\u00e4ss")));
        f.cred->persist();

        // A fresh object reads it back once the write is through (or the store failed for good).
        auto fetch = [&user](QString *errorText) {
            Fixture g(new SilentHttpCredentials);
            g.account->setCredentialSetting(QStringLiteral("user"), user);
            QSignalSpy fetched(g.cred, &AbstractCredentials::fetched);
            g.cred->fetchFromKeychain();
            // The placeholder is not empty, so a timeout ends the retry loop and then fails the
            // comparison. In the deletion check it does not pass for a missing password.
            if (!fetched.wait(10000))
                return QStringLiteral("<timeout>");
            *errorText = g.cred->fetchErrorString();
            return g.cred->password();
        };
        QString errorText;
        QString password;
        // Up to 20 attempts, 100 ms apart, since nothing here signals that the write is complete.
        // An error text also ends the loop, as trying again would not help.
        for (int attempt = 0; attempt < 20 && password.isEmpty() && errorText.isEmpty(); ++attempt) {
            QTest::qWait(100);
            password = fetch(&errorText);
        }
        // Skips only when there is no session bus address; with one present, a missing password is
        // a real failure.
        if (password.isEmpty() && qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("No session keychain here (scripts/test.sh provides one)");
        QVERIFY2(errorText.isEmpty(), qPrintable(errorText));
        QCOMPARE(password, QStringLiteral("p\u00e4ss"));

        // Invalidation deletes the password entry.
        f.cred->invalidateToken();
        // Each evaluation performs a whole new fetch, repeated until the entry is gone.
        QTRY_VERIFY_WITH_TIMEOUT(fetch(&errorText).isEmpty(), 10000);
    }
};

// Nothing here needs a GUI, so a core application is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestHttpCredentials)
#include "tst_httpcredentials.moc"
