/*
 * Reads the whole metadata table once into a compact copy in memory, so that folder listings need
 * no query each. preloadFolderListings packs every usable row into one byte string per parent
 * folder; listPreloadedFolder unpacks a folder's string into records, sorts them if needed and
 * hands the string's memory back. Methods that write to the table call preloadedRowChanged or
 * preloadedSubtreeChanged, which drop the affected folders and note them in fromTable, so that
 * later listings of them ask the table. All of this state sits in _preloaded and is used under
 * _lock. The packed data has no field names, so the writing and reading code must agree on order
 * and width.
 */
#include "syncjournaldb_p.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstring>
#include <vector>

namespace TWC {

namespace {
    // The columns that most rows set, and the rowid that ties a row to its other columns.
    constexpr const char *rowsQuery = "SELECT rowid, path, inode, modtime, type, md5, fileid, remotePerm, filesize, "
                                      "contentChecksumTypeId, contentChecksum, lastShareStateFetchedTimestmap "
                                      "FROM metadata";
    // Positions in the select list of rowsQuery, so both must change together.
    enum RowColumn {
        RowIdColumn,
        PathColumn,
        InodeColumn,
        ModtimeColumn,
        TypeColumn,
        EtagColumn,
        FileIdColumn,
        PermissionsColumn,
        SizeColumn,
        ChecksumTypeColumn,
        ChecksumColumn,
        ShareFetchedColumn,
    };

    // The other columns, of the few rows that set one of them (through their partial index).
    constexpr const char *extrasQuery = "SELECT rowid, ignoredChildrenRemote, e2eMangledName, isE2eEncrypted, lock, "
                                        "lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, "
                                        "lockTimeout, lockToken, isShared, sharedByMe, "
                                        "isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable FROM metadata "
                                        "WHERE " METADATA_EXTRAS_CONDITION;
    // Positions in the select list of extrasQuery. Both queries start with the rowid, by which
    // preloadFolderListings matches their rows in memory.
    enum ExtrasColumn {
        ExtrasRowIdColumn,
        IgnoredChildrenColumn,
        MangledNameColumn,
        EncryptionColumn,
        LockColumn,
        LockOwnerDisplayNameColumn,
        LockOwnerIdColumn,
        LockTypeColumn,
        LockOwnerEditorColumn,
        LockTimeColumn,
        LockTimeoutColumn,
        LockTokenColumn,
        SharedColumn,
        SharedByMeColumn,
        LivePhotoColumn,
        LivePhotoFileColumn,
        QuotaUsedColumn,
        QuotaAvailableColumn,
    };

    // A folder's rows are packed one after the other: a flag byte, the numbers, then each
    // text as its length (nullText for NULL) and its bytes; the other columns follow only
    // for the rows that set one. The path is kept without its folder, which is the key.
    constexpr quint32 nullText = 0xffffffff;
    // Bits of one byte, so each needs its own power of two. A locked row with a checksum type has
    // 1 + 2 + 8 = 11. The first two also tell unpackRow whether optional fields follow.
    enum RowFlag : quint8 {
        HasChecksumType = 1,
        HasExtras = 2,
        IgnoredChildren = 4,
        Locked = 8,
        Shared = 16,
        SharedByMe = 32,
        LivePhoto = 64,
    };

    // Appends values in the machine's own byte order, which is enough for data that stays in this
    // process. The target string belongs to the caller and must outlive the packer.
    class Packer
    {
    public:
        explicit Packer(std::string &out)
            : _out(out)
        {
        }
        template <typename T>
        void number(T value)
        {
            // The argument's type decides the width: a quint8 takes one byte, a qint64 eight. The
            // matching Unpacker::number call must name a type of the same size.
            _out.append(reinterpret_cast<const char *>(&value), sizeof value);
        }
        void bytes(QByteArrayView view, bool isNull)
        {
            // NULL is kept apart from empty text: it is written as the marker alone, without
            // bytes. "abc" takes 4 + 3 = 7 bytes, empty text 4 bytes holding a length of 0.
            if (isNull) {
                number(nullText);
                return;
            }
            number(static_cast<quint32>(view.size()));
            _out.append(view.data(), view.size());
        }
        void column(const SqlQuery &query, int column) { bytes(query.baView(column), query.nullValue(column)); }
        // Columns read as strings keep the form a string is read in.
        void string(const QString &text)
        {
            // The length is stored in bytes, two for each UTF-16 unit, so "ab" is written with
            // length 4.
            bytes(QByteArrayView(reinterpret_cast<const char *>(text.utf16()), text.size() * 2), text.isNull());
        }

