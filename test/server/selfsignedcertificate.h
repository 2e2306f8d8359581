#pragma once

// Server certificates that no authority signed, for the client's untrusted-certificate paths.

#include "certificates.h"

#include <QDateTime>
#include <QStringList>

namespace TWC {

struct SelfSignedOptions {
    QString commonName = QStringLiteral("localhost");
    QString organization; // empty: left out of the subject
    QString organizationalUnit;
    QString country; // two letters
    QDateTime notBefore = QDateTime::currentDateTimeUtc().addSecs(-3600);
    QDateTime notAfter = QDateTime::currentDateTimeUtc().addDays(30);
    /** The subject alternative names: host names, and address literals as "IP:<address>". */
    QStringList names = { QStringLiteral("localhost"), QStringLiteral("IP:127.0.0.1"), QStringLiteral("IP:::1") };
};

namespace Certificates {
/** A self-signed server certificate (P-256, SHA-256) with the subject and validity of options. */
KeyAndCertificate makeSelfSigned(const SelfSignedOptions &options = {});
} // namespace Certificates

} // namespace TWC
