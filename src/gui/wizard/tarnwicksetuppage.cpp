#include "wizard/tarnwicksetuppage.h"

#include "askhook.h"
#include "guiutility.h"
#include "theme.h"
#include "wizard/addcertificatedialog.h"
#include "wizard/qprogressindicator.h"
#include "wizard/tarnwickconnectionmethoddialog.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace TWC {

using namespace WizardCommon;

TarnwickSetupPage::TarnwickSetupPage(TarnwickWizard *wizard)
    : QWizardPage(wizard)
    , _tarnwickWizard(wizard)
    , _urlEdit(new QLineEdit(this))
    , _errorLabel(new QLabel(this))
    , _progressIndicator(new QProgressIndicator(this))
{
    setObjectName(QStringLiteral("tarnwickSetupPage"));
    setTitle(titleTemplate().arg(tr("Connect to %1").arg(Theme::instance()->appNameGUI())));
    setSubTitle(subTitleTemplate().arg(tr("Server address")));

    _urlEdit->setObjectName(QStringLiteral("leUrl"));
    _urlEdit->setPlaceholderText(tr("https://…"));
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setTextFormat(Qt::RichText);
    initErrorLabel(_errorLabel);
    connect(_errorLabel, &QLabel::linkActivated, this, [this](const QString &link) { Utility::openBrowser(QUrl(link), this); });
    _progressIndicator->hide();

    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(tr("Server address"), this);
    label->setBuddy(_urlEdit);
    row->addWidget(label);
    row->addWidget(_urlEdit, 1);
    row->addWidget(_progressIndicator);
    layout->addLayout(row);
    layout->addWidget(_errorLabel);
    layout->addStretch();

    registerField(QStringLiteral("TWUrl"), _urlEdit);

    connect(_urlEdit, &QLineEdit::textChanged, this, [this] {
        _authTypeKnown = false;
        emit completeChanged();
    });
    // Coming back to this page means the address is checked again.
    connect(wizard, &QWizard::currentIdChanged, this, [this](int id) {
        if (id == Page_ServerSetup)
            _authTypeKnown = false;
    });
    slotStyleChanged();
}

TarnwickSetupPage::~TarnwickSetupPage() = default;

void TarnwickSetupPage::initializePage()
{
    _authTypeKnown = false;
    _checking = false;
    _errorLabel->hide();
    if (QAbstractButton *proxyButton = wizard()->button(QWizard::CustomButton3))
        connect(proxyButton, &QAbstractButton::clicked, this, &TarnwickSetupPage::slotOpenProxySettings,
            Qt::UniqueConnection);
}

bool TarnwickSetupPage::isComplete() const
{
    return !_urlEdit->text().trimmed().isEmpty() && !_checking;
}

bool TarnwickSetupPage::validatePage()
{
    if (_authTypeKnown)
        return true;
    if (_checking)
        return false;

    QString address = _urlEdit->text().trimmed();
    if (!address.contains(QLatin1String("://")))
        address.prepend(QStringLiteral("https://"));
    _urlEdit->setText(address);
    takeUserInfo();
    startChecking();
    emit determineAuthType(QUrl(_urlEdit->text()), _proxySettings);
    return false;
}

int TarnwickSetupPage::nextId() const
{
    switch (_authType) {
    case DetermineAuthTypeJob::LoginFlowV2:
        return Page_Flow2AuthCreds;
    case DetermineAuthTypeJob::WebViewFlow:
        return _tarnwickWizard->isForceLoginV2() ? Page_Flow2AuthCreds : Page_WebView;
    case DetermineAuthTypeJob::Basic:
    case DetermineAuthTypeJob::NoAuthType:
        break;
    }
    return Page_HttpCreds;
}

void TarnwickSetupPage::setServerUrl(const QString &url)
{
    _urlEdit->setText(url);
}

void TarnwickSetupPage::setAuthType(DetermineAuthTypeJob::AuthType type)
{
    _authType = type;
    _authTypeKnown = true;
    stopChecking();
}

