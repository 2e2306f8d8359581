// The requests of the key set-up to the server's end-to-end encryption API, and the certificates of
// other users.

#include "clientsideencryption.h"

#include "account.h"
#include "clientsideencryptionjobs.h"
#include "encryptionhelper.h"
#include "jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace TWC {

namespace {
// How often a held certificate may fail the check against the server key before the set-up gives up.
constexpr int maxServerKeyValidationRetries = 1;

// Lets X509Ptr release the certificate on every return path; std::unique_ptr does not call its
// deleter on a null pointer.
struct X509Free {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Returns null for empty input and for text that does not parse as a PEM certificate. A failed
// parse leaves entries in OpenSSL's error queue, which is left to the caller to clear or log.
X509Ptr readCertificate(const QByteArray &pem)
{
    if (pem.isEmpty())
        return {};
    // The BIO reads the bytes of pem in place, so it must be freed while pem still exists. The
    // parsed certificate does not point into that buffer and may outlive both.
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    X509Ptr certificate(bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(bio);
    return certificate;
}

void logOpenSslErrors()
{
    // ERR_get_error removes the oldest entry and returns 0 once the queue is empty, so the loop
    // both ends and leaves nothing behind for the next failure.
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        qCWarning(lcCse) << text;
    }
}

// Whether the key (PEM) made the certificate's signature.
bool signedBy(const QByteArray &certificatePem, const QByteArray &publicKeyPem)
{
    const X509Ptr certificate = readCertificate(certificatePem);
    const PKey key = PKey::readPublicKey(publicKeyPem);
    // X509_verify returns 1 for a match, 0 for a mismatch and a negative value on error, so a
    // plain truth test would accept errors. Only the signature is checked here, neither the
    // validity dates nor a chain.
    const bool verified = certificate && key && X509_verify(certificate.get(), key) == 1;
    // A mismatch is an expected answer; its queue entries would otherwise show up in a later,
    // unrelated logOpenSslErrors().
    ERR_clear_error();
    return verified;
}

// Without a parent: a job keeps its account alive, and a parent the account owns would be deleted by
// the job's own destructor when it lets go of the last reference.
JsonApiJob *keyRequest(const AccountPtr &account, const char *segment)
{
    // The job is returned unstarted, so that the caller can connect to jsonReceived before calling
    // start().
    return new JsonApiJob(account, e2eeBaseUrl(account) + QLatin1String(segment));
}
} // namespace

void ClientSideEncryption::holdServerCertificate(const QByteArray &pem)
{
    // Pairs the certificate with whatever private key is held at this moment, which may still be
    // empty during set-up. Text that does not parse gives a null certificate, and
    // checkServerPublicKeyValidity() later rejects that.
    setEncryptionCertificate(
        CertificateInformation(useTokenBasedEncryption() ? CertificateInformation::HardwareCertificate
                                                         : CertificateInformation::SoftwareQuillmereCertificate,
            getPrivateKey(), QSslCertificate(pem, QSsl::Pem)));
}

// Begins the chain certificate, server key, private key. Each step is started from the reply
// handler of the one before, so this returns long before the outcome is known.
// fetchAndValidatePublicKeyFromServer() calls it again when the check fails.
void ClientSideEncryption::getPublicKeyFromServer()
{
    const AccountPtr acc = account();
    auto *job = keyRequest(acc, "public-key");
    connect(job, &JsonApiJob::jsonReceived, this, [this, acc](const QJsonDocument &json, int status) {
        if (status == 200) {
            holdServerCertificate(e2eeUserCertificateFromReply(json, acc->davUser()));
            fetchAndValidatePublicKeyFromServer();
            return;
        }
        // Only a 404 may lead to a new key pair. After a 500, for example, the user may well have
        // keys on the server already, so the set-up fails instead of generating others.
        if (status == 404) {
            qCDebug(lcCse) << "No public key on the server";
            if (acc->e2eEncryptionKeysGenerationAllowed()) {
                generateKeyPair();
                return;
            }
            qCInfo(lcCse) << "User did not allow E2E keys generation.";
            failedToInitialize();
            return;
        }
        qCWarning(lcCse) << "Error while requesting public key: " << status;
        failedToInitialize();
    });
    job->start();
}

// A certificate fetched from the server and one freshly signed in sendSignRequestCSR() both arrive
// here, and must already be held when the reply comes.
void ClientSideEncryption::fetchAndValidatePublicKeyFromServer()
{
    auto *job = keyRequest(account(), "server-key");
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int status) {
        if (status != 200) {
            qCWarning(lcCse) << "Error while requesting server public key: " << status;
            failedToInitialize();
            return;
        }
        const QByteArray serverKey = e2eeReplyData(json, "public-key");
        if (checkServerPublicKeyValidity(serverKey)) {
            _serverPublicKey = serverKey;
            // Without a private key the wrapped one still has to be fetched from the server and
            // decrypted; with one already in memory, the next step is to encrypt it.
            if (getPrivateKey().isEmpty())
                getPrivateKeyFromServer();
            else
                encryptPrivateKey();
            return;
        }
        qCWarning(lcCse) << "Error invalid server public key";
        // A server whose key never verifies the certificate would otherwise send the set-up round for ever.
        if (_serverKeyValidationRetries >= maxServerKeyValidationRetries) {
            failedToInitialize();
            return;
        }
        // With a limit of 1 and the counter at 0, the first failure passes the test above (0 >= 1
        // is false), raises the counter to 1 and starts another round; a second failure (1 >= 1)
        // gives up.
        ++_serverKeyValidationRetries;
        forgetSensitiveData();
        getPublicKeyFromServer();
    });
    job->start();
}

