/*
 * Stores, looks up and removes the rows of the blacklist table, which hold for a path its last
 * error, retry count and ignore duration. Each operation takes the lock before checkConnect(), and
 * without a connection the value-returning ones give a neutral answer: a default record, false, -1
 * or 0. The lookup and the store go through cached statements, while the deletions and the count
 * build a query per call. Where fsCasePreserving() holds, both removals that compare paths ignore
 * case.
 */
#include "syncjournaldb_p.h"

#include "utility.h"

namespace TWC {

namespace {
    // One collation for every blacklist statement that compares a path.
    QByteArray blacklistCollation()
    {
        // NOCASE folds ASCII letters only, so "A.txt" equals "a.txt" but "Ä.txt" does not equal
        // "ä.txt". The leading space is needed because the text is appended directly after "?1".
        return Utility::fsCasePreserving() ? QByteArrayLiteral(" COLLATE NOCASE") : QByteArray();
    }
}

SyncJournalErrorBlacklistRecord SyncJournalDb::errorBlacklistEntry(const QString &file)
{
    QMutexLocker locker(&_lock);
    SyncJournalErrorBlacklistRecord entry;
    if (file.isEmpty() || !checkConnect())
        return entry;

    // No SQL is passed here, so the statement must already be prepared under this key; otherwise
    // execStatement() logs the error and the default record is returned.
    const auto query = _statements.get(PreparedSqlQueryManager::BlacklistEntryQuery);
    if (!execStatement(query, file))
        return entry;
    if (query->next().hasRow) {
        entry._lastTryEtag = query->baValue(0);
        entry._lastTryModtime = static_cast<qint64>(query->int64Value(1));
        entry._retryCount = query->intValue(2);
        entry._errorString = query->stringValue(3);
        entry._lastTryTime = static_cast<qint64>(query->int64Value(4));
        entry._ignoreDuration = static_cast<qint64>(query->int64Value(5));
        entry._renameTarget = query->stringValue(6);
        entry._errorCategory = static_cast<SyncJournalErrorBlacklistRecord::Category>(query->intValue(7));
        entry._requestId = query->baValue(8);
        // The path is the caller's spelling, not one read from the row, and is set only when a row
        // was found.
        entry._file = file;
    }
    return entry;
}

bool SyncJournalDb::setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item)
{
    QMutexLocker locker(&_lock);
    qCInfo(lcJournal) << "Setting blacklist entry for" << item._file << item._retryCount << item._errorString
                      << item._lastTryTime << item._ignoreDuration << item._lastTryModtime << item._lastTryEtag
                      << item._renameTarget << item._errorCategory;
    if (!checkConnect())
        return false;

    const auto query = _statements.get(PreparedSqlQueryManager::StoreBlacklistEntryQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO blacklist (path, lastTryEtag, lastTryModtime, retrycount, errorstring, "
                          "lastTryTime, ignoreDuration, renameTarget, errorCategory, requestId) "
                          "VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"),
        _connection);
    // The category is stored as its number and cast back in errorBlacklistEntry(), so renumbering
    // the enum would change the meaning of rows already on disk.
    return execStatement(query, item._file, item._lastTryEtag, item._lastTryModtime, item._retryCount, item._errorString,
        item._lastTryTime, item._ignoreDuration, item._renameTarget, static_cast<int>(item._errorCategory), item._requestId);
}

void SyncJournalDb::wipeErrorBlacklistEntry(const QString &file)
{
    if (file.isEmpty())
        return;
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    SqlQuery query("DELETE FROM blacklist WHERE path=?1" + blacklistCollation(), _connection);
    query.bindValue(1, file);
    if (!query.exec())
        sqlFail(QStringLiteral("Deletion of blacklist item failed."), query);
}

// Answers the number of rows deleted: 0 means the table was already empty, -1 that nothing could
// be deleted.
int SyncJournalDb::wipeErrorBlacklist()
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return -1;
    SqlQuery query("DELETE FROM blacklist", _connection);
    if (!query.exec()) {
        sqlFail(QStringLiteral("Deletion of whole blacklist failed"), query);
        return -1;
    }
    return query.numRowsAffected();
}

void SyncJournalDb::wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    SqlQuery query("DELETE FROM blacklist WHERE errorCategory=?1", _connection);
    query.bindValue(1, static_cast<int>(category));
    if (!query.exec())
        sqlFail(QStringLiteral("Deletion of blacklist category failed."), query);
}

// Answers 0 for a failure as well as for an empty table, unlike wipeErrorBlacklist().
int SyncJournalDb::errorBlackListEntryCount()
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return 0;
    SqlQuery query("SELECT count(*) FROM blacklist", _connection);
    if (!query.exec())
        sqlFail(QStringLiteral("Count number of blacklist entries failed"), query);
    if (query.next().hasRow)
        return query.intValue(0);
    return 0;
}

bool SyncJournalDb::deleteStaleErrorBlacklistEntries(const QSet<QString> &keep)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return false;

    SqlQuery query("SELECT path FROM blacklist", _connection);
    if (!query.exec())
        return false;

    // Kept paths match the way the entries are looked up.
    const bool noCase = Utility::fsCasePreserving();
    QSet<QString> keepFolded;
    // With "Docs/A.txt" in `keep`, a stored "docs/a.txt" stays when case is ignored and is deleted
    // otherwise. Folding the set once keeps each row's check a single hash lookup.
    if (noCase) {
        for (const auto &path : keep)
            keepFolded.insert(path.toCaseFolded());
    }
    // The paths are gathered before the first deletion, so the table does not change while the
    // SELECT is still stepping through it.
    QStringList superfluous;
    while (query.next().hasRow) {
        const QString path = query.stringValue(0);
        if (!(noCase ? keepFolded.contains(path.toCaseFolded()) : keep.contains(path)))
            superfluous.append(path);
    }

    SqlQuery delQuery("DELETE FROM blacklist WHERE path = ?", _connection);
    for (const auto &path : std::as_const(superfluous)) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // must come before bindValue().
        delQuery.reset_and_clear_bindings();
        delQuery.bindValue(1, path);
        // The first failure ends the loop; nothing here rolls back the rows deleted before it.
        if (!delQuery.exec())
            return false;
    }
    return true;
}

} // namespace TWC
