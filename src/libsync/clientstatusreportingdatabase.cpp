/*
 * Keeps one counted row per kind of sync problem in SQLite, next to a small key-value table for
 * the last report time and a hash of the status names. The constructor opens the file, creates
 * both tables and then compares the hash, dropping rows recorded under a different set of names;
 * only after that does the object count as initialised. Record and key-value access runs under one
 * mutex, and failures are logged and returned as an error or an empty value.
 */
#include "clientstatusreportingdatabase.h"

#include "account.h"
#include "clientstatusreportingcommon.h"
#include "configfile.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace TWC {

Q_LOGGING_CATEGORY(lcClientStatusReportingDatabase, "quillmere.sync.clientstatusreportingdatabase", QtInfoMsg)

QString ClientStatusReportingDatabase::dbPathOverride;

namespace {
    const QString lastSentReportTimestampKey = QStringLiteral("lastClientStatusReportSentTime");
    const QString statusNamesHashKey = QStringLiteral("statusNamesHash");
    const char selectValueSql[] = "SELECT value FROM keyvalue WHERE key = (:key)";
    const char storeValueSql[] = "INSERT OR REPLACE INTO keyvalue (key, value) VALUES(:key, :value);";

    // Qt replaces a connection when another is added under the same name, so each object takes a
    // fresh one: clientstatusreporting_0, then clientstatusreporting_1. Only uniqueness matters,
    // hence the relaxed increment.
    QString nextConnectionName()
    {
        static QAtomicInteger<quint64> counter;
        return QStringLiteral("clientstatusreporting_%1").arg(counter.fetchAndAddRelaxed(1));
    }
}

// Each failure returns early with _isInitialized still false, so the owner has to ask
// isInitialized() before using the object.
ClientStatusReportingDatabase::ClientStatusReportingDatabase(const Account *account)
{
    _database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nextConnectionName());
    _database.setDatabaseName(makeDbPath(account));
    if (!_database.open()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not setup client reporting, database connection error.";
        return;
    }

    QSqlQuery query(_database);
    // The primary key on name is what the upsert in setClientStatusReportingRecord() relies on to
    // find the existing row.
    if (!query.prepare(QStringLiteral("CREATE TABLE IF NOT EXISTS clientstatusreporting(name VARCHAR(4096) PRIMARY "
                                      "KEY,status INTEGER(8),count INTEGER,lastOccurrence INTEGER(8))"))
        || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not setup client clientstatusreporting table:" << query.lastError().text();
        return;
    }
    if (!query.prepare(QStringLiteral("CREATE TABLE IF NOT EXISTS keyvalue(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key))"))
        || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not setup client keyvalue table:" << query.lastError().text();
        return;
    }

    _isInitialized = updateStatusNamesHash();
}

ClientStatusReportingDatabase::~ClientStatusReportingDatabase()
{
    // Read before the handle is reset, as an empty handle no longer knows its connection name.
    const QString connectionName = _database.connectionName();
    if (_database.isOpen())
        _database.close();
    // removeDatabase() expects no handle of the connection to remain, so the member gives up its
    // own first.
    _database = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

QString ClientStatusReportingDatabase::makeDbPath(const Account *account)
{
    if (!dbPathOverride.isEmpty())
        return dbPathOverride;
    // User and URL together pick the file, so two users on one server get separate databases. The
    // first 6 digest bytes become 12 hex digits in the file name; a change to this key or its
    // length would make existing files go unfound.
    const QString key = QStringLiteral("%1@%2").arg(account->davUser(), account->url().toString());
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).left(6).toHex();
    return ConfigFile().configPath() + QStringLiteral(".userdata_%1.db").arg(QString::fromLatin1(digest));
}

