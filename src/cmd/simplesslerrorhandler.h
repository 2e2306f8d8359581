#pragma once

#include "abstractsslerrorhandler.h"

namespace TWC {

// The console has no one to ask: a certificate with errors passes only when the
// account trusts every certificate (--trust) or already approved it.
class SimpleSslErrorHandler : public AbstractSslErrorHandler
{
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) override;
};

} // namespace TWC
