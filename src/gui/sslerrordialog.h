#pragma once

#include "abstractsslerrorhandler.h"
#include "accountfwd.h"

#include <QDialog>
#include <QList>
#include <QSslCertificate>
#include <QSslError>

class QCheckBox;
class QDialogButtonBox;
class QTextBrowser;

namespace TWC {

// Decides about an account's certificate errors in the tray program: refused under strict
// transport security, accepted when every certificate was approved before, else the user asks.
class SslDialogErrorHandler : public AbstractSslErrorHandler {
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) override;
};

// Lists the certificates that failed verification with their errors; the user may trust them.
class SslErrorDialog : public QDialog {
    Q_OBJECT
public:
    explicit SslErrorDialog(AccountPtr account, QWidget *parent = nullptr);
    ~SslErrorDialog() override;

    // True when every failing certificate was approved before; otherwise fills the report.
    bool checkFailingCertsKnown(const QList<QSslError> &errors);
    QList<QSslCertificate> unknownCerts() const { return _unknownCerts; }
    bool trustConnection();

    QTextBrowser *errorsBrowser() const { return _tbErrors; }
    QCheckBox *trustCheckBox() const { return _cbTrustConnect; }
    QDialogButtonBox *buttonBox() const { return _dialogButtonBox; }

private:
    QString certDiv(const QSslCertificate &cert) const;

    bool _allTrusted = false;
    QList<QSslCertificate> _unknownCerts;
    QTextBrowser *_tbErrors;
    QCheckBox *_cbTrustConnect;
    QDialogButtonBox *_dialogButtonBox;
    AccountPtr _account;
};

} // namespace TWC
