#include "sslcertificatetrust.h"

#include "abstractnetworkjob.h"
#include "accessmanager.h"
#include "curluploadreply.h"
#include "account.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

namespace TWC {

AbstractSslErrorHandler::~AbstractSslErrorHandler() = default;

SslCertificateTrust::~SslCertificateTrust()
{
    delete _handler;
}

void SslCertificateTrust::setSslErrorHandler(AbstractSslErrorHandler *handler)
{
    if (handler == _handler)
        return;
    delete _handler;
    _handler = handler;
}

void SslCertificateTrust::handleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors,
    const AccountPtr &account, QSharedPointer<QNetworkAccessManager> manager)
{
    // The time the handler (a dialog) takes does not count against the request.
    JobTimerHold timerHold(reply);

    QString out;
    QDebug(&out) << "SSL-Errors happened for url " << reply->url().toString(QUrl::RemoveUserInfo);
    bool allRejected = true;
    for (const QSslError &error : errors) {
        QDebug(&out) << "\tError in " << error.certificate() << ":" << error.errorString() << "("
                     << static_cast<int>(error.error()) << ")"
                     << "\n";
        if (!_rejectedCerts.contains(error.certificate()))
            allRejected = false;
    }
    qCInfo(lcAccount) << "ssl errors" << out;
    qCInfo(lcAccount) << reply->sslConfiguration().peerCertificateChain();

    if (allRejected) {
        qCInfo(lcAccount) << out << "Certs not trusted by user decision, returning.";
        return;
    }

    if (!_handler) {
        qCWarning(lcAccount) << out << "called without valid SSL error handler for account" << account->url();
        return;
    }

    // The handler may run a nested event loop: the reply may go, and the manager may be
    // replaced meanwhile; `manager` keeps the old one alive until we are done.
    QPointer<QNetworkReply> guardedReply(reply);
    QList<QSslCertificate> approvedCerts;
    const bool accepted = _handler->handleErrors(errors, reply->sslConfiguration(), &approvedCerts, account);

    if (!guardedReply)
        return;

    if (accepted) {
        if (!approvedCerts.isEmpty()) {
            _approvedCerts.append(approvedCerts);
            Q_EMIT account->wantsAccountSaved(account);
            qCInfo(lcAccount) << out << "Certs are known and trusted! This is not an actual error.";
        }
        guardedReply->ignoreSslErrors(errors);
        // The uploads libcurl carries for this manager trust what was accepted here, as Qt's replies do.
        if (auto *accessManager = qobject_cast<AccessManager *>(manager.data())) {
            QList<QSslCertificate> accepted;
            for (const QSslError &error : errors)
                accepted.append(error.certificate());
            accessManager->curlSession()->addAcceptedCertificates(accepted);
        }
    } else {
        for (const QSslError &error : errors) {
            if (!_rejectedCerts.contains(error.certificate()))
                _rejectedCerts.append(error.certificate());
        }
    }
}

} // namespace TWC
