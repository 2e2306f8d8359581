#include "storage.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <sqlite3.h>
#include <zlib.h>

#include <cstdio>

namespace TWC {

namespace {

class Statement
{
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (db && sqlite3_prepare_v2(db, sql, -1, &_stmt, nullptr) != SQLITE_OK)
            qWarning("testserver: cannot prepare %s: %s", sql, sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(_stmt); }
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
    bool step() { return _stmt && sqlite3_step(_stmt) == SQLITE_ROW; }
    bool run() { return _stmt && sqlite3_step(_stmt) == SQLITE_DONE; }
    qint64 integer(int col) const { return sqlite3_column_int64(_stmt, col); }
    QString text(int col) const
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(_stmt, col)),
            sqlite3_column_bytes(_stmt, col));
    }
    QByteArray blob(int col) const
    {
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(_stmt, col)), sqlite3_column_bytes(_stmt, col));
    }

private:
    sqlite3_stmt *_stmt = nullptr;
};

// Matches the item itself and everything below it: ?1 = path, ?2 = path + "/", ?3 = path + "0"
// ('0' follows '/'), a range the primary key index answers.
constexpr const char *subtreeCondition = "(path = ?1 OR (path >= ?2 AND path < ?3))";

const char *const schema = R"(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value BLOB);
CREATE TABLE IF NOT EXISTS items(path TEXT PRIMARY KEY, id INTEGER UNIQUE NOT NULL, isdir INTEGER NOT NULL,
    etag BLOB, permissions BLOB, size INTEGER, mtime INTEGER, checksums BLOB, sharetypes BLOB, mountroot INTEGER);
CREATE TABLE IF NOT EXISTS props(path TEXT NOT NULL, ns TEXT NOT NULL, name TEXT NOT NULL, value BLOB,
    PRIMARY KEY(path, ns, name));
)";

} // namespace

Storage::~Storage()
{
    close();
}

bool Storage::open(const QString &root, QString *error)
{
    close();
    _dataDir = root + QStringLiteral("/data");
    _tmpDir = root + QStringLiteral("/uploads");
    if (!QDir().mkpath(_dataDir) || !QDir().mkpath(_tmpDir)) {
        *error = QStringLiteral("cannot create the folders below %1").arg(root);
        return false;
    }
    const QByteArray dbFile = QFile::encodeName(root + QStringLiteral("/metadata.sqlite"));
    if (sqlite3_open(dbFile.constData(), &_db) != SQLITE_OK) {
        *error = QStringLiteral("cannot open %1: %2").arg(QString::fromLocal8Bit(dbFile), QString::fromUtf8(sqlite3_errmsg(_db)));
        close();
        return false;
    }
    sqlite3_busy_timeout(_db, 5000);
    if (!exec("PRAGMA journal_mode=WAL") || !exec(schema)) {
        *error = QStringLiteral("cannot set up %1").arg(QString::fromLocal8Bit(dbFile));
        close();
        return false;
    }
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

void Storage::close()
{
    if (_db)
        sqlite3_close(_db);
    _db = nullptr;
}

bool Storage::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        qWarning("testserver: %s: %s", sql, message);
        sqlite3_free(message);
        return false;
    }
    return true;
}

QByteArray Storage::metaValue(const char *key)
{
    Statement s(_db, "SELECT value FROM meta WHERE key = ?1");
    s.bind(1, QString::fromLatin1(key));
    return s.step() ? s.blob(0) : QByteArray();
}

void Storage::setMetaValue(const char *key, const QByteArray &value)
{
    Statement s(_db, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
    s.bind(1, QString::fromLatin1(key)).bind(2, value).run();
}

QString Storage::diskPath(const QString &path) const
{
    return _dataDir + QLatin1Char('/') + path;
}

QString Storage::tempFile()
{
    return _tmpDir + QStringLiteral("/upload-%1-%2").arg(QRandomGenerator::global()->generate64(), 0, 16).arg(++_tmpCounter);
}

QByteArray Storage::fileIdString(qint64 id) const
{
    return QByteArray::number(id).rightJustified(8, '0') + _instanceId;
}

bool Storage::isValidPath(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    const QStringList segments = path.split(QLatin1Char('/'));
    return std::none_of(segments.begin(), segments.end(),
        [](const QString &s) { return s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."); });
}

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
    QCryptographicHash sha1(QCryptographicHash::Sha1), md5(QCryptographicHash::Md5);
    uLong adler = adler32(0L, Z_NULL, 0);
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n <= 0)
            break;
        sha1.addData(QByteArrayView(buffer.constData(), n));
        md5.addData(QByteArrayView(buffer.constData(), n));
        adler = adler32(adler, reinterpret_cast<const Bytef *>(buffer.constData()), uInt(n));
    }
    return "SHA1:" + sha1.result().toHex() + " MD5:" + md5.result().toHex() + " ADLER32:"
        + QByteArray::number(quint32(adler), 16).rightJustified(8, '0');
}

