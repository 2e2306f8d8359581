#pragma once

#include "cfapi.h"

#include <QFuture>
#include <QString>

// The operating-system side that tests drive: reads of placeholders by any
// process, cancellations and notifications, delivered to the callbacks of the
// connected sync root on threads of their own.
namespace TWC::Platform::CloudFiles::Simulated {

struct Read {
    // 0 when the read needed no fetch or could not start one.
    CF_TRANSFER_KEY transferKey = 0;
    // True once the range has arrived; false when the read failed.
    QFuture<bool> result;
};

// A read of [offset, offset + length) of `path` by process `pid`. A range of
// a hydrated file resolves at once.
TRELM_EXPORT Read requestRead(
    const QString &path, qint64 offset, qint64 length, quint32 pid, const QString &appId = QString());
// CANCEL_FETCH_DATA from another thread; the read fails.
TRELM_EXPORT void cancel(CF_TRANSFER_KEY transferKey);
// The log-only notifications.
TRELM_EXPORT void notifyOpen(const QString &path, quint32 pid, const QString &appId = QString());
TRELM_EXPORT void notifyClose(const QString &path, quint32 pid, const QString &appId = QString());
TRELM_EXPORT void validate(
    const QString &path, qint64 offset, qint64 length, quint32 pid, const QString &appId = QString());

} // namespace TWC::Platform::CloudFiles::Simulated
