#include "syncjournaldb_p.h"

#include "checksums.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaEnum>
#include <QStringBuilder>

#include <algorithm>

namespace TWC {

namespace {

// The select list every file-record query shares.
#define GET_FILE_RECORD_QUERY                                                                                          \
    "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize,  ignoredChildrenRemote, "                   \
    "contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint,   " \
    "lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, " \
    "lastShareStateFetchedTimestmap,   sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable "   \
    "FROM metadata  LEFT JOIN checksumtype as contentchecksumtype ON metadata.contentChecksumTypeId == contentchecksumtype.id "

    const QByteArray invalidEtag = QByteArrayLiteral("_invalid_");

    void fillFileRecordFromGetQuery(SyncJournalFileRecord &rec, const SqlQuery &query)
    {
        rec._path = query.baValue(0);
        rec._inode = query.int64Value(1);
        rec._modtime = static_cast<qint64>(query.int64Value(2));
        rec._type = static_cast<ItemType>(query.intValue(3));
        rec._etag = query.baValue(4);
        rec._fileId = query.baValue(5);
        const QByteArrayView permissions = query.baView(6);
        rec._remotePerm = RemotePermissions::fromDbValue(QByteArray::fromRawData(permissions.data(), permissions.size()));
        rec._fileSize = static_cast<qint64>(query.int64Value(7));
        rec._ignoredChildrenRemote = query.intValue(8) > 0;
        rec._checksumHeader = query.baValue(9);
        rec._e2eMangledName = query.baValue(10);
        rec._e2eEncryptionStatus = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(query.intValue(11));
        rec._lockstate._locked = query.intValue(13) > 0;
        rec._lockstate._lockOwnerDisplayName = query.stringValue(14);
        rec._lockstate._lockOwnerId = query.stringValue(15);
        rec._lockstate._lockOwnerType = static_cast<qint64>(query.int64Value(16));
        rec._lockstate._lockOwnerEditor = query.stringValue(17);
        rec._lockstate._lockTime = static_cast<qint64>(query.int64Value(18));
        rec._lockstate._lockTimeout = static_cast<qint64>(query.int64Value(19));
        rec._lockstate._lockToken = query.stringValue(20);
        rec._isShared = query.intValue(21) > 0;
        rec._lastShareStateFetchedTimestamp = static_cast<qint64>(query.int64Value(22));
        rec._sharedByMe = query.intValue(23) > 0;
        rec._isLivePhoto = query.intValue(24) > 0;
        rec._livePhotoFile = query.stringValue(25);
        rec._folderQuota.bytesUsed = static_cast<qint64>(query.int64Value(26));
        rec._folderQuota.bytesAvailable = static_cast<qint64>(query.int64Value(27));
    }

    // Text that QDebug quotes without escaping anything: printable ASCII but for '"' and '\\'.
    template <typename Unit>
    bool quotesPlainly(const Unit *begin, const Unit *end)
    {
        return std::all_of(begin, end, [](Unit unit) {
            const auto c = static_cast<char16_t>(static_cast<std::make_unsigned_t<Unit>>(unit));
            return c >= 0x20 && c < 0x7f && c != u'"' && c != u'\\';
        });
    }

    // The quoted forms QDebug gives a string and a byte string; QDebug itself
    // writes the rare value that needs escaping.
    void appendQuoted(QString &line, const QString &text)
    {
        // Not utf16(): on a null string it makes an empty one, which would be stored as such.
        const auto *units = reinterpret_cast<const char16_t *>(text.constData());
        if (quotesPlainly(units, units + text.size())) {
            line += QLatin1Char('"') % text % QLatin1Char('"');
            return;
        }
        QString quoted;
        QDebug(&quoted).nospace() << text;
        line += quoted;
    }

    void appendQuoted(QString &line, const QByteArray &bytes, bool utf8Text)
    {
        if (quotesPlainly(bytes.cbegin(), bytes.cend())) {
            line += QLatin1Char('"') % QLatin1String(bytes) % QLatin1Char('"');
            return;
        }
        QString quoted;
        if (utf8Text)
            QDebug(&quoted).nospace() << QString::fromUtf8(bytes);
        else
            QDebug(&quoted).nospace() << bytes;
        line += quoted;
    }

