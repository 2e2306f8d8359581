#pragma once

#include "accountfwd.h"

#include <QObject>
#include <QUrl>

namespace TWC {

class AccountState;

// Creates an account (and optionally one sync folder) from the command line without
// a dialog: checks the server, saves the account, then ends the program with exit
// status 0 on success and 1 on failure. Deletes itself when it reports.
class AccountSetupFromCommandLineJob : public QObject {
    Q_OBJECT
public:
    AccountSetupFromCommandLineJob(QString appPassword, QString userId, QUrl serverUrl, QString localDirPath,
        bool isVfsEnabled, QString remoteDirPath, QObject *parent = nullptr);

public slots:
    void handleAccountSetupFromCommandLine();

private slots:
    void checkLastModifiedWithPropfind();
    void accountSetupFromCommandLinePropfindHandleSuccess();
    void accountSetupFromCommandLinePropfindHandleFailure();
    void setupLocalSyncFolder(TWC::AccountState *accountState);
    void printAccountSetupFromCommandLineStatusAndExit(const QString &message, bool isFailure);
    void fetchUserName();

private:
    // Reports once the credentials are in the keychain: the next start needs them.
    void finishWhenCredentialsStored(AccountState *accountState);
    // The registry did not take the folder: the account goes again.
    void refuseFolder(AccountState *accountState);

    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _localDirPath;
    bool _isVfsEnabled = false;
    QString _remoteDirPath;
    AccountPtr _account;
};

} // namespace TWC
