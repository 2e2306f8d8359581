/*
 * Reads and writes the journal's small SQLite tables: selective sync lists, a data fingerprint, a
 * key/value store, and the records of locked E2EE folders and their uploads. The methods that
 * reach the database hold _lock for the whole call and return early when checkConnect() fails.
 * Most then run a statement from the shared _statements store, while setSelectiveSyncList() builds
 * its own queries around a savepoint. Two setters for lock records also commit the open
 * transaction at once, so other pending writes in it are committed with them.
 */
#include "syncjournaldb_p.h"

#include "asserts.h"
#include "utility.h"

#include <algorithm>

namespace TWC {

// Returns the stored paths of one type, passed through trailingSlashPath(). An empty list is
// ambiguous by itself: with ok true nothing is stored, with ok false the read failed. ok must not
// be null, and it is set to false before the first step that can fail, so early returns need not
// touch it.
QStringList SyncJournalDb::getSelectiveSyncList(SelectiveSyncListType type, bool *ok)
{
    QStringList result;
    TWC_ASSERT_RETURN(ok, result);

    QMutexLocker locker(&_lock);
    *ok = false;
    if (!checkConnect())
        return result;

    const auto query = _statements.get(PreparedSqlQueryManager::SelectiveSyncListQuery,
        QByteArrayLiteral("SELECT path FROM selectivesync WHERE type=?1"), _connection);
    if (!execStatement(query, static_cast<int>(type)))
        return result;
    *ok = forEachRow(*query, [&] {
        result.append(Utility::trailingSlashPath(query->stringValue(0)));
        return true;
    });
    return result;
}

// Replaces the paths of this type and leaves other types alone. An empty list skips the insert
// loop, so it just clears the type. True means that the new list was also committed.
bool SyncJournalDb::setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return false;

    // Opened before the savepoint: in SQLite a savepoint outside a transaction starts one itself,
    // and releasing it would then already commit.
    startTransaction();
    // A savepoint makes the replacement all or nothing, also inside the
    // engine's open transaction.
    SqlQuery savepoint("SAVEPOINT selectivesync;", _connection);
    if (!savepoint.exec()) {
        qCWarning(lcJournal) << "SQL error when deleting selective sync list" << list << savepoint.error();
        return false;
    }
    // ROLLBACK TO undoes the changes but keeps the savepoint on SQLite's stack, so it must be
    // released as well. The enclosing transaction stays open with its earlier writes intact.
    const auto rollback = [this] {
        SqlQuery undo("ROLLBACK TO SAVEPOINT selectivesync;", _connection);
        undo.exec();
        SqlQuery release("RELEASE SAVEPOINT selectivesync;", _connection);
        release.exec();
    };

    SqlQuery delQuery("DELETE FROM selectivesync WHERE type == ?1", _connection);
    delQuery.bindValue(1, static_cast<int>(type));
    if (!delQuery.exec()) {
        qCWarning(lcJournal) << "SQL error when deleting selective sync list" << list << delQuery.error();
        rollback();
        return false;
    }

    SqlQuery insQuery("INSERT INTO selectivesync VALUES (?1, ?2)", _connection);
    for (const auto &path : list) {
        // SQLite refuses new bindings on a statement that has run until it is reset. The insert
        // names no columns, so the values must follow the table's column order, path and then
        // type.
        insQuery.reset_and_clear_bindings();
        insQuery.bindValue(1, path);
        insQuery.bindValue(2, static_cast<int>(type));
        if (!insQuery.exec()) {
            qCWarning(lcJournal) << "SQL error when inserting into selective sync" << type << path << insQuery.error();
            rollback();
            return false;
        }
    }

    // Releasing merely merges the changes into the enclosing transaction; the commit below is what
    // makes them durable.
    SqlQuery release("RELEASE SAVEPOINT selectivesync;", _connection);
    if (!release.exec()) {
        qCWarning(lcJournal) << "SQL error when inserting into selective sync" << type << release.error();
        rollback();
        return false;
    }
    qCDebug(lcJournal) << "Transaction commit" << "setSelectiveSyncList" << "and starting new transaction";
    commitTransaction();
    // The flag has to be read between the two calls: a transaction still open here means the
    // commit did not go through, and startTransaction() would hide that.
    const bool committed = !_transactionOpen;
    startTransaction();
    return committed;
}

