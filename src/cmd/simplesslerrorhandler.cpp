/*
 * Decides without a user whether a connection with certificate errors may go on, and hands the
 * certificates concerned back through certs.
 */
#include "simplesslerrorhandler.h"

#include "account.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcSimpleSslErrorHandler, "quillmere.cmd.sslerrorhandler", QtInfoMsg)

bool SimpleSslErrorHandler::handleErrors(QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *certs,
    AccountPtr account)
{
    if (!account || !certs) {
        qCDebug(lcSimpleSslErrorHandler) << "account and certs parameters are required!";
        return false;
    }

    if (account->trustCertificates()) {
        for (const QSslError &error : std::as_const(errors))
            certs->append(error.certificate());
        return true;
    }

    const QList<QSslCertificate> approved = account->approvedCerts();
    bool allApproved = true;
    // Does not stop at the first unapproved certificate, so that certs receives them all, one for
    // each error; a certificate with two errors is appended twice.
    for (const QSslError &error : std::as_const(errors)) {
        allApproved &= approved.contains(error.certificate());
        certs->append(error.certificate());
    }
    return allApproved;
}

} // namespace TWC
