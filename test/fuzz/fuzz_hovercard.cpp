// Hovercard answers: the actions of a hovercard reply.
#include "fuzzcommon.h"

#include "ocsprofileconnector.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace TWC;

namespace {

// Actions hold pixmaps, which want the application the programs always have.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz_hovercard";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(argc, argv);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureApplication();
    const QJsonDocument json = QJsonDocument::fromJson(FuzzInput::bytes(data, size));
    const Hovercard hovercard = OcsProfileConnector::readHovercard(json);

    const QJsonArray actions =
        json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(QLatin1String("actions")).toArray();
    qsizetype objects = 0;
    for (const QJsonValue &action : actions)
        objects += action.isObject() ? 1 : 0;
    FUZZ_CHECK(qsizetype(hovercard._actions.size()) == objects);
    for (const HovercardAction &action : hovercard._actions)
        FUZZ_CHECK(action._icon.isNull()); // nothing is in the cache of a fresh process
    return 0;
}
