#pragma once

// The sequence that the journal's operations share around a cached statement.
// Only the journal's own files include this.

#include "syncjournaldb.h"

#include <QHash>
#include <QSet>

#include <string>

namespace TWC {

// File rows that hold a value in one of the columns most rows leave as a new row has
// them: the partial index metadata_extras holds just these, so that a read of the
// whole table reads those columns only where they are set. The time the share state
// was fetched is no such column: a sync stores it with nearly every record.
#define METADATA_EXTRAS_CONDITION                                                                                      \
    "ignoredChildrenRemote <> 0 OR e2eMangledName <> '' OR isE2eEncrypted <> 0 OR lock <> 0 OR "                       \
    "lockOwnerDisplayName IS NOT NULL OR lockOwnerId IS NOT NULL OR lockType <> 0 OR lockOwnerEditor IS NOT NULL OR "  \
    "lockTime <> 0 OR lockTimeout <> 0 OR lockToken IS NOT NULL OR isShared <> 0 OR "                                  \
    "sharedByMe <> 0 OR isLivePhoto <> 0 OR livePhotoFile IS NOT NULL OR "                                             \
    "quotaBytesUsed <> -1 OR quotaBytesAvailable <> -1"

// The file table as preloadFolderListings() read it.
struct SyncJournalDb::PreloadedFolders
{
    // Folder path to its rows, packed; a folder without rows has no entry.
    QHash<QByteArray, std::string> rows;
    // Folders handed out already or changed since the read: the table answers for them.
    QSet<QByteArray> fromTable;
    // Checksum type ids to their names.
    QHash<qint64, QByteArray> checksumTypes;
};

// Whether the journal file at `path` and the files SQLite keeps beside it can be
// written; logs plainly what cannot. A companion file made while the journal was
// read-only took its mode: once the journal can be written again, so can the companion.
bool journalFilesWritable(const QString &path);

// Logs the warning that every journal statement gives on failure; answers false.
inline bool logDatabaseError(const SqlQuery &query)
{
    qCWarning(lcJournal) << "database error:" << query.error();
    return false;
}

// What a failed execution does besides its warning.
struct OnExecFailure
{
    // Closed after a failed execution, so that the next call connects anew;
    // a statement that could not be prepared leaves the journal open.
    SyncJournalDb *closeJournal = nullptr;
};

// Binds `values` to ?1, ?2, ... in order, then executes. A statement that is
// not prepared or does not execute logs "database error:" and answers false.
template <typename... Values>
bool execStatement(const OnExecFailure &onFailure, const PreparedSqlQuery &query, const Values &...values)
{
    if (!query)
        return logDatabaseError(*query);
    int position = 0;
    (query->bindValue(++position, values), ...);
    if (query->exec())
        return true;
    logDatabaseError(*query);
    if (onFailure.closeJournal)
        onFailure.closeJournal->close();
    return false;
}

template <typename... Values>
bool execStatement(const PreparedSqlQuery &query, const Values &...values)
{
    return execStatement(OnExecFailure{}, query, values...);
}

// One step; a failed one logs "database error:".
inline SqlQuery::NextResult nextRow(SqlQuery &query)
{
    const auto next = query.next();
    if (!next.succeeded)
        logDatabaseError(query);
    return next;
}

// Hands every row of an executed statement to `row`, which answers false to
// stop early. False when a step failed.
template <typename Row>
bool forEachRow(SqlQuery &query, Row row)
{
    forever {
        const auto next = nextRow(query);
        if (!next.succeeded)
            return false;
        if (!next.hasRow || !row())
            return true;
    }
}

} // namespace TWC
