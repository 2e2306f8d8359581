#include "wizard/tarnwickhttpcredspage.h"

#include "creds/httpcredentialsgui.h"
#include "guiutility.h"
#include "theme.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace TWC {

using namespace WizardCommon;

TarnwickHttpCredsPage::TarnwickHttpCredsPage(TarnwickWizard *wizard)
    : AbstractCredentialsWizardPage(wizard)
    , _tarnwickWizard(wizard)
    , _userEdit(new QLineEdit(this))
    , _passwordEdit(new QLineEdit(this))
    , _errorLabel(new QLabel(this))
{
    setObjectName(QStringLiteral("tarnwickHttpCredsPage"));
    setTitle(titleTemplate().arg(tr("Connect to %1").arg(Theme::instance()->appNameGUI())));
    setSubTitle(subTitleTemplate().arg(tr("Enter user credentials")));
    _userEdit->setObjectName(QStringLiteral("leUsername"));
    _passwordEdit->setObjectName(QStringLiteral("lePassword"));
    _passwordEdit->setEchoMode(QLineEdit::Password);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    initErrorLabel(_errorLabel);
    _errorLabel->setTextFormat(Qt::RichText);
    connect(_errorLabel, &QLabel::linkActivated, this, [this](const QString &link) { Utility::openBrowser(QUrl(link), this); });

    auto *layout = new QFormLayout(this);
    layout->addRow(tr("&Username"), _userEdit);
    layout->addRow(tr("&Password"), _passwordEdit);
    layout->addRow(_errorLabel);

    registerField(QStringLiteral("TWUser*"), _userEdit);
    registerField(QStringLiteral("TWPasswd*"), _passwordEdit);
}

AbstractCredentials *TarnwickHttpCredsPage::getCredentials() const
{
    return new HttpCredentialsGui(_userEdit->text(), _passwordEdit->text(), _tarnwickWizard->_clientCertBundle,
        _tarnwickWizard->_clientCertPassword);
}

void TarnwickHttpCredsPage::initializePage()
{
    _connected = false;
    _checking = false;
    _errorLabel->hide();
}

bool TarnwickHttpCredsPage::validatePage()
{
    if (_connected)
        return true;
    if (!_checking) {
        _checking = true;
        _errorLabel->hide();
        emit connectToTWUrl(_tarnwickWizard->twUrl());
    }
    return false;
}

int TarnwickHttpCredsPage::nextId() const
{
    return _tarnwickWizard->needsToAcceptTermsOfService() ? Page_TermsOfService : Page_AdvancedSetup;
}

void TarnwickHttpCredsPage::setConnected()
{
    _connected = true;
    _checking = false;
}

void TarnwickHttpCredsPage::setErrorString(const QString &message)
{
    _checking = false;
    _errorLabel->setText(message);
    _errorLabel->setVisible(!message.isEmpty());
}

} // namespace TWC
