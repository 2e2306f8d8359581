#pragma once

#include "tarnsql.h"

#include <array>

namespace TWC {

// A cached statement handed out by the manager. It is given back reset and
// unbound when the handle goes out of scope, and stays prepared.
class TRELM_EXPORT PreparedSqlQuery
{
public:
    ~PreparedSqlQuery();
    PreparedSqlQuery(const PreparedSqlQuery &) = default;
    PreparedSqlQuery &operator=(const PreparedSqlQuery &) = default;

    explicit operator bool() const { return _ok; }

    // Also usable when not prepared, to read the error.
    SqlQuery *operator->() const { return _query; }
    SqlQuery &operator*() const & { return *_query; }

private:
    PreparedSqlQuery(SqlQuery *query, bool ok = true);

    SqlQuery *_query;
    bool _ok;

    friend class PreparedSqlQueryManager;
};

// The journal's fixed statements, one slot per key, each tied to one connection.
class TRELM_EXPORT PreparedSqlQueryManager
{
public:
    enum Key {
        FileRecordByPathHashQuery,
        FileRecordByMangledNameQuery,
        FileRecordByInodeQuery,
        FileRecordsByFileIdQuery,
        FileRecordsBelowPathQuery,
        AllFileRecordsQuery,
        FileRecordsInFolderQuery,
        StoreFileRecordQuery,
        StoreContentChecksumQuery,
        StoreLocalMetadataQuery,
        DownloadInfoQuery,
        StoreDownloadInfoQuery,
        RemoveDownloadInfoQuery,
        UploadInfoQuery,
        StoreUploadInfoQuery,
        RemoveUploadInfoQuery,
        RemoveFileRecordQuery,
        RemoveFileRecordsBelowQuery,
        BlacklistEntryQuery,
        StoreBlacklistEntryQuery,
        SelectiveSyncListQuery,
        ChecksumTypeIdQuery,
        ChecksumTypeNameQuery,
        AddChecksumTypeQuery,
        DataFingerprintQuery,
        ClearDataFingerprintQuery,
        AddDataFingerprintQuery,
        StoreKeyValueQuery,
        KeyValueQuery,
        RemoveKeyValueQuery,
        ConflictRecordQuery,
        StoreConflictRecordQuery,
        CaseConflictByBasePathQuery,
        CaseConflictByPathQuery,
        StoreCaseConflictQuery,
        RemoveCaseConflictQuery,
        CaseConflictPathsQuery,
        RemoveConflictRecordQuery,
        RawPinStateQuery,
        EffectivePinStateQuery,
        PinStatesBelowQuery,
        ItemTypesBelowQuery,
        StorePinStateQuery,
        RemovePinStatesQuery,
        StoreLockedFolderQuery,
        LockedFolderQuery,
        LockedFoldersQuery,
        RemoveLockedFolderQuery,
        StoreLockedUploadQuery,
        LockedUploadQuery,
        RemoveLockedUploadQuery,
        EncryptedFoldersByStatusQuery,
        FixEncryptionStatusQuery,
        StoreShareStateQuery,

        PreparedQueryCount
    };

    PreparedSqlQueryManager() = default;

    // The statement of `key`, prepared from `sql` on `db` unless it already is.
    const PreparedSqlQuery get(Key key, const QByteArray &sql, SqlDatabase &db);
    // The statement of `key`, which must already be prepared.
    const PreparedSqlQuery get(Key key);

private:
    Q_DISABLE_COPY(PreparedSqlQueryManager)
    std::array<SqlQuery, PreparedQueryCount> _queries;
};

} // namespace TWC
