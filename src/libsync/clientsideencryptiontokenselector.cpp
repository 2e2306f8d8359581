#include "clientsideencryptiontokenselector.h"

namespace TWC {

ClientSideEncryptionTokenSelector::ClientSideEncryptionTokenSelector(QObject *parent)
    : QObject(parent)
{
}

bool ClientSideEncryptionTokenSelector::isSetup() const
{
    return !_sha256Fingerprint.isEmpty();
}

QByteArray ClientSideEncryptionTokenSelector::sha256Fingerprint() const
{
    return _sha256Fingerprint;
}

void ClientSideEncryptionTokenSelector::setSha256Fingerprint(const QByteArray &sha256Fingerprint)
{
    if (_sha256Fingerprint == sha256Fingerprint)
        return;
    const bool wasSetup = isSetup();
    _sha256Fingerprint = sha256Fingerprint;
    Q_EMIT sha256FingerprintChanged();
    if (wasSetup != isSetup())
        Q_EMIT isSetupChanged();
}

} // namespace TWC
