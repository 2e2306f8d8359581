/*
 * Declares the entry point for reporting sync problems, which shares one database between itself
 * and a network reporter.
 */
#pragma once

#include "veldorasynclib.h"

#include "clientstatusreportingcommon.h"

#include <QByteArray>
#include <QHash>
#include <QLoggingCategory>
#include <QSharedPointer>

#include <memory>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcClientStatusReporting)

class Account;
class ClientStatusReportingDatabase;
class ClientStatusReportingNetwork;

/** Records an account's sync problems for the daily report; exists while the server asks for reports. */
class VELDORASYNC_EXPORT ClientStatusReporting
{
public:
    explicit ClientStatusReporting(Account *account);
    ~ClientStatusReporting();
    ClientStatusReporting(const ClientStatusReporting &) = delete;
    ClientStatusReporting &operator=(const ClientStatusReporting &) = delete;

    void reportClientStatus(const ClientStatusReportingStatus status) const;

private:
    // Stays false when a construction step fails; reportClientStatus() then returns without a
    // record or a log line.
    bool _isInitialized = false;
    QHash<int, QByteArray> _statusStrings;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    // Declared last, so it is destroyed before this object drops its own reference to the
    // database.
    std::unique_ptr<ClientStatusReportingNetwork> _reporter;
};

} // namespace TWC
