#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"
#include "certificateinformation.h"
#include "clientsideencryptiontokenselector.h"
#include "pkey.h"
#include "quillmeresslcertificate.h"
#include "tokenpincache.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QWeakPointer>

#include <functional>
#include <memory>
#include <utility>

class QWidget;
typedef struct PKCS11_slot_st PKCS11_SLOT;

namespace TWC {

class ClientSideEncryptionPrompt;
namespace Token {
    class Slots;
}

Q_DECLARE_LOGGING_CATEGORY(lcCse)
Q_DECLARE_LOGGING_CATEGORY(lcCseEncryption)
Q_DECLARE_LOGGING_CATEGORY(lcCseDecryption)

/**
 * One account's end-to-end key material: the user's certificate, private key
 * and mnemonic, with what can be done with them, and their set-up: from the
 * keychain, from the server (the user enters the mnemonic), or new keys that
 * the server signs. Every set-up ends with one initializationFinished.
 */
class VELDORASYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canEncrypt READ canEncrypt NOTIFY canEncryptChanged)
    Q_PROPERTY(bool canDecrypt READ canDecrypt NOTIFY canDecryptChanged)
    Q_PROPERTY(bool userCertificateNeedsMigration READ userCertificateNeedsMigration NOTIFY
            userCertificateNeedsMigrationChanged)

public:
    enum EncryptionErrorType {
        RetryOnError = 0,
        FatalError = 1,
    };
    Q_ENUM(EncryptionErrorType)

    explicit ClientSideEncryption(QObject *parent = nullptr);
    ~ClientSideEncryption() override;

    /** Binds the account; called before the first initialize. Held weakly: the account owns this object. */
    void setAccount(const AccountPtr &account);
    /** Who answers the set-up's questions (not owned); none: every question counts as cancelled. */
    void setPrompt(ClientSideEncryptionPrompt *prompt);
    /** Whether a set-up is running; initialize does nothing until it has finished. */
    bool isInitializing() const { return _initializing; }

    bool isInitialized() const { return canDecrypt(); }
    bool canEncrypt() const;
    bool canDecrypt() const;
    bool userCertificateNeedsMigration() const;
    bool useTokenBasedEncryption() const;
    /** The RSA padding of the asymmetric primitives: PKCS #1 v1.5 for token keys, OAEP otherwise. */
    int paddingMode() const;

    const QString &getMnemonic() const { return _mnemonic; }
    const CertificateInformation &getCertificateInformation() const { return _encryptionCertificate; }
    QByteArray getPrivateKey() const { return _encryptionCertificate.getPrivateKeyData(); }
    void setPrivateKey(const QByteArray &privateKey);
    const QSslCertificate &getCertificate() const { return _encryptionCertificate.getCertificate(); }
    QSslKey getPublicKey() const;
    /** The Base64 SHA-256 digest of a token certificate; empty for software keys. */
    QByteArray certificateSha256Fingerprint() const;
    bool sensitiveDataRemaining() const;
    /** Every keychain entry of the account's own keys and mnemonic. */
    QStringList keychainKeys() const;

    /** The PEM request for the key pair, signed with privateKey (SHA-256); empty on failure. */
    std::pair<QByteArray, PKey> generateCSR(PKey keyPair, PKey privateKey);
    /** Whether the held certificate and private key belong together: 64 random bytes there and back. */
    bool checkEncryptionIsWorking();
    /** The passphrase a mnemonic stands for: without spaces, in lower case. */
    static QString passphraseOf(const QString &mnemonic);

    void setEncryptionCertificate(CertificateInformation certificateInfo);
    void setCertificate(const QSslCertificate &certificate);
    CertificateInformation getCertificateInformationByFingerprint(const QByteArray &fingerprint) const;
    /** The user's certificate must be chosen again: forgets the token certificate chosen so far. */
    void migrateCertificate();

    /** A detached CMS signature (DER) of data, made with the user's certificate and key; empty on failure. */
    QByteArray generateSignatureCryptographicMessageSyntax(const QByteArray &data) const;
    /** True only when cmsContent is a valid signature of data by one of the listed PEM certificates. */
    bool verifySignatureCryptographicMessageSyntax(const QByteArray &cmsContent, const QByteArray &data,
        const QList<QByteArray> &certificatePems) const;

    /** The server's public key (PEM), as the key set-up last fetched it; empty before. */
    const QByteArray &serverPublicKey() const { return _serverPublicKey; }
    void setServerPublicKey(const QByteArray &serverPublicKeyPem) { _serverPublicKey = serverPublicKeyPem; }
    /**
     * Whether a folder user's certificate speaks for userId: its CN is the id, and the server's key signed it
     * (or, for a hardware-token certificate, a trusted authority issued it for e-mail protection).
     */
    bool isTrustedUserCertificate(const QString &userId, const QSslCertificate &certificate) const;

    /** Whether an OpenSSL error text tells that the token's session or objects are gone. */
    static bool checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString);

    /** The clock (not owned) that the token PIN's day is measured on; null: the system clock. */
    void setTokenPinClock(const DateTimeProvider *clock) { _tokenPin.setClock(clock); }

    /** The hardware-token certificate chosen for the account; never null. */
    ClientSideEncryptionTokenSelector *usbTokenInformation();

