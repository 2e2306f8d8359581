/*
 * Keeps blobs keyed by (kind, name) in an SQLite table and mirrors them in a hash. Opening fills
 * the hash from the table; reads use the hash alone, while changes go to the hash first and then
 * to the table. Each of these calls locks the same recursive mutex, so a caller that already holds
 * it can still make them. With no database open, changes live in memory only, until the next open
 * or close clears them.
 */
#include "e2estore.h"

#include <QFile>

#include "sqlitehelpers.h"

namespace TWC {

using namespace SqliteHelpers;

namespace {

const char *const schema = "CREATE TABLE IF NOT EXISTS e2e(kind TEXT NOT NULL, name TEXT NOT NULL, value BLOB, "
                           "PRIMARY KEY(kind, name))";

} // namespace

E2eStore::~E2eStore()
{
    close();
}

bool E2eStore::open(const QString &root, QString *error)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // Opening again replaces the earlier connection and its values, so nothing from another root
    // carries over.
    if (_db)
        sqlite3_close(_db);
    _db = nullptr;
    _values.clear();
    const QByteArray dbFile = QFile::encodeName(root + QStringLiteral("/metadata.sqlite"));
    // The comma expression sets a five-second wait on locks before the schema statement runs.
    // After a failure the handle stays in _db, where close or the next open releases it.
    if (sqlite3_open(dbFile.constData(), &_db) != SQLITE_OK
        || (sqlite3_busy_timeout(_db, 5000), !SqliteHelpers::exec(_db, schema))) {
        *error
            = QStringLiteral("cannot set up the end-to-end encryption state in %1").arg(QString::fromLocal8Bit(dbFile));
        return false;
    }
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(_db, "SELECT kind, name, value FROM e2e", -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        const auto *blob = static_cast<const char *>(sqlite3_column_blob(stmt, 2));
        // SQLite's blob pointer is good only until the next step, so the QByteArray takes a copy.
        _values.insert({ columnText(stmt, 0), columnText(stmt, 1) }, QByteArray(blob, sqlite3_column_bytes(stmt, 2)));
    }
    sqlite3_finalize(stmt);
    return true;
}

void E2eStore::close()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (_db)
        sqlite3_close(_db);
    _db = nullptr;
    _values.clear();
}

std::optional<QByteArray> E2eStore::value(const QString &kind, const QString &name)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    const auto it = _values.constFind({ kind, name });
    if (it == _values.cend())
        return std::nullopt;
    return *it;
}

void E2eStore::setValue(const QString &kind, const QString &name, const QByteArray &value)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    _values.insert({ kind, name }, value);
    if (!_db)
        return;
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(_db, "INSERT OR REPLACE INTO e2e(kind, name, value) VALUES(?1, ?2, ?3)", -1, &stmt, nullptr);
    bindText(stmt, 1, kind);
    bindText(stmt, 2, name);
    sqlite3_bind_blob(stmt, 3, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
}

void E2eStore::remove(const QString &kind, const QString &name)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    _values.remove({ kind, name });
    if (!_db)
        return;
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(_db, "DELETE FROM e2e WHERE kind = ?1 AND name = ?2", -1, &stmt, nullptr);
    bindText(stmt, 1, kind);
    bindText(stmt, 2, name);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
}

} // namespace TWC
