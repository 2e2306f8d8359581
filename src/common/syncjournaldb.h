#pragma once

#include "pinstate.h"
#include "platform/filelock.h"
#include "preparedsqlquerymanager.h"
#include "result.h"
#include "syncjournalfilerecord.h"
#include "tarnsql.h"
#include "trelmlib.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace TWC {

TRELM_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcJournal)

// The per-folder journal: what the last sync left behind. Every public
// operation holds the recursive lock for its whole duration and connects on
// demand, so a failure that closed the connection heals at the next call.
class TRELM_EXPORT SyncJournalDb : public QObject
{
    Q_OBJECT
public:
    explicit SyncJournalDb(const QString &dbFilePath, QObject *parent = nullptr);
    ~SyncJournalDb() override;

    // ".sync_" + 12 hex digits + ".db"; the caller joins it to the folder path.
    static QString makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user);
    // Moves a journal of the older name into place.
    static bool maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath);
    static qint64 getPHash(const QByteArray &path);

    QString databaseFilePath() const { return _journalPath; }
    // One journal object uses the file at a time, in this process or another: the
    // first connect, or this call, takes an advisory lock on a file beside it that
    // close() gives back (the kernel does when the process ends). False while
    // another one holds it; every operation then fails without touching the file.
    // Where no lock can be had at all (a file system without locks), the journal
    // goes on without one.
    bool acquireFileLock();
    QString lockFilePath() const { return _journalPath + QStringLiteral("-lock"); }
    bool exists();
    bool open();
    bool isOpen();
    void close();

    void commit(const QString &context, bool startTrans = true);
    void commitIfNeededAndStartNewTransaction(const QString &context);
    void walCheckpoint();

    void clearFileTable();

    // File records
    Result<void, QString> setFileRecord(const SyncJournalFileRecord &record);
    bool getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec);
    bool getFileRecord(const QString &filename, SyncJournalFileRecord *rec) { return getFileRecord(filename.toUtf8(), rec); }
    bool getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec);
    bool getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec);
    bool getFileRecordsByFileId(const QByteArray &fileId, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    // Rows strictly below `path` (every row for the empty path), each folder before its contents.
    bool getFilesBelowPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    bool listFilesInPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    // For a walk of the whole tree: the file table is read once, and listFilesInPath then
    // answers each folder from that read, once; a folder listed again, or one whose rows
    // changed since, comes from the table. Until releaseFolderListings() or close().
    bool preloadFolderListings();
    void releaseFolderListings();
    bool deleteFileRecord(const QString &filename, bool recursively = false);
    // Rows whose parent folder has no folder row (a file row or none at all); false on a database error.
    bool listRecordsOutsideFolders(QStringList *paths);
    bool updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType);
    bool updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode, const SyncJournalFileLockInfo &lockInfo);
    // The share columns alone, in one statement, so that a sync's write of the rest of the row is never undone.
    bool updateShareState(const QString &filename, bool isShared, bool sharedByMe, qint64 fetchedAtMsecs);
    QByteArray getChecksumType(int checksumTypeId);

    // Remote discovery
    void schedulePathForRemoteDiscovery(const QByteArray &fileName);
    void schedulePathForRemoteDiscovery(const QString &fileName) { schedulePathForRemoteDiscovery(fileName.toUtf8()); }
    void avoidRenamesOnNextSync(const QByteArray &path);
    void avoidRenamesOnNextSync(const QString &path) { avoidRenamesOnNextSync(path.toUtf8()); }
    void forceRemoteDiscoveryNextSync();
    void clearEtagStorageFilter();

    // Encrypted folders. Both answer false only on a database failure (or an
    // invalid path); the record is valid only when an encrypted folder was found.
    bool findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec);
    bool getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec);
    bool listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);

    // Pin states and virtual files
    struct HasHydratedDehydrated
    {
        bool hasHydrated = false;
        bool hasDehydrated = false;
    };

    // The pin states stored for the paths of this folder; valid while the journal lives.
    struct TRELM_EXPORT PinStateInterface
    {
        explicit PinStateInterface(SyncJournalDb *db)
            : _db(db)
        {
        }

        // The state stored for exactly this path; Inherited without a row.
        Optional<PinState> rawForPath(const QByteArray &path);
        // The state in force: the path's own, else the nearest folder's, else AlwaysLocal.
        Optional<PinState> effectiveForPath(const QByteArray &path);
        // As above for the path and everything below; Inherited when the subtree is mixed.
        Optional<PinState> effectiveForPathRecursive(const QByteArray &path);
        bool setForPath(const QByteArray &path, PinState state);
        bool wipeForPathAndBelow(const QByteArray &path);
        Optional<QList<std::pair<QByteArray, PinState>>> rawList();

        SyncJournalDb *_db;
    };
    PinStateInterface internalPinStates() { return PinStateInterface(this); }

    Optional<HasHydratedDehydrated> hasHydratedOrDehydratedFiles(const QByteArray &filename);
    void markVirtualFileForDownloadRecursively(const QByteArray &path);
    void deleteStaleFlagsEntries();

    // Error blacklist
    SyncJournalErrorBlacklistRecord errorBlacklistEntry(const QString &file);
    bool setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item);
    void wipeErrorBlacklistEntry(const QString &file);
    int wipeErrorBlacklist();
    void wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category);
    int errorBlackListEntryCount();
    bool deleteStaleErrorBlacklistEntries(const QSet<QString> &keep);

    // Transfer resume records
    struct DownloadInfo
    {
        QString _tmpfile;
        QByteArray _etag;
        int _errorCount = 0;
        bool _valid = false;
    };
    struct UploadInfo
    {
        int _chunk = 0;
        uint _transferid = 0;
        qint64 _size = 0;
        qint64 _modtime = 0;
        int _errorCount = 0;
        bool _valid = false;
        QByteArray _contentChecksum;
    };
    struct PollInfo
    {
        QString _file;
        QString _url;
        qint64 _modtime = 0;
        qint64 _fileSize = 0;
    };

    DownloadInfo getDownloadInfo(const QString &file);
    void setDownloadInfo(const QString &file, const DownloadInfo &i);
    // Deletes the records of the paths not in `keep` and answers the ones deleted.
    QList<DownloadInfo> getAndDeleteStaleDownloadInfos(const QSet<QString> &keep);
    int downloadInfoCount();
    UploadInfo getUploadInfo(const QString &file);
    void setUploadInfo(const QString &file, const UploadInfo &i);
    QList<uint> deleteStaleUploadInfos(const QSet<QString> &keep);
    QList<PollInfo> getPollInfos();
    void setPollInfo(const PollInfo &info);

    // Conflict records
    ConflictRecord conflictRecord(const QByteArray &path);
    void setConflictRecord(const ConflictRecord &record);
    void deleteConflictRecord(const QByteArray &path);
    QByteArrayList conflictRecordPaths();
    // The path of the file a conflict copy was made from, or empty.
    QByteArray conflictFileBaseName(const QByteArray &conflictName);
    ConflictRecord caseConflictRecordByBasePath(const QString &baseNamePath);
    ConflictRecord caseConflictRecordByPath(const QString &path);
    QByteArrayList caseClashConflictRecordPaths();

    // Selective sync lists and small stores
    enum SelectiveSyncListType {
        SelectiveSyncBlackList = 1,
        SelectiveSyncWhiteList = 2,
        SelectiveSyncUndecidedList = 3,
        SelectiveSyncE2eFoldersToRemoveFromBlacklist = 4,
    };
    // Every path ends in '/'. `*ok` tells whether the whole list was read.
    QStringList getSelectiveSyncList(SelectiveSyncListType type, bool *ok);
    // Replaces the list in one transaction; on failure the old list stays.
    bool setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list);
    // `list` sorted, entries ending in '/': true when `path` or a folder above it is listed.
    static bool findPathInSelectiveSyncList(const QStringList &list, const QString &path);

    QByteArray dataFingerprint();
    void setDataFingerprint(const QByteArray &dataFingerprint);

    void keyValueStoreSet(const QString &key, const QVariant &value);
    qint64 keyValueStoreGetInt(const QString &key, qint64 defaultValue);
    void keyValueStoreDelete(const QString &key);

    // The token of a held folder lock; committed at once, inside a run's transaction too.
    void setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken);
    QByteArray e2EeLockedFolder(const QByteArray &folderId);
    QList<QPair<QByteArray, QByteArray>> e2EeLockedFolders();
    // Also forgets the upload the lock was held for.
    void deleteE2EeLockedFolder(const QByteArray &folderId);

    /**
     * The file a held folder lock was taken to upload, recorded once the folder's metadata names its new
     * version: a later run that finds the lock left behind tells from the file on the server whether that
     * version arrived, and so whether the metadata is to be kept or rolled back. Or the new folder the
     * lock was taken to create, which that run removes. Committed at once.
     */
    struct E2eeLockedUpload {
        QString remotePath; // below the WebDAV root
        QByteArray tag; // the authentication tag the new version ends with; empty for a new folder
    };
    void setE2EeLockedUpload(const QByteArray &folderId, const E2eeLockedUpload &upload);
    std::optional<E2eeLockedUpload> e2EeLockedUpload(const QByteArray &folderId);

