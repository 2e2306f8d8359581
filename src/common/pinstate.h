#pragma once

#include "trelmlib.h"

#include <QObject>

namespace TWC {

Q_NAMESPACE_EXPORT(TRELM_EXPORT)

// What the user wants kept on disk for an item; stored per path in the journal.
enum class PinState {
    Inherited = 0,
    AlwaysLocal = 1,
    OnlineOnly = 2,
    Unspecified = 3,
    Excluded = 4,
};
Q_ENUM_NS(PinState)

// What actually is on disk for an item or subtree, combined with the wish.
enum class VfsItemAvailability {
    AlwaysLocal = 0,
    AllHydrated = 1,
    Mixed = 2,
    AllDehydrated = 3,
    OnlineOnly = 4,
};
Q_ENUM_NS(VfsItemAvailability)

} // namespace TWC

Q_DECLARE_METATYPE(TWC::PinState)
Q_DECLARE_METATYPE(TWC::VfsItemAvailability)
