// The key set-up of an account against the test server and a keychain in memory: new keys on a first
// device, the same keys on a second one through the mnemonic, the keychain on a restart, and the ends that
// forget or keep the keys.

#include "certificates.h"
#include "clientsideencryptionjobs.h"
#include "e2edevice.h"
#include "encryptionhelper.h"
#include "logcapture.h"
#include "testkeychain.h"
#include "theme.h"

#include <QJsonArray>
#include <QStandardPaths>
#include <QTest>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

using namespace TWC;
using E2eTest::Device;

namespace {

const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("secret-pw");
const QString keysApi = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/");

QString service()
{
    return Theme::instance()->appName();
}

/** The value of the keychain entry whose key holds the suffix ("_e2e-mnemonic"); nullopt when there is none. */
std::optional<QByteArray> entry(const MemoryKeychainBackend &store, const QString &suffix)
{
    for (const QString &key : store.keys(service())) {
        if (key.contains(user + suffix + QLatin1Char(':')) && !store.value(service(), key).isEmpty())
            return store.value(service(), key);
    }
    return std::nullopt;
}

QString entryKey(const MemoryKeychainBackend &store, const QString &suffix)
{
    for (const QString &key : store.keys(service())) {
        if (key.contains(user + suffix + QLatin1Char(':')))
            return key;
    }
    return {};
}

int countRequests(const TestServer &server, const QByteArray &method, const QString &route)
{
    int count = 0;
    for (const LoggedRequest &request : server.requests()) {
        if (request.method == method && request.target.startsWith((keysApi + route).toUtf8()))
            ++count;
    }
    return count;
}

bool verifiesWith(const QByteArray &certificatePem, const QByteArray &publicKeyPem)
{
    const PKey key = PKey::readPublicKey(publicKeyPem);
    BIO *bio = BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size()));
    X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    const bool ok = key && certificate && X509_verify(certificate, key) == 1;
    X509_free(certificate);
    return ok;
}

} // namespace

