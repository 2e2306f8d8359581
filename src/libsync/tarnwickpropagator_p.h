#pragma once

#include "veldorasynclib.h"

#include "syncfileitem.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPair>
#include <QString>

namespace TWC {

class AbstractNetworkJob;

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

// Local free-space limits in bytes, each read once per process from the
// environment; a missing or unparsable value gives the default.
VELDORASYNC_EXPORT qint64 freeSpaceLimit();
// Never below 0 nor above freeSpaceLimit().
VELDORASYNC_EXPORT qint64 criticalFreeSpaceLimit();

enum DiskSpaceResult {
    DiskSpaceOk = 0,
    // The running downloads would leave less than freeSpaceLimit().
    DiskSpaceFailure = 1,
    // Less than criticalFreeSpaceLimit() is free now.
    DiskSpaceCritical = 2,
};

// For the sync folder `localPath` while running downloads have
// `committedDiskSpace` bytes still to write. A free space that cannot be
// determined counts as enough.
VELDORASYNC_EXPORT DiskSpaceResult diskSpaceCheck(const QString &localPath, qint64 committedDiskSpace);

// True when `relativePath` below the sync folder `localPath` exists only in
// other letter case. Only a case-preserving file system can have that clash.
VELDORASYNC_EXPORT bool localFileNameClash(const QString &localPath, const QString &relativePath);
// The full path of the entry a lookup of `relativePath` ignoring case finds under another name, or empty.
VELDORASYNC_EXPORT QString caseClashingEntry(const QString &localPath, const QString &relativePath);
// True when the folder holds two entries whose names differ from
// `relativePath`'s only in case: where lookups ignore case, neither of them
// can be reached reliably by name.
VELDORASYNC_EXPORT bool hasCaseClashAccessibilityProblem(const QString &localPath, const QString &relativePath);

// How the transfer jobs read a finished reply: one classification of failures,
// one ETag rule and one reading of the server's exception for all of them.

// The status of an item whose request failed with this error and HTTP status; sets *anotherSyncNeeded on a lock.
VELDORASYNC_EXPORT SyncFileItem::Status classifyError(QNetworkReply::NetworkError nerror, int httpCode,
    bool *anotherSyncNeeded = nullptr, const QByteArray &errorBody = QByteArray());

// The file's ETag as the server reports it: TW-ETag before ETag, both without quotes.
VELDORASYNC_EXPORT QByteArray getEtagFromReply(QNetworkReply *reply);

// Copies what every finished request tells of its item: HTTP status, response time and request id.
VELDORASYNC_EXPORT void storeReplyDetails(SyncFileItem &item, AbstractNetworkJob &job);

// The exception name and message of a 400, 403 or 415 error body; the body stays unread.
VELDORASYNC_EXPORT QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply);

} // namespace TWC
