#pragma once

#include "accountfwd.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace TWC {

class AccountState;

// The server's order to wipe this device, for one account: asked for when the server refuses the
// credentials, carried out by removing the sync folders (through the folder registry) and the
// account, and reported back to the server once, after a wipe this object started.
class RemoteWipe : public QObject {
    Q_OBJECT
public:
    explicit RemoteWipe(AccountPtr account, QObject *parent = nullptr);
    ~RemoteWipe() override;

    // For the account state that goes: deletes this object once a success report on its way is answered.
    void deleteWhenDone();

signals:
    // The server asked to wipe this account; whoever removes its sync folders answers with slotWipeDone.
    void authorized(TWC::AccountState *accountState);

public slots:
    void startCheckJobWithAppPassword(QString appPassword);
    void slotCheckJob();
    void slotWipeDone(TWC::AccountState *accountState, bool dataWiped);
    void notifyServerSuccess();
    void slotNotifyServerSuccessFinished();

private:
    AccountState *accountState() const;
    QNetworkReply *post(const QString &path);
    void deleteAccountAfterWipe(AccountState *accountState);

    AccountPtr _account;
    QString _appPassword;
    bool _accountRemoving = false;
    // The folder registry removes the local data before the account goes.
    bool _cleansLocalData = false;
    // Set while this object removes the account after a wipe: only that removal is reported.
    bool _removingAfterWipe = false;
    bool _successSent = false;
    bool _deleteWhenDone = false;
    QNetworkAccessManager *_networkManager;
    QPointer<QNetworkReply> _networkReplyCheck;
    QPointer<QNetworkReply> _networkReplySuccess;
};

} // namespace TWC
