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

namespace {

QString applicationTrPath()
{
    const QString devTrPath = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/gui/");
    if (QDir(devTrPath).exists()) {
        qCWarning(lcApplication) << "Running from build location! Translations may be incomplete!";
        return devTrPath;
    }
    return QCoreApplication::applicationDirPath() + QStringLiteral("/i18n/");
}

QString plural(int count, const char *one, const char *several, const char *comment)
{
    return count == 1 ? QCoreApplication::translate("TWC::Application", one, comment)
                      : QCoreApplication::translate("TWC::Application", several, comment, count);
}

} // namespace

// Logging and translations

void Application::setupLogging()
{
    Logger *logger = Logger::instance();
    const ConfigFile cfg;
    logger->setLogFile(_logFile);
    if (_logFile.isEmpty())
        logger->setLogDir(_logDir.isEmpty() ? cfg.logDir() : _logDir);
    logger->setLogExpire(_logExpire > 0 ? _logExpire : cfg.logExpire());
    logger->setLogFlush(_logFlush || cfg.logFlush());
    logger->setLogDebug(_logDebug || cfg.logDebug());
    if (!logger->isLoggingToFile() && cfg.automaticLogDir())
        logger->setupTemporaryFolderLogDir();
    logger->enterNextLogFile(QStringLiteral("quillmere.log"), Logger::LogType::Log);
    logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::LogType::DeleteLog);

    qCInfo(lcApplication) << "##################" << _theme->appName() << "locale:" << QLocale::system().name()
                          << "ui_lang:" << property("ui_lang") << "version:" << _theme->version()
                          << "os:" << Utility::platformName();
    qCInfo(lcApplication) << "Arguments:" << redactedArguments(_commandLine);
}

void Application::setupTranslations()
{
    const QStringList uiLanguages = QLocale::system().uiLanguages();
    qCInfo(lcApplication) << "System UI languages are:" << uiLanguages;

    QString language = ConfigFile().language();
    if (language.isEmpty())
        language = _theme->enforcedLocale();
    if (language.isEmpty() && !uiLanguages.isEmpty())
        language = QString(uiLanguages.first()).replace(QLatin1Char('-'), QLatin1Char('_'));
    if (language == QLatin1String("zh_Hans"))
        language = QStringLiteral("zh_CN");
    else if (language == QLatin1String("zh_Hant"))
        language = QStringLiteral("zh_TW");
    qCInfo(lcApplication) << "selected application language:" << language;

    auto *translator = new QTranslator(this);
    auto *qtTranslator = new QTranslator(this);
    auto *qtkeychainTranslator = new QTranslator(this);

    const QString trPath = applicationTrPath();
    if (!QDir(trPath).exists()) {
        qCWarning(lcApplication) << trPath
                                 << "folder containing translations is missing. Impossible to load translations";
        return;
    }
    const QString trFile = QStringLiteral("client_") + language;
    qCDebug(lcApplication) << "trying to load" << language << "in" << trFile << "from" << trPath;
    if (translator->load(trFile, trPath) || language.startsWith(QLatin1String("en"))) {
        qCInfo(lcApplication) << "Using" << language << "translation";
        setProperty("ui_lang", language);
        const QString qtTrPath = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        const QString qtTrFile = QStringLiteral("qt_") + language;
        const QString qtBaseTrFile = QStringLiteral("qtbase_") + language;
        if (!qtTranslator->load(qtTrFile, qtTrPath) && !qtTranslator->load(qtTrFile, trPath)
            && !qtTranslator->load(qtBaseTrFile, qtTrPath) && !qtTranslator->load(qtBaseTrFile, trPath)) {
            qCDebug(lcApplication) << "impossible to load Qt translation catalog" << qtBaseTrFile;
        }
        const QString qtkeychainTrFile = QStringLiteral("qtkeychain_") + language;
        if (!qtkeychainTranslator->load(qtkeychainTrFile, qtTrPath)
            && !qtkeychainTranslator->load(qtkeychainTrFile, trPath)) {
            qCDebug(lcApplication) << "impossible to load QtKeychain translation catalog" << qtkeychainTrFile;
        }
        for (auto *loaded : { translator, qtTranslator, qtkeychainTranslator }) {
            if (!loaded->isEmpty())
                installTranslator(loaded);
        }
    } else {
        qCWarning(lcApplication) << "translation catalog failed to load";
        qCDebug(lcApplication) << "folder content" << QDir(trPath).entryList().join(QStringLiteral(", "));
    }
    if (!property("ui_lang").isValid())
        setProperty("ui_lang", QStringLiteral("C"));
}

