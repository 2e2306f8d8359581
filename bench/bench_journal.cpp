// Journal against raw prepared SQLite statements on an equivalent table, in one run,
// with the journal's log written through the product's logger; the baseline logs nothing.
// Prints one line per figure: name, ours, baseline, ratio.

#include "logger.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace TWC;

namespace {

constexpr int recordCount = 100000;
// Both sides commit after this many records, which makes ten transactions for the 100000 records.
constexpr int batchSize = 10000;

// fillRecord reads these columns by position, so the order here and the indexes there must change
// together. Column 9 joins type name and checksum back into one "SHA1:..." value and is NULL where
// no checksumtype row matches. The text ends in a space because the callers append their own WHERE
// or ORDER BY.
const char selectList[] =
    "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize,  ignoredChildrenRemote, "
    "contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint,   "
    "lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, "
    "lastShareStateFetchedTimestmap,   sharedByMe, isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable "
    "FROM metadata  LEFT JOIN checksumtype as contentchecksumtype ON metadata.contentChecksumTypeId == contentchecksumtype.id ";

// Puts a hundred files in each folder: 12345 becomes "folder123/file12345.dat". Each index gives a
// different path, so no stored row replaces another.
QByteArray pathOf(int i)
{
    return "folder" + QByteArray::number(i / 100) + "/file" + QByteArray::number(i) + ".dat";
}

// The values depend on the index alone, so every round stores the same data. The size starts at
// 4096 and is therefore above zero, which the listing counters in main rely on.
SyncJournalFileRecord recordOf(int i)
{
    SyncJournalFileRecord rec;
    rec._path = pathOf(i);
    rec._type = ItemTypeFile;
    rec._inode = 100000 + static_cast<quint64>(i);
    rec._modtime = 1700000000 + i;
    rec._etag = "5f1e0c3a" + QByteArray::number(i);
    rec._fileId = QByteArray::number(i) + "ocqwerty";
    rec._fileSize = 4096 + i;
    rec._remotePerm = RemotePermissions::fromDbValue("GWDNVR");
    rec._checksumHeader = "SHA1:da39a3ee5e6b4b0d3255bfef95601890afd80709";
    return rec;
}

// SQL function parent_hash of the raw database: hashes the path up to, but not including, its last
// slash, with the journal's own hash function. "folder1/file100.dat" yields the hash of "folder1".
void parentHash(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    // Wraps SQLite's buffer without copying it, so the array must not outlive this call. The text
    // is fetched before its length, so that the length counts the UTF-8 form.
    const QByteArray path = QByteArray::fromRawData(text, sqlite3_value_bytes(argv[0]));
    const qsizetype slash = path.lastIndexOf('/');
    // A path without a slash has the root as parent, which is hashed as the empty string.
    sqlite3_result_int64(ctx, SyncJournalDb::getPHash(path.left(slash < 0 ? 0 : slash)));
}

// Ends the whole run on an unexpected result code, since a figure from a failed statement would
// mean nothing. The expected code is a parameter because success differs by call: SQLITE_OK for
// open, prepare and exec, SQLITE_DONE for the step of an insert.
void check(int rc, int expected, const char *what)
{
    if (rc != expected) {
        std::fprintf(stderr, "%s failed: %d\n", what, rc);
        std::exit(1);
    }
}

// Turns the current row of a selectList statement into a record, so the raw read figures include
// the cost of building the same type the journal hands out. The statement must have just returned
// SQLITE_ROW.
void fillRecord(SyncJournalFileRecord &rec, sqlite3_stmt *s)
{
    // Copies the bytes, because SQLite's pointer is valid only until the statement is stepped or
    // reset. A NULL column comes as a null pointer with length 0 and gives an empty array.
    const auto bytes = [s](int i) {
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(s, i)), sqlite3_column_bytes(s, i));
    };
    // No length is passed: SQLite terminates the UTF-16 text with a zero, and a NULL column gives
    // a null string.
    const auto text = [s](int i) { return QString::fromUtf16(static_cast<const char16_t *>(sqlite3_column_text16(s, i))); };
    rec._path = bytes(0);
    rec._inode = static_cast<quint64>(sqlite3_column_int64(s, 1));
    rec._modtime = sqlite3_column_int64(s, 2);
    rec._type = static_cast<ItemType>(sqlite3_column_int(s, 3));
    rec._etag = bytes(4);
    rec._fileId = bytes(5);
    rec._remotePerm = RemotePermissions::fromDbValue(bytes(6));
    rec._fileSize = sqlite3_column_int64(s, 7);
    rec._ignoredChildrenRemote = sqlite3_column_int(s, 8) > 0;
    rec._checksumHeader = bytes(9);
    rec._e2eMangledName = bytes(10);
    rec._e2eEncryptionStatus = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(sqlite3_column_int(s, 11));
    // The index jumps from 11 to 13: column 12, the certificate fingerprint, is fetched but not
    // put into the record.
    rec._lockstate._locked = sqlite3_column_int(s, 13) > 0;
    rec._lockstate._lockOwnerDisplayName = text(14);
    rec._lockstate._lockOwnerId = text(15);
    rec._lockstate._lockOwnerType = sqlite3_column_int64(s, 16);
    rec._lockstate._lockOwnerEditor = text(17);
    rec._lockstate._lockTime = sqlite3_column_int64(s, 18);
    rec._lockstate._lockTimeout = sqlite3_column_int64(s, 19);
    rec._lockstate._lockToken = text(20);
    rec._isShared = sqlite3_column_int(s, 21) > 0;
    rec._lastShareStateFetchedTimestamp = sqlite3_column_int64(s, 22);
    rec._sharedByMe = sqlite3_column_int(s, 23) > 0;
    rec._isLivePhoto = sqlite3_column_int(s, 24) > 0;
    rec._livePhotoFile = text(25);
    rec._folderQuota.bytesUsed = sqlite3_column_int64(s, 26);
    rec._folderQuota.bytesAvailable = sqlite3_column_int64(s, 27);
}

