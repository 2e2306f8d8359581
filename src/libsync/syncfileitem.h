#pragma once

#include "veldorasynclib.h"

#include <QObject>

namespace TWC {

/** One entry of a sync run. So far only the lock states the lock jobs share with it. */
class VELDORASYNC_EXPORT SyncFileItem
{
    Q_GADGET
public:
    enum class LockStatus {
        UnlockedItem = 0,
        LockedItem = 1,
    };
    Q_ENUM(LockStatus)

    enum class LockOwnerType : int {
        UserLock = 0,
        AppLock = 1,
        TokenLock = 2,
    };
    Q_ENUM(LockOwnerType)
};

} // namespace TWC
