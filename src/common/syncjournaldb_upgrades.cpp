/*
 * Brings the tables of an existing journal up to the structure the rest of the code expects, and
 * repairs one kind of wrong encryption status. The columns present are read first and only the
 * missing ones are added, so the steps can run again on a journal that is already up to date. A
 * failed column or index is logged and usually only turns the final result false, whereas a table
 * whose columns cannot be read ends the update at once. The order of steps counts: an index has to
 * come after the columns it names.
 */
#include "syncjournaldb_p.h"

namespace TWC {

// An empty list means failure to the callers: SQLite answers table_info for an unknown table with
// no rows rather than an error. The name is put straight into the statement, so it must be a plain
// table name.
QList<QByteArray> SyncJournalDb::tableColumns(const QByteArray &table)
{
    QList<QByteArray> columns;
    if (!checkConnect())
        return columns;
    SqlQuery query("PRAGMA table_info('" + table + "');", _connection);
    if (!query.exec())
        return columns;
    // Column 1 of table_info holds the column's name; column 0 is its position in the table.
    while (query.next().hasRow)
        columns.append(query.baValue(1));
    qCDebug(lcJournal) << "Columns in the current journal:" << columns;
    return columns;
}

// Asks the metadata table only. The answer is false for a column without a DEFAULT clause, for one
// that does not exist and for a failed query, so false alone does not say that the column is
// there.
bool SyncJournalDb::hasDefaultValue(const QString &columnName)
{
    SqlQuery query(_connection);
    query.prepare(QStringLiteral("SELECT dflt_value FROM pragma_table_info('metadata') WHERE name = '%1';").arg(columnName).toLatin1());
    if (!query.exec()) {
        sqlFail(QStringLiteral("check default value for: %1").arg(columnName), query);
        return false;
    }
    // dflt_value is the text of the DEFAULT expression and is NULL without one. A default of -1
    // gives the text "-1", which counts as present.
    if (query.next().hasRow)
        return !query.nullValue(0);
    logDatabaseError(query);
    return false;
}

// The values in the column are lost with it. SQLite refuses to drop a column that an index uses,
// so such an index has to be dropped beforehand.
bool SyncJournalDb::removeColumn(const QString &columnName)
{
    SqlQuery query(_connection);
    query.prepare(QStringLiteral("ALTER TABLE metadata DROP COLUMN %1;").arg(columnName).toLatin1());
    if (!query.exec())
        return sqlFail(QStringLiteral("update metadata structure: drop %1 column").arg(columnName), query);
    commitInternal(QStringLiteral("update database structure: drop %1 column").arg(columnName), true);
    return true;
}

bool SyncJournalDb::updateDatabaseStructure()
{
    // One failed step in the metadata part is enough to return here, and the blacklist table is
    // then not touched in this run.
    if (!updateMetadataTableStructure())
        return false;
    return updateErrorBlacklistTableStructure();
}

bool SyncJournalDb::updateMetadataTableStructure()
{
    // This list is a snapshot. addColumn() does not extend it, so each name may be added only once
    // unless the list is read again.
    auto columns = tableColumns("metadata");
    if (columns.isEmpty())
        return false;
    bool re = true;

    // Captures columns and re by reference. It therefore sees the list that is read again after
    // the quota columns are dropped, and a failure in it reaches the function's result.
    const auto addColumn = [&](const QByteArray &name, const QByteArray &type, bool withIndex = false,
                               const QByteArray &extra = QByteArray()) {
        if (columns.contains(name))
            return;
        SqlQuery query(_connection);
        QByteArray sql = "ALTER TABLE metadata ADD COLUMN " + name + ' ' + type;
        // With the extra text of the quota columns the statement becomes "ALTER TABLE metadata ADD
        // COLUMN quotaBytesUsed BIGINT DEFAULT -1 NOT NULL;".
        if (!extra.isEmpty())
            sql += ' ' + extra;
        query.prepare(sql + ';');
        if (!query.exec()) {
            sqlFail(QStringLiteral("updateMetadataTableStructure: add %1 column").arg(QString::fromLatin1(name)), query);
            re = false;
        }
        if (withIndex) {
            // The index is named after the column: fileid gets metadata_fileid. Preparing again
            // finishes the ALTER statement that the same query object held.
            query.prepare("CREATE INDEX metadata_" + name + " ON metadata(" + name + ");");
            if (!query.exec()) {
                sqlFail(QStringLiteral("updateMetadataTableStructure: create index %1").arg(QString::fromLatin1(name)), query);
                re = false;
            }
        }
        commitInternal(QStringLiteral("update database structure: add %1 column").arg(QString::fromLatin1(name)), true);
    };
    // One statement; a failure is logged and the remaining steps still run.
    const auto runUpgrade = [&](const QByteArray &sql, const QString &failure, const QString &commitText) {
        SqlQuery query(_connection);
        query.prepare(sql);
        if (!query.exec()) {
            sqlFail(failure, query);
            re = false;
        }
        // An empty commitText leaves the change to be committed by a later step.
        if (!commitText.isEmpty())
            commitInternal(commitText, true);
    };

    addColumn("fileid", "VARCHAR(128)", true);
    addColumn("remotePerm", "VARCHAR(128)");
    addColumn("filesize", "BIGINT");

    runUpgrade("CREATE INDEX IF NOT EXISTS metadata_inode ON metadata(inode);",
        QStringLiteral("updateMetadataTableStructure: create index inode"), QStringLiteral("update database structure: add inode index"));
    runUpgrade("CREATE INDEX IF NOT EXISTS metadata_path ON metadata(path);",
        QStringLiteral("updateMetadataTableStructure: create index path"), QStringLiteral("update database structure: add path index"));
    // parent_hash() is not built into SQLite, so it must be registered on the connection before
    // this runs. SQLite also accepts only deterministic functions in an index: the same path must
    // always give the same hash, or lookups would miss rows.
    runUpgrade("CREATE INDEX IF NOT EXISTS metadata_parent ON metadata(parent_hash(path));",
        QStringLiteral("updateMetadataTableStructure: create index parent"), QStringLiteral("update database structure: add parent index"));
    // Folders are listed from one read of the whole table now (preloadFolderListings): an index
    // of earlier versions that kept each folder's rows in listing order only costs its upkeep.
    runUpgrade("DROP INDEX IF EXISTS metadata_parent_path;",
        QStringLiteral("updateMetadataTableStructure: drop index parent path"),
        QStringLiteral("update database structure: drop parent path index"));

    addColumn("ignoredChildrenRemote", "INT");
    addColumn("contentChecksum", "TEXT");
    addColumn("contentChecksumTypeId", "INTEGER");
    addColumn("e2eMangledName", "TEXT");
    addColumn("isE2eEncrypted", "INTEGER");
    addColumn("e2eCertificateFingerprint", "TEXT");
    addColumn("isShared", "INTEGER");
    // This exact spelling is the column's name in the journal. With another spelling the column
    // would count as missing, and a second one would be added beside it.
    addColumn("lastShareStateFetchedTimestmap", "INTEGER");
    addColumn("sharedByMe", "INTEGER");

    // uploadinfo and conflicts are brought up to date here as well. If either table cannot be read
    // the function ends, and the steps below it wait for another run.
    const auto uploadInfoColumns = tableColumns("uploadinfo");
    if (uploadInfoColumns.isEmpty())
        return false;
    if (!uploadInfoColumns.contains("contentChecksum")) {
        runUpgrade("ALTER TABLE uploadinfo ADD COLUMN contentChecksum TEXT;",
            QStringLiteral("updateMetadataTableStructure: add contentChecksum column"),
            QStringLiteral("update database structure: add contentChecksum col for uploadinfo"));
    }

    const auto conflictsColumns = tableColumns("conflicts");
    if (conflictsColumns.isEmpty())
        return false;
    if (!conflictsColumns.contains("basePath")) {
        runUpgrade("ALTER TABLE conflicts ADD COLUMN basePath TEXT;",
            QStringLiteral("updateMetadataTableStructure: add basePath column"), QString());
    }

    // Has to stay below the addColumn() calls for e2eMangledName and isE2eEncrypted, because these
    // two indexes name those columns.
    runUpgrade("CREATE INDEX IF NOT EXISTS metadata_e2e_id ON metadata(e2eMangledName);",
        QStringLiteral("updateMetadataTableStructure: create index e2eMangledName"), QString());
    runUpgrade("CREATE INDEX IF NOT EXISTS metadata_e2e_status ON metadata (path, phash, type, isE2eEncrypted)",
        QStringLiteral("updateMetadataTableStructure: create index metadata_e2e_status"), QString());
    // Commits the two indexes above, and the basePath column if it was added, since those steps
    // passed no commit text of their own.
    commitInternal(QStringLiteral("update database structure: add e2eMangledName index"), true);

    addColumn("lock", "INTEGER");
    addColumn("lockType", "INTEGER");
    addColumn("lockOwnerDisplayName", "TEXT");
    addColumn("lockOwnerId", "TEXT");
    addColumn("lockOwnerEditor", "TEXT");
    addColumn("lockTime", "INTEGER");
    addColumn("lockTimeout", "INTEGER");
    addColumn("lockToken", "TEXT");

    {
        // Unlike in runUpgrade(), a failure here ends the function: the live photo and quota
        // columns and the extras index are then not reached.
        SqlQuery query(_connection);
        query.prepare("CREATE INDEX IF NOT EXISTS caseconflicts_basePath ON caseconflicts(basePath);");
        if (!query.exec()) {
            sqlFail(QStringLiteral("caseconflictsTableStructure: create index basePath"), query);
            return false;
        }
        commitInternal(QStringLiteral("update database structure: add basePath index"), true);
    }

    addColumn("isLivePhoto", "INTEGER");
    addColumn("livePhotoFile", "TEXT");

    // The quota columns must carry their default; journals exist in which they
    // were added without it.
    bool dropped = false;
    for (const auto column : {"quotaBytesUsed", "quotaBytesAvailable"}) {
        const QString name = QString::fromLatin1(column);
        // A missing column is simply added below, and one with a default is already right. Only a
        // column that exists without a default is dropped, because SQLite cannot give an existing
        // column a new default.
        if (!columns.contains(column) || hasDefaultValue(name))
            continue;
        // A column that an index names cannot be dropped; the index comes back below.
        runUpgrade("DROP INDEX IF EXISTS metadata_extras;",
            QStringLiteral("updateMetadataTableStructure: drop index extras"), QString());
        if (removeColumn(name))
            dropped = true;
    }
    // Without this the old list would still name the dropped columns, and addColumn() would skip
    // them.
    if (dropped)
        columns = tableColumns("metadata");
    // SQLite adds a NOT NULL column only with a default that is not NULL. Existing rows read as -1
    // from then on, the same value FolderQuota starts with.
    addColumn("quotaBytesUsed", "BIGINT", false, "DEFAULT -1 NOT NULL");
    addColumn("quotaBytesAvailable", "BIGINT", false, "DEFAULT -1 NOT NULL");

    // The rows that set a column most rows leave unset, for the whole-table read. An index
    // of an earlier version named other columns too, and held nearly every row.
    static const QByteArray extrasIndex
        = QByteArrayLiteral("CREATE INDEX metadata_extras ON metadata(phash) WHERE " METADATA_EXTRAS_CONDITION);
    // SQLite keeps the text of the creating statement without IF NOT EXISTS and without the final
    // semicolon, which is why extrasIndex is written that way. The comparison is byte by byte, so
    // even a different space in the CREATE statement below would make the index look outdated on
    // the next run.
    const bool outdatedExtras = [&] {
        SqlQuery query("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 'metadata_extras';", _connection);
        // No row means that there is no such index, which is not outdated: it is simply created
        // below.
        return query.exec() && query.next().hasRow && query.baValue(0) != extrasIndex;
    }();
    // The old index must go first, since IF NOT EXISTS looks only at the name and would keep it
    // with its old condition.
    if (outdatedExtras) {
        runUpgrade("DROP INDEX metadata_extras;", QStringLiteral("updateMetadataTableStructure: drop index extras"),
            QString());
    }
    // A partial index holds only the rows that meet its condition. SQLite uses it for a query only
    // if the query's own WHERE implies that condition, so both should be built from the same
    // METADATA_EXTRAS_CONDITION.
    runUpgrade("CREATE INDEX IF NOT EXISTS metadata_extras ON metadata(phash) WHERE " METADATA_EXTRAS_CONDITION ";",
        QStringLiteral("updateMetadataTableStructure: create index extras"),
        QStringLiteral("update database structure: add extras index"));

    return re;
}

bool SyncJournalDb::updateErrorBlacklistTableStructure()
{
    // Can stay constant, unlike in the metadata update: nothing is dropped here and each column is
    // added once.
    const auto columns = tableColumns("blacklist");
    if (columns.isEmpty())
        return false;
    bool re = true;

    // Each column is tested by itself: one that failed before is added at the next connect.
    const auto addColumn = [&](const QByteArray &name, const QByteArray &type, const QString &failure, const QString &commitText) {
        if (columns.contains(name))
            return;
        SqlQuery query(_connection);
        query.prepare("ALTER TABLE blacklist ADD COLUMN " + name + ' ' + type + ';');
        if (!query.exec()) {
            sqlFail(failure, query);
            re = false;
        }
        commitInternal(commitText, true);
    };

    addColumn("lastTryTime", "INTEGER(8)", QStringLiteral("updateBlacklistTableStructure: Add lastTryTime fileid"),
        QStringLiteral("update database structure: add lastTryTime col"));
    addColumn("ignoreDuration", "INTEGER(8)", QStringLiteral("updateBlacklistTableStructure: Add ignoreDuration fileid"),
        QStringLiteral("update database structure: add ignoreDuration col"));
    addColumn("renameTarget", "VARCHAR(4096)", QStringLiteral("updateBlacklistTableStructure: Add renameTarget"),
        QStringLiteral("update database structure: add renameTarget col"));
    addColumn("errorCategory", "INTEGER(8)", QStringLiteral("updateBlacklistTableStructure: Add errorCategory"),
        QStringLiteral("update database structure: add errorCategory col"));
    addColumn("requestId", "VARCHAR(36)", QStringLiteral("updateBlacklistTableStructure: Add requestId"),
        QStringLiteral("update database structure: add requestId col"));

    SqlQuery query(_connection);
    // Serves comparisons of path that also use the nocase collation; a plain comparison cannot use
    // it. nocase treats only the ASCII letters as equal in both cases.
    query.prepare("CREATE INDEX IF NOT EXISTS blacklist_index ON blacklist(path collate nocase);");
    if (!query.exec()) {
        sqlFail(QStringLiteral("updateErrorBlacklistTableStructure: create index blacklit"), query);
        re = false;
    }
    return re;
}

// Finds rows marked as not encrypted whose parent folder is encrypted and sets them to 4, which is
// EncryptedMigratedV2_0 in JournalDbEncryptionStatus. If folder "A" has status 3 and "A/b" has 0,
// "A/b" gets 4. The parent is the row whose phash equals parent_hash() of the item's path, so an
// item without a parent row stays as it is.
bool SyncJournalDb::ensureCorrectEncryptionStatus()
{
    qCInfo(lcJournal) << "migration: ensure proper encryption status in database";
    const auto query = _statements.get(PreparedSqlQueryManager::FixEncryptionStatusQuery,
        QByteArrayLiteral("UPDATE metadata AS invalidItem SET isE2eEncrypted = 4 WHERE invalidItem.isE2eEncrypted = 0 "
                          "AND (invalidItem.type = 0 OR invalidItem.type = 2) AND EXISTS ( SELECT * FROM metadata parentFolder "
                          "WHERE parent_hash(invalidItem.path) = parentFolder.phash AND parentFolder.isE2eEncrypted <> 0)"),
        _connection);
    if (!query || !query->exec()) {
        logDatabaseError(*query);
        return false;
    }
    return true;
}

} // namespace TWC
