#include "wizard/termsofservicewizardpage.h"

#include "wizard/wizardcommon.h"

namespace TWC {

using namespace WizardCommon;

TermsOfServiceWizardPage::TermsOfServiceWizardPage()
{
    setObjectName(QStringLiteral("termsOfServicePage"));
    setTitle(titleTemplate().arg(tr("Terms of Service")));
    setSubTitle(subTitleTemplate().arg(tr("Please accept the terms of service of your server")));
}

int TermsOfServiceWizardPage::nextId() const
{
    return Page_AdvancedSetup;
}

} // namespace TWC
