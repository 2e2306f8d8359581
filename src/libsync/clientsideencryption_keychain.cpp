// The keychain entries of the end-to-end keys: reading them at the start of a set-up, writing confirmed
// keys, other users' certificates, and forgetting.

#include "clientsideencryption.h"

#include "account.h"
#include "clientsideencryptiontoken.h"
#include "creds/abstractcredentials.h"
#include "creds/keychainbackend.h"
#include "theme.h"

#include <openssl/evp.h>

namespace TWC {

namespace {
// The suffixes are part of the names of stored entries. With a changed suffix, entries written
// earlier are no longer found, and the set-up goes on to the server as if they were absent.
const QString certificateSuffix = QStringLiteral("_e2e-certificate");
const QString privateKeySuffix = QStringLiteral("_e2e-private");
const QString publicKeySuffix = QStringLiteral("_e2e-public");
// generateKeyPair in clientsideencryption_keys.cpp writes this entry with the literal spelled out,
// so the two have to change together.
const QString mnemonicSuffix = QStringLiteral("_e2e-mnemonic");
const QString replacedPrivateKeySuffixText = QStringLiteral("_e2e-private-replaced");
// Comes after certificateSuffix in the entries of other users, which keeps them apart from the
// account's own certificate.
const QString sharingSuffix = QStringLiteral("_sharing");

QString serviceName()
{
    return Theme::instance()->appName();
}

// An entry that was not there counts as deleted, since all that matters is that it is gone.
bool deleted(const KeychainBackend::Result &result)
{
    return result.error == QKeychain::NoError || result.error == QKeychain::EntryNotFound;
}
} // namespace

// The suffix is joined to the user name before the key is built: user "u1" and the private key
// give "u1_e2e-private", combined with the account's URL and id. Without an account or credentials
// the result is empty, and callers have to test for that before they go to the keychain.
QString ClientSideEncryption::keychainKey(const QString &suffix) const
{
    const AccountPtr acc = account();
    if (!acc || !acc->credentials())
        return {};
    return AbstractCredentials::keychainKey(acc->url().toString(), acc->credentials()->user() + suffix, acc->id());
}

// Reads one of the account's own entries. An entry that exists but is empty is reported as not ok,
// just like a missing one, so callers need only one fallback.
void ClientSideEncryption::readEntry(
    const QString &suffix, const std::function<void(bool ok, const QByteArray &data)> &done)
{
    const QString key = keychainKey(suffix);
    if (key.isEmpty()) {
        // Queued, so that done does not run before readEntry has returned to its caller.
        QMetaObject::invokeMethod(
            this, [done] { done(false, {}); }, Qt::QueuedConnection);
        return;
    }
    KeychainBackend::instance()->readEntry(serviceName(), key, this, [done](const KeychainBackend::Result &result) {
        done(result.error == QKeychain::NoError && !result.data.isEmpty(), result.data);
    });
}

// Gives clientsideencryption_keys.cpp the suffix, whose constant is local to this file.
QString ClientSideEncryption::replacedPrivateKeySuffix()
{
    return replacedPrivateKeySuffixText;
}

// Runs on its own: the result is only logged, and the deletion is not counted in
// _pendingDeletions, so forgetSensitiveData does not wait for it.
void ClientSideEncryption::clearReplacedPrivateKey()
{
    const QString key = keychainKey(replacedPrivateKeySuffixText);
    if (key.isEmpty())
        return;
    KeychainBackend::instance()->deleteEntry(serviceName(), key, this, [](const KeychainBackend::Result &result) {
        if (!deleted(result))
            qCWarning(lcCse) << "The older wrapping of the private key could not be deleted:" << result.errorString;
    });
}

// Writes one of the account's own entries and passes only success or failure on to done. The log
// names the suffix and the error, not the data.
void ClientSideEncryption::writeEntry(
    const QString &suffix, const QByteArray &data, const std::function<void(bool ok)> &done)
{
    const QString key = keychainKey(suffix);
    if (key.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [done] { done(false); }, Qt::QueuedConnection);
        return;
    }
    KeychainBackend::instance()->writeEntry(
        serviceName(), key, data, this, [done, suffix](const KeychainBackend::Result &result) {
            if (result.error != QKeychain::NoError)
                qCWarning(lcCse) << "Could not write" << suffix << "to the keychain:" << result.errorString;
            done(result.error == QKeychain::NoError);
        });
}

