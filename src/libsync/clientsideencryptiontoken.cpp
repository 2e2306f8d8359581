/*
 * Helpers for reaching hardware tokens through a PKCS#11 module and for handing their certificates
 * to Qt. A module is loaded into a context, Slots enumerates that context's slots, and
 * tokenSlots() picks those with a usable token. Slots owns both the context and the slot array, so
 * the pointers it gives out are valid only until reset() or a move assignment to it.
 */
#include "clientsideencryptiontoken.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QList>
#include <QLoggingCategory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace TWC::Token {

// Requiring an absolute path to an existing file keeps the system loader from searching its
// library directories for a bare name. PKCS11_CTX_load returns 0 on success.
bool loadModule(PKCS11_CTX *context, const QString &modulePath)
{
    const QFileInfo module(modulePath);
    if (!module.isAbsolute() || !module.isFile())
        return false;
    return PKCS11_CTX_load(context, modulePath.toLatin1().constData()) == 0;
}

// Takes the oldest entry off OpenSSL's error queue, so a second call reports the next one. With an
// empty queue the text is empty.
QString lastErrorReason()
{
    return QString::fromLatin1(ERR_reason_error_string(ERR_get_error()));
}

// Converts by writing PEM into memory and letting Qt parse it. The X509 stays the caller's, and a
// failure gives a null certificate.
QSslCertificate toQSslCertificate(X509 *certificate)
{
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio)
        return QSslCertificate();
    QByteArray pem;
    if (PEM_write_bio_X509(bio, certificate) >= 1) {
        char *data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        // The data belongs to the BIO, so it is copied before BIO_free() releases it.
        pem = QByteArray(data, int(length));
    }
    BIO_free(bio);
    return pem.isEmpty() ? QSslCertificate() : QSslCertificate(pem, QSsl::Pem);
}

// Base64 of the 32 raw digest bytes, 44 characters long, not the usual hex form.
QByteArray sha256Fingerprint(const QSslCertificate &certificate)
{
    return certificate.digest(QCryptographicHash::Sha256).toBase64();
}

// The slot must hold a token, as those from tokenSlots() do; only the strings may be null.
void logSlot(const QLoggingCategory &category, const PKCS11_SLOT *slot)
{
    const auto text = [](const char *value) { return QString::fromLatin1(value ? value : ""); };
    qCDebug(category) << "Slot manufacturer......:" << text(slot->manufacturer);
    qCDebug(category) << "Slot description.......:" << text(slot->description);
    qCDebug(category) << "Slot token label.......:" << text(slot->token->label);
    qCDebug(category) << "Slot token manufacturer:" << text(slot->token->manufacturer);
    qCDebug(category) << "Slot token model.......:" << text(slot->token->model);
    qCDebug(category) << "Slot token serialnr....:" << text(slot->token->serialnr);
}

Slots &Slots::operator=(Slots &&other) noexcept
{
    // Without this test a self-assignment would free its own context. The source is left empty, so
    // resetting it later releases nothing.
    if (this != &other) {
        reset();
        _context = std::exchange(other._context, nullptr);
        _slots = std::exchange(other._slots, nullptr);
        _count = std::exchange(other._count, 0);
    }
    return *this;
}

// Overwrites the slot array without releasing an earlier one, so call it once per context. On
// failure the fields are cleared, leaving reset() only the context to free.
bool Slots::enumerate()
{
    if (PKCS11_enumerate_slots(_context, &_slots, &_count) < 0) {
        _slots = nullptr;
        _count = 0;
        return false;
    }
    return true;
}

QList<PKCS11_SLOT *> Slots::tokenSlots() const
{
    QList<PKCS11_SLOT *> found;
    PKCS11_SLOT *slot = nullptr;
    for (unsigned int i = 0; i < _count; ++i) {
        // Each search resumes after the previous hit. With four slots and tokens in slots 0 and 2,
        // the passes give 0, 2 and then null, which ends the loop.
        slot = PKCS11_find_next_token(_context, _slots, _count, slot);
        if (!slot || !slot->token)
            break;
        // A token that was never initialised holds nothing and accepts no login (SoftHSM keeps one free).
        if (slot->token->initialized)
            found.append(slot);
    }
    return found;
}

// Clearing the fields makes repeated calls harmless.
void Slots::reset()
{
    // The key objects of the certificates point into the slots: these go before the context.
    if (_slots)
        PKCS11_release_all_slots(_context, _slots, _count);
    _slots = nullptr;
    _count = 0;
    if (_context)
        PKCS11_CTX_free(_context);
    _context = nullptr;
}

} // namespace TWC::Token
