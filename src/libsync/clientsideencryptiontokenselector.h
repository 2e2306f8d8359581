#pragma once

#include "veldorasynclib.h"

#include <QByteArray>
#include <QObject>

namespace TWC {

/** The hardware-token certificate chosen for end-to-end encryption, named by its SHA-256 fingerprint. */
class VELDORASYNC_EXPORT ClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSetup READ isSetup NOTIFY isSetupChanged)
    Q_PROPERTY(QByteArray sha256Fingerprint READ sha256Fingerprint WRITE setSha256Fingerprint NOTIFY sha256FingerprintChanged)

public:
    explicit ClientSideEncryptionTokenSelector(QObject *parent = nullptr);

    bool isSetup() const;
    QByteArray sha256Fingerprint() const;

public Q_SLOTS:
    void setSha256Fingerprint(const QByteArray &sha256Fingerprint);

Q_SIGNALS:
    void isSetupChanged();
    void sha256FingerprintChanged();

private:
    QByteArray _sha256Fingerprint;
};

} // namespace TWC
