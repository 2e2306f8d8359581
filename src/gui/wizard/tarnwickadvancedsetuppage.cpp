#include "wizard/tarnwickadvancedsetuppage.h"

#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QVBoxLayout>

namespace TWC {

using namespace WizardCommon;

TarnwickAdvancedSetupPage::TarnwickAdvancedSetupPage(TarnwickWizard *wizard)
    : QWizardPage(wizard)
    , _tarnwickWizard(wizard)
    , _errorLabel(new QLabel(this))
    , _syncFromScratch(new QCheckBox(tr("Start a &clean sync (Erases the local folder!)"), this))
{
    setObjectName(QStringLiteral("tarnwickAdvancedSetupPage"));
    setTitle(titleTemplate().arg(tr("Setup local folder options")));
    setSubTitle(subTitleTemplate().arg(tr("Local folder")));
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    initErrorLabel(_errorLabel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_syncFromScratch);
    layout->addWidget(_errorLabel);
    layout->addStretch();
    registerField(QStringLiteral("TWSyncFromScratch"), _syncFromScratch);
    setFinalPage(true);
}

int TarnwickAdvancedSetupPage::nextId() const
{
    return -1;
}

bool TarnwickAdvancedSetupPage::isComplete() const
{
    return !_checking;
}

void TarnwickAdvancedSetupPage::initializePage()
{
    _created = false;
    _checking = false;
    _errorLabel->hide();
    wizard()->setButtonText(QWizard::FinishButton, tr("Connect"));
}

bool TarnwickAdvancedSetupPage::validatePage()
{
    if (_created)
        return true;
    if (!_checking) {
        _checking = true;
        _errorLabel->hide();
        emit completeChanged();
        emit createLocalAndRemoteFolders(localFolder(), _remoteFolder);
    }
    return false;
}

QString TarnwickAdvancedSetupPage::localFolder() const
{
    return QDir::fromNativeSeparators(_tarnwickWizard->property("localFolder").toString());
}

void TarnwickAdvancedSetupPage::setRemoteFolder(const QString &remoteFolder)
{
    if (!remoteFolder.isEmpty())
        _remoteFolder = remoteFolder;
}

void TarnwickAdvancedSetupPage::directoriesCreated()
{
    _created = true;
    _checking = false;
    emit completeChanged();
}

void TarnwickAdvancedSetupPage::setErrorString(const QString &message)
{
    _checking = false;
    _errorLabel->setText(message);
    _errorLabel->setVisible(!message.isEmpty());
    emit completeChanged();
}

void TarnwickAdvancedSetupPage::slotStyleChanged()
{
}

} // namespace TWC
