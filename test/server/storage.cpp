/*
 * Keeps a tree of files on disk together with SQLite rows that describe them, and brings the two
 * into line whenever an item is looked up or a folder is listed. The disk decides what exists:
 * where a row differs from it, sync() corrects the row and passes new etags and size changes up
 * through the parent folders. Changes made through the server hold one recursive mutex, alter the
 * disk first and the rows after it. Listings do their first pass without that mutex, on pooled
 * read-only connections, and take it only for what differs. open() has to succeed before the rest
 * is used.
 */
#include "storage.h"

#include "contentchecksums.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace TWC {

namespace {

// Matches the item itself and everything below it: ?1 = path, ?2 = path + "/", ?3 = path + "0"
// ('0' follows '/'), a range the primary key index answers.
#define SUBTREE "(path = ?1 OR (path >= ?2 AND path < ?3))"
// The parent folder of path with its trailing "/" (the last segment trimmed off), as indexed.
#define PARENT_OF_PATH "rtrim(path, replace(path, '/', ''))"
// Statement::item() reads these columns by position and writeRow() binds ?1 to ?10 in the same
// order, so a change here has to be made in both.
#define ITEM_COLUMNS "path, id, isdir, etag, permissions, size, mtime, checksums, sharetypes, mountroot"

// The two parent indexes use the same PARENT_OF_PATH text as the queries, because SQLite uses an
// expression index only where the query has the same expression. For 'a/b/c.txt' the inner replace
// gives 'abc.txt', and rtrim strips those characters from the end until it meets the slash,
// leaving 'a/b/'. A path without a slash gives an empty string.
const char *const schema = R"(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value BLOB);
CREATE TABLE IF NOT EXISTS items(path TEXT PRIMARY KEY, id INTEGER UNIQUE NOT NULL, isdir INTEGER NOT NULL,
    etag BLOB, permissions BLOB, size INTEGER, mtime INTEGER, checksums BLOB, sharetypes BLOB, mountroot INTEGER);
CREATE TABLE IF NOT EXISTS props(path TEXT NOT NULL, ns TEXT NOT NULL, name TEXT NOT NULL, value BLOB,
    PRIMARY KEY(path, ns, name));
CREATE INDEX IF NOT EXISTS items_parent ON items()" PARENT_OF_PATH R"();
CREATE INDEX IF NOT EXISTS props_parent ON props()" PARENT_OF_PATH R"();
)";

// 2: folder rows hold the size of the files below them.
constexpr int schemaVersion = 2;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

// An SQLite handle with the statements prepared on it. Storage has one for its locked work and
// more in a pool for listings; a prepared statement belongs to its handle, so each connection has
// a cache of its own.
struct Storage::Connection
{
    // Allocated one by one, so that a Statement's pointer to its entry stays valid when the hash
    // grows.
    struct CachedStatement
    {
        sqlite3_stmt *stmt = nullptr;
        bool inUse = false;
    };

    sqlite3 *db = nullptr;
    QHash<QByteArray, CachedStatement *> statements;

    ~Connection()
    {
        // Statements go before the handle: sqlite3_close refuses to close a connection that still
        // has unfinalized ones.
        for (CachedStatement *cached : std::as_const(statements)) {
            sqlite3_finalize(cached->stmt);
            delete cached;
        }
        if (db)
            sqlite3_close(db);
    }
};

