#include "wizard/webviewpage.h"

#include "theme.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"

namespace TWC {

using namespace WizardCommon;

WebViewPage::WebViewPage(TarnwickWizard *wizard)
    : AbstractCredentialsWizardPage(wizard)
    , _tarnwickWizard(wizard)
{
    setObjectName(QStringLiteral("webViewPage"));
    setTitle(titleTemplate().arg(tr("Connect to %1").arg(Theme::instance()->appNameGUI())));
    setSubTitle(subTitleTemplate().arg(tr("Login in the browser window")));
}

AbstractCredentials *WebViewPage::getCredentials() const
{
    return nullptr;
}

int WebViewPage::nextId() const
{
    return _tarnwickWizard->needsToAcceptTermsOfService() ? Page_TermsOfService : Page_AdvancedSetup;
}

void WebViewPage::setConnected()
{
}

} // namespace TWC
