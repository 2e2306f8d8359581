#pragma once

#include "veldorasynclib.h"

#include "abstractsslerrorhandler.h"
#include "accountfwd.h"

#include <QList>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslError>

class QNetworkAccessManager;
class QNetworkReply;

namespace TWC {

/**
 * The certificates an account trusts or refuses, and the handler that decides
 * about the rest. The account keeps one and routes its sslErrors through it.
 */
class VELDORASYNC_EXPORT SslCertificateTrust
{
public:
    SslCertificateTrust() = default;
    ~SslCertificateTrust();
    SslCertificateTrust(const SslCertificateTrust &) = delete;
    SslCertificateTrust &operator=(const SslCertificateTrust &) = delete;

    QList<QSslCertificate> approvedCerts() const { return _approvedCerts; }
    void setApprovedCerts(const QList<QSslCertificate> &certs) { _approvedCerts = certs; }
    void addApprovedCerts(const QList<QSslCertificate> &certs) { _approvedCerts.append(certs); }

    QList<QSslCertificate> rejectedCerts() const { return _rejectedCerts; }
    void resetRejectedCertificates() { _rejectedCerts.clear(); }

    /** Takes ownership; a different previous handler is deleted. */
    void setSslErrorHandler(AbstractSslErrorHandler *handler);
    AbstractSslErrorHandler *sslErrorHandler() const { return _handler; }

    bool trustCertificates() const { return _trustCertificates; }
    void setTrustCertificates(bool trust) { _trustCertificates = trust; }

    /**
     * Decides about errors reported for reply: certificates refused before fail at
     * once, the handler decides about the others. Approved certificates are kept and
     * make the account ask to be saved. manager is held across the handler call.
     */
    void handleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors, const AccountPtr &account,
        QSharedPointer<QNetworkAccessManager> manager);

private:
    QList<QSslCertificate> _approvedCerts;
    QList<QSslCertificate> _rejectedCerts;
    AbstractSslErrorHandler *_handler = nullptr;
    bool _trustCertificates = false;
};

} // namespace TWC
