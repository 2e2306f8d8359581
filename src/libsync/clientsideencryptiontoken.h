#pragma once

// PKCS#11 helpers shared by the token certificate search and the token key set-up.

#include <QByteArray>
#include <QSslCertificate>
#include <QString>

#include <libp11.h>

class QLoggingCategory;

namespace TWC::Token {

/**
 * Loads the PKCS#11 module into the context. Only an absolute path of an existing file is loaded:
 * a bare or relative name would be looked up through the library search path.
 */
bool loadModule(PKCS11_CTX *context, const QString &modulePath);

/** The reason of the newest OpenSSL error, for the logs. */
QString lastErrorReason();

/** The certificate as Qt sees it; null when it cannot be written as PEM. */
QSslCertificate toQSslCertificate(X509 *certificate);

/** The Base64 SHA-256 digest of a certificate, the form by which a token certificate is chosen. */
QByteArray sha256Fingerprint(const QSslCertificate &certificate);

/** Logs the slot's and its token's descriptions at debug level. */
void logSlot(const QLoggingCategory &category, const PKCS11_SLOT *slot);

/** The slot list of one module, released (slots, then context) when it goes. */
class Slots
{
public:
    Slots() = default;
    explicit Slots(PKCS11_CTX *context)
        : _context(context)
    {
    }
    Slots(Slots &&other) noexcept { *this = std::move(other); }
    Slots &operator=(Slots &&other) noexcept;
    Slots(const Slots &) = delete;
    Slots &operator=(const Slots &) = delete;
    ~Slots() { reset(); }

    /** Asks the module for its slots; false (with nothing held but the context) when it cannot list them. */
    bool enumerate();
    /** The slots that hold an initialised token, in the module's order; at most as many as there are slots. */
    QList<PKCS11_SLOT *> tokenSlots() const;
    PKCS11_CTX *context() const { return _context; }
    unsigned int count() const { return _count; }
    void reset();

private:
    PKCS11_CTX *_context = nullptr;
    PKCS11_SLOT *_slots = nullptr;
    unsigned int _count = 0;
};

} // namespace TWC::Token
