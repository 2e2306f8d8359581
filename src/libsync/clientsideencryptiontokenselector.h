#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QVariant>

namespace TWC {

/**
 * The hardware-token certificate chosen for end-to-end encryption, named by its SHA-256 fingerprint.
 * A search looks at every token of the account's PKCS#11 module for certificates meant for e-mail
 * protection and chooses the newest one that verifies; no PIN is needed for it.
 */
class VELDORASYNC_EXPORT ClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSetup READ isSetup NOTIFY isSetupChanged)
    Q_PROPERTY(QByteArray sha256Fingerprint READ sha256Fingerprint WRITE setSha256Fingerprint NOTIFY sha256FingerprintChanged)

public:
    explicit ClientSideEncryptionTokenSelector(QObject *parent = nullptr);

    /** The usable certificates of the last search, newest first: maps of label, subject, issuer, serialNumber,
     * validSince, validUntil, sha256Fingerprint and certificate. */
    QList<QVariant> discoveredCertificates() const;
    bool isSetup() const;
    QByteArray sha256Fingerprint() const;
    /** Forgets the discovered certificates and the choice, without signals. */
    void clear();

public Q_SLOTS:
    /** Runs a search on the global thread pool; read the results only after the future finished. */
    QFuture<void> searchForCertificates(const TWC::AccountPtr &account);
    void setSha256Fingerprint(const QByteArray &sha256Fingerprint);

Q_SIGNALS:
    void isSetupChanged();
    void sha256FingerprintChanged();
    void failedToInitialize(const TWC::AccountPtr &account);

private:
    void discoverCertificates(const AccountPtr &account);
    void processDiscoveredCertificates();

    QList<QVariant> _discoveredCertificates;
    QByteArray _sha256Fingerprint;
};

} // namespace TWC
