// The local work of the key set-up: the key pair and its certificate request, the mnemonic and the
// passphrase it stands for, the wrapped private key, and the check that certificate and key belong together.

#include "clientsideencryption.h"

#include "account.h"
#include "clientsideencryptionjobs.h"
#include "clientsideencryptionprompt.h"
#include "creds/abstractcredentials.h"
#include "encryptionhelper.h"
#include "jsonapijob.h"
#include "utility.h"
#include "wordlist.h"

#include <QCryptographicHash>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace TWC {

namespace {
constexpr int keyBits = 2048;
constexpr int mnemonicWordCount = 12;
// The salt is drawn anew for each wrapping and travels with the blob, where decryptPrivateKey gets
// it back through extractPrivateKeySalt.
constexpr int saltSize = 40;

// Lets the early returns in generateCSR free the request.
struct RequestFree {
    void operator()(X509_REQ *request) const { X509_REQ_free(request); }
};
struct ContextFree {
    void operator()(EVP_PKEY_CTX *context) const { EVP_PKEY_CTX_free(context); }
};

// Empties OpenSSL's error queue while reading it, oldest entry first, so these errors do not turn
// up again in the log of a later failure. The text is empty when nothing was queued.
QString openSslErrors()
{
    QStringList texts;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        texts.append(QString::fromLatin1(text));
    }
    return texts.join(QLatin1Char(' '));
}
} // namespace

// Used both when wrapping and when unwrapping, so a change here would keep existing wrapped keys
// from opening. "Apple  Tree" and "apple tree" both give "appletree": neither case nor spacing of
// what the user types matters.
QString ClientSideEncryption::passphraseOf(const QString &mnemonic)
{
    // Any white space separates words: a paste brings tabs, line breaks or no-break spaces.
    QString passphrase;
    passphrase.reserve(mnemonic.size());
    for (const QChar c : mnemonic) {
        if (!c.isSpace())
            passphrase.append(c);
    }
    return passphrase.toLower();
}

// Replaces whatever mnemonic is held, so both callers first check that there is none.
void ClientSideEncryption::generateMnemonic()
{
    setMnemonic(WordList::getRandomWords(mnemonicWordCount).join(QLatin1Char(' ')));
}

// Makes a new RSA pair and its signing request in memory, then stores the mnemonic, the private
// key and the public key in turn; writeKeyPair sends the request at the end. A failure at any step
// ends the set-up through failedToInitialize.
void ClientSideEncryption::generateKeyPair()
{
    qCInfo(lcCse) << "No public key, generating a pair.";
    std::unique_ptr<EVP_PKEY_CTX, ContextFree> context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0) {
        qCWarning(lcCse) << "Couldn't initialize the key generator";
        failedToInitialize();
        return;
    }
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), keyBits) <= 0) {
        qCWarning(lcCse) << "Couldn't initialize the key generator bits";
        failedToInitialize();
        return;
    }
    // Has to start as null: EVP_PKEY_keygen then allocates the key itself instead of writing into
    // an existing one.
    EVP_PKEY *generated = nullptr;
    if (EVP_PKEY_keygen(context.get(), &generated) <= 0) {
        qCWarning(lcCse) << "Could not generate the key";
        failedToInitialize();
        return;
    }
    PKey keyPair(generated);
    const QByteArray privatePem = keyPair.privateKeyPem();
    // Reading the PEM back gives a second key object, as generateCSR takes the pair and the
    // signing key separately. It also proves that the text about to be held can be read again.
    PKey privateKey = PKey::readPrivateKey(privatePem);
    if (privatePem.isEmpty() || !privateKey) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    // wrappedPrivateKey later takes the key from here, not from the pair that travels through the
    // callbacks.
    setPrivateKey(privatePem);
    qCDebug(lcCse) << "Key correctly generated";

    // The pair is moved in and handed back, because it is still needed for the keychain and the
    // signing request.
    auto [csr, pair] = generateCSR(std::move(keyPair), std::move(privateKey));
    // An empty request would only be refused by the server, after the keychain had been written.
    if (csr.isEmpty()) {
        failedToInitialize();
        return;
    }
    // A mnemonic already held is kept, so that keys and mnemonic stay together.
    if (_mnemonic.isEmpty())
        generateMnemonic();
    auto keyPairHolder = std::make_shared<PKey>(std::move(pair));
    // This name must match mnemonicSuffix in clientsideencryption_keychain.cpp, where the next
    // start looks for it. The request is captured as csr = csr because C++17 does not let a lambda
    // capture a structured binding directly.
    writeEntry(QStringLiteral("_e2e-mnemonic"), _mnemonic.toUtf8(), [this, keyPairHolder, csr = csr](bool ok) {
        if (!ok) {
            failedToInitialize();
            return;
        }
        writeKeyPair(std::move(*keyPairHolder), csr);
    });
}

