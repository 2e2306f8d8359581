#include "wizard/tarnwicksetupwizard.h"

#include "account.h"
#include "accountmanager.h"
#include "configfile.h"
#include "creds/credentialsfactory.h"
#include "folders/folderman.h"
#include "tarnwickgui.h"
#include "theme.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"

#include <QDir>

namespace TWC {

namespace {
QPointer<TarnwickSetupWizard> &runningDriver()
{
    static QPointer<TarnwickSetupWizard> driver;
    return driver;
}
} // namespace

TarnwickSetupWizard::TarnwickSetupWizard(QObject *parent)
    : QObject(parent)
    , _tarnWickWizard(new TarnwickWizard)
    , _remoteFolder(Theme::instance()->defaultServerFolder())
{
    connect(_tarnWickWizard, &TarnwickWizard::determineAuthType, this, &TarnwickSetupWizard::slotCheckServer);
    connect(_tarnWickWizard, &TarnwickWizard::connectToTWUrl, this, &TarnwickSetupWizard::slotConnectToTWUrl);
    connect(_tarnWickWizard, &TarnwickWizard::createLocalAndRemoteFolders, this,
        &TarnwickSetupWizard::slotCreateLocalAndRemoteFolders);
    connect(_tarnWickWizard, &TarnwickWizard::basicSetupFinished, this, &TarnwickSetupWizard::slotAssistantFinished,
        Qt::QueuedConnection);
    connect(_tarnWickWizard, &QDialog::finished, this, &QObject::deleteLater);
    connect(_tarnWickWizard, &TarnwickWizard::skipFolderConfiguration, this,
        &TarnwickSetupWizard::slotSkipFolderConfiguration);
}

TarnwickSetupWizard::~TarnwickSetupWizard()
{
    _tarnWickWizard->deleteLater();
}

void TarnwickSetupWizard::runWizard(QObject *obj, const char *amember, QWidget *parent)
{
    const ConfigFile cfg;
    if (const QString overrideUrl = cfg.overrideServerUrl(); !overrideUrl.isEmpty()) {
        Theme *theme = Theme::instance();
        theme->setOverrideServerUrl(overrideUrl);
        theme->setForceOverrideServerUrl(true);
        theme->setVfsEnabled(cfg.isVfsEnabled());
        theme->setStartLoginFlowAutomatically(true);
    }

    if (TarnwickSetupWizard *running = runningDriver()) {
        qCInfo(lcWizard) << "Raising the running account setup wizard";
        tarnWickGui::raiseDialog(running->_tarnWickWizard);
        return;
    }

    qCInfo(lcWizard) << "Starting the account setup wizard";
    auto *driver = new TarnwickSetupWizard(parent);
    runningDriver() = driver;
    connect(driver, SIGNAL(tarnWickWizardDone(int)), obj, amember);
    connect(driver->_tarnWickWizard, &TarnwickWizard::wizardClosed, obj, [] { runningDriver().clear(); });
    if (FolderMan *folderMan = FolderMan::instance())
        folderMan->setSyncEnabled(false);
    driver->startWizard();
}

bool TarnwickSetupWizard::bringWizardToFrontIfVisible()
{
    TarnwickSetupWizard *running = runningDriver();
    if (!running)
        return false;
    tarnWickGui::raiseDialog(running->_tarnWickWizard);
    return true;
}

TarnwickWizard *TarnwickSetupWizard::runningWizardForTests()
{
    TarnwickSetupWizard *running = runningDriver();
    return running ? running->_tarnWickWizard : nullptr;
}

void TarnwickSetupWizard::startWizard()
{
    AccountPtr account = AccountManager::createAccount();
    account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));

    const Theme *theme = Theme::instance();
    const QString serverUrl = theme->multipleOverrideServers() ? QString() : theme->overrideServerUrl();
    account->setUrl(QUrl(serverUrl));
    _tarnWickWizard->setAccount(account);
    _tarnWickWizard->setTWUrl(account->url().toString());

    _remoteFolder = theme->defaultServerFolder();
    QString localFolder = theme->defaultClientFolder();
    if (QDir(localFolder).isRelative())
        localFolder = QDir::homePath() + QLatin1Char('/') + localFolder;
    _tarnWickWizard->setProperty("localFolder", localFolder);
    if (const QString overrideLocalDir = ConfigFile().overrideLocalDir(); !overrideLocalDir.isEmpty())
        _tarnWickWizard->setProperty("localFolder", overrideLocalDir);
    _tarnWickWizard->setRemoteFolder(_remoteFolder);

    _tarnWickWizard->setStartId(WizardCommon::Page_ServerSetup);
    _tarnWickWizard->restart();
    _tarnWickWizard->adjustWizardSize();
    _tarnWickWizard->open();
    _tarnWickWizard->raise();
}

} // namespace TWC
