#pragma once

#include "veldorasynclib.h"

#include <QByteArray>
#include <QLoggingCategory>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcClientStatusReportingCommon)

/** A sync problem the server may ask to be told about. */
enum class ClientStatusReportingStatus : qint32 {
    DownloadCaseClash = 0,
    DownloadInvalidCharacters,
    DownloadServerError,
    HydrationFailure,
    EncryptionError,
    UploadServerError,
    UploadVirusDetected,
    Count,
};

/** The status's name as the database and the report key it; empty for an invalid status. */
VELDORASYNC_EXPORT QByteArray clientStatusstatusStringFromNumber(const ClientStatusReportingStatus status);

} // namespace TWC
