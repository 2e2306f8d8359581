#include "tarnsql.h"

#include "asserts.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTime>

#include <sqlite3.h>

#include <cerrno>

namespace TWC {

Q_LOGGING_CATEGORY(lcSql, "quillmere.sync.database.sql", QtInfoMsg)

namespace {
    // The sleeps add up to 20 x 100 ms = 2 s. The busy timeout set in openHelper() comes on top:
    // if each of the 20 steps in exec() waits its full 5 s, the call takes about 102 s.
    constexpr int maxRetries = 20;
    constexpr int retrySleepMs = 100;
    constexpr qint64 lowDiskSpaceBytes = 1000000;

    bool isBusyOrLocked(int code) { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }

    // Codes that say for certain that the file's content is damaged; every
    // other failure (busy, locked, I/O, no memory...) may pass.
    bool isDamage(int code)
    {
        // Extended codes keep the primary code in the low eight bits: 267, a form of
        // SQLITE_CORRUPT, gives 267 & 255 = 11, which is SQLITE_CORRUPT.
        const int primary = code & 0xff;
        return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
    }

    // Moves a damaged database and every companion SQLite may use with it
    // out of the way, so that neither is ever applied to the new file.
    bool moveAside(const QString &filename, QString *aside)
    {
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString target = filename + QStringLiteral(".corrupt-") + stamp;
        // The stamp is only exact to the second, so a second file set aside within the same second
        // gets "-1" at its end, the next "-2".
        for (int i = 1; QFileInfo::exists(target); ++i)
            target = filename + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(i);

        // The main file goes first. If that fails nothing has been moved and aside is left unset,
        // so the caller still finds the database and its companions together.
        if (!QFile::rename(filename, target)) {
            qCCritical(lcSql) << "Could not move broken db" << filename << "aside to" << target;
            return false;
        }
        // The suffix goes after the new name, because SQLite looks for these files under the
        // database's name plus suffix. The set that was moved can thus still be opened together.
        for (const auto suffix : {"-wal", "-shm", "-journal"}) {
            const QString from = filename + QLatin1String(suffix);
            if (QFileInfo::exists(from) && !QFile::rename(from, target + QLatin1String(suffix)))
                qCCritical(lcSql) << "Could not move" << from << "aside to" << target + QLatin1String(suffix);
        }
        *aside = target;
        return true;
    }
}

// SqlDatabase

SqlDatabase::~SqlDatabase()
{
    close();
}

void SqlDatabase::recordError(int code)
{
    // The code is overwritten by every call, successful or not, while the text keeps the last real
    // failure. The text has to be fetched right away, as sqlite3_errmsg() speaks of the most
    // recent call on the connection.
    _lastErrorCode = code;
    if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE)
        _lastError = QString::fromUtf8(sqlite3_errmsg(_handle));
}

bool SqlDatabase::openHelper(const QString &filename, int sqliteFlags)
{
    // The name is not compared: while a connection is open, a call with another file also answers
    // true and keeps the current one.
    if (_handle)
        return true;

    const int rc = sqlite3_open_v2(filename.toUtf8().constData(), &_handle, sqliteFlags | SQLITE_OPEN_NOMUTEX, nullptr);
    recordError(rc);
    if (rc != SQLITE_OK) {
        qCWarning(lcSql) << "Error:" << _lastError << "for" << filename;
        if (rc == SQLITE_CANTOPEN) {
            qCWarning(lcSql) << "CANTOPEN extended errcode: " << sqlite3_extended_errcode(_handle);
            qCWarning(lcSql) << "CANTOPEN system errno: " << sqlite3_system_errno(_handle);
        }
        // SQLite usually hands out a handle even when opening fails. It is needed for the error
        // details above and must still be closed.
        close();
        return false;
    }
    if (!_handle) {
        qCWarning(lcSql) << "Error: no database for" << filename;
        return false;
    }
    // Makes SQLite wait up to 5 s for another connection's lock before it reports SQLITE_BUSY. Set
    // before the check runs, so that it applies there too.
    sqlite3_busy_timeout(_handle, 5000);
    return true;
}