    private:
        std::string &_out;
    };

    // Reads back what Packer wrote. Fields must be asked for in the order and width they were
    // written in, because the position simply moves on with each read.
    class Unpacker
    {
    public:
        explicit Unpacker(const char *data)
            : _p(data)
        {
        }
        template <typename T>
        T number()
        {
            T value;
            // Fields are not aligned: the inode starts one byte after the flags. Copying works at
            // any address, where reading through a cast pointer would not be allowed.
            std::memcpy(&value, _p, sizeof value);
            _p += sizeof value;
            return value;
        }
        // The view points into the packed string and is valid only while that string lives;
        // bytes() and string() make copies.
        QByteArrayView view(bool *isNull = nullptr)
        {
            const auto size = number<quint32>();
            if (isNull)
                *isNull = size == nullText;
            // The marker is no length: no bytes follow it, so the position must not move any
            // further.
            if (size == nullText)
                return QByteArrayView();
            const QByteArrayView view(_p, size);
            _p += size;
            return view;
        }
        // As a byte column reads: SQLite gives no data for an empty value either.
        QByteArray bytes()
        {
            const QByteArrayView data = view();
            return data.isEmpty() ? QByteArray() : data.toByteArray();
        }
        QString string()
        {
            bool isNull = false;
            const QByteArrayView data = view(&isNull);
            if (isNull)
                return QString();
            // Halves the byte length to get back the number of UTF-16 units.
            return QString(reinterpret_cast<const QChar *>(data.data()), data.size() / 2);
        }
        const char *position() const { return _p; }

    private:
        const char *_p;
    };

    // The flags of a row's other columns, and those columns.
    std::string packExtras(const SqlQuery &query, quint8 *flags)
    {
        *flags = HasExtras;
        // A switch is on for a value above 0, the same test fillFileRecordFromGetQuery makes, so
        // both ways of reading a row agree.
        if (query.intValue(IgnoredChildrenColumn) > 0)
            *flags |= IgnoredChildren;
        if (query.intValue(LockColumn) > 0)
            *flags |= Locked;
        if (query.intValue(SharedColumn) > 0)
            *flags |= Shared;
        if (query.intValue(SharedByMeColumn) > 0)
            *flags |= SharedByMe;
        if (query.intValue(LivePhotoColumn) > 0)
            *flags |= LivePhoto;
        // The order of the fields from here on is the one in which the last part of unpackRow
        // reads them.
        std::string out;
        Packer packer(out);
        packer.column(query, MangledNameColumn);
        packer.number(static_cast<qint32>(query.intValue(EncryptionColumn)));
        packer.string(query.stringValue(LockOwnerDisplayNameColumn));
        packer.string(query.stringValue(LockOwnerIdColumn));
        packer.number(query.int64Value(LockTypeColumn));
        packer.string(query.stringValue(LockOwnerEditorColumn));
        packer.number(query.int64Value(LockTimeColumn));
        packer.number(query.int64Value(LockTimeoutColumn));
        packer.string(query.stringValue(LockTokenColumn));
        packer.string(query.stringValue(LivePhotoFileColumn));
        packer.number(query.int64Value(QuotaUsedColumn));
        packer.number(query.int64Value(QuotaAvailableColumn));
        return out;
    }

    // The packed extra columns of one row, kept by rowid until packRow reaches the row they belong
    // to.
    struct Extras
    {
        quint8 flags = 0;
        std::string packed;
    };