// Borrows a prepared statement for the length of a scope: the constructor takes it from the
// connection's cache or prepares it, and the destructor hands it back ready for the next use.
// Without an open connection, or when preparing fails, _stmt stays null and step() and run()
// return false.
class Storage::Statement
{
public:
    Statement(Storage &storage, const char *sql)
        : Statement(storage._db.get(), sql)
    {
    }
    Statement(Connection *connection, const char *sql)
    {
        if (!connection || !connection->db)
            return;
        _db = connection->db;
        // The key points at the caller's text without copying it, so sql has to outlive the
        // connection, as string literals do. Equal texts in different places share one entry.
        auto *&cached = connection->statements[QByteArray::fromRawData(sql, int(qstrlen(sql)))];
        if (!cached)
            cached = new Connection::CachedStatement;
        if (!cached->inUse) {
            // After a failed prepare the entry keeps a null stmt, so the next use tries again.
            if (!cached->stmt && sqlite3_prepare_v3(_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &cached->stmt, nullptr) != SQLITE_OK)
                warn(sql);
            _cached = cached;
            _cached->inUse = true;
            // Reusing a statement that is still being stepped would lose the outer query's place.
            // A nested use therefore gets a private one in the branch below, with _cached left
            // null.
            _stmt = cached->stmt;
        } else if (sqlite3_prepare_v2(_db, sql, -1, &_stmt, nullptr) != SQLITE_OK) { // the same query, nested
            warn(sql);
        }
    }
    ~Statement()
    {
        if (_cached) {
            // A SELECT that is not reset can keep its read snapshot open, and later readers of the
            // same connection would go on seeing old rows. Clearing the bindings drops the copied
            // values and leaves nothing behind for the next user.
            sqlite3_reset(_stmt);
            sqlite3_clear_bindings(_stmt);
            _cached->inUse = false;
        } else {
            sqlite3_finalize(_stmt);
        }
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int i, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(_stmt, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement &bind(int i, const QByteArray &bytes)
    {
        sqlite3_bind_blob(_stmt, i, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement &bind(int i, qint64 value)
    {
        sqlite3_bind_int64(_stmt, i, value);
        return *this;
    }
    // For "a/b" the range runs from "a/b/" up to, but not including, "a/b0": "a/b/c" is inside,
    // while "a/b.txt" sorts before it and "a/bc" after it. This takes parameters 1 to 3, so
    // further values of such a query start at ?4.
    Statement &bindSubtree(const QString &path)
    {
        return bind(1, path).bind(2, path + QLatin1Char('/')).bind(3, path + QLatin1Char('0'));
    }
    bool step() { return _stmt && sqlite3_step(_stmt) == SQLITE_ROW; }
    // For statements that return no rows: true once the statement has run to its end, where step()
    // is true for each row fetched.
    bool run() { return _stmt && sqlite3_step(_stmt) == SQLITE_DONE; }
    qint64 integer(int col) const { return sqlite3_column_int64(_stmt, col); }
    QString text(int col) const
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(_stmt, col)), sqlite3_column_bytes(_stmt, col));
    }
    QByteArray blob(int col) const
    {
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(_stmt, col)), sqlite3_column_bytes(_stmt, col));
    }
    // The columns of ITEM_COLUMNS, from the first.
    Item item() const
    {
        Item item;
        item.path = text(0);
        item.id = integer(1);
        item.isDir = integer(2);
        item.etag = blob(3);
        item.permissions = blob(4);
        item.size = integer(5);
        item.mtime = integer(6);
        item.checksums = blob(7);
        item.shareTypes = blob(8);
        item.mountRoot = integer(9);
        return item;
    }

private:
    void warn(const char *sql) { qWarning("testserver: cannot prepare %s: %s", sql, sqlite3_errmsg(_db)); }

    sqlite3 *_db = nullptr;
    // Null while _stmt is private; the destructor uses this to choose between handing back and
    // finalizing.
    Connection::CachedStatement *_cached = nullptr;
    sqlite3_stmt *_stmt = nullptr;
};

