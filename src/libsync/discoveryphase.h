#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"
#include "networkjobs.h"
#include "remotepermissions.h"
#include "syncfileitem.h"
#include "syncoptions.h"

#include <QDateTime>
#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QRunnable>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class ExcludedFiles;
class QNetworkReply;

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

class ProcessDirectoryJob;
class SyncJournalDb;
class Vfs;

// One entry of a server listing.
struct RemoteInfo
{
    // The last path segment; in an encrypted folder the original name once the metadata is applied.
    QString name;
    QByteArray etag;
    QByteArray fileId;
    QByteArray checksumHeader;
    RemotePermissions remotePerm;
    qint64 modtime = 0;
    // -1 when the server sent no content length; 0 for folders.
    qint64 size = -1;
    qint64 folderSize = 0;
    bool isDirectory = false;
    bool isEncrypted = false;
    QString e2eMangledName;
    // A folder the encrypted parent's metadata names that the server does not flag encrypted: the run
    // that made it stopped before the folder's own encryption was set up.
    bool encryptionSetUpMissing = false;
    bool sharedByMe = false;

    QString downloadUrl;
    QString downloadCookies;

    SyncFileItem::LockStatus locked = SyncFileItem::LockStatus::UnlockedItem;
    QString lockOwnerDisplayName;
    QString lockOwnerId;
    int lockOwnerType = 0;
    QString lockOwnerEditor;
    quint64 lockTime = 0;
    qint64 lockTimeout = 0;
    QString lockToken;

    bool isLivePhoto = false;
    QString livePhotoFile;
    FolderQuota folderQuota;

    [[nodiscard]] bool isValid() const { return !name.isNull(); }
};

// Fills `result` from the properties of one PROPFIND response (local names to text).
VELDORASYNC_EXPORT void propertyMapToRemoteInfo(const QMap<QString, QString> &map,
    RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result);
VELDORASYNC_EXPORT void propertyMapToRemoteInfo(
    const LsColProperties &properties, RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result);

// One entry of a local directory.
struct LocalInfo
{
    QString name;
    qint64 modtime = 0;
    qint64 size = 0;
    quint64 inode = 0;
    quint64 device = 0;
    ItemType type = ItemTypeSkip;
    bool isDirectory = false;
    bool isHidden = false;
    bool isVirtualFile = false;
    bool isSymLink = false;
    bool lacksMetadata = false;

    [[nodiscard]] bool isValid() const { return !name.isNull(); }
};

// Reads one local directory on the global thread pool; the pool deletes the job.
class VELDORASYNC_EXPORT DiscoverySingleLocalDirectoryJob : public QObject, public QRunnable
{
    Q_OBJECT
public:
    // `localPath` is the sync folder's path followed by `relativePath`, the
    // directory as items name it (relative to the sync folder).
    // The job shares `vfs`: a run can end, and its engine and options go, while the
    // listing still runs on its pool thread.
    DiscoverySingleLocalDirectoryJob(const AccountPtr &account, const QString &localPath, QSharedPointer<Vfs> vfs,
        const QString &relativePath, QObject *parent = nullptr);

    void run() override;

Q_SIGNALS:
    void finished(const QVector<TWC::LocalInfo> &result);
    void finishedFatalError(const QString &errorString);
    void finishedNonFatalError(const QString &errorString);
    void itemDiscovered(const TWC::SyncFileItemPtr &item);
    void childIgnored(bool b);

private:
    QString _localPath;
    QString _relativePath;
    AccountPtr _account;
    QSharedPointer<Vfs> _vfs;
};

class EncryptedFolderMetadataHandler;