// Fills in the subject, adds the public key, signs the request and exports it as PEM. Each exit
// returns the key pair, which the caller has moved in and would otherwise lose; an empty first
// member is the only sign of failure.
std::pair<QByteArray, PKey> ClientSideEncryption::generateCSR(PKey keyPair, PKey privateKey)
{
    std::unique_ptr<X509_REQ, RequestFree> request(X509_REQ_new());
    // Versions are counted from zero in the encoding, so 0 stands for version 1.
    if (!request || X509_REQ_set_version(request.get(), 0) != 1) {
        qCWarning(lcCse) << "Error setting the version on the certificate signing request" << openSslErrors();
        return { QByteArray(), std::move(keyPair) };
    }
    const AccountPtr acc = account();
    // The fixed entries are ASCII; the user id is UTF-8, which is what the local 8-bit encoding is here.
    const QByteArray userId = acc ? acc->davUser().toUtf8() : QByteArray();
    const std::pair<const char *, QByteArray> entries[] = {
        { "C", QByteArrayLiteral("DE") },
        { "ST", QByteArrayLiteral("Baden-Wuerttemberg") },
        { "L", QByteArrayLiteral("Stuttgart") },
        { "O", QByteArrayLiteral("Quillmere") },
        { "CN", userId },
    };
    // Points into the request, which keeps ownership, so it must not be freed here.
    X509_NAME *subject = X509_REQ_get_subject_name(request.get());
    for (const auto &[field, value] : entries) {
        // The length passed below counts bytes, not characters: "é" in a user id is two bytes,
        // which MBSTRING_UTF8 reads as one character and MBSTRING_ASC would read as two.
        const int type = qstrcmp(field, "CN") == 0 ? MBSTRING_UTF8 : MBSTRING_ASC;
        // An empty user id, which is also what a missing account gives, stops the request here:
        // the common name is what ties the certificate to its user. The arguments -1 and 0 append
        // each entry as a component of its own, in the order of the list.
        if (value.isEmpty()
            || X509_NAME_add_entry_by_txt(subject, field, type,
                   reinterpret_cast<const unsigned char *>(value.constData()), int(value.size()), -1, 0)
                != 1) {
            qCWarning(lcCse) << "Error Generating the Certificate while adding" << field << value;
            return { QByteArray(), std::move(keyPair) };
        }
    }
    if (X509_REQ_set_pubkey(request.get(), keyPair) != 1) {
        qCWarning(lcCse) << "Error setting the public key on the csr";
        return { QByteArray(), std::move(keyPair) };
    }
    // Returns the size of the signature on success, not 1, so only zero or less is a failure.
    if (X509_REQ_sign(request.get(), privateKey, EVP_sha256()) <= 0) {
        qCWarning(lcCse) << "Error signing the csr with the private key";
        return { QByteArray(), std::move(keyPair) };
    }
    BIO *bio = BIO_new(BIO_s_mem());
    QByteArray csr;
    if (bio && PEM_write_bio_X509_REQ(bio, request.get()) == 1) {
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        csr = QByteArray(data, int(size));
    }
    // Reached whether or not the export worked; the PEM has been copied into csr by then, and
    // BIO_free accepts null.
    BIO_free(bio);
    if (csr.isEmpty()) {
        qCWarning(lcCse) << "Error exporting the csr to the BIO";
        return { QByteArray(), std::move(keyPair) };
    }
    qCDebug(lcCse) << "CSR generated";
    return { csr, std::move(keyPair) };
}

// Derives a secret key from the mnemonic and a fresh salt, and encrypts the private key with it.
// Mnemonic and private key must be held already. If any part comes out empty so does the result,
// and the callers check for that before they send anything to the server.
QByteArray ClientSideEncryption::wrappedPrivateKey() const
{
    const QByteArray salt = EncryptionHelper::generateRandom(saltSize);
    const QByteArray secretKey = EncryptionHelper::generatePassword(passphraseOf(_mnemonic), salt);
    // The held key is read and exported again, so what gets wrapped has the form that
    // privateKeyPem writes.
    const QByteArray pkcs8 = PKey::readPrivateKey(getPrivateKey()).privateKeyPem();
    return salt.isEmpty() || secretKey.isEmpty() || pkcs8.isEmpty()
        ? QByteArray()
        : EncryptionHelper::encryptPrivateKey(secretKey, pkcs8, salt);
}