// Checks the held certificate, so one has to be set beforehand. The key is only tested, not
// stored: callers assign _serverPublicKey themselves after a true result.
bool ClientSideEncryption::checkServerPublicKeyValidity(const QByteArray &serverPublicKey) const
{
    const QByteArray certificatePem = getCertificate().toPem();
    if (!readCertificate(certificatePem)) {
        qCInfo(lcCse) << "Client certificate is invalid. Could not check it against the server public key";
        return false;
    }
    if (!signedBy(certificatePem, serverPublicKey)) {
        qCInfo(lcCse) << "Client certificate is not valid against the server public key";
        return false;
    }
    qCDebug(lcCse) << "Client certificate is valid against server public key";
    return true;
}

bool ClientSideEncryption::isTrustedUserCertificate(const QString &userId, const QSslCertificate &certificate) const
{
    // The common names must be exactly the one user id. A certificate naming both "alice" and
    // "bob" is refused for either, and one validly signed for "bob" cannot pass as that of
    // "alice".
    if (userId.isEmpty() || certificate.subjectInfo(QSslCertificate::CommonName) != QStringList { userId })
        return false;
    // Depends on _serverPublicKey having been stored by the set-up; while it is empty, only the
    // check for token certificates below can accept anything.
    if (!_serverPublicKey.isEmpty() && signedBy(certificate.toPem(), _serverPublicKey))
        return true;
    // A token certificate is not the server's: an authority this machine trusts must have issued it for e-mail.
    QSslCertificate copy = certificate;
    return CertificateInformation(CertificateInformation::HardwareCertificate, {}, std::move(copy))
        .validationErrors()
        .isEmpty();
}

// Runs done whatever the outcome, so a failed request does not hold up the set-up. In that case
// _serverPublicKey keeps its earlier value.
void ClientSideEncryption::keepServerPublicKey(const std::function<void()> &done)
{
    auto *job = keyRequest(account(), "server-key");
    connect(job, &JsonApiJob::jsonReceived, this, [this, done](const QJsonDocument &json, int status) {
        // Any status other than 200 becomes an empty key, so one test below covers failed requests
        // and empty replies. The warning can therefore report status 200 when the key was empty or
        // did not fit.
        const QByteArray serverKey = status == 200 ? e2eeReplyData(json, "public-key") : QByteArray();
        // A software certificate is the server's own work: a key that did not sign it is not the server's key.
        if (serverKey.isEmpty() || (!useTokenBasedEncryption() && !checkServerPublicKeyValidity(serverKey)))
            qCWarning(lcCse) << "Server public key not kept, status" << status;
        else
            _serverPublicKey = serverKey;
        done();
    });
    job->start();
}