    QLatin1String boolText(bool value)
    {
        return value ? QLatin1String("true") : QLatin1String("false");
    }

    // The line logged for every stored record, the text QDebug would give the
    // fields, without its stream: the sync engine stores one record per item.
    QString storeLogLine(const SyncJournalFileRecord &record)
    {
        QString line;
        line.reserve(512);
        line += QLatin1String("Updating file record for path: ");
        appendQuoted(line, record._path, true);
        line += QLatin1String(" inode: ") % QString::number(record._inode) % QLatin1String(" modtime: ")
            % QString::number(record._modtime) % QLatin1String(" type: ")
            % QLatin1String(QMetaEnum::fromType<ItemType>().valueToKey(record._type)) % QLatin1String(" etag: ");
        appendQuoted(line, record._etag, false);
        line += QLatin1String(" fileId: ");
        appendQuoted(line, record._fileId, false);
        line += QLatin1String(" remotePerm: ");
        appendQuoted(line, record._remotePerm.toString());
        line += QLatin1String(" fileSize: ") % QString::number(record._fileSize) % QLatin1String(" checksum: ");
        appendQuoted(line, record._checksumHeader, false);
        line += QLatin1String(" e2eMangledName: ");
        appendQuoted(line, record._e2eMangledName, true);
        line += QLatin1String(" isE2eEncrypted: ") % boolText(record.isE2eEncrypted()) % QLatin1String(" lock: ")
            % boolText(record._lockstate._locked) % QLatin1String(" lock owner type: ")
            % QString::number(record._lockstate._lockOwnerType) % QLatin1String(" lock owner: ");
        appendQuoted(line, record._lockstate._lockOwnerDisplayName);
        line += QLatin1String(" lock owner id: ");
        appendQuoted(line, record._lockstate._lockOwnerId);
        line += QLatin1String(" lock editor: ");
        appendQuoted(line, record._lockstate._lockOwnerEditor);
        line += QLatin1String(" sharedByMe: ") % boolText(record._sharedByMe) % QLatin1String(" isShared: ")
            % boolText(record._isShared) % QLatin1String(" lastShareStateFetchedTimestamp: ")
            % QString::number(record._lastShareStateFetchedTimestamp) % QLatin1String(" isLivePhoto ")
            % boolText(record._isLivePhoto) % QLatin1String(" livePhotoFile ");
        appendQuoted(line, record._livePhotoFile);
        line += QLatin1String(" folderQuota - bytesUsed: ") % QString::number(record._folderQuota.bytesUsed)
            % QLatin1String(" bytesAvailable: ") % QString::number(record._folderQuota.bytesAvailable);
        return line;
    }

    enum class Lookup { Failed, NoRow, Row };

    // A lookup whose failed execution or step closes the journal; the failed
    // step's warning names `shown` between its two texts. `rec` is filled when
    // a row came and left alone otherwise.
    template <typename Bound, typename Shown>
    Lookup readRecordOrClose(SyncJournalDb &db, const PreparedSqlQuery &query, const Bound &bound, SyncJournalFileRecord &rec,
        const char *notFound, const Shown &shown, const char *errorLabel)
    {
        if (!execStatement(OnExecFailure{&db}, query, bound))
            return Lookup::Failed;
        const auto next = query->next();
        if (!next.succeeded) {
            qCWarning(lcJournal) << notFound << shown << errorLabel << query->error();
            db.close();
            return Lookup::Failed;
        }
        if (!next.hasRow)
            return Lookup::NoRow;
        fillFileRecordFromGetQuery(rec, *query);
        return Lookup::Row;
    }
}

void SyncJournalDb::clearFileTable()
{
    QMutexLocker locker(&_lock);
    _preloaded.reset();
    SqlQuery query(_connection);
    query.prepare("DELETE FROM metadata;");
    if (!query.exec()) {
        logDatabaseError(query);
        sqlFail(QStringLiteral("clearFileTable"), query);
    }
}

// File records

int SyncJournalDb::mapChecksumType(const QByteArray &checksumType)
{
    if (checksumType.isEmpty())
        return 0;
    const auto it = _checksumTypeIds.constFind(checksumType);
    if (it != _checksumTypeIds.cend())
        return *it;

    if (!execStatement(_statements.get(PreparedSqlQueryManager::AddChecksumTypeQuery,
                           QByteArrayLiteral("INSERT OR IGNORE INTO checksumtype (name) VALUES (?1)"), _connection),
            checksumType))
        return 0;
    const auto query = _statements.get(PreparedSqlQueryManager::ChecksumTypeIdQuery,
        QByteArrayLiteral("SELECT id FROM checksumtype WHERE name=?1"), _connection);
    if (!execStatement(query, checksumType))
        return 0;
    const auto next = nextRow(*query);
    if (!next.succeeded)
        return 0;
    if (!next.hasRow) {
        qCWarning(lcJournal) << "No checksum type mapping found for" << checksumType;
        return 0;
    }
    const int id = query->intValue(0);
    _checksumTypeIds.insert(checksumType, id);
    return id;
}

QByteArray SyncJournalDb::getChecksumType(int checksumTypeId)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return QByteArray();
    const auto query = _statements.get(PreparedSqlQueryManager::ChecksumTypeNameQuery,
        QByteArrayLiteral("SELECT name FROM checksumtype WHERE id=?1"), _connection);
    if (!execStatement(query, checksumTypeId))
        return QByteArray();
    const auto next = nextRow(*query);
    if (!next.succeeded)
        return QByteArray();
    if (!next.hasRow) {
        qCWarning(lcJournal) << "No checksum type mapping found for" << checksumTypeId;
        return QByteArray();
    }
    return query->baValue(0);
}