void TarnwickSetupPage::setErrorString(const QString &message, bool retryHTTPonly)
{
    stopChecking();
    _errorLabel->setText(message);
    _errorLabel->setVisible(!message.isEmpty());
    if (!retryHTTPonly)
        return;

    TarnwickConnectionMethodDialog dialog(this);
    dialog.setUrl(QUrl(_urlEdit->text()));
    switch (AskHook::exec(dialog)) {
    case TarnwickConnectionMethodDialog::ConnectionMethodUnencrypted: {
        QUrl url(_urlEdit->text());
        url.setScheme(QStringLiteral("http"));
        _urlEdit->setText(url.toString());
        validatePage();
        break;
    }
    case TarnwickConnectionMethodDialog::ConnectionMethodClientCertificate:
        AskHook::open(*addCertificateDialog());
        break;
    case TarnwickConnectionMethodDialog::ConnectionMethodOtherAddress:
        _urlEdit->setFocus();
        _urlEdit->selectAll();
        break;
    default:
        break;
    }
}

AddCertificateDialog *TarnwickSetupPage::addCertificateDialog()
{
    // Made on first use, which few set-ups need; it then lives as long as the page.
    if (!_addCertDial) {
        _addCertDial = new AddCertificateDialog(this);
        connect(_addCertDial, &QDialog::accepted, this, &TarnwickSetupPage::slotCertificateAccepted);
    }
    return _addCertDial;
}

void TarnwickSetupPage::slotCertificateAccepted()
{
    AddCertificateDialog *dialog = addCertificateDialog();
    QFile certFile(dialog->certificatePath());
    QByteArray certData;
    if (certFile.open(QFile::ReadOnly))
        certData = certFile.readAll();
    // The password field holds text; the bundle's password is its UTF-8 form, whatever the locale.
    const QByteArray certPassword = dialog->certificatePassword().toUtf8();

    QBuffer certDataBuffer(&certData);
    certDataBuffer.open(QIODevice::ReadOnly);
    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> caCertificates;
    const bool imported = !certData.isEmpty()
        && QSslCertificate::importPkcs12(&certDataBuffer, &key, &certificate, &caCertificates, certPassword)
        && !key.isNull() && !certificate.isNull();
    if (imported) {
        _tarnwickWizard->_clientCertBundle = certData;
        _tarnwickWizard->_clientCertPassword = certPassword;
        _tarnwickWizard->_clientSslKey = key;
        _tarnwickWizard->_clientSslCertificate = certificate;
        _tarnwickWizard->_clientSslCaCertificates = caCertificates;
        dialog->clearEntries();
        _authTypeKnown = false;
        validatePage();
        return;
    }
    dialog->setErrorText(tr("Could not load certificate. Maybe wrong password?"));
    // After the answer that brought us here is done, not inside it.
    QMetaObject::invokeMethod(this, [dialog] { AskHook::open(*dialog); }, Qt::QueuedConnection);
}

void TarnwickSetupPage::slotStyleChanged()
{
    _progressIndicator->setColor(Theme::isDarkColor(palette().color(QPalette::Window)) ? Qt::white : Qt::black);
}

void TarnwickSetupPage::slotOpenProxySettings()
{
    const QUrl url(_urlEdit->text());
    if (!_proxyDialog) {
        _proxyDialog = new WizardProxySettingsDialog(url, _proxySettings, this);
        connect(_proxyDialog, &WizardProxySettingsDialog::proxySettingsAccepted, this,
            [this](const WizardProxySettingsDialog::WizardProxySettings &settings) { _proxySettings = settings; });
    } else {
        _proxyDialog->setServerUrl(url);
        _proxyDialog->setProxySettings(_proxySettings);
    }
    AskHook::exec(*_proxyDialog);
}

void TarnwickSetupPage::startChecking()
{
    _checking = true;
    _errorLabel->hide();
    _progressIndicator->show();
    _progressIndicator->startAnimation();
    emit completeChanged();
}

void TarnwickSetupPage::stopChecking()
{
    _checking = false;
    _progressIndicator->stopAnimation();
    _progressIndicator->hide();
    emit completeChanged();
}

void TarnwickSetupPage::takeUserInfo()
{
    QUrl url(_urlEdit->text());
    if (url.userInfo().isEmpty())
        return;
    if (!url.userName().isEmpty())
        wizard()->setField(QStringLiteral("TWUser"), url.userName());
    if (!url.password().isEmpty())
        wizard()->setField(QStringLiteral("TWPasswd"), url.password());
    url.setUserInfo(QString());
    _urlEdit->setText(url.toString());
}

} // namespace TWC
