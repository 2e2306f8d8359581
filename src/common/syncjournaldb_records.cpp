/*
 * Stores, finds, lists and deletes the file records of the metadata table. Lookups and listings
 * share one select list, and fillFileRecordFromGetQuery turns a row of it into a record;
 * setFileRecord writes the same fields back and logs them in one line. Single rows are addressed
 * by the hash of their path, so lookups by that key compare the real path afterwards. Public
 * methods take _lock before they use the table, and those that change rows drop the matching
 * preloaded listings as well. Lookups report a missing record as success with an empty path, and
 * keep false for database failures. Setting folder etags to '_invalid_' makes the next sync list
 * those folders again, and _etagStorageFilter keeps records stored later from undoing that.
 */
#include "syncjournaldb_p.h"

#include "checksums.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaEnum>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace TWC {

namespace {

// The select list every file-record query shares.
#define GET_FILE_RECORD_QUERY                                                                                          \
    "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize,  ignoredChildrenRemote, "                   \
    "contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint,   " \
    "lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, " \
    "lastShareStateFetchedTimestmap,   sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable "   \
    "FROM metadata  LEFT JOIN checksumtype as contentchecksumtype ON metadata.contentChecksumTypeId == contentchecksumtype.id "

    // Must stay the same text as the '_invalid_' written directly in the UPDATE statements.
    const QByteArray invalidEtag = QByteArrayLiteral("_invalid_");

    // The numbers are positions in GET_FILE_RECORD_QUERY, so a column inserted in the middle of it
    // shifts all later ones. Position 12, the certificate fingerprint, is selected but not read.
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
        // In SQL, joining text with NULL gives NULL, so the header is there only if both the
        // type's name and the checksum are.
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

    // Text that QDebug writes between its quotes unchanged: printable ASCII but
    // for '"' and '\\', and printable characters beyond ASCII in text.
    bool asciiQuotesPlainly(char16_t c)
    {
        // Control characters such as a newline fail the lower limit, and 0x7f (DEL) fails the
        // upper one.
        return c >= 0x20 && c < 0x7f && c != u'"' && c != u'\\';
    }

    // The same test for bytes, eight at a time: a path is most of the line.
    bool bytesQuotePlainly(const char *begin, const char *end)
    {
        constexpr quint64 ones = 0x0101010101010101ULL;
        constexpr quint64 highs = 0x8080808080808080ULL;
        // Nonzero exactly when some byte of x is zero: subtracting 1 from a zero byte sets its
        // high bit, while ~x rules out bytes that had it set before. A borrow can mark a neighbour
        // too, but only next to a real hit.
        const auto hasZero = [](quint64 x) { return (x - ones) & ~x & highs; };
        const char *p = begin;
        for (; end - p >= 8; p += 8) {
            quint64 x;
            // The text may start at any address, so the eight bytes are copied rather than read
            // through a cast pointer.
            std::memcpy(&x, p, sizeof(x));
            // Finds bytes under 0x20: 0x1f - 0x20 wraps to 0xff and sets the high bit, while 0x20
            // - 0x20 gives 0 and does not.
            const quint64 below = (x - ones * 0x20) & ~x & highs;
            // 0x7f + 1 gives 0x80 and is caught; 0x7e + 1 gives 0x7f and passes. Bytes from 0x80
            // are caught through x itself, so a carry out of 0xff changes nothing in the answer.
            const quint64 above = ((x + ones) | x) & highs; // 0x7f and up
            // The XOR turns a byte equal to the quote or the backslash into zero, which hasZero
            // then finds.
            if (below | above | hasZero(x ^ (ones * '"')) | hasZero(x ^ (ones * '\\')))
                return false;
        }
        // Handles the last bytes, fewer than eight, and short texts as a whole.
        return std::all_of(p, end, [](char c) { return asciiQuotesPlainly(static_cast<unsigned char>(c)); });
    }

