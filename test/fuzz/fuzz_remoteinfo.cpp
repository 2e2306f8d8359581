// The entries of a folder listing as discovery and the sync items read them:
// every property of a server entry turned into its remote information.
#include "fuzzcommon.h"

#include "discoveryphase.h"
#include "networkjobs.h"
#include "syncfileitem.h"

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString expectedPath = QStringLiteral("/remote.php/dav/files/alice/Documents");

    LsColXMLParser parser;
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, [&](const QString &name, const QMap<QString, QString> &properties) {
        for (const auto algorithm : { RemotePermissions::MountedPermissionAlgorithm::FromMountRootProperty,
                 RemotePermissions::MountedPermissionAlgorithm::KeepMountedFlags }) {
            RemoteInfo info;
            propertyMapToRemoteInfo(properties, algorithm, info);
            SyncFileItem::fromProperties(name.mid(expectedPath.size() + 1), properties, algorithm);
        }
    });
    QHash<QString, ExtraFolderInfo> folderInfos;
    parser.parse(FuzzInput::bytes(data, size), &folderInfos, expectedPath);
    return 0;
}