// Tells whether path or a folder above it is in list. The list must be sorted by case-sensitive
// QString order and its entries must end in '/', as the comparisons are exact. No lock is taken,
// since only the arguments are used.
bool SyncJournalDb::findPathInSelectiveSyncList(const QStringList &list, const QString &path)
{
    if (list.isEmpty())
        return false;
    // The list is sorted: a search, not a scan, as this runs once per entry of another list.
    if (std::binary_search(list.cbegin(), list.cend(), QStringLiteral("/")))
        return true; // the whole folder

    // The path itself or any folder above it: every prefix that ends in '/'.
    const QString probe = path + QLatin1Char('/');
    // For path "a/b" the probe is "a/b/" and the prefixes tried are "a/" and "a/b/", so an entry
    // "a/" matches. Path "ab" gives just "ab/", which "a/" does not match; the slash keeps
    // siblings with a common start apart.
    for (qsizetype end = probe.indexOf(QLatin1Char('/')); end != -1; end = probe.indexOf(QLatin1Char('/'), end + 1)) {
        const QStringView prefix = QStringView(probe).left(end + 1);
        const auto it = std::lower_bound(list.cbegin(), list.cend(), prefix,
            [](const QString &entry, QStringView value) { return QStringView(entry).compare(value, Qt::CaseSensitive) < 0; });
        // lower_bound gives the first entry not less than the prefix, which may be a different,
        // later one, hence the equality test.
        if (it != list.cend() && *it == prefix)
            return true;
    }
    return false;
}

// An empty result can mean no connection, a failed query or no stored row; callers cannot tell
// these apart.
QByteArray SyncJournalDb::dataFingerprint()
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return QByteArray();
    const auto query = _statements.get(PreparedSqlQueryManager::DataFingerprintQuery,
        QByteArrayLiteral("SELECT fingerprint FROM datafingerprint"), _connection);
    if (!execStatement(query))
        return QByteArray();
    if (!query->next().hasRow)
        return QByteArray();
    return query->baValue(0);
}

void SyncJournalDb::setDataFingerprint(const QByteArray &dataFingerprint)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    const auto clear = _statements.get(PreparedSqlQueryManager::ClearDataFingerprintQuery,
        QByteArrayLiteral("DELETE FROM datafingerprint;"), _connection);
    if (!clear) {
        logDatabaseError(*clear);
        return;
    }
    // Both statements are obtained before either runs, so failing to prepare the insert leaves the
    // old fingerprint in place.
    const auto add = _statements.get(PreparedSqlQueryManager::AddDataFingerprintQuery,
        QByteArrayLiteral("INSERT INTO datafingerprint (fingerprint) VALUES (?1);"), _connection);
    if (!add) {
        logDatabaseError(*add);
        return;
    }
    // The delete must come first: the insert replaces nothing, and in the opposite order the new
    // row would be removed too.
    execStatement(clear);
    execStatement(add, dataFingerprint);
}

void SyncJournalDb::keyValueStoreSet(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    const auto query = _statements.get(PreparedSqlQueryManager::StoreKeyValueQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO key_value_store (key, value) VALUES(?1, ?2);"), _connection);
    execStatement(query, key, value);
}

// The default also comes back when there is no connection or the read fails, so getting it does
// not prove that the key is absent.
qint64 SyncJournalDb::keyValueStoreGetInt(const QString &key, qint64 defaultValue)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return defaultValue;
    const auto query = _statements.get(PreparedSqlQueryManager::KeyValueQuery,
        QByteArrayLiteral("SELECT value FROM key_value_store WHERE key=?1"), _connection);
    if (!query) {
        logDatabaseError(*query);
        return defaultValue;
    }
    query->bindValue(1, key);
    query->exec();
    // A key never stored is no error: it has the default.
    const auto next = nextRow(*query);
    if (!next.succeeded || !next.hasRow)
        return defaultValue;
    return static_cast<qint64>(query->int64Value(0));
}