std::optional<Item> Storage::readRow(const QString &path)
{
    Statement s(_db, "SELECT id, isdir, etag, permissions, size, mtime, checksums, sharetypes, mountroot "
                     "FROM items WHERE path = ?1");
    s.bind(1, path);
    if (!s.step())
        return std::nullopt;
    Item item;
    item.path = path;
    item.id = s.integer(0);
    item.isDir = s.integer(1);
    item.etag = s.blob(2);
    item.permissions = s.blob(3);
    item.size = s.integer(4);
    item.mtime = s.integer(5);
    item.checksums = s.blob(6);
    item.shareTypes = s.blob(7);
    item.mountRoot = s.integer(8);
    return item;
}

void Storage::writeRow(const Item &item, bool insert)
{
    Statement s(_db, insert ? "INSERT INTO items(path, id, isdir, etag, permissions, size, mtime, checksums, sharetypes, "
                              "mountroot) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
                            : "UPDATE items SET id = ?2, isdir = ?3, etag = ?4, permissions = ?5, size = ?6, mtime = ?7, "
                              "checksums = ?8, sharetypes = ?9, mountroot = ?10 WHERE path = ?1");
    s.bind(1, item.path).bind(2, item.id).bind(3, qint64(item.isDir)).bind(4, item.etag).bind(5, item.permissions);
    s.bind(6, item.size).bind(7, item.mtime).bind(8, item.checksums).bind(9, item.shareTypes).bind(10, qint64(item.mountRoot));
    s.run();
}

void Storage::deleteRows(const QString &path)
{
    for (const char *table : {"items", "props"}) {
        const QByteArray sql = QByteArray("DELETE FROM ") + table + " WHERE " + subtreeCondition;
        Statement s(_db, sql.constData());
        s.bind(1, path).bind(2, path + QLatin1Char('/')).bind(3, path + QLatin1Char('0')).run();
    }
}

Item Storage::newItem(const QString &path, bool isDir, qint64 size, qint64 mtime)
{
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

void Storage::bumpEtags(const QString &path)
{
    for (QString p = path; !p.isEmpty(); p = parentPath(p)) {
        Statement s(_db, "UPDATE items SET etag = ?2 WHERE path = ?1");
        s.bind(1, p).bind(2, newEtag()).run();
    }
}

std::optional<Item> Storage::item(const QString &path)
{
    const QFileInfo info(diskPath(path));
    std::optional<Item> row = readRow(path);
    if (!info.exists() || (!info.isDir() && !info.isFile())) {
        if (row) {
            deleteRows(path);
            bumpEtags(parentPath(path));
        }
        return std::nullopt;
    }
    const bool isDir = info.isDir();
    const qint64 size = isDir ? 0 : info.size();
    const qint64 mtime = info.lastModified().toSecsSinceEpoch();
    if (!row || row->isDir != isDir) {
        // Unknown, or replaced by an item of the other kind behind the server's back: a new item.
        if (row)
            deleteRows(path);
        Item created = newItem(path, isDir, size, mtime);
        if (!isDir)
            created.checksums = checksumsOf(info.filePath());
        writeRow(created, true);
        bumpEtags(parentPath(path));
        row = created;
    } else if (!isDir && (row->size != size || row->mtime != mtime)) {
        // Changed behind the server's back.
        row->size = size;
        row->mtime = mtime;
        row->checksums = checksumsOf(info.filePath());
        writeRow(*row, false);
        bumpEtags(path);
        row = readRow(path);
    } else if (isDir && row->mtime != mtime) {
        row->mtime = mtime;
        writeRow(*row, false);
    }
    if (isDir) {
        Statement s(_db, "SELECT COALESCE(SUM(size), 0) FROM items WHERE isdir = 0 AND path >= ?1 AND path < ?2");
        s.bind(1, path + QLatin1Char('/')).bind(2, path + QLatin1Char('0'));
        row->size = s.step() ? s.integer(0) : 0;
    }
    return row;
}

QList<Item> Storage::children(const QString &dirPath)
{
    QList<Item> result;
    const QDir dir(diskPath(dirPath));
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QSet<QString> onDisk;
    for (const QString &name : names) {
        const QString childPath = dirPath + QLatin1Char('/') + name;
        if (auto child = item(childPath)) {
            result.append(*child);
            onDisk.insert(childPath);
        }
    }
    // Rows whose content went away.
    QStringList gone;
    {
        Statement s(_db, "SELECT path FROM items WHERE path >= ?1 AND path < ?2 "
                         "AND instr(substr(path, length(?1) + 1), '/') = 0");
        s.bind(1, dirPath + QLatin1Char('/')).bind(2, dirPath + QLatin1Char('0'));
        while (s.step()) {
            if (!onDisk.contains(s.text(0)))
                gone.append(s.text(0));
        }
    }
    for (const QString &path : gone)
        deleteRows(path);
    if (!gone.isEmpty())
        bumpEtags(dirPath);
    return result;
}

bool Storage::ensureUserRoot(const QString &user)
{
    return QDir().mkpath(diskPath(user)) && item(user).has_value();
}

std::optional<Item> Storage::makeDir(const QString &path)
{
    if (!QDir().mkdir(diskPath(path)))
        return std::nullopt;
    auto created = item(path);
    bumpEtags(path);
    return created ? readRow(path) : std::nullopt;
}

std::optional<Item> Storage::storeFile(const QString &path, const QString &tempFile, qint64 mtime, const QByteArray &checksums)
{
    if (mtime > 0) {
        QFile file(tempFile);
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime);
    }
    const QString target = diskPath(path);
    if (std::rename(QFile::encodeName(tempFile).constData(), QFile::encodeName(target).constData()) != 0)
        return std::nullopt;
    const QFileInfo info(target);
    std::optional<Item> row = readRow(path);
    const bool insert = !row;
    if (insert)
        row = newItem(path, false, 0, 0);
    row->isDir = false;
    row->size = info.size();
    row->mtime = info.lastModified().toSecsSinceEpoch();
    row->checksums = checksums.isEmpty() ? checksumsOf(target) : checksums;
    row->etag = newEtag();
    writeRow(*row, insert);
    bumpEtags(parentPath(path));
    return row;
}