void ClientSideEncryption::getPrivateKeyFromServer()
{
    auto *job = keyRequest(account(), "private-key");
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int status) {
        if (status == 200) {
            decryptPrivateKey(e2eeReplyData(json, "private-key"));
            return;
        }
        // The status only changes the log text: both cases finish the set-up without going through
        // failedToInitialize().
        if (status == 404)
            qCWarning(lcCse) << "No private key on the server: setup is incomplete.";
        else
            qCWarning(lcCse) << "Error while requesting the private key from the server:" << status;
        finishInitialization(false);
    });
    job->start();
}

// Asks for the certificate first and for the wrapped private key only after that succeeded. Local
// keys are given up only through missingOrFailed(404); the other paths end in
// finishInitialization().
void ClientSideEncryption::checkServerHasSavedKeys()
{
    const AccountPtr acc = account();
    // Only a definite 404 says the server lost the keys; a failure to ask (a 500, no network) keeps them.
    auto missingOrFailed = [this](int status) {
        if (status == 404) {
            qCInfo(lcCse) << "server is missing keys. deleting local keys";
            failedToInitialize();
            return;
        }
        qCWarning(lcCse) << "Could not check the keys on the server, keeping the local ones:" << status;
        finishInitialization(false);
    };
    auto *publicKeyJob = keyRequest(acc, "public-key");
    connect(publicKeyJob, &JsonApiJob::jsonReceived, this,
        [this, acc, missingOrFailed](const QJsonDocument &json, int status) {
            if (status != 200) {
                missingOrFailed(status);
                return;
            }
            // Keys of an older client come without a certificate: it is the server's, if it fits the key.
            if (_legacyPublicKey) {
                const QByteArray pem = e2eeUserCertificateFromReply(json, acc->davUser());
                const X509Ptr certificate = readCertificate(pem);
                const PKey privateKey = PKey::readPrivateKey(getPrivateKey());
                // X509_check_private_key returns 1 when the certificate's public key belongs to
                // the private key. On a mismatch the server's certificate is not held, as data
                // encrypted to it could not be decrypted with the local key.
                if (!certificate || !privateKey || X509_check_private_key(certificate.get(), privateKey) != 1) {
                    ERR_clear_error();
                    qCWarning(lcCse)
                        << "The certificate on the server does not belong to the private key in the keychain";
                    finishInitialization(false);
                    return;
                }
                holdServerCertificate(pem);
            }
            auto *privateKeyJob = keyRequest(acc, "private-key");
            connect(privateKeyJob, &JsonApiJob::jsonReceived, this,
                [this, missingOrFailed](const QJsonDocument &, int status) {
                    // Shared ending for a key found on the server and for one just put back. For
                    // legacy keys the certificate is written first, and the server key is
                    // requested once that write has reported; its result is ignored, so a failed
                    // write does not stop the set-up.
                    const auto ready = [this] {
                        const auto done = [this] { keepServerPublicKey([this] { finishInitialization(false); }); };
                        if (!_legacyPublicKey) {
                            done();
                            return;
                        }
                        writeEntry(
                            QStringLiteral("_e2e-certificate"), getCertificate().toPem(), [done](bool) { done(); });
                    };
                    if (status == 200) {
                        ready();
                        return;
                    }
                    if (status != 404) {
                        missingOrFailed(status);
                        return;
                    }
                    // Gone while this client replaced it with a newer wrapping: put back, not taken for lost.
                    readEntry(
                        replacedPrivateKeySuffix(), [this, ready, missingOrFailed](bool replacing, const QByteArray &) {
                            // Without the entry that marks a replacement, or without a local
                            // wrapped key to send, the 404 counts as a real loss and is handled as
                            // such.
                            const QByteArray blob = replacing ? wrappedPrivateKey() : QByteArray();
                            if (blob.isEmpty()) {
                                missingOrFailed(404);
                                return;
                            }
                            qCInfo(lcCse)
                                << "The server lacks the wrapped private key this client was replacing; storing it";
                            // The mark is cleared only after the server has stored the key. If
                            // storing fails it stays, so a later check can try again, and the
                            // set-up still completes.
                            storeWrappedPrivateKey(blob, [this, ready](bool stored) {
                                if (stored)
                                    clearReplacedPrivateKey();
                                ready();
                            });
                        });
                });
            privateKeyJob->start();
        });
    publicKeyJob->start();
}

