#include "wizard/tarnwicksetuppage.h"

#include "account.h"
#include "askhook.h"
#include "guiutility.h"
#include "theme.h"
#include "wizard/addcertificatedialog.h"
#include "wizard/postfixlineedit.h"
#include "wizard/qprogressindicator.h"
#include "wizard/tarnwickconnectionmethoddialog.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace TWC {

using namespace WizardCommon;

TarnwickSetupPage::TarnwickSetupPage(TarnwickWizard *wizard)
    : QWizardPage(wizard)
    , _tarnwickWizard(wizard)
    , _topLabel(new QLabel(QStringLiteral("TextLabel"), this))
    , _logoLabel(new QLabel(QStringLiteral("Logo"), this))
    , _serverAddressLabel(new QLabel(tr("Server address"), this))
    , _comboBox(new QComboBox(this))
    , _leUrl(new PostfixLineEdit(this))
    , _serverAddressDescriptionLabel(new QLabel(this))
    , _errorLabel(new QLabel(QStringLiteral("Error Label"), this))
    , _progressLayout(new QHBoxLayout)
    , _bottomLabel(new QLabel(QStringLiteral("TextLabel"), this))
    , _progressIndicator(new QProgressIndicator(this))
{
    setObjectName(QStringLiteral("TarnwickSetupPage"));
    resize(556, 489);
    _topLabel->setObjectName(QStringLiteral("topLabel"));
    _logoLabel->setObjectName(QStringLiteral("logoLabel"));
    _logoLabel->setAlignment(Qt::AlignCenter);
    _serverAddressLabel->setObjectName(QStringLiteral("serverAddressLabel"));
    QFont addressFont = _serverAddressLabel->font();
    addressFont.setPointSize(12);
    addressFont.setWeight(QFont::Bold);
    _serverAddressLabel->setFont(addressFont);
    _serverAddressLabel->setBuddy(_leUrl);
    _comboBox->setObjectName(QStringLiteral("comboBox"));
    _leUrl->setObjectName(QStringLiteral("leUrl"));
    _leUrl->setMinimumWidth(200);
    _leUrl->setPlaceholderText(QString::fromLatin1("https://cloud.example.com"));
    _serverAddressDescriptionLabel->setObjectName(QStringLiteral("serverAddressDescriptionLabel"));
    _serverAddressDescriptionLabel->setAlignment(Qt::AlignCenter);
    _serverAddressDescriptionLabel->setWordWrap(true);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setTextFormat(Qt::RichText);
    _errorLabel->setOpenExternalLinks(false);
    connect(_errorLabel, &QLabel::linkActivated, this, [this](const QString &link) { Utility::openBrowser(QUrl(link), this); });
    initErrorLabel(_errorLabel);
    _progressLayout->setObjectName(QStringLiteral("progressLayout"));
    _bottomLabel->setObjectName(QStringLiteral("bottomLabel"));

    auto *login = new QWidget(this);
    login->setObjectName(QStringLiteral("login"));
    login->setMinimumHeight(80);
    auto *loginLayout = new QVBoxLayout(login);
    loginLayout->setContentsMargins(0, 0, 0, 0);
    loginLayout->addWidget(_serverAddressLabel, 0, Qt::AlignHCenter);
    auto *fieldRow = new QHBoxLayout;
    fieldRow->addSpacing(80);
    auto *fieldColumn = new QVBoxLayout;
    fieldColumn->addWidget(_comboBox);
    fieldColumn->addWidget(_leUrl);
    fieldColumn->addWidget(_serverAddressDescriptionLabel);
    fieldRow->addLayout(fieldColumn, 1);
    fieldRow->addSpacing(80);
    loginLayout->addLayout(fieldRow);

    auto *logoRow = new QHBoxLayout;
    logoRow->addStretch();
    logoRow->addWidget(_logoLabel);
    logoRow->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_topLabel);
    layout->addLayout(logoRow);
    layout->addWidget(login);
    layout->addWidget(_errorLabel);
    layout->addLayout(_progressLayout);
    layout->addStretch();
    layout->addWidget(_bottomLabel);

    setupServerAddressDescriptionLabel();

    const Theme *theme = Theme::instance();
    if (theme->overrideServerUrl().isEmpty()) {
        _comboBox->hide();
        _leUrl->setPostfix(theme->wizardUrlPostfix());
        _leUrl->setPlaceholderText(theme->wizardUrlHint());
    } else if (theme->multipleOverrideServers() && theme->forceOverrideServerUrl()) {
        _leUrl->hide();
        const QJsonArray servers = QJsonDocument::fromJson(theme->overrideServerUrl().toUtf8()).array();
        for (const QJsonValue &server : servers) {
            const QJsonObject entry = server.toObject();
            _comboBox->addItem(QIcon(), entry.value(QStringLiteral("name")).toString(),
                entry.value(QStringLiteral("url")).toString());
        }
    } else if (theme->forceOverrideServerUrl()) {
        _comboBox->hide();
        _leUrl->setEnabled(false);
    } else {
        _comboBox->hide();
    }

    registerField(QStringLiteral("TWUrl*"), _leUrl);

    QSizePolicy indicatorPolicy = _progressIndicator->sizePolicy();
    indicatorPolicy.setRetainSizeWhenHidden(true);
    _progressIndicator->setSizePolicy(indicatorPolicy);
    _progressLayout->addWidget(_progressIndicator);
    _progressLayout->setEnabled(false);
    _progressIndicator->hide();
    _progressIndicator->stopAnimation();

    setupCustomization();

    slotUrlChanged(QString());
    connect(_leUrl, &QLineEdit::textChanged, this, &TarnwickSetupPage::slotUrlChanged);
    connect(_leUrl, &QLineEdit::editingFinished, this, &TarnwickSetupPage::slotUrlEditFinished);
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

