#include "wizard/termsofservicewizardpage.h"

#include "account.h"
#include "connectionvalidator.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/termsofservicecheckwidget.h"
#include "wizard/wizardcommon.h"

#include <QVBoxLayout>

namespace TWC {

using namespace WizardCommon;

TermsOfServiceWizardPage::TermsOfServiceWizardPage()
    : _layout(new QVBoxLayout(this))
    , _termsOfServiceCheckWidget(new TermsOfServiceCheckWidget)
{
    setObjectName(QStringLiteral("termsOfServicePage"));
    setTitle(titleTemplate().arg(tr("Terms of Service")));
    setSubTitle(subTitleTemplate().arg(tr("Please accept the terms of service of your server")));
    _layout->addWidget(_termsOfServiceCheckWidget);
    connect(this, &TermsOfServiceWizardPage::styleChanged, _termsOfServiceCheckWidget,
        &TermsOfServiceCheckWidget::slotStyleChanged);
    connect(_termsOfServiceCheckWidget, &TermsOfServiceCheckWidget::pollNow, this, &TermsOfServiceWizardPage::slotPollNow);
}

void TermsOfServiceWizardPage::initializePage()
{
    _tarnwickWizard = qobject_cast<TarnwickWizard *>(wizard());
    if (!_tarnwickWizard)
        return;
    _termsOfServiceChecker = new TermsOfServiceChecker(_tarnwickWizard->account(), this);
    connect(_termsOfServiceChecker, &TermsOfServiceChecker::done, this, &TermsOfServiceWizardPage::termsOfServiceChecked);
    _termsOfServiceCheckWidget->setUrl(_tarnwickWizard->account() ? _tarnwickWizard->account()->url() : QUrl());
    _termsOfServiceCheckWidget->slotStyleChanged();
    _termsOfServiceCheckWidget->start();
    connect(_tarnwickWizard, &TarnwickWizard::onActivate, this, &TermsOfServiceWizardPage::slotPollNow, Qt::UniqueConnection);
}

void TermsOfServiceWizardPage::cleanupPage()
{
    if (_tarnwickWizard)
        disconnect(_tarnwickWizard, &TarnwickWizard::onActivate, this, &TermsOfServiceWizardPage::slotPollNow);
    // No countdown runs while the page is away.
    _termsOfServiceCheckWidget->stop();
    if (_termsOfServiceChecker)
        _termsOfServiceChecker->deleteLater();
    _termsOfServiceChecker = nullptr;
}

bool TermsOfServiceWizardPage::isComplete() const
{
    return false;
}

int TermsOfServiceWizardPage::nextId() const
{
    return Page_AdvancedSetup;
}

void TermsOfServiceWizardPage::slotPollNow()
{
    if (_termsOfServiceChecker)
        _termsOfServiceChecker->start();
}

void TermsOfServiceWizardPage::termsOfServiceChecked()
{
    if (!_termsOfServiceChecker)
        return;
    // A check that got no answer proves nothing: the terms count as unsigned until a real answer says so.
    if (_termsOfServiceChecker->needToSign() || _termsOfServiceChecker->checkFailed()) {
        _termsOfServiceCheckWidget->termsNotAcceptedYet();
        return;
    }
    if (_tarnwickWizard)
        _tarnwickWizard->successfulStep();
}

} // namespace TWC