Result<void, QString> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &_record)
{
    SyncJournalFileRecord record = _record;
    QMutexLocker locker(&_lock);

    // A record without a path would become a nameless top-level row.
    if (!record.isValid()) {
        qCWarning(lcJournal) << "Refusing to store a file record without a path";
        return QCoreApplication::translate("SyncJournalDb", "Cannot store a file record without a path.");
    }

    if (!_etagStorageFilter.isEmpty()) {
        const QByteArray pathWithSlash = record._path + '/';
        for (const auto &entry : std::as_const(_etagStorageFilter)) {
            if (entry.startsWith(pathWithSlash)) {
                qCInfo(lcJournal) << "Filtered writing the etag of" << pathWithSlash << "because it is a prefix of" << entry;
                record._etag = invalidEtag;
                break;
            }
        }
    }

    if (lcJournal().isInfoEnabled()) {
        const QMessageLogContext context(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC, lcJournal().categoryName());
        qt_message_output(QtInfoMsg, context, storeLogLine(record));
    }

    const qint64 phash = getPHash(record._path);
    if (!checkConnect()) {
        qCWarning(lcJournal) << "Failed to connect database.";
        return QCoreApplication::translate("SyncJournalDb", "Failed to connect database.");
    }

    const QByteArray etag = record._etag.isEmpty() ? QByteArray("") : record._etag;
    const QByteArray fileId = record._fileId.isEmpty() ? QByteArray("") : record._fileId;
    const QByteArray remotePerm = record._remotePerm.toDbValue();
    QByteArray checksumType;
    QByteArray checksum;
    parseChecksumHeader(record._checksumHeader, &checksumType, &checksum);
    const int contentChecksumTypeId = mapChecksumType(checksumType);

    const auto query = _statements.get(PreparedSqlQueryManager::StoreFileRecordQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, "
                          "fileid, remotePerm, filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, "
                          "e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, "
                          "lockOwnerId, lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, "
                          "lastShareStateFetchedTimestmap, sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, "
                          "quotaBytesAvailable) VALUES (?1 , ?2, ?3 , ?4 , ?5 , ?6 , ?7,  ?8 , ?9 , ?10, ?11, ?12, ?13, "
                          "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, "
                          "?33, ?34);"),
        _connection);
    preloadedRowChanged(record._path);
    if (!execStatement(query, phash, static_cast<int>(record._path.size()), record._path, record._inode, 0, 0, 0,
            record._modtime, static_cast<int>(record._type), etag, fileId, remotePerm, record._fileSize,
            record._ignoredChildrenRemote ? 1 : 0, checksum, contentChecksumTypeId, record._e2eMangledName,
            static_cast<int>(record._e2eEncryptionStatus), QByteArray(""), record._lockstate._locked ? 1 : 0,
            record._lockstate._lockOwnerType, record._lockstate._lockOwnerDisplayName, record._lockstate._lockOwnerId,
            record._lockstate._lockOwnerEditor, record._lockstate._lockTime, record._lockstate._lockTimeout,
            record._lockstate._lockToken, record._isShared ? 1 : 0, record._lastShareStateFetchedTimestamp,
            record._sharedByMe ? 1 : 0, record._isLivePhoto ? 1 : 0, record._livePhotoFile,
            record._folderQuota.bytesUsed, record._folderQuota.bytesAvailable))
        return query->error();
    _fileTableEmpty = false;
    return {};
}