TarnwickSetupPage::~TarnwickSetupPage() = default;

void TarnwickSetupPage::setupServerAddressDescriptionLabel()
{
    const QString appName = Theme::instance()->appNameGUI();
    _serverAddressDescriptionLabel->setText(
        //: %1 will be replaced with the application name
        tr("The link to your %1 web interface when you open it in the browser.").arg(appName));
}

void TarnwickSetupPage::setupCustomization()
{
    WizardCommon::setupTopAndBottomMedia(_topLabel, _bottomLabel);

    // A white field with black text on every palette: the branding's colours may be dark.
    QPalette urlPalette = _leUrl->palette();
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        urlPalette.setColor(group, QPalette::Text, Qt::black);
        urlPalette.setColor(group, QPalette::Base, Qt::white);
    }
    _leUrl->setPalette(urlPalette);
}

void TarnwickSetupPage::initializePage()
{
    customizeStyle();
    initErrorLabel(_errorLabel);

    _authTypeKnown = false;
    _checking = false;

    QAbstractButton *nextButton = wizard()->button(QWizard::NextButton);
    if (auto *pushButton = qobject_cast<QPushButton *>(nextButton))
        pushButton->setDefault(true);
    _leUrl->setFocus(Qt::OtherFocusReason);

    const Theme *theme = Theme::instance();
    if (!theme->overrideServerUrl().isEmpty()) {
        if (presetServerForced()) {
            setCommitPage(true);
            setButtonText(QWizard::CommitButton, tr("&Next >"));
            validatePage();
            setVisible(false);
        } else if (!theme->forceOverrideServerUrl()) {
            nextButton->setFocus();
        }
    }

    if (QAbstractButton *proxyButton = wizard()->button(QWizard::CustomButton3)) {
        proxyButton->setEnabled(false);
        disconnect(_proxyButtonConnection);
        _proxyButtonConnection = connect(proxyButton, &QAbstractButton::clicked, this, &TarnwickSetupPage::slotSetProxySettings);
    }
    // The edit above ran before the button's state was set.
    slotUrlChanged(_leUrl->text());
}