    bool textQuotesPlainly(const char16_t *begin, const char16_t *end)
    {
        for (const char16_t *p = begin; p != end; ++p) {
            const char16_t c = *p;
            if (c < 0x80) {
                if (!asciiQuotesPlainly(c))
                    return false;
            } else if (QChar::isHighSurrogate(c)) {
                // A character beyond 16 bits needs both halves, and is judged as the one character
                // they form. A high half without its partner goes to QDebug for escaping.
                if (p + 1 == end || !QChar::isLowSurrogate(p[1]) || !QChar::isPrint(QChar::surrogateToUcs4(c, p[1])))
                    return false;
                // Steps over the low half, which the next round would take for a lone one and
                // reject.
                ++p;
            } else if (QChar::isLowSurrogate(c) || !QChar::isPrint(char32_t(c))) {
                return false;
            }
        }
        return true;
    }

    // Writes the line for a stored record into a buffer sized beforehand for
    // its longest form, without temporary strings; QDebug itself writes the
    // rare value that needs escaping.
    class LineWriter
    {
    public:
        // The buffer must already have room for the longest form of everything written, as
        // storeLogLine works out beforehand, because the methods only move the pointer on.
        explicit LineWriter(char16_t *out)
            : _out(out)
        {
        }

        // The place after the last unit written, from which storeLogLine gets the final length.
        char16_t *end() const { return _out; }

        void ascii(QLatin1StringView text) { widen(text.data(), text.size()); }

        template <typename Integer>
        void number(Integer value)
        {
            // A 64-bit number takes at most 20 characters, sign included, so to_chars always has
            // room.
            char digits[24];
            ascii(QLatin1StringView(digits, std::to_chars(digits, digits + sizeof(digits), value).ptr));
        }

        void boolean(bool value) { ascii(value ? QLatin1StringView("true") : QLatin1StringView("false")); }

        void quoted(const QString &text)
        {
            // Through a view: QString::utf16() allocates for a null string.
            const char16_t *begin = QStringView(text).utf16();
            // Plain text is copied straight between two quotes; anything else is left to QDebug,
            // so that the result is the same as its own.
            if (!textQuotesPlainly(begin, begin + text.size())) {
                escaped(text);
                return;
            }
            *_out++ = u'"';
            _out = std::copy(begin, begin + text.size(), _out);
            *_out++ = u'"';
        }

        // A byte string as QDebug shows it: as UTF-8 text when `utf8Text`, else as bytes.
        void quoted(const QByteArray &bytes, bool utf8Text)
        {
            // Plain ASCII looks the same in both forms, so one test serves both and utf8Text
            // matters only on the slow path.
            if (!bytesQuotePlainly(bytes.cbegin(), bytes.cend())) {
                quotedSlowly(bytes, utf8Text);
                return;
            }
            *_out++ = u'"';
            widen(bytes.constData(), bytes.size());
            *_out++ = u'"';
        }

        // The most a value of `size` units can take in the line: QDebug's
        // longest escape per unit ("\\u00e9", or "\\xff" plus the "" that keeps
        // a following hex digit apart) and the quotes.
        static qsizetype quotedBound(qsizetype size) { return 6 * size + 2; }

    private:
        void widen(const char *text, qsizetype size)
        {
            // Latin-1 turns each byte into exactly one UTF-16 unit, so the output grows by the
            // size of the text.
            _out = reinterpret_cast<char16_t *>(
                _latin1.appendToBuffer(reinterpret_cast<QChar *>(_out), QByteArrayView(text, size)));
        }

        void quotedSlowly(const QByteArray &bytes, bool utf8Text)
        {
            if (!utf8Text) {
                QString text;
                // The temporary QDebug ends with this statement, which completes the text before
                // it is appended. nospace() keeps it from adding a space.
                QDebug(&text).nospace() << bytes;
                append(text);
                return;
            }
            // UTF-8 decodes into no more units than it has bytes.
            char16_t *const start = _out;
            *_out++ = u'"';
            // Stateless, so an incomplete sequence at the end is not held back for a later call.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            auto *const textEnd =
                reinterpret_cast<char16_t *>(decoder.appendToBuffer(reinterpret_cast<QChar *>(_out), bytes));
            // The bytes are decoded straight into the line. Printable text such as an accented
            // name can stay there and only needs its closing quote.
            if (textQuotesPlainly(_out, textEnd)) {
                _out = textEnd;
                *_out++ = u'"';
                return;
            }
            // Goes back to before the opening quote, so that the escaped form overwrites the
            // attempt.
            _out = start;
            escaped(QString::fromUtf8(bytes));
        }

