// The few SQLite calls the test server's stores share.
#pragma once

#include <QString>

#include <sqlite3.h>

namespace TWC::SqliteHelpers {

inline QString columnText(sqlite3_stmt *stmt, int col)
{
    // A NULL column arrives as a null pointer with length 0 and becomes a null string.
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, col)), sqlite3_column_bytes(stmt, col));
}

inline void bindText(sqlite3_stmt *stmt, int i, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is gone when this
    // returns.
    sqlite3_bind_text(stmt, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

inline bool exec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        qWarning("testserver: %s: %s", sql, message);
        // SQLite allocated the message, so its own function has to free it.
        sqlite3_free(message);
        return false;
    }
    return true;
}

} // namespace TWC::SqliteHelpers
