#pragma once

#include "accountmanager.h"
#include "clientproxy.h"
#include "qtsingleapplication.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcApplication)

class AccountState;
class FolderMan;
class ShellExtensionsServer;
class Theme;
class tarnWickGui;

// The tray program's application object. In the first instance its
// constructor builds the running system in a fixed order and its clean-up and
// destructor take it down again; a later instance only reads its options and
// leaves the rest to main, which forwards them.
class Application : public SharedTools::QtSingleApplication {
    Q_OBJECT
public:
    // Answers the settings warning of a version change: true to go on.
    using AskToContinue = std::function<bool(const QString &text)>;

    Application(int &argc, char **argv);
    ~Application() override;

    bool giveHelp() const { return _helpOnly; }
    bool versionOnly() const { return _versionOnly; }
    bool backgroundMode() const { return _backgroundMode; }
    // An override option was stored; the process ends without starting up.
    bool overridesStored() const { return _overridesStored; }
    void showHelp();
    void showVersion();
    void showMainDialog();

    // The command line as given, with a secret that was read from standard
    // input ("--apppassword -") in place of the "-": what a later instance forwards.
    QStringList commandLine() const { return _commandLine; }

    // The inter-instance message texts.
    static QString showMainDialogMessage();
    static QString parseOptionsMessage(const QStringList &arguments);
    // Joins with "|"; a "|" or "\" inside an argument is escaped with "\".
    static QString joinForwardedArguments(const QStringList &arguments);
    static QStringList splitForwardedArguments(const QString &joined);
    // The arguments with the values of secret options replaced, for the log.
    static QStringList redactedArguments(const QStringList &arguments);

    static QString helpText();
    // The notice after an import from a legacy client.
    static QString legacyImportNotice(const QStringList &accountNames, int folderCount);

    // Moves the settings folder of an older installation into place.
    static void moveLegacySettingsFolder();
    // Backs the settings up and removes what a newer version wrote once
    // `askToContinue` agrees; false when the user chose to quit.
    static bool configVersionMigration(const AskToContinue &askToContinue);

public slots:
    void slottarnWickWizardDone(int result);
    void slotCrash();
    void openVirtualFile(const QString &filename);
    void tryTrayAgain();
    void slotParseMessage(const QString &message, QObject *socket);
    void slotCheckConnection();
    void slotCleanup();
    void slotAccountStateAdded(TWC::AccountState *accountState);
    void slotAccountStateRemoved(TWC::AccountState *accountState);
    void slotSystemOnlineConfigurationChanged();
    void slotGuiIsShowingSettings();

signals:
    void isShowingSettingsDialog();
    void systemPaletteChanged();

protected:
    bool event(QEvent *event) override;

private:
    enum class OptionSource {
        StartUp,
        // Sent by a later instance: start-up-only options are skipped, and a
        // bad option drops the message instead of ending the program.
        Forwarded,
    };

    // False with `error` set on a bad option.
    bool parseOptions(const QStringList &arguments, OptionSource source, QString *error);
    void setupLogging();
    // An edit-locally link and an account given on the command line, once the GUI is up.
    void handleStartRequests();
    void setupTranslations();
    void setupAccountsAndFolders();
    AccountManager::AccountsRestoreResult restoreLegacyAccount();

    Theme *_theme;
    bool _helpOnly = false;
    bool _versionOnly = false;
    bool _showLogWindow = false;
    bool _quitInstance = false;
    QString _logFile;
    QString _logDir;
    int _logExpire = 0;
    bool _logFlush = false;
    bool _logDebug = false;
    bool _backgroundMode = false;
    bool _overridesStored = false;
    QElapsedTimer _startedAt;
    QUrl _editFileLocallyUrl;
    ClientProxy _proxy;
    QTimer _checkConnectionTimer;
    QString _overrideServerUrl;
    QString _overrideLocalDir;
    QString _userEnforcedLanguage;
    QStringList _commandLine;
    std::unique_ptr<FolderMan> _folderManager;
    std::unique_ptr<ShellExtensionsServer> _shellExtensionsServer;
    QPointer<tarnWickGui> _gui;
};

} // namespace TWC