// Batches the writes of one change (or one listing's imports) into one commit.
class Storage::Transaction
{
public:
    explicit Transaction(Storage &storage)
        : _storage(storage)
    {
        // Only the outermost Transaction begins and commits; inner ones just count. In sync(), for
        // example, the depth is 1, and deleteRows() raises it to 2 and back without a commit. The
        // counter has no lock of its own, so the storage mutex must be held. Leaving early also
        // commits what was written up to then.
        if (_storage._transactionDepth++ == 0)
            _storage.exec("BEGIN");
    }
    ~Transaction()
    {
        if (--_storage._transactionDepth == 0)
            _storage.exec("COMMIT");
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

private:
    Storage &_storage;
};

Storage::Storage() = default;

Storage::~Storage()
{
    close();
}

bool Storage::open(const QString &root, QString *error)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    close();
    _dataDir = root + QStringLiteral("/data");
    _tmpDir = root + QStringLiteral("/uploads");
    if (!QDir().mkpath(_dataDir) || !QDir().mkpath(_tmpDir)) {
        *error = QStringLiteral("cannot create the folders below %1").arg(root);
        return false;
    }
    _dbFile = encoded(root + QStringLiteral("/metadata.sqlite"));
    _db = std::make_unique<Connection>();
    if (sqlite3_open(_dbFile.constData(), &_db->db) != SQLITE_OK) {
        *error = QStringLiteral("cannot open %1: %2").arg(QString::fromLocal8Bit(_dbFile), QString::fromUtf8(sqlite3_errmsg(_db->db)));
        close();
        return false;
    }
    // Set before the first statement, so that a lock held by another connection to the file is
    // waited for, up to five seconds, instead of failing at once. WAL mode then lets the pooled
    // readers read while a change is being written.
    sqlite3_busy_timeout(_db->db, 5000);
    // A test server's metadata need not survive a power cut: commits skip the sync.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") || !exec("PRAGMA cache_size=-65536")
        || !exec(schema) || !migrate()) {
        *error = QStringLiteral("cannot set up %1").arg(QString::fromLocal8Bit(_dbFile));
        close();
        return false;
    }
    // Made once and stored, because fileIdString() appends it to each id: a new one per start
    // would change the file ids of every item.
    _instanceId = metaValue("instance");
    if (_instanceId.isEmpty()) {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        _instanceId = "oc";
        for (int i = 0; i < 10; ++i)
            _instanceId += letters[QRandomGenerator::global()->bounded(36)];
        setMetaValue("instance", _instanceId);
    }
    // Uploads cut short by an earlier run.
    QDir tmp(_tmpDir);
    for (const QString &name : tmp.entryList(QDir::Files | QDir::Hidden))
        tmp.remove(name);
    return true;
}

bool Storage::migrate()
{
    // A new database has no "schema" value; the empty result converts to 0, so the update below
    // runs over an empty table and the version gets recorded.
    const int version = metaValue("schema").toInt();
    if (version >= schemaVersion)
        return true;
    Transaction transaction(*this);
    // Earlier folder rows held 0 or a stale sum; give each the size of the files below it.
    if (!exec("UPDATE items SET size = (SELECT COALESCE(SUM(f.size), 0) FROM items AS f WHERE f.isdir = 0 "
              "AND f.path >= items.path || '/' AND f.path < items.path || '0') WHERE isdir = 1"))
        return false;
    // Written only after the update worked. If that fails, the old version stays and the next
    // open() tries again.
    setMetaValue("schema", QByteArray::number(schemaVersion));
    return true;
}

void Storage::close()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    {
        // The pool has its own mutex because takeReader() and returnReader() run without the main
        // one.
        std::lock_guard<std::mutex> readersLock(_readersMutex);
        _readers.clear();
    }
    _db.reset();
}

// Hands out a connection for one listing. Since it leaves the pool, two threads never use it at
// once, which SQLITE_OPEN_NOMUTEX requires. A new one is opened when the pool is empty, so the
// pool grows to the number of listings that overlapped. A null result means it could not be
// opened; children() then goes on without rows and treats the entries as differing.
std::unique_ptr<Storage::Connection> Storage::takeReader()
{
    {
        std::lock_guard<std::mutex> lock(_readersMutex);
        if (!_readers.empty()) {
            std::unique_ptr<Connection> reader = std::move(_readers.back());
            _readers.pop_back();
            return reader;
        }
    }
    auto reader = std::make_unique<Connection>();
    if (sqlite3_open_v2(_dbFile.constData(), &reader->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        qWarning("testserver: cannot open %s to read: %s", _dbFile.constData(), sqlite3_errmsg(reader->db));
        return nullptr;
    }
    sqlite3_busy_timeout(reader->db, 5000);
    return reader;
}

void Storage::returnReader(std::unique_ptr<Connection> reader)
{
    std::lock_guard<std::mutex> lock(_readersMutex);
    _readers.push_back(std::move(reader));
}

bool Storage::exec(const char *sql)
{
    if (!_db)
        return false;
    char *message = nullptr;
    if (sqlite3_exec(_db->db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        qWarning("testserver: %s: %s", sql, message);
        sqlite3_free(message);
        return false;
    }
    return true;
}

QByteArray Storage::metaValue(const char *key)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(*this, "SELECT value FROM meta WHERE key = ?1");
    s.bind(1, QString::fromLatin1(key));
    // A missing key and an empty value look the same to the caller.
    return s.step() ? s.blob(0) : QByteArray();
}

void Storage::setMetaValue(const char *key, const QByteArray &value)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(*this, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
    s.bind(1, QString::fromLatin1(key)).bind(2, value).run();
}

QString Storage::diskPath(const QString &path) const
{
    return _dataDir + QLatin1Char('/') + path;
}

// Makes up a name only and creates nothing. The counter keeps names apart within one run. The
// folder lies beside the data folder because storeFile() renames the upload into place, and a
// rename cannot cross file systems.
QString Storage::tempFile()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return _tmpDir + QStringLiteral("/upload-%1-%2").arg(QRandomGenerator::global()->generate64(), 0, 16).arg(++_tmpCounter);
}

