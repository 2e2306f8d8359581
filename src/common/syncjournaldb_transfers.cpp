/*
 * Keeps the state of unfinished transfers in the journal, so that downloads, uploads and polled
 * jobs can be picked up again. The three tables downloadinfo, uploadinfo and async_poll are read
 * and written by path. The member functions take _lock first and answer with an empty result when
 * checkConnect() fails. For downloads and uploads the _valid flag carries the meaning both ways: a
 * getter sets it when a row was read, and a setter stores or deletes depending on it. The
 * functions for stale records take the paths still in use and drop the rows of the others.
 */
#include "syncjournaldb_p.h"

#include <QRegularExpression>

#include <algorithm>

namespace TWC {

namespace {
    // A temporary file named by a stored record must lie inside the folder:
    // it is written to and deleted later.
    bool isInsideFolder(const QString &relativePath)
    {
        // Refuses an empty path, a rooted one and one with a colon as its second character, such
        // as "C:x". Both kinds of slash are tested on every platform, so the answer for a stored
        // path does not depend on where the journal is read.
        if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/')) || relativePath.startsWith(QLatin1Char('\\'))
            || (relativePath.size() > 1 && relativePath.at(1) == QLatin1Char(':')))
            return false;
        // Compares whole path parts: "a/../b" and "a\..\b" are refused, although they would
        // resolve to a place inside, while a file named "a..b" is a single part and passes.
        const auto parts = QStringView(relativePath).split(QRegularExpression(QStringLiteral("[/\\\\]")));
        return std::none_of(parts.cbegin(), parts.cend(), [](QStringView part) { return part == QLatin1String(".."); });
    }
}

// _valid takes part, so an invalid record differs from a valid one even when the other values
// agree.
bool operator==(const SyncJournalDb::DownloadInfo &lhs, const SyncJournalDb::DownloadInfo &rhs)
{
    return lhs._errorCount == rhs._errorCount && lhs._etag == rhs._etag && lhs._tmpfile == rhs._tmpfile && lhs._valid == rhs._valid;
}

bool operator==(const SyncJournalDb::UploadInfo &lhs, const SyncJournalDb::UploadInfo &rhs)
{
    return lhs._errorCount == rhs._errorCount && lhs._chunk == rhs._chunk && lhs._modtime == rhs._modtime
        && lhs._valid == rhs._valid && lhs._size == rhs._size && lhs._transferid == rhs._transferid
        && lhs._contentChecksum == rhs._contentChecksum;
}

SyncJournalDb::DownloadInfo SyncJournalDb::getDownloadInfo(const QString &file)
{
    QMutexLocker locker(&_lock);
    DownloadInfo res;
    if (!checkConnect())
        return res;
    const auto query = _statements.get(PreparedSqlQueryManager::DownloadInfoQuery,
        QByteArrayLiteral("SELECT tmpfile, etag, errorcount FROM downloadinfo WHERE path=?1"), _connection);
    if (!execStatement(query, file))
        return res;
    if (query->next().hasRow) {
        const QString tmpfile = query->stringValue(0);
        // The caller gets the same answer as for a path without a row, since nothing has been
        // copied into res yet. The row itself stays in the table.
        if (!isInsideFolder(tmpfile)) {
            qCWarning(lcJournal) << "Ignoring the download record of" << file << ": its temporary file" << tmpfile << "lies outside the folder";
            return res;
        }
        res._tmpfile = tmpfile;
        res._etag = query->baValue(1);
        res._errorCount = query->intValue(2);
        res._valid = true;
    }
    return res;
}

void SyncJournalDb::setDownloadInfo(const QString &file, const DownloadInfo &i)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    // A record whose _valid is false is the request to delete: its other fields are ignored and
    // the row of this path is removed.
    if (i._valid) {
        execStatement(_statements.get(PreparedSqlQueryManager::StoreDownloadInfoQuery,
                          QByteArrayLiteral("INSERT OR REPLACE INTO downloadinfo (path, tmpfile, etag, errorcount) VALUES ( ?1 , ?2, ?3, ?4 )"),
                          _connection),
            file, i._tmpfile, i._etag, i._errorCount);
    } else {
        // Fetched by its key alone, without SQL text. getAndDeleteStaleDownloadInfos() uses the
        // same statement, so both delete by path as parameter 1.
        execStatement(_statements.get(PreparedSqlQueryManager::RemoveDownloadInfoQuery), file);
    }
}