// Adds a problem or counts it once more. The record's own count is ignored: the first report of a
// name inserts a row with count 1, the second raises it to 2 and moves lastOccurrence forward,
// while the stored status stays as first written.
Result<void, QString> ClientStatusReportingDatabase::setClientStatusReportingRecord(const ClientStatusReportingRecord &record) const
{
    if (!record.isValid()) {
        qCWarning(lcClientStatusReportingDatabase) << "Failed to set ClientStatusReportingRecord";
        return {QStringLiteral("Invalid parameter")};
    }

    const QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    const bool prepared = query.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO clientstatusreporting (name, status, count, lastOccurrence) VALUES(:name, :status, :count, "
        ":lastOccurrence) ON CONFLICT(name) DO UPDATE SET count = count + 1, lastOccurrence = :lastOccurrence;"));
    query.bindValue(QStringLiteral(":name"), record._name);
    query.bindValue(QStringLiteral(":status"), record._status);
    query.bindValue(QStringLiteral(":count"), 1);
    query.bindValue(QStringLiteral(":lastOccurrence"), record._lastOccurrence);
    // Checked after the binding so that a failed prepare and a failed exec share one error path.
    if (!prepared || !query.exec()) {
        const QString errorText = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not report client status:" << errorText;
        return errorText;
    }
    return {};
}

// Returns the rows in no set order. A failed query also gives an empty list, which a caller cannot
// tell from a table without problems.
QList<ClientStatusReportingRecord> ClientStatusReportingDatabase::getClientStatusReportingRecords() const
{
    const QMutexLocker locker(&_mutex);
    QList<ClientStatusReportingRecord> records;
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("SELECT * FROM clientstatusreporting")) || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could not get records from clientstatusreporting:" << query.lastError().text();
        return records;
    }
    while (query.next()) {
        ClientStatusReportingRecord record;
        // Columns are fetched by name, so the SELECT * does not depend on their order in the
        // table.
        record._status = qint32(query.value(QStringLiteral("status")).toLongLong());
        record._name = query.value(QStringLiteral("name")).toByteArray();
        record._count = quint64(query.value(QStringLiteral("count")).toLongLong());
        record._lastOccurrence = quint64(query.value(QStringLiteral("lastOccurrence")).toLongLong());
        records.append(record);
    }
    return records;
}

// Empties the problem table only; the last report time and the names hash live in the other table
// and survive.
Result<void, QString> ClientStatusReportingDatabase::deleteClientStatusReportingRecords() const
{
    const QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("DELETE FROM clientstatusreporting")) || !query.exec()) {
        const QString errorText = query.lastError().text();
        qCWarning(lcClientStatusReportingDatabase) << "Could not delete records from clientstatusreporting:" << errorText;
        return errorText;
    }
    return {};
}

// An SQL failure and an absent key both come back as nullopt and differ only in the log. On a new
// database the absent key is normal, since the names hash is looked up before it was ever stored.
std::optional<QVariant> ClientStatusReportingDatabase::keyValue(const QString &key, const char *failedText, const char *missingText) const
{
    const QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    const bool prepared = query.prepare(QString::fromLatin1(selectValueSql));
    query.bindValue(QStringLiteral(":key"), key);
    if (!prepared || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << failedText << key;
        return std::nullopt;
    }
    if (!query.next()) {
        qCWarning(lcClientStatusReportingDatabase) << missingText << query.lastError().text();
        return std::nullopt;
    }
    return query.value(QStringLiteral("value"));
}

// The key is the table's primary key, so storing under an existing key replaces its value instead
// of adding a second row.
Result<void, QString> ClientStatusReportingDatabase::setKeyValue(const QString &key, const QVariant &value) const
{
    const QMutexLocker locker(&_mutex);
    QSqlQuery query(_database);
    const bool prepared = query.prepare(QString::fromLatin1(storeValueSql));
    query.bindValue(QStringLiteral(":key"), key);
    query.bindValue(QStringLiteral(":value"), value);
    if (!prepared || !query.exec())
        return query.lastError().text();
    return {};
}

// Gives 0 when no time was stored or the read failed, so callers see both as "never sent". The
// column holds text, which is parsed back into a number here.
quint64 ClientStatusReportingDatabase::getLastSentReportTimestamp() const
{
    const auto value = keyValue(lastSentReportTimestampKey,
        "Could not get last sent report timestamp from keyvalue table. No such record:",
        "Could not get last sent report timestamp from keyvalue table:");
    return value ? value->toULongLong() : 0;
}

