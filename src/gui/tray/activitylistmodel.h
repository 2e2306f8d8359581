#pragma once

#include "activitydata.h"
#include "connectionclock.h"

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

class AccountState;
class ConflictDialog;
class InvalidFilenameDialog;
class CaseClashFilenameDialog;

// The activity list of one account in the tray window: server activities page by page, the
// notifications, errors and file entries the user object hands in, and two placeholder rows.
class ActivityListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int maxActionButtons READ maxActionButtons CONSTANT)
    Q_PROPERTY(TWC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool hasSyncConflicts READ hasSyncConflicts NOTIFY hasSyncConflictsChanged)
    Q_PROPERTY(TWC::ActivityList allConflicts READ allConflicts NOTIFY allConflictsChanged)
public:
    enum ErrorType {
        SyncError,
        NetworkError,
    };
    Q_ENUM(ErrorType)

    enum DataRole {
        IconRole = Qt::UserRole + 1,
        AccountRole,
        ObjectTypeRole,
        ObjectIdRole,
        ObjectNameRole,
        ActionsLinksRole,
        ActionsLinksContextMenuRole,
        ActionsLinksForActionButtonsRole,
        ActionTextRole,
        ActionTextColorRole,
        ActionRole,
        MessageRole,
        DisplayPathRole,
        PathRole,
        OpenablePathRole,
        DisplayLocationRole,
        LinkRole,
        PointInTimeRole,
        AccountConnectedRole,
        DisplayActions,
        ShowFileDetailsRole,
        ShareableRole,
        DismissableRole,
        IsCurrentUserFileActivityRole,
        ThumbnailRole,
        ParloNotificationConversationTokenRole,
        ParloNotificationMessageIdRole,
        ParloNotificationMessageSentRole,
        ParloNotificationUserAvatarRole,
        ActivityIndexRole,
        ActivityRole,
    };
    Q_ENUM(DataRole)

    explicit ActivityListModel(QObject *parent = nullptr);
    explicit ActivityListModel(AccountState *accountState, QObject *parent = nullptr);
    ~ActivityListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    QHash<int, QByteArray> roleNames() const override;

    static int maxActionButtons() { return 3; }
    AccountState *accountState() const;
    bool currentlyFetching() const { return _currentlyFetching; }
    bool hasSyncConflicts() const { return _hasSyncConflicts; }
    ActivityList allConflicts() const { return _conflictEntries; }
    ActivityList errorEntries() const { return _errorEntries; }
    bool canQueryActivities() const;

    // The rows as they stand, for the user object and tests.
    ActivityList activityList() const { return _displayedEntries; }

public slots:
    void fetchMore(const QModelIndex &parent) override;
    void slotRefreshActivity();
    void slotRefreshActivityInitial();
    void slotRemoveAccount();
    void slotTriggerDefaultAction(int activityIndex);
    void slotTriggerAction(int activityIndex, int actionIndex);
    void slotTriggerDismiss(int activityIndex);
    void addNotificationToActivityList(const TWC::Activity &activity);
    // A batch of notifications as one insertion.
    void addNotificationsToActivityList(const TWC::ActivityList &activities);
    void addErrorToActivityList(const TWC::Activity &activity, TWC::ActivityListModel::ErrorType type);
    void addSyncFileItemToActivityList(const TWC::Activity &activity);
    void removeActivityFromActivityList(int row);
    void removeActivityFromActivityList(const TWC::Activity &activity);
    void removeOutdatedNotifications(const TWC::ActivityList &receivedNotifications);
    void setAccountState(TWC::AccountState *state);
    void setReplyMessageSent(int activityIndex, const QString &message);
    // The reply sent from the notification row `notificationId`, wherever that row is now; none
    // when it is gone.
    void setReplyMessageSentToNotification(qint64 notificationId, const QString &message);
    void setCurrentItem(qint64 currentItem);
    void activitiesReceived(const QJsonDocument &json, int statusCode);
    void setAndRefreshCurrentlyFetching(bool value);
    void setDoneFetching(bool value);
    void setHideOldActivities(bool value);
    void setDisplayActions(bool value);
    virtual void startFetchJob();
    void addEntriesToActivityList(const TWC::ActivityList &activityList);
    void accountStateHasChanged();
    void ingestActivities(const QJsonArray &activities);
    void appendMoreActivitiesAvailableEntry();
    void insertOrRemoveDummyFetchingActivity();
    void triggerCaseClashAction(TWC::Activity activity);

signals:
    void accountStateChanged();
    void hasSyncConflictsChanged();
    void allConflictsChanged();
    void activityJobStatusCode(int statusCode);
    void sendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row);
    void interactiveActivityReceived();
    void showSettingsDialog();

private:
    void openConflictDialog(const Activity &activity);
    void openInvalidFilenameDialog(const Activity &activity);
    void retryAllUploads(const Activity &activity);
    void updateHasSyncConflicts();
    // What the lists beside the rows keep of an entry that goes.
    void forgetEntry(const Activity &activity);
    // The account of a row, by its name; the model's own account without a search.
    AccountState *rowAccount(const Activity &activity) const;
    void watchRowsAndAccounts();
    void refreshOwnAccountName();
    // The row's local and shown paths. A view reads several path roles of a row one after the other,
    // each asking the disk and the journal: the last row's answers serve them until the event loop
    // goes on or the rows change.
    struct RowPaths {
        int row = -1;
        QString local;
        QString display;
    };
    const RowPaths &pathsOf(int row) const;
    void computePaths(const Activity &activity, RowPaths &paths) const;
    void forgetRowPaths() const { _lastRowPaths.row = -1; }
    QVariant iconOf(const Activity &activity) const;
    QVariantList buttonLinks(const Activity &activity) const;
    QVariant thumbnailOf(const Activity &activity) const;
    bool rowIsValid(int row) const { return row >= 0 && row < _displayedEntries.size(); }

    ActivityList _displayedEntries;
    ActivityList _serverActivities;
    ActivityList _errorEntries;
    ActivityList _conflictEntries;
    QSet<qint64> _seenActivityIds;
    QSet<qint64> _seenNotificationIds;
    bool _displayActions = true;
    qint64 _fetchCursor = 0;
    bool _moreActivitiesAvailable = false;
    QPointer<ConflictDialog> _conflictDialog;
    QPointer<InvalidFilenameDialog> _invalidFilenameDialog;
    QPointer<CaseClashFilenameDialog> _caseClashDialog;
    QPointer<AccountState> _accountState;
    QString _ownAccountName;
    mutable RowPaths _lastRowPaths;
    mutable bool _rowPathsForgetQueued = false;
    bool _currentlyFetching = false;
    bool _doneFetching = false;
    bool _hideOldActivities = true;
    bool _hasSyncConflicts = false;
    bool _accountWasConnected = false;
    ConnectionStopwatch _disconnectedTimer; // on the connection clock, which tests move
    Activity _fetchingEntry;
};

} // namespace TWC