        void escaped(const QString &text)
        {
            QString quoted;
            QDebug(&quoted).nospace() << text;
            append(quoted);
        }

        void append(const QString &text)
        {
            const char16_t *begin = QStringView(text).utf16();
            _out = std::copy(begin, begin + text.size(), _out);
        }

        // The next free unit in a buffer that belongs to the caller.
        char16_t *_out;
        QStringDecoder _latin1{QStringDecoder::Latin1, QStringDecoder::Flag::Stateless};
    };

    // The line logged for every stored record, the text QDebug would give the
    // fields. The sync engine stores one record per item: the line is built in
    // one pass into a buffer that keeps its memory from record to record.
    void storeLogLine(QString &line, const SyncJournalFileRecord &record)
    {
        // Looked up once and kept, as this runs for every stored record.
        static const QMetaEnum itemTypes = QMetaEnum::fromType<ItemType>();
        // valueToKey gives null for a value without a key, and the name is then empty.
        const QLatin1StringView typeName(itemTypes.valueToKey(record._type));
        // The display form of the permissions is their stored text read as UTF-8.
        const QByteArray remotePerm = record._remotePerm.toDbValue();
        const auto &lock = record._lockstate;
        // The labels and the five true/false words take less than 400
        // characters, each of the seven numbers at most 20.
        qsizetype bound = 400 + 7 * 20 + typeName.size();
        // Lists the ten quoted values, each of which may need six units per unit of size plus two
        // quotes: a path of 20 bytes counts as 122. A value added to the line below must be added
        // here as well, and a number or label in the sum above.
        for (const qsizetype size : {record._path.size(), record._etag.size(), record._fileId.size(), remotePerm.size(),
                 record._checksumHeader.size(), record._e2eMangledName.size(), lock._lockOwnerDisplayName.size(),
                 lock._lockOwnerId.size(), lock._lockOwnerEditor.size(), record._livePhotoFile.size()})
            bound += LineWriter::quotedBound(size);
        // Makes room for the longest form; a line reused from an earlier record often has the
        // memory already.
        line.resize(bound);
        // data() gives the line a buffer of its own if it was shared. The line must then stay
        // untouched until all fields are written, or the pointer could go stale.
        LineWriter out(reinterpret_cast<char16_t *>(line.data()));
        out.ascii(QLatin1StringView("Updating file record for path: "));
        out.quoted(record._path, true);
        out.ascii(QLatin1StringView(" inode: "));
        out.number(record._inode);
        out.ascii(QLatin1StringView(" modtime: "));
        out.number(record._modtime);
        out.ascii(QLatin1StringView(" type: "));
        out.ascii(typeName);
        out.ascii(QLatin1StringView(" etag: "));
        out.quoted(record._etag, false);
        out.ascii(QLatin1StringView(" fileId: "));
        out.quoted(record._fileId, false);
        out.ascii(QLatin1StringView(" remotePerm: "));
        out.quoted(remotePerm, true);
        out.ascii(QLatin1StringView(" fileSize: "));
        out.number(record._fileSize);
        out.ascii(QLatin1StringView(" checksum: "));
        out.quoted(record._checksumHeader, false);
        out.ascii(QLatin1StringView(" e2eMangledName: "));
        out.quoted(record._e2eMangledName, true);
        out.ascii(QLatin1StringView(" isE2eEncrypted: "));
        out.boolean(record.isE2eEncrypted());
        out.ascii(QLatin1StringView(" lock: "));
        out.boolean(lock._locked);
        out.ascii(QLatin1StringView(" lock owner type: "));
        out.number(lock._lockOwnerType);
        out.ascii(QLatin1StringView(" lock owner: "));
        out.quoted(lock._lockOwnerDisplayName);
        out.ascii(QLatin1StringView(" lock owner id: "));
        out.quoted(lock._lockOwnerId);
        out.ascii(QLatin1StringView(" lock editor: "));
        out.quoted(lock._lockOwnerEditor);
        out.ascii(QLatin1StringView(" sharedByMe: "));
        out.boolean(record._sharedByMe);
        out.ascii(QLatin1StringView(" isShared: "));
        out.boolean(record._isShared);
        out.ascii(QLatin1StringView(" lastShareStateFetchedTimestamp: "));
        out.number(record._lastShareStateFetchedTimestamp);
        out.ascii(QLatin1StringView(" isLivePhoto "));
        out.boolean(record._isLivePhoto);
        out.ascii(QLatin1StringView(" livePhotoFile "));
        out.quoted(record._livePhotoFile);
        out.ascii(QLatin1StringView(" folderQuota - bytesUsed: "));
        out.number(record._folderQuota.bytesUsed);
        out.ascii(QLatin1StringView(" bytesAvailable: "));
        out.number(record._folderQuota.bytesAvailable);
        // Cuts the line to what was really written. The memory is kept, which is what makes
        // reusing the line worthwhile.
        line.truncate(out.end() - reinterpret_cast<const char16_t *>(line.constData()));
    }