// The set-up's first steps.

void ClientSideEncryption::fetchCertificateFromKeyChain()
{
    readEntry(certificateSuffix, [this](bool ok, const QByteArray &data) {
        if (!ok) {
            fetchPublicKeyFromKeyChain();
            return;
        }
        // setEncryptionCertificate replaces the whole record, so the private key held so far is
        // handed along with the new certificate.
        setEncryptionCertificate(
            CertificateInformation(useTokenBasedEncryption() ? CertificateInformation::HardwareCertificate
                                                             : CertificateInformation::SoftwareQuillmereCertificate,
                getPrivateKey(), QSslCertificate(data, QSsl::Pem)));
        // An entry can be present and still not parse as PEM; the certificate is then null, and
        // the path is the same as for a missing entry.
        if (getCertificate().isNull()) {
            fetchPublicKeyFromKeyChain();
            return;
        }
        qCInfo(lcCse) << "Public key fetched from keychain";
        fetchPrivateKeyFromKeyChain();
    });
}

// The key that is read serves only as a test and is not kept: a readable RSA key shows that the
// keychain holds an older set of keys, anything else sends the set-up to the server.
void ClientSideEncryption::fetchPublicKeyFromKeyChain()
{
    readEntry(publicKeySuffix, [this](bool ok, const QByteArray &data) {
        const PKey key = ok ? PKey::readPublicKey(data) : PKey();
        // The null test has to come first, so that OpenSSL is asked for the type of an existing
        // key only.
        if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
            getPublicKeyFromServer();
            return;
        }
        // Keys of an older client: the certificate is fetched from the server before the set-up ends.
        _legacyPublicKey = true;
        fetchPrivateKeyFromKeyChain();
    });
}

// A certificate without its private key is of no use, so a missing entry drops what the earlier
// step loaded and the set-up goes on with the server.
void ClientSideEncryption::fetchPrivateKeyFromKeyChain()
{
    readEntry(privateKeySuffix, [this](bool ok, const QByteArray &data) {
        if (!ok) {
            // This clears the memory before it returns, while the keychain deletions may still be
            // running. The server step can therefore start at once: a late answer to a deletion
            // does not touch keys held by then.
            forgetSensitiveData();
            getPublicKeyFromServer();
            return;
        }
        setPrivateKey(data);
        qCInfo(lcCse) << "Private key fetched from keychain";
        fetchMnemonicFromKeyChain();
    });
}

// Last of the keychain reads. If the mnemonic is missing, the certificate and private key already
// read are given up too: certificate found, private key found, mnemonic absent leads to
// forgetSensitiveData and then to getPublicKeyFromServer.
void ClientSideEncryption::fetchMnemonicFromKeyChain()
{
    readEntry(mnemonicSuffix, [this](bool ok, const QByteArray &data) {
        if (!ok) {
            forgetSensitiveData();
            getPublicKeyFromServer();
            return;
        }
        setMnemonic(QString::fromUtf8(data));
        qCInfo(lcCse) << "Mnemonic key fetched from keychain";
        checkServerHasSavedKeys();
    });
}

// Stores the private key, then the public key, and only then sends the signing request, so the
// server is not asked to sign a key that the keychain has failed to keep. Both PEM texts are made
// before the first write, so a failed export writes neither of them.
void ClientSideEncryption::writeKeyPair(PKey keyPair, const QByteArray &csr)
{
    const QByteArray privatePem = keyPair.privateKeyPem();
    if (privatePem.isEmpty()) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    const QByteArray publicPem = keyPair.publicKeyPem();
    if (publicPem.isEmpty()) {
        qCWarning(lcCse) << "Could not read public key from bio.";
        failedToInitialize();
        return;
    }
    // A std::function has to be copyable, so the callbacks share the key through a pointer instead
    // of owning it by move.
    auto keyPairHolder = std::make_shared<PKey>(std::move(keyPair));
    writeEntry(privateKeySuffix, privatePem, [this, keyPairHolder, publicPem, csr](bool ok) {
        if (!ok) {
            failedToInitialize();
            return;
        }
        writeEntry(publicKeySuffix, publicPem, [this, keyPairHolder, csr](bool ok) {
            if (!ok) {
                failedToInitialize();
                return;
            }
            // Empties the shared holder, which is fine only because nothing uses it after this.
            sendSignRequestCSR(std::move(*keyPairHolder), csr);
        });
    });
}