SqlDatabase::CheckDbResult SqlDatabase::checkDb()
{
    SqlQuery quickCheck(*this);
    // quickCheck keeps its own error fields, which end with it; the callers read those of the
    // database.
    const auto copyError = [&] {
        _lastErrorCode = quickCheck.errorId();
        _lastError = quickCheck.error();
    };

    // allowFailure only lowers the log level from critical to warning. The returned code is the
    // same.
    if (quickCheck.prepare("PRAGMA quick_check;", /*allowFailure=*/true) != SQLITE_OK) {
        qCWarning(lcSql) << "Error preparing quick_check on database";
        copyError();
        return isDamage(_lastErrorCode) ? CheckDbResult::IntegrityFailed : CheckDbResult::PrepareFailed;
    }
    if (!quickCheck.exec()) {
        qCWarning(lcSql) << "Error running quick_check on database";
        copyError();
        return CheckDbResult::ExecFailed;
    }

    // Only an answer of the check itself, or SQLite naming the file damaged,
    // counts as damage: a busy or locked step means someone else holds it.
    const auto result = quickCheck.next();
    if (!result.succeeded || !result.hasRow) {
        qCWarning(lcSql) << "Error running quick_check on database";
        copyError();
        return isDamage(_lastErrorCode) ? CheckDbResult::IntegrityFailed : CheckDbResult::ExecFailed;
    }
    // A sound database gives the single row "ok", a damaged one gives rows that name the problems,
    // so the first row is enough to decide.
    const QString answer = quickCheck.stringValue(0);
    if (answer != QLatin1String("ok")) {
        qCWarning(lcSql) << "quick_check returned failure:" << answer;
        return CheckDbResult::IntegrityFailed;
    }
    return CheckDbResult::CheckPassed;
}

bool SqlDatabase::openOrCreateReadWrite(const QString &filename)
{
    if (isOpen())
        return true;
    if (!openHelper(filename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))
        return false;

    const auto check = checkDb();
    switch (check) {
    case CheckDbResult::CheckPassed:
        return true;
    case CheckDbResult::IntegrityFailed: {
        // Moved while still open: SQLite removes the companions by name when
        // the last connection closes, and they must go along, not vanish.
        QString aside;
        const bool moved = moveAside(filename, &aside);
        // This also clears _handle. Otherwise openHelper() below would see an open connection,
        // answer true and go on using the file that was moved away.
        close();
        if (!moved)
            return false;
        qCCritical(lcSql) << "Consistency check failed, moved broken db" << filename << "aside to" << aside;
        // The file no longer exists under this name, so SQLite creates an empty one. Its tables
        // have to be created by the caller.
        return openHelper(filename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    }
    case CheckDbResult::PrepareFailed: {
        const qint64 freeSpace = Utility::freeDiskSpace(QFileInfo(filename).absoluteDir().absolutePath());
        // -1 stands for an unknown amount and must not count as low space. The three branches
        // differ only in what they log; the file is left in place in each case.
        if (freeSpace != -1 && freeSpace < lowDiskSpaceBytes) {
            qCWarning(lcSql) << "Can't prepare consistency check and disk space is low:" << freeSpace;
        } else if (_lastErrorCode == SQLITE_CANTOPEN) {
            qCWarning(lcSql) << "Can't open db to prepare consistency check, aborting";
        } else {
            qCWarning(lcSql) << "Consistency check could not be prepared, leaving the db alone:" << _lastError;
        }
        break;
    }
    case CheckDbResult::ExecFailed:
        qCWarning(lcSql) << "Consistency check could not run, leaving the db alone:" << _lastError;
        break;
    }
    // Comes after the reports above, since closing records its own result in _lastErrorCode.
    close();
    return false;
}

bool SqlDatabase::openReadOnly(const QString &filename)
{
    if (isOpen())
        return true;
    // Without SQLITE_OPEN_CREATE a missing file fails to open instead of being created.
    if (!openHelper(filename, SQLITE_OPEN_READONLY))
        return false;
    if (checkDb() == CheckDbResult::CheckPassed)
        return true;
    // A damaged file is not moved aside in this mode; the caller only learns that it cannot be
    // read.
    qCWarning(lcSql) << "Consistency check failed in readonly mode, giving up" << filename;
    close();
    return false;
}

bool SqlDatabase::transaction()
{
    if (!_handle)
        return false;
    // SQLite does not nest transactions: a BEGIN inside an open one is an error, and the answer is
    // false.
    recordError(sqlite3_exec(_handle, "BEGIN", nullptr, nullptr, nullptr));
    return _lastErrorCode == SQLITE_OK;
}

bool SqlDatabase::commit()
{
    if (!_handle)
        return false;
    // When COMMIT fails with SQLITE_BUSY the transaction stays open and the commit may be tried
    // again.
    recordError(sqlite3_exec(_handle, "COMMIT", nullptr, nullptr, nullptr));
    return _lastErrorCode == SQLITE_OK;
}

void SqlDatabase::close()
{
    if (!_handle)
        return;
    // Iterates over a copy, because finish() removes the query from _openStatements while the loop
    // runs.
    const auto statements = _openStatements;
    for (auto *query : statements)
        query->finish();
    // sqlite3_close() refuses with SQLITE_BUSY while a statement is not finalized, so the loop
    // above has to come first. The queries themselves live on and can be prepared again after a
    // new open.
    recordError(sqlite3_close(_handle));
    if (_lastErrorCode != SQLITE_OK)
        qCWarning(lcSql) << "Closing database failed" << _lastError;
    _handle = nullptr;
}

// SqlQuery

SqlQuery::SqlQuery(SqlDatabase &db)
    : _sqldb(&db)
    , _dbHandle(db.sqliteDb())
{
}

SqlQuery::SqlQuery(const QByteArray &sql, SqlDatabase &db)
    : _sqldb(&db)
    , _dbHandle(db.sqliteDb())
{
    // A constructor cannot return the result; a failed prepare shows when exec() answers false.
    prepare(sql);
}

SqlQuery::~SqlQuery()
{
    finish();
}

void SqlQuery::recordError(int code)
{
    _lastErrorCode = code;
    if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE)
        _lastError = QString::fromUtf8(sqlite3_errmsg(_dbHandle));
}

