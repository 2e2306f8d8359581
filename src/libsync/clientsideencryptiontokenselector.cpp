/*
 * Runs a certificate search on a worker thread and settles on one certificate by its fingerprint.
 * The search loads the account's PKCS#11 module, walks the token slots, turns each certificate
 * into a Qt one and keeps those that are not self-signed and allow e-mail protection, sorted by
 * start date. The choosing step then takes the first entry that verifies and signals it. The list
 * and the fingerprint are shared between the search and the accessors without a lock, so callers
 * wait for the future before they read them.
 */
#include "clientsideencryptiontokenselector.h"

#include "account.h"
#include "clientsideencryptiontoken.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QSslCertificateExtension>
#include <QSslConfiguration>
#include <QSslError>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace TWC {

Q_LOGGING_CATEGORY(lcCseSelector, "quillmere.sync.clientsideencryption.selector", QtInfoMsg)

namespace {
// Qt hands over extension values as text, so the usage is matched by the name OpenSSL prints for
// it and not by its OID.
const QString extendedKeyUsageOid = QStringLiteral("2.5.29.37");
const QString emailProtection = QStringLiteral("E-mail Protection");

// Scans the extensions for the extended key usage and looks for one matching entry in its list. A
// certificate without that extension is turned down, even though such a certificate carries no
// restriction on its use.
bool isForEmailProtection(const QSslCertificate &certificate)
{
    const auto extensions = certificate.extensions();
    for (const auto &extension : extensions) {
        qCDebug(lcCseSelector) << "extension:" << (extension.isCritical() ? "is critical" : "")
                               << (extension.isSupported() ? "is supported" : "") << extension.name()
                               << extension.value() << extension.oid();
        // Tested after the debug output, so the log shows the extensions that were passed over
        // too.
        if (extension.oid() != extendedKeyUsageOid)
            continue;
        const auto usages = extension.value().toList();
        for (const auto &usage : usages) {
            qCDebug(lcCseSelector) << "EKU:" << usage;
            if (usage.toString() == emailProtection)
                return true;
        }
    }
    return false;
}
} // namespace

ClientSideEncryptionTokenSelector::ClientSideEncryptionTokenSelector(QObject *parent)
    : QObject(parent)
{
}

QList<QVariant> ClientSideEncryptionTokenSelector::discoveredCertificates() const
{
    return _discoveredCertificates;
}

// A non-empty fingerprint is the whole test: one given through the setter counts as much as one
// found by a search, and no token is asked.
bool ClientSideEncryptionTokenSelector::isSetup() const
{
    return !_sha256Fingerprint.isEmpty();
}

QByteArray ClientSideEncryptionTokenSelector::sha256Fingerprint() const
{
    return _sha256Fingerprint;
}

void ClientSideEncryptionTokenSelector::clear()
{
    _discoveredCertificates.clear();
    _sha256Fingerprint.clear();
}

QFuture<void> ClientSideEncryptionTokenSelector::searchForCertificates(const AccountPtr &account)
{
    // The task holds its own copy of the account pointer but only a bare pointer to this object,
    // which must therefore outlive the future. Signals of the search are emitted on the pool
    // thread, so receivers living in another thread get them queued under Qt's default connection
    // type.
    return QtConcurrent::run(QThreadPool::globalInstance(), [this, account] { discoverCertificates(account); });
}

void ClientSideEncryptionTokenSelector::setSha256Fingerprint(const QByteArray &sha256Fingerprint)
{
    // Setting the same value again stays silent, so a receiver that writes the value back does not
    // start a signal loop.
    if (_sha256Fingerprint == sha256Fingerprint)
        return;
    _sha256Fingerprint = sha256Fingerprint;
    Q_EMIT sha256FingerprintChanged();
}

