#pragma once

#include "veldorasynclib.h"

#include "certificateinformation.h"
#include "clientsideencryptiontokenselector.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSslCertificate>
#include <QString>

class QWidget;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcCse)
Q_DECLARE_LOGGING_CATEGORY(lcCseEncryption)
Q_DECLARE_LOGGING_CATEGORY(lcCseDecryption)

/**
 * One account's end-to-end key material: the user's certificate, private key
 * and mnemonic, with what can be done with them.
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

    bool isInitialized() const { return canDecrypt(); }
    bool canEncrypt() const;
    bool canDecrypt() const;
    bool userCertificateNeedsMigration() const;
    bool useTokenBasedEncryption() const;
    /** The RSA padding of the asymmetric primitives: PKCS #1 v1.5 for token keys, OAEP otherwise. */
    int paddingMode() const;

    const QString &getMnemonic() const { return _mnemonic; }
    const CertificateInformation &getCertificateInformation() const { return _encryptionCertificate; }

    void setEncryptionCertificate(CertificateInformation certificateInfo);
    void setCertificate(const QSslCertificate &certificate);
    CertificateInformation getCertificateInformationByFingerprint(const QByteArray &fingerprint) const;

    /** A detached CMS signature (DER) of data, made with the user's certificate and key; empty on failure. */
    QByteArray generateSignatureCryptographicMessageSyntax(const QByteArray &data) const;
    /** True only when cmsContent is a valid signature of data by one of the listed PEM certificates. */
    bool verifySignatureCryptographicMessageSyntax(const QByteArray &cmsContent, const QByteArray &data,
        const QList<QByteArray> &certificatePems) const;

    /** Whether an OpenSSL error text tells that the token's session or objects are gone. */
    static bool checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString);

    /** The hardware-token certificate chosen for the account; never null. */
    ClientSideEncryptionTokenSelector *usbTokenInformation();

signals:
    void initializationFinished(bool isNewMnemonicGenerated = false);
    void canEncryptChanged();
    void canDecryptChanged();
    void userCertificateNeedsMigrationChanged();

public slots:
    void initializeHardwareTokenEncryption(QWidget *settingsDialog);
    void addExtraRootCertificates();

private slots:
    void setMnemonic(const QString &mnemonic);

private:
    QString _mnemonic;
    CertificateInformation _encryptionCertificate;
    QList<CertificateInformation> _tokenCertificates;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
};

} // namespace TWC
