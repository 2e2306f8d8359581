#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

namespace TWC {

/**
 * Decides about the TLS errors of an account's connections: a dialog in the
 * tray program, a switch in the command-line client.
 */
class VELDORASYNC_EXPORT AbstractSslErrorHandler
{
public:
    virtual ~AbstractSslErrorHandler();
    /** True lets the connection go on; certificates appended to certs are trusted from now on for account. */
    virtual bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) = 0;
};

} // namespace TWC
