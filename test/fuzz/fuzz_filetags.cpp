// A file's tags: a PROPFIND reply through PropfindJob::parseReply into a FileTagModel, its rows and
// the overflow text at each limit; and a journal file id through FileActivityListModel::objectIdOf.
#include "fuzzcommon.h"

#include "filedetails/fileactivitylistmodel.h"
#include "filedetails/filetagmodel.h"
#include "networkjobs.h"

#include <QCoreApplication>

#include <cstdlib>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_filetags";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);

    const QList<QByteArray> parts = FuzzInput::splitAtNul(data, size);
    // Without an account the model asks nothing; the reply comes in as the job would hand it over.
    FileTagModel model { QString(), AccountPtr() };
    if (const std::optional<QVariantMap> reply = PropfindJob::parseReply(parts.value(0))) {
        QMetaObject::invokeMethod(&model, "processFileTagRequestFinished", Qt::DirectConnection, Q_ARG(QVariantMap, *reply));
        for (int limit : {0, 1, 3, model.totalTags(), model.totalTags() + 1}) {
            model.setMaxTags(limit);
            const int rows = model.rowCount();
            if (rows < 0 || rows > model.totalTags() || (limit > 0 && rows > limit))
                std::abort();
            for (int row = 0; row < rows; ++row)
                (void)model.data(model.index(row), Qt::DisplayRole);
            if (limit <= 0 || limit >= model.totalTags()) {
                if (!model.overflowTagsString().isEmpty())
                    std::abort();
            }
        }
    }
    const int objectId = FileActivityListModel::objectIdOf(parts.value(1));
    if (objectId < -1)
        std::abort();
    return 0;
}