signals:
    /** Every end of a set-up, once; true only when new keys were made and their mnemonic stored. */
    void initializationFinished(bool isNewMnemonicGenerated = false);
    void sensitiveDataForgotten();
    void privateKeyDeleted();
    void certificateDeleted();
    void mnemonicDeleted();
    // Each names the users it answers for: several jobs may wait on them at once.
    void certificateFetchedFromKeychain(QSslCertificate certificate, const QString &userId);
    void certificatesFetchedFromServer(
        const QHash<QString, TWC::QuillmereSslCertificate> &results, const QStringList &userIds);
    void certificateWriteComplete(QSslCertificate certificate);
    /** Around the search for a hardware-token certificate, while the user waits. */
    void startingDiscoveryEncryptionUsbToken();
    void finishedDiscoveryEncryptionUsbToken();
    void canEncryptChanged();
    void canDecryptChanged();
    void userCertificateNeedsMigrationChanged();

public slots:
    void initialize(QWidget *settingsDialog);
    /** Logs in to the tokens of the account's PKCS#11 module and takes the chosen certificate's key there. */
    void initializeHardwareTokenEncryption(QWidget *settingsDialog);
    void addExtraRootCertificates();
    /** Clears the held key material at once and deletes its keychain entries (not the public key's). */
    void forgetSensitiveData();
    /** Always ends in certificatesFetchedFromServer, with the certificates of the ids asked for that the server has,
     *  and those ids. */
    void getUsersPublicKeyFromServer(const QStringList &userIds);
    /** Another user's certificate from the keychain; certificateFetchedFromKeychain, null when absent. */
    void fetchCertificateFromKeyChain(const QString &userId);
    /** Keeps another user's certificate in the keychain; certificateWriteComplete whatever the result. */
    void writeCertificate(const QString &userId, const QSslCertificate &certificate);

private slots:
    void setMnemonic(const QString &mnemonic);
    void completeHardwareTokenInitialization(QWidget *settingsDialog);

private:
    // The set-up, one step per function; see clientsideencryption.cpp for the order.
    void fetchCertificateFromKeyChain();
    void fetchPublicKeyFromKeyChain();
    void fetchPrivateKeyFromKeyChain();
    void fetchMnemonicFromKeyChain();
    void checkServerHasSavedKeys();
    void getPublicKeyFromServer();
    void fetchAndValidatePublicKeyFromServer();
    bool checkServerPublicKeyValidity(const QByteArray &serverPublicKey) const;
    void getPrivateKeyFromServer();
    void decryptPrivateKey(const QByteArray &key);
    void generateKeyPair();
    void generateMnemonic();
    void writeKeyPair(PKey keyPair, const QByteArray &csr);
    void sendSignRequestCSR(PKey keyPair, const QByteArray &csr);
    void encryptPrivateKey();
    /** The held private key wrapped with the mnemonic by the current derivation; empty on failure. */
    QByteArray wrappedPrivateKey() const;
    /** POSTs a wrapped private key; done(stored). */
    void storeWrappedPrivateKey(const QByteArray &blob, const std::function<void(bool)> &done);
    /** Wraps the held private key with the current derivation and puts it on the server in place of oldBlob. */
    void rewrapPrivateKey(const QByteArray &oldBlob);
    /** The keychain entry that holds the server's older wrapping while a newer one replaces it. */
    static QString replacedPrivateKeySuffix();
    void clearReplacedPrivateKey();
    /** Writes private key, certificate and mnemonic without waiting between them; done(mnemonic written). */
    void writeConfirmedKeys(const std::function<void(bool)> &done);
    void holdServerCertificate(const QByteArray &pem);
    /** Announces the token certificate as the user's public key; ends the set-up. */
    void sendPublicKey();
    /** Keeps the server's public key for checking folder users' certificates, then done, whatever the answer. */
    void keepServerPublicKey(const std::function<void()> &done);

    /** Logs in to one token (PIN from the cache or the user) and collects its certificates; false: ended. */
    bool collectTokenCertificates(PKCS11_SLOT *slot);
    void failTokenInitialization();
    void cacheTokenPin(QString pin);

    void finishInitialization(bool isNewMnemonicGenerated);
    void failedToInitialize();
    void checkAllSensitiveDataDeleted();

    // Keychain entries of the user: key suffix → QtKeychain key; empty without credentials.
    QString keychainKey(const QString &suffix) const;
    void readEntry(const QString &suffix, const std::function<void(bool ok, const QByteArray &data)> &done);
    void writeEntry(const QString &suffix, const QByteArray &data, const std::function<void(bool ok)> &done);
    void deleteEntry(const QString &suffix, const char *what, void (ClientSideEncryption::*deleted)());

    AccountPtr account() const { return _account.toStrongRef(); }

    QWeakPointer<Account> _account;
    QString _mnemonic;
    // Public: not forgotten with the keys. The folder users' certificates are checked against it.
    QByteArray _serverPublicKey;
    CertificateInformation _encryptionCertificate;
    QList<CertificateInformation> _tokenCertificates;
    // The PKCS#11 context and slots of the last successful token set-up: the token keys point into them.
    std::unique_ptr<Token::Slots> _tokenSlots;
    // In memory only, and for a day at most.
    TokenPinCache _tokenPin;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
    ClientSideEncryptionPrompt *_prompt = nullptr;
    bool _initializing = false;
    // Returns to the server's certificate after a failed check against the server key; one is allowed per set-up.
    int _serverKeyValidationRetries = 0;
    // The keys came from the keychain's older public-key entry: the certificate is still to be fetched.
    bool _legacyPublicKey = false;
    int _pendingDeletions = 0;
    bool _deletionFailed = false;
};

} // namespace TWC