// Works in two passes: the whole table is read into stale first, and the rows are deleted
// afterwards. Reading to the end also resets the SELECT, so the deletes do not change a table that
// is still being walked.
QList<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(const QSet<QString> &keep)
{
    QMutexLocker locker(&_lock);
    QList<DownloadInfo> deleted;
    if (!checkConnect())
        return deleted;

    SqlQuery query("SELECT tmpfile, etag, errorcount, path FROM downloadinfo", _connection);
    if (!query.exec()) {
        logDatabaseError(query);
        return deleted;
    }
    QList<std::pair<QString, DownloadInfo>> stale;
    while (query.next().hasRow) {
        const QString file = query.stringValue(3);
        if (keep.contains(file))
            continue;
        DownloadInfo info;
        info._tmpfile = query.stringValue(0);
        info._etag = query.baValue(1);
        info._errorCount = query.intValue(2);
        info._valid = true;
        stale.append({file, info});
    }

    // Only the records actually deleted are answered: their temporary files
    // are removed by the caller, and a record that stays keeps its file.
    const auto delQuery = _statements.get(PreparedSqlQueryManager::RemoveDownloadInfoQuery);
    for (const auto &[file, info] : std::as_const(stale)) {
        // The statement is used once per record, and SQLite refuses to bind to one that has been
        // stepped and not reset.
        delQuery->reset_and_clear_bindings();
        delQuery->bindValue(1, file);
        // After a failed delete the remaining records are left alone. They are not in the answer,
        // so their temporary files stay, and a later call finds them again.
        if (!delQuery->exec())
            break;
        // The row is gone by now in either case. The check decides only whether the path is handed
        // to the caller, who would delete the file it names.
        if (isInsideFolder(info._tmpfile))
            deleted.append(info);
        else
            qCWarning(lcJournal) << "Dropped the download record of" << file << "without its temporary file" << info._tmpfile
                                 << ": it lies outside the folder";
    }
    return deleted;
}

// 0 is also the answer when the journal cannot be opened or the query gives no row, so it does not
// prove that the table is empty.
int SyncJournalDb::downloadInfoCount()
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return 0;
    SqlQuery query("SELECT count(*) FROM downloadinfo", _connection);
    if (!query.exec())
        sqlFail(QStringLiteral("Count number of downloadinfo entries failed"), query);
    if (query.next().hasRow)
        return query.intValue(0);
    return 0;
}

SyncJournalDb::UploadInfo SyncJournalDb::getUploadInfo(const QString &file)
{
    QMutexLocker locker(&_lock);
    UploadInfo res;
    if (!checkConnect())
        return res;
    const auto query = _statements.get(PreparedSqlQueryManager::UploadInfoQuery,
        QByteArrayLiteral("SELECT chunk, transferid, errorcount, size, modtime, contentChecksum FROM uploadinfo WHERE path=?1"),
        _connection);
    if (!execStatement(query, file))
        return res;
    if (query->next().hasRow) {
        res._chunk = query->intValue(0);
        // The id is unsigned and may exceed the range of int, so it is read through 64 bits:
        // 3000000000 arrives unchanged.
        res._transferid = static_cast<uint>(query->int64Value(1));
        res._errorCount = query->intValue(2);
        res._size = static_cast<qint64>(query->int64Value(3));
        res._modtime = static_cast<qint64>(query->int64Value(4));
        res._contentChecksum = query->baValue(5);
        res._valid = true;
    }
    return res;
}

