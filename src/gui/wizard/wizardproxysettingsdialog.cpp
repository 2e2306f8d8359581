#include "wizard/wizardproxysettingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace TWC {

namespace {
const QString redBorder = QStringLiteral("border: 1px solid red");
}

WizardProxySettingsDialog::WizardProxySettingsDialog(
    const QUrl &serverUrl, const WizardProxySettings &proxySettings, QWidget *parent)
    : QDialog(parent)
{
    buildForm();
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Proxy Settings", "Dialog window title for proxy settings"));
    _hostLineEdit->setPlaceholderText(tr("Hostname of proxy server"));
    _userLineEdit->setPlaceholderText(tr("Username for proxy server"));
    _passwordLineEdit->setPlaceholderText(tr("Password for proxy server"));
    _typeComboBox->addItem(tr("HTTP(S) proxy"), QNetworkProxy::HttpProxy);
    _typeComboBox->addItem(tr("SOCKS5 proxy"), QNetworkProxy::Socks5Proxy);

    _authRequiredcheckBox->setEnabled(true);
    _userLineEdit->setEnabled(true);
    _passwordLineEdit->setEnabled(true);
    _authWidgets->setEnabled(_authRequiredcheckBox->isChecked());

    connect(_authRequiredcheckBox, &QAbstractButton::toggled, _authWidgets, &QWidget::setEnabled);
    connect(_manualProxyRadioButton, &QAbstractButton::toggled, _manualSettings, &QWidget::setVisible);
    // The host field counts as in use only while the manual settings are.
    connect(_manualProxyRadioButton, &QAbstractButton::toggled, _manualSettings, &QWidget::setEnabled);
    connect(_manualProxyRadioButton, &QAbstractButton::toggled, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_typeComboBox, &QComboBox::currentIndexChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_hostLineEdit, &QLineEdit::textChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_userLineEdit, &QLineEdit::textChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_passwordLineEdit, &QLineEdit::textChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_portSpinBox, &QSpinBox::valueChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    // Checking the box needs the login fields checked at once too.
    connect(_authRequiredcheckBox, &QAbstractButton::toggled, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &WizardProxySettingsDialog::settingsDone);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    setServerUrl(serverUrl);
    // Applied even when it holds the initial values, so that the controls and the record agree.
    applyProxySettings(proxySettings);
}

void WizardProxySettingsDialog::buildForm()
{
    setObjectName(QStringLiteral("ProxySettings"));
    resize(481, 296);

    auto *grid3 = new QGridLayout(this);
    grid3->setObjectName(QStringLiteral("gridLayout_3"));
    auto *groupBox = new QGroupBox(tr("Proxy Settings"), this);
    groupBox->setObjectName(QStringLiteral("proxyGroupBox"));
    auto *grid2 = new QGridLayout(groupBox);
    grid2->setObjectName(QStringLiteral("gridLayout_2"));

    _noProxyRadioButton = new QRadioButton(tr("No proxy"), groupBox);
    _noProxyRadioButton->setObjectName(QStringLiteral("noProxyRadioButton"));
    _noProxyRadioButton->setChecked(true);
    _systemProxyRadioButton = new QRadioButton(tr("Use system proxy"), groupBox);
    _systemProxyRadioButton->setObjectName(QStringLiteral("systemProxyRadioButton"));
    _manualProxyRadioButton = new QRadioButton(tr("Manually specify proxy"), groupBox);
    _manualProxyRadioButton->setObjectName(QStringLiteral("manualProxyRadioButton"));
    grid2->addWidget(_noProxyRadioButton, 0, 0, 1, 2);
    grid2->addWidget(_systemProxyRadioButton, 1, 0, 1, 2);
    grid2->addWidget(_manualProxyRadioButton, 2, 0, 1, 2);
    grid2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 2);

    _manualSettings = new QWidget(groupBox);
    _manualSettings->setObjectName(QStringLiteral("manualSettings"));
    _manualSettings->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *manualLayout = new QVBoxLayout(_manualSettings);
    manualLayout->setContentsMargins(manualLayout->contentsMargins().left(), manualLayout->contentsMargins().top(), 0,
        manualLayout->contentsMargins().bottom());

    auto *typeRow = new QHBoxLayout;
    _typeComboBox = new QComboBox(_manualSettings);
    _typeComboBox->setObjectName(QStringLiteral("typeComboBox"));
    typeRow->addWidget(_typeComboBox);
    typeRow->addStretch();
    manualLayout->addLayout(typeRow);

    auto *hostRow = new QHBoxLayout;
    auto *hostLabel = new QLabel(tr("Host"), _manualSettings);
    hostLabel->setObjectName(QStringLiteral("hostLabel"));
    _hostLineEdit = new QLineEdit(_manualSettings);
    _hostLineEdit->setObjectName(QStringLiteral("hostLineEdit"));
    hostLabel->setBuddy(_hostLineEdit);
    _portSpinBox = new QSpinBox(_manualSettings);
    _portSpinBox->setObjectName(QStringLiteral("portSpinBox"));
    _portSpinBox->setRange(1, 65535);
    _portSpinBox->setValue(8080);
    hostRow->addWidget(hostLabel);
    hostRow->addWidget(_hostLineEdit, 1);
    hostRow->addWidget(new QLabel(QStringLiteral(":"), _manualSettings));
    hostRow->addWidget(_portSpinBox);
    manualLayout->addLayout(hostRow);

    _authRequiredcheckBox = new QCheckBox(tr("Proxy server requires authentication"), _manualSettings);
    _authRequiredcheckBox->setObjectName(QStringLiteral("authRequiredcheckBox"));
    _authRequiredcheckBox->setEnabled(false);
    manualLayout->addWidget(_authRequiredcheckBox);

    _authWidgets = new QWidget(_manualSettings);
    _authWidgets->setObjectName(QStringLiteral("authWidgets"));
    auto *authLayout = new QHBoxLayout(_authWidgets);
    authLayout->setContentsMargins(0, 0, 0, 0);
    _userLineEdit = new QLineEdit(_authWidgets);
    _userLineEdit->setObjectName(QStringLiteral("userLineEdit"));
    _userLineEdit->setEnabled(false);
    _passwordLineEdit = new QLineEdit(_authWidgets);
    _passwordLineEdit->setObjectName(QStringLiteral("passwordLineEdit"));
    _passwordLineEdit->setEchoMode(QLineEdit::Password);
    _passwordLineEdit->setEnabled(false);
    authLayout->addWidget(_userLineEdit);
    authLayout->addWidget(_passwordLineEdit);
    manualLayout->addWidget(_authWidgets);

    _labelLocalhost = new QLabel(tr("Note: proxy settings have no effects for accounts on localhost"), _manualSettings);
    _labelLocalhost->setObjectName(QStringLiteral("labelLocalhost"));
    _labelLocalhost->setWordWrap(true);
    manualLayout->addWidget(_labelLocalhost);

    grid2->addWidget(_manualSettings, 3, 0, 1, 3);
    grid2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 3, 3);
    grid2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);

    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    grid3->addWidget(groupBox, 0, 0);
    grid3->addWidget(_buttonBox, 1, 0);
}

