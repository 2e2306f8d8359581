/*
 * Turns a reported sync problem into a named, timestamped record and stores it in the account's
 * database. The constructor builds the name table, the database and the network reporter in that
 * order, and reporting does nothing unless all three succeeded.
 */
#include "clientstatusreporting.h"

#include "clientstatusreportingdatabase.h"
#include "clientstatusreportingnetwork.h"
#include "clientstatusreportingrecord.h"

#include <QDateTime>

namespace TWC {

Q_LOGGING_CATEGORY(lcClientStatusReporting, "quillmere.sync.clientstatusreporting", QtInfoMsg)

ClientStatusReporting::ClientStatusReporting(Account *account)
{
    for (int i = 0; i < static_cast<int>(ClientStatusReportingStatus::Count); ++i) {
        const QByteArray name = clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(i));
        if (!name.isEmpty())
            _statusStrings[i] = name;
    }
    // All seven statuses, 0 to 6, need a name; a single empty one leaves six entries and keeps
    // reporting off.
    if (_statusStrings.size() < static_cast<int>(ClientStatusReportingStatus::Count))
        return;

    _database = QSharedPointer<ClientStatusReportingDatabase>::create(account);
    if (!_database->isInitialized())
        return;

    _reporter = std::make_unique<ClientStatusReportingNetwork>(account, _database);
    _isInitialized = _reporter->isInitialized();
}

// Defined here because the unique_ptr needs the complete reporter type to delete it.
ClientStatusReporting::~ClientStatusReporting() = default;

void ClientStatusReporting::reportClientStatus(const ClientStatusReportingStatus status) const
{
    if (!_isInitialized)
        return;
    // The unsigned cast catches negative values too: -1 becomes 4294967295, far above the last
    // status, 6. A status added after that one needs this bound moved.
    if (static_cast<quint32>(status) > static_cast<quint32>(ClientStatusReportingStatus::UploadVirusDetected)) {
        qCWarning(lcClientStatusReporting) << "Trying to report invalid status:" << static_cast<qint32>(status);
        return;
    }

    ClientStatusReportingRecord record;
    record._name = _statusStrings.value(static_cast<int>(status));
    record._status = static_cast<qint32>(status);
    record._lastOccurrence = quint64(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch());
    const auto result = _database->setClientStatusReportingRecord(record);
    if (!result)
        qCWarning(lcClientStatusReporting) << "Could not report client status:" << result.error();
}

} // namespace TWC