    // Keeps "no such row" apart from a database failure, since callers report the first as
    // success.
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
            // Logged before close(), while the query can still give its error.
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
    // Otherwise the packed listings would go on showing the deleted rows.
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
    // Gives the id stored for a checksum type's name, adding the name if it is new. 0 stands for
    // no type and for every failure. Takes no lock, so callers must hold _lock.
    if (checksumType.isEmpty())
        return 0;
    // Known names are answered from memory, which saves two statements per stored record.
    const auto it = _checksumTypeIds.constFind(checksumType);
    if (it != _checksumTypeIds.cend())
        return *it;

    // Adds the name if missing and leaves an existing row alone. The id is then selected in both
    // cases, because an ignored insert gives no id of its own.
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
    // Only an id that was really found is remembered, so a failed attempt is tried again next
    // time.
    _checksumTypeIds.insert(checksumType, id);
    return id;
}

// The reverse of mapChecksumType. Empty both when the id is unknown and when the database fails.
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

// Writes the whole row for the record's path, replacing an existing one. Returns an error text on
// failure. The log line is written before the database is touched, so it shows what was to be
// stored, with the etag already filtered.
Result<void, QString> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &_record)
{
    // A copy, because the etag may be replaced below.
    SyncJournalFileRecord record = _record;
    QMutexLocker locker(&_lock);

    // A record without a path would become a nameless top-level row.
    if (!record.isValid()) {
        qCWarning(lcJournal) << "Refusing to store a file record without a path";
        return QCoreApplication::translate("SyncJournalDb", "Cannot store a file record without a path.");
    }

    // schedulePathForRemoteDiscovery adds entries that end in '/'. With "a/b/" in the list,
    // records for "a" and "a/b" lose their etag, while "a/b/c" and "a/bc" keep theirs. Without
    // this, a record stored after the scheduling would bring a valid etag back and the folder
    // would not be listed again.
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

    // Building the line takes time for every record, so it is skipped when nobody reads it.
    if (lcJournal().isInfoEnabled()) {
        const QMessageLogContext context(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC, lcJournal().categoryName());
        // A line logged while this one is handled gets a buffer of its own.
        thread_local QString reusedLine;
        QString line;
        line.swap(reusedLine);
        storeLogLine(line, record);
        qt_message_output(QtInfoMsg, context, line);
        // Gives the buffer back, with its memory, for the next record on this thread.
        reusedLine.swap(line);
    }

    const qint64 phash = getPHash(record._path);
    if (!checkConnect()) {
        qCWarning(lcJournal) << "Failed to connect database.";
        return QCoreApplication::translate("SyncJournalDb", "Failed to connect database.");
    }

    // QByteArray("") is empty but not null, so a missing etag or file id is passed on as empty
    // text.
    const QByteArray etag = record._etag.isEmpty() ? QByteArray("") : record._etag;
    const QByteArray fileId = record._fileId.isEmpty() ? QByteArray("") : record._fileId;
    const QByteArray remotePerm = record._remotePerm.toDbValue();
    QByteArray checksumType;
    QByteArray checksum;
    // Splits the header into the two columns that the select list later joins again with ':'.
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
    // Done before the write. If the statement then fails, the only cost is that this folder's next
    // listing comes from the table.
    preloadedRowChanged(record._path);
    // The values are bound by position, from ?1 to ?34, in the order of the column list. uid, gid
    // and mode are written as 0 and the certificate fingerprint as empty text.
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
    // Lookups and listings return early while this flag is set, so the first stored row has to
    // clear it.
    _fileTableEmpty = false;
    return {};
}