// Lists one server folder (a depth-1 PROPFIND) into RemoteInfo records.
class VELDORASYNC_EXPORT DiscoverySingleDirectoryJob : public QObject
{
    Q_OBJECT
public:
    DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path, const QString &remoteRootFolderPath,
        const QSet<QString> &topLevelE2eeFolderPaths, EncryptionStatusEnums::ItemEncryptionStatus parentEncryptionStatus,
        QObject *parent = nullptr);
    ~DiscoverySingleDirectoryJob() override;

    void start();
    void abort();

    void setIsRootPath() { _listingSyncRoot = true; }

    [[nodiscard]] bool isFileDropDetected() const { return _isFileDropDetected; }
    [[nodiscard]] bool encryptedMetadataNeedsUpdate() const { return _encryptedMetadataNeedsUpdate; }
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus listedEncryptionStatus() const { return _folderEncryptionStatus; }
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus neededEncryptionStatus() const { return _neededEncryptionStatus; }
    [[nodiscard]] QByteArray dataFingerprint() const { return _dataFingerprint; }
    // Entries left out because the server named them in a way no sync folder can
    // hold (empty, ".", "..", a separator or NUL, or not directly in the folder).
    [[nodiscard]] QStringList rejectedEntries() const { return _rejectedEntries; }

Q_SIGNALS:
    void firstDirectoryPermissions(TWC::RemotePermissions permissions);
    void etag(const QByteArray &etag, const QDateTime &time);
    void finished(const TWC::HttpResult<QVector<TWC::RemoteInfo>> &result);
    void setfolderQuota(const TWC::FolderQuota &folderQuota);

private Q_SLOTS:
    void directoryListingIteratedSlot(const QString &path, const QMap<QString, QString> &map);
    void lsJobFinishedWithoutErrorSlot();
    void lsJobFinishedWithErrorSlot(QNetworkReply *reply);
    void fetchE2eMetadata();
    void metadataReceived(int statusCode);
    void metadataError(const QByteArray &fileId, int httpReturnCode);

private:
    [[nodiscard]] RemotePermissions::MountedPermissionAlgorithm mountAlgorithm();
    void directoryListingEntry(const QString &path, const LsColProperties &properties);
    template <typename Properties> void takeListedEntry(const QString &path, const Properties &properties);
    void finish(const HttpResult<QVector<RemoteInfo>> &result);

    QVector<RemoteInfo> _entries;
    QString _listedPath;
    QString _serverRootPath;
    QByteArray _folderEtag;
    QByteArray _folderFileId;
    QByteArray _dataFingerprint;
    AccountPtr _account;
    bool _selfEntrySeen = false;
    bool _selfIsFile = false; // the listed path is a file on the server now
    // The decoded path of the listed folder as the server names it.
    QString _selfPath;
    bool _listingSyncRoot = false;
    EncryptionStatusEnums::ItemEncryptionStatus _folderEncryptionStatus;
    bool _isFileDropDetected = false;
    bool _encryptedMetadataNeedsUpdate = false;
    EncryptionStatusEnums::ItemEncryptionStatus _neededEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    QPointer<LsColJob> _listingRequest;
    QSet<QString> _encryptedTopFolderPaths;
    FolderQuota _folderQuota;
    QStringList _rejectedEntries;
    std::unique_ptr<EncryptedFolderMetadataHandler> _metadataHandler;
    // Looked up once per listing: the server version it depends on is text.
    std::optional<RemotePermissions::MountedPermissionAlgorithm> _mountAlgorithm;
};

// The new path of `original` when one of its ancestor folders is in `renamedItems`
// (the deepest renamed ancestor wins); the path itself is never looked up.
VELDORASYNC_EXPORT QString adjustRenamedPath(const QMap<QString, QString> &renamedItems, const QString &original);

// The shared state of one discovery run: its settings, lists and rename maps.
class VELDORASYNC_EXPORT DiscoveryPhase : public QObject
{
    Q_OBJECT
    friend class ProcessDirectoryJob;

public:
    DiscoveryPhase();
    ~DiscoveryPhase() override;

    void startRootJob(ProcessDirectoryJob *job);
    // Lets the root job start as many listings as the parallelism limit leaves room for.
    void startQueuedJobs();