    // Appends one row to its folder's string. The order here is mirrored in unpackRow, and a
    // change to one needs the same change in the other.
    void packRow(std::string &out, const SqlQuery &query, QByteArrayView name, const Extras *extras)
    {
        Packer packer(out);
        quint8 flags = extras ? extras->flags : 0;
        if (!query.nullValue(ChecksumTypeColumn))
            flags |= HasChecksumType;
        packer.number(flags);
        packer.number(query.int64Value(InodeColumn));
        packer.number(query.int64Value(ModtimeColumn));
        packer.number(query.int64Value(SizeColumn));
        packer.number(query.int64Value(ShareFetchedColumn));
        packer.number(static_cast<qint32>(query.intValue(TypeColumn)));
        // The type id is written only when set; the flag tells the reader whether these eight
        // bytes are there.
        if (flags & HasChecksumType)
            packer.number(static_cast<qint64>(query.int64Value(ChecksumTypeColumn)));
        packer.bytes(name, false);
        packer.column(query, EtagColumn);
        packer.column(query, FileIdColumn);
        packer.column(query, PermissionsColumn);
        packer.column(query, ChecksumColumn);
        // Already packed, so it is copied as it is. It has to come last, where unpackRow looks for
        // it.
        if (extras)
            out += extras->packed;
    }

    // The record the row gives, as the file-record select list fills it.
    SyncJournalFileRecord unpackRow(
        Unpacker &in, const QByteArray &folder, const QHash<qint64, QByteArray> &checksumTypes)
    {
        // Each read moves the position, so every field written must be read, in the same order, or
        // the following rows would be misread.
        SyncJournalFileRecord rec;
        const auto flags = in.number<quint8>();
        rec._inode = in.number<quint64>();
        rec._modtime = static_cast<qint64>(in.number<quint64>());
        rec._fileSize = static_cast<qint64>(in.number<quint64>());
        rec._lastShareStateFetchedTimestamp = static_cast<qint64>(in.number<quint64>());
        rec._type = static_cast<ItemType>(in.number<qint32>());
        // The 0 is only a filler: the flag is tested again before the id is used.
        const qint64 checksumType = (flags & HasChecksumType) ? in.number<qint64>() : 0;
        const QByteArrayView name = in.view();
        if (folder.isEmpty()) {
            rec._path = name.toByteArray();
        } else {
            // Puts the path together from the folder key and the name: "a/b" and "c" need 3 + 1 +
            // 1 = 5 bytes. Top-level rows have an empty folder and get no slash.
            rec._path.reserve(folder.size() + 1 + name.size());
            rec._path.append(folder).append('/').append(name);
        }
        rec._etag = in.bytes();
        rec._fileId = in.bytes();
        const QByteArrayView permissions = in.view();
        // fromRawData borrows the bytes from the packed string instead of copying them, and that
        // string outlives this call.
        rec._remotePerm
            = RemotePermissions::fromDbValue(QByteArray::fromRawData(permissions.data(), permissions.size()));
        bool checksumNull = false;
        const QByteArrayView checksum = in.view(&checksumNull);
        // As the join gives it: nothing unless both the type's name and the checksum are there.
        if ((flags & HasChecksumType) && !checksumNull) {
            const auto type = checksumTypes.constFind(checksumType);
            if (type != checksumTypes.cend()) {
                rec._checksumHeader.reserve(type->size() + 1 + checksum.size());
                rec._checksumHeader.append(*type).append(':').append(checksum);
            }
        }
        // The next byte already belongs to the following row. The remaining fields keep the values
        // a new record starts with.
        if (!(flags & HasExtras))
            return rec;
        rec._ignoredChildrenRemote = flags & IgnoredChildren;
        rec._e2eMangledName = in.bytes();
        rec._e2eEncryptionStatus = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(in.number<qint32>());
        rec._lockstate._locked = flags & Locked;
        rec._lockstate._lockOwnerDisplayName = in.string();
        rec._lockstate._lockOwnerId = in.string();
        rec._lockstate._lockOwnerType = static_cast<qint64>(in.number<quint64>());
        rec._lockstate._lockOwnerEditor = in.string();
        rec._lockstate._lockTime = static_cast<qint64>(in.number<quint64>());
        rec._lockstate._lockTimeout = static_cast<qint64>(in.number<quint64>());
        rec._lockstate._lockToken = in.string();
        rec._isShared = flags & Shared;
        rec._sharedByMe = flags & SharedByMe;
        rec._isLivePhoto = flags & LivePhoto;
        rec._livePhotoFile = in.string();
        rec._folderQuota.bytesUsed = static_cast<qint64>(in.number<quint64>());
        rec._folderQuota.bytesAvailable = static_cast<qint64>(in.number<quint64>());
        return rec;
    }