// The same table, indexes and pragmas as the journal, driven directly.
class RawJournal
{
public:
    RawJournal(const QString &file, const QStringList &schema)
    {
        // SQLITE_OPEN_NOMUTEX drops the connection's own locking, so one RawJournal must not be
        // used by two threads at the same time.
        check(sqlite3_open_v2(file.toUtf8().constData(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr), SQLITE_OK, "open");
        // Registered before the schema runs, so that a statement in it may call parent_hash.
        // SQLite accepts only functions marked deterministic in an index expression.
        sqlite3_create_function(_db, "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &parentHash, nullptr, nullptr);
        // The locking mode comes before WAL: a connection that is already exclusive at its first
        // WAL access keeps the WAL index in its own memory instead of a shared file.
        exec("PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA case_sensitive_like=ON;");
        for (const auto &sql : schema)
            exec(sql.toUtf8());
        // storeRaw binds 1 as contentChecksumTypeId and counts on this being the first row of the
        // new table.
        exec("INSERT INTO checksumtype (name) VALUES ('SHA1');");
    }
    // sqlite3_close refuses to close while statements are still open, so whatever came from
    // prepare has to be finalized earlier.
    ~RawJournal() { sqlite3_close(_db); }

    // The SQL text doubles as the name in the error message, so a failure shows which statement it
    // was.
    void exec(const QByteArray &sql) { check(sqlite3_exec(_db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK, sql.constData()); }

    // The caller owns the statement and must finalize it before this object goes away.
    sqlite3_stmt *prepare(const QByteArray &sql)
    {
        sqlite3_stmt *stmt = nullptr;
        check(sqlite3_prepare_v2(_db, sql.constData(), -1, &stmt, nullptr), SQLITE_OK, sql.constData());
        return stmt;
    }

    sqlite3 *_db = nullptr;
};

double msSince(const QElapsedTimer &t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// The ratio is ours over baseline: 200 ms against 100 ms prints 2.00, and a value below 1 means
// the journal was faster. Flushing after each line shows a figure as soon as it is known, even if
// a later section ends the run.
void report(const char *name, double ours, double baseline)
{
    std::printf("%-52s ours %10.1f ms   baseline %10.1f ms   ratio %.2f\n", name, ours, baseline, ours / baseline);
    std::fflush(stdout);
}

// Takes the values by copy because it sorts them, and needs at least one. Five values give the one
// at index 2; four give the mean of those at 1 and 2.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The logger as the tray program sets it up: a log folder, no flush per line,
// no debug rule, the main and the permanent-delete log opened.
void setUpProductLogging(const QString &logDir)
{
    auto *logger = Logger::instance();
    logger->setLogDir(logDir);
    logger->setLogFlush(false);
    logger->setLogDebug(false);
    logger->enterNextLogFile(QStringLiteral("quillmere.log"), Logger::LogType::Log);
    logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::LogType::DeleteLog);
}

// Reads the CREATE statements back from a journal file, so the raw database gets the tables and
// indexes the journal itself made and no copy of them has to be kept here. The journal must be
// closed first, because it locks its file.
QStringList journalSchema(const QString &journalPath)
{
    QStringList schema;
    sqlite3 *peek = nullptr;
    sqlite3_open(journalPath.toUtf8().constData(), &peek);
    sqlite3_stmt *s = nullptr;
    // Rows without SQL are the indexes SQLite makes by itself and recreates with their table.
    // Rowid order replays the rest in the order of creation, a table before its indexes.
    sqlite3_prepare_v2(peek, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
        schema.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))));
    sqlite3_finalize(s);
    sqlite3_close(peek);
    return schema;
}

