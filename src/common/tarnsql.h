#pragma once

#include "trelmlib.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QSet>
#include <QString>
#include <QVariant>

#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace TWC {

TRELM_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcSql)

class SqlQuery;

// One SQLite connection, opened without SQLite's own mutex: the owner
// serialises all use of it and of its statements.
class TRELM_EXPORT SqlDatabase
{
    Q_DISABLE_COPY(SqlDatabase)
public:
    enum class CheckDbResult {
        CheckPassed = 0,
        PrepareFailed = 1,
        ExecFailed = 2,
        IntegrityFailed = 3,
    };

    SqlDatabase() = default;
    ~SqlDatabase();

    bool isOpen() const { return _handle != nullptr; }
    // Opens (creating when missing) and checks the file. A file that the
    // check finds damaged is moved aside with its companions and replaced by
    // a new one; a busy or locked file fails the open and is left alone.
    bool openOrCreateReadWrite(const QString &filename);
    bool openReadOnly(const QString &filename);
    bool transaction();
    bool commit();
    void close();
    QString error() const { return _lastError; }
    sqlite3 *sqliteDb() const { return _handle; }

private:
    bool openHelper(const QString &filename, int sqliteFlags);
    CheckDbResult checkDb();
    void recordError(int code);

    sqlite3 *_handle = nullptr;
    QString _lastError;
    int _lastErrorCode = 0;
    QSet<SqlQuery *> _openStatements;

    friend class SqlQuery;
};

// One prepared statement on a SqlDatabase.
class TRELM_EXPORT SqlQuery
{
    Q_DISABLE_COPY(SqlQuery)
public:
    struct NextResult
    {
        bool succeeded = false;
        bool hasRow = false;
    };

    SqlQuery() = default;
    explicit SqlQuery(SqlDatabase &db);
    SqlQuery(const QByteArray &sql, SqlDatabase &db);
    ~SqlQuery();

    int prepare(const QByteArray &sql, bool allowFailure = false);

    QString error() const { return _lastError; }
    int errorId() const { return _lastErrorCode; }
    QByteArray lastQuery() const { return _sqlText; }
    bool isSelect() const;
    bool isPragma() const;
    bool exec();
    NextResult next();

    // Integers, byte arrays and strings go straight to SQLite; any other kind
    // through its QVariant form. SQLite copies the text: a statement may be
    // stepped again after the value is gone.
    template <class T>
    void bindValue(int pos, const T &value)
    {
        if constexpr (std::is_same_v<T, int> || std::is_same_v<T, bool>)
            bindInt(pos, value, QMetaType::fromType<T>());
        else if constexpr (std::is_same_v<T, uint> || std::is_same_v<T, qint64> || std::is_same_v<T, quint64>)
            bindInt64(pos, static_cast<qint64>(value), QMetaType::fromType<T>());
        else
            bindValueInternal(pos, QVariant::fromValue(value));
    }
    // Stored as text, a null array as empty text.
    void bindValue(int pos, const QByteArray &value);
    // A null string is stored as NULL, an empty one as empty text.
    void bindValue(int pos, const QString &value);
    void bindNull(int pos);

    int intValue(int index) const;
    quint64 int64Value(int index) const;
    QString stringValue(int index) const;
    QByteArray baValue(int index) const;
    // The column's bytes without a copy, valid until the next step of the query.
    QByteArrayView baView(int index) const;
    bool nullValue(int index) const;

    int numRowsAffected() const;
    void reset_and_clear_bindings();

private:
    bool hasStatement() const;
    void bindInt(int pos, int value, QMetaType type);
    void bindInt64(int pos, qint64 value, QMetaType type);
    void bindText16(int pos, QStringView text, QMetaType type);
    void bindValueInternal(int pos, const QVariant &value);
    void checkBound(int res, int pos, const char *typeName);
    void finish();
    void recordError(int code);

    SqlDatabase *_sqldb = nullptr;
    sqlite3 *_dbHandle = nullptr;
    sqlite3_stmt *_stmt = nullptr;
    QString _lastError;
    int _lastErrorCode = 0;
    QByteArray _sqlText;

    friend class SqlDatabase;
    friend class PreparedSqlQueryManager;
};

} // namespace TWC
