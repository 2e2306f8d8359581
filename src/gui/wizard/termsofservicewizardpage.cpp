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
    // Going forward leaves a page without cleanupPage: the wizard's current page tells.
    connect(_tarnwickWizard, &QWizard::currentIdChanged, this, &TermsOfServiceWizardPage::currentPageChanged,
        Qt::UniqueConnection);
    leave();
    enter(true);
}

void TermsOfServiceWizardPage::enter(bool first)
{
    if (_entered || !_tarnwickWizard)
        return;
    _entered = true;
    _checking = false;
    _termsOfServiceChecker = new TermsOfServiceChecker(_tarnwickWizard->account(), this);
    connect(_termsOfServiceChecker, &TermsOfServiceChecker::done, this, &TermsOfServiceWizardPage::termsOfServiceChecked);
    _termsOfServiceCheckWidget->setUrl(_tarnwickWizard->account() ? _tarnwickWizard->account()->url() : QUrl());
    _termsOfServiceCheckWidget->slotStyleChanged();
    if (first)
        _termsOfServiceCheckWidget->start();
    else
        _termsOfServiceCheckWidget->resume();
    connect(_tarnwickWizard, &TarnwickWizard::onActivate, this, &TermsOfServiceWizardPage::slotPollNow, Qt::UniqueConnection);
}

void TermsOfServiceWizardPage::leave()
{
    if (_tarnwickWizard)
        disconnect(_tarnwickWizard, &TarnwickWizard::onActivate, this, &TermsOfServiceWizardPage::slotPollNow);
    // No countdown runs while the page is away, and no check that is under way answers.
    _termsOfServiceCheckWidget->stop();
    if (_termsOfServiceChecker) {
        disconnect(_termsOfServiceChecker, nullptr, this, nullptr);
        _termsOfServiceChecker->deleteLater();
    }
    _termsOfServiceChecker = nullptr;
    _checking = false;
    _entered = false;
}

bool TermsOfServiceWizardPage::isCurrent() const
{
    return _tarnwickWizard && _tarnwickWizard->currentPage() == this;
}

void TermsOfServiceWizardPage::currentPageChanged()
{
    if (isCurrent())
        enter(false); // back here from a later page
    else
        leave();
}

void TermsOfServiceWizardPage::cleanupPage()
{
    leave();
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
    // One check at a time, and only while the page is shown.
    if (!_termsOfServiceChecker || !_entered || _checking || !isCurrent())
        return;
    _checking = true;
    _termsOfServiceChecker->start();
}

void TermsOfServiceWizardPage::termsOfServiceChecked()
{
    _checking = false;
    // An answer acts only on the page it was asked for, while that page is shown.
    if (!_termsOfServiceChecker || !_entered || !isCurrent() || sender() != _termsOfServiceChecker.data())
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