class TestClientSideEncryption : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<TestServer> _server;
    TestKeychain _firstKeychain; // the first device's
    TestKeychain _secondKeychain; // another device's, empty at the start

    void useKeychain(TestKeychain &keychain) { KeychainBackend::setInstance(&*keychain); }

    /** New keys for the user, made by a first device on its own keychain; its mnemonic. */
    QString setUpFirstDevice()
    {
        useKeychain(_firstKeychain);
        Device first(*_server, user, password, QStringLiteral("1"));
        if (first.initialize() != QList<bool> { true })
            return {};
        return first.e2e()->getMnemonic();
    }

    /** Puts the first device's private key on the server wrapped with an older derivation (1 or 2). */
    void wrapWithOlderDerivation(int derivation, const QString &mnemonic)
    {
        const QByteArray salt = EncryptionHelper::generateRandom(40);
        const QString passphrase = ClientSideEncryption::passphraseOf(mnemonic);
        const QByteArray secret = derivation == 1 ? EncryptionHelper::deprecatedSha1GeneratePassword(passphrase, salt)
                                                  : EncryptionHelper::deprecatedGeneratePassword(passphrase, salt);
        _server->setE2eKeys(user,
            { _server->e2eKeys(user).certificatePem,
                EncryptionHelper::encryptPrivateKey(secret, firstDevicePrivateKey(), salt) });
    }

    QByteArray firstDevicePrivateKey() const
    {
        return PKey::readPrivateKey(entry(*_firstKeychain, QStringLiteral("_e2e-private")).value_or(QByteArray()))
            .privateKeyPem();
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        _server = std::make_unique<TestServer>(
            _dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-')
                + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))));
        _server->addUser(user, password);
        QVERIFY(_server->start());
        _firstKeychain.install();
        _secondKeychain.install();
        useKeychain(_firstKeychain);
    }

    void cleanup()
    {
        KeychainBackend::setInstance(nullptr);
        _server.reset();
    }

    // A server without the capability: done at once, the keychain untouched.
    void testNotAvailable()
    {
        Device device(*_server, user, password, QStringLiteral("1"));
        device.account->setCapabilities(capabilitiesWith({}));
        QSignalSpy finished(device.e2e(), &ClientSideEncryption::initializationFinished);
        device.e2e()->initialize(nullptr);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(_firstKeychain->operationCount(), 0);
    }

    // A new device: key pair, CSR signed by the server, the wrapped key uploaded, the keychain written, ready.
    void testNewDevice()
    {
        Device device(*_server, user, password, QStringLiteral("1"));
        QCOMPARE(device.initialize(), QList<bool> { true });
        ClientSideEncryption *e2e = device.e2e();
        QVERIFY(e2e->canEncrypt());
        QVERIFY(e2e->canDecrypt());

        // The request: the fixed subject, the user as CN, signed with SHA-256.
        QByteArray csr;
        for (const LoggedRequest &request : _server->requests()) {
            if (request.method == "POST"
                && request.target.startsWith((keysApi + QStringLiteral("public-key")).toUtf8()))
                csr = QByteArray::fromPercentEncoding(request.body.mid(4));
        }
        BIO *bio = BIO_new_mem_buf(csr.constData(), int(csr.size()));
        X509_REQ *request = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        QVERIFY(request);
        QCOMPARE(X509_REQ_get_signature_nid(request), NID_sha256WithRSAEncryption);
        QCOMPARE(X509_REQ_get_version(request), 0);
        X509_REQ_free(request);

        // The certificate: the server's, issued by its authority, valid now, for the held key.
        const QSslCertificate certificate = e2e->getCertificate();
        QCOMPARE(certificate.toPem(), QSslCertificate(_server->e2eKeys(user).certificatePem).toPem());
        const QByteArray serverKey = Certificates::publicKeyPem(_server->e2eAuthorityCertificatePem());
        QVERIFY(verifiesWith(certificate.toPem(), serverKey));
        // Kept: the folder users' certificates are checked against it.
        QCOMPARE(e2e->serverPublicKey(), serverKey);
        QCOMPARE(certificate.subjectInfo(QSslCertificate::CommonName), QStringList { user });
        QCOMPARE(certificate.subjectInfo(QSslCertificate::Organization), QStringList { QStringLiteral("Quillmere") });
        QCOMPARE(certificate.subjectInfo(QSslCertificate::CountryName).size(), 1);
        QCOMPARE(certificate.subjectInfo(QSslCertificate::StateOrProvinceName).size(), 1);
        QCOMPARE(certificate.subjectInfo(QSslCertificate::LocalityName).size(), 1);
        QVERIFY(certificate.effectiveDate() <= QDateTime::currentDateTimeUtc());
        QVERIFY(certificate.expiryDate() > QDateTime::currentDateTimeUtc());
        QVERIFY(e2e->checkEncryptionIsWorking());

        // The mnemonic: twelve distinct words; it opens the wrapped key on the server.
        const QString mnemonic = e2e->getMnemonic();
        const QStringList words = mnemonic.split(QLatin1Char(' '));
        QCOMPARE(words.size(), 12);
        QCOMPARE(QSet<QString>(words.begin(), words.end()).size(), 12);
        const QByteArray blob = _server->e2eKeys(user).wrappedPrivateKey;
        const QByteArray secret = EncryptionHelper::generatePassword(
            ClientSideEncryption::passphraseOf(mnemonic), EncryptionHelper::extractPrivateKeySalt(blob));
        QCOMPARE(PKey::readPrivateKey(EncryptionHelper::decryptPrivateKey(secret, blob)).privateKeyPem(),
            PKey::readPrivateKey(e2e->getPrivateKey()).privateKeyPem());

        // The keychain: certificate, private key, public key and mnemonic.
        QCOMPARE(entry(*_firstKeychain, QStringLiteral("_e2e-mnemonic")).value_or(QByteArray()), mnemonic.toUtf8());
        QCOMPARE(entry(*_firstKeychain, QStringLiteral("_e2e-private")).value_or(QByteArray()), e2e->getPrivateKey());
        QCOMPARE(
            entry(*_firstKeychain, QStringLiteral("_e2e-certificate")).value_or(QByteArray()), certificate.toPem());
        QCOMPARE(entry(*_firstKeychain, QStringLiteral("_e2e-public")).value_or(QByteArray()),
            PKey::readPrivateKey(e2e->getPrivateKey()).publicKeyPem());
        const QString key = entryKey(*_firstKeychain, QStringLiteral("_e2e-mnemonic"));
        QCOMPARE(key,
            AbstractCredentials::keychainKey(
                device.account->url().toString(), user + QStringLiteral("_e2e-mnemonic"), QStringLiteral("1")));
    }

    // A second device with an empty keychain gets the same keys from the server through the first one's mnemonic.
    void testSecondDevice_data()
    {
        // "%m": the mnemonic; "%M": it in capitals without spaces; "%t", "%n", "%b": its words
        // separated by tabs, by line breaks, by no-break spaces
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>(
            "derivation"); // of the key that wraps the server's blob: 0 the current one, 1, 2 older ones
        QTest::newRow("as shown") << QStringList { QStringLiteral("%m") } << 1 << 0;
        QTest::newRow("other spacing and case") << QStringList { QStringLiteral("%M") } << 1 << 0;
        QTest::newRow("pasted with tabs and a trailing newline") << QStringList { QStringLiteral("%t\n") } << 1 << 0;
        QTest::newRow("pasted as lines, with leading blanks") << QStringList { QStringLiteral(" \t%n\r\n") } << 1 << 0;
        QTest::newRow("no-break spaces and mixed runs") << QStringList { QStringLiteral("\u00a0%b \t ") } << 1 << 0;
        QTest::newRow("wrong, then right") << QStringList { QStringLiteral("abandon ability able about above absent"),
            QStringLiteral("%m") } << 2 << 0;
        QTest::newRow("wrapped by an earlier client") << QStringList { QStringLiteral("%m") } << 1 << 1;
        QTest::newRow("wrapped by the earliest clients") << QStringList { QStringLiteral("%m") } << 1 << 2;
    }
    void testSecondDevice()
    {
        QFETCH(QStringList, typed);
        QFETCH(int, questions);
        QFETCH(int, derivation);
        LogCapture log({}, LogCapture::allDebugRules());
        const QString mnemonic = setUpFirstDevice();
        QVERIFY(!mnemonic.isEmpty());
        if (derivation != 0)
            wrapWithOlderDerivation(derivation, mnemonic);

        useKeychain(_secondKeychain);
        Device second(*_server, user, password, QStringLiteral("1"));
        const auto joined = [&mnemonic](const QString &separator) {
            return mnemonic.split(QLatin1Char(' ')).join(separator);
        };
        for (QString answer : typed)
            second.prompt.answers.append(
                answer.replace(QStringLiteral("%m"), mnemonic)
                    .replace(QStringLiteral("%M"), QString(mnemonic).remove(QLatin1Char(' ')).toUpper())
                    .replace(QStringLiteral("%t"), joined(QStringLiteral("\t")))
                    .replace(QStringLiteral("%n"), joined(QStringLiteral("\r\n")))
                    .replace(QStringLiteral("%b"), joined(QStringLiteral("\u00a0 "))));
        QCOMPARE(second.initialize(), QList<bool> { false });
        QCOMPARE(second.prompt.previousEntries.size(), questions);
        QCOMPARE(second.prompt.previousEntries.first(), QString());
        if (questions == 2)
            QCOMPARE(second.prompt.previousEntries.last(), typed.first()); // the wrong entry comes back to be mended
        QVERIFY(second.prompt.lastLabel.contains(QStringLiteral("Username: alice")));

        ClientSideEncryption *e2e = second.e2e();
        QVERIFY(e2e->canEncrypt());
        QCOMPARE(e2e->getCertificate().toPem(), _server->e2eKeys(user).certificatePem);
        QVERIFY(e2e->checkEncryptionIsWorking());
        QCOMPARE(entry(*_secondKeychain, QStringLiteral("_e2e-private")).value_or(QByteArray()), e2e->getPrivateKey());
        QCOMPARE(entry(*_secondKeychain, QStringLiteral("_e2e-certificate")).value_or(QByteArray()),
            e2e->getCertificate().toPem());
        // Kept as words with single spaces, however they were typed.
        const QString kept
            = QString::fromUtf8(entry(*_secondKeychain, QStringLiteral("_e2e-mnemonic")).value_or(QByteArray()));
        QCOMPARE(ClientSideEncryption::passphraseOf(kept), ClientSideEncryption::passphraseOf(mnemonic));
        QCOMPARE(kept, kept.simplified());
        // The first device's, and for an older wrapping the one that replaces it.
        QVERIFY(waitUntil([&] {
            return countRequests(*_server, "POST", QStringLiteral("private-key")) == (derivation == 0 ? 1 : 2);
        }));

        // Nothing secret went to the log on either device.
        const QString passphrase = ClientSideEncryption::passphraseOf(mnemonic);
        const QByteArray blob = _server->e2eKeys(user).wrappedPrivateKey;
        const QList<QByteArray> keyLines = e2e->getPrivateKey().split('\n');
        const QStringList lines = log.formatted();
        for (const QString &line : lines) {
            QVERIFY2(!line.contains(mnemonic) && !line.contains(passphrase, Qt::CaseInsensitive), qPrintable(line));
            QVERIFY2(!line.contains(QString::fromLatin1(blob.left(32))), qPrintable(line));
            QVERIFY2(!line.contains(QString::fromLatin1(keyLines.value(2))), qPrintable(line));
        }
    }

    // A private key wrapped with an older derivation is wrapped anew with the current one by the device that
    // unlocks it, once: the next device finds nothing to replace. Should the server not take the new wrapping,
    // the old one is put back; should it take neither, the device stores the key at its next start instead of
    // taking it for lost.
    void testOlderWrappingReplacedOnce_data()
    {
        QTest::addColumn<int>("derivation");
        QTest::addColumn<int>("refusals"); // of the POSTs that follow the removal of the old wrapping
        QTest::newRow("1024 rounds of SHA-1") << 2 << 0;
        QTest::newRow("600000 rounds of SHA-1") << 1 << 0;
        QTest::newRow("new wrapping refused") << 2 << 1;
        QTest::newRow("new wrapping and the old one refused") << 2 << 2;
    }

    void testOlderWrappingReplacedOnce()
    {
        QFETCH(int, derivation);
        QFETCH(int, refusals);
        const QString mnemonic = setUpFirstDevice();
        QVERIFY(!mnemonic.isEmpty());
        wrapWithOlderDerivation(derivation, mnemonic);
        const QByteArray older = _server->e2eKeys(user).wrappedPrivateKey;
        if (refusals > 0) {
            ScriptedReply refused = scripted("POST", keysApi + QStringLiteral("private-key"), 500);
            refused.count = refusals;
            _server->addScriptedReply(refused);
        }
        _server->clearRequests();

        useKeychain(_secondKeychain);
        Device second(*_server, user, password, QStringLiteral("1"));
        second.prompt.answers = { mnemonic };
        QCOMPARE(second.initialize(), QList<bool> { false });
        QVERIFY(second.e2e()->canDecrypt());
        // The removal of the old wrapping, the new one, and when that is refused the old one again.
        const int posts = refusals == 0 ? 1 : 2;
        QVERIFY(waitUntil([&] { return countRequests(*_server, "POST", QStringLiteral("private-key")) == posts; }, 30000));
        // The server logs a request before it acts on it: the device's keychain says when the answer to the last
        // one came (the old wrapping it kept is let go then; it stays when the server took neither).
        QVERIFY(waitUntil(
            [&] { return entry(*_secondKeychain, QStringLiteral("_e2e-private-replaced")).has_value() == (refusals == 2); },
            30000));
        QTest::qWait(200);
        QCOMPARE(countRequests(*_server, "POST", QStringLiteral("private-key")), posts);
        QCOMPARE(countRequests(*_server, "DELETE", QStringLiteral("private-key")), 1);
        const auto currentlyWrapped = [&](const QByteArray &blob) {
            const QByteArray salt = EncryptionHelper::extractPrivateKeySalt(blob);
            return EncryptionHelper::decryptPrivateKey(
                       EncryptionHelper::generatePassword(ClientSideEncryption::passphraseOf(mnemonic), salt), blob)
                == firstDevicePrivateKey();
        };
        if (refusals == 0)
            QVERIFY(currentlyWrapped(_server->e2eKeys(user).wrappedPrivateKey));
        else if (refusals == 1)
            QCOMPARE(_server->e2eKeys(user).wrappedPrivateKey, older);
        else
            QVERIFY(_server->e2eKeys(user).wrappedPrivateKey.isEmpty());
        QVERIFY(entry(*_secondKeychain, QStringLiteral("_e2e-private-replaced")).has_value() == (refusals == 2));

        if (refusals == 2) {
            // The next start of that device finds the server without the key: it stores it, and keeps its own.
            Device restarted(*_server, user, password, QStringLiteral("1"));
            QCOMPARE(restarted.initialize(), QList<bool> { false });
            QVERIFY(restarted.e2e()->canDecrypt());
            QVERIFY(currentlyWrapped(_server->e2eKeys(user).wrappedPrivateKey));
            QVERIFY(waitUntil([&] { return !entry(*_secondKeychain, QStringLiteral("_e2e-private-replaced")); }));
        }
        const QByteArray held = _server->e2eKeys(user).wrappedPrivateKey;

        // A further device unlocks what the server holds now; only a wrapping still old is replaced.
        TestKeychain thirdKeychain;
        thirdKeychain.install();
        _server->clearRequests();
        Device third(*_server, user, password, QStringLiteral("1"));
        third.prompt.answers = { mnemonic };
        QCOMPARE(third.initialize(), QList<bool> { false });
        QVERIFY(third.e2e()->canDecrypt());
        const int again = refusals == 1 ? 1 : 0;
        QVERIFY(waitUntil([&] { return countRequests(*_server, "POST", QStringLiteral("private-key")) == again; }, 30000));
        // Answered once the device lets go of the old wrapping it kept meanwhile.
        QVERIFY(waitUntil([&] { return !entry(*thirdKeychain, QStringLiteral("_e2e-private-replaced")); }, 30000));
        QTest::qWait(200);
        QCOMPARE(countRequests(*_server, "POST", QStringLiteral("private-key")), again);
        QCOMPARE(countRequests(*_server, "DELETE", QStringLiteral("private-key")), again);
        if (again == 0)
            QCOMPARE(_server->e2eKeys(user).wrappedPrivateKey, held);
        else
            QVERIFY(currentlyWrapped(_server->e2eKeys(user).wrappedPrivateKey));
    }

    // Cancelling the mnemonic forgets everything the set-up held.
    void testCancelForgetsEverything()
    {
        QVERIFY(!setUpFirstDevice().isEmpty());
        useKeychain(_secondKeychain);
        Device second(*_server, user, password, QStringLiteral("1"));
        second.prompt.answers = { std::nullopt };
        QSignalSpy forgotten(second.e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        QCOMPARE(second.initialize(), QList<bool> { false });
        QVERIFY(!second.e2e()->sensitiveDataRemaining());
        QVERIFY(!second.e2e()->canDecrypt());
        QVERIFY(forgotten.count() >= 1);
        for (const QString &suffix :
            { QStringLiteral("_e2e-private"), QStringLiteral("_e2e-certificate"), QStringLiteral("_e2e-mnemonic") })
            QVERIFY2(!entry(*_secondKeychain, suffix), qPrintable(suffix));
    }

    // The mnemonic cannot be kept after it opened the key: one end, and nothing held.
    void testFailedMnemonicWriteEndsOnce()
    {
        const QString mnemonic = setUpFirstDevice();
        QVERIFY(!mnemonic.isEmpty());
        useKeychain(_secondKeychain);
        Device second(*_server, user, password, QStringLiteral("1"));
        second.prompt.answers = { mnemonic };
        _secondKeychain->setFault(AbstractCredentials::keychainKey(second.account->url().toString(),
                                      user + QStringLiteral("_e2e-mnemonic"), QStringLiteral("1")),
            QKeychain::AccessDenied, MemoryKeychainBackend::Write);
        QCOMPARE(second.initialize(), QList<bool> { false });
        QVERIFY(!second.e2e()->sensitiveDataRemaining());
        QVERIFY(!second.e2e()->canDecrypt());
    }

    // Keys in the keychain and on the server: no question, the two keys checked and the server's key kept.
    void testKeysInTheKeychain()
    {
        QVERIFY(!setUpFirstDevice().isEmpty());
        _server->clearRequests();
        Device restarted(*_server, user, password, QStringLiteral("1"));
        QCOMPARE(restarted.initialize(), QList<bool> { false });
        QVERIFY(restarted.prompt.previousEntries.isEmpty());
        QVERIFY(restarted.e2e()->canEncrypt());
        QCOMPARE(requestTargets(*_server).size(), 3);
        QCOMPARE(countRequests(*_server, "GET", QStringLiteral("public-key")), 1);
        QCOMPARE(countRequests(*_server, "GET", QStringLiteral("private-key")), 1);
        QCOMPARE(countRequests(*_server, "GET", QStringLiteral("server-key")), 1);
        QCOMPARE(restarted.e2e()->serverPublicKey(), Certificates::publicKeyPem(_server->e2eAuthorityCertificatePem()));
    }

    // A server key that did not sign the user's certificate is not the server's: not kept, the keys stay.
    void testServerKeyThatDidNotSignTheCertificate()
    {
        QVERIFY(!setUpFirstDevice().isEmpty());
        const QByteArray otherKey
            = Certificates::publicKeyPem(Certificates::makeCa(QStringLiteral("Another authority")).certificatePem);
        const QJsonObject data { { QStringLiteral("public-key"), QString::fromLatin1(otherKey) } };
        const QJsonObject meta { { QStringLiteral("status"), QStringLiteral("ok") },
            { QStringLiteral("statuscode"), 200 } };
        _server->addScriptedReply(scripted("GET", keysApi + QStringLiteral("server-key"), 200,
            QJsonDocument(QJsonObject { { QStringLiteral("ocs"),
                              QJsonObject { { QStringLiteral("meta"), meta }, { QStringLiteral("data"), data } } } })
                .toJson(),
            { { "Content-Type", "application/json" } }));
        Device restarted(*_server, user, password, QStringLiteral("1"));
        QCOMPARE(restarted.initialize(), QList<bool> { false });
        QVERIFY(restarted.e2e()->canEncrypt());
        QVERIFY(restarted.e2e()->serverPublicKey().isEmpty());
    }

    // The check that the server still has the keys: only a definite 404 forgets them.
    void testSavedKeysCheck_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("forgotten");
        QTest::newRow("private key 404") << "private-key" << 404 << QByteArray() << true;
        QTest::newRow("public key 404") << "public-key" << 404 << QByteArray() << true;
        QTest::newRow("private key 500") << "private-key" << 500 << QByteArray() << false;
        QTest::newRow("public key 503") << "public-key" << 503 << QByteArray() << false;
        QTest::newRow("private key 200 not JSON") << "private-key" << 200 << QByteArray("<html>") << false;
    }
    void testSavedKeysCheck()
    {
        QFETCH(QString, route);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, forgotten);
        QVERIFY(!setUpFirstDevice().isEmpty());
        const QByteArray keptPrivateKey = entry(*_firstKeychain, QStringLiteral("_e2e-private")).value_or(QByteArray());
        _server->addScriptedReply(scripted("GET", keysApi + route, status, body));
        Device restarted(*_server, user, password, QStringLiteral("1"));
        QCOMPARE(restarted.initialize(), QList<bool> { false });
        QCOMPARE(restarted.e2e()->sensitiveDataRemaining(), !forgotten);
        QCOMPARE(restarted.e2e()->canEncrypt(), !forgotten);
        QCOMPARE(entry(*_firstKeychain, QStringLiteral("_e2e-private")).value_or(QByteArray()),
            forgotten ? QByteArray() : keptPrivateKey);
        QCOMPARE(entry(*_firstKeychain, QStringLiteral("_e2e-mnemonic")).has_value(), !forgotten);
        QVERIFY(entry(*_firstKeychain, QStringLiteral("_e2e-public"))); // never deleted
    }

    // A certificate that never passes the check against the server key: one more try, then the end.
    void testInvalidServerKeyEndsAfterOneRetry_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QByteArray>("body");
        const QByteArray otherKey
            = Certificates::publicKeyPem(Certificates::makeCa(QStringLiteral("Another authority")).certificatePem);
        auto ocs = [](const QJsonObject &data) {
            const QJsonObject meta { { QStringLiteral("status"), QStringLiteral("ok") },
                { QStringLiteral("statuscode"), 200 } };
            return QJsonDocument(
                QJsonObject { { QStringLiteral("ocs"),
                    QJsonObject { { QStringLiteral("meta"), meta }, { QStringLiteral("data"), data } } } })
                .toJson();
        };
        QTest::newRow("server key of another authority")
            << "server-key" << ocs({ { QStringLiteral("public-key"), QString::fromLatin1(otherKey) } });
        QTest::newRow("certificate reply without the user")
            << "public-key"
            << ocs({ { QStringLiteral("public-keys"), QJsonObject { { QStringLiteral("bob"), QString() } } } });
    }
    void testInvalidServerKeyEndsAfterOneRetry()
    {
        QFETCH(QString, route);
        QFETCH(QByteArray, body);
        QVERIFY(!setUpFirstDevice().isEmpty());
        useKeychain(_secondKeychain);
        ScriptedReply reply = scripted("GET", keysApi + route, 200, body, { { "Content-Type", "application/json" } });
        reply.count = -1;
        _server->addScriptedReply(reply);
        _server->clearRequests();
        Device second(*_server, user, password, QStringLiteral("1"));
        second.prompt.answers = { QStringLiteral("never asked") };
        QCOMPARE(second.initialize(), QList<bool> { false });
        QCOMPARE(countRequests(*_server, "GET", QStringLiteral("public-key")), 2);
        QCOMPARE(countRequests(*_server, "GET", QStringLiteral("server-key")), 2);
        QVERIFY(second.prompt.previousEntries.isEmpty());
        QVERIFY(!second.e2e()->sensitiveDataRemaining());
    }

    // Keys of an older client (a public-key entry, no certificate): the certificate comes from the server.
    void testLegacyPublicKeyFetchesTheCertificate()
    {
        QVERIFY(!setUpFirstDevice().isEmpty());
        const QString certificateKey = entryKey(*_firstKeychain, QStringLiteral("_e2e-certificate"));
        _firstKeychain->setValue(service(), certificateKey, {});
        _server->clearRequests();
        Device restarted(*_server, user, password, QStringLiteral("1"));
        QCOMPARE(restarted.initialize(), QList<bool> { false });
        QCOMPARE(restarted.e2e()->getCertificate().toPem(), _server->e2eKeys(user).certificatePem);
        QVERIFY(restarted.e2e()->checkEncryptionIsWorking());
        QCOMPARE(_firstKeychain->value(service(), certificateKey), _server->e2eKeys(user).certificatePem);
        QCOMPARE(countRequests(*_server, "POST", QStringLiteral("private-key")), 0);
        QVERIFY(restarted.prompt.previousEntries.isEmpty());
    }

    // The request's subject: the fixed entries and the user id as UTF-8; an id no common name can hold gives none.
    void testCertificateRequestSubject_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<bool>("made");
        QTest::newRow("plain") << QStringLiteral("alice") << true;
        QTest::newRow("space and accents") << QStringLiteral("zo\u00eb m\u00fcller") << true;
        QTest::newRow("other script") << QStringLiteral("\u540d\u524d") << true;
        QTest::newRow("too long for a common name") << QString(65, QLatin1Char('a')) << false;
    }
    void testCertificateRequestSubject()
    {
        QFETCH(QString, userId);
        QFETCH(bool, made);
        Device device(*_server, user, password, QStringLiteral("1"));
        device.account->setDavUser(userId);
        PKey key(EVP_RSA_gen(2048));
        const auto [csr, pair]
            = device.e2e()->generateCSR(std::move(key), PKey::readPrivateKey(PKey(EVP_RSA_gen(2048)).privateKeyPem()));
        QCOMPARE(!csr.isEmpty(), made);
        if (!made)
            return;
        QVERIFY(pair);
        BIO *bio = BIO_new_mem_buf(csr.constData(), int(csr.size()));
        X509_REQ *request = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        QVERIFY(request);
        auto entryText = [request](int nid) {
            X509_NAME *name = X509_REQ_get_subject_name(request);
            const int index = X509_NAME_get_index_by_NID(name, nid, -1);
            unsigned char *utf8 = nullptr;
            const int length = index < 0
                ? -1
                : ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
            const QString text
                = length < 0 ? QString() : QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
            OPENSSL_free(utf8);
            return text;
        };
        QCOMPARE(entryText(NID_commonName), userId);
        QCOMPARE(entryText(NID_organizationName), QStringLiteral("Quillmere"));
        QVERIFY(!entryText(NID_countryName).isEmpty() && !entryText(NID_stateOrProvinceName).isEmpty()
            && !entryText(NID_localityName).isEmpty());
        // Signed by the private key handed in, not by the key pair it carries.
        EVP_PKEY *requestKey = X509_REQ_get0_pubkey(request);
        QCOMPARE(EVP_PKEY_eq(requestKey, pair), 1);
        QCOMPARE(X509_REQ_verify(request, requestKey), 0);
        ERR_clear_error();
        X509_REQ_free(request);
    }

    // A request that cannot be made ends the set-up before anything is written.
    void testFailedCsrWritesNothing()
    {
        Device device(*_server, user, password, QStringLiteral("1"));
        // A common name may hold at most 64 characters: no request can be made for this id.
        device.account->setDavUser(QString(65, QLatin1Char('a')));
        QCOMPARE(device.initialize(), QList<bool> { false });
        QVERIFY(_firstKeychain->keys(service()).isEmpty());
        QCOMPARE(countRequests(*_server, "POST", QStringLiteral("public-key")), 0);
        QVERIFY(!device.e2e()->sensitiveDataRemaining());
    }

    // Without permission to make keys, a user without keys on the server gets none.
    void testKeyGenerationNotAllowed()
    {
        Device device(*_server, user, password, QStringLiteral("1"));
        device.account->setE2eEncryptionKeysGenerationAllowed(false);
        QCOMPARE(device.initialize(), QList<bool> { false });
        QVERIFY(_firstKeychain->keys(service()).isEmpty());
        QVERIFY(_server->e2eKeys(user).certificatePem.isEmpty());
    }

    // A second initialize while one runs is ignored: one set-up, one end.
    void testInitializeWhileRunning()
    {
        Device device(*_server, user, password, QStringLiteral("1"));
        QSignalSpy finished(device.e2e(), &ClientSideEncryption::initializationFinished);
        device.e2e()->initialize(nullptr);
        QVERIFY(device.e2e()->isInitializing());
        device.e2e()->initialize(nullptr);
        QVERIFY(finished.wait(60000));
        QTest::qWait(500);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(countRequests(*_server, "POST", QStringLiteral("public-key")), 1);
        QVERIFY(!device.e2e()->isInitializing());
    }

    // Forgetting clears what is held even when there are no credentials to name the keychain entries with.
    void testForgetWithoutCredentials()
    {
        AccountPtr account = Account::create();
        const auto users = E2eTest::makeUsers({ user });
        E2eTest::makeReady(*account->e2e(), users.first());
        QVERIFY(account->e2e()->canEncrypt());
        QSignalSpy forgotten(account->e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        account->e2e()->forgetSensitiveData();
        QVERIFY(!account->e2e()->sensitiveDataRemaining());
        QVERIFY(!account->e2e()->canEncrypt());
        QVERIFY(!account->e2e()->canDecrypt());
        QCOMPARE(_firstKeychain->operationCount(), 0);
    }

    // Other users' certificates: exactly the ids asked for, letter case included.
    void testUsersCertificates_data()
    {
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("two of three") << QStringList { QStringLiteral("bob"), QStringLiteral("carol") }
                                      << QStringList { QStringLiteral("bob"), QStringLiteral("carol") };
        QTest::newRow("case differs") << QStringList { QStringLiteral("Bob"), QStringLiteral("carol") }
                                      << QStringList { QStringLiteral("carol") };
        QTest::newRow("none known") << QStringList { QStringLiteral("zoe") } << QStringList {};
    }
    void testUsersCertificates()
    {
        QFETCH(QStringList, asked);
        QFETCH(QStringList, found);
        const auto users
            = E2eTest::makeUsers({ QStringLiteral("bob"), QStringLiteral("carol"), QStringLiteral("dave") });
        _server->setE2eKeys(QStringLiteral("bob"), { users.at(0).certificatePem, {} });
        _server->setE2eKeys(QStringLiteral("carol"), { users.at(1).certificatePem, {} });
        _server->setE2eKeys(QStringLiteral("dave"), { users.at(2).certificatePem, {} });
        // A server that answers more than was asked: only the ids asked for count.
        if (asked.contains(QStringLiteral("Bob")))
            _server->setE2eKeys(QStringLiteral("Bob"), {});
        Device device(*_server, user, password, QStringLiteral("1"));
        QSignalSpy fetched(device.e2e(), &ClientSideEncryption::certificatesFetchedFromServer);
        device.e2e()->getUsersPublicKeyFromServer(asked);
        QVERIFY(fetched.wait(10000));
        const auto results = fetched.first().first().value<QHash<QString, QuillmereSslCertificate>>();
        QStringList keys = results.keys();
        keys.sort();
        QCOMPARE(keys, found);
        QCOMPARE(fetched.first().at(1).toStringList(), asked);
        if (!found.isEmpty())
            QCOMPARE(results.value(found.first()).get().toPem(), _server->e2eKeys(found.first()).certificatePem);
        const QByteArray ids = QJsonDocument(QJsonArray::fromStringList(asked)).toJson(QJsonDocument::Compact);
        QVERIFY(lastRequest(*_server).target.contains(
            QByteArray("users=" + QUrl::toPercentEncoding(QString::fromUtf8(ids)))));
    }

    // Another user's certificate kept in the keychain is read back, and is not taken for the user's own.
    void testOtherUsersCertificateInTheKeychain()
    {
        const auto users = E2eTest::makeUsers({ QStringLiteral("bob") });
        const QSslCertificate bob(users.first().certificatePem);
        Device device(*_server, user, password, QStringLiteral("1"));
        QSignalSpy written(device.e2e(), &ClientSideEncryption::certificateWriteComplete);
        device.e2e()->writeCertificate(QStringLiteral("bob"), bob);
        QVERIFY(written.wait(5000));
        QSignalSpy fetched(device.e2e(), &ClientSideEncryption::certificateFetchedFromKeychain);
        device.e2e()->fetchCertificateFromKeyChain(QStringLiteral("bob"));
        QVERIFY(fetched.wait(5000));
        QCOMPARE(fetched.first().first().value<QSslCertificate>(), bob);
        QCOMPARE(fetched.first().at(1).toString(), QStringLiteral("bob"));
        device.e2e()->fetchCertificateFromKeyChain(QStringLiteral("carol"));
        QVERIFY(fetched.wait(5000));
        QVERIFY(fetched.last().first().value<QSslCertificate>().isNull());
        QCOMPARE(fetched.last().at(1).toString(), QStringLiteral("carol"));
        QVERIFY(!entry(*_firstKeychain, QStringLiteral("_e2e-certificate")));
    }
};

QTEST_GUILESS_MAIN(TestClientSideEncryption)
#include "tst_clientsideencryption.moc"