void ClientSideEncryption::writeConfirmedKeys(const std::function<void(bool)> &done)
{
    // All three are started at once; the set-up ends once each has answered, by the mnemonic's result.
    struct Pending {
        // Must equal the number of writeEntry calls below: with a larger number done would never
        // run, with a smaller one it would run too early.
        int left = 3;
        bool mnemonicWritten = false;
    };
    // Shared, because the callbacks may answer after this function has returned.
    auto pending = std::make_shared<Pending>();
    auto answered = [pending, done] {
        if (--pending->left == 0)
            done(pending->mnemonicWritten);
    };
    writeEntry(privateKeySuffix, getPrivateKey(), [answered](bool) { answered(); });
    writeEntry(certificateSuffix, getCertificate().toPem(), [answered](bool) { answered(); });
    writeEntry(mnemonicSuffix, _mnemonic.toUtf8(), [pending, answered](bool ok) {
        // Set before answered(), since this may be the last answer. If the mnemonic comes second,
        // left goes from 3 to 2 to 1 with the flag already true, and the third answer then calls
        // done(true).
        pending->mnemonicWritten = ok;
        answered();
    });
}

// Other users' certificates.

void ClientSideEncryption::fetchCertificateFromKeyChain(const QString &userId)
{
    const AccountPtr acc = account();
    const QString key = acc
        ? AbstractCredentials::keychainKey(acc->url().toString(), userId + certificateSuffix + sharingSuffix, userId)
        : QString();
    if (key.isEmpty()) {
        // Answers through the event loop, so that a caller can still connect to the signal after
        // making the call.
        QMetaObject::invokeMethod(
            this, [this, userId] { emit certificateFetchedFromKeychain(QSslCertificate(), userId); },
            Qt::QueuedConnection);
        return;
    }
    KeychainBackend::instance()->readEntry(
        serviceName(), key, this, [this, userId](const KeychainBackend::Result &result) {
            const bool ok = result.error == QKeychain::NoError && !result.data.isEmpty();
            // A read error, an empty entry and unreadable PEM all arrive as a null certificate;
            // the user id lets each waiting job pick out its own answer.
            emit certificateFetchedFromKeychain(
                ok ? QSslCertificate(result.data, QSsl::Pem) : QSslCertificate(), userId);
        });
}

// The signal is sent whether or not the entry was written, because waiting jobs need to go on: the
// certificate itself is at hand, and only the stored copy may be absent.
void ClientSideEncryption::writeCertificate(const QString &userId, const QSslCertificate &certificate)
{
    const AccountPtr acc = account();
    const QString key = acc
        ? AbstractCredentials::keychainKey(acc->url().toString(), userId + certificateSuffix + sharingSuffix, userId)
        : QString();
    if (key.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, certificate] { emit certificateWriteComplete(certificate); }, Qt::QueuedConnection);
        return;
    }
    KeychainBackend::instance()->writeEntry(serviceName(), key, certificate.toPem(), this,
        [this, certificate](const KeychainBackend::Result &) { emit certificateWriteComplete(certificate); });
}

// Forgetting.

QStringList ClientSideEncryption::keychainKeys() const
{
    QStringList keys;
    for (const QString &suffix :
        {privateKeySuffix, publicKeySuffix, certificateSuffix, mnemonicSuffix, replacedPrivateKeySuffixText}) {
        const QString key = keychainKey(suffix);
        if (!key.isEmpty())
            keys.append(key);
    }
    return keys;
}

