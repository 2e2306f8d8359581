// The reply of a bulk upload: the top-level object and the etag of each entry.
#include "fuzzcommon.h"

#include "accessmanager.h"
#include "bulkpropagatorjob.h"

#include <QJsonObject>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonObject reply = BulkPropagatorJob::parseReply(FuzzInput::bytes(data, size));
    for (auto it = reply.constBegin(); it != reply.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QByteArray etag = BulkPropagatorJob::getEtagFromJsonReply(entry);
        // The first of the three members that names an etag, in the vendor's, then the plain spellings.
        QByteArray expected;
        for (const char *name : { "TW-ETag", "ETag", "etag" }) {
            if (expected.isEmpty())
                expected = parseEtag(entry.value(QLatin1String(name)).toString().toLatin1().constData());
        }
        FUZZ_CHECK(etag == expected);
    }
    return 0;
}
