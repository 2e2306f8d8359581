/*
 * Stores and reads the pin state of paths in the flags table, and answers related questions from
 * the metadata table about which files are hydrated. Each public method takes _lock, stops if
 * checkConnect() fails, and runs a statement; most of them reuse one kept in _statements under its
 * own key. An empty Optional or false means the database failed, which is kept apart from a path
 * that has no row. Prefix tests use the range between path||'/' and path||'0', because '0' is the
 * byte right after '/'.
 */
#include "syncjournaldb_p.h"

#include "asserts.h"

namespace TWC {

namespace {
    // The one pin state a query for `path` selects; `whenNoRow` when it selects none.
    Optional<PinState> readPinState(const PreparedSqlQuery &query, const QByteArray &path, PinState whenNoRow)
    {
        // The empty Optional stands for failure only; a missing row gives whenNoRow, so callers
        // can tell the two apart.
        if (!execStatement(query, path))
            return {};
        const auto next = query->next();
        if (!next.succeeded)
            return {};
        if (!next.hasRow)
            return whenNoRow;
        return static_cast<PinState>(query->intValue(0));
    }
}

// Looks at the row of exactly this path and ignores its parents. Unlike effectiveForPath, it also
// returns a stored 0 as it is.
Optional<PinState> SyncJournalDb::PinStateInterface::rawForPath(const QByteArray &path)
{
    QMutexLocker locker(&_db->_lock);
    if (!_db->checkConnect())
        return {};
    const auto query = _db->_statements.get(PreparedSqlQueryManager::RawPinStateQuery,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE path == ?1;"), _db->_connection);
    return readPinState(query, path, PinState::Inherited);
}

// Among the rows for the path, its ancestors and the root '', the longest path wins, so the
// nearest setting counts. With states on "a" and "a/b", the path "a/b/c" takes the one of "a/b".
// Rows holding 0 or null are passed over, and the search goes on upwards.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPath(const QByteArray &path)
{
    QMutexLocker locker(&_db->_lock);
    if (!_db->checkConnect())
        return {};
    const auto query = _db->_statements.get(PreparedSqlQueryManager::EffectivePinStateQuery,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE ((?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) "
                          "OR path == '') AND pinState is not null AND pinState != 0 ORDER BY length(path) DESC LIMIT 1;"),
        _db->_connection);
    return readPinState(query, path, PinState::AlwaysLocal);
}

// Gives the effective state if everything below agrees with it, and Inherited if some row below
// differs.
Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPathRecursive(const QByteArray &path)
{
    // Called before the lock is taken here, as effectiveForPath takes _lock itself.
    const auto basePin = effectiveForPath(path);
    if (!basePin)
        return {};

    QMutexLocker locker(&_db->_lock);
    if (!_db->checkConnect())
        return {};
    const auto query = _db->_statements.get(PreparedSqlQueryManager::PinStatesBelowQuery,
        QByteArrayLiteral("SELECT DISTINCT pinState FROM flags WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') "
                          "AND pinState is not null and pinState != 0;"),
        _db->_connection);
    if (!execStatement(query, path))
        return {};
    bool mixed = false;
    // Returning false stops at the first differing state. The result below relies on such an early
    // stop still counting as a successful read.
    const bool read = forEachRow(*query, [&] {
        mixed = static_cast<PinState>(query->intValue(0)) != *basePin;
        return !mixed;
    });
    if (!read)
        return {};
    return mixed ? PinState::Inherited : *basePin;
}

// Replaces the row of this path alone. Rows below keep their states and still win for their own
// subtrees.
bool SyncJournalDb::PinStateInterface::setForPath(const QByteArray &path, PinState state)
{
    QMutexLocker locker(&_db->_lock);
    if (!_db->checkConnect())
        return false;
    const auto query = _db->_statements.get(PreparedSqlQueryManager::StorePinStateQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO flags(path, pinState) VALUES(?1, ?2);"), _db->_connection);
    return execStatement(query, path, static_cast<int>(state));
}

// An empty path makes the last term true and clears the whole table, the root's row included.
bool SyncJournalDb::PinStateInterface::wipeForPathAndBelow(const QByteArray &path)
{
    QMutexLocker locker(&_db->_lock);
    if (!_db->checkConnect())
        return false;
    const auto query = _db->_statements.get(PreparedSqlQueryManager::RemovePinStatesQuery,
        QByteArrayLiteral("DELETE FROM flags WHERE  ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == '');"),
        _db->_connection);
    return execStatement(query, path);
}

Optional<QList<std::pair<QByteArray, PinState>>> SyncJournalDb::PinStateInterface::rawList()
{
    QMutexLocker locker(&_db->_lock);
    if (!_db->checkConnect())
        return {};
    SqlQuery query("SELECT path, pinState FROM flags;", _db->_connection);
    if (!query.exec()) {
        // The error text is read before close(), while the failed query still belongs to an open
        // connection.
        qCWarning(lcJournal) << "SQL Error" << "PinStateInterface::rawList" << query.error();
        _db->close();
        TWC_ASSERT(false);
        return {};
    }
    QList<std::pair<QByteArray, PinState>> result;
    const bool read = forEachRow(query, [&] {
        result.append({query.baValue(0), static_cast<PinState>(query.intValue(1))});
        return true;
    });
    if (!read)
        return {};
    return result;
}

Optional<SyncJournalDb::HasHydratedDehydrated> SyncJournalDb::hasHydratedOrDehydratedFiles(const QByteArray &filename)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return {};
    // DISTINCT leaves one row per type, however many files lie below.
    const auto query = _statements.get(PreparedSqlQueryManager::ItemTypesBelowQuery,
        QByteArrayLiteral("SELECT DISTINCT type FROM metadata WHERE ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == '');"),
        _connection);
    if (!execStatement(query, filename))
        return {};
    HasHydratedDehydrated result;
    const bool read = forEachRow(*query, [&] {
        // A file waiting for dehydration still has its content, and one waiting for download does
        // not have it yet. Other types, such as folders, set neither flag.
        switch (query->intValue(0)) {
        case ItemTypeFile:
        case ItemTypeVirtualFileDehydration:
            result.hasHydrated = true;
            break;
        case ItemTypeVirtualFile:
        case ItemTypeVirtualFileDownload:
            result.hasDehydrated = true;
            break;
        default:
            break;
        }
        return true;
    });
    if (!read)
        return {};
    return result;
}

void SyncJournalDb::markVirtualFileForDownloadRecursively(const QByteArray &path)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;

    // Types and etags change in many folders at once, so the whole packed copy is dropped.
    _preloaded.reset();
    SqlQuery query("UPDATE metadata SET type=5 WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') AND type=4;", _connection);
    query.bindValue(1, path);
    if (!query.exec()) {
        logDatabaseError(query);
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET type=5 path: %1").arg(QString::fromUtf8(path)), query);
        return;
    }

    // The folders must be listed again so that the downloads are found.
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '' OR "
                  "(?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0')))) AND type == 2;");
    // prepare() put new SQL in the query, so the path is bound again.
    query.bindValue(1, path);
    if (!query.exec()) {
        logDatabaseError(query);
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET md5='_invalid_' path: %1").arg(QString::fromUtf8(path)), query);
    }
}

void SyncJournalDb::deleteStaleFlagsEntries()
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    // The root's state is kept by name: setFileRecord refuses an empty path, so no metadata row
    // could vouch for it.
    SqlQuery query("DELETE FROM flags WHERE path != '' AND path NOT IN (SELECT path from metadata);", _connection);
    if (!query.exec())
        sqlFail(QStringLiteral("deleteStaleFlagsEntries"), query);
}

} // namespace TWC
