// The body of a LOCK or UNLOCK reply, as the file lock job reads it.
#include "fuzzcommon.h"

#include "lockfilejobs.h"

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    LockFileJob::parseReply(FuzzInput::bytes(data, size));
    return 0;
}