// Only status 200 counts as stored. Serves the first upload as well as both uploads of
// rewrapPrivateKey, so what a failure means is left to done.
void ClientSideEncryption::storeWrappedPrivateKey(const QByteArray &blob, const std::function<void(bool)> &done)
{
    const AccountPtr acc = account();
    auto *job = new StorePrivateKeyApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("private-key"));
    job->setPrivateKey(blob);
    connect(job, &StorePrivateKeyApiJob::jsonReceived, this, [done](const QJsonDocument &, int status) {
        if (status != 200)
            qCWarning(lcCse) << "Store private key failed, return code:" << status;
        done(status == 200);
    });
    job->start();
}

// Last part of setting up new keys: the server gets the wrapped key first, and only after it has
// accepted are the keys written to the keychain. A failed upload, or a mnemonic that could not be
// written, ends the set-up as failed.
void ClientSideEncryption::encryptPrivateKey()
{
    if (_mnemonic.isEmpty())
        generateMnemonic();
    qCDebug(lcCse) << "Passphrase Generated";
    const QByteArray blob = wrappedPrivateKey();
    if (blob.isEmpty()) {
        qCWarning(lcCse) << "Could not wrap the private key for the server";
        failedToInitialize();
        return;
    }
    storeWrappedPrivateKey(blob, [this](bool stored) {
        if (!stored) {
            failedToInitialize();
            return;
        }
        writeConfirmedKeys([this](bool mnemonicWritten) {
            if (!mnemonicWritten) {
                failedToInitialize();
                return;
            }
            // True tells the receivers of initializationFinished that this mnemonic is new.
            finishInitialization(true);
        });
    });
}

// Unwraps the server's copy of the private key with a mnemonic from the user, asking again until
// one works or the user cancels. The certificate has to be held before this runs, as each opened
// key is tested against it.
void ClientSideEncryption::decryptPrivateKey(const QByteArray &key)
{
    const AccountPtr acc = account();
    if (!acc->askUserForMnemonic()) {
        qCDebug(lcCse) << "Not allowed to ask user for mnemonic";
        failedToInitialize();
        return;
    }
    const QString title = tr("Enter E2E passphrase");
    // Both values go in with one arg call, which fills the lowest markers first (%2, then %3) and
    // leaves a "%3" inside a user name alone. They are escaped because the label contains markup.
    const QString label
        = tr("Please enter your end-to-end encryption passphrase:<br><br>Username: %2<br>Account: %3<br>")
              .arg(Utility::escape(acc->credentials() ? acc->credentials()->user() : QString()),
                  Utility::escape(acc->displayName()));
    const QByteArray salt = EncryptionHelper::extractPrivateKeySalt(key);
    QString previousEntry;
    bool weakWrapping = false;
    while (true) {
        // Without a prompt this counts as cancelled; otherwise the loop would have no way to end.
        const std::optional<QString> entered
            = _prompt ? _prompt->askMnemonic(title, label, previousEntry) : std::nullopt;
        if (!entered) {
            qCDebug(lcCse) << "Cancelled";
            failedToInitialize();
            return;
        }
        // Offered again in the next round, so that a typing error can be corrected instead of
        // entering all the words anew.
        previousEntry = *entered;
        // Keeps the words separated by single spaces for storing, while the passphrase is made
        // from the raw entry. Both lead to the same passphrase, since passphraseOf drops white
        // space anyway.
        setMnemonic(entered->simplified());
        const QString passphrase = passphraseOf(*entered);
        // The newest derivation first; keys wrapped by earlier clients open with the older ones.
        QByteArray privateKey;
        for (auto derive : { &EncryptionHelper::generatePassword, &EncryptionHelper::deprecatedSha1GeneratePassword,
                 &EncryptionHelper::deprecatedGeneratePassword }) {
            // An empty result means that this derivation does not open the blob. For a key wrapped
            // with the SHA-1 one, the first attempt gives nothing, the second gives the key,
            // weakWrapping becomes true and the third is not tried.
            privateKey = EncryptionHelper::decryptPrivateKey(derive(passphrase, salt), key);
            if (!privateKey.isEmpty()) {
                weakWrapping = derive != &EncryptionHelper::generatePassword;
                break;
            }
        }
        // Also runs with an empty key, so nothing from an earlier round stays held after a wrong
        // entry.
        setPrivateKey(privateKey);
        // Opening the blob is not enough: the key must also fit the held certificate, or the user
        // is asked again.
        if (!privateKey.isEmpty() && checkEncryptionIsWorking())
            break;
        qCInfo(lcCse) << "The passphrase does not open the private key";
    }
    writeConfirmedKeys([this, weakWrapping, key](bool mnemonicWritten) {
        if (!mnemonicWritten) {
            failedToInitialize();
            return;
        }
        // Comes before the new wrapping, so the user does not wait for it and its failure does not
        // undo a finished set-up.
        finishInitialization(false);
        // A copy wrapped with an older, weaker derivation is replaced, so that no later unlock needs it.
        if (weakWrapping)
            rewrapPrivateKey(key);
    });
}

