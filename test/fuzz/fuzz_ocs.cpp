// OCS replies: the status code of a JSON or XML answer, the login-flow verdict
// of a capabilities answer, and the status.php object of a server probe with
// the server version the account reads from it.
#include "fuzzcommon.h"

#include "account.h"
#include "checkserverjob.h"
#include "determineauthtypejob.h"
#include "jsonapijob.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <climits>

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
    CheckServerJob::versionString(status);

    static const AccountPtr account = Account::create();
    account->setServerVersion(CheckServerJob::version(status));
    const int version = account->serverVersionInt();
    FUZZ_CHECK(version >= 0 && version <= Account::makeServerVersion(INT_MAX, INT_MAX, INT_MAX));
    return 0;
}