bool SyncJournalDb::getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_lock);
    rec->_path.clear();
    if (_fileTableEmpty)
        return true;
    if (!checkConnect())
        return false;
    if (filename.isEmpty())
        return true;

    SyncJournalFileRecord found;
    const auto query = _statements.get(PreparedSqlQueryManager::FileRecordByPathHashQuery,
        QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE phash=?1"), _connection);
    const auto lookup = readRecordOrClose(*this, query, getPHash(filename), found, "No journal entry found for", filename, "Error:");
    if (lookup == Lookup::Failed)
        return false;
    if (lookup == Lookup::NoRow)
        return true;
    // The key is only a hash: a row of another path is not this one's record.
    if (found._path != filename)
        qCWarning(lcJournal) << "hash collision" << filename << found._path;
    else
        *rec = std::move(found);
    return true;
}

bool SyncJournalDb::getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_lock);
    rec->_path.clear();
    if (_fileTableEmpty)
        return true;
    if (!checkConnect())
        return false;
    if (mangledName.isEmpty())
        return true;

    const auto query = _statements.get(PreparedSqlQueryManager::FileRecordByMangledNameQuery,
        QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE e2eMangledName=?1"), _connection);
    return readRecordOrClose(*this, query, mangledName, *rec, "No journal entry found for mangled name", mangledName, "Error: ")
        != Lookup::Failed;
}

bool SyncJournalDb::getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_lock);
    rec->_path.clear();
    if (!inode || _fileTableEmpty)
        return true;
    if (!checkConnect())
        return false;

    const auto query = _statements.get(PreparedSqlQueryManager::FileRecordByInodeQuery,
        QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE inode=?1"), _connection);
    if (!execStatement(query, inode))
        return false;
    const auto next = nextRow(*query);
    if (!next.succeeded)
        return false;
    if (next.hasRow)
        fillFileRecordFromGetQuery(*rec, *query);
    return true;
}

bool SyncJournalDb::listFileRecords(PreparedSqlQueryManager::Key key, const QByteArray &sql,
    const std::function<void(SqlQuery &)> &bind, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    const auto query = _statements.get(key, sql, _connection);
    if (!query)
        return logDatabaseError(*query);
    if (bind)
        bind(*query);
    if (!execStatement(query))
        return false;
    return forEachRow(*query, [&] {
        SyncJournalFileRecord rec;
        fillFileRecordFromGetQuery(rec, *query);
        rowCallback(rec);
        return true;
    });
}

bool SyncJournalDb::getFileRecordsByFileId(const QByteArray &fileId, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker locker(&_lock);
    if (fileId.isEmpty() || _fileTableEmpty)
        return true;
    if (!checkConnect())
        return false;
    return listFileRecords(PreparedSqlQueryManager::FileRecordsByFileIdQuery,
        QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE fileid=?1"),
        [&](SqlQuery &query) { query.bindValue(1, fileId); }, rowCallback);
}

bool SyncJournalDb::getFilesBelowPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker locker(&_lock);
    if (_fileTableEmpty)
        return true;
    if (!checkConnect())
        return false;
    if (path.isEmpty()) {
        return listFileRecords(PreparedSqlQueryManager::AllFileRecordsQuery,
            QByteArrayLiteral(GET_FILE_RECORD_QUERY " ORDER BY path||'/' ASC"), {}, rowCallback);
    }
    return listFileRecords(PreparedSqlQueryManager::FileRecordsBelowPathQuery,
        QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE (path > (?1||'/') AND path < (?1||'0')) OR "
                                                "(e2eMangledName > (?1||'/') AND e2eMangledName < (?1||'0')) ORDER BY path||'/' ASC"),
        [&](SqlQuery &query) { query.bindValue(1, path); }, rowCallback);
}

