#pragma once

#include <QMetaType>
#include <QSslCertificate>

namespace TWC {

/** One user's certificate as a value, the type of the user id → certificate tables passed between the jobs. */
class QuillmereSslCertificate
{
public:
    QuillmereSslCertificate() = default;
    QuillmereSslCertificate(const QSslCertificate &certificate)
        : _certificate(certificate)
    {
    }
    QuillmereSslCertificate(QSslCertificate &&certificate)
        : _certificate(std::move(certificate))
    {
    }

    operator QSslCertificate() const { return _certificate; }
    QSslCertificate &get() { return _certificate; }
    const QSslCertificate &get() const { return _certificate; }

private:
    QSslCertificate _certificate;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::QuillmereSslCertificate)
