/*
 * Maps each status to the fixed text under which it is stored and counted. The database hashes
 * these texts at start-up, so changing one makes it drop the records stored so far.
 */
#include "clientstatusreportingcommon.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcClientStatusReportingCommon, "quillmere.sync.clientstatusreportingcommon", QtInfoMsg)

QByteArray clientStatusstatusStringFromNumber(const ClientStatusReportingStatus status)
{
    // With no default label, compilers can warn when a new status lacks a name.
    switch (status) {
    case ClientStatusReportingStatus::DownloadCaseClash:
        return QByteArrayLiteral("DownloadError.CONFLICT_CASECLASH");
    case ClientStatusReportingStatus::DownloadInvalidCharacters:
        return QByteArrayLiteral("DownloadError.CONFLICT_INVALID_CHARACTERS");
    case ClientStatusReportingStatus::DownloadServerError:
        return QByteArrayLiteral("DownloadError.SERVER_ERROR");
    case ClientStatusReportingStatus::HydrationFailure:
        return QByteArrayLiteral("DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE");
    case ClientStatusReportingStatus::EncryptionError:
        return QByteArrayLiteral("E2EeError.General");
    case ClientStatusReportingStatus::UploadServerError:
        return QByteArrayLiteral("UploadError.SERVER_ERROR");
    case ClientStatusReportingStatus::UploadVirusDetected:
        return QByteArrayLiteral("UploadResult.VIRUS_DETECTED");
    // Count is a bound and not a status, so it shares the warning and the empty result with values
    // outside the enum.
    case ClientStatusReportingStatus::Count:
        break;
    }
    qCWarning(lcClientStatusReportingCommon) << "Invalid status:" << static_cast<qint32>(status);
    return {};
}

} // namespace TWC
