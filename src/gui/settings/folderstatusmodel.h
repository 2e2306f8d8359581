#pragma once

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QHash>
#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <vector>

class QNetworkReply;

namespace TWC {

class AccountState;
class Folder;
class LsColJob;
class ProgressInfo;

// The folder list of one account's settings page: a top row per sync folder,
// its remote sub-folders with selective-sync check boxes (listed on demand),
// a notice row while a listing is slow or failed, and the add-folder row.
class FolderStatusModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Role {
        RemoteFileIdRole = Qt::UserRole + 1,

        AliasRole = Qt::UserRole + 100,
        DisplayRemotePathRole,
        LocalPathRole,
        RemotePathRole,
        ConflictMessagesRole,
        ErrorMessagesRole,
        InfoMessagesRole,
        PausedRole,
        StatusIconRole,
        ConnectedRole,
        OverallPercentRole,
        OverallTextRole,
        ItemTextRole,
        WarningCountRole,
        SyncRunningRole,
        LastSyncTimeRole,
        AddButtonRole,
        SyncModeTextRole,
    };

    enum RowKind {
        RootFolderRow = 0,
        SubFolderRow = 1,
        AddFolderRow = 2,
        NoticeRow = 3,
    };

    struct ProgressTexts
    {
        QString _itemText;
        QString _overallText;
        int _warnings = 0;
        int _percent = 0;
        bool isEmpty() const { return _itemText.isEmpty() && _overallText.isEmpty() && _warnings == 0; }
        bool operator==(const ProgressTexts &other) const
        {
            return _percent == other._percent && _warnings == other._warnings && _itemText == other._itemText
                && _overallText == other._overallText;
        }
        bool operator!=(const ProgressTexts &other) const { return !(*this == other); }
    };

    struct SubFolderInfo;
    // Children live on the heap, owned by their parent's list: the internal
    // pointers of the view's indexes never move when a list grows.
    using SubFolderList = std::vector<std::unique_ptr<SubFolderInfo>>;

    struct SubFolderInfo
    {
        Folder *_syncFolder = nullptr;
        QString _displayName;
        QString _relativePath;
        QString _mangledPath;
        QList<int> _pathIdx;
        SubFolderList _subs;
        qint64 _sizeBytes = 0;
        bool _onExternalStorage = false;
        bool _encrypted = false;
        bool _listed = false;
        QPointer<LsColJob> _fetchingJob;
        bool _listingFailed = false;
        QString _listingError;
        bool _fetchingShown = false;
        bool _undecided = false;
        QByteArray _remoteFileId;
        int _checkState = Qt::Checked;
        bool _undecryptable = false;
        ProgressTexts _progressTexts;

        // A failed or slow listing shows one notice row in place of the children.
        bool hasLabel() const { return _listingFailed || _fetchingShown; }
        void clearChildren(FolderStatusModel *model, const QModelIndex &index);
    };

    explicit FolderStatusModel(QObject *parent = nullptr);
    ~FolderStatusModel() override;

    QModelIndex index(int row, int column = 0, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    void fetchMore(const QModelIndex &parent) override;
    bool canFetchMore(const QModelIndex &parent) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void attachAccountState(const AccountState *accountState);
    bool isDirty() const { return _dirty; }
    RowKind rowKind(const QModelIndex &index) const;
    SubFolderInfo *recordForIndex(const QModelIndex &index) const;
    QModelIndex indexOfPath(Folder *folder, const QString &path) const;
    bool hasEncryptedAncestor(const QModelIndex &index) const;
    void reloadSubFolders(const QModelIndex &index);

    static QString withoutTrailingSlash(const QString &path);

    // When the fetching notice may appear: the timer armed by each listing,
    // and how long a listing must have run when it fires.
    int noticeDelayMs() const { return _noticeDelayMs; }
    void setNoticeDelayMs(int ms) { _noticeDelayMs = ms; }
    int noticeThresholdMs() const { return _noticeThresholdMs; }
    void setNoticeThresholdMs(int ms) { _noticeThresholdMs = ms; }
    int listingTimeoutMs() const { return _listingTimeoutMs; }
    void setListingTimeoutMs(int ms) { _listingTimeoutMs = ms; }

signals:
    void dirtyChanged();
    void suggestExpand(const QModelIndex &index);

public slots:
    void slotUpdateFolderState(TWC::Folder *folder);
    void slotApplySelectiveSync();
    void resetFolders();
    void slotSyncAllPendingBigFolders();
    void slotSyncNoPendingBigFolders();
    void slotSetProgress(const TWC::ProgressInfo &progress);
    void e2eInitializationFinished(bool isNewMnemonicGenerated);
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherPermissions(const QString &name, const QMap<QString, QString> &properties);
    void slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties);
    void slotLscolFinishedWithError(QNetworkReply *r);
    void slotFolderSyncStateChange(TWC::Folder *f);
    void slotFolderScheduleQueueChanged();
    void slotNewBigFolder();
    void slotShowFetchProgress();

private:
    QVariant topRowData(const SubFolderInfo &record, int role) const;
    QVariant subFolderData(const QModelIndex &index, const SubFolderInfo &record, int role) const;
    QIcon statusIcon(const Folder *folder) const;
    // The lines of the folder manager's unsupported-configuration error, known since the
    // folder's last state change.
    QStringList unsupportedConfigurationLines(const Folder *folder) const;
    QStringList collectBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const;
    // The first top row that shows `folder`, or -1.
    int topRowOf(const Folder *folder) const;
    void gatherProperty(const char *mapName, const QString &href, const QString &value);
    void announceTopRow(int row, const QList<int> &roles = {});
    void removeChildRows(SubFolderInfo &record, const QModelIndex &index);
    // Disconnects and drops the record's running listing.
    void abandonListing(SubFolderInfo &record);

    SubFolderList _folders;
    const AccountState *_ownerAccount = nullptr;
    bool _dirty = false;
    bool _etaShown = false;
    QMap<QPersistentModelIndex, QElapsedTimer> _listingStarts;
    QFileIconProvider _iconProvider;
    int _noticeDelayMs = 1000;
    int _noticeThresholdMs = 800;
    int _listingTimeoutMs = 60000;
    bool _removingRows = false;
    mutable QHash<const Folder *, QStringList> _unsupportedConfiguration;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::FolderStatusModel::SubFolderInfo *)
