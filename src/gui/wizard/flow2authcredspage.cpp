#include "wizard/flow2authcredspage.h"

#include "account.h"
#include "creds/credentialsfactory.h"
#include "creds/webflowcredentials.h"
#include "theme.h"
#include "wizard/flow2authwidget.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"

#include <QLoggingCategory>
#include <QVBoxLayout>

namespace TWC {

Q_LOGGING_CATEGORY(lcFlow2AuthCredsPage, "quillmere.gui.wizard.flow2authcredspage", QtInfoMsg)

using namespace WizardCommon;

Flow2AuthCredsPage::Flow2AuthCredsPage()
    : _flow2AuthWidget(new Flow2AuthWidget)
    , _layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("flow2AuthCredsPage"));
    setTitle(titleTemplate().arg(tr("Connect to %1").arg(Theme::instance()->appNameGUI())));
    setSubTitle(subTitleTemplate().arg(tr("Login in your browser")));
    _layout->addWidget(_flow2AuthWidget);

    connect(_flow2AuthWidget, &Flow2AuthWidget::authResult, this, &Flow2AuthCredsPage::slotFlow2AuthResult);
    connect(this, &Flow2AuthCredsPage::styleChanged, _flow2AuthWidget, &Flow2AuthWidget::slotStyleChanged);
    connect(this, &Flow2AuthCredsPage::pollNow, _flow2AuthWidget, &Flow2AuthWidget::slotPollNow);
}

void Flow2AuthCredsPage::initializePage()
{
    auto *tarnwickWizard = qobject_cast<TarnwickWizard *>(wizard());
    if (!tarnwickWizard || !tarnwickWizard->account())
        return;
    _testing = false;
    tarnwickWizard->account()->setCredentials(CredentialsFactory::create(QStringLiteral("http")));
    _flow2AuthWidget->startAuth(tarnwickWizard->account().data());
    _flow2AuthWidget->slotStyleChanged();
}

void Flow2AuthCredsPage::cleanupPage()
{
    if (wizard())
        wizard()->show();
    _flow2AuthWidget->resetAuth();
    _testing = false;
    _appPassword.clear();
    _user.clear();
}

bool Flow2AuthCredsPage::isComplete() const
{
    return false;
}

int Flow2AuthCredsPage::nextId() const
{
    const auto *tarnwickWizard = qobject_cast<const TarnwickWizard *>(wizard());
    return tarnwickWizard && tarnwickWizard->needsToAcceptTermsOfService() ? Page_TermsOfService : Page_AdvancedSetup;
}

AbstractCredentials *Flow2AuthCredsPage::getCredentials() const
{
    const auto *tarnwickWizard = qobject_cast<const TarnwickWizard *>(wizard());
    if (!tarnwickWizard)
        return new WebFlowCredentials(_user, _appPassword);
    return new WebFlowCredentials(_user, _appPassword, tarnwickWizard->_clientSslCertificate,
        tarnwickWizard->_clientSslKey, tarnwickWizard->_clientSslCaCertificates);
}

void Flow2AuthCredsPage::setConnected()
{
    if (auto *tarnwickWizard = qobject_cast<TarnwickWizard *>(wizard()))
        tarnwickWizard->bringToTop();
}

void Flow2AuthCredsPage::slotFlow2AuthResult(
    Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword)
{
    Q_UNUSED(errorString)
    switch (result) {
    case Flow2Auth::NotSupported:
    case Flow2Auth::Error:
        // The widget shows the message.
        if (wizard())
            wizard()->show();
        break;
    case Flow2Auth::LoggedIn: {
        // One connection test at a time: a second login result waits for the first test's end.
        if (_testing) {
            qCWarning(lcFlow2AuthCredsPage) << "A login is being tested already; this result is ignored";
            break;
        }
        _testing = true;
        _user = user;
        _appPassword = appPassword;
        const auto *tarnwickWizard = qobject_cast<const TarnwickWizard *>(wizard());
        if (tarnwickWizard && tarnwickWizard->account())
            emit connectToTWUrl(tarnwickWizard->account()->url().toString());
        break;
    }
    }
}

void Flow2AuthCredsPage::slotPollNow()
{
    emit pollNow();
}

void Flow2AuthCredsPage::slotStyleChanged()
{
    emit styleChanged();
}

} // namespace TWC
