#include "application.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "accountsetupcommandlinemanager.h"
#include "configfile.h"
#include "integration/editlocallymanager.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "logger.h"
#include "socketapi/shellextensionsserver.h"
#include "socketapi/socketapi.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "theme.h"
#include "updater/updater.h"
#include "utility.h"
#include "vfs.h"
#include "wizard/tarnwicksetupwizard.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QMetaEnum>
#include <QNetworkInformation>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

namespace TWC {

// Settings folder and version migration

void Application::moveLegacySettingsFolder()
{
    QString oldDir
        = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/veldora");
    if (oldDir.endsWith(QLatin1Char('/')))
        oldDir.chop(1);
    if (!QFileInfo(oldDir).isDir())
        return;
    QString newDir = ConfigFile().configPath();
    if (newDir.endsWith(QLatin1Char('/')))
        newDir.chop(1);
    // Where the configuration and data locations coincide the settings are
    // already in place: moving the folder onto itself would only fail.
    if (QFileInfo(oldDir).canonicalFilePath() == QFileInfo(newDir).canonicalFilePath())
        return;

    qCInfo(lcApplication) << "Migrating old config from" << oldDir << "to" << newDir;
    if (QDir().rename(oldDir, newDir))
        return;
    qCWarning(lcApplication) << "Failed to move the old config directory to its new location (" << oldDir << "to"
                             << newDir << ")";
    if (!QFileInfo(newDir).isDir() && !QDir().mkpath(newDir))
        return;
    const QStringList files = QDir(oldDir).entryList(QDir::Files | QDir::Hidden);
    qCInfo(lcApplication) << "Will move the individual files" << files;
    for (const QString &name : files) {
        if (!QFile::rename(oldDir + QLatin1Char('/') + name, newDir + QLatin1Char('/') + name))
            qCWarning(lcApplication) << "Fallback move of " << name << "also failed";
    }
}

bool Application::configVersionMigration(const AskToContinue &askToContinue)
{
    ConfigFile cfg;
    if (!cfg.shouldTryToMigrate()) {
        qCInfo(lcApplication)
            << "This is not an upgrade/downgrade/migration. Proceed to read current application config file.";
        cfg.setMigrationPhase(ConfigFile::Done);
        return true;
    }
    cfg.setMigrationPhase(ConfigFile::SetupConfigFile);
    QStringList deleteKeys;
    QStringList ignoreKeys;
    AccountManager::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
    FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
    qCDebug(lcApplication) << "Migration is in progress:" << cfg.isMigrationInProgress();

    qCInfo(lcApplication) << "Version changed. Removing updater settings from config.";
    cfg.cleanUpdaterConfiguration();

    // So that the start-up entry names the program that runs now.
    const bool launch = cfg.launchOnSystemStartup();
    cfg.setLaunchOnSystemStartup(launch);
    Utility::setLaunchOnStartup(Theme::instance()->appName(), Theme::instance()->appNameGUI(), launch);

    cfg.setPromptDeleteFiles(false);

    QStringList backups;
    const QDir configDir(cfg.configPath());
    const QFileInfoList cfgFiles
        = configDir.entryInfoList({ QStringLiteral("*.cfg") }, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &file : cfgFiles) {
        backups.append(cfg.backup(file.fileName()));
        if (file.absoluteFilePath() != QFileInfo(cfg.configFile()).absoluteFilePath()
            && !QFile::rename(file.absoluteFilePath(), cfg.configFile())) {
            qCWarning(lcApplication) << "Failed to rename configuration file from" << file.absoluteFilePath() << "to"
                                     << cfg.configFile();
        }
    }

    if (cfg.showConfigBackupWarning() && !backups.isEmpty()) {
        const QString versionKind = cfg.isDowngrade()
            ? QCoreApplication::translate("TWC::Application", "newer", "newer software version")
            : QCoreApplication::translate("TWC::Application", "older", "older software version");
        const QString consequence = deleteKeys.isEmpty() ? QCoreApplication::translate("TWC::Application", "ignoring")
                                                         : QCoreApplication::translate("TWC::Application", "deleting");
        const QString text = QCoreApplication::translate("TWC::Application",
            "Some settings were configured in %1 versions of this client and use features that are not "
            "available in this version.<br><br>Continuing will mean <b>%2 these settings</b>.<br><br>The "
            "current configuration file was already backed up to <i>%3</i>.")
                                 .arg(versionKind, consequence, backups.join(QStringLiteral("<br>")));
        if (!askToContinue(text))
            return false;
    }

    if (!deleteKeys.isEmpty()) {
        QSettings settings(cfg.configFile(), QSettings::IniFormat);
        for (const QString &key : std::as_const(deleteKeys)) {
            settings.remove(key);
            qCInfo(lcApplication) << "Migration: removed" << key << "key from settings.";
        }
    }

    cfg.setClientPreviousVersionString(cfg.clientVersionString());
    cfg.setClientVersionString(Theme::instance()->version());
    return true;
}

} // namespace TWC
