#include "wizard/addcertificatedialog.h"

#include "askhook.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace TWC {

AddCertificateDialog::AddCertificateDialog(QWidget *parent)
    : QDialog(parent)
    , _lineEditCertificatePath(new QLineEdit(this))
    , _lineEditPWDCertificate(new QLineEdit(this))
    , _labelErrorCertif(new QLabel(this))
{
    setObjectName(QStringLiteral("TWC__AddCertificateDialog"));
    setWindowTitle(tr("SSL client certificate authentication"));
    setWindowModality(Qt::ApplicationModal);
    resize(478, 225);

    auto *layout = new QVBoxLayout(this);
    auto *labelErrorMessage = new QLabel(tr("This server probably requires a SSL client certificate."), this);
    labelErrorMessage->setObjectName(QStringLiteral("labelErrorMessage"));
    labelErrorMessage->setWordWrap(true);
    layout->addWidget(labelErrorMessage);

    auto *form = new QFormLayout;
    form->setObjectName(QStringLiteral("formLayout"));
    auto *pathRow = new QHBoxLayout;
    _lineEditCertificatePath->setObjectName(QStringLiteral("lineEditCertificatePath"));
    auto *browse = new QPushButton(tr("Browse …"), this);
    browse->setObjectName(QStringLiteral("pushButtonBrowseCertificate"));
    pathRow->addWidget(_lineEditCertificatePath);
    pathRow->addWidget(browse);
    // With a buddy the label reads "&" as a mnemonic: the ampersand of the text is doubled to show.
    auto *labelFile = new QLabel(tr("Certificate & Key (pkcs12):").replace(QLatin1Char('&'), QStringLiteral("&&")), this);
    labelFile->setObjectName(QStringLiteral("labelCertificateFile"));
    labelFile->setBuddy(_lineEditCertificatePath);
    form->addRow(labelFile, pathRow);
    _lineEditPWDCertificate->setObjectName(QStringLiteral("lineEditPWDCertificate"));
    _lineEditPWDCertificate->setEchoMode(QLineEdit::Password);
    auto *labelPassword = new QLabel(tr("Certificate password:"), this);
    labelPassword->setObjectName(QStringLiteral("labelPWDCertificate"));
    labelPassword->setBuddy(_lineEditPWDCertificate);
    form->addRow(labelPassword, _lineEditPWDCertificate);
    layout->addLayout(form);

    auto *note = new QLabel(
        tr("An encrypted pkcs12 bundle is strongly recommended as a copy will be stored in the configuration file."), this);
    note->setObjectName(QStringLiteral("label"));
    note->setWordWrap(true);
    layout->addWidget(note);

    _labelErrorCertif->setObjectName(QStringLiteral("labelErrorCertif"));
    _labelErrorCertif->setWordWrap(true);
    QPalette palette = _labelErrorCertif->palette();
    for (auto group : { QPalette::Active, QPalette::Inactive }) {
        palette.setColor(group, QPalette::WindowText, QColor(255, 0, 0));
        palette.setColor(group, QPalette::Text, QColor(231, 23, 12));
    }
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(119, 120, 120));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    _labelErrorCertif->setPalette(palette);
    layout->addWidget(_labelErrorCertif);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &AddCertificateDialog::on_pushButtonBrowseCertificate_clicked);

    _labelErrorCertif->setText(QString());
}

AddCertificateDialog::~AddCertificateDialog() = default;

void AddCertificateDialog::on_pushButtonBrowseCertificate_clicked()
{
    // A Qt file dialog, so that a test answers it like every other question.
    QFileDialog picker(this, tr("Select a certificate"), QString(), tr("Certificate files (*.p12 *.pfx)"));
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setFileMode(QFileDialog::ExistingFile);
    picker.setAcceptMode(QFileDialog::AcceptOpen);
    const bool chosen = AskHook::exec(picker) == QDialog::Accepted && !picker.selectedFiles().isEmpty();
    _lineEditCertificatePath->setText(chosen ? picker.selectedFiles().first() : QString());
}

QString AddCertificateDialog::certificatePath() const
{
    return _lineEditCertificatePath->text();
}

QString AddCertificateDialog::certificatePassword() const
{
    return _lineEditPWDCertificate->text();
}

void AddCertificateDialog::setErrorText(const QString &message)
{
    _labelErrorCertif->setText(message);
}

void AddCertificateDialog::clearEntries()
{
    _labelErrorCertif->clear();
    _lineEditCertificatePath->clear();
    _lineEditPWDCertificate->clear();
}

} // namespace TWC
