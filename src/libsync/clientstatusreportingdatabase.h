#pragma once

#include "veldorasynclib.h"

#include "clientstatusreportingrecord.h"
#include "result.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QRecursiveMutex>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <optional>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcClientStatusReportingDatabase)

class Account;

/**
 * The sync problems of one account waiting to be reported, with the time of the
 * last report, in an SQLite file of the account's own. The connection belongs to
 * this object alone.
 */
class VELDORASYNC_EXPORT ClientStatusReportingDatabase
{
public:
    explicit ClientStatusReportingDatabase(const Account *account);
    ~ClientStatusReportingDatabase();
    ClientStatusReportingDatabase(const ClientStatusReportingDatabase &) = delete;
    ClientStatusReportingDatabase &operator=(const ClientStatusReportingDatabase &) = delete;

    Result<void, QString> setClientStatusReportingRecord(const ClientStatusReportingRecord &record) const;
    QList<ClientStatusReportingRecord> getClientStatusReportingRecords() const;
    Result<void, QString> deleteClientStatusReportingRecords() const;

    quint64 getLastSentReportTimestamp() const;
    void setLastSentReportTimestamp(quint64 timestamp) const;

    QByteArray getStatusNamesHash() const;
    Result<void, QString> setStatusNamesHash(const QByteArray &hash) const;

    QList<QByteArray> getTableColumns(const QString &table) const;
    bool addColumn(const QString &table, const QString &column, const QString &type, bool withIndex) const;

    bool isInitialized() const { return _isInitialized; }

    /** The file of the account's database; the override, when set, wins. */
    static QString makeDbPath(const Account *account);
    /** Every database of the process opens this path when it is not empty. */
    static QString dbPathOverride;

private:
    bool updateStatusNamesHash() const;
    // The value under key; nothing, logged with failedText and the key or missingText and the SQL error, else.
    std::optional<QVariant> keyValue(const QString &key, const char *failedText, const char *missingText) const;
    Result<void, QString> setKeyValue(const QString &key, const QVariant &value) const;

    QSqlDatabase _database;
    bool _isInitialized = false;
    mutable QRecursiveMutex _mutex;
};

} // namespace TWC