void SyncJournalDb::setUploadInfo(const QString &file, const UploadInfo &i)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    // As with downloads, a record that is not valid deletes the row. Otherwise the whole row is
    // replaced, so i must carry every column and not only the changed ones.
    if (i._valid) {
        execStatement(_statements.get(PreparedSqlQueryManager::StoreUploadInfoQuery,
                          QByteArrayLiteral("INSERT OR REPLACE INTO uploadinfo (path, chunk, transferid, errorcount, size, modtime, "
                                            "contentChecksum) VALUES ( ?1 , ?2, ?3 , ?4 ,  ?5, ?6 , ?7 )"),
                          _connection),
            file, i._chunk, i._transferid, i._errorCount, i._size, i._modtime, i._contentChecksum);
    } else {
        execStatement(_statements.get(PreparedSqlQueryManager::RemoveUploadInfoQuery), file);
    }
}

// One pass over the table gathers the paths and transfer ids that keep does not name; the rows are
// then deleted one by one with the statement setUploadInfo() also uses. An empty keep selects
// every row.
QList<uint> SyncJournalDb::deleteStaleUploadInfos(const QSet<QString> &keep)
{
    QMutexLocker locker(&_lock);
    QList<uint> ids;
    if (!checkConnect())
        return ids;

    SqlQuery query("SELECT path,transferid FROM uploadinfo", _connection);
    if (!query.exec())
        return ids;
    QStringList superfluous;
    while (query.next().hasRow) {
        const QString file = query.stringValue(0);
        if (keep.contains(file))
            continue;
        superfluous.append(file);
        // sqlite3_column_int() gives the lower 32 bits, and the cast restores the unsigned value:
        // 3000000000 is read as -1294967296 and becomes 3000000000 again.
        ids.append(static_cast<uint>(query.intValue(1)));
    }

    const auto delQuery = _statements.get(PreparedSqlQueryManager::RemoveUploadInfoQuery);
    for (const auto &file : std::as_const(superfluous)) {
        delQuery->reset_and_clear_bindings();
        delQuery->bindValue(1, file);
        if (!delQuery->exec())
            break;
    }
    return ids;
}

// The rows come in no particular order, as the query has no ORDER BY. An empty list can mean no
// jobs or a failed read.
QList<SyncJournalDb::PollInfo> SyncJournalDb::getPollInfos()
{
    QMutexLocker locker(&_lock);
    QList<PollInfo> res;
    if (!checkConnect())
        return res;
    SqlQuery query("SELECT path, modtime, filesize, pollpath FROM async_poll", _connection);
    if (!query.exec())
        return res;
    while (query.next().hasRow) {
        PollInfo info;
        info._file = query.stringValue(0);
        info._modtime = static_cast<qint64>(query.int64Value(1));
        info._fileSize = static_cast<qint64>(query.int64Value(2));
        info._url = query.stringValue(3);
        res.append(info);
    }
    return res;
}

void SyncJournalDb::setPollInfo(const PollInfo &info)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    // An empty _url asks for deletion, so a job without a poll address can never be stored. Only
    // _file matters in that case.
    if (info._url.isEmpty()) {
        qCDebug(lcJournal) << "Deleting Poll job" << info._file;
        SqlQuery query("DELETE FROM async_poll WHERE path=?", _connection);
        query.bindValue(1, info._file);
        if (!query.exec())
            sqlFail(QStringLiteral("setPollInfo DELETE FROM async_poll"), query);
    } else {
        SqlQuery query("INSERT OR REPLACE INTO async_poll (path, modtime, filesize, pollpath) VALUES( ? , ? , ? , ? )", _connection);
        // Plain question marks are numbered from 1 in the order they appear, so these positions
        // must follow the column list above: _fileSize is 3 because filesize is the third column.
        query.bindValue(1, info._file);
        query.bindValue(2, info._modtime);
        query.bindValue(3, info._fileSize);
        query.bindValue(4, info._url);
        if (!query.exec())
            sqlFail(QStringLiteral("setPollInfo INSERT OR REPLACE INTO async_poll"), query);
    }
}

} // namespace TWC