void TarnwickSetupPage::slotUrlChanged(const QString &url)
{
    if (wizard()) {
        if (auto *nextButton = qobject_cast<QPushButton *>(wizard()->button(QWizard::NextButton)))
            nextButton->setDefault(true);
    }
    _authTypeKnown = false;

    QString newUrl = url;
    if (url.endsWith(QLatin1String("index.php")))
        newUrl.chop(9);
    if (AccountPtr account = _tarnwickWizard->account()) {
        QString webDavPath = account->davPath();
        if (url.endsWith(webDavPath))
            newUrl.chop(webDavPath.length());
        if (webDavPath.endsWith(QLatin1Char('/'))) {
            webDavPath.chop(1);
            if (url.endsWith(webDavPath))
                newUrl.chop(webDavPath.length());
        }
    }
    if (newUrl != url)
        _leUrl->setText(newUrl);

    if (wizard()) {
        if (QAbstractButton *proxyButton = wizard()->button(QWizard::CustomButton3))
            proxyButton->setEnabled(!_leUrl->fullText().isEmpty());
    }
}

void TarnwickSetupPage::slotUrlEditFinished()
{
    // A pasted address often brings white space along; it is never part of one.
    const QString url = _leUrl->fullText().trimmed();
    if (!url.isEmpty() && QUrl(url).isRelative()) {
        // No scheme given: the secure one is assumed.
        _leUrl->setFullText(QStringLiteral("https://") + url);
    } else if (url != _leUrl->fullText()) {
        _leUrl->setFullText(url);
    }
}

QString TarnwickSetupPage::url() const
{
    if (Theme::instance()->multipleOverrideServers() && Theme::instance()->forceOverrideServerUrl())
        return _comboBox->currentData(Qt::UserRole).toString();
    return _leUrl->fullText().simplified();
}

bool TarnwickSetupPage::isComplete() const
{
    if (_checking)
        return false;
    if (!_leUrl->text().isEmpty())
        return true;
    return !_comboBox->currentData(Qt::UserRole).toString().isEmpty();
}