bool Storage::remove(const QString &path)
{
    const QString disk = diskPath(path);
    const QFileInfo info(disk);
    const bool ok = info.isDir() ? QDir(disk).removeRecursively() : QFile::remove(disk);
    if (!ok)
        return false;
    deleteRows(path);
    bumpEtags(parentPath(path));
    return true;
}

bool Storage::move(const QString &from, const QString &to)
{
    if (!item(from))
        return false;
    if (std::rename(QFile::encodeName(diskPath(from)).constData(), QFile::encodeName(diskPath(to)).constData()) != 0)
        return false;
    for (const char *table : {"items", "props"}) {
        const QByteArray sql = QByteArray("UPDATE ") + table + " SET path = ?4 || substr(path, length(?1) + 1) WHERE "
            + subtreeCondition;
        Statement s(_db, sql.constData());
        s.bind(1, from).bind(2, from + QLatin1Char('/')).bind(3, from + QLatin1Char('0')).bind(4, to).run();
    }
    bumpEtags(parentPath(from));
    bumpEtags(parentPath(to));
    return true;
}

bool Storage::copy(const QString &from, const QString &to, bool recursive)
{
    const QString src = diskPath(from);
    const QString dst = diskPath(to);
    const QFileInfo info(src);
    if (info.isDir()) {
        if (!QDir().mkdir(dst))
            return false;
        if (recursive) {
            const QStringList names = QDir(src).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            for (const QString &name : names) {
                if (!copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name, true))
                    return false;
            }
        }
    } else if (!QFile::copy(src, dst)) {
        return false;
    }
    {
        Statement s(_db, "INSERT OR REPLACE INTO props(path, ns, name, value) SELECT ?2, ns, name, value FROM props WHERE path = ?1");
        s.bind(1, from).bind(2, to).run();
    }
    if (item(to))
        bumpEtags(to);
    return true;
}

bool Storage::updateRow(const QString &path, const std::function<void(Item &)> &change)
{
    auto row = item(path);
    if (!row)
        return false;
    change(*row);
    writeRow(*row, false);
    return true;
}

bool Storage::setEtag(const QString &path, const QByteArray &etag)
{
    return updateRow(path, [&](Item &row) {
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
    QList<DeadProperty> result;
    Statement s(_db, "SELECT ns, name, value FROM props WHERE path = ?1 ORDER BY ns, name");
    s.bind(1, path);
    while (s.step())
        result.append({s.text(0), s.text(1), s.blob(2)});
    return result;
}

void Storage::setProperty(const QString &path, const DeadProperty &property)
{
    Statement s(_db, "INSERT OR REPLACE INTO props(path, ns, name, value) VALUES(?1, ?2, ?3, ?4)");
    s.bind(1, path).bind(2, property.ns).bind(3, property.name).bind(4, property.value).run();
}

void Storage::removeProperty(const QString &path, const QString &ns, const QString &name)
{
    Statement s(_db, "DELETE FROM props WHERE path = ?1 AND ns = ?2 AND name = ?3");
    s.bind(1, path).bind(2, ns).bind(3, name).run();
}

} // namespace TWC
