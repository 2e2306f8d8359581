#pragma once

#include "veldorasynclib.h"

#include <QObject>

namespace TWC {

// The outcome of one folder's sync run. Only the status exists so far; the
// counters and first items come with the sync engine.
class VELDORASYNC_EXPORT SyncResult
{
    Q_GADGET
public:
    enum Status {
        Undefined = 0,
        NotYetStarted = 1,
        SyncPrepare = 2,
        SyncRunning = 3,
        SyncAbortRequested = 4,
        Success = 5,
        Problem = 6,
        Error = 7,
        SetupError = 8,
        Paused = 9,
    };
    Q_ENUM(Status)
};

} // namespace TWC