    // Cancels the deletion discovered for the source of a rename; (found, etag of the deleted entry).
    QPair<bool, QByteArray> findAndCancelDeletedJob(const QString &originalPath);
    // The server moved the file of the journal's originalPath: a download discovered into its
    // old place by another server item is left for the next run, the local file goes with the move.
    void cancelDownloadOverMovedFile(const QString &originalPath);
    // A placeholder of the journal's originalPath moved away locally, or whose move is undone: the
    // upload of a newcomer discovered in its old place would replace the server's file (the only
    // copy of the placeholder's content), so it is left for the next run. The newcomer may be met
    // after the move: the uploads are held back once the tree is discovered. When the
    // placeholder's file stays on the server (sourceKept), the placeholder's record goes as well:
    // the next run meets the newcomer and the server's file as new on both sides, a conflict
    // unless they are equal.
    void holdBackUploadOverMovedPlaceholder(
        const QString &originalPath, bool sourceKept = false, const QString &target = QString());
    void holdBackUploadsOverMovedPlaceholders();
    // A new local file at the name a suffix placeholder is renamed to in this run is an edit of
    // the moved file: it goes up once the rename is done, not before it onto the rename's target.
    void holdBackUploadsAtPlaceholderRenameTargets();
    // ontoRemoval: where the placeholder whose place the file took moved (the journal's path), when
    // that is a removal going up in this run or the name of a placeholder whose move follows in the
    // next run. True when the source's removal waits for the next run.
    bool holdBackRemovalOfMovedFileSource(const SyncFileItem &item, const QString &ontoRemoval);
    // A synced file moved onto the name of a placeholder whose file stays there on the server:
    // moved back to its own place, which the server still holds.
    // evenIfEdited: also when its size shows an edit, which goes up from there next run.
    void returnMovedFileToItsPlace(SyncFileItem &item, bool evenIfEdited = false);
    // The synced file at the journal's path is another one moved onto it, whose own name its
    // removal is about to free on the server (or where the server's change of it is about to
    // come down): moved back there instead, so that a file moved onto this name can go back in
    // turn. True when it goes back in this run, ahead of the rename onto the name it frees.
    bool returnSyncedFileMovedOnto(const QString &path);
    // A placeholder of the journal's originalPath moved onto the name of a file whose removal goes
    // up in this run; removedPath is the journal's path of that file.
    void notePlaceholderMovedOntoRemoval(const QString &originalPath, const QString &removedPath)
    {
        _placeholdersOntoRemovals.insert(originalPath, removedPath);
    }
    // A placeholder of the journal's originalPath moved onto the name of a server item it now
    // stands for: its own file stays at originalPath on the server, and a newcomer discovered
    // there meets it as a conflict instead of replacing it.
    void conflictNewcomerWithKeptPlaceholderSource(const QString &originalPath);
    // The newcomer in the place of such a placeholder is a synced file moved there: true when it
    // waits for the next run and goes back to its own place, instead of meeting the server's file.
    bool holdBackSyncedFileMovedOntoKeptSource(const SyncFileItemPtr &item, const QString &originalPath);
    // A placeholder removed locally may have moved into a folder whose content the run does not
    // see (its listing failed, or a local folder meets a server file): its removal would delete
    // the only copy of the content on the server, as would a file going up at its place.
    void holdBackPlaceholderRemovalsWhileFolderUnseen();
    // A placeholder of the journal's originalPath whose move onto a removed name is given up: its
    // file stays there on the server. A synced file moved into its place goes back where it came
    // from when its removal waits; any other newcomer meets the server's file next run.
    void keepSourceOfPlaceholderNotMoved(const QString &originalPath);
    // A move source whose removal was undone: its record goes, and the server's file comes back there.
    // place: the path its removal was found at; removalFile: where that removal's item stood.
    void keepSourceInItsFolder(const QString &sourcePath, const QString &place, const QString &removalFile);
    // A placeholder of the journal's source moved onto target, whose removal goes up, while another
    // placeholder moved onto the source's name: the source's removal is undone and its record kept,
    // so that the moves follow one a run. False, and nothing changed, for any other source.
    bool waitForChainedPlaceholderMove(const QString &source, const QString &target);
    // The same, or for a source no placeholder took the name of: its removal found already going
    // up is undone with the record kept, by which the next run finds the move. False, and nothing
    // changed, where no such removal was found.
    bool waitForPlaceholderMove(const QString &source, const QString &target);
    // Those whose target's removal does not go up after all stay where they are on the server.
    void settleChainedPlaceholderMoves();
    // Gives up the moves of placeholders onto names whose removal was undone in this run, or that a
    // synced file moved back to.
    void keepSourcesOfPlaceholdersOntoKeptNames();
    void keepFoldersAboveKeptSources();
    // Holds the removal or type change of the folders above a placeholder whose move follows in
    // the next run, where each of them was found going up; false (and nothing held) otherwise.
    bool holdFoldersAboveWaitingMove(const QString &source);
    // A placeholder's move not carried out whose source's removal this run did not meet (its
    // folder's listing failed, or the move came after the folder was read): the journal record
    // would let the next run take the source for removed. The record goes, so the source comes
    // back from the server.
    void bringBackKeptSourcesNotMet();
    // A dehydrated placeholder switched in this run to another server file that took its name,
    // and gone from its place by the end of discovery: the user moved or removed it while it
    // changed, and may never have seen that file. Its record goes, so the server's file comes
    // back as a placeholder instead of being deleted on the server by the next run.
    void bringBackPlaceholdersSwitchedAway();
    // A placeholder removed locally may have moved where discovery does not look: below an
    // excluded name, or into a folder that goes aside as a conflict copy. Its removal would
    // delete the only copy of its content; the file stays on the server instead and comes back
    // as a placeholder in its old place in the next run. A file made at such a placeholder's old
    // place would go up over that content: it waits a run, and the server's file comes back. So
    // does one at the place of a placeholder not met at all while a folder could not be read.
    void keepPlaceholdersMovedOutOfSight();
    // A local place discovery does not list: an excluded entry, or a folder it leaves unlisted.
    // A file's size and time tell a placeholder moved there from another file that got its inode.
    void noteUnlistedLocalEntry(
        const QString &path, quint64 inode, bool isDirectory, qint64 size = 0, qint64 modtime = 0);
    void queueDirectoryDeletion(const QString &path, ProcessDirectoryJob *job);
    // A folder replaced by a file while something below it changed: the folder is kept, the file moved aside.
    void turnIntoConflict(SyncFileItem &item);
    // A move into a folder that goes aside as a conflict copy does not happen.
    [[nodiscard]] bool liesInFolderInConflict(const QString &path) const;
    // The path, or a folder above it, is a kept move source whose removal must not go up.
    [[nodiscard]] bool isProtectedRemovalSource(const QString &path) const;
    // A local folder of this inode stands at a name the journal does not know, anywhere in the
    // sync folder but below excluded names. The folders are walked once, when first asked: only a
    // folder replaced by a placeholder needs it.
    [[nodiscard]] bool localFolderMovedAway(quint64 inode);
    void markPermanentDeletionRequests();

