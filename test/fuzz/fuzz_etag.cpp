// Etags: the header forms, the stored form and the getetag of a multistatus reply.
#include "fuzzcommon.h"

#include "accessmanager.h"
#include "networkjobs.h"
#include "utility.h"

#include <QBuffer>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = FuzzInput::bytes(data, size);

    Utility::normalizeEtag(input);

    // A copy ends in a NUL: the header arrives as a C string and is read up to its first NUL.
    QByteArray copy(input.constData(), input.size());
    parseEtag(copy.constData());

    QBuffer reply(&copy);
    reply.open(QIODevice::ReadOnly);
    RequestEtagJob::etagFromReply(&reply);
    return 0;
}
