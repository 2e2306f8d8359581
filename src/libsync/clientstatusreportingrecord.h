#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace TWC {

/** One kind of sync problem with how often and when it last happened. */
struct ClientStatusReportingRecord
{
    QByteArray _name;
    qint32 _status = -1;
    quint64 _count = 1;
    quint64 _lastOccurrence = 0; // milliseconds since the epoch, UTC

    bool isValid() const { return _status >= 0 && !_name.isEmpty() && _lastOccurrence > 0; }
};

} // namespace TWC