int SqlQuery::prepare(const QByteArray &sql, bool allowFailure)
{
    // isSelect() and isPragma() look at the first characters, so leading white space has to go.
    _sqlText = sql.trimmed();
    // The database may have been closed and opened again since this query was made, so the handle
    // is fetched anew.
    if (_sqldb)
        _dbHandle = _sqldb->sqliteDb();
    if (_stmt)
        finish();
    if (_sqlText.isEmpty())
        return _lastErrorCode;
    if (!_dbHandle) {
        _lastErrorCode = SQLITE_MISUSE;
        _lastError = QStringLiteral("the database is not open");
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _lastError << "in" << _sqlText;
        return _lastErrorCode;
    }

    int rc = SQLITE_OK;
    for (int attempt = 0; attempt < maxRetries; ++attempt) {
        // Preparing reads the schema and can therefore meet another connection's lock, which is
        // why it is retried as well.
        rc = sqlite3_prepare_v2(_dbHandle, _sqlText.constData(), -1, &_stmt, nullptr);
        if (!isBusyOrLocked(rc))
            break;
        QThread::msleep(retrySleepMs);
    }
    _lastErrorCode = rc;
    if (rc != SQLITE_OK) {
        _lastError = QString::fromUtf8(sqlite3_errmsg(_dbHandle));
        if (allowFailure)
            qCWarning(lcSql) << "Sqlite prepare statement error:" << _lastError << "in" << _sqlText;
        else
            qCCritical(lcSql) << "Sqlite prepare statement error:" << _lastError << "in" << _sqlText;
        if (_stmt) {
            sqlite3_finalize(_stmt);
            _stmt = nullptr;
        }
    } else if (_sqldb) {
        // Only a query that really holds a statement is registered; finish() takes it out again.
        _sqldb->_openStatements.insert(this);
    }
    return _lastErrorCode;
}

bool SqlQuery::isSelect() const
{
    return _sqlText.size() >= 6 && qstrnicmp(_sqlText.constData(), "SELECT", 6) == 0;
}

bool SqlQuery::isPragma() const
{
    return _sqlText.size() >= 6 && qstrnicmp(_sqlText.constData(), "PRAGMA", 6) == 0;
}

bool SqlQuery::exec()
{
    if (!_stmt) {
        qCWarning(lcSql) << "Can't exec query, statement unprepared.";
        return false;
    }
    // Rows, and the effect of a PRAGMA that works only when stepped, come from next().
    if (isSelect() || isPragma())
        return true;

    int rc = SQLITE_OK;
    int steps = 0;
    do {
        rc = sqlite3_step(_stmt);
        if (rc == SQLITE_LOCKED) {
            // After SQLITE_LOCKED a statement must be reset before it is stepped again.
            // sqlite3_reset() returns the error of the failed step, so rc stays SQLITE_LOCKED and
            // the loop goes on.
            rc = sqlite3_reset(_stmt);
            QThread::msleep(retrySleepMs);
        } else if (rc == SQLITE_BUSY) {
            QThread::msleep(retrySleepMs);
        }
    } while (++steps < maxRetries && isBusyOrLocked(rc));

    _lastErrorCode = rc;
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        _lastError = QString::fromUtf8(sqlite3_errmsg(_dbHandle));
        qCWarning(lcSql) << "Sqlite exec statement error:" << rc << _lastError << "in" << _sqlText;
        if (rc == SQLITE_IOERR) {
            qCWarning(lcSql) << "IOERR extended errcode: " << sqlite3_extended_errcode(_dbHandle);
            qCWarning(lcSql) << "IOERR system errno: " << sqlite3_system_errno(_dbHandle);
        }
    }
    // Success means that the statement ran to its end. One that stops at a row gives false, though
    // without an error being logged.
    return rc == SQLITE_DONE;
}