void ClientSideEncryption::sendSignRequestCSR(PKey keyPair, const QByteArray &csr)
{
    const AccountPtr acc = account();
    auto *job = new SignPublicKeyApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"));
    job->setCsr(csr);
    // The key pair must live until the reply arrives, after this function has returned. The shared
    // holder lets the lambda be copied without copying the key.
    auto keyPairHolder = std::make_shared<PKey>(std::move(keyPair));
    connect(
        job, &SignPublicKeyApiJob::jsonReceived, this, [this, keyPairHolder](const QJsonDocument &json, int status) {
            if (status != 200) {
                qCWarning(lcCse) << "The server refused the certificate signing request:" << status;
                failedToInitialize();
                return;
            }
            const QByteArray pem = e2eeReplyData(json, "public-key");
            holdServerCertificate(pem);
            const X509Ptr certificate = readCertificate(pem);
            // Makes sure the server signed the key generated here. Otherwise others would encrypt
            // to a public key whose private half this client does not have.
            if (!certificate || X509_check_private_key(certificate.get(), *keyPairHolder) != 1) {
                logOpenSslErrors();
                qCWarning(lcCse) << "The signed certificate does not belong to the generated key";
                failedToInitialize();
                return;
            }
            fetchAndValidatePublicKeyFromServer();
        });
    job->start();
}

void ClientSideEncryption::sendPublicKey()
{
    const AccountPtr acc = account();
    auto *job = new StorePublicKeyApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"));
    job->setPublicKey(getCertificate().toPem());
    connect(job, &StorePublicKeyApiJob::jsonReceived, this, [this](const QJsonDocument &, int status) {
        if (status == 200 || status == 409) {
            // The certificate is on the server (409: already): remember which one it is for the next start.
            if (const AccountPtr acc = account())
                acc->setEncryptionCertificateFingerprint(certificateSha256Fingerprint());
            keepServerPublicKey([this] { finishInitialization(false); });
            return;
        }
        qCWarning(lcCse) << "Sending the token certificate as public key ended with" << status;
        forgetSensitiveData();
        finishInitialization(false);
    });
    job->start();
}

// The answer comes through certificatesFetchedFromServer, also on failure, then with empty
// results. The requested ids are sent along so that a receiver can tell which request it belongs
// to.
void ClientSideEncryption::getUsersPublicKeyFromServer(const QStringList &userIds)
{
    qCInfo(lcCse) << "Retrieving public keys from server, for users:" << userIds;
    const AccountPtr acc = account();
    if (!acc) {
        // Queued, so that the signal is not emitted before this call returns and callers see the
        // same order as with a real request.
        QMetaObject::invokeMethod(
            this, [this, userIds] { emit certificatesFetchedFromServer({}, userIds); }, Qt::QueuedConnection);
        return;
    }
    auto *job = keyRequest(acc, "public-key");
    QUrlQuery query;
    const QByteArray ids = QJsonDocument(QJsonArray::fromStringList(userIds)).toJson(QJsonDocument::Compact);
    // The ids alice and bob become ["alice","bob"] and then %5B%22alice%22%2C%22bob%22%5D.
    // Encoding beforehand keeps a character such as + in an id from being read as query syntax,
    // and the result is plain ASCII, so fromLatin1 loses nothing.
    query.addQueryItem(QStringLiteral("users"), QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(ids))));
    job->addQueryParams(query);
    connect(job, &JsonApiJob::jsonReceived, this, [this, userIds](const QJsonDocument &json, int status) {
        QHash<QString, QuillmereSslCertificate> results;
        if (status == 200) {
            results = e2eeCertificatesFromReply(json, userIds);
        } else if (status == 404) {
            qCInfo(lcCse) << "No public key on the server";
        } else {
            qCInfo(lcCse) << "Error while requesting public keys for users: " << status;
        }
        emit certificatesFetchedFromServer(results, userIds);
    });
    job->start();
}

} // namespace TWC