// Looks at memory only, not at the keychain. A chosen token fingerprint counts as well, so an
// account that uses a token is not taken for empty when it holds no private key bytes. The
// server's public key is not sensitive and is left out.
bool ClientSideEncryption::sensitiveDataRemaining() const
{
    return !getPrivateKey().isEmpty() || !getCertificate().isNull() || !_mnemonic.isEmpty()
        || !_usbTokenInformation.sha256Fingerprint().isEmpty();
}

void ClientSideEncryption::forgetSensitiveData()
{
    // The PIN opens the token's key: it must not outlive the keys that were forgotten.
    _tokenPin.clear();
    // With nothing held in memory no deletion is started, and the outcome is checked straight
    // away.
    if (!sensitiveDataRemaining()) {
        checkAllSensitiveDataDeleted();
        return;
    }
    // The entries can only be named with the credentials; the material in memory goes in any case.
    if (!keychainKey(privateKeySuffix).isEmpty()) {
        // Raised for all three before the first deletion starts, so that no answer can find the
        // count at zero too early. It is added to, not set, since deletions of an earlier round
        // may be open: 2 still open make 5.
        _pendingDeletions += 3;
        _deletionFailed = false;
        deleteEntry(privateKeySuffix, "Private key", &ClientSideEncryption::privateKeyDeleted);
        deleteEntry(certificateSuffix, "Certificate", &ClientSideEncryption::certificateDeleted);
        deleteEntry(mnemonicSuffix, "Mnemonic", &ClientSideEncryption::mnemonicDeleted);
        clearReplacedPrivateKey();
    }
    // The fingerprint is kept in the selector and in the account, and both copies have to go.
    _usbTokenInformation.setSha256Fingerprint({});
    if (const AccountPtr acc = account())
        acc->setEncryptionCertificateFingerprint({});
    // Cleared here and not again when a deletion answers: by then a later step may hold new keys.
    _encryptionCertificate.clear();
    _tokenCertificates.clear();
    // Comes after the certificates are cleared, because token keys point into these slots and must
    // not outlive them.
    _tokenSlots.reset();
    setMnemonic(QString());
    // Sent once everything is cleared, so that a receiver that reads the properties sees the final
    // state.
    emit canDecryptChanged();
    emit canEncryptChanged();
    emit userCertificateNeedsMigrationChanged();
}

// The signal is passed as a member pointer, so one function serves all three entries. It is
// emitted before the final check, which puts the single notices ahead of sensitiveDataForgotten.
void ClientSideEncryption::deleteEntry(const QString &suffix, const char *what, void (ClientSideEncryption::*signal)())
{
    KeychainBackend::instance()->deleteEntry(
        serviceName(), keychainKey(suffix), this, [this, what, signal](const KeychainBackend::Result &result) {
            // Counted down for failures too. A failure sets _deletionFailed, which keeps
            // checkAllSensitiveDataDeleted from announcing that all is forgotten.
            --_pendingDeletions;
            if (!deleted(result)) {
                _deletionFailed = true;
                qCWarning(lcCse) << what << "could not be deleted:" << result.errorString;
                return;
            }
            qCDebug(lcCse) << what << "successfully deleted from keychain. Clearing.";
            emit(this->*signal)();
            checkAllSensitiveDataDeleted();
        });
}

// Called after each successful deletion, but it gives a verdict only when no answer is
// outstanding: for three deletions the count goes 2, 1, 0, and the first two calls return here.
// The warning logs whether something remains, not what it is.
void ClientSideEncryption::checkAllSensitiveDataDeleted()
{
    if (_pendingDeletions > 0)
        return;
    if (!sensitiveDataRemaining() && !_deletionFailed) {
        emit sensitiveDataForgotten();
        return;
    }
    qCWarning(lcCse) << "Some sensitive data remains:"
                     << "Private key:" << !getPrivateKey().isEmpty() << "Certificate:" << !getCertificate().isNull()
                     << "Mnemonic:" << !_mnemonic.isEmpty() << "Keychain entries kept:" << _deletionFailed;
}

} // namespace TWC
