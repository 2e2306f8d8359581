// The depth-0 PROPFIND reply of one item: its properties, tags and system tags.
#include "fuzzcommon.h"

#include "networkjobs.h"

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto values = PropfindJob::parseReply(FuzzInput::bytes(data, size));
    if (values) {
        for (auto it = values->cbegin(); it != values->cend(); ++it)
            FUZZ_CHECK(!it.key().isEmpty());
    }
    return 0;
}