SqlQuery::NextResult SqlQuery::next()
{
    NextResult result;
    if (!_stmt) {
        qCWarning(lcSql) << "Can't step query, statement unprepared.";
        return result;
    }
    // Only a statement that has not yet given rows can be retried from the start.
    const bool firstStep = !sqlite3_stmt_busy(_stmt);
    _lastErrorCode = sqlite3_step(_stmt);
    // Allows up to 20 more tries after the first. A later step is not retried, since the reset
    // would start over and hand out the same rows twice.
    for (int retry = 0; firstStep && retry < maxRetries && isBusyOrLocked(_lastErrorCode); ++retry) {
        sqlite3_reset(_stmt);
        QThread::msleep(retrySleepMs);
        _lastErrorCode = sqlite3_step(_stmt);
    }
    // The end of the rows counts as success too. A loop on hasRow stops at the end and at an error
    // alike; only succeeded tells the two apart.
    result.succeeded = _lastErrorCode == SQLITE_ROW || _lastErrorCode == SQLITE_DONE;
    result.hasRow = _lastErrorCode == SQLITE_ROW;
    if (!result.succeeded) {
        _lastError = QString::fromUtf8(sqlite3_errmsg(_dbHandle));
        qCWarning(lcSql) << "Sqlite step statement error:" << _lastErrorCode << _lastError << "in" << _sqlText;
    }
    return result;
}

bool SqlQuery::hasStatement() const
{
    // Binding before a successful prepare is a mistake of the caller. The functions that bind also
    // test the answer, so they do not pass a null statement to SQLite.
    TWC_ASSERT(_stmt);
    return _stmt != nullptr;
}

void SqlQuery::bindInt(int pos, int value, QMetaType type)
{
    if (hasStatement())
        checkBound(sqlite3_bind_int(_stmt, pos, value), pos, type.name());
}

void SqlQuery::bindInt64(int pos, qint64 value, QMetaType type)
{
    if (hasStatement())
        checkBound(sqlite3_bind_int64(_stmt, pos, value), pos, type.name());
}

