#include "pinstate.h"

namespace {
const int pinStateMetaTypes = [] {
    qRegisterMetaType<TWC::PinState>("TWC::PinState");
    qRegisterMetaType<TWC::VfsItemAvailability>("TWC::VfsItemAvailability");
    return 0;
}();
}