// Deleting a key that was never stored is not an SQL error and logs nothing.
void SyncJournalDb::keyValueStoreDelete(const QString &key)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    const auto query = _statements.get(PreparedSqlQueryManager::RemoveKeyValueQuery,
        QByteArrayLiteral("DELETE FROM key_value_store WHERE key=?1;"), _connection);
    if (!query) {
        logDatabaseError(*query);
        qCWarning(lcJournal) << "Failed to initOrReset _deleteKeyValueStoreQuery";
        return;
    }
    query->bindValue(1, key);
    if (!query->exec()) {
        logDatabaseError(*query);
        qCWarning(lcJournal) << "Failed to exec _deleteKeyValueStoreQuery for key" << key;
    }
}

void SyncJournalDb::setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    const auto query = _statements.get(PreparedSqlQueryManager::StoreLockedFolderQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO e2EeLockedFolders (folderId, token) VALUES (?1, ?2);"), _connection);
    // Written through at once: a run that dies under the lock leaves the next one only this to lift it.
    if (execStatement(query, folderId, folderToken) && _transactionOpen)
        commitInternal(QStringLiteral("e2ee locked folder"), true);
}

// Returns the token stored for the folder, or an empty array when there is no record or the lookup
// fails.
QByteArray SyncJournalDb::e2EeLockedFolder(const QByteArray &folderId)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return QByteArray();
    const auto query = _statements.get(PreparedSqlQueryManager::LockedFolderQuery,
        QByteArrayLiteral("SELECT token FROM e2EeLockedFolders WHERE folderId=?1;"), _connection);
    if (!execStatement(query, folderId))
        return QByteArray();
    if (!query->next().hasRow)
        return QByteArray();
    return query->baValue(0);
}

QList<QPair<QByteArray, QByteArray>> SyncJournalDb::e2EeLockedFolders()
{
    QMutexLocker locker(&_lock);
    QList<QPair<QByteArray, QByteArray>> folders;
    if (!checkConnect())
        return folders;
    // The columns are read by position from SELECT *, so folderId and token must stay the table's
    // first two columns, in that order.
    const auto query = _statements.get(PreparedSqlQueryManager::LockedFoldersQuery,
        QByteArrayLiteral("SELECT * FROM e2EeLockedFolders"), _connection);
    if (!execStatement(query))
        return folders;
    while (query->next().hasRow)
        folders.append({query->baValue(0), query->baValue(1)});
    return folders;
}

void SyncJournalDb::deleteE2EeLockedFolder(const QByteArray &folderId)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    const auto query = _statements.get(PreparedSqlQueryManager::RemoveLockedFolderQuery,
        QByteArrayLiteral("DELETE FROM e2EeLockedFolders WHERE folderId=?1;"), _connection);
    execStatement(query, folderId);
    // The upload record belongs to the folder's lock and goes with it. Unlike the setters, this
    // method does not commit, so both deletes become durable with the next commit if a transaction
    // is open.
    const auto upload = _statements.get(PreparedSqlQueryManager::RemoveLockedUploadQuery,
        QByteArrayLiteral("DELETE FROM e2EeLockedUploads WHERE folderId=?1;"), _connection);
    execStatement(upload, folderId);
}

void SyncJournalDb::setE2EeLockedUpload(const QByteArray &folderId, const E2eeLockedUpload &upload)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    const auto query = _statements.get(PreparedSqlQueryManager::StoreLockedUploadQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO e2EeLockedUploads (folderId, path, tag) VALUES (?1, ?2, ?3);"),
        _connection);
    // Committed at once, as in setE2EeLockedFolder(). With no transaction open, SQLite has already
    // committed the statement by itself, so there is nothing left to do.
    if (execStatement(query, folderId, upload.remotePath, upload.tag) && _transactionOpen)
        commitInternal(QStringLiteral("e2ee locked upload"), true);
}

std::optional<SyncJournalDb::E2eeLockedUpload> SyncJournalDb::e2EeLockedUpload(const QByteArray &folderId)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return std::nullopt;
    const auto query = _statements.get(PreparedSqlQueryManager::LockedUploadQuery,
        QByteArrayLiteral("SELECT path, tag FROM e2EeLockedUploads WHERE folderId=?1;"), _connection);
    // The order of the test matters: a row is fetched only after the statement has run. A failure
    // and a missing record both give nullopt.
    if (!execStatement(query, folderId) || !query->next().hasRow)
        return std::nullopt;
    return E2eeLockedUpload { query->stringValue(0), query->baValue(1) };
}

} // namespace TWC