QByteArray Storage::fileIdString(qint64 id) const
{
    // Id 42 gives "00000042" followed by the instance id; numbers longer than eight digits are
    // kept whole.
    return QByteArray::number(id).rightJustified(8, '0') + _instanceId;
}

// Paths are relative, without a leading, trailing or doubled slash, each of which would show up as
// an empty segment. diskPath() joins the text as it is, so a ".." segment would lead out of the
// data folder.
bool Storage::isValidPath(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    const QStringList segments = path.split(QLatin1Char('/'));
    return std::none_of(segments.begin(), segments.end(),
        [](const QString &s) { return s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."); });
}

// "a/b" gives "a", and "a" gives an empty string, which is what ends the walk in bumpEtags().
QString Storage::parentPath(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString Storage::fileName(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QByteArray Storage::newEtag()
{
    return QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
}

QByteArray Storage::checksumsOf(const QString &diskFile)
{
    QFile file(diskFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    ContentChecksums checksums;
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n <= 0)
            break;
        checksums.addData(buffer.constData(), size_t(n));
    }
    return checksums.result();
}

Storage::DiskState Storage::diskState(const QString &path) const
{
    struct stat info;
    // stat follows symbolic links, so a link counts as what it points to, and a dangling one as
    // missing.
    return ::stat(encoded(diskPath(path)).constData(), &info) == 0 ? diskStateOf(info) : DiskState();
}

Storage::DiskState Storage::diskStateOf(const struct stat &info)
{
    DiskState state;
    // Sockets, pipes and devices are reported as missing, so they get no row and do not appear in
    // listings.
    if (!(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)))
        return state;
    state.exists = true;
    state.isDir = S_ISDIR(info.st_mode);
    // A folder's size on disk says nothing about its content; the sum of the files below it is
    // kept in its row instead.
    state.size = state.isDir ? 0 : qint64(info.st_size);
    state.mtime = qint64(info.st_mtim.tv_sec);
    return state;
}

bool Storage::inSync(const std::optional<Item> &row, const DiskState &disk) const
{
    if (!row || !disk.exists)
        return !row && !disk.exists;
    // Folder sizes are not compared, because the disk state has 0 there and the row has the sum of
    // its files. An item missing on both sides counts as in sync.
    return row->isDir == disk.isDir && row->mtime == disk.mtime && (disk.isDir || row->size == disk.size);
}

std::optional<Item> Storage::readRow(const QString &path)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(*this, "SELECT " ITEM_COLUMNS " FROM items WHERE path = ?1");
    s.bind(1, path);
    return s.step() ? std::optional<Item>(s.item()) : std::nullopt;
}

std::optional<Item> Storage::itemById(qint64 id)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    QString path;
    {
        // The block ends the query before item() runs, which may rewrite or delete the very row it
        // found.
        Statement s(*this, "SELECT path FROM items WHERE id = ?1");
        s.bind(1, id);
        if (!s.step())
            return std::nullopt;
        path = s.text(0);
    }
    return item(path);
}

// Writes all columns at once. The caller has to know whether the row exists: an update of an
// unknown path changes nothing, and an insert of a known one fails on the primary key.
void Storage::writeRow(const Item &item, bool insert)
{
    Statement s(*this, insert ? "INSERT INTO items(" ITEM_COLUMNS ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
                              : "UPDATE items SET id = ?2, isdir = ?3, etag = ?4, permissions = ?5, size = ?6, mtime = ?7, "
                                "checksums = ?8, sharetypes = ?9, mountroot = ?10 WHERE path = ?1");
    s.bind(1, item.path).bind(2, item.id).bind(3, qint64(item.isDir)).bind(4, item.etag).bind(5, item.permissions);
    s.bind(6, item.size).bind(7, item.mtime).bind(8, item.checksums).bind(9, item.shareTypes).bind(10, qint64(item.mountRoot));
    s.run();
}