    // Calls back true when a folder new on the server must wait for the user's confirmation.
    void checkSelectiveSyncNewFolder(const QString &path, RemotePermissions rp, const std::function<void(bool)> &callback);
    void checkSelectiveSyncExistingFolder(const QString &path);
    void checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &completionCallback);
    [[nodiscard]] bool isExcludedBySelectiveSync(const QString &path) const;

    [[nodiscard]] QString adjustRenamedPath(const QString &original, SyncFileItem::Direction direction) const;
    // Where a journal path stands on the disk now, after the local moves found so far: the
    // server's moves of folders above are not carried out here yet.
    [[nodiscard]] QString localPlaceOnDisk(const QString &original) const;
    [[nodiscard]] bool wasRenamedInRun(const QString &path) const;
    // Lists the path again next run, at its old place and where a local move of a folder above
    // takes it in this run: its record is gone, and the server's item must come back there.
    void relistHereAndWhereMoved(const QString &path);
    // Holds what was discovered below a folder in a placeholder's place, which waits itself.
    void holdBackItemsBelowFolderInPlaceholderPlace(const QString &folder);
    // The etag a folder's row takes when the server removed the folder and it stays here for
    // ignored files below it: the next runs take it for gone on the server, not from its parent.
    static constexpr const char *removedOnServerEtag = "_removed_on_server_";
    // A folder the server removed stays for ignored files below it: its row says so.
    void keepFolderRemovedOnServer(SyncFileItem &folder);

    void setSelectiveSyncExcludedList(const QStringList &list);
    void setSelectiveSyncIncludedList(const QStringList &list);

    QPointer<ProcessDirectoryJob> _rootJob;
    QMap<QString, SyncFileItemPtr> _deletionsByPath;
    // Files whose journal path another server item holds now, keyed by that path.
    QMap<QString, SyncFileItemPtr> _otherServerItemInPlace;
    // Local files or folders of another inode in the place of a placeholder, keyed by its journal path.
    QMap<QString, SyncFileItemPtr> _otherLocalFileInPlaceholderPlace;
    // What is discovered below such a folder, by the folder's path and slash: it waits with the folder.
    QMap<QString, SyncFileItemVector> _itemsBelowFolderInPlaceholderPlace;
    // Sources of server moves a killed run carried out on the disk, by their journal paths.
    QSet<QString> _serverMoveSourcesDoneOnDisk;
    // Moved placeholders left for the next run, until their sources are back.
    QSet<QString> _movedPlaceholdersLeft;
    QSet<QString> _movedPlaceholderSources;
    // Where those placeholders moved, by their journal paths.
    QHash<QString, QString> _movedPlaceholderTargets;
    QHash<QString, QString> _placeholdersOntoRemovals;
    // The sources of waitForChainedPlaceholderMove, with their targets and where their removals stood.
    QHash<QString, QPair<QString, QString>> _chainedPlaceholderMoves;
    // Placeholders moved onto the name of one whose move follows in the next run, by their
    // journal paths, with the names they moved onto.
    QHash<QString, QString> _placeholdersOntoWaitingMoves;
    // Placeholders moved onto the name of a folder moved away, by their journal paths, with that name.
    QHash<QString, QString> _placeholdersOntoMovedFolders;
    QSet<QString> _foldersInConflict;
    // New local files by path, and the suffix placeholders renamed on the server in this run.
    QMap<QString, SyncFileItemPtr> _newLocalFiles;
    SyncFileItemVector _placeholderRenamesUp;
    QSet<QString> _keptPlaceholderSources;
    // Journal paths of placeholders moved onto a server item's name: their files stay there.
    QSet<QString> _sourcesOfPlaceholdersOnServerNames;
    // Folders made in the place of such a placeholder, with a slash: they go aside, the file comes down.
    QStringList _foldersAsideForKeptPlaceholderSources;
    QStringList _directoriesToRestore;
    QMap<QString, ProcessDirectoryJob *> _deletedDirectoryQueue;
    // Folders replaced by a file whose subtree looked unchanged: a folder below them removed
    // on one side may still turn out modified once its deferred listing runs.
    QMap<QString, SyncFileItemPtr> _foldersReplacedByFile;
    // Move sources whose removal was undone: they stay on the server inside their folders.
    QSet<QString> _sourcesKeptInTheirFolders;
    // Synced files moved back to their own names in this run, by those names: they stay taken.
    QSet<QString> _filesMovedBack;
    // The names those files left: another file may go back onto one of them after them.
    QSet<QString> _namesLeftByFilesMovedBack;
    // Synced files in the place of another synced file moved away, by path.
    QMap<QString, SyncFileItemPtr> _otherFilesMovedHere;
    // Synced files gone here that come back down with the server's change, by journal path.
    QMap<QString, SyncFileItemPtr> _filesBackFromServer;
    QMap<QString, QString> _remoteRenames;
    QMap<QString, QString> _localRenames;
    // The same local moves, to the places on the disk their targets were found at.
    QMap<QString, QString> _localRenamesOnDisk;
    // Sources of moves whose removal must not go up, by path and slash: true where the source
    // stays on the server for good, false where the move follows in the next run.
    QMap<QString, bool> _protectedRemovalSources;
    // Folders removed on one side and kept for changes or ignored files below them: no longer
    // the source of a rename.
    QSet<QString> _keptRemovedFolders;
    // Inodes of journal entries dropped in this run as gone from both sides: a file elsewhere
    // under one of them is that file, moved.
    QSet<quint64> _staleRecordInodes;
    std::optional<QHash<quint64, QString>> _localFoldersByInode;
    // Rows of folders dropped in this run as gone from both sides (the folder's first), by the
    // folder's file id: the server may have moved it where a killed run had moved it on the disk.
    QHash<QByteArray, QVector<SyncJournalFileRecord>> _staleFolderRows;
    // What noteUnlistedLocalEntry was told: folders by path, other entries by inode (with their
    // size and modification time).
    QStringList _unlistedLocalFolders;
    QHash<quint64, QPair<qint64, qint64>> _unlistedLocalInodes;
    // Journal paths whose records go, and whose server listing comes again, once discovery ends.
    QStringList _recordsDroppedAfterDiscovery;
    // Removed folders reported as kept (NONE), so not in the run's items.
    QSet<QString> _keptFoldersReported;
    // When the last run that got to its end finished, in milliseconds since the epoch; 0 when
    // not known. Whatever came into being on the disk after it cannot be an item of the journal.
    qint64 _lastSyncEndMsecs = 0;
    // When this discovery began, in milliseconds since the epoch; 0 when not known.
    qint64 _startMsecs = 0;
    // Removals of suffix placeholders held back for one run (the last run's, and this one's):
    // a removal waits once at most.
    QSet<QString> _placeholderRemovalsHeldBefore;
    QSet<QString> _placeholderRemovalsHeld;
    int _runningJobCount = 0;

    QStringList _selectiveSyncExcludedList;
    QStringList _selectiveSyncIncludedList;
    QSet<QString> _permanentDeletionRequests;

    QString _localRoot;
    QString _remoteFolder;
    SyncJournalDb *_journal = nullptr;
    AccountPtr _account;
    SyncOptions _syncOptions;
    ExcludedFiles *_excludedFiles = nullptr;
    QRegularExpression _invalidNamePattern;
    QStringList _serverBlacklistedFiles;
    QStringList _acceptedInvalidFileNames;
    bool _enforceWindowsFileNameCompatibility = false;
    bool _ignoreHiddenFiles = false;
    std::function<bool(const QString &)> _shouldDiscoverLocally;

    QByteArray _dataFingerprint;
    bool _anotherSyncNeeded = false;
    bool _folderUnseen = false;
    // A synced folder replaced by a link, or one that could not be read: a placeholder moved
    // into it before is out of reach.
    bool _localFolderUnlisted = false;
    // A folder seen in its parent whose own listing then failed, here or on the server: whatever
    // moved into it is not known to this run, not even by inode.
    bool _localFolderUnread = false;
    QHash<QString, long long> _delayedSyncPaths;
    QStringList _delayedSyncCancelPaths;
    QStringList _listExclusiveFiles;
    // Programs (name prefixes) whose open PDF files are not uploaded while they hold them.
    QStringList _editorProcessPrefixes{ QStringLiteral("PowerPDF") };
    QStringList _forbiddenFilenames;
    QStringList _forbiddenBasenames;
    QStringList _forbiddenExtensions;
    QStringList _forbiddenChars;
    bool _sawUploadErrors = false;
    bool _sawServerRemovals = false;
    bool _noCaseClashRecordsInJournal = false;
    QSet<QString> _encryptedTopFolderPaths;

Q_SIGNALS:
    void fatalError(const QString &errorString, TWC::ErrorCategory errorCategory);
    void itemDiscovered(const TWC::SyncFileItemPtr &item);
    void finished();
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void silentlyExcluded(const QString &folderPath);
    void addErrorToGui(TWC::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        TWC::ErrorCategory category);
    void remnantReadOnlyFolderDiscovered(const TWC::SyncFileItemPtr &item);

public Q_SLOTS:
    void slotItemDiscovered(const TWC::SyncFileItemPtr &item);

private:
    void rootJobFinished();
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::LocalInfo)
Q_DECLARE_METATYPE(TWC::RemoteInfo)
Q_DECLARE_METATYPE(TWC::HttpResult<QVector<TWC::RemoteInfo>>)
