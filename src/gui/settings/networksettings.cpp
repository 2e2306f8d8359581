#include "settings/networksettings.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "folders/folderman.h"
#include "theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

namespace TWC {

namespace {
    const QString redBorder = QStringLiteral("border: 1px solid red");
    // The longest host name DNS carries.
    constexpr int maxHostLength = 253;
}

struct NetworkSettings::Form
{
    QGroupBox *proxyGroupBox;
    QRadioButton *noProxyRadioButton;
    QRadioButton *systemProxyRadioButton;
    QRadioButton *manualProxyRadioButton;
    QButtonGroup *proxyButtonGroup;
    QWidget *manualSettings;
    QComboBox *typeComboBox;
    QLabel *hostLabel;
    QLineEdit *hostLineEdit;
    QSpinBox *portSpinBox;
    QCheckBox *authRequiredcheckBox;
    QWidget *authWidgets;
    QLineEdit *userLineEdit;
    QLineEdit *passwordLineEdit;
    QLabel *labelLocalhost;
    QGroupBox *downloadBox;
    QRadioButton *noDownloadLimitRadioButton;
    QRadioButton *autoDownloadLimitRadioButton;
    QRadioButton *downloadLimitRadioButton;
    QSpinBox *downloadSpinBox;
    QLabel *downloadSpinBoxLabel;
    QGroupBox *uploadBox;
    QRadioButton *noUploadLimitRadioButton;
    QRadioButton *autoUploadLimitRadioButton;
    QRadioButton *uploadLimitRadioButton;
    QSpinBox *uploadSpinBox;
    QLabel *uploadSpinBoxLabel;

    template <typename T>
    static T *named(T *widget, const char *name)
    {
        widget->setObjectName(QLatin1String(name));
        return widget;
    }

