// Hovercard answers: the actions of a hovercard reply.
#include "fuzzcommon.h"

#include "ocsprofileconnector.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument json = QJsonDocument::fromJson(FuzzInput::bytes(data, size));
    const Hovercard hovercard = OcsProfileConnector::readHovercard(json);

    const QJsonArray actions =
        json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(QLatin1String("actions")).toArray();
    qsizetype objects = 0;
    for (const QJsonValue &action : actions)
        objects += action.isObject() ? 1 : 0;
    FUZZ_CHECK(qsizetype(hovercard._actions.size()) == objects);
    for (const HovercardAction &action : hovercard._actions)
        FUZZ_CHECK(action._icon.isNull()); // nothing cached without an application
    return 0;
}