void WizardProxySettingsDialog::setServerUrl(const QUrl &serverUrl)
{
    if (serverUrl == _serverUrl)
        return;
    _serverUrl = serverUrl;
    checkAccountLocalhost();
}

void WizardProxySettingsDialog::setProxySettings(const WizardProxySettings &proxySettings)
{
    if (proxySettings != _proxySettings)
        applyProxySettings(proxySettings);
}

void WizardProxySettingsDialog::applyProxySettings(const WizardProxySettings &proxySettings)
{
    _proxySettings = proxySettings;

    if (!proxySettings.user.isEmpty())
        _userLineEdit->setText(proxySettings.user);
    if (!proxySettings.password.isEmpty())
        _passwordLineEdit->setText(proxySettings.password);
    if (!proxySettings.host.isEmpty())
        _hostLineEdit->setText(proxySettings.host);
    _authRequiredcheckBox->setChecked(proxySettings.authNotRequired != 1);

    QRadioButton *chosen = nullptr;
    switch (proxySettings.proxyType) {
    case QNetworkProxy::DefaultProxy:
        chosen = _systemProxyRadioButton;
        break;
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
        chosen = _manualProxyRadioButton;
        break;
    case QNetworkProxy::NoProxy:
        chosen = _noProxyRadioButton;
        break;
    default:
        break;
    }
    if (chosen) {
        chosen->setChecked(true);
        chosen->setFocus();
        _manualSettings->setVisible(chosen == _manualProxyRadioButton);
        _manualSettings->setEnabled(chosen == _manualProxyRadioButton);
    }
    validateProxySettings();
}

void WizardProxySettingsDialog::checkEmptyProxyHost()
{
    const bool missing = _hostLineEdit->isEnabled() && _hostLineEdit->text().isEmpty();
    _hostLineEdit->setStyleSheet(missing ? redBorder : QString());
}

void WizardProxySettingsDialog::checkEmptyProxyCredentials()
{
    if (_authRequiredcheckBox->isChecked()) {
        _userLineEdit->setStyleSheet(_userLineEdit->text().isEmpty() ? redBorder : QString());
        _passwordLineEdit->setStyleSheet(_passwordLineEdit->text().isEmpty() ? redBorder : QString());
    } else {
        _userLineEdit->setStyleSheet(QString());
        _passwordLineEdit->setStyleSheet(QString());
    }
}

void WizardProxySettingsDialog::checkAccountLocalhost()
{
    const QString host = _serverUrl.host(QUrl::FullyDecoded);
    const bool local = host == QLatin1String("localhost") || host.startsWith(QLatin1String("127."))
        || host == QLatin1String("::1");
    _labelLocalhost->setVisible(_manualProxyRadioButton->isChecked() && local);
}

void WizardProxySettingsDialog::validateProxySettings()
{
    checkEmptyProxyHost();
    checkEmptyProxyCredentials();
    checkAccountLocalhost();

    WizardProxySettings record;
    record.user = _userLineEdit->text();
    record.password = _passwordLineEdit->text();
    record.host = _hostLineEdit->text();
    record.port = static_cast<quint16>(_portSpinBox->value());
    record.authNotRequired = _authRequiredcheckBox->isChecked() ? 0 : 1;
    record.proxyType = QNetworkProxy::NoProxy;
    bool valid = false;

    if (_noProxyRadioButton->isChecked()) {
        valid = true;
    } else if (_systemProxyRadioButton->isChecked()) {
        valid = true;
        record.proxyType = QNetworkProxy::DefaultProxy;
    } else if (_manualProxyRadioButton->isChecked()) {
        record.proxyType = static_cast<QNetworkProxy::ProxyType>(_typeComboBox->currentData().toInt());
        valid = true;
        const bool loginMissing = _authRequiredcheckBox->isChecked() && (record.user.isEmpty() || record.password.isEmpty());
        if (record.host.isEmpty() || loginMissing) {
            record.proxyType = QNetworkProxy::NoProxy;
            valid = false;
        }
    }

    _proxySettings = record;
    _settingsValid = valid;
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(valid);
}

void WizardProxySettingsDialog::settingsDone()
{
    emit proxySettingsAccepted(_proxySettings);
    accept();
}

} // namespace TWC