// Accounts and folders

void Application::setupAccountsAndFolders()
{
    _folderManager = std::make_unique<FolderMan>();
    ConfigFile().setMigrationPhase(ConfigFile::SetupUsers);
    const auto result = restoreLegacyAccount();
    const QString resultName
        = QString::fromLatin1(QMetaEnum::fromType<AccountManager::AccountsRestoreResult>().valueToKey(result));
    if (result == AccountManager::AccountsRestoreFailure || result == AccountManager::AccountsNotFound) {
        qCWarning(lcApplication) << "Migration result: " << resultName;
        qCWarning(lcApplication)
            << "No accounts were migrated, prompting user to set up accounts and folders from scratch.";
        ConfigFile().setMigrationPhase(ConfigFile::Done);
        return;
    }

    ConfigFile().setMigrationPhase(ConfigFile::SetupFolders);
    const int foldersCount = _folderManager->setupFolders();
    _folderManager->setSyncEnabled(true);
    const auto accounts = AccountManager::instance()->accounts();
    QStringList names;
    for (const auto &state : accounts)
        names.append(state->account()->prettyName());

    if (result == AccountManager::AccountsRestoreSuccessFromLegacyVersion && _theme->displayLegacyImportDialog()
        && !AccountManager::instance()->forceLegacyImport() && !accounts.isEmpty()) {
        auto *box
            = new QMessageBox(QMessageBox::Information, tr("Legacy import"), legacyImportNotice(names, foldersCount));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }

    QStringList lines;
    for (const QString &name : std::as_const(names))
        lines.append(QStringLiteral("- ") + name);
    qCWarning(lcApplication) << "Account(s) setup result:" << resultName << foldersCount << "folder(s) migrated"
                             << accounts.size() << "account(s) migrated:" << lines.join(QLatin1Char('\n'));
}

QString Application::legacyImportNotice(const QStringList &accountNames, int folderCount)
{
    QStringList lines;
    for (const QString &name : accountNames)
        lines.append(QStringLiteral("- ") + name);
    return QCoreApplication::translate("TWC::Application", "Imported %1 and %2 from a legacy desktop client.\n%3",
        "number of accounts and folders imported. list of users.")
        .arg(plural(int(accountNames.size()), "1 account", "%n accounts", "number of accounts imported"),
            plural(folderCount, "1 folder", "%n folders", "number of folders imported"), lines.join(QLatin1Char('\n')));
}

AccountManager::AccountsRestoreResult Application::restoreLegacyAccount()
{
    const bool allowLegacy = ConfigFile().overrideServerUrl().isEmpty();
    auto result = AccountManager::instance()->restore(allowLegacy);
    if (result != AccountManager::AccountsRestoreFailure)
        return result;
    Utility::sleep(5);
    result = AccountManager::instance()->restore(allowLegacy);
    if (result != AccountManager::AccountsRestoreFailure)
        return result;
    qCCritical(lcApplication) << "Could not read the account settings, quitting";
    QMessageBox::critical(nullptr, tr("Error accessing the configuration file"),
        tr("There was an error while accessing the configuration file at %1. Please make sure the file can be "
           "accessed by your system account.")
            .arg(ConfigFile().configFile()),
        QMessageBox::Ok);
    QTimer::singleShot(0, this, &QApplication::quit);
    return AccountManager::AccountsRestoreFailure;
}

} // namespace TWC
