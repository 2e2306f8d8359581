// Group-folder replies: User::groupFoldersFromReply gives entries the folder menu can show, or a reason.
#include "fuzzcommon.h"

#include "tray/user.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = FuzzInput::bytes(data, size);
    const GroupFolderList list = User::groupFoldersFromReply(body);
    if (!list.error.isEmpty()) {
        FUZZ_CHECK(list.folders.isEmpty() && list.unreadable == 0);
        return 0;
    }
    // Every entry of the reply is a folder or counted as unreadable.
    const QJsonObject folders = QJsonDocument::fromJson(body).object().value(QLatin1String("ocs")).toObject()
                                    .value(QLatin1String("data")).toObject();
    FUZZ_CHECK(list.folders.size() + list.unreadable == folders.size());
    for (qsizetype i = 0; i < list.folders.size(); ++i) {
        const TrayFolderInfo &info = list.folders.at(i);
        FUZZ_CHECK(info.isGroupFolder());
        FUZZ_CHECK(!info.name.isEmpty() && !info.name.contains(QLatin1Char('/')));
        FUZZ_CHECK(info.fullPath.contains(info.name) && !info.parentPath.startsWith(QLatin1Char('/')));
        FUZZ_CHECK(i == 0 || !(info.fullPath < list.folders.at(i - 1).fullPath));
    }
    return 0;
}