bool SyncJournalDb::listFilesInPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker locker(&_lock);
    if (_fileTableEmpty)
        return true;
    if (!checkConnect())
        return false;
    if (listPreloadedFolder(path, rowCallback))
        return true;
    const qsizetype childStart = path.isEmpty() ? 0 : path.size() + 1;
    return listFileRecords(PreparedSqlQueryManager::FileRecordsInFolderQuery,
        QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE parent_hash(path) = ?1 ORDER BY path||'/' ASC"),
        [&](SqlQuery &query) { query.bindValue(1, getPHash(path)); },
        [&](const SyncJournalFileRecord &rec) {
            const bool inFolder = rec._path.size() > childStart && rec._path.startsWith(path)
                && (path.isEmpty() || rec._path.at(path.size()) == '/')
                && rec._path.indexOf('/', childStart) == -1;
            if (!inFolder) {
                qCWarning(lcJournal) << "hash collision" << path << rec.path();
                return;
            }
            rowCallback(rec);
        });
}

bool SyncJournalDb::deleteFileRecord(const QString &filename, bool recursively)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect()) {
        qCWarning(lcJournal) << "Failed to connect database.";
        return false;
    }

    const QByteArray path = filename.toUtf8();
    if (recursively)
        preloadedSubtreeChanged(path);
    else
        preloadedRowChanged(path);
    if (!execStatement(_statements.get(PreparedSqlQueryManager::RemoveFileRecordQuery,
                           QByteArrayLiteral("DELETE FROM metadata WHERE phash=?1"), _connection),
            getPHash(path)))
        return false;
    if (!recursively)
        return true;
    return execStatement(_statements.get(PreparedSqlQueryManager::RemoveFileRecordsBelowQuery,
                             QByteArrayLiteral("DELETE FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0'))"), _connection),
        filename);
}

bool SyncJournalDb::listRecordsOutsideFolders(QStringList *paths)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return false;
    // The folders rows sit in, then the rows of those without a folder row; the index over
    // parent_hash(path) serves both.
    SqlQuery query(
        QByteArrayLiteral(
            "SELECT path FROM metadata WHERE instr(path, '/') > 0 AND parent_hash(path) IN "
            "(SELECT folder FROM (SELECT DISTINCT parent_hash(path) AS folder FROM metadata) WHERE NOT EXISTS "
            "(SELECT 1 FROM metadata AS parent WHERE parent.phash = folder AND parent.type = ")
            + QByteArray::number(ItemTypeDirectory) + "))",
        _connection);
    if (!query.exec())
        return false;
    while (query.next().hasRow)
        paths->append(query.stringValue(0));
    return true;
}

bool SyncJournalDb::updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType)
{
    QMutexLocker locker(&_lock);
    qCInfo(lcJournal) << "Updating file checksum" << filename << contentChecksum << contentChecksumType;
    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcJournal) << "Failed to connect database.";
        return false;
    }
    const int checksumTypeId = mapChecksumType(contentChecksumType);
    preloadedRowChanged(filename.toUtf8());
    return execStatement(_statements.get(PreparedSqlQueryManager::StoreContentChecksumQuery,
                             QByteArrayLiteral("UPDATE metadata SET contentChecksum = ?2, contentChecksumTypeId = ?3 WHERE phash == ?1;"),
                             _connection),
        phash, contentChecksum, checksumTypeId);
}

bool SyncJournalDb::updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode, const SyncJournalFileLockInfo &lockInfo)
{
    QMutexLocker locker(&_lock);
    qCInfo(lcJournal) << "Updating local metadata for:" << filename << modtime << size << inode;
    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcJournal) << "Failed to connect database.";
        return false;
    }
    const auto query = _statements.get(PreparedSqlQueryManager::StoreLocalMetadataQuery,
        QByteArrayLiteral("UPDATE metadata SET inode=?2, modtime=?3, filesize=?4, lock=?5, lockType=?6, "
                          "lockOwnerDisplayName=?7, lockOwnerId=?8, lockOwnerEditor = ?9, lockTime=?10, lockTimeout=?11, "
                          "lockToken=?12 WHERE phash == ?1;"),
        _connection);
    preloadedRowChanged(filename.toUtf8());
    return execStatement(query, phash, inode, modtime, size, lockInfo._locked ? 1 : 0, lockInfo._lockOwnerType,
        lockInfo._lockOwnerDisplayName, lockInfo._lockOwnerId, lockInfo._lockOwnerEditor, lockInfo._lockTime,
        lockInfo._lockTimeout, lockInfo._lockToken);
}