qint64 Storage::subtreeFileSize(const QString &path)
{
    // Folder rows are left out because their size already is a sum of files and would count twice.
    // For a file's path this is its own size; with no rows SUM gives NULL, hence the COALESCE.
    Statement s(*this, "SELECT COALESCE(SUM(size), 0) FROM items WHERE isdir = 0 AND " SUBTREE);
    s.bindSubtree(path);
    return s.step() ? s.integer(0) : 0;
}

qint64 Storage::deleteRows(const QString &path)
{
    Transaction transaction(*this);
    // Summed before the rows go, since callers take the result off the parents: a folder with
    // files of 10 and 5 returns 15, and sync() passes -15 to bumpEtags().
    const qint64 removed = subtreeFileSize(path);
    Statement(*this, "DELETE FROM items WHERE " SUBTREE).bindSubtree(path).run();
    Statement(*this, "DELETE FROM props WHERE " SUBTREE).bindSubtree(path).run();
    return removed;
}

void Storage::insertNew(Item &item)
{
    // Rows below a folder seen for the first time exist where a request named them directly.
    if (item.isDir)
        item.size = subtreeFileSize(item.path);
    writeRow(item, true);
}

Item Storage::newItem(const QString &path, bool isDir, qint64 size, qint64 mtime)
{
    // The counter is stored apart from the items and only goes up, so the id of a deleted item is
    // not given out again. Reading and raising it are two steps, which the caller's lock keeps
    // together. The row itself is left for the caller to write.
    const qint64 id = metaValue("nextid").toLongLong() + 1;
    setMetaValue("nextid", QByteArray::number(id));
    Item item;
    item.path = path;
    item.id = id;
    item.isDir = isDir;
    item.etag = newEtag();
    item.permissions = isDir ? "RGDNVCK" : "RGDNVW";
    item.size = size;
    item.mtime = mtime;
    return item;
}

// Walks from path to the top: for "u/a/b" it updates "u/a/b", "u/a" and "u", each with an etag of
// its own. The size change applies to folder rows only, so a file at the start keeps its size.
// Levels without a row are passed over, as the UPDATE matches nothing.
void Storage::bumpEtags(const QString &path, qint64 sizeDelta)
{
    for (QString p = path; !p.isEmpty(); p = parentPath(p)) {
        Statement s(*this, "UPDATE items SET etag = ?2, size = size + (CASE WHEN isdir THEN ?3 ELSE 0 END) WHERE path = ?1");
        s.bind(1, p).bind(2, newEtag()).bind(3, sizeDelta).run();
    }
}

// Makes the row agree with the disk and returns the item, or nothing if it is gone. Both arguments
// should have been read under the mutex, or at least agree with each other, because what differs
// here is written.
std::optional<Item> Storage::sync(const QString &path, std::optional<Item> row, const DiskState &disk)
{
    if (inSync(row, disk))
        return row;
    // Begun only after the comparison, so looking up an unchanged item writes nothing.
    Transaction transaction(*this);
    const QString parent = parentPath(path);
    if (!disk.exists) {
        bumpEtags(parent, -deleteRows(path));
        return std::nullopt;
    }
    if (!row || row->isDir != disk.isDir) {
        // Unknown, or replaced by an item of the other kind behind the server's back: a new item.
        const qint64 removed = row ? deleteRows(path) : 0;
        Item created = newItem(path, disk.isDir, disk.size, disk.mtime);
        if (!disk.isDir)
            created.checksums = checksumsOf(diskPath(path));
        insertNew(created);
        // A folder with files of 30 in all that became a file of 12 changes its parents by -18. A
        // new folder adds 0 even if insertNew() found rows below it, because those sizes reached
        // the higher folders when the files were imported.
        bumpEtags(parent, (disk.isDir ? 0 : disk.size) - removed);
        return created;
    }
    if (!disk.isDir) {
        // Changed behind the server's back.
        const qint64 delta = disk.size - row->size;
        row->size = disk.size;
        row->mtime = disk.mtime;
        row->checksums = checksumsOf(diskPath(path));
        row->etag = newEtag();
        writeRow(*row, false);
        bumpEtags(parent, delta);
        return row;
    }
    // A folder's time changes when entries come or go. Those are found, with their etags and
    // sizes, when the entries themselves are synced, so only the time is recorded here.
    row->mtime = disk.mtime;
    writeRow(*row, false);
    return row;
}