// Replaces the server's wrapping in steps that each wait for the one before: keep the old blob in
// the keychain, delete it on the server, store the new one, and put the old one back if that
// fails. Problems are only logged, because the keys already work on this device.
void ClientSideEncryption::rewrapPrivateKey(const QByteArray &oldBlob)
{
    // Made before anything is touched, so a failure here leaves the server and the keychain as
    // they were.
    const QByteArray blob = wrappedPrivateKey();
    if (blob.isEmpty()) {
        qCWarning(lcCse) << "Could not wrap the private key anew; the server keeps the older wrapping";
        return;
    }
    // The server keeps one wrapped key and refuses a second: the old one goes first, and comes back when the
    // new one is not taken. Until the server holds one again, the keychain keeps the old one, so that a later
    // start puts a wrapping back (checkServerHasSavedKeys) rather than taking the key for lost.
    writeEntry(replacedPrivateKeySuffix(), oldBlob, [this, blob, oldBlob](bool kept) {
        // Without the kept copy the deletion is not attempted, since a failure after it could
        // leave no wrapping at all.
        if (!kept) {
            qCWarning(lcCse) << "The server keeps the older wrapping of the private key";
            return;
        }
        const AccountPtr acc = account();
        auto *remove = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("private-key"));
        remove->setVerb(SimpleApiJob::Delete);
        // The kept copy is cleared when the server refuses the deletion, as it then still holds
        // the old wrapping, and when the new or the restored wrapping is stored. It stays when
        // there is no answer, status 0, or when both uploads fail.
        connect(remove, &JsonApiJob::jsonReceived, this, [this, blob, oldBlob](const QJsonDocument &, int status) {
            if (status != 200) {
                qCWarning(lcCse) << "Could not remove the older wrapping of the private key, status" << status;
                // Without an answer the server may have removed it all the same.
                if (status != 0)
                    clearReplacedPrivateKey();
                return;
            }
            storeWrappedPrivateKey(blob, [this, oldBlob](bool stored) {
                if (stored) {
                    qCInfo(lcCse) << "The private key on the server is wrapped with the current derivation";
                    clearReplacedPrivateKey();
                    return;
                }
                qCWarning(lcCse) << "Could not store the new wrapping of the private key; restoring the older one";
                storeWrappedPrivateKey(oldBlob, [this](bool restored) {
                    if (restored)
                        clearReplacedPrivateKey();
                    else
                        qCWarning(lcCse) << "The server holds no private key until the next start stores it";
                });
            });
        });
        remove->start();
    });
}

// Encrypts random bytes with the held certificate, decrypts them with the held private key and
// compares. decryptPrivateKey relies on this to turn down a key that opened but belongs to another
// certificate.
bool ClientSideEncryption::checkEncryptionIsWorking()
{
    qCInfo(lcCse) << "check encryption is working before enabling end-to-end encryption feature";
    const QByteArray data = EncryptionHelper::generateRandom(64);
    const auto encrypted
        = EncryptionHelper::encryptStringAsymmetric(_encryptionCertificate, paddingMode(), *this, data);
    if (!encrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    const auto decrypted
        = EncryptionHelper::decryptStringAsymmetric(_encryptionCertificate, paddingMode(), *this, *encrypted);
    if (!decrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    // The decrypted value arrives as Base64 text, 88 characters for the 64 bytes, and has to be
    // decoded before it is compared.
    if (QByteArray::fromBase64(*decrypted) != data) {
        qCWarning(lcCse) << "recovered data does not match the initial data after encryption and decryption of it";
        return false;
    }
    qCInfo(lcCse) << "end-to-end encryption is working with"
                  << getCertificate().digest(QCryptographicHash::Sha256).toBase64();
    return true;
}

} // namespace TWC
