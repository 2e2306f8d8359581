/*
 * Keeps shares as JSON objects in a list in memory and mirrors each change into an SQLite table.
 * Opening the store fills the list from the table; after that, lookups are answered from the list
 * alone. Changes update the list first and then the table, and the table step is skipped while no
 * database is open. The public methods hold one recursive mutex, so one may call another, as
 * opening does with closing.
 */
#include "sharestore.h"

#include "sqlitehelpers.h"

#include <QFile>
#include <QJsonDocument>

namespace TWC {

using namespace SqliteHelpers;

QString shareIdOf(const QJsonObject &share)
{
    const QJsonValue id = share.value(QLatin1String("id"));
    // The number 12 and the string "12" both give "12", so lookups need not care which form was
    // stored. A share without an id gives an empty string.
    return id.isDouble() ? QString::number(id.toInteger()) : id.toString();
}

ShareStore::~ShareStore()
{
    close();
}

bool ShareStore::open(const QString &root, QString *error)
{
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    // Reopening starts from an empty list; otherwise the rows read below would be appended to the
    // old ones.
    close();
    const QByteArray dbFile = QFile::encodeName(root + QStringLiteral("/metadata.sqlite"));
    if (sqlite3_open(dbFile.constData(), &_db) != SQLITE_OK
        || (sqlite3_busy_timeout(_db, 5000),
            !exec(_db, "CREATE TABLE IF NOT EXISTS shares(id TEXT PRIMARY KEY, data TEXT NOT NULL)"))) {
        *error = QStringLiteral("cannot set up the shares in %1").arg(QString::fromLocal8Bit(dbFile));
        return false;
    }
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(_db, "SELECT data FROM shares ORDER BY rowid", -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        const QJsonObject share = QJsonDocument::fromJson(columnText(stmt, 0).toUtf8()).object();
        _shares.append(share);
        // Stored ids 3 and 7 leave the counter at 8. An id that is not a number converts to 0 and
        // so never raises it above 1.
        _nextId = std::max(_nextId, shareIdOf(share).toLongLong() + 1);
    }
    sqlite3_finalize(stmt);
    return true;
}

void ShareStore::close()
{
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    if (_db)
        sqlite3_close(_db);
    _db = nullptr;
    _shares.clear();
    _nextId = 1;
}

QList<QJsonObject> ShareStore::all()
{
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    return _shares;
}

std::optional<QJsonObject> ShareStore::find(const QString &id)
{
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    for (const QJsonObject &share : std::as_const(_shares)) {
        if (shareIdOf(share) == id)
            return share;
    }
    return std::nullopt;
}

QJsonObject ShareStore::insert(QJsonObject share)
{
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    if (!share.contains(QLatin1String("id")))
        share.insert(QStringLiteral("id"), double(_nextId));
    _nextId = std::max(_nextId, shareIdOf(share).toLongLong() + 1);
    _shares.append(share);
    write(share);
    return share;
}

void ShareStore::replace(const QJsonObject &share)
{
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    for (QJsonObject &stored : _shares) {
        if (shareIdOf(stored) == shareIdOf(share))
            stored = share;
    }
    write(share);
}

void ShareStore::write(const QJsonObject &share)
{
    if (!_db)
        return;
    sqlite3_stmt *stmt = nullptr;
    // An upsert keeps the rowid of an existing row, and open() reads in rowid order. INSERT OR
    // REPLACE would make a new row and move a changed share to the end.
    sqlite3_prepare_v2(_db, "INSERT INTO shares(id, data) VALUES(?1, ?2) ON CONFLICT(id) DO UPDATE SET data = ?2", -1,
        &stmt, nullptr);
    bindText(stmt, 1, shareIdOf(share));
    bindText(stmt, 2, QString::fromUtf8(QJsonDocument(share).toJson(QJsonDocument::Compact)));
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
}

bool ShareStore::remove(const QString &id)
{
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    const auto removed = _shares.removeIf([&id](const QJsonObject &share) { return shareIdOf(share) == id; });
    if (_db) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(_db, "DELETE FROM shares WHERE id = ?1", -1, &stmt, nullptr);
        bindText(stmt, 1, id);
        sqlite3_step(stmt);
        sqlite3_finalize(stmt);
    }
    return removed > 0;
}

void ShareStore::clear()
{
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    _shares.clear();
    if (_db)
        exec(_db, "DELETE FROM shares");
}

} // namespace TWC
