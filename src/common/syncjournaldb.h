#pragma once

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
#include <QRecursiveMutex>
#include <QString>
#include <QUrl>

#include <functional>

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
    bool deleteFileRecord(const QString &filename, bool recursively = false);
    bool updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType);
    bool updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode, const SyncJournalFileLockInfo &lockInfo);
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

private:
    Q_DISABLE_COPY(SyncJournalDb)

    bool checkConnect();
    bool sqlFail(const QString &log, const SqlQuery &query);
    void startTransaction();
    void commitTransaction();
    void commitInternal(const QString &context, bool startTrans = true);

    qint64 getFileRecordCount();
    void forceRemoteDiscoveryNextSyncLocked();
    int mapChecksumType(const QByteArray &checksumType);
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
    PreparedSqlQueryManager _statements;
};

// "DELETE" on FAT volumes, "WAL" elsewhere.
TRELM_EXPORT QByteArray defaultJournalMode(const QString &dbPath);

} // namespace TWC