    // The order of "ORDER BY path||'/'": byte-wise, each path as if followed by '/'.
    bool inListingOrder(const QByteArray &a, const QByteArray &b)
    {
        // "a" comes before "a/b" and "ab", but after "a-b", since '-' is smaller than the '/'
        // imagined behind "a". When one path is the start of the other, the first extra byte is
        // therefore compared with '/'.
        const qsizetype common = std::min(a.size(), b.size());
        const int order = std::memcmp(a.constData(), b.constData(), common);
        if (order != 0)
            return order < 0;
        // Equal paths must give false, as std::sort requires of its comparison.
        if (a.size() == b.size())
            return false;
        if (a.size() < b.size())
            return static_cast<uchar>(b.at(common)) >= '/';
        return static_cast<uchar>(a.at(common)) < '/';
    }
}

// Builds the copy on the side and puts it in place only after every row was read. On failure
// _preloaded stays empty and listFilesInPath goes on asking the table.
bool SyncJournalDb::preloadFolderListings()
{
    QMutexLocker locker(&_lock);
    // Dropped first, so that a reload that fails does not leave an older copy in use.
    _preloaded.reset();
    if (!checkConnect())
        return false;
    // There is nothing to copy, and listFilesInPath returns early on the same flag.
    if (_fileTableEmpty)
        return true;

    QElapsedTimer timer;
    timer.start();
    auto preloaded = std::make_unique<PreloadedFolders>();
    SqlQuery types("SELECT id, name FROM checksumtype", _connection);
    if (!types.exec())
        return logDatabaseError(types);
    while (types.next().hasRow) {
        if (!types.nullValue(1))
            preloaded->checksumTypes.insert(static_cast<qint64>(types.int64Value(0)), types.baValue(1));
    }

    // Read before the main rows, so that each of those can look up its extra columns by rowid as
    // it passes.
    QHash<qint64, Extras> extras;
    SqlQuery extrasRows(extrasQuery, _connection);
    if (!extrasRows.exec())
        return logDatabaseError(extrasRows);
    const bool extrasRead = forEachRow(extrasRows, [&] {
        Extras &row = extras[static_cast<qint64>(extrasRows.int64Value(ExtrasRowIdColumn))];
        row.packed = packExtras(extrasRows, &row.flags);
        return true;
    });
    if (!extrasRead)
        return false;

    SqlQuery query(rowsQuery, _connection);
    if (!query.exec())
        return logDatabaseError(query);
    // Rows mostly come folder by folder, as they were written: the folder of the previous
    // row is the first guess.
    QByteArray lastFolder;
    // Points at a value inside preloaded->rows. Adding a folder may move the values, but that same
    // step sets this pointer anew.
    std::string *lastRows = nullptr;
    qsizetype rowCount = 0;
    const bool complete = forEachRow(query, [&] {
        const QByteArrayView path = query.baView(PathColumn);
        // Splits at the last slash: "a/b/c" gives folder "a/b" and name "c". Without a slash the
        // index ends at -1, the folder is empty and the name is the whole path.
        qsizetype slash = path.size() - 1;
        while (slash >= 0 && path[slash] != '/')
            --slash;
        const QByteArrayView folder = slash < 0 ? QByteArrayView() : path.first(slash);
        const QByteArrayView name = path.sliced(slash + 1);
        // Rows that no folder's listing passes: a path ending in '/', or one that starts
        // with it without a folder before.
        if (name.isEmpty() || slash == 0)
            return true;
        // The null test matters for a first row at top level: its empty folder equals the initial
        // lastFolder, yet no string has been chosen.
        if (!lastRows || folder != QByteArrayView(lastFolder)) {
            lastFolder = folder.toByteArray();
            lastRows = &preloaded->rows[lastFolder];
        }
        const Extras *rowExtras = nullptr;
        if (!extras.isEmpty()) {
            const auto it = extras.constFind(static_cast<qint64>(query.int64Value(RowIdColumn)));
            if (it != extras.cend())
                rowExtras = &*it;
        }
        packRow(*lastRows, query, name, rowExtras);
        ++rowCount;
        return true;
    });
    if (!complete)
        return false;
    // Appending leaves spare capacity in each string, which is given back because the copy may be
    // held for a while.
    for (auto &rows : preloaded->rows)
        rows.shrink_to_fit();
    _preloaded = std::move(preloaded);
    qCInfo(lcJournal) << "Read" << rowCount << "file records of" << _preloaded->rows.size() << "folders in"
                      << timer.elapsed() << "ms";
    return true;
}

// Frees the copy; listings come from the table afterwards.
void SyncJournalDb::releaseFolderListings()
{
    QMutexLocker locker(&_lock);
    _preloaded.reset();
}

// False means that the caller must ask the table. A folder without packed rows that is not in
// fromTable is really empty: it gives true without a callback. Takes no lock, so the caller must
// hold _lock.
bool SyncJournalDb::listPreloadedFolder(
    const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback)
{
    if (!_preloaded || _preloaded->fromTable.contains(path))
        return false;
    // Each folder is served from the copy once, and its memory goes with it. The mark in fromTable
    // is needed because the missing entry would otherwise look like an empty folder.
    const std::string rows = _preloaded->rows.take(path);
    _preloaded->fromTable.insert(path);

    // All records are unpacked before the first callback. A callback that changes the journal may
    // drop _preloaded, and these local records do not depend on it.
    std::vector<SyncJournalFileRecord> records;
    Unpacker in(rows.data());
    const char *end = rows.data() + rows.size();
    // The string holds no row count; rows follow each other until its end, and an empty string
    // gives none.
    while (in.position() < end)
        records.push_back(unpackRow(in, path, _preloaded->checksumTypes));
    const auto order = [](const SyncJournalFileRecord &a, const SyncJournalFileRecord &b) {
        return inListingOrder(a._path, b._path);
    };
    // Written in listing order, as a run writes them, they need no sort.
    if (!std::is_sorted(records.cbegin(), records.cend(), order))
        std::sort(records.begin(), records.end(), order);
    for (const auto &record : records)
        rowCallback(record);
    return true;
}

// Drops the listing that contains this row, which is the one of its parent: for "a/b/c" that is
// "a/b", for "c" the root. Callers hold _lock.
void SyncJournalDb::preloadedRowChanged(const QByteArray &path)
{
    if (!_preloaded)
        return;
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray() : path.left(slash);
    _preloaded->rows.remove(folder);
    _preloaded->fromTable.insert(folder);
}

// For "a/b" this drops the listing of "a", which shows the row itself, then "a/b" and the folders
// below it.
void SyncJournalDb::preloadedSubtreeChanged(const QByteArray &path)
{
    if (!_preloaded)
        return;
    // The empty path is the root, and everything lies below it.
    if (path.isEmpty()) {
        _preloaded.reset();
        return;
    }
    preloadedRowChanged(path);
    // The slash keeps "a/bc" from matching when "a/b" has changed.
    const QByteArray below = path + '/';
    for (auto it = _preloaded->rows.begin(); it != _preloaded->rows.end();) {
        if (it.key() == path || it.key().startsWith(below)) {
            // The key is noted before erase() destroys it along with the entry.
            _preloaded->fromTable.insert(it.key());
            it = _preloaded->rows.erase(it);
        } else {
            ++it;
        }
    }
    // Marked even if no rows were packed for it, in which case the loop did not come across it.
    _preloaded->fromTable.insert(path);
}

} // namespace TWC
