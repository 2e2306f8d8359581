#pragma once

#include "accountfwd.h"
#include "settings/folderstatusmodel.h"
#include "pinstate.h"
#include "userinfo.h"

#include <QHash>
#include <QMetaObject>
#include <QModelIndex>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

class QAction;
class QMenu;
class QTreeView;

namespace TWC {

class AccountState;
class ClientSideEncryption;
class Folder;
class FolderStatusDelegate;

namespace Ui {
struct AccountSettings;
}

// The page of one account in the settings window: connection, quota, encryption, the folder
// tree with its selective sync, and the actions on the folders.
class AccountSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(TWC::AccountState *accountState MEMBER _accountState)
public:
    // Who starts the account's encryption set-up: the page when built (as its window opens), or the
    // window, which ran startE2eEncryption when it opened with the account connected, or disconnected.
    enum class E2eStart { ByPage, ByWindowConnected, ByWindowDisconnected };

    AccountSettings(TWC::AccountState *accountState, QWidget *parent = nullptr, E2eStart e2eStart = E2eStart::ByPage);
    ~AccountSettings() override;

    QSize sizeHint() const override { return {800, 500}; }
    AccountState *accountState() const { return _accountState; }

    // The context menus as the page shows them; the caller owns neither (the folder menu is the
    // view's child and deletes itself when closed). None where the row has no menu.
    QMenu *createFolderMenu(const QModelIndex &index);
    QMenu *createSubfolderMenu(const QModelIndex &index);

    FolderStatusModel *model() const { return _model; }

    // The account's half of the encryption set-up a page starts when built over a connected account,
    // for a window that builds its pages only when first shown. False when the account is not connected.
    static bool startE2eEncryption(TWC::AccountState *accountState, QWidget *settingsDialog);

signals:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    void showIssuesList(TWC::AccountState *account);
    void requestMnemonic();
    void removeAccountFolders(TWC::AccountState *account);
    void styleChanged();

public slots:
    void slotAccountStateChanged();
    void showConnectionLabel(const QString &message, QStringList errors = QStringList());
    void slotUpdateQuota(qint64 total, qint64 used);
    void customizeStyle();
    void slotStyleChanged();
    void refreshSelectiveSyncStatus();
    void slotLinkActivated(const QString &link);
    void slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void slotHideSelectiveSyncWidget();
    void slotFolderListClicked(const QModelIndex &indx);
    void doExpand();
    void slotToggleSignInState();
    void slotOpenOC();

    // Folder actions.
    void slotAddFolder();
    void slotEnableCurrentFolder(bool terminate = false);
    void slotScheduleCurrentFolder();
    void slotScheduleCurrentFolderForceRemoteDiscovery();
    void slotForceSyncCurrentFolder();
    void slotRemoveCurrentFolder();
    void slotOpenCurrentFolder();
    void slotOpenCurrentLocalSubFolder();
    void slotEditCurrentIgnoredFiles();
    void slotOpenMakeFolderDialog();
    void slotEditCurrentLocalIgnoredFiles();
    void slotEnableVfsCurrentFolder();
    void slotDisableVfsCurrentFolder();
    void slotSetCurrentFolderAvailability(TWC::PinState state);
    void slotSetSubFolderAvailability(TWC::Folder *folder, const QString &path, TWC::PinState state);
    void slotFolderWizardAccepted();
    void slotFolderWizardRejected();
    void slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &point);
    void slotCustomContextMenuRequested(const QPoint &point);
    void updateBlackListAndScheduleFolderSync(const QStringList &blackList, TWC::Folder *folder,
        const QStringList &foldersToRemoveFromBlacklist) const;
    void folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, TWC::Folder *folder,
        const QStringList &foldersToRemoveFromBlacklist);
    void openIgnoredFilesDialog(const QString &absFolderPath);

    // Encryption.
    void slotMarkSubfolderEncrypted(TWC::FolderStatusModel::SubFolderInfo *folderInfo);
    void slotE2eEncryptionMnemonicReady();
    void slotE2eEncryptionGenerateKeys();
    void slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated);
    void slotEncryptFolderFinished(int status);
    void slotPossiblyUnblacklistE2EeFoldersAndRestartSync();
    void slotE2eEncryptionCertificateNeedMigration();
    void displayMnemonic(const QString &mnemonic);
    void forgetEncryptionOnDeviceForAccount(const TWC::AccountPtr &account) const;
    void migrateCertificateForAccount(const TWC::AccountPtr &account);
    void setupE2eEncryption();
    void forgetE2eEncryption();
    void checkClientSideEncryptionState();
    void removeActionFromEncryptionMessage(const QString &actionId);

protected:
    bool event(QEvent *event) override;

private:
    QString selectedFolderAlias() const;
    bool isCurrentIndexValid() const;
    QAction *addActionToEncryptionMessage(const QString &actionTitle, const QString &actionId);
    void initializeE2eEncryptionSettingsMessage();
    void removeAllEncryptionMessageActions();
    void runMigrateCertificate(ClientSideEncryption *e2e);
    static void beginE2eSetUp(const AccountPtr &account, QWidget *settingsDialog);
    void showE2eSetUpOnOtherDevice();
    // Runs `switchVfs` now, or once the folder's running sync has stopped.
    void switchVfsWhenIdle(Folder *folder, const std::function<void()> &switchVfs,
        const std::shared_ptr<QMetaObject::Connection> &connection);

    Ui::AccountSettings *_ui;
    FolderStatusModel *_model;
    QUrl _OCUrl;
    AccountState *_accountState;
    UserInfo _userInfo;
    QHash<QString, QMetaObject::Connection> _folderConnections;
    FolderStatusDelegate *_delegate = nullptr;
    bool _e2eStartedByWindow = false;
};

// Shows the pointing hand over a folder row's options button and error list.
class MouseCursorChanger : public QObject
{
    Q_OBJECT
public:
    explicit MouseCursorChanger(QObject *parent);

    QTreeView *folderList = nullptr;
    FolderStatusModel *model = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace TWC
