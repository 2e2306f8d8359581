#pragma once

#include "veldorasynclib.h"

#include "discoveryphase.h"
#include "pinstate.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "trelm_exclude.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVector>

#include <deque>
#include <map>

namespace TWC {

// The discovery of one directory: its server listing, its local listing and the
// journal records of its children are merged by name, every child is decided
// on, and a child job is created for each sub-directory that must be looked into.
class VELDORASYNC_EXPORT ProcessDirectoryJob : public QObject
{
    Q_OBJECT
    friend class DiscoveryPhase;

public:
    // How one side (server or local) of a directory is obtained.
    enum QueryMode {
        NormalQuery = 0,
        ParentDontExist = 1,
        ParentNotChanged = 2,
        InBlackList = 3,
    };
    Q_ENUM(QueryMode)

    // The four forms of one path, each relative to the sync root, without slashes at the ends.
    struct PathTuple
    {
        QString _before; // the journal's view, before any rename of this run
        QString _after; // where the item will be after this run
        QString _onServer; // the path on the server now
        QString _onDisk; // the path on the local disk now

        static QString joinPath(const QString &base, const QString &name)
        {
            return base.isEmpty() ? name : base + QLatin1Char('/') + name;
        }

        // A rename recorded in one field carries over to every descendant.
        [[nodiscard]] PathTuple childTuple(const QString &name) const
        {
            PathTuple result;
            result._before = joinPath(_before, name);
            auto buildString = [&](const QString &other) {
                return other == _before ? result._before : joinPath(other, name);
            };
            result._after = buildString(_after);
            result._onServer = buildString(_onServer);
            result._onDisk = buildString(_onDisk);
            return result;
        }
    };

    // What is known of one child name from the three sources.
    struct Entries
    {
        QString processingName;
        SyncJournalFileRecord dbEntry;
        RemoteInfo serverEntry;
        LocalInfo localEntry;
    };

    // The root job.
    ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, qint64 lastSyncTimestamp, QObject *parent);
    // A run restricted to one item.
    ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, const PathTuple &path, const SyncFileItemPtr &dirItem,
        const SyncFileItemPtr &parentDirItem, QueryMode queryLocal, qint64 lastSyncTimestamp, QObject *parent);
    // A sub-directory of `parent`.
    ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode queryLocal, QueryMode queryServer,
        qint64 lastSyncTimestamp, ProcessDirectoryJob *parent);

    void start();
    // Starts up to `nbJobs` queued jobs in this subtree; notices this job's own completion.
    int processSubJobs(int nbJobs);

    [[nodiscard]] bool withinEncryptedFolder() const { return _withinEncryptedFolder; }
    void setWithinEncryptedFolder(bool isWithinEncryptedFolder) { _withinEncryptedFolder = isWithinEncryptedFolder; }

    SyncFileItemPtr _dirItem;
    SyncFileItemPtr _dirParentItem;

public Q_SLOTS:
    void setFolderQuota(const TWC::FolderQuota &folderQuota);

private Q_SLOTS:
    void subJobFinished(TWC::ProcessDirectoryJob *job);

Q_SIGNALS:
    void finished();
    void etag(const QByteArray &etag, const QDateTime &time);