    // One bandwidth group: "No limit", "Limit automatically", "Limit to", then the spin box and its unit.
    static QGroupBox *limitBox(QWidget *page, const QString &title, const char *boxName, const char *noName,
        const char *autoName, const char *limitName, const char *spinName, const char *labelName, int minimum,
        int value, QRadioButton **no, QRadioButton **automatic, QRadioButton **limit, QSpinBox **spin, QLabel **label)
    {
        auto *box = named(new QGroupBox(title, page), boxName);
        auto *grid = new QGridLayout(box);
        *no = named(new QRadioButton(NetworkSettings::tr("No limit"), box), noName);
        (*no)->setChecked(true);
        *automatic = named(new QRadioButton(NetworkSettings::tr("Limit automatically"), box), autoName);
        (*automatic)->setToolTip(NetworkSettings::tr("Limit to 3/4 of estimated bandwidth"));
        *limit = named(new QRadioButton(NetworkSettings::tr("Limit to"), box), limitName);
        *spin = named(new QSpinBox(box), spinName);
        (*spin)->setRange(minimum, 999999);
        (*spin)->setValue(value);
        *label = named(new QLabel(NetworkSettings::tr("KBytes/s"), box), labelName);
        grid->addWidget(*no, 0, 0, 1, 3);
        grid->addWidget(*automatic, 1, 0, 1, 3);
        grid->addWidget(*limit, 2, 0, 1, 3);
        grid->addItem(new QSpacerItem(20, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 3, 0);
        grid->addWidget(*spin, 3, 1);
        grid->addWidget(*label, 3, 2);
        grid->setColumnStretch(3, 1);
        (*spin)->setVisible(false);
        (*label)->setVisible(false);
        QSpinBox *spinBox = *spin;
        QLabel *unit = *label;
        QObject::connect(*limit, &QAbstractButton::toggled, spinBox, &QWidget::setVisible);
        QObject::connect(*limit, &QAbstractButton::toggled, unit, &QWidget::setVisible);
        return box;
    }

    void setupUi(QWidget *page)
    {
        page->setObjectName(QStringLiteral("TWC__NetworkSettings"));
        page->resize(524, 527);
        page->setWindowTitle(QStringLiteral("Form"));
        page->setAutoFillBackground(true);

        auto *grid = new QGridLayout(page);
        proxyGroupBox = named(new QGroupBox(NetworkSettings::tr("Proxy Settings"), page), "proxyGroupBox");
        auto *proxyLayout = new QVBoxLayout(proxyGroupBox);
        noProxyRadioButton = named(new QRadioButton(NetworkSettings::tr("No proxy"), proxyGroupBox), "noProxyRadioButton");
        noProxyRadioButton->setChecked(true);
        systemProxyRadioButton
            = named(new QRadioButton(NetworkSettings::tr("Use system proxy"), proxyGroupBox), "systemProxyRadioButton");
        manualProxyRadioButton = named(
            new QRadioButton(NetworkSettings::tr("Manually specify proxy"), proxyGroupBox), "manualProxyRadioButton");
        proxyButtonGroup = named(new QButtonGroup(page), "proxyButtonGroup");
        proxyButtonGroup->addButton(noProxyRadioButton);
        proxyButtonGroup->addButton(systemProxyRadioButton);
        proxyButtonGroup->addButton(manualProxyRadioButton);
        proxyLayout->addWidget(noProxyRadioButton);
        proxyLayout->addWidget(systemProxyRadioButton);
        proxyLayout->addWidget(manualProxyRadioButton);

        manualSettings = named(new QWidget(proxyGroupBox), "manualSettings");
        auto *manualLayout = new QVBoxLayout(manualSettings);
        manualLayout->setContentsMargins(24, 0, 0, 0);
        typeComboBox = named(new QComboBox(manualSettings), "typeComboBox");
        auto *typeRow = new QHBoxLayout;
        typeRow->addWidget(typeComboBox);
        typeRow->addStretch();
        manualLayout->addLayout(typeRow);

        auto *hostRow = new QHBoxLayout;
        hostLabel = named(new QLabel(NetworkSettings::tr("Host"), manualSettings), "hostLabel");
        hostLineEdit = named(new QLineEdit(manualSettings), "hostLineEdit");
        hostLabel->setBuddy(hostLineEdit);
        auto *colon = named(new QLabel(QStringLiteral(":"), manualSettings), "label");
        portSpinBox = named(new QSpinBox(manualSettings), "portSpinBox");
        portSpinBox->setRange(1, 65535);
        portSpinBox->setValue(8080);
        hostRow->addWidget(hostLabel);
        hostRow->addWidget(hostLineEdit, 1);
        hostRow->addWidget(colon);
        hostRow->addWidget(portSpinBox);
        manualLayout->addLayout(hostRow);

        authRequiredcheckBox = named(
            new QCheckBox(NetworkSettings::tr("Proxy server requires authentication"), manualSettings), "authRequiredcheckBox");
        authRequiredcheckBox->setEnabled(false);
        manualLayout->addWidget(authRequiredcheckBox);

        authWidgets = named(new QWidget(manualSettings), "authWidgets");
        auto *authLayout = new QHBoxLayout(authWidgets);
        authLayout->setContentsMargins(0, 0, 0, 0);
        userLineEdit = named(new QLineEdit(authWidgets), "userLineEdit");
        passwordLineEdit = named(new QLineEdit(authWidgets), "passwordLineEdit");
        passwordLineEdit->setEchoMode(QLineEdit::Password);
        authLayout->addWidget(userLineEdit);
        authLayout->addWidget(passwordLineEdit);
        manualLayout->addWidget(authWidgets);

        labelLocalhost = named(
            new QLabel(NetworkSettings::tr("Note: proxy settings have no effects for accounts on localhost"), manualSettings),
            "labelLocalhost");
        labelLocalhost->setWordWrap(true);
        manualLayout->addWidget(labelLocalhost);
        proxyLayout->addWidget(manualSettings);

        downloadBox = limitBox(page, NetworkSettings::tr("Download Bandwidth"), "downloadBox", "noDownloadLimitRadioButton",
            "autoDownloadLimitRadioButton", "downloadLimitRadioButton", "downloadSpinBox", "downloadSpinBoxLabel", 0, 80,
            &noDownloadLimitRadioButton, &autoDownloadLimitRadioButton, &downloadLimitRadioButton, &downloadSpinBox,
            &downloadSpinBoxLabel);
        uploadBox = limitBox(page, NetworkSettings::tr("Upload Bandwidth"), "uploadBox", "noUploadLimitRadioButton",
            "autoUploadLimitRadioButton", "uploadLimitRadioButton", "uploadSpinBox", "uploadSpinBoxLabel", 1, 10,
            &noUploadLimitRadioButton, &autoUploadLimitRadioButton, &uploadLimitRadioButton, &uploadSpinBox,
            &uploadSpinBoxLabel);

        grid->addWidget(proxyGroupBox, 0, 0, 1, 2);
        grid->addWidget(downloadBox, 1, 0);
        grid->addWidget(uploadBox, 1, 1);
        grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0, 1, 2);
    }
};

NetworkSettings::NetworkSettings(const AccountPtr &account, QWidget *parent)
    : QWidget(parent)
    , _ui(std::make_unique<Form>())
    , _account(account)
{
    Form &ui = *_ui;
    ui.setupUi(this);

    ui.manualSettings->setVisible(ui.manualProxyRadioButton->isChecked());
    ui.proxyGroupBox->setVisible(true);

    ui.hostLineEdit->setPlaceholderText(tr("Hostname of proxy server"));
    ui.userLineEdit->setPlaceholderText(tr("Username for proxy server"));
    ui.passwordLineEdit->setPlaceholderText(tr("Password for proxy server"));
    ui.typeComboBox->addItem(tr("HTTP(S) proxy"), QNetworkProxy::HttpProxy);
    ui.typeComboBox->addItem(tr("SOCKS5 proxy"), QNetworkProxy::Socks5Proxy);

    ui.authRequiredcheckBox->setEnabled(true);
    ui.userLineEdit->setEnabled(true);
    ui.passwordLineEdit->setEnabled(true);
    ui.authWidgets->setEnabled(ui.authRequiredcheckBox->isChecked());
    connect(ui.authRequiredcheckBox, &QAbstractButton::toggled, ui.authWidgets, &QWidget::setEnabled);

    connect(ui.manualProxyRadioButton, &QAbstractButton::toggled, ui.manualSettings, &QWidget::setVisible);
    connect(ui.manualProxyRadioButton, &QAbstractButton::toggled, this, &NetworkSettings::checkAccountLocalhost);

    // A page without an account (no connection configured) shows the form disabled and stores nothing.
    if (!_account) {
        ui.proxyGroupBox->setEnabled(false);
        ui.uploadBox->setEnabled(false);
        ui.downloadBox->setEnabled(false);
        return;
    }
    loadProxySettings();

    // Connected after loading, so that loading saves nothing.
    connect(ui.typeComboBox, &QComboBox::currentIndexChanged, this, &NetworkSettings::saveProxySettings);
    connect(ui.proxyButtonGroup, &QButtonGroup::buttonClicked, this, &NetworkSettings::saveProxySettings);
    connect(ui.hostLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(ui.userLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(ui.passwordLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(ui.portSpinBox, &QAbstractSpinBox::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(ui.authRequiredcheckBox, &QAbstractButton::toggled, this, &NetworkSettings::saveProxySettings);
    connect(ui.hostLineEdit, &QLineEdit::textChanged, this, &NetworkSettings::checkEmptyProxyHost);

    checkEmptyProxyHost();
    checkAccountLocalhost();

    loadBWLimitSettings();

    for (QRadioButton *button : { ui.uploadLimitRadioButton, ui.noUploadLimitRadioButton, ui.autoUploadLimitRadioButton,
             ui.downloadLimitRadioButton, ui.noDownloadLimitRadioButton, ui.autoDownloadLimitRadioButton }) {
        connect(button, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
    }
    connect(ui.uploadSpinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
    connect(ui.downloadSpinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
}

NetworkSettings::~NetworkSettings()
{
    // Fields losing the focus as they go would otherwise save from a page that is half gone.
    const auto children = findChildren<QObject *>();
    for (QObject *child : children)
        disconnect(child, nullptr, this, nullptr);
}

QSize NetworkSettings::sizeHint() const
{
    return { 800, QWidget::sizeHint().height() };
}

void NetworkSettings::loadProxySettings()
{
    Form &ui = *_ui;
    if (Theme::instance()->forceSystemNetworkProxy()) {
        ui.systemProxyRadioButton->setChecked(true);
        ui.proxyGroupBox->setEnabled(false);
        return;
    }

    const QNetworkProxy::ProxyType type = _account->proxyType();
    switch (type) {
    case QNetworkProxy::DefaultProxy:
        ui.systemProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
        ui.typeComboBox->setCurrentIndex(ui.typeComboBox->findData(type));
        ui.manualProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::NoProxy:
        ui.noProxyRadioButton->setChecked(true);
        break;
    default:
        break;
    }

    ui.hostLineEdit->setText(_account->proxyHostName());
    const int port = _account->proxyPort();
    ui.portSpinBox->setValue(port == 0 ? 8080 : port);
    ui.authRequiredcheckBox->setChecked(_account->proxyNeedsAuth());
    ui.userLineEdit->setText(_account->proxyUser());
    ui.passwordLineEdit->setText(_account->proxyPassword());
}

void NetworkSettings::loadBWLimitSettings()
{
    Form &ui = *_ui;
    using Setting = Account::AccountNetworkTransferLimitSetting;
    const auto check = [](Setting setting, QRadioButton *limit, QRadioButton *none, QRadioButton *automatic) {
        const int value = static_cast<int>(setting);
        if (value > 0)
            limit->setChecked(true);
        else if (value == 0)
            none->setChecked(true);
        else
            automatic->setChecked(true);
    };
    check(_account->downloadLimitSetting(), ui.downloadLimitRadioButton, ui.noDownloadLimitRadioButton,
        ui.autoDownloadLimitRadioButton);
    ui.downloadSpinBox->setValue(static_cast<int>(_account->downloadLimit()));
    check(_account->uploadLimitSetting(), ui.uploadLimitRadioButton, ui.noUploadLimitRadioButton,
        ui.autoUploadLimitRadioButton);
    ui.uploadSpinBox->setValue(static_cast<int>(_account->uploadLimit()));
}

QString NetworkSettings::proxyHost() const
{
    QString host = _ui->hostLineEdit->text().trimmed();
    if (host.size() > 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    return host;
}

// A name or address alone: a scheme, a path, a port, blanks or control characters would
// make the access manager try some other host, or none.
bool NetworkSettings::proxyHostUsable() const
{
    const QString host = proxyHost();
    if (host.isEmpty() || host.size() > maxHostLength)
        return false;
    for (const QChar c : host) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('/') || c == QLatin1Char('@'))
            return false;
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

void NetworkSettings::saveProxySettings()
{
    Form &ui = *_ui;
    checkEmptyProxyHost();

    const QString user = ui.userLineEdit->text();
    const QString password = ui.passwordLineEdit->text();
    const QString host = proxyHost();
    const int port = ui.portSpinBox->value();
    const bool needsAuth = ui.authRequiredcheckBox->isChecked();

    QNetworkProxy::ProxyType type = QNetworkProxy::NoProxy;
    if (ui.noProxyRadioButton->isChecked()) {
        type = QNetworkProxy::NoProxy;
    } else if (ui.systemProxyRadioButton->isChecked()) {
        type = QNetworkProxy::DefaultProxy;
    } else if (ui.manualProxyRadioButton->isChecked()) {
        type = proxyHostUsable() ? static_cast<QNetworkProxy::ProxyType>(ui.typeComboBox->currentData().toInt())
                                 : QNetworkProxy::NoProxy;
    }

    _account->setProxySettings(type, host, port, needsAuth, user, password);

    // The connection is checked again, through the new proxy.
    if (const AccountStatePtr state = AccountManager::instance()->accountFromUserId(_account->userIdAtHostWithPort()))
        state->freshConnectionAttempt();
    AccountManager::instance()->saveAccount(_account);
}

void NetworkSettings::saveBWLimitSettings()
{
    Form &ui = *_ui;
    using Setting = Account::AccountNetworkTransferLimitSetting;
    const auto setting = [](QRadioButton *limit, QRadioButton *none, QRadioButton *automatic) {
        if (limit->isChecked())
            return Setting::ManualLimit;
        if (none->isChecked())
            return Setting::NoLimit;
        if (automatic->isChecked())
            return Setting::AutoLimit;
        return Setting::NoLimit;
    };
    _account->setDownloadLimitSetting(
        setting(ui.downloadLimitRadioButton, ui.noDownloadLimitRadioButton, ui.autoDownloadLimitRadioButton));
    _account->setDownloadLimit(static_cast<unsigned int>(ui.downloadSpinBox->value()));
    _account->setUploadLimitSetting(
        setting(ui.uploadLimitRadioButton, ui.noUploadLimitRadioButton, ui.autoUploadLimitRadioButton));
    _account->setUploadLimit(static_cast<unsigned int>(ui.uploadSpinBox->value()));
    AccountManager::instance()->saveAccount(_account);
    if (FolderMan *folderMan = FolderMan::instance())
        folderMan->setDirtyNetworkLimits(_account);
}

void NetworkSettings::checkEmptyProxyHost()
{
    QLineEdit *host = _ui->hostLineEdit;
    if (host->isEnabled() && !proxyHostUsable()) {
        host->setStyleSheet(redBorder);
        host->setToolTip(proxyHost().isEmpty()
                ? tr("Enter the host name or address of the proxy server.")
                : tr("Enter the host name or address of the proxy server alone, without a scheme, port or path."));
    } else {
        host->setStyleSheet(QString());
        host->setToolTip(QString());
    }
}

void NetworkSettings::checkAccountLocalhost()
{
    bool visible = false;
    if (_ui->manualProxyRadioButton->isChecked()) {
        const QList<AccountStatePtr> accounts = AccountManager::instance()->accounts();
        for (const AccountStatePtr &state : accounts) {
            const QString host = state->account()->url().host(QUrl::FullyDecoded);
            if (host == QLatin1String("localhost") || host.startsWith(QLatin1String("127."))
                || host == QLatin1String("::1")) {
                visible = true;
                break;
            }
        }
    }
    _ui->labelLocalhost->setVisible(visible);
}

void NetworkSettings::showEvent(QShowEvent *event)
{
    if (_account && !event->spontaneous() && _ui->manualProxyRadioButton->isChecked() && !proxyHostUsable()) {
        _ui->noProxyRadioButton->setChecked(true);
        checkEmptyProxyHost();
        saveProxySettings();
    }
    checkAccountLocalhost();
    QWidget::showEvent(event);
}

} // namespace TWC