std::optional<Item> Storage::item(const QString &path)
{
    // Looked at before locking so that an unchanged item keeps others waiting for less time.
    const DiskState disk = diskState(path);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::optional<Item> row = readRow(path);
    // What was seen before the lock may be a change the server itself was making.
    return sync(path, row, inSync(row, disk) ? disk : diskState(path));
}

// Returns the folder's items in path order. It reads directory and rows unlocked, merges the two
// sorted lists, and then takes the lock to sync just the paths that did not match. A folder that
// cannot be opened yields no entries, so its known rows are all looked at again.
QList<Item> Storage::children(const QString &dirPath)
{
    // The folder and the rows are read without the lock; whatever differs is looked at
    // again under it, where the server's own changes are whole.
    struct Entry
    {
        QString path;
        DiskState disk;
    };
    std::vector<Entry> entries;
    if (DIR *dir = ::opendir(encoded(diskPath(dirPath)).constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            struct stat info;
            // Flag 0 follows links as diskState() does; with a different rule a link would seem
            // changed on each listing. A failed call leaves a state that counts as missing.
            const bool ok = ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0;
            entries.push_back({dirPath + QLatin1Char('/') + QFile::decodeName(entry->d_name), ok ? diskStateOf(info) : DiskState()});
        }
        ::closedir(dir);
    }
    std::vector<Item> rows;
    // On a connection of its own: what it misses of a change still being made is taken as a difference below.
    if (std::unique_ptr<Connection> reader = takeReader()) {
        {
            // The inner block resets this statement before the connection returns to the pool,
            // where another thread may take it at once.
            Statement s(reader.get(), "SELECT " ITEM_COLUMNS " FROM items WHERE " PARENT_OF_PATH " = ?1");
            s.bind(1, dirPath + QLatin1Char('/'));
            while (s.step())
                rows.push_back(s.item());
        }
        returnReader(std::move(reader));
    }
    auto byPath = [](const auto &a, const auto &b) { return a.path < b.path; };
    // Both lists are sorted here by the same comparison, which the merge relies on. The database's
    // order would not do: it compares UTF-8 bytes and QString compares UTF-16 units, which differ
    // for some characters.
    std::sort(entries.begin(), entries.end(), byPath);
    std::sort(rows.begin(), rows.end(), byPath);

    // Merged by path: listed holds each entry's row, where it matches the disk.
    std::vector<std::optional<Item>> listed(entries.size());
    std::vector<std::size_t> differing; // entries
    QStringList unlisted; // rows without an entry
    auto row = rows.begin();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // With entries a, c and rows a, b, d, the a pair matches, b is passed over as unlisted, c
        // has no row and differs, and d is picked up by the loop after this one.
        for (; row != rows.end() && row->path < entries[i].path; ++row)
            unlisted.append(row->path);
        std::optional<Item> match;
        if (row != rows.end() && row->path == entries[i].path)
            match = std::move(*row++);
        if (inSync(match, entries[i].disk))
            listed[i] = std::move(match);
        else
            differing.push_back(i);
    }
    for (; row != rows.end(); ++row)
        unlisted.append(row->path);

    // An unchanged folder never takes the lock. Otherwise one transaction covers all differences,
    // so the first listing of a large folder is a single commit.
    if (!differing.empty() || !unlisted.isEmpty()) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        Transaction transaction(*this);
        // Row and disk are read afresh, as either may have changed since the unlocked pass. If
        // they agree by now, sync() writes nothing.
        for (std::size_t i : differing)
            listed[i] = sync(entries[i].path, readRow(entries[i].path), diskState(entries[i].path));
        // Gone, or added after the folder was read (then it is listed next time).
        for (const QString &path : std::as_const(unlisted))
            sync(path, readRow(path), diskState(path));
    }
    QList<Item> result;
    result.reserve(qsizetype(listed.size()));
    for (std::optional<Item> &item : listed) {
        // Entries that vanished in the meantime, or are neither file nor folder, have no item and
        // are left out.
        if (item)
            result.append(std::move(*item));
    }
    return result;
}