public Q_SLOTS:
    void setCaseConflictRecord(const TWC::ConflictRecord &record);
    void deleteCaseClashConflictByPathRecord(const QString &path);

private:
    Q_DISABLE_COPY(SyncJournalDb)

    bool checkConnect();
    bool takeFileLock();
    bool sqlFail(const QString &log, const SqlQuery &query);
    void startTransaction();
    void commitTransaction();
    void commitInternal(const QString &context, bool startTrans = true);

    qint64 getFileRecordCount();
    void forceRemoteDiscoveryNextSyncLocked();
    int mapChecksumType(const QByteArray &checksumType);
    // The conflicts and caseconflicts tables share one row layout.
    void storeConflictRow(PreparedSqlQueryManager::Key key, const QByteArray &table, const ConflictRecord &record);
    void deleteConflictRow(PreparedSqlQueryManager::Key key, const QByteArray &table, const QByteArray &path);
    ConflictRecord caseConflictRecordBy(PreparedSqlQueryManager::Key key, const QByteArray &column, const QString &value);
    // Answers a folder from the preloaded rows; false when the table must.
    bool listPreloadedFolder(
        const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    // The folder holding `path` changed; a whole subtree (the folder `path` and all below).
    void preloadedRowChanged(const QByteArray &path);
    void preloadedSubtreeChanged(const QByteArray &path);
    bool listFileRecords(PreparedSqlQueryManager::Key key, const QByteArray &sql, const std::function<void(SqlQuery &)> &bind,
        const std::function<void(const SyncJournalFileRecord &)> &rowCallback);

    bool updateDatabaseStructure();
    bool updateMetadataTableStructure();
    bool updateErrorBlacklistTableStructure();
    QList<QByteArray> tableColumns(const QByteArray &table);
    bool hasDefaultValue(const QString &columnName);
    bool removeColumn(const QString &columnName);
    bool ensureCorrectEncryptionStatus();

    SqlDatabase _connection;
    const QString _journalPath;
    QRecursiveMutex _lock;
    QMap<QByteArray, int> _checksumTypeIds;
    int _transactionOpen = 0;
    bool _fileTableEmpty = false;
    QList<QByteArray> _etagStorageFilter;
    QByteArray _requestedJournalMode;
    // Set while the upgrades run, so that a reconnect inside them runs none.
    bool _upgradeRunning = false;
    // When the open journal's file was last seen on disk.
    QElapsedTimer _fileSeen;
    // Held from the first connect until close(), across the reconnects after a failure.
    Platform::FileLock::ExclusiveLock _fileLock;
    PreparedSqlQueryManager _statements;
    struct PreloadedFolders;
    std::unique_ptr<PreloadedFolders> _preloaded;
};

TRELM_EXPORT bool operator==(const SyncJournalDb::DownloadInfo &lhs, const SyncJournalDb::DownloadInfo &rhs);
TRELM_EXPORT bool operator==(const SyncJournalDb::UploadInfo &lhs, const SyncJournalDb::UploadInfo &rhs);

// "DELETE" on FAT volumes, "WAL" elsewhere.
TRELM_EXPORT QByteArray defaultJournalMode(const QString &dbPath);

} // namespace TWC