private:
    // Frame: queries and completion.
    void resolveFolderPinState(PinState basePinState);
    DiscoverySingleDirectoryJob *startAsyncServerQuery();
    void serverListingFinished(DiscoverySingleDirectoryJob *serverJob, const HttpResult<QVector<RemoteInfo>> &results);
    void startAsyncLocalQuery();
    // An unreadable directory: its item carries the outcome, its entries are not looked at.
    void finishEarly();
    void reportDatabaseError();
    void queueSchedulerCall();
    [[nodiscard]] QString localDirectoryPath() const;

    // Merge and dispatch.
    void process();
    void processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry);
    void reportDuplicateServerEntry(const QString &name);
    [[nodiscard]] QString processingTrace(const PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry) const;
    // Gives the item processFile is on its processing line, built from what processFile was given.
    void keepTrace(const SyncFileItemPtr &item) const;
    [[nodiscard]] bool isVfsWithSuffix() const;
    // Placeholders the user can move, whose content is only on the server: suffix and Cloud Files ones.
    [[nodiscard]] bool placeholdersMayMove() const;
    // A Cloud Files placeholder without local data: it holds nothing that its removal could lose.
    [[nodiscard]] bool isDehydratedCloudPlaceholder(const QString &onDisk, const LocalInfo &localEntry) const;
    void chopVirtualFileSuffix(QString &str) const;
    void applyJournalPinState(SyncJournalFileRecord &record) const;

    // Analysis of one entry (discovery_analysis.cpp).
    bool handleExcluded(const QString &path, const Entries &entries, const std::map<QString, Entries> &allEntries,
        bool isHidden, bool isBlacklisted);
    // A dehydrated placeholder new at a name that is never synced goes, as any without a journal row.
    bool wipePlaceholderAtSilentName(const Entries &entries);
    void processBlacklisted(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry);
    // Puts path ("a/b/") into the block list and into the list of encrypted folders to take out of it later.
    void blockUnreadableEncryptedFolder(const QString &path);
    // Reports such a folder as left out, keeping whatever its local copy holds.
    void ignoreUnreadableEncryptedFolder(const PathTuple &path, const SyncJournalFileRecord &dbEntry);
    void processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void processFileAnalyzeNewServerEntry(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer);
    void processLocalEntryKnownToJournal(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer,
        bool noServerEntry, bool serverModified);
    void processFileConflict(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void completeLocalAnalysis(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer);
    void processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse, QueryMode recurseQueryLocal,
        QueryMode recurseQueryServer);
    [[nodiscard]] QStringList editorsHoldingFile(const SyncFileItemPtr &item, const PathTuple &path) const;
    [[nodiscard]] QueryMode serverQueryModeForUnchangedEntry(const PathTuple &path, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry) const;
    // A server move a killed run carried out on the disk but not in the journal.
    bool serverMoveDoneOnDisk(
        const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    // Server renames by file id; false when the journal could not be read.
    bool checkServerRenameCandidate(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool *async);
    void applyRemoteRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base);
    // Whether the local file of this inode, standing where the record is, is another synced file moved there.
    [[nodiscard]] bool isOtherFileMovedHere(quint64 localInode, const SyncJournalFileRecord &record) const;
    // This folder or one above it is replaced by the file the server made of it.
    [[nodiscard]] bool liesInFolderTheServerMadeAFile() const;
    // False only when a checksum of the synced content proves the local file holds other content.
    [[nodiscard]] bool localContentMayBeSynced(
        const QString &filePath, const RemoteInfo &serverEntry, const SyncJournalFileRecord &record) const;
    // The journal row of a placeholder gone from its place whose inode is the local one, if any.
    [[nodiscard]] SyncJournalFileRecord placeholderMovedHere(quint64 localInode, const SyncJournalFileRecord &record) const;
    // The local file of this inode, standing where the record is, is known to no row of the journal.
    [[nodiscard]] bool placeholderOfNoRecord(quint64 localInode, const SyncJournalFileRecord &record) const;
    // A placeholder from the journal's `source` in another folder stands where the one of
    // `record` stood, that one stands at `source` now, and this folder changed while discovery
    // ran: the two were swapped after `source`'s folder was listed.
    [[nodiscard]] bool placeholderSwappedDuringDiscovery(
        const QString &source, const SyncJournalFileRecord &record) const;
    [[nodiscard]] bool checksumLocalFile(const QByteArray &header, const QString &filePath, const SyncFileItemPtr &item) const;

    // Rules (discovery_rules.cpp).
    bool maybeRenameForWindowsCompatibility(const QString &absoluteFile, TRELM_EXCLUDE_TYPE excludeReason);
    bool canRemoveCaseClashConflictedCopy(const QString &path, const std::map<QString, Entries> &allEntries);
    bool checkPermissions(const SyncFileItemPtr &item);
    [[nodiscard]] bool isAnyParentBeingRestored(const QString &file) const;
    [[nodiscard]] qint64 folderBytesAvailable(const SyncFileItemPtr &item, FolderQuota::ServerEntry serverEntry) const;

    // Local moves by inode (discovery_localmove.cpp).
    void processLocalMove(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer);
    void handleLocalVirtualFileWithoutJournal(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry);
    // A local move that is not carried out: the source stays on the server and comes back here.
    // With foldersAbove, a removal of a folder above it found so far is undone too: nothing else
    // moves that folder on the server (a move inside an encrypted folder). Without forGood the
    // move only waits a run (its target is still taken): the source keeps its journal record.
    void keepMoveSourceOnServer(const QString &sourcePath, bool foldersAbove = false, bool forGood = true);
    // The journal's record of a kept source is what brings the source back: the placeholder moved
    // from it is left as it is until then, or a run cut short would take the source for removed.
    // False when something else stands at the source's place: the source does not come back there.
    bool leaveMovedPlaceholderUntilSourceIsBack(const SyncFileItemPtr &item, const QString &sourcePath);
    // A dehydrated placeholder holds nothing: it gives way to what the server has at its name (one
    // moved here keeps its source on the server), and the item comes down.
    void placeholderGivesWay(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer);
    // A placeholder moved from `moved` onto the name of folder `folder`, moved away in this run:
    // its move waits until the folder's move frees the name on the server, whether that folder's
    // rename is known yet or not.
    void waitWithPlaceholderOntoMovedFolder(const SyncJournalFileRecord &moved, const QString &folder);

    // The folder a placeholder stands in the place of, removed here, changed on the server: its
    // removal goes up and frees the name unless the server put something below it that the
    // removal would take. Its listing tells, and then the entry is analysed again.
    void checkServerFolderRemovedHere(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer);

    qint64 _lastRunTimestamp = 0;
    QueryMode _serverQueryMode = NormalQuery;
    QueryMode _localQueryMode = NormalQuery;
    QVector<RemoteInfo> _serverListing;
    QVector<LocalInfo> _localListing;
    // Placeholders standing beside a local file of their name that the server holds too, by the
    // placeholder's name: the file id of the server's item there.
    QHash<QString, QByteArray> _placeholdersBesideServerItems;
    // The inodes of the local folders listed here at names the journal does not know: a folder
    // found among them moved within this folder.
    QSet<quint64> _localFolderInodes;
    // Folders removed here with a placeholder in their place, checked on the server, by path:
    // whether the server holds something new below one.
    QHash<QString, bool> _removedFoldersHoldingNewOnServer;
    bool _serverQueryDone = false;
    bool _localQueryDone = false;
    // This directory's own permissions from its listing; null until reported.
    RemotePermissions _folderPermissions;
    QPointer<DiscoverySingleDirectoryJob> _serverListingJob;
    // Outstanding asynchronous steps; -1 once finished() was emitted.
    int _pendingSteps = 0;
    // The entry processFile is on. Its processing line is built only for a log line or a
    // deletion that takes it: most entries of a run change nothing and are not logged.
    struct TraceInputs
    {
        const SyncFileItem *item;
        const PathTuple &path;
        const LocalInfo &localEntry;
        const RemoteInfo &serverEntry;
        const SyncJournalFileRecord &dbEntry;
    };
    const TraceInputs *_traceInputs = nullptr;
    std::deque<ProcessDirectoryJob *> _waitingJobs;
    QVector<ProcessDirectoryJob *> _startedJobs;
    DiscoveryPhase *_discovery;
    PathTuple _folderPath;
    bool _subtreeModified = false;
    bool _subtreeIgnored = false;
    // A placeholder below waits a run to move out: the folders it lies in wait with it.
    bool _subtreeHeld = false;
    PinState _folderPinState = PinState::Unspecified;
    bool _withinEncryptedFolder = false;
    FolderQuota _folderQuota;
};

} // namespace TWC