// Every record stored in the engine's transactions; false on a failed store.
bool storeThroughJournal(SyncJournalDb &db, const std::vector<SyncJournalFileRecord> &records)
{
    for (int i = 0; i < recordCount; ++i) {
        // True for 0, 10000, 20000 and so on: the first call opens the first transaction, the
        // later ones also commit the batch before. The last batch is left to the commit after the
        // loop.
        if (i % batchSize == 0)
            db.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
        if (!db.setFileRecord(records[static_cast<size_t>(i)]))
            return false;
    }
    db.commit(QStringLiteral("bench"), false);
    return true;
}

// The same rows with one prepared statement and the same transactions.
void storeRaw(RawJournal &raw, const std::vector<SyncJournalFileRecord> &records)
{
    // Prepared once and reused for all rows, so parsing the SQL is paid a single time. The
    // parameter numbers follow the column list here, which differs from selectList: lockType, for
    // example, comes before the owner's names.
    sqlite3_stmt *insert = raw.prepare(
        "INSERT OR REPLACE INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, "
        "remotePerm, filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, "
        "isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, lockOwnerId, "
        "lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap, sharedByMe, "
        "isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, "
        "?30, ?31, ?32, ?33, ?34);");
    for (int i = 0; i < recordCount; ++i) {
        // Record 0 only begins; record 10000 commits the first batch and begins the second. The
        // loop leaves the tenth transaction open, and the COMMIT below it ends that one.
        if (i % batchSize == 0) {
            if (i)
                raw.exec("COMMIT");
            raw.exec("BEGIN");
        }
        const auto &rec = records[static_cast<size_t>(i)];
        const QByteArray perm = rec._remotePerm.toDbValue();
        // Keeps what follows the colon, as the type goes into a column of its own: "SHA1:da39..."
        // becomes "da39...". Without a colon indexOf gives -1, the offset becomes 0 and the whole
        // value is kept.
        const QByteArray checksum = rec._checksumHeader.mid(rec._checksumHeader.indexOf(':') + 1);
        // SQLITE_TRANSIENT makes SQLite take its own copy at once, so temporaries such as the
        // array passed for position 19 may be bound. An empty array is bound as empty text, not as
        // NULL.
        const auto bindText = [&](int pos, const QByteArray &v) { sqlite3_bind_text(insert, pos, v.constData(), int(v.size()), SQLITE_TRANSIENT); };
        // A null string is stored as NULL and so reads back as null. The length is given in bytes,
        // two for each UTF-16 unit.
        const auto bindText16 = [&](int pos, const QString &v) {
            if (v.isNull())
                sqlite3_bind_null(insert, pos);
            else
                sqlite3_bind_text16(insert, pos, v.utf16(), int(v.size() * 2), SQLITE_TRANSIENT);
        };
        // The key has to come from the journal's hash function, because the lookup in main
        // searches by the same hash of the path.
        sqlite3_bind_int64(insert, 1, SyncJournalDb::getPHash(rec._path));
        sqlite3_bind_int(insert, 2, int(rec._path.size()));
        bindText(3, rec._path);
        sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(rec._inode));
        sqlite3_bind_int(insert, 5, 0);
        sqlite3_bind_int(insert, 6, 0);
        sqlite3_bind_int(insert, 7, 0);
        sqlite3_bind_int64(insert, 8, rec._modtime);
        sqlite3_bind_int(insert, 9, rec._type);
        bindText(10, rec._etag);
        bindText(11, rec._fileId);
        bindText(12, perm);
        sqlite3_bind_int64(insert, 13, rec._fileSize);
        sqlite3_bind_int(insert, 14, rec._ignoredChildrenRemote);
        bindText(15, checksum);
        // The id of the 'SHA1' row that the RawJournal constructor inserted; the join in
        // selectList turns it back into the name.
        sqlite3_bind_int(insert, 16, 1);
        bindText(17, rec._e2eMangledName);
        sqlite3_bind_int(insert, 18, int(rec._e2eEncryptionStatus));
        bindText(19, QByteArray(""));
        sqlite3_bind_int(insert, 20, rec._lockstate._locked);
        sqlite3_bind_int64(insert, 21, rec._lockstate._lockOwnerType);
        bindText16(22, rec._lockstate._lockOwnerDisplayName);
        bindText16(23, rec._lockstate._lockOwnerId);
        bindText16(24, rec._lockstate._lockOwnerEditor);
        sqlite3_bind_int64(insert, 25, rec._lockstate._lockTime);
        sqlite3_bind_int64(insert, 26, rec._lockstate._lockTimeout);
        bindText16(27, rec._lockstate._lockToken);
        sqlite3_bind_int(insert, 28, rec._isShared);
        sqlite3_bind_int64(insert, 29, rec._lastShareStateFetchedTimestamp);
        sqlite3_bind_int(insert, 30, rec._sharedByMe);
        sqlite3_bind_int(insert, 31, rec._isLivePhoto);
        bindText16(32, rec._livePhotoFile);
        sqlite3_bind_int64(insert, 33, rec._folderQuota.bytesUsed);
        sqlite3_bind_int64(insert, 34, rec._folderQuota.bytesAvailable);
        check(sqlite3_step(insert), SQLITE_DONE, "insert");
        // A statement that has been stepped takes no new bindings until it is reset. Clearing them
        // as well keeps values of one record from reaching the next.
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
    }
    raw.exec("COMMIT");
    sqlite3_finalize(insert);
}

} // namespace