bool Storage::ensureUserRoot(const QString &user)
{
    // Creates the folder if needed; item() then gives it a row on first sight.
    return (diskState(user).isDir || QDir().mkpath(diskPath(user))) && item(user).has_value();
}

void Storage::touch(const QString &path)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Transaction transaction(*this);
    bumpEtags(path);
}

std::optional<Item> Storage::makeDir(const QString &path)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // mkdir creates one level only, so this fails if the parent is missing or the name is taken.
    if (!QDir().mkdir(diskPath(path)))
        return std::nullopt;
    Transaction transaction(*this);
    if (!item(path))
        return std::nullopt;
    bumpEtags(path);
    // Read again because bumpEtags() has replaced the etag that item() returned.
    return readRow(path);
}

std::optional<Item> Storage::storeFile(const QString &path, const QString &tempFile, qint64 mtime, const QByteArray &checksums)
{
    // Set on the temporary file, so that the file has its final time from the moment it appears at
    // the target. A time of 0 or less leaves the one it has; UTIME_OMIT keeps the access time.
    if (mtime > 0) {
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(mtime), 0}};
        ::utimensat(AT_FDCWD, encoded(tempFile).constData(), times, 0);
    }
    // Hashing a large file takes long and is done before locking. Checksums passed in are stored
    // unchecked, so they have to belong to this content.
    const QByteArray content = checksums.isEmpty() ? checksumsOf(tempFile) : checksums;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const QString target = diskPath(path);
    // The rename replaces an existing file in one step, so a reader gets either the old content or
    // the new. The lock is already held, so no lookup under it can take the new file for an
    // outside change.
    if (std::rename(encoded(tempFile).constData(), encoded(target).constData()) != 0)
        return std::nullopt;
    const DiskState disk = diskState(path);
    Transaction transaction(*this);
    std::optional<Item> row = readRow(path);
    const bool insert = !row;
    // Overwriting 80 bytes with 50 gives -30; a new file of 50 gives 50.
    const qint64 delta = disk.size - (row && !row->isDir ? row->size : 0);
    // An overwritten file keeps its row and with it its id, permissions and share types; only a
    // new path gets a new id.
    if (insert)
        row = newItem(path, false, 0, 0);
    row->isDir = false;
    row->size = disk.size;
    row->mtime = disk.mtime;
    row->checksums = content;
    row->etag = newEtag();
    writeRow(*row, insert);
    bumpEtags(parentPath(path), delta);
    return row;
}

bool Storage::remove(const QString &path)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const QString disk = diskPath(path);
    const bool ok = diskState(path).isDir ? QDir(disk).removeRecursively() : QFile::remove(disk);
    // The rows stay when the disk refuses. What a partly removed folder has lost is found by later
    // lookups and listings.
    if (!ok)
        return false;
    Transaction transaction(*this);
    bumpEtags(parentPath(path), -deleteRows(path));
    return true;
}

bool Storage::move(const QString &from, const QString &to)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Besides checking that the source exists, this gives it a row if it had none, so there is one
    // to rename below.
    if (!item(from))
        return false;
    if (std::rename(encoded(diskPath(from)).constData(), encoded(diskPath(to)).constData()) != 0)
        return false;
    Transaction transaction(*this);
    // Has to be summed while the rows still have the old paths.
    const qint64 moved = subtreeFileSize(from);
    // Moving "u/a" to "u/b/c" turns "u/a/x.txt" into "u/b/c" plus the text from the fourth
    // character, "/x.txt"; for the item itself the rest is empty. Ids and etags move along
    // unchanged. The target must not have rows yet, as two rows cannot share a path.
    Statement(*this, "UPDATE items SET path = ?4 || substr(path, length(?1) + 1) WHERE " SUBTREE).bindSubtree(from).bind(4, to).run();
    Statement(*this, "UPDATE props SET path = ?4 || substr(path, length(?1) + 1) WHERE " SUBTREE).bindSubtree(from).bind(4, to).run();
    bumpEtags(parentPath(from), -moved);
    // Folders above both places get the size taken off and added again, so only their etags
    // change.
    bumpEtags(parentPath(to), moved);
    return true;
}

