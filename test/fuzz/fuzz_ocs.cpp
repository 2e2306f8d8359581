// OCS replies: the status code of a JSON or XML answer, the login-flow verdict
// of a capabilities answer, and the status.php object of a server probe.
#include "fuzzcommon.h"

#include "checkserverjob.h"
#include "determineauthtypejob.h"
#include "jsonapijob.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = FuzzInput::bytes(data, size);
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);

    for (const int httpStatus : { 200, 304 })
        JsonApiJob::ocsStatusCode(body, httpStatus, json);
    for (const bool loginFlowV2Forced : { false, true })
        DetermineAuthTypeJob::capabilitiesVerdict(json, 200, loginFlowV2Forced);

    const QJsonObject status = json.object();
    CheckServerJob::installed(status);
    CheckServerJob::version(status);
    CheckServerJob::versionString(status);
    return 0;
}