// True means that the question was answered, not that a record was found: callers must check
// rec->isValid(). When nothing is found, only the path of rec is cleared and its other fields keep
// their old values.
bool SyncJournalDb::getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_lock);
    rec->_path.clear();
    if (_fileTableEmpty)
        return true;
    if (!checkConnect())
        return false;
    // No record can have an empty path, as setFileRecord refuses it.
    if (filename.isEmpty())
        return true;

    // Read into a separate record, so that the row of another path with the same hash does not end
    // up in rec.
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

// Compares the name itself rather than a hash, so no check follows and the row goes straight into
// rec. As in getFileRecord, an empty path with true means nothing was found.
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
    // 0 stands for no inode. avoidRenamesOnNextSync writes it to many rows, so looking for it
    // would return an unrelated file.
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
    // Only the first row is read, even if several rows carry the same inode.
    if (next.hasRow)
        fillFileRecordFromGetQuery(*rec, *query);
    return true;
}

// Runs a select that uses the shared column list and hands each row over as a record. The caller
// must hold _lock and have checked the connection. A key must always come with the same SQL, since
// the prepared statement is kept under it.
bool SyncJournalDb::listFileRecords(PreparedSqlQueryManager::Key key, const QByteArray &sql,
    const std::function<void(SqlQuery &)> &bind, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    const auto query = _statements.get(key, sql, _connection);
    if (!query)
        return logDatabaseError(*query);
    // The callable may be empty, as for the listing of all records, which has no parameters.
    if (bind)
        bind(*query);
    if (!execStatement(query))
        return false;
    return forEachRow(*query, [&] {
        // A new record for each row, so that nothing is carried over from the one before.
        SyncJournalFileRecord rec;
        fillFileRecordFromGetQuery(rec, *query);
        rowCallback(rec);
        return true;
    });
}

bool SyncJournalDb::getFileRecordsByFileId(const QByteArray &fileId, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker locker(&_lock);
    // avoidRenamesOnNextSync blanks the file id of whole subtrees, and an empty id would match all
    // of those rows.
    if (fileId.isEmpty() || _fileTableEmpty)
        return true;
    if (!checkConnect())
        return false;
    return listFileRecords(PreparedSqlQueryManager::FileRecordsByFileIdQuery,
        QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE fileid=?1"),
        [&](SqlQuery &query) { query.bindValue(1, fileId); }, rowCallback);
}

// Lists the records at every depth below the path, without the path's own. Sorting by path||'/'
// puts a folder before its contents and keeps these together: "a-b", "a", "a/c", "ab".
bool SyncJournalDb::getFilesBelowPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker locker(&_lock);
    if (_fileTableEmpty)
        return true;
    if (!checkConnect())
        return false;
    // The root needs its own query: with an empty path the range below would run from '/' to '0'
    // and miss ordinary names.
    if (path.isEmpty()) {
        return listFileRecords(PreparedSqlQueryManager::AllFileRecordsQuery,
            QByteArrayLiteral(GET_FILE_RECORD_QUERY " ORDER BY path||'/' ASC"), {}, rowCallback);
    }
    // The second range matches mangled names, so the content of an encrypted folder is also found
    // when its mangled path is given.
    return listFileRecords(PreparedSqlQueryManager::FileRecordsBelowPathQuery,
        QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE (path > (?1||'/') AND path < (?1||'0')) OR "
                                                "(e2eMangledName > (?1||'/') AND e2eMangledName < (?1||'0')) ORDER BY path||'/' ASC"),
        [&](SqlQuery &query) { query.bindValue(1, path); }, rowCallback);
}

