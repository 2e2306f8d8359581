#include "wizard/flow2authcredspage.h"

#include "theme.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"

namespace TWC {

using namespace WizardCommon;

Flow2AuthCredsPage::Flow2AuthCredsPage()
{
    setObjectName(QStringLiteral("flow2AuthCredsPage"));
    setTitle(titleTemplate().arg(tr("Connect to %1").arg(Theme::instance()->appNameGUI())));
    setSubTitle(subTitleTemplate().arg(tr("Login in your browser")));
}

AbstractCredentials *Flow2AuthCredsPage::getCredentials() const
{
    return nullptr;
}

int Flow2AuthCredsPage::nextId() const
{
    const auto *tarnwickWizard = qobject_cast<const TarnwickWizard *>(wizard());
    return tarnwickWizard && tarnwickWizard->needsToAcceptTermsOfService() ? Page_TermsOfService : Page_AdvancedSetup;
}

void Flow2AuthCredsPage::setConnected()
{
}

void Flow2AuthCredsPage::slotPollNow()
{
}

void Flow2AuthCredsPage::slotStyleChanged()
{
}

} // namespace TWC
