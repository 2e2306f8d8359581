#pragma once

#include "accountfwd.h"
#include "wizard/wizardproxysettingsdialog.h"

#include <QJsonObject>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkReply;
class QWidget;

namespace TWC {

class AccountState;
class TarnwickWizard;

// Drives the account wizard: finds the server behind the typed address, asks it for the
// authentication type, tests the credentials, and reports the wizard's result once.
class TarnwickSetupWizard : public QObject {
    Q_OBJECT
public:
    ~TarnwickSetupWizard() override;

    // Starts the wizard (or raises a running one); its result, an int, goes
    // to `amember` of `obj`.
    static void runWizard(QObject *obj, const char *amember, QWidget *parent = nullptr);
    // Raises a running wizard; false when none runs.
    static bool bringWizardToFrontIfVisible();

    // The running driver's wizard, for tests; null when none runs.
    static TarnwickWizard *runningWizardForTests();

    // The authenticated connection test; also run again after an accepted redirect.
    void testTarnWickConnect();

    // Whether a plain-HTTP retry may be offered after this failed reply.
    static bool unencryptedRetryAdvised(QNetworkReply *reply);

signals:
    void tarnWickWizardDone(int result);

private slots:
    void slotCheckServer(const QUrl &url, const TWC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);
    void slotSystemProxyLookupDone(const QNetworkProxy &proxy);
    void slotFindServer();
    void slotFindServerBehindRedirect();
    void slotFoundServer(const QUrl &url, const QJsonObject &info);
    void slotNoServerFound(QNetworkReply *reply);
    void slotNoServerFoundTimeout(const QUrl &url);
    void slotDetermineAuthType();
    void slotConnectToTWUrl(const QString &url);
    void slotAuthError();
    void slotCreateLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
    void slotRemoteFolderExists(QNetworkReply *reply);
    void slotCreateRemoteFolderFinished(QNetworkReply *reply);
    void slotAssistantFinished(int result);
    void slotSkipFolderConfiguration();
    // The answer that is not a listing: a terms-of-service 403, or a failure.
    void checkTermsOfService(QNetworkReply *reply);

private:
    explicit TarnwickSetupWizard(QObject *parent = nullptr);

    void startWizard();
    void startCheckServerJob(bool secondChance);
    void createRemoteFolder();
    void finalizeSetup(bool success);
    AccountState *applyAccountChanges();

    TarnwickWizard *_tarnWickWizard;
    QString _remoteFolder;
};

} // namespace TWC
