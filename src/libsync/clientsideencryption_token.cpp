// The key set-up on a PKCS#11 hardware token: the private key stays on the token and every operation
// with it goes through the token's session, which stays logged in until the next set-up.

#include "clientsideencryption.h"

#include "account.h"
#include "clientsideencryptionprompt.h"
#include "clientsideencryptiontoken.h"

#include <QTimer>

namespace TWC {

void ClientSideEncryption::migrateCertificate()
{
    _usbTokenInformation.clear();
}

void ClientSideEncryption::completeHardwareTokenInitialization(QWidget *settingsDialog)
{
    if (_usbTokenInformation.isSetup()) {
        initializeHardwareTokenEncryption(settingsDialog);
        return;
    }
    finishInitialization(false);
}

void ClientSideEncryption::cacheTokenPin(QString pin)
{
    _tokenPin.cache(pin);
    // Every PIN gets its own day, and using the PIN does not extend it; the timer only lets go of it in time.
    QTimer::singleShot(int(TokenPinCache::lifetimeMs), this, [this] { _tokenPin.expire(); });
}

void ClientSideEncryption::failTokenInitialization()
{
    // The key objects point into the run's slots, which go when the run ends.
    _encryptionCertificate.clear();
    _tokenCertificates.clear();
    failedToInitialize();
}

void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *settingsDialog)
{
    Q_UNUSED(settingsDialog) // the prompt asks the user
    _initializing = true;
    auto run = std::make_unique<Token::Slots>(PKCS11_CTX_new());
    // A token that was unplugged and plugged in again is only found by starting over.
    _tokenSlots.reset();
    _encryptionCertificate.clear();
    _tokenCertificates.clear();

    const AccountPtr acc = account();
    const QString modulePath = acc ? acc->encryptionHardwareTokenDriverPath() : QString();
    if (!Token::loadModule(run->context(), modulePath)) {
        qCWarning(lcCse) << "loading pkcs11 engine failed:" << Token::lastErrorReason() << modulePath;
        failTokenInitialization();
        return;
    }
    if (!run->enumerate()) {
        qCWarning(lcCse) << "no slots available" << Token::lastErrorReason();
        failTokenInitialization();
        return;
    }
    const auto tokenSlots = run->tokenSlots();
    for (PKCS11_SLOT *slot : tokenSlots) {
        if (!collectTokenCertificates(slot))
            return;
    }

    const QByteArray wanted = _usbTokenInformation.sha256Fingerprint();
    for (const auto &candidate : std::as_const(_tokenCertificates)) {
        const QSslCertificate &certificate = candidate.getCertificate();
        if (certificate.isSelfSigned())
            continue;
        const QByteArray fingerprint = Token::sha256Fingerprint(certificate);
        if (!wanted.isEmpty() && wanted != fingerprint) {
            qCDebug(lcCse) << "skipping certificate from" << certificate.subjectDisplayName() << "with fingerprint"
                           << fingerprint << "different from" << wanted;
            continue;
        }
        const auto errors = candidate.validationErrors();
        for (const auto &error : errors)
            qCInfo(lcCse) << "certificate validation error" << error;
        // An expired, untrusted or wrong-purpose certificate would become the user's public key on the server.
        if (!errors.isEmpty() || candidate.hasProblem()) {
            qCWarning(lcCse) << "the token certificate cannot be used for end-to-end encryption";
            failTokenInitialization();
            return;
        }
        setEncryptionCertificate(candidate);
        if (!checkEncryptionIsWorking()) {
            qCWarning(lcCse) << "encryption is not properly setup";
            failTokenInitialization();
            return;
        }
        _tokenSlots = std::move(run);
        sendPublicKey();
        return;
    }
    failTokenInitialization();
}

bool ClientSideEncryption::collectTokenCertificates(PKCS11_SLOT *slot)
{
    Token::logSlot(lcCse(), slot);
    if (PKCS11_open_session(slot, 0) != 0) {
        qCWarning(lcCse) << "PKCS11_open_session failed";
        failTokenInitialization();
        return false;
    }
    int loggedIn = 0;
    if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
        qCWarning(lcCse) << "PKCS11_is_logged_in failed";
        failTokenInitialization();
        return false;
    }

    bool newPin = false;
    QString pin;
    for (;;) {
        pin = _tokenPin.pin();
        if (pin.isEmpty()) {
            const auto answer = _prompt ? _prompt->askTokenPin(tr("Input PIN code",
                                                                   "Please keep it short and shorter than "
                                                                   "\"Enter Certificate USB Token PIN:\""),
                                              tr("Enter Certificate USB Token PIN:"))
                                        : std::nullopt;
            if (!answer || answer->isEmpty()) {
                qCWarning(lcCse) << "an USER pin is required";
                // Nothing is forgotten, but the certificates of tokens visited so far point into this run.
                _tokenCertificates.clear();
                finishInitialization(false);
                return false;
            }
            pin = *answer;
            newPin = true;
        }
        if (PKCS11_login(slot, 0, pin.toLatin1().constData()) == 0)
            break;
        if (_prompt)
            _prompt->tokenLoginFailed(tr("Invalid PIN. Login failed"),
                tr("Login to the token failed after providing the user PIN. It may be invalid or wrong. Please try "
                   "again!"));
        _tokenPin.clear();
    }

    const bool stateRead = PKCS11_is_logged_in(slot, 0, &loggedIn) == 0;
    if (!stateRead || !loggedIn) {
        qCWarning(lcCse) << (!stateRead ? "PKCS11_is_logged_in failed"
                                        : "PKCS11_is_logged_in says user is not logged in, expected to be logged in");
        _tokenPin.clear();
        failTokenInitialization();
        return false;
    }
    if (newPin)
        cacheTokenPin(pin);

    PKCS11_CERT *certificates = nullptr;
    unsigned int certificateCount = 0;
    if (PKCS11_enumerate_certs(slot->token, &certificates, &certificateCount) != 0) {
        qCWarning(lcCse) << "PKCS11_enumerate_certs failed";
        failTokenInitialization();
        return false;
    }
    for (unsigned int i = 0; i < certificateCount; ++i) {
        QSslCertificate certificate = Token::toQSslCertificate(certificates[i].x509);
        if (certificate.isNull()) {
            qCWarning(lcCse) << "PEM_write_bio_X509 failed" << Token::lastErrorReason();
            failTokenInitialization();
            return false;
        }
        if (certificate.isSelfSigned()) {
            qCDebug(lcCse) << "newly found certificate is self signed: goint to ignore it";
            continue;
        }
        PKCS11_KEY *key = PKCS11_find_key(&certificates[i]);
        // A token may hold certificates of others or of its authorities: one without a key is no candidate,
        // and the user's own is still found beside it.
        if (!key) {
            qCWarning(lcCse) << "PKCS11_find_key failed" << Token::lastErrorReason() << "skipping"
                             << certificate.subjectDisplayName();
            continue;
        }
        qCDebug(lcCse) << "checking the type of the key associated to the certificate";
        qCDebug(lcCse) << "key type" << Qt::hex << PKCS11_get_key_type(key);
        _tokenCertificates.append(CertificateInformation(key, std::move(certificate)));
    }
    return true;
}

} // namespace TWC