// Fills the list and then hands it to processDiscoveredCertificates(). A failed step emits
// failedToInitialize() and ends the search at once, before a choice is made, so the fingerprint
// keeps its earlier value.
void ClientSideEncryptionTokenSelector::discoverCertificates(const AccountPtr &account)
{
    const QString modulePath = account->encryptionHardwareTokenDriverPath();
    // The slot list owns the context from here on, so each early return below releases it. The
    // slots and certificates read from it must not be used after this function.
    Token::Slots slotList(PKCS11_CTX_new());
    if (!Token::loadModule(slotList.context(), modulePath)) {
        qCWarning(lcCseSelector) << "loading pkcs11 engine failed:" << Token::lastErrorReason() << modulePath;
        Q_EMIT failedToInitialize(account);
        return;
    }
    if (!slotList.enumerate()) {
        qCWarning(lcCseSelector) << "no slots available" << Token::lastErrorReason();
        Q_EMIT failedToInitialize(account);
        return;
    }
    // A module that answers properly but has no slots is also reported as a failure. Slots without
    // an initialised token get past this check and simply give an empty result.
    if (slotList.count() == 0) {
        qCWarning(lcCseSelector) << "no tokens found";
        Q_EMIT failedToInitialize(account);
        return;
    }

    // Cleared only once the slots are listed: a failure above leaves the former results in place,
    // a failure below leaves those gathered so far.
    _discoveredCertificates.clear();
    const auto tokenSlots = slotList.tokenSlots();
    for (PKCS11_SLOT *slot : tokenSlots) {
        Token::logSlot(lcCseSelector(), slot);
        PKCS11_CERT *certificates = nullptr;
        unsigned int certificateCount = 0;
        // libp11 reads the objects through a session of the slot; without one it waits for one forever.
        if (PKCS11_open_session(slot, 0) != 0
            || PKCS11_enumerate_certs(slot->token, &certificates, &certificateCount) != 0) {
            qCWarning(lcCseSelector) << "PKCS11_enumerate_certs failed" << Token::lastErrorReason();
            Q_EMIT failedToInitialize(account);
            return;
        }
        // The array belongs to libp11 and is not freed here; what is kept from it goes into Qt
        // objects.
        for (unsigned int i = 0; i < certificateCount; ++i) {
            const PKCS11_CERT &tokenCertificate = certificates[i];
            const QString label = QString::fromLatin1(tokenCertificate.label ? tokenCertificate.label : "");
            qCInfo(lcCseSelector) << "certificate metadata:"
                                  << "label:" << label;
            qCInfo(lcCseSelector) << "new certificate ID:"
                                  << QByteArray(reinterpret_cast<const char *>(tokenCertificate.id),
                                         qsizetype(tokenCertificate.id_len))
                                         .toBase64();
            const QSslCertificate certificate = Token::toQSslCertificate(tokenCertificate.x509);
            if (certificate.isNull()) {
                qCWarning(lcCseSelector) << "PEM_write_bio_X509 failed" << Token::lastErrorReason();
                Q_EMIT failedToInitialize(account);
                return;
            }
            const QByteArray fingerprint = Token::sha256Fingerprint(certificate);
            qCInfo(lcCseSelector) << "newly found certificate"
                                  << "subject:" << certificate.subjectDisplayName()
                                  << "issuer:" << certificate.issuerDisplayName()
                                  << "valid since:" << certificate.effectiveDate()
                                  << "valid until:" << certificate.expiryDate()
                                  << "serial number:" << certificate.serialNumber()
                                  << "SHA256 fingerprint:" << fingerprint;
            if (certificate.isSelfSigned()) {
                qCDebug(lcCseSelector) << "newly found certificate is self signed: goint to ignore it";
                continue;
            }
            if (!isForEmailProtection(certificate)) {
                qCDebug(lcCseSelector) << "newly found certificate is missing the required EKU extension: Secure "
                                          "Email (1.3.6.1.5.5.7.3.4)";
                continue;
            }
            // The choosing step and the sort read these entries back by key, so a renamed key must
            // change there as well. A missing key would give a null certificate or an invalid
            // date, not an error.
            _discoveredCertificates.append(QVariantMap {
                {QStringLiteral("label"), label},
                {QStringLiteral("subject"), certificate.subjectDisplayName()},
                {QStringLiteral("issuer"), certificate.issuerDisplayName()},
                {QStringLiteral("serialNumber"), certificate.serialNumber()},
                {QStringLiteral("validSince"), certificate.effectiveDate()},
                {QStringLiteral("validUntil"), certificate.expiryDate()},
                {QStringLiteral("sha256Fingerprint"), fingerprint},
                {QStringLiteral("certificate"), QVariant::fromValue(certificate)},
            });
            // Newest start date first, because the choosing step stops at the first match. With
            // start dates in 2021, 2024 and 2023 the list ends up as 2024, 2023, 2021.
            std::sort(_discoveredCertificates.begin(), _discoveredCertificates.end(),
                [](const QVariant &first, const QVariant &second) {
                    return first.toMap().value(QStringLiteral("validSince")).toDateTime()
                        > second.toMap().value(QStringLiteral("validSince")).toDateTime();
                });
        }
    }
    processDiscoveredCertificates();
}

// Takes the first certificate that verifies, which is the newest one thanks to the sort. If the
// 2024 entry fails and the 2023 entry passes, the latter is chosen and older ones are not looked
// at. When none passes, nothing is changed or signalled.
void ClientSideEncryptionTokenSelector::processDiscoveredCertificates()
{
    for (const auto &entry : std::as_const(_discoveredCertificates)) {
        const QVariantMap information = entry.toMap();
        const auto certificate = information.value(QStringLiteral("certificate")).value<QSslCertificate>();
        if (certificate.isNull()) {
            qCDebug(lcCseSelector) << "null certificate";
            continue;
        }
        // The chain passed in holds the certificate alone, so its issuers have to be found among
        // the CA certificates Qt is configured with.
        const auto errors = QSslCertificate::verify({certificate});
        if (!errors.isEmpty()) {
            for (const auto &error : errors)
                qCInfo(lcCseSelector) << error;
            continue;
        }
        const QByteArray fingerprint = information.value(QStringLiteral("sha256Fingerprint")).toByteArray();
        qCInfo(lcCseSelector) << "selected certificate" << certificate.subjectDisplayName() << "from"
                              << certificate.issuerDisplayName() << "fingerprint" << fingerprint << "serialNumber"
                              << certificate.serialNumber();
        // The fingerprint signal marks a real change, while isSetupChanged() below follows each
        // successful choice, even of the same certificate.
        if (fingerprint != _sha256Fingerprint) {
            _sha256Fingerprint = fingerprint;
            Q_EMIT sha256FingerprintChanged();
        }
        Q_EMIT isSetupChanged();
        return;
    }
}

} // namespace TWC