// A failure is only logged, and the earlier time then stays in effect.
void ClientStatusReportingDatabase::setLastSentReportTimestamp(quint64 timestamp) const
{
    if (!setKeyValue(lastSentReportTimestampKey, timestamp)) {
        qCWarning(lcClientStatusReportingDatabase)
            << "Could not set last sent report timestamp from keyvalue table. No such record:" << lastSentReportTimestampKey;
    }
}

// Empty when nothing is stored, which can never equal the 32 hex digits of a computed hash.
QByteArray ClientStatusReportingDatabase::getStatusNamesHash() const
{
    const auto value = keyValue(statusNamesHashKey, "Could not get status names hash. No such record:", "Could not get status names hash:");
    return value ? value->toByteArray() : QByteArray();
}

Result<void, QString> ClientStatusReportingDatabase::setStatusNamesHash(const QByteArray &hash) const
{
    auto result = setKeyValue(statusNamesHashKey, hash);
    if (!result)
        qCWarning(lcClientStatusReportingDatabase) << "Could not set status names hash." << result.error();
    return result;
}

QList<QByteArray> ClientStatusReportingDatabase::getTableColumns(const QString &table) const
{
    QList<QByteArray> columns;
    QSqlQuery query(_database);
    // Table names cannot be bound; callers pass the names of this class's own tables.
    if (!query.prepare(QStringLiteral("PRAGMA table_info('%1');").arg(table)) || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase) << "Could get table columns" << query.lastError().text();
        return columns;
    }
    // Each row of table_info describes one column of the table, with the column's name at index 1.
    while (query.next())
        columns.append(query.value(1).toByteArray());
    return columns;
}

// Can be called repeatedly: an existing column counts as success and leaves the table alone, with
// no index made for it either. Names and type go into the SQL as plain text, so they must be fixed
// identifiers from the code.
bool ClientStatusReportingDatabase::addColumn(const QString &table, const QString &column, const QString &type, bool withIndex) const
{
    if (getTableColumns(table).contains(column.toLatin1()))
        return true;

    QSqlQuery query(_database);
    if (!query.prepare(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3;").arg(table, column, type)) || !query.exec()) {
        qCWarning(lcClientStatusReportingDatabase)
            << QStringLiteral("Failed to update table %1 structure: add %2 column").arg(table, column) << query.lastError().text();
        return false;
    }
    if (withIndex) {
        // The index is named after table and column, so a column "kind" of keyvalue would get
        // keyvalue_kind.
        if (!query.prepare(QStringLiteral("CREATE INDEX %1_%2 ON %1(%2);").arg(table, column)) || !query.exec()) {
            qCWarning(lcClientStatusReportingDatabase)
                << QStringLiteral("Failed to update table %1 structure: create index %2 column").arg(table, column)
                << query.lastError().text();
            return false;
        }
    }
    return true;
}

// Detects that the set of statuses differs from the one the stored rows were written with.
// Renaming, reordering, adding or removing a status changes the hash, and old rows could then
// carry numbers or names that mean something else.
bool ClientStatusReportingDatabase::updateStatusNamesHash() const
{
    QByteArray names;
    for (int i = 0; i < static_cast<int>(ClientStatusReportingStatus::Count); ++i)
        names += clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(i));
    // The number of statuses, now 7, is hashed as well, so a change in it shows even if the joined
    // names stay the same.
    names += QByteArray::number(static_cast<int>(ClientStatusReportingStatus::Count));
    const QByteArray hash = QCryptographicHash::hash(names, QCryptographicHash::Md5).toHex();

    if (getStatusNamesHash() == hash)
        return true;
    // The rows go before the new hash is stored. If either step fails, the old hash remains and
    // the next start tries again; the other order could leave old rows behind under a matching
    // hash.
    if (!deleteClientStatusReportingRecords())
        return false;
    return bool(setStatusNamesHash(hash));
}

} // namespace TWC