bool TarnwickSetupPage::validatePage()
{
    if (_authTypeKnown) {
        stopSpinner();
        _checking = false;
        emit completeChanged();
        return true;
    }
    // A check is running: this press must not start a second one.
    if (_checking)
        return false;

    slotUrlEditFinished();
    takeUserInfo();
    const QString address = url();
    const QUrl serverUrl = QUrl::fromUserInput(address);
    // Only the web's own schemes reach a server; "ftp:" or "javascript:" would go nowhere sensible.
    const bool webScheme = serverUrl.scheme() == QLatin1String("https") || serverUrl.scheme() == QLatin1String("http");
    // The lenient reading turns what no URL can be ("https://a b") into another address, even
    // another scheme; control characters it drops silently.
    const bool wellFormed = QUrl(address).isValid()
        && std::none_of(address.cbegin(), address.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
    if (!wellFormed || !serverUrl.isValid() || !webScheme || serverUrl.host(QUrl::FullyDecoded).isEmpty()) {
        setErrorString(tr("Server address does not seem to be valid"), false);
        return false;
    }

    setErrorString(QString(), false);
    _checking = true;
    startSpinner();
    emit completeChanged();
    emit determineAuthType(serverUrl, _proxySettings);
    return false;
}

int TarnwickSetupPage::nextId() const
{
    switch (_authType) {
    case DetermineAuthTypeJob::NoAuthType:
    case DetermineAuthTypeJob::Basic:
        return Page_HttpCreds;
    case DetermineAuthTypeJob::WebViewFlow:
        return _tarnwickWizard->isForceLoginV2() ? Page_Flow2AuthCreds : Page_WebView;
    case DetermineAuthTypeJob::LoginFlowV2:
        break;
    }
    return Page_Flow2AuthCreds;
}

void TarnwickSetupPage::setAuthType(DetermineAuthTypeJob::AuthType type)
{
    _authType = type;
    _authTypeKnown = true;
    stopSpinner();
}

void TarnwickSetupPage::setServerUrl(const QString &url)
{
    _serverUrl = url;
    if (_serverUrl.isEmpty()) {
        _leUrl->clear();
        return;
    }
    _leUrl->setText(_serverUrl);
}

void TarnwickSetupPage::setErrorString(const QString &err, bool retryHTTPonly)
{
    // Cleared first, so that a retry chosen below may start its own check.
    _checking = false;
    if (err.isEmpty()) {
        _errorLabel->setVisible(false);
    } else {
        if (retryHTTPonly) {
            QUrl serverUrl = QUrl::fromUserInput(url());
            if (serverUrl.scheme() == QLatin1String("https")) {
                TarnwickConnectionMethodDialog dialog(this);
                dialog.setUrl(serverUrl);
                switch (AskHook::exec(dialog)) {
                case TarnwickConnectionMethodDialog::ConnectionMethodUnencrypted:
                    serverUrl.setScheme(QStringLiteral("http"));
                    _leUrl->setFullText(serverUrl.toString());
                    wizard()->next();
                    break;
                case TarnwickConnectionMethodDialog::ConnectionMethodClientCertificate:
                    AskHook::open(*addCertificateDialog());
                    break;
                default:
                    break;
                }
            }
        }
        _errorLabel->setVisible(true);
        _errorLabel->setText(err);
        if (presetServerForced())
            offerRetryOfPresetServer();
    }
    if (_checking) {
        // The retry over HTTP runs: its spinner stays until it answers.
        return;
    }
    emit completeChanged();
    stopSpinner();
}

bool TarnwickSetupPage::presetServerForced()
{
    const Theme *theme = Theme::instance();
    return !theme->overrideServerUrl().isEmpty() && theme->forceOverrideServerUrl() && !theme->multipleOverrideServers();
}

void TarnwickSetupPage::offerRetryOfPresetServer()
{
    // The address stays read-only; the user sees why the server failed and may try again, change the
    // proxy or leave the wizard.
    setVisible(true);
    setButtonText(QWizard::CommitButton, tr("Retry"));
    if (QWizard *owner = wizard()) {
        owner->setOption(QWizard::NoCancelButton, false);
        owner->setButtonLayout({ QWizard::CancelButton, QWizard::Stretch, QWizard::CustomButton3, QWizard::CommitButton });
    }
}

void TarnwickSetupPage::startSpinner()
{
    _progressLayout->setEnabled(true);
    _progressIndicator->setVisible(true);
    _progressIndicator->startAnimation();
}

void TarnwickSetupPage::stopSpinner()
{
    _progressLayout->setEnabled(false);
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();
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
    customizeStyle();
}

void TarnwickSetupPage::customizeStyle()
{
    _logoLabel->setPixmap(Theme::instance()->wizardApplicationLogo());
    _progressIndicator->setColor(Theme::isDarkColor(palette().color(QPalette::Window)) ? Qt::white : Qt::black);
    customizeHintLabel(_serverAddressDescriptionLabel);
}

void TarnwickSetupPage::slotSetProxySettings()
{
    const QUrl serverUrl = QUrl::fromUserInput(_leUrl->fullText());
    if (_proxyDialog) {
        _proxyDialog->setServerUrl(serverUrl);
        _proxyDialog->setProxySettings(_proxySettings);
    } else {
        _proxyDialog = new WizardProxySettingsDialog(serverUrl, _proxySettings, this);
        connect(_proxyDialog, &WizardProxySettingsDialog::proxySettingsAccepted, this,
            [this](const WizardProxySettingsDialog::WizardProxySettings &settings) { _proxySettings = settings; });
    }
    AskHook::open(*_proxyDialog);
}

void TarnwickSetupPage::takeUserInfo()
{
    QUrl typed = QUrl::fromUserInput(url());
    if (typed.userInfo().isEmpty())
        return;
    if (!typed.userName().isEmpty())
        wizard()->setField(QStringLiteral("TWUser"), typed.userName(QUrl::FullyDecoded));
    if (!typed.password().isEmpty())
        wizard()->setField(QStringLiteral("TWPasswd"), typed.password(QUrl::FullyDecoded));
    typed.setUserInfo(QString());
    _leUrl->setFullText(typed.toString());
}

} // namespace TWC
