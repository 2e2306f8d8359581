/*
 * Keeps the records of conflict copies in two tables of the same layout, conflicts and
 * caseconflicts, and traces a copy back to the file it was made from. The public setters and
 * deleters only choose a statement key and a table, then leave the locking, connecting and
 * executing to storeConflictRow() and deleteConflictRow(); the two case conflict lookups share
 * caseConflictRecordBy() in the same way. Database failures are logged and not reported to the
 * caller, who sees an empty record or list.
 */
#include "syncjournaldb_p.h"

#include "utility.h"

namespace TWC {

ConflictRecord SyncJournalDb::conflictRecord(const QByteArray &path)
{
    QMutexLocker locker(&_lock);
    ConflictRecord entry;
    if (!checkConnect())
        return entry;
    const auto query = _statements.get(PreparedSqlQueryManager::ConflictRecordQuery,
        QByteArrayLiteral("SELECT baseFileId, baseModtime, baseEtag, basePath FROM conflicts WHERE path=?1;"), _connection);
    if (!execStatement(query, path))
        return entry;
    // The path is not selected, so the columns start at baseFileId: baseEtag is column 2 here but
    // column 3 in caseConflictRecordBy(), which selects the path first. Without a row the record
    // keeps its defaults.
    if (query->next().hasRow) {
        entry.path = path;
        entry.baseFileId = query->baValue(0);
        entry.baseModtime = static_cast<qint64>(query->int64Value(1));
        entry.baseEtag = query->baValue(2);
        entry.basePath = query->baValue(3);
    }
    return entry;
}

void SyncJournalDb::storeConflictRow(PreparedSqlQueryManager::Key key, const QByteArray &table, const ConflictRecord &record)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    // SQL cannot bind a table name, so it is joined into the text; callers pass fixed literals
    // only. Because the statement is cached under `key`, a key must stay tied to one table, or the
    // statement of the other table would be run.
    const auto query = _statements.get(key,
        "INSERT OR REPLACE INTO " + table + " (path, baseFileId, baseModtime, baseEtag, basePath) VALUES (?1, ?2, ?3, ?4, ?5);",
        _connection);
    execStatement(query, record.path, record.baseFileId, record.baseModtime, record.baseEtag, record.basePath);
}

void SyncJournalDb::deleteConflictRow(PreparedSqlQueryManager::Key key, const QByteArray &table, const QByteArray &path)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    // Deleting a path that has no row still succeeds and changes nothing.
    execStatement(_statements.get(key, "DELETE FROM " + table + " WHERE path=?1;", _connection), path);
}

void SyncJournalDb::setConflictRecord(const ConflictRecord &record)
{
    storeConflictRow(PreparedSqlQueryManager::StoreConflictRecordQuery, QByteArrayLiteral("conflicts"), record);
}

void SyncJournalDb::deleteConflictRecord(const QByteArray &path)
{
    deleteConflictRow(PreparedSqlQueryManager::RemoveConflictRecordQuery, QByteArrayLiteral("conflicts"), path);
}

QByteArrayList SyncJournalDb::conflictRecordPaths()
{
    QMutexLocker locker(&_lock);
    QByteArrayList paths;
    if (!checkConnect())
        return paths;
    SqlQuery query("SELECT path FROM conflicts", _connection);
    if (!query.exec()) {
        logDatabaseError(query);
        return paths;
    }
    while (query.next().hasRow)
        paths.append(query.baValue(0));
    return paths;
}

// Goes from the conflict record to its file id, and from there to the path now stored for that id,
// so a base file that was renamed since is found under its new name. The record's own basePath is
// not consulted.
QByteArray SyncJournalDb::conflictFileBaseName(const QByteArray &conflictName)
{
    const auto conflict = conflictRecord(conflictName);
    QByteArray result;
    if (conflict.isValid()) {
        const bool ok = getFileRecordsByFileId(conflict.baseFileId, [&result](const SyncJournalFileRecord &record) {
            // Several rows may carry the same file id; the last one with a non-empty path wins.
            if (!record._path.isEmpty())
                result = record._path;
        });
        if (!ok)
            qCWarning(lcJournal) << "conflictFileBaseName failed to getFileRecordsByFileId: " << conflictName;
    }
    // Reached without a valid record, without a file row for the id, or after a database error;
    // the answer is then derived from the conflict name alone.
    if (result.isEmpty())
        result = Utility::conflictFileBaseNameFromPattern(conflictName);
    return result;
}

void SyncJournalDb::setCaseConflictRecord(const ConflictRecord &record)
{
    storeConflictRow(PreparedSqlQueryManager::StoreCaseConflictQuery, QByteArrayLiteral("caseconflicts"), record);
}

// `column` becomes part of the SQL, so it must be a fixed column name, and each key must keep to
// one column for the cached statement to fit.
ConflictRecord SyncJournalDb::caseConflictRecordBy(PreparedSqlQueryManager::Key key, const QByteArray &column, const QString &value)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return {};
    const auto query = _statements.get(key,
        "SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM caseconflicts WHERE " + column + "=?1;", _connection);
    ConflictRecord entry;
    // Only the first row is read. Should several case conflicts share a basePath, which of them is
    // answered is unspecified, as the query sets no order.
    if (execStatement(query, value) && query->next().hasRow) {
        // The path is read from the row because a lookup by basePath does not know it beforehand.
        entry.path = query->baValue(0);
        entry.baseFileId = query->baValue(1);
        entry.baseModtime = static_cast<qint64>(query->int64Value(2));
        entry.baseEtag = query->baValue(3);
        entry.basePath = query->baValue(4);
    }
    return entry;
}

ConflictRecord SyncJournalDb::caseConflictRecordByBasePath(const QString &baseNamePath)
{
    return caseConflictRecordBy(PreparedSqlQueryManager::CaseConflictByBasePathQuery, QByteArrayLiteral("basePath"), baseNamePath);
}

ConflictRecord SyncJournalDb::caseConflictRecordByPath(const QString &path)
{
    return caseConflictRecordBy(PreparedSqlQueryManager::CaseConflictByPathQuery, QByteArrayLiteral("path"), path);
}

void SyncJournalDb::deleteCaseClashConflictByPathRecord(const QString &path)
{
    // Converted because the deletion shared with the conflicts table takes its path as UTF-8
    // bytes.
    deleteConflictRow(PreparedSqlQueryManager::RemoveCaseConflictQuery, QByteArrayLiteral("caseconflicts"), path.toUtf8());
}

// An empty list can mean no case conflicts or a failed query, and the order of the paths is
// unspecified.
QByteArrayList SyncJournalDb::caseClashConflictRecordPaths()
{
    QMutexLocker locker(&_lock);
    QByteArrayList paths;
    if (!checkConnect())
        return paths;
    const auto query = _statements.get(PreparedSqlQueryManager::CaseConflictPathsQuery,
        QByteArrayLiteral("SELECT path FROM caseconflicts;"), _connection);
    if (!execStatement(query))
        return paths;
    while (query->next().hasRow)
        paths.append(query->baValue(0));
    return paths;
}

} // namespace TWC
