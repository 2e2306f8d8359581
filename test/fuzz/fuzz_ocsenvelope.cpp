// The OCS envelope of the tray program's OCS jobs: the status code and message of any answer.
#include "fuzzcommon.h"

#include "filedetails/ocsjob.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument json = QJsonDocument::fromJson(FuzzInput::bytes(data, size));
    QString message = QStringLiteral("stale");
    const int code = OcsJob::getJsonReturnCode(json, message);
    const QJsonValue meta = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("meta"));
    // No envelope, no code and no message.
    if (!meta.isObject())
        FUZZ_CHECK(code == 0 && message.isEmpty());
    return 0;
}
