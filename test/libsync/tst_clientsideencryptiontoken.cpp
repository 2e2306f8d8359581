// Keys on a PKCS#11 hardware token, with a SoftHSM token in a temporary folder (never the machine's own
// token store): the search for the certificate, the login with the PIN and its cache, the refusal of unfit
// certificates, and the key set-up against the test server with the key staying on the token.

#include "certificates.h"
#include "configfile.h"
#include "datetimeprovider.h"
#include "e2edevice.h"
#include "encryptfolderjob.h"
#include "encryptionhelper.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "logcapture.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "testkeychain.h"
#include "trelm_exclude.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTest>

#include <dlfcn.h>
#include <libp11.h>
#include <openssl/bio.h>
#include <openssl/pem.h>

using namespace TWC;
using E2eTest::Device;

namespace {

const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("secret-pw");
// The same absolute path loads the module in withToken, finds the loaded one in
// closeAllTokenSessions and is given to the client in useToken, so the helpers and the client work
// on one token.
const QString modulePath = QStringLiteral("/usr/lib/softhsm/libsofthsm2.so");
const QString soPin = QStringLiteral("87654321");
const QString userPin = QStringLiteral("1234");
const char tokenLabel[] = "veldora-test";

// A key and certificate pair with the label it gets on the token. The search reports that label
// back, which is how a test recognises the entries.
struct TokenObject
{
    const char *label;
    KeyAndCertificate pair;
    // Base64 text of the SHA-256 digest, so 32 bytes become 44 characters. The selector and the
    // account setting hold fingerprints in this same form, so they compare directly.
    QByteArray fingerprint() const
    {
        return QSslCertificate(pair.certificatePem).digest(QCryptographicHash::Sha256).toBase64();
    }
};

/** Runs action on the test token, in a context of its own and logged in with pin; false when any step fails. */
template <typename Action>
bool withToken(const QString &pin, Action action)
{
    // The context is freed on each way out. A module that does not load gives false before a slot
    // list exists, so nothing else has to be released there.
    PKCS11_CTX *context = PKCS11_CTX_new();
    if (PKCS11_CTX_load(context, modulePath.toLatin1().constData()) != 0) {
        PKCS11_CTX_free(context);
        return false;
    }
    PKCS11_SLOT *slotList = nullptr;
    unsigned int count = 0;
    bool ok = false;
    if (PKCS11_enumerate_slots(context, &slotList, &count) == 0) {
        // Only the first slot whose token bears the label is used. A slot without a token has a
        // null token pointer and is skipped; when no slot matches, ok stays false and action is
        // not run.
        for (unsigned int i = 0; i < count; ++i) {
            PKCS11_SLOT *slot = &slotList[i];
            if (!slot->token || qstrcmp(slot->token->label, tokenLabel) != 0)
                continue;
            // The chain stops at the first failure, so action runs only in an open and logged-in
            // session. The 1 asks for a read-write session, needed to store objects or change the
            // PIN; the 0 logs in as the user, not as the security officer.
            ok = PKCS11_open_session(slot, 1) == 0 && PKCS11_login(slot, 0, pin.toLatin1().constData()) == 0
                && action(slot);
            PKCS11_logout(slot);
            break;
        }
        // The slots belong to the context, so they are released before it is freed.
        PKCS11_release_all_slots(context, slotList, count);
    }
    PKCS11_CTX_free(context);
    return ok;
}

// Puts the private key and its certificate on the token under one id byte. That common id is what
// ties the two together, so each pair needs an id of its own.
bool storeOnToken(PKCS11_SLOT *slot, const TokenObject &object, unsigned char id)
{
    BIO *keyBio = BIO_new_mem_buf(object.pair.privateKeyPem.constData(), int(object.pair.privateKeyPem.size()));
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO *certificateBio
        = BIO_new_mem_buf(object.pair.certificatePem.constData(), int(object.pair.certificatePem.size()));
    X509 *certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    // libp11 takes the label as a writable char pointer, so it gets a copy instead of the literal.
    QByteArray label(object.label);
    // PEM text that does not parse gives a null pointer and ends the chain before anything is
    // stored. The frees below accept null, so this case needs no branch of its own.
    const bool ok = key && certificate
        && PKCS11_store_private_key(slot->token, key, label.data(), &id, 1) == 0
        && PKCS11_store_certificate(slot->token, certificate, label.data(), &id, 1, nullptr) == 0;
    X509_free(certificate);
    EVP_PKEY_free(key);
    BIO_free(certificateBio);
    BIO_free(keyBio);
    return ok;
}

// Like storeOnToken but without the private key, which leaves a certificate whose id matches no
// key on the token.
bool storeCertificateOnly(PKCS11_SLOT *slot, const TokenObject &object, unsigned char id)
{
    BIO *bio = BIO_new_mem_buf(object.pair.certificatePem.constData(), int(object.pair.certificatePem.size()));
    X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    QByteArray label(object.label);
    const bool ok
        = certificate && PKCS11_store_certificate(slot->token, certificate, label.data(), &id, 1, nullptr) == 0;
    X509_free(certificate);
    BIO_free(bio);
    return ok;
}

// Removes the first certificate with this label. It gives false when there is none, as well as
// when listing or removing fails. The array belongs to libp11 and goes with the slot list that
// withToken releases, so it is not freed here.
bool removeCertificate(PKCS11_SLOT *slot, const char *label)
{
    PKCS11_CERT *certificates = nullptr;
    unsigned int count = 0;
    if (PKCS11_enumerate_certs(slot->token, &certificates, &count) != 0)
        return false;
    for (unsigned int i = 0; i < count; ++i) {
        if (qstrcmp(certificates[i].label, label) == 0)
            return PKCS11_remove_certificate(&certificates[i]) == 0;
    }
    return false;
}

// Logs in with the old PIN before changing it, so a wrong value in from gives false and leaves the
// token's PIN as it was.
bool changeTokenPin(const QString &from, const QString &to)
{
    return withToken(from, [&](PKCS11_SLOT *slot) {
        return PKCS11_change_pin(slot, from.toLatin1().constData(), to.toLatin1().constData()) == 0;
    });
}

// What a token that was pulled out and put back does to the client: every session it had is gone.
bool closeAllTokenSessions()
{
    // RTLD_NOLOAD gives a handle only when the module is already in the process. A second,
    // separate load would have sessions of its own and leave the client's untouched. The handle
    // still counts as a reference, hence the dlclose below.
    void *module = dlopen(modulePath.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    using CloseAllSessions = unsigned long (*)(unsigned long slotId);
    auto closeAll = module ? reinterpret_cast<CloseAllSessions>(dlsym(module, "C_CloseAllSessions")) : nullptr;
    // PKCS#11 closes the sessions that the whole application has with this slot, so the client's
    // go along with the one withToken has just opened. Zero is the standard's success value.
    bool closed = closeAll && withToken(userPin, [closeAll](PKCS11_SLOT *slot) {
        return closeAll(PKCS11_get_slotid_from_slot(slot)) == 0;
    });
    if (module)
        dlclose(module);
    return closed;
}

// Counts the PUT requests for the public key since the server started or its log was last cleared.
// Each test row has a server of its own, so the count begins at zero.
int publicKeyUploads(const TestServer &server)
{
    int count = 0;
    for (const LoggedRequest &request : server.requests()) {
        if (request.method == "PUT" && request.target.contains("/end_to_end_encryption/api/v2/public-key"))
            ++count;
    }
    return count;
}

// One run of the real engine over a local folder; the errors of its items, "path: error".
QStringList syncErrors(const AccountPtr &account, const QString &localRoot, SyncJournalDb &journal, bool *success)
{
    SyncEngine engine(account, localRoot, SyncOptions(), QStringLiteral("/"), &journal);
    engine.excludedFiles().addExcludeFilePath(ConfigFile::excludeFileFromSystem());
    engine.excludedFiles().reloadExcludeFiles();
    QStringList errors;
    QEventLoop loop;
    // Items that succeeded or had nothing to report are left out, so an empty list means that no
    // item failed. Whether the run as a whole succeeded is told by success alone.
    QObject::connect(&engine, &SyncEngine::itemCompleted, &loop, [&errors](const SyncFileItemPtr &item, ErrorCategory) {
        if (item->_status != SyncFileItem::Success && item->_status != SyncFileItem::NoStatus)
            errors << item->destination() + QStringLiteral(": ") + item->_errorString;
    });
    *success = false;
    QObject::connect(&engine, &SyncEngine::finished, &loop, [&](bool ok) {
        *success = ok;
        loop.quit();
    });
    // Ends a run that hangs after a minute. success was set to false beforehand and only the
    // finished signal changes it, so a timeout reads as a failed run.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    // Queued, so that the engine starts inside loop.exec(). If it finished before the loop ran,
    // the quit would have no effect and the wait would last until the timeout.
    QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
    loop.exec();
    // Items may complete in any order; sorting lets the tests compare the list with a fixed one.
    errors.sort();
    return errors;
}

// Writes the file, creating its parent folders, and gives it a modification time one second later
// than the previous call did. With a start value of T the first file gets T+1 and the next write
// T+2, however quickly they follow each other.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    // Closed before the time is set, since writing out buffered data afterwards would renew the
    // modification time.
    file.close();
    // A later edit within the same second is a change too.
    static qint64 mtime = QDateTime::currentSecsSinceEpoch() - 100000;
    return FileSystem::setModTime(path, ++mtime);
}

// A clock the test moves by hand, so that a day passes at once.
class MovedClock : public DateTimeProvider
{
public:
    // Read once from the real clock and then standing still, so the time a test sees depends only
    // on its advanceHours calls.
    QDateTime now = QDateTime::currentDateTime();
    QDateTime currentDateTime() const override { return now; }
    void advanceHours(int hours) { now = now.addSecs(qint64(hours) * 3600); }
};

} // namespace

