// The replies of the key exchange: the user's and other users' certificates, the server key checked against
// them, and the wrapped private key, read as the key set-up reads them.
#include "fuzzcommon.h"

#include "clientsideencryptionjobs.h"
#include "encryptionhelper.h"
#include "pkey.h"

#include <QJsonDocument>
#include <QSslCertificate>

#include <openssl/x509.h>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument json = QJsonDocument::fromJson(FuzzInput::bytes(data, size));
    const QStringList asked{QStringLiteral("alice"), QStringLiteral("bob")};
    const auto certificates = e2eeCertificatesFromReply(json, asked);
    for (auto it = certificates.constBegin(); it != certificates.constEnd(); ++it)
        FUZZ_CHECK(asked.contains(it.key()));

    const QSslCertificate own(e2eeUserCertificateFromReply(json, QStringLiteral("alice")), QSsl::Pem);
    const PKey serverKey = PKey::readPublicKey(e2eeReplyData(json, "public-key"));
    if (!own.isNull() && serverKey) {
        const QByteArray der = own.toDer();
        const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
        if (X509 *certificate = d2i_X509(nullptr, &bytes, long(der.size()))) {
            X509_verify(certificate, serverKey);
            X509_free(certificate);
        }
    }

    const QByteArray blob = e2eeReplyData(json, "private-key");
    EncryptionHelper::extractPrivateKeySalt(blob);
    EncryptionHelper::decryptPrivateKey(QByteArray(32, 'k'), blob);
    return 0;
}