// Remote discovery

void SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &fileName)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;

    QByteArray argument = fileName;
    if (argument.endsWith('/'))
        argument.chop(1);
    // The folder rows of the path and of every folder above it change.
    for (QByteArray folder = argument;;) {
        preloadedRowChanged(folder);
        const qsizetype slash = folder.lastIndexOf('/');
        if (slash < 0)
            break;
        folder.truncate(slash);
    }

    SqlQuery query(_connection);
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) AND type == 2;");
    query.bindValue(1, argument);
    if (!query.exec())
        sqlFail(QStringLiteral("schedulePathForRemoteDiscovery path: %1").arg(QString::fromUtf8(fileName)), query);

    _etagStorageFilter.append(argument + '/');
}

void SyncJournalDb::avoidRenamesOnNextSync(const QByteArray &path)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;

    preloadedSubtreeChanged(path);
    SqlQuery query(_connection);
    query.prepare("UPDATE metadata SET fileid = '', inode = '0' WHERE (path == ?1 OR (path > (?1||'/') AND path < (?1||'0')))");
    query.bindValue(1, path);
    if (!query.exec())
        sqlFail(QStringLiteral("avoidRenamesOnNextSync path: %1").arg(QString::fromUtf8(path)), query);

    schedulePathForRemoteDiscovery(path);
}

void SyncJournalDb::forceRemoteDiscoveryNextSync()
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    forceRemoteDiscoveryNextSyncLocked();
}

// Encrypted folders

bool SyncJournalDb::findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec)
{
    rec->_path.clear();
    const qsizetype slash = filename.lastIndexOf(QLatin1Char('/'));
    QStringList parts = (slash < 0 ? QString() : filename.left(slash)).split(QLatin1Char('/'));
    while (!parts.isEmpty()) {
        const QString path = parts.join(QLatin1Char('/'));
        if (!getFileRecord(path.toUtf8(), rec)) {
            qCWarning(lcJournal) << "could not get file from local DB" << path;
            return false;
        }
        if (rec->isValid() && rec->isE2eEncrypted())
            return true;
        parts.removeLast();
    }
    // Nothing encrypted above: a plain folder's record must not pass for one.
    rec->_path.clear();
    return true;
}

bool SyncJournalDb::getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec)
{
    rec->_path.clear();
    if (remoteFolderPath.isEmpty() || remoteFolderPath == QLatin1String("/")) {
        qCWarning(lcJournal) << "Invalid folder path!";
        return false;
    }
    QStringList parts = remoteFolderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcJournal) << "Invalid folder path!";
        return false;
    }
    while (!parts.isEmpty()) {
        if (!getFileRecord(parts.join(QLatin1Char('/')).toUtf8(), rec))
            return false;
        if (rec->isValid() && rec->isE2eEncrypted() && rec->_e2eMangledName.isEmpty())
            return true;
        parts.removeLast();
    }
    rec->_path.clear();
    return true;
}

bool SyncJournalDb::listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker locker(&_lock);
    if (_fileTableEmpty)
        return true;
    if (!checkConnect())
        return false;
    // The last term follows from the first (the lowest status asked for is 1); it lets the
    // lookup take the few rows of the extras index instead of reading the whole table.
    return listFileRecords(PreparedSqlQueryManager::EncryptedFoldersByStatusQuery,
        QByteArrayLiteral(GET_FILE_RECORD_QUERY "WHERE type == 2 AND isE2eEncrypted >= ?1 AND isE2eEncrypted < ?2 "
                                                "AND isE2eEncrypted <> 0 ORDER BY path||'/' ASC"),
        [&](SqlQuery &query) {
            query.bindValue(1, static_cast<int>(EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted));
            query.bindValue(2, status);
        },
        rowCallback);
}

} // namespace TWC