// The token is made once in initTestCase and shared by all tests, while init and cleanup give each
// test row a fresh server. A test that changes the token's PIN or objects therefore has to undo
// it, also when a check ends it early.
class TestClientSideEncryptionToken : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<TestServer> _server;
    TestKeychain _keychain;
    // Newest first by validity start: the first two are offered but do not verify or are not for e-mail.
    TokenObject _expired {"expired", {}};
    TokenObject _selfSigned {"self-signed", {}};
    TokenObject _clientAuth {"client-auth", {}};
    TokenObject _newer {"newer", {}};
    TokenObject _older {"older", {}};
    KeyAndCertificate _authority;

    // Has to come before device.initialize(), which reads both settings. A test that needs another
    // module path sets it after this call.
    void useToken(Device &device)
    {
        device.account->setEnforceUseHardwareTokenEncryption(true);
        device.account->setEncryptionHardwareTokenDriverPath(modulePath);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(QFile::exists(modulePath), "SoftHSM (softhsm2) is not installed");
        // Before the module is first loaded in this process: SoftHSM reads its configuration then.
        const QString tokens = _dir.filePath(QStringLiteral("tokens"));
        QVERIFY(QDir().mkpath(tokens));
        QFile config(_dir.filePath(QStringLiteral("softhsm2.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("directories.tokendir = " + tokens.toUtf8() + "\nobjectstore.backend = file\nlog.level = ERROR\n");
        config.close();
        // The environment is inherited by softhsm2-util, started next, so the tool creates the
        // token in the same temporary folder that the module reads in this process.
        qputenv("SOFTHSM2_CONF", config.fileName().toUtf8());
        QProcess init;
        init.start(QStringLiteral("softhsm2-util"),
            { QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"),
                QString::fromLatin1(tokenLabel), QStringLiteral("--so-pin"), soPin, QStringLiteral("--pin"), userPin });
        QVERIFY(init.waitForFinished(30000));
        QVERIFY2(init.exitCode() == 0, init.readAllStandardError().constData());

        // Kept as a member because later tests issue more certificates from the same authority.
        _authority = Certificates::makeCa(QStringLiteral("Veldora token CA"));
        const KeyAndCertificate &authority = _authority;
        const long day = 60L * 60 * 24;
        // The two numbers are seconds from now: valid from ten minutes ago until one minute ago.
        // It thus starts later than _newer and _older and would be the first choice if only the
        // start counted.
        _expired.pair = Certificates::makeUserCertificate(authority, user, { -600, -60 });
        // Able to sign itself, as Qt requires to call a certificate self-signed.
        _selfSigned.pair = Certificates::makeUserCertificate(
            {}, user, { -300, 30 * day, "emailProtection", "critical,digitalSignature,keyEncipherment,keyCertSign" });
        // Signed by the same authority and valid now; its purpose is what makes it unfit.
        _clientAuth.pair = Certificates::makeUserCertificate(authority, user, { -300, 30 * day, "clientAuth" });
        _newer.pair = Certificates::makeUserCertificate(authority, user, { -day });
        _older.pair = Certificates::makeUserCertificate(authority, user, { -2 * day });
        // The ids run from 1 for _older to 5 for _clientAuth. The storing order is neither oldest
        // nor newest first, so the sorted list that the search test expects cannot simply be the
        // order on the token.
        unsigned char id = 1;
        QVERIFY(withToken(userPin, [&](PKCS11_SLOT *slot) {
            for (const TokenObject *object : { &_older, &_expired, &_selfSigned, &_newer, &_clientAuth }) {
                if (!storeOnToken(slot, *object, id++))
                    return false;
            }
            return true;
        }));

        // Certificates are checked against the process-wide default list of authorities, so the
        // test authority has to be in it for _newer to count as valid. The authority called
        // Elsewhere in a later test is not added and so stays unknown.
        auto configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(QSslCertificate(authority.certificatePem));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    void init()
    {
        // The server's folder is named after the test and its row, with spaces replaced, as in
        // "testUnfitCertificateIsNeverUploaded-not_for_e-mail_protection". No row finds files or
        // keys of another. A test without rows has an empty tag and its name just ends in the
        // dash.
        _server = std::make_unique<TestServer>(
            _dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-')
                + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))));
        _server->addUser(user, password);
        QVERIFY(_server->start());
        _keychain.install();
        KeychainBackend::setInstance(&*_keychain);
    }

    // Runs after the test function has returned, so its local Device, which refers to the server,
    // is already gone when the server is destroyed.
    void cleanup()
    {
        KeychainBackend::setInstance(nullptr);
        _server.reset();
    }

    void testSearchChoosesTheNewestValidCertificate()
    {
        Device device(*_server, user, password, QStringLiteral("1"));
        useToken(device);
        ClientSideEncryptionTokenSelector selector;
        QSignalSpy failed(&selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        QSignalSpy setUp(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        selector.searchForCertificates(device.account).waitForFinished();

        QCOMPARE(failed.count(), 0);
        QCOMPARE(setUp.count(), 1);
        // _expired started ten minutes ago and _newer a day ago, so the start alone would favour
        // the expired one. The choice has to pass over it and take the next that verifies.
        QCOMPARE(selector.sha256Fingerprint(), _newer.fingerprint());
        // Offered: the e-mail certificates that are not self-signed, newest first, the expired one too.
        QStringList offered;
        const auto discovered = selector.discoveredCertificates();
        for (const QVariant &entry : discovered)
            offered.append(entry.toMap().value(QStringLiteral("label")).toString());
        QCOMPARE(offered.join(QLatin1Char(',')), QStringLiteral("expired,newer,older"));
        // Index 1 follows from the order checked above: expired, newer, older.
        QCOMPARE(discovered.at(1).toMap().value(QStringLiteral("sha256Fingerprint")).toByteArray(), _newer.fingerprint());
    }

    void testOnlyAnAbsoluteModulePathIsLoaded_data()
    {
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<QString>("path");
        QTest::newRow("the unconfigured default") << QString() << QStringLiteral("{}");
        // Joined with the working directory this gives the real module,
        // /usr/lib/softhsm/libsofthsm2.so. The row can only be refused for being relative, not
        // because the file is missing; the dot-relative row works the same way.
        QTest::newRow("relative to the working directory")
            << QStringLiteral("/usr/lib") << QStringLiteral("softhsm/libsofthsm2.so");
        QTest::newRow("dot-relative") << QStringLiteral("/usr/lib/softhsm") << QStringLiteral("./libsofthsm2.so");
        QTest::newRow("absolute but missing") << QString() << QStringLiteral("/nonexistent/libsofthsm2.so");
    }

    void testOnlyAnAbsoluteModulePathIsLoaded()
    {
        QFETCH(QString, workingDirectory);
        QFETCH(QString, path);
        const QString previous = QDir::currentPath();
        if (!workingDirectory.isEmpty())
            QVERIFY(QDir::setCurrent(workingDirectory));
        Device device(*_server, user, password, QStringLiteral("1"));
        useToken(device);
        device.account->setEncryptionHardwareTokenDriverPath(path);

        ClientSideEncryptionTokenSelector selector;
        // A recognisable value that is no real fingerprint, to show that a failed search leaves
        // the earlier choice alone.
        selector.setSha256Fingerprint("kept");
        QSignalSpy failed(&selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        selector.searchForCertificates(device.account).waitForFinished();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(selector.sha256Fingerprint(), QByteArray("kept"));
        QVERIFY(selector.discoveredCertificates().isEmpty());

        // With a valid certificate chosen and the right PIN at hand, the module path is the only
        // thing left that can stop the set-up. That no question was asked shows that it stopped
        // before the login.
        device.prompt.pinAnswers = { userPin };
        device.account->setEncryptionCertificateFingerprint(_newer.fingerprint());
        // The tests expect a single false here from successful and failed set-ups alike. Whether
        // the token is really in use has to be read from useTokenBasedEncryption().
        QCOMPARE(device.initialize(), QList<bool> { false });
        QDir::setCurrent(previous);
        QCOMPARE(device.prompt.pinQuestions, 0);
        QVERIFY(!device.e2e()->useTokenBasedEncryption());
        QCOMPARE(publicKeyUploads(*_server), 0);
    }

    // One device goes through four set-ups and its prompt counters add up: the questions go 1, 1,
    // 2, 3 and the login failures 0, 0, 1, 1. A stage added in between shifts the numbers expected
    // after it.
    void testKeySetUpOnTheToken()
    {
        Device device(*_server, user, password, QStringLiteral("1"));
        useToken(device);
        ClientSideEncryption *e2e = device.e2e();

        // No certificate chosen yet: the search picks it, the login asks for the PIN, the server gets it.
        QStringList progress;
        connect(e2e, &ClientSideEncryption::startingDiscoveryEncryptionUsbToken, this,
            [&progress] { progress.append(QStringLiteral("search")); });
        connect(e2e, &ClientSideEncryption::initializationFinished, this,
            [&progress] { progress.append(QStringLiteral("ready")); });
        connect(e2e, &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken, this,
            [&progress] { progress.append(QStringLiteral("searched")); });
        device.prompt.pinAnswers = { userPin };
        QCOMPARE(device.initialize(), QList<bool> { false });
        QCOMPARE(device.prompt.pinQuestions, 1);
        // The search is announced around its run; the set-up it starts ends after it (the upload answers then).
        QCOMPARE(progress, QStringList({ "search", "searched", "ready" }));
        QVERIFY(e2e->useTokenBasedEncryption());
        QVERIFY(e2e->canEncrypt());
        QCOMPARE(e2e->getCertificate(), QSslCertificate(_newer.pair.certificatePem));
        // The private key cannot be handed out, since it stays on the token. Callers have to go
        // through e2e for decryption and signing, as below.
        QVERIFY(e2e->getPrivateKey().isEmpty());
        QCOMPARE(QSslCertificate(_server->e2eKeys(user).certificatePem), QSslCertificate(_newer.pair.certificatePem));
        // No fingerprint was set beforehand, so the set-up itself has stored its choice. The
        // second initialize() below relies on it to skip the search.
        QCOMPARE(device.account->encryptionCertificateFingerprint(), _newer.fingerprint());

        // Decryption and signing go through the token's key.
        const QByteArray data = EncryptionHelper::generateRandom(32);
        const auto encrypted
            = EncryptionHelper::encryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, data);
        QVERIFY(encrypted);
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(
            e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, *encrypted);
        QVERIFY(decrypted);
        // The decryption returns base64 text: the 32 random bytes come back as 44 characters and
        // are decoded before the comparison.
        QCOMPARE(QByteArray::fromBase64(*decrypted), data);
        const QByteArray signature = e2e->generateSignatureCryptographicMessageSyntax(data);
        QVERIFY(!signature.isEmpty());
        QVERIFY(e2e->verifySignatureCryptographicMessageSyntax(signature, data, { _newer.pair.certificatePem }));
        // Both certificates are for the same user and from the same authority. The refusal shows
        // that a signature is tied to the certificate and not merely to its issuer.
        QVERIFY(!e2e->verifySignatureCryptographicMessageSyntax(signature, data, { _older.pair.certificatePem }));

        // A new top-level folder's metadata with the token user, signed and read back through the token.
        FolderMetadata folder(device.account, QStringLiteral("/"), FolderMetadata::Root);
        QSignalSpy folderReady(&folder, &FolderMetadata::setupComplete);
        // wait() only notices a signal sent while it runs, so this relies on setupComplete coming
        // through the event loop and not from within the constructor.
        QVERIFY(folderReady.wait(5000) && folder.isValid());
        const QByteArray document = folder.encryptedMetadata();
        QVERIFY(!document.isEmpty());
        // Wraps the document in the ocs, data and meta-data levels of a server reply, the form in
        // which this FolderMetadata constructor takes existing metadata.
        const QJsonObject ocsData { { QStringLiteral("meta-data"), QString::fromUtf8(document) } };
        const QByteArray reply = QJsonDocument(
            QJsonObject { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("data"), ocsData } } } })
                                     .toJson(QJsonDocument::Compact);
        FolderMetadata back(device.account, QStringLiteral("/"), reply, RootEncryptedFolderInfo::makeDefault(),
            folder.metadataSignature());
        QSignalSpy backReady(&back, &FolderMetadata::setupComplete);
        QVERIFY(backReady.wait(5000) && back.isValid());
        // The reader gets only the encrypted document and its signature, so an equal key means
        // that it was recovered with the token's private key.
        QCOMPARE(back.metadataKeyForDecryption(), folder.metadataKeyForEncryption());

        // The next start takes the stored choice and the cached PIN: nobody is asked, nothing is searched.
        QCOMPARE(device.initialize(), QList<bool> { false });
        QCOMPARE(device.prompt.pinQuestions, 1);
        QCOMPARE(progress, QStringList({ "search", "searched", "ready", "ready" }));
        QVERIFY(e2e->useTokenBasedEncryption());

        // The token's PIN changed: the cached one is refused once, then the user is asked.
        const QString newPin = QStringLiteral("5678");
        QVERIFY(changeTokenPin(userPin, newPin));
        // Puts the original PIN back when the test ends, also when a failed check returns early.
        // The other tests log in to the shared token with userPin and would fail without it.
        struct RestorePin {
            QString from;
            ~RestorePin() { changeTokenPin(from, userPin); }
        } restore { newPin };
        device.prompt.pinAnswers = { newPin };
        QCOMPARE(device.initialize(), QList<bool> { false });
        // The one failure is the cached 1234 meeting a token that now wants 5678. The question
        // after it is the second in all, and its answer is accepted.
        QCOMPARE(device.prompt.loginFailures, 1);
        QCOMPARE(device.prompt.pinQuestions, 2);
        QVERIFY(e2e->useTokenBasedEncryption());

        // Forgetting takes the PIN with the keys: the next set-up searches and asks again.
        e2e->forgetSensitiveData();
        QVERIFY(!e2e->useTokenBasedEncryption());
        device.prompt.pinAnswers = { newPin };
        QCOMPARE(device.initialize(), QList<bool> { false });
        QCOMPARE(device.prompt.pinQuestions, 3);
        QCOMPARE(device.prompt.loginFailures, 1);
        QVERIFY(e2e->useTokenBasedEncryption());
    }

    // The PIN is kept for a day from when it was typed, however often it is used in between.
    void testPinIsKeptForADay()
    {
        Device device(*_server, user, password, QStringLiteral("1"));
        useToken(device);
        MovedClock clock;
        // Set before the first login, because the PIN's day is counted from the time this clock
        // shows when the PIN is cached.
        device.e2e()->setTokenPinClock(&clock);
        device.account->setEncryptionCertificateFingerprint(_newer.fingerprint());
        device.prompt.pinAnswers = { userPin, userPin };
        QCOMPARE(device.initialize(), QList<bool> { false });
        QCOMPARE(device.prompt.pinQuestions, 1);
        clock.advanceHours(23);
        QCOMPARE(device.initialize(), QList<bool> { false });
        QCOMPARE(device.prompt.pinQuestions, 1);
        // Now 24 hours after the PIN was typed but only one hour after its last use. If use
        // prolonged the day, the cached PIN would still serve and the second answer would stay
        // unused.
        clock.advanceHours(1);
        QCOMPARE(device.initialize(), QList<bool> { false });
        QCOMPARE(device.prompt.pinQuestions, 2);
        QVERIFY(device.e2e()->useTokenBasedEncryption());
        // The clock is declared after the device and so is destroyed before it. Taking the pointer
        // back keeps the client from holding a clock that no longer exists.
        device.e2e()->setTokenPinClock(nullptr);
    }

    // Each PIN cached starts a day of its own; when one ends, the PIN held then goes, also a later one.
    void testPinCacheDays()
    {
        MovedClock clock;
        TokenPinCache cache;
        cache.setClock(&clock);
        // In hours from here: "first" is cached at 0 and its day ends at 24, "second" at 10 and
        // 34, "third" at 24 and 48, "fourth" at 34 and 58. Caching a new PIN does not cancel the
        // end of an earlier one.
        cache.cache(QStringLiteral("first"));
        clock.advanceHours(10);
        cache.cache(QStringLiteral("second"));
        clock.advanceHours(13);
        QCOMPARE(cache.pin(), QStringLiteral("second"));
        clock.advanceHours(1); // the first day ends
        // "second" is only 14 hours old here and still goes, because the end of the first day
        // empties the cache whatever it holds.
        QCOMPARE(cache.pin(), QString());
        cache.cache(QStringLiteral("third"));
        clock.advanceHours(10); // the second day ends
        // Hour 34: the day begun by "second" ends and takes "third" with it, only ten hours after
        // it was cached.
        QCOMPARE(cache.pin(), QString());
        cache.cache(QStringLiteral("fourth"));
        clock.advanceHours(13);
        QCOMPARE(cache.pin(), QStringLiteral("fourth"));
        clock.advanceHours(1); // the third day ends
        // Hour 48: "fourth" goes after 14 hours, when the day of "third" ends, although "third"
        // itself was dropped long before.
        QCOMPARE(cache.pin(), QString());
        cache.cache(QStringLiteral("fifth"));
        cache.clear();
        QCOMPARE(cache.pin(), QString());
    }

    // The token was reset under a running client: the decryption sets the token up again and tries once more.
    void testDecryptionAfterTokenReset()
    {
        Device device(*_server, user, password, QStringLiteral("1"));
        useToken(device);
        ClientSideEncryption *e2e = device.e2e();
        device.account->setEncryptionCertificateFingerprint(_newer.fingerprint());
        device.prompt.pinAnswers = { userPin };
        QCOMPARE(device.initialize(), QList<bool> { false });
        QVERIFY(e2e->useTokenBasedEncryption());
        const QByteArray data = EncryptionHelper::generateRandom(32);
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(
            e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, data);
        QVERIFY(encrypted);

        // The client is not told, so it still believes itself logged in and only finds out when
        // the decryption fails.
        QVERIFY(closeAllTokenSessions());
        LogCapture log;
        // Created after the first set-up, so it counts only the one that the failed decryption
        // starts.
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(
            e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, *encrypted);
        QVERIFY(log.contains(QStringLiteral("retry decryption after error")));
        QVERIFY(decrypted);
        QCOMPARE(QByteArray::fromBase64(*decrypted), data);
        // One new set-up, with the cached PIN: nobody asked.
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(device.prompt.pinQuestions, 1);
        // One upload from the first set-up and one from the repeated one.
        QCOMPARE(publicKeyUploads(*_server), 2);
    }

    void testCancelledPinKeepsTheKeys_data()
    {
        QTest::addColumn<std::optional<QString>>("answer");
        // An optional without a value stands for a dismissed prompt, one holding an empty string
        // for a prompt confirmed with nothing typed. Both must end the set-up in the same way.
        QTest::newRow("cancelled") << std::optional<QString>();
        QTest::newRow("empty") << std::optional<QString>(QString());
    }

    void testCancelledPinKeepsTheKeys()
    {
        QFETCH(std::optional<QString>, answer);
        Device device(*_server, user, password, QStringLiteral("1"));
        useToken(device);
        device.account->setEncryptionCertificateFingerprint(_newer.fingerprint());
        QSignalSpy deleted(device.e2e(), &ClientSideEncryption::privateKeyDeleted);
        device.prompt.pinAnswers = { answer };
        QCOMPARE(device.initialize(), QList<bool> { false });
        QCOMPARE(device.prompt.pinQuestions, 1);
        QVERIFY(!device.e2e()->useTokenBasedEncryption());
        // The choice of certificate outlives a cancelled prompt, so the next set-up needs only the
        // PIN. An unfit certificate, by contrast, loses its place in the account.
        QCOMPARE(device.account->encryptionCertificateFingerprint(), _newer.fingerprint());
        QCOMPARE(deleted.count(), 0);
        QCOMPARE(publicKeyUploads(*_server), 0);

        // Nothing of the cancelled run stays in the way of the next one.
        device.prompt.pinAnswers = { userPin };
        QCOMPARE(device.initialize(), QList<bool> { false });
        QVERIFY(device.e2e()->useTokenBasedEncryption());
    }

    // A certificate whose key is not on the token stands beside the user's: it is passed over, never chosen.
    void testCertificateWithoutKey_data()
    {
        QTest::addColumn<bool>("chooseKeyless");
        QTest::newRow("the user's own chosen") << false;
        QTest::newRow("the one without key chosen") << true;
    }

    void testCertificateWithoutKey()
    {
        QFETCH(bool, chooseKeyless);
        // Newer than every other, for e-mail, from the same authority: only its missing key tells it apart.
        const TokenObject keyless { "keyless",
            Certificates::makeUserCertificate(_authority, user, { -60, 30L * 60 * 60 * 24 }) };
        // Id 99 lies outside the ids 1 to 5 given in initTestCase, so no private key on the token
        // belongs to this certificate.
        QVERIFY(withToken(userPin, [&](PKCS11_SLOT *slot) { return storeCertificateOnly(slot, keyless, 99); }));
        // Takes the extra certificate off the shared token even after a failed check. Being newer
        // than the others, it would otherwise show up in the searches of other tests.
        struct Remove {
            ~Remove()
            {
                withToken(userPin, [](PKCS11_SLOT *slot) { return removeCertificate(slot, "keyless"); });
            }
        } remove;

        Device device(*_server, user, password, QStringLiteral("1"));
        useToken(device);
        device.account->setEncryptionCertificateFingerprint(
            chooseKeyless ? keyless.fingerprint() : _newer.fingerprint());
        device.prompt.pinAnswers = { userPin };
        QCOMPARE(device.initialize(), QList<bool> { false });
        // Choosing the keyless certificate must leave the client without token encryption instead
        // of falling back to _newer, and nothing may reach the server.
        QCOMPARE(device.e2e()->useTokenBasedEncryption(), !chooseKeyless);
        QCOMPARE(publicKeyUploads(*_server), chooseKeyless ? 0 : 1);
        if (!chooseKeyless)
            QCOMPARE(device.e2e()->getCertificate(), QSslCertificate(_newer.pair.certificatePem));
    }

    // The token's certificate went bad after the folder was set up: its key still reads the folder, but no
    // change is sent, the items report why, and the server's metadata and files stay as they were.
    void testChangesNeedAValidCertificate_data()
    {
        QTest::addColumn<QByteArray>("certificatePem");
        const long day = 60L * 60 * 24;
        // The certificates of these rows are handed straight to the client later on, so the two
        // new ones are not stored on the token.
        QTest::newRow("expired") << _expired.pair.certificatePem;
        QTest::newRow("not yet valid")
            << Certificates::makeUserCertificate(_authority, user, { day, 30 * day }).certificatePem;
        QTest::newRow("not signed by a trusted authority")
            << Certificates::makeUserCertificate(Certificates::makeCa(QStringLiteral("Elsewhere")), user)
                   .certificatePem;
    }

    void testChangesNeedAValidCertificate()
    {
        QFETCH(QByteArray, certificatePem);
        Device device(*_server, user, password, QStringLiteral("1"));
        useToken(device);
        device.account->setEncryptionCertificateFingerprint(_newer.fingerprint());
        device.prompt.pinAnswers = { userPin };
        QCOMPARE(device.initialize(), QList<bool> { false });
        QVERIFY(device.e2e()->canEncrypt());

        QTemporaryDir local;
        const QString root = local.path() + QLatin1Char('/');
        // The journal lies outside the synchronised folder, so that it is not uploaded itself, and
        // has a name of its own for each row, such as "not_yet_valid.db".
        SyncJournalDb journal(
            _dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))
                + QStringLiteral(".db")));
        bool success = false;
        QVERIFY(QDir().mkpath(root + QStringLiteral("vault")));
        // This first run creates the folder on the server and records its file id in the journal.
        // The encryption job below needs that id.
        QCOMPARE(syncErrors(device.account, root, journal, &success), QStringList());
        SyncJournalFileRecord record;
        QVERIFY(journal.getFileRecord(QStringLiteral("vault"), &record) && record.isValid());
        EncryptFolderJob encrypt(device.account, &journal, QStringLiteral("vault"), QStringLiteral("vault"),
            QStringLiteral("/"), record._fileId);
        QSignalSpy encrypted(&encrypt, &EncryptFolderJob::finished);
        encrypt.start();
        QVERIFY(encrypted.wait());
        QCOMPARE(encrypted.first().first().toInt(), int(EncryptFolderJob::Success));
        QVERIFY(writeFile(root + QStringLiteral("vault/a.txt"), "first"));
        QCOMPARE(syncErrors(device.account, root, journal, &success), QStringList());
        QVERIFY(success);
        const QString serverFolder = _server->localPath(user + QStringLiteral("/vault"));
        // The single name is read from the server's folder rather than assumed to be a.txt, since
        // the folder is encrypted by now. Name and bytes are kept for the comparison at the end.
        const QStringList storedNames = QDir(serverFolder).entryList(QDir::Files);
        QCOMPARE(storedNames.size(), 1);
        QFile storedFile(serverFolder + QLatin1Char('/') + storedNames.first());
        QVERIFY(storedFile.open(QIODevice::ReadOnly));
        const QByteArray stored = storedFile.readAll();
        storedFile.close();

        // The token's key is taken from the working certificate and paired with the unfit one. The
        // key stays usable, so only the certificate can be the reason for a refusal.
        PKCS11_KEY *key = device.e2e()->getCertificateInformation().getTokenPrivateKey();
        QVERIFY(key);
        device.e2e()->setEncryptionCertificate(CertificateInformation(key, QSslCertificate(certificatePem)));
        QVERIFY(device.e2e()->useTokenBasedEncryption());
        QVERIFY(!device.e2e()->canEncrypt());

        // One changed file and one new one, so that both kinds of upload are tried. The later time
        // from writeFile makes the edit of a.txt count as a change.
        QVERIFY(writeFile(root + QStringLiteral("vault/a.txt"), "second"));
        QVERIFY(writeFile(root + QStringLiteral("vault/b.txt"), "new"));
        // Drops the requests of the earlier, permitted runs, so that the loop below judges this
        // run alone.
        _server->clearRequests();
        const QString message
            = QStringLiteral("Cannot modify encrypted item because the selected certificate is not valid.");
        QCOMPARE(syncErrors(device.account, root, journal, &success),
            QStringList({ QStringLiteral("vault/a.txt: ") + message, QStringLiteral("vault/b.txt: ") + message }));
        QVERIFY(!success);
        // Only listing and downloading are allowed. Any other method would mean that a change was
        // at least attempted, even if the files ended up the same.
        for (const LoggedRequest &request : _server->requests()) {
            QVERIFY2(request.method == "PROPFIND" || request.method == "GET", request.target.constData());
        }
        QCOMPARE(QDir(serverFolder).entryList(QDir::Files), storedNames);
        QVERIFY(storedFile.open(QIODevice::ReadOnly));
        QCOMPARE(storedFile.readAll(), stored);
    }

    void testUnfitCertificateIsNeverUploaded_data()
    {
        QTest::addColumn<QByteArray>("fingerprint");
        // Each certificate is on the token together with its key, so none of them is refused for a
        // missing key as in the keyless test.
        QTest::newRow("expired") << _expired.fingerprint();
        QTest::newRow("not for e-mail protection") << _clientAuth.fingerprint();
        QTest::newRow("self-signed") << _selfSigned.fingerprint();
    }

    void testUnfitCertificateIsNeverUploaded()
    {
        QFETCH(QByteArray, fingerprint);
        Device device(*_server, user, password, QStringLiteral("1"));
        useToken(device);
        // Choosing by fingerprint goes round the search and its own filtering, so the set-up
        // itself has to refuse the certificate.
        device.account->setEncryptionCertificateFingerprint(fingerprint);
        device.prompt.pinAnswers = { userPin };
        QCOMPARE(device.initialize(), QList<bool> { false });
        QVERIFY(!device.e2e()->useTokenBasedEncryption());
        QVERIFY(!device.e2e()->canEncrypt());
        QCOMPARE(publicKeyUploads(*_server), 0);
        QVERIFY(_server->e2eKeys(user).certificatePem.isEmpty());
        // The refused choice is removed from the account as well, so that it is not taken up again
        // at the next start.
        QVERIFY(device.account->encryptionCertificateFingerprint().isEmpty());
    }
};

// Runs the tests with an application object but without a GUI. The signals, timers and network
// replies waited for above need its event loop.
QTEST_GUILESS_MAIN(TestClientSideEncryptionToken)
#include "tst_clientsideencryptiontoken.moc"