// Lists only the direct children of the folder, from the preloaded copy if it still covers the
// folder, otherwise from the table. Both ways give the same order.
bool SyncJournalDb::listFilesInPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    QMutexLocker locker(&_lock);
    if (_fileTableEmpty)
        return true;
    if (!checkConnect())
        return false;
    if (listPreloadedFolder(path, rowCallback))
        return true;
    // Where a child's name begins: 0 at the root, and 4 for "a/b", just after its slash.
    const qsizetype childStart = path.isEmpty() ? 0 : path.size() + 1;
    return listFileRecords(PreparedSqlQueryManager::FileRecordsInFolderQuery,
        QByteArrayLiteral(GET_FILE_RECORD_QUERY " WHERE parent_hash(path) = ?1 ORDER BY path||'/' ASC"),
        [&](SqlQuery &query) { query.bindValue(1, getPHash(path)); },
        [&](const SyncJournalFileRecord &rec) {
            // The query matches a hash of the parent, so each row is checked against the real
            // path. For "a/b", the row "a/b/c" passes; "a/bc/d" has no slash at index 3, and
            // "a/b/c/d" has one too many.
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
    // A recursive delete empties the listings of the folders below too, while a single one changes
    // only that of the parent.
    if (recursively)
        preloadedSubtreeChanged(path);
    else
        preloadedRowChanged(path);
    // The path's own row is deleted by its hash; the range used for the rows below does not
    // include it.
    if (!execStatement(_statements.get(PreparedSqlQueryManager::RemoveFileRecordQuery,
                           QByteArrayLiteral("DELETE FROM metadata WHERE phash=?1"), _connection),
            getPHash(path)))
        return false;
    // Without the recursive flag, the rows below a folder stay in the table;
    // listRecordsOutsideFolders can find such rows.
    if (!recursively)
        return true;
    return execStatement(_statements.get(PreparedSqlQueryManager::RemoveFileRecordsBelowQuery,
                             QByteArrayLiteral("DELETE FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0'))"), _connection),
        filename);
}

// Appends the paths of rows whose parent has no folder row: "a/b" is listed if "a" is missing or
// is not a folder. Top-level rows are left out, as the root has no row of its own. The list is not
// cleared first.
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

// Changes the two checksum columns only. An UPDATE that matches no row still succeeds, so true
// does not prove that the file has a record; the same goes for updateLocalMetadata and
// updateShareState.
bool SyncJournalDb::updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType)
{
    QMutexLocker locker(&_lock);
    qCInfo(lcJournal) << "Updating file checksum" << filename << contentChecksum << contentChecksumType;
    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcJournal) << "Failed to connect database.";
        return false;
    }
    // Called with _lock held, as mapChecksumType requires. An empty type is stored as 0.
    const int checksumTypeId = mapChecksumType(contentChecksumType);
    preloadedRowChanged(filename.toUtf8());
    return execStatement(_statements.get(PreparedSqlQueryManager::StoreContentChecksumQuery,
                             QByteArrayLiteral("UPDATE metadata SET contentChecksum = ?2, contentChecksumTypeId = ?3 WHERE phash == ?1;"),
                             _connection),
        phash, contentChecksum, checksumTypeId);
}

// Replaces what is known of the local file and all lock columns together. The etag, checksum and
// file id stay as they are.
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

// Stores both share flags along with the time they were fetched, so the three always belong to the
// same answer.
bool SyncJournalDb::updateShareState(const QString &filename, bool isShared, bool sharedByMe, qint64 fetchedAtMsecs)
{
    QMutexLocker locker(&_lock);
    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcJournal) << "Failed to connect database.";
        return false;
    }
    // Share columns are part of the packed copy, so this folder's listing has to come from the
    // table from now on.
    preloadedRowChanged(filename.toUtf8());
    return execStatement(_statements.get(PreparedSqlQueryManager::StoreShareStateQuery,
                             QByteArrayLiteral("UPDATE metadata SET isShared = ?2, sharedByMe = ?3, "
                                               "lastShareStateFetchedTimestmap = ?4 WHERE phash == ?1;"),
                             _connection),
        phash, isShared ? 1 : 0, sharedByMe ? 1 : 0, fetchedAtMsecs);
}

// Remote discovery

void SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &fileName)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;

    QByteArray argument = fileName;
    // Paths are stored without a trailing slash, so "a/b/" has to become "a/b" to match its row.
    if (argument.endsWith('/'))
        argument.chop(1);
    // The folder rows of the path and of every folder above it change.
    for (QByteArray folder = argument;;) {
        // Each row is shown in its parent's listing. For "a/b/c" the rounds drop the listings of
        // "a/b", "a" and the root.
        preloadedRowChanged(folder);
        const qsizetype slash = folder.lastIndexOf('/');
        if (slash < 0)
            break;
        folder.truncate(slash);
    }

    SqlQuery query(_connection);
    // Reaches the folder itself and every folder above it, so that the next discovery gets down to
    // the path level by level. Type 2 limits it to folders; a file's etag is left alone.
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) AND type == 2;");
    query.bindValue(1, argument);
    if (!query.exec())
        sqlFail(QStringLiteral("schedulePathForRemoteDiscovery path: %1").arg(QString::fromUtf8(fileName)), query);

    // Covers records stored after this call: setFileRecord compares against these entries. The
    // slash at the end is what makes its prefix test match whole names.
    _etagStorageFilter.append(argument + '/');
}

// Makes the path and everything below it unknown to lookups by file id or inode, so the next sync
// cannot match them to a moved file.
void SyncJournalDb::avoidRenamesOnNextSync(const QByteArray &path)
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;

    // File ids and inodes are part of the packed rows at every depth, so the whole subtree is
    // dropped.
    preloadedSubtreeChanged(path);
    SqlQuery query(_connection);
    query.prepare("UPDATE metadata SET fileid = '', inode = '0' WHERE (path == ?1 OR (path > (?1||'/') AND path < (?1||'0')))");
    query.bindValue(1, path);
    if (!query.exec())
        sqlFail(QStringLiteral("avoidRenamesOnNextSync path: %1").arg(QString::fromUtf8(path)), query);

    // Without a new listing the blanked ids would stay unnoticed. This locks _lock again on the
    // same thread, so the mutex has to allow nested locking.
    schedulePathForRemoteDiscovery(path);
}

void SyncJournalDb::forceRemoteDiscoveryNextSync()
{
    QMutexLocker locker(&_lock);
    if (!checkConnect())
        return;
    // The Locked variant is used because _lock is already held here.
    forceRemoteDiscoveryNextSyncLocked();
}

// Encrypted folders

bool SyncJournalDb::findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec)
{
    // Takes no lock of its own; each getFileRecord call locks for itself. Cleared here so that the
    // early returns leave no old path in rec.
    rec->_path.clear();
    const qsizetype slash = filename.lastIndexOf(QLatin1Char('/'));
    // Starts at the parent, not at the file. "a/b/c" looks up "a/b" and then "a", so the nearest
    // encrypted folder wins. A name without a slash leaves one empty part, whose lookup finds
    // nothing.
    QStringList parts = (slash < 0 ? QString() : filename.left(slash)).split(QLatin1Char('/'));
    while (!parts.isEmpty()) {
        const QString path = parts.join(QLatin1Char('/'));
        // A false here is a database failure, not a missing record, so the search stops rather
        // than report that nothing is encrypted.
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

// Finds the folder at which encryption starts, beginning with the given folder itself and going
// up. True with an empty path in rec means there is none.
bool SyncJournalDb::getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec)
{
    rec->_path.clear();
    if (remoteFolderPath.isEmpty() || remoteFolderPath == QLatin1String("/")) {
        qCWarning(lcJournal) << "Invalid folder path!";
        return false;
    }
    // Slashes at either end or doubled are dropped, since stored paths have none: "/a/b/" becomes
    // "a/b". A path made only of slashes leaves no parts and is refused below.
    QStringList parts = remoteFolderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcJournal) << "Invalid folder path!";
        return false;
    }
    while (!parts.isEmpty()) {
        if (!getFileRecord(parts.join(QLatin1Char('/')).toUtf8(), rec))
            return false;
        // Folders inside an encrypted one have a mangled name. The topmost keeps its plain name,
        // so an empty mangled name marks it.
        if (rec->isValid() && rec->isE2eEncrypted() && rec->_e2eMangledName.isEmpty())
            return true;
        parts.removeLast();
    }
    // The last record looked up may be a plain folder, which must not be taken for the result.
    rec->_path.clear();
    return true;
}

// Lists encrypted folders whose status is at least Encrypted and below the given one. A status
// equal to Encrypted or lower therefore lists nothing.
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