bool Storage::copy(const QString &from, const QString &to, bool recursive)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const QString src = diskPath(from);
    const QString dst = diskPath(to);
    // Recursive calls join this transaction, so a whole tree is one commit.
    Transaction transaction(*this);
    if (diskState(from).isDir) {
        // The target must not exist: mkdir fails on it, and so does QFile::copy for files.
        // item(to) gives the new folder its row before the children are copied, so their sizes add
        // up in it.
        if (!QDir().mkdir(dst) || !item(to))
            return false;
        if (recursive) {
            // Hidden entries have to be asked for, or names starting with a dot would be left
            // behind.
            const QStringList names = QDir(src).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            for (const QString &name : names) {
                if (!copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name, true))
                    return false;
            }
        }
    } else if (!QFile::copy(src, dst)) {
        return false;
    }
    // Only the properties are carried over. The copy's row is made by item(), with a new id and
    // the default permissions.
    Statement(*this, "INSERT OR REPLACE INTO props(path, ns, name, value) SELECT ?2, ns, name, value FROM props WHERE path = ?1")
        .bind(1, from)
        .bind(2, to)
        .run();
    if (item(to))
        bumpEtags(to);
    return true;
}

// Syncs the item, lets change edit a copy of its row and writes that copy back whole. A column
// that change altered directly in the database for the same path would be overwritten by this.
bool Storage::updateRow(const QString &path, const std::function<void(Item &)> &change)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto row = item(path);
    if (!row)
        return false;
    Transaction transaction(*this);
    change(*row);
    writeRow(*row, false);
    return true;
}

bool Storage::setEtag(const QString &path, const QByteArray &etag)
{
    return updateRow(path, [&](Item &row) {
        // The folders above get new etags, so that the change shows there too, while the item
        // itself takes the given one.
        bumpEtags(parentPath(path));
        row.etag = etag;
    });
}

bool Storage::setPermissions(const QString &path, const QByteArray &letters)
{
    return updateRow(path, [&](Item &row) { row.permissions = letters; });
}

bool Storage::setShareTypes(const QString &path, const QByteArray &types)
{
    return updateRow(path, [&](Item &row) { row.shareTypes = types; });
}

bool Storage::setMountRoot(const QString &path, bool on)
{
    return updateRow(path, [&](Item &row) { row.mountRoot = on; });
}

QByteArray Storage::dataFingerprint()
{
    return metaValue("fingerprint");
}

void Storage::setDataFingerprint(const QByteArray &value)
{
    setMetaValue("fingerprint", value);
}

QList<DeadProperty> Storage::properties(const QString &path)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    QList<DeadProperty> result;
    Statement s(*this, "SELECT ns, name, value FROM props WHERE path = ?1 ORDER BY ns, name");
    s.bind(1, path);
    while (s.step())
        result.append({s.text(0), s.text(1), s.blob(2)});
    return result;
}

// Fetches the properties of all direct children in one query, grouped by child path. Children
// without properties have no entry, and the folder's own are not included.
QHash<QString, QList<DeadProperty>> Storage::childProperties(const QString &dirPath)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    QHash<QString, QList<DeadProperty>> result;
    Statement s(*this, "SELECT path, ns, name, value FROM props WHERE " PARENT_OF_PATH " = ?1 ORDER BY path, ns, name");
    s.bind(1, dirPath + QLatin1Char('/'));
    while (s.step())
        result[s.text(0)].append({s.text(1), s.text(2), s.blob(3)});
    return result;
}

void Storage::setProperty(const QString &path, const DeadProperty &property)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Path, namespace and name form the primary key, so setting a property again replaces its
    // value.
    Statement s(*this, "INSERT OR REPLACE INTO props(path, ns, name, value) VALUES(?1, ?2, ?3, ?4)");
    s.bind(1, path).bind(2, property.ns).bind(3, property.name).bind(4, property.value).run();
}

void Storage::removeProperty(const QString &path, const QString &ns, const QString &name)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Statement s(*this, "DELETE FROM props WHERE path = ?1 AND ns = ?2 AND name = ?3");
    s.bind(1, path).bind(2, ns).bind(3, name).run();
}

} // namespace TWC