// Builds the records and copies the schema, then measures storing, lookup, listing and opening in
// that order. The sections depend on each other: lookup and listing read the databases left by the
// last store round, and the open section needs that journal's file after the journal is closed. A
// failed step returns 1.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Test mode moves the standard paths to separate locations, away from the user's own settings
    // and data.
    QStandardPaths::setTestModeEnabled(true);
    // Declared before the databases, so it is destroyed after them and the files are closed by the
    // time the folder is removed.
    QTemporaryDir dir;
    // Every line the journal logs goes to a log file, as in the product.
    setUpProductLogging(dir.filePath(QStringLiteral("logs")));

    // Built before any clock starts, so making the records counts for neither side.
    std::vector<SyncJournalFileRecord> records;
    records.reserve(recordCount);
    for (int i = 0; i < recordCount; ++i)
        records.push_back(recordOf(i));

    QStringList schema;
    {
        const QString probePath = dir.filePath(QStringLiteral(".sync_schema.db"));
        // A throwaway journal whose only use is to have its tables created on open, so that their
        // definitions can be read.
        SyncJournalDb probe(probePath);
        if (!probe.open())
            return 1;
        probe.close(); // the journal holds the file exclusively
        schema = journalSchema(probePath);
    }

    // 1. Storing records in the engine's transactions, each round into new
    // files; the order alternates so that neither side always runs first.
    constexpr int storeRounds = 5;
    std::vector<double> oursStore;
    std::vector<double> rawStore;
    std::unique_ptr<SyncJournalDb> db;
    std::unique_ptr<RawJournal> raw;
    QString journalPath;
    QElapsedTimer t;
    for (int round = 0; round < storeRounds; ++round) {
        const QString suffix = QString::number(round) + QStringLiteral(".db");
        // A new name in each round means both sides always fill an empty database. After the loop
        // the variable names the last journal, which the open section uses again.
        journalPath = dir.filePath(QStringLiteral(".sync_bench") + suffix);
        db = std::make_unique<SyncJournalDb>(journalPath);
        if (!db->open())
            return 1;
        raw = std::make_unique<RawJournal>(dir.filePath(QStringLiteral("raw") + suffix), schema);
        for (int side = 0; side < 2; ++side) {
            t.restart();
            // In even rounds the journal stores first, in odd rounds the raw side. Over five
            // rounds the journal goes first three times.
            if ((side + round) % 2 == 0) {
                if (!storeThroughJournal(*db, records))
                    return 1;
                oursStore.push_back(msSince(t));
            } else {
                storeRaw(*raw, records);
                rawStore.push_back(msSince(t));
            }
        }
    }
    report("setFileRecord x100000, log on (best of 5)", *std::min_element(oursStore.begin(), oursStore.end()),
        *std::min_element(rawStore.begin(), rawStore.end()));
    report("setFileRecord x100000, log on (median of 5)", median(oursStore), median(rawStore));

    // The read figures are the best of a few alternating rounds, so that load
    // from other processes does not decide the ratio.
    constexpr int rounds = 3;
    // A negative value means nothing has been measured yet, so the first time is taken as it is
    // and later ones only if smaller.
    const auto best = [](double &current, double value) { current = current < 0 ? value : std::min(current, value); };

    // 2. Looking records up by path.
    double oursGet = -1;
    double rawGet = -1;
    // Searches by the path's hash alone; the loop below compares the path itself to make sure the
    // right row came back.
    sqlite3_stmt *get = raw->prepare(QByteArray(selectList) + " WHERE phash=?1");
    for (int round = 0; round < rounds; ++round) {
        qint64 found = 0;
        t.restart();
        for (int i = 0; i < recordCount; ++i) {
            SyncJournalFileRecord rec;
            if (!db->getFileRecord(records[static_cast<size_t>(i)]._path, &rec))
                return 1;
            // Counted because a lookup can succeed and still leave the record invalid; only valid
            // ones add to the total checked after the round.
            found += rec.isValid();
        }
        best(oursGet, msSince(t));
        qint64 rawFound = 0;
        t.restart();
        for (int i = 0; i < recordCount; ++i) {
            SyncJournalFileRecord rec;
            const QByteArray &path = records[static_cast<size_t>(i)]._path;
            sqlite3_bind_int64(get, 1, SyncJournalDb::getPHash(path));
            if (sqlite3_step(get) == SQLITE_ROW) {
                fillRecord(rec, get);
                // The path comparison rejects a row that merely shares the hash.
                rawFound += rec._path == path;
            }
            sqlite3_reset(get);
            sqlite3_clear_bindings(get);
        }
        best(rawGet, msSince(t));
        // Unless both sides found all records in this round, the times are not for equal work.
        if (found != recordCount || rawFound != recordCount)
            return 1;
    }
    sqlite3_finalize(get);
    report("getFileRecord by path x100000", oursGet, rawGet);

    // 3. Listing everything below the root.
    double oursList = -1;
    double rawList = -1;
    // The appended slash keeps a folder next to its contents. Plain order gives "a", "a-b", "a/x",
    // since '-' sorts before '/'; with the slash "a-b/" comes first, then "a/" and "a/x/".
    sqlite3_stmt *all = raw->prepare(QByteArray(selectList) + " ORDER BY path||'/' ASC");
    for (int round = 0; round < rounds; ++round) {
        qint64 listed = 0;
        t.restart();
        // The empty path stands for the root. The callback reads a field of each record and counts
        // it; as all stored sizes are above zero, the count must equal the number of records.
        db->getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &rec) { listed += rec._fileSize > 0; });
        best(oursList, msSince(t));
        qint64 rawListed = 0;
        t.restart();
        while (sqlite3_step(all) == SQLITE_ROW) {
            SyncJournalFileRecord rec;
            fillRecord(rec, all);
            rawListed += rec._fileSize > 0;
        }
        // Rewinds the statement so the next round runs the query from the start.
        sqlite3_reset(all);
        best(rawList, msSince(t));
        if (listed != recordCount || rawListed != recordCount)
            return 1;
    }
    sqlite3_finalize(all);
    report("getFilesBelowPath of the root (100000 rows)", oursList, rawList);

    // 4. Opening the existing journal, against the integrity check alone.
    db.reset();
    double oursOpen = -1;
    double quickCheck = -1;
    for (int round = 0; round < rounds; ++round) {
        t.restart();
        {
            // Possible only because the journal from the sections above has been released; it
            // would still hold the file. The block closes this one again before the plain
            // connection opens the same file.
            SyncJournalDb reopened(journalPath);
            if (!reopened.open())
                return 1;
            // Taken inside the block, so closing the journal is not part of the figure.
            best(oursOpen, msSince(t));
        }
        t.restart();
        sqlite3 *check = nullptr;
        sqlite3_open(journalPath.toUtf8().constData(), &check);
        sqlite3_exec(check, "PRAGMA quick_check;", nullptr, nullptr, nullptr);
        sqlite3_close(check);
        best(quickCheck, msSince(t));
    }
    report("open of a 100000-record journal (vs quick_check)", oursOpen, quickCheck);
    std::printf("(the journal's log written to a file through the product's logger)\n");
    Logger::instance()->setLogFile(QString());
    return 0;
}
