#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace TWC {

// Asks for a PKCS#12 bundle (certificate and private key) and its password.
class AddCertificateDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddCertificateDialog(QWidget *parent = nullptr);
    ~AddCertificateDialog() override;

    QString certificatePath() const;
    QString certificatePassword() const;
    void setErrorText(const QString &message);
    void clearEntries();

private slots:
    void on_pushButtonBrowseCertificate_clicked();

private:
    QLineEdit *_lineEditCertificatePath;
    QLineEdit *_lineEditPWDCertificate;
    QLabel *_labelErrorCertif;
};

} // namespace TWC
