// Sharee search replies through ShareeModel::parseSharees: no sharee of the block list comes back, and
// none stands for the search-globally row.
#include "fuzzcommon.h"

#include "filedetails/shareemodel.h"

#include <QJsonDocument>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QList<ShareePtr> blocklist{ShareePtr::create(QStringLiteral("alice"), QStringLiteral("Alice"), Sharee::User),
        ShareePtr::create(QStringLiteral("team"), QStringLiteral("Team"), Sharee::Group)};
    const QJsonDocument json = QJsonDocument::fromJson(FuzzInput::bytes(data, size));
    for (const ShareePtr &sharee : ShareeModel::parseSharees(json, blocklist)) {
        FUZZ_CHECK(sharee);
        for (const ShareePtr &blocked : blocklist)
            FUZZ_CHECK(!(blocked->type() == sharee->type() && blocked->shareWith() == sharee->shareWith()));
        FUZZ_CHECK(sharee->iconUrlColoured().isEmpty());
        sharee->format();
    }
    return 0;
}
