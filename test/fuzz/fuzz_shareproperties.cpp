// The shared item's properties: a PROPFIND reply through PropfindJob::parseReply into a ShareModel, and a
// share-permissions text through ShareModel::sharePermissionsFromText; only the five permission bits count.
#include "fuzzcommon.h"

#include "filedetails/sharemodel.h"
#include "networkjobs.h"

#include <QCoreApplication>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_shareproperties";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);

    const QList<QByteArray> parts = FuzzInput::splitAtNul(data, size);
    // Without an account the model asks nothing and lists nothing; the reply comes in as the job hands it over.
    ShareModel model;
    if (const std::optional<QVariantMap> reply = PropfindJob::parseReply(parts.value(0))) {
        QMetaObject::invokeMethod(&model, "slotPropfindReceived", Qt::DirectConnection, Q_ARG(QVariantMap, *reply));
        FUZZ_CHECK(!model.fetchOngoing());
        FUZZ_CHECK(model.rowCount() == 0);
        const int bits = ShareModel::sharePermissionsFromText(reply->value(QStringLiteral("share-permissions")).toString());
        FUZZ_CHECK(model.canShare() == bool(bits & 16));
    }
    const int bits = ShareModel::sharePermissionsFromText(QString::fromUtf8(parts.value(1)));
    FUZZ_CHECK(bits >= 0 && bits <= 31);
    return 0;
}