void SqlQuery::bindText16(int pos, QStringView text, QMetaType type)
{
    if (!hasStatement())
        return;
    // A view reads the string in place, where QString::utf16() copies a static
    // or null string first. Empty text must still point at data, or SQLite
    // stores NULL; the static empty string outlives every statement.
    static const char16_t empty = 0;
    // The length is in bytes, two for each UTF-16 unit: 5 units give 10. SQLITE_TRANSIENT makes
    // SQLite copy the text, because the string behind the view may be gone when the statement is
    // stepped.
    const int res = text.isEmpty()
        ? sqlite3_bind_text16(_stmt, pos, &empty, 0, SQLITE_STATIC)
        : sqlite3_bind_text16(_stmt, pos, text.utf16(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
    checkBound(res, pos, type.name());
}

void SqlQuery::bindValue(int pos, const QByteArray &value)
{
    // constData() of a null array points at an empty string: empty text, never NULL.
    if (hasStatement()) {
        checkBound(sqlite3_bind_text(_stmt, pos, value.constData(), static_cast<int>(value.size()), SQLITE_TRANSIENT),
            pos, "QByteArray");
    }
}

void SqlQuery::bindValue(int pos, const QString &value)
{
    // A null string is stored as NULL and an empty one as empty text. QByteArray makes no such
    // difference.
    if (!value.isNull())
        bindText16(pos, value, QMetaType::fromType<QString>());
    else if (hasStatement())
        checkBound(sqlite3_bind_null(_stmt, pos), pos, "QString");
}

void SqlQuery::bindNull(int pos)
{
    if (hasStatement())
        checkBound(sqlite3_bind_null(_stmt, pos), pos, "null");
}

void SqlQuery::bindValueInternal(int pos, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Bool:
        // Booleans are stored as the integers 0 and 1.
        bindInt(pos, value.toInt(), value.metaType());
        break;
    case QMetaType::Double:
        if (hasStatement())
            checkBound(sqlite3_bind_double(_stmt, pos, value.toDouble()), pos, value.typeName());
        break;
    // An unsigned int takes the 64-bit way because its upper half does not fit an int, as with
    // 3000000000.
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        bindInt64(pos, value.toLongLong(), value.metaType());
        break;
    case QMetaType::QDateTime:
        // The stored text names no time zone, so a reader has to know which one was meant.
        bindText16(pos, value.toDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz")), value.metaType());
        break;
    case QMetaType::QTime:
        bindText16(pos, value.toTime().toString(QStringLiteral("hh:mm:ss.zzz")), value.metaType());
        break;
    case QMetaType::QString:
        bindValue(pos, value.toString());
        break;
    case QMetaType::QByteArray:
        bindValue(pos, value.toByteArray());
        break;
    default:
        // A value that cannot be turned into text gives an empty string here, which bindText16()
        // stores as empty text and not as NULL.
        bindText16(pos, value.toString(), value.metaType());
        break;
    }
}

void SqlQuery::checkBound(int res, int pos, const char *typeName)
{
    // The value itself may be a token: only its type is logged.
    if (res != SQLITE_OK)
        qCWarning(lcSql) << "ERROR binding SQL value:" << typeName << "at" << pos << "error:" << res;
    // Fails for a position outside the statement's parameters, which count from 1, and for a
    // statement that was stepped and not reset.
    TWC_ASSERT(res == 0);
}

int SqlQuery::intValue(int index) const
{
    // Column numbers start at 0 in the reading functions, unlike the positions for binding. NULL
    // reads as 0.
    return sqlite3_column_int(_stmt, index);
}

quint64 SqlQuery::int64Value(int index) const
{
    // The cast keeps the bits: an unsigned value above the signed range, stored as a negative
    // number, comes back as it was. Signed values need a cast back by the caller.
    return static_cast<quint64>(sqlite3_column_int64(_stmt, index));
}

QString SqlQuery::stringValue(int index) const
{
    // NULL comes back as a null string, the counterpart of bindValue(). The text is read up to its
    // first zero character.
    return QString::fromUtf16(static_cast<const char16_t *>(sqlite3_column_text16(_stmt, index)));
}

QByteArray SqlQuery::baValue(int index) const
{
    // The data is asked for before the size, as sqlite3_column_bytes() gives the length in the
    // form the column was last converted to. An empty value and NULL both give an empty array;
    // nullValue() tells them apart.
    const auto *data = static_cast<const char *>(sqlite3_column_blob(_stmt, index));
    return QByteArray(data, sqlite3_column_bytes(_stmt, index));
}

// Copies nothing: the view points into SQLite's memory and holds only until the query is stepped,
// reset or finished, or the same column is read in another form. Use baValue() for data that must
// last longer.
QByteArrayView SqlQuery::baView(int index) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(_stmt, index));
    return QByteArrayView(data, sqlite3_column_bytes(_stmt, index));
}

bool SqlQuery::nullValue(int index) const
{
    // Ask this before reading the column in another form, since SQLite leaves the type undefined
    // after a conversion.
    return sqlite3_column_type(_stmt, index) == SQLITE_NULL;
}

int SqlQuery::numRowsAffected() const
{
    // Counts the rows of the last completed INSERT, UPDATE or DELETE on the connection, whichever
    // query ran it, so it has to be read straight after exec().
    return _dbHandle ? sqlite3_changes(_dbHandle) : 0;
}

void SqlQuery::finish()
{
    // When close() of the database has already finished this query, _stmt is null and the
    // destructor does not reach for the database again.
    if (!_stmt)
        return;
    recordError(sqlite3_finalize(_stmt));
    _stmt = nullptr;
    if (_sqldb)
        _sqldb->_openStatements.remove(this);
}

void SqlQuery::reset_and_clear_bindings()
{
    if (!_stmt)
        return;
    recordError(sqlite3_reset(_stmt));
    // sqlite3_reset() alone keeps the bound values. Clearing them turns a parameter that is not
    // bound again into NULL, so nothing is carried over from the previous use.
    recordError(sqlite3_clear_bindings(_stmt));
}

} // namespace TWC
