/*
 * Keeps one lock per file id in memory and in a table of metadata.sqlite, so that locks outlast a
 * restart. open() loads the table into _locks; from then on lookups read only the map, while
 * changes go to the map and the table. _mutex guards both the map and the database handle. Expiry
 * has no timer: a lock that has run out is removed when it is next looked up.
 */
#include "lockstore.h"

#include <QDateTime>
#include <QFile>

#include "sqlitehelpers.h"

namespace TWC {

using namespace SqliteHelpers;

namespace {

// The file id as primary key lets setLock() replace an earlier lock with a single INSERT OR
// REPLACE.
const char *const schema = "CREATE TABLE IF NOT EXISTS locks(fileid INTEGER PRIMARY KEY, ownertype INTEGER NOT NULL, "
                           "owner TEXT, displayname TEXT, editor TEXT, time INTEGER, timeout INTEGER, token TEXT)";

} // namespace

LockStore::~LockStore()
{
    close();
}

// May be called again for another root: the old handle is closed and the map emptied first. error
// is written without a check, so it must not be null.
bool LockStore::open(const QString &root, QString *error)
{
    std::lock_guard<std::mutex> guard(_mutex);
    if (_db)
        sqlite3_close(_db);
    _db = nullptr;
    _locks.clear();
    const QByteArray dbFile = QFile::encodeName(root + QStringLiteral("/metadata.sqlite"));
    if (sqlite3_open(dbFile.constData(), &_db) != SQLITE_OK) {
        *error = QStringLiteral("cannot open %1 for the locks").arg(QString::fromLocal8Bit(dbFile));
        return false;
    }
    // Wait up to 5 seconds when another connection has the database locked, instead of failing at
    // once.
    sqlite3_busy_timeout(_db, 5000);
    if (!SqliteHelpers::exec(_db, schema)) {
        *error = QStringLiteral("cannot set up the locks in %1").arg(QString::fromLocal8Bit(dbFile));
        return false;
    }
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(_db, "SELECT fileid, ownertype, owner, displayname, editor, time, timeout, token FROM locks", -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        ServerLock lock;
        lock.ownerType = sqlite3_column_int(stmt, 1);
        lock.owner = columnText(stmt, 2);
        lock.ownerDisplayName = columnText(stmt, 3);
        lock.editor = columnText(stmt, 4);
        lock.time = sqlite3_column_int64(stmt, 5);
        lock.timeout = sqlite3_column_int64(stmt, 6);
        lock.token = columnText(stmt, 7);
        _locks.insert(sqlite3_column_int64(stmt, 0), lock);
    }
    sqlite3_finalize(stmt);
    return true;
}

// Empties only the memory; the rows stay in the file for the next open(). The null handle makes a
// second call harmless, as when the destructor follows.
void LockStore::close()
{
    std::lock_guard<std::mutex> guard(_mutex);
    if (_db)
        sqlite3_close(_db);
    _db = nullptr;
    _locks.clear();
}

std::optional<ServerLock> LockStore::lock(qint64 fileId)
{
    std::lock_guard<std::mutex> guard(_mutex);
    const auto it = _locks.constFind(fileId);
    if (it == _locks.constEnd())
        return std::nullopt;
    // A timeout of 0 or less never runs out. With time 1000 and timeout 300 the lock holds through
    // second 1299 and is gone at 1300.
    if (it->timeout <= 0 || QDateTime::currentSecsSinceEpoch() < it->time + it->timeout)
        return *it;
    removeLocked(fileId);
    return std::nullopt;
}

void LockStore::setLock(qint64 fileId, ServerLock lock)
{
    // Stamped before the insert so that map and table hold the same time. A time given by the
    // caller is kept.
    if (lock.time == 0)
        lock.time = QDateTime::currentSecsSinceEpoch();
    std::lock_guard<std::mutex> guard(_mutex);
    _locks.insert(fileId, lock);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(_db, "INSERT OR REPLACE INTO locks(fileid, ownertype, owner, displayname, editor, time, timeout, token) "
                            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", -1, &stmt, nullptr);
    if (!stmt)
        return;
    sqlite3_bind_int64(stmt, 1, fileId);
    sqlite3_bind_int(stmt, 2, lock.ownerType);
    bindText(stmt, 3, lock.owner);
    bindText(stmt, 4, lock.ownerDisplayName);
    bindText(stmt, 5, lock.editor);
    sqlite3_bind_int64(stmt, 6, lock.time);
    sqlite3_bind_int64(stmt, 7, lock.timeout);
    bindText(stmt, 8, lock.token);
    if (sqlite3_step(stmt) != SQLITE_DONE)
        qWarning("testserver: cannot store a lock: %s", sqlite3_errmsg(_db));
    sqlite3_finalize(stmt);
}

void LockStore::clearLock(qint64 fileId)
{
    std::lock_guard<std::mutex> guard(_mutex);
    removeLocked(fileId);
}

// The caller must hold _mutex. It is not recursive, so lock() would deadlock if it called
// clearLock() instead. An id without a lock is no error.
void LockStore::removeLocked(qint64 fileId)
{
    _locks.remove(fileId);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(_db, "DELETE FROM locks WHERE fileid = ?1", -1, &stmt, nullptr);
    if (!stmt)
        return;
    sqlite3_bind_int64(stmt, 1, fileId);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
}

qint64 LockStore::defaultTimeout() const
{
    return _defaultTimeout;
}

// Reaches only locks taken or renewed afterwards, as handleLock() copies the value into each lock.
void LockStore::setDefaultTimeout(qint64 seconds)
{
    _defaultTimeout = seconds;
}

} // namespace TWC
