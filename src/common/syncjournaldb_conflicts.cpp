#include "syncjournaldb.h"

#include "utility.h"

namespace TWC {

namespace {
    ConflictRecord readCaseConflict(SqlQuery &query)
    {
        ConflictRecord entry;
        if (!query.exec()) {
            qCWarning(lcJournal) << "database error:" << query.error();
            return entry;
        }
        if (query.next().hasRow) {
            entry.path = query.baValue(0);
            entry.baseFileId = query.baValue(1);
            entry.baseModtime = static_cast<qint64>(query.int64Value(2));
            entry.baseEtag = query.baValue(3);
            entry.basePath = query.baValue(4);
        }
        return entry;
    }
}

ConflictRecord SyncJournalDb::conflictRecord(const QByteArray &path)
{
    QMutexLocker locker(&_lock);
    ConflictRecord entry;
    if (!checkConnect())
        return entry;
    const auto query = _statements.get(PreparedSqlQueryManager::ConflictRecordQuery,
        QByteArrayLiteral("SELECT baseFileId, baseModtime, baseEtag, basePath FROM conflicts WHERE path=?1;"), _connection);
    if (!query) {
        qCWarning(lcJournal) << "database error:" << (*query).error();
        return entry;
    }
    query->bindValue(1, path);
    if (!query->exec()) {
        qCWarning(lcJournal) << "database error:" << query->error();
        return entry;
    }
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
    const auto query = _statements.get(key,
        "INSERT OR REPLACE INTO " + table + " (path, baseFileId, baseModtime, baseEtag, basePath) VALUES (?1, ?2, ?3, ?4, ?5);",
        _connection);
    if (!query) {
        qCWarning(lcJournal) << "database error:" << (*query).error();
        return;
    }
    query->bindValue(1, record.path);
    query->bindValue(2, record.baseFileId);
    query->bindValue(3, record.baseModtime);
    query->bindValue(4, record.baseEtag);
    query->bindValue(5, record.basePath);
    if (!query->exec())
        qCWarning(lcJournal) << "database error:" << query->error();
}

void SyncJournalDb::deleteConflictRow(PreparedSqlQueryManager::Key key, const QByteArray &table, const QByteArray &path)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    const auto query = _statements.get(key, "DELETE FROM " + table + " WHERE path=?1;", _connection);
    if (!query) {
        qCWarning(lcJournal) << "database error:" << (*query).error();
        return;
    }
    query->bindValue(1, path);
    if (!query->exec())
        qCWarning(lcJournal) << "database error:" << query->error();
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
        qCWarning(lcJournal) << "database error:" << query.error();
        return paths;
    }
    while (query.next().hasRow)
        paths.append(query.baValue(0));
    return paths;
}

QByteArray SyncJournalDb::conflictFileBaseName(const QByteArray &conflictName)
{
    const auto conflict = conflictRecord(conflictName);
    QByteArray result;
    if (conflict.isValid()) {
        const bool ok = getFileRecordsByFileId(conflict.baseFileId, [&result](const SyncJournalFileRecord &record) {
            if (!record._path.isEmpty())
                result = record._path;
        });
        if (!ok)
            qCWarning(lcJournal) << "conflictFileBaseName failed to getFileRecordsByFileId: " << conflictName;
    }
    if (result.isEmpty())
        result = Utility::conflictFileBaseNameFromPattern(conflictName);
    return result;
}

void SyncJournalDb::setCaseConflictRecord(const ConflictRecord &record)
{
    storeConflictRow(PreparedSqlQueryManager::StoreCaseConflictQuery, QByteArrayLiteral("caseconflicts"), record);
}

ConflictRecord SyncJournalDb::caseConflictRecordBy(PreparedSqlQueryManager::Key key, const QByteArray &column, const QString &value)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return {};
    const auto query = _statements.get(key,
        "SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM caseconflicts WHERE " + column + "=?1;", _connection);
    if (!query) {
        qCWarning(lcJournal) << "database error:" << (*query).error();
        return {};
    }
    query->bindValue(1, value);
    return readCaseConflict(*query);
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
    deleteConflictRow(PreparedSqlQueryManager::RemoveCaseConflictQuery, QByteArrayLiteral("caseconflicts"), path.toUtf8());
}

QByteArrayList SyncJournalDb::caseClashConflictRecordPaths()
{
    QMutexLocker locker(&_lock);
    QByteArrayList paths;
    if (!checkConnect())
        return paths;
    const auto query = _statements.get(PreparedSqlQueryManager::CaseConflictPathsQuery,
        QByteArrayLiteral("SELECT path FROM caseconflicts;"), _connection);
    if (!query || !query->exec()) {
        qCWarning(lcJournal) << "database error:" << (*query).error();
        return paths;
    }
    while (query->next().hasRow)
        paths.append(query->baValue(0));
    return paths;
}

} // namespace TWC
