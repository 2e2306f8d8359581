// The depth-1 multistatus reader of folder listings.
#include "fuzzcommon.h"

#include "networkjobs.h"
#include "utility.h"

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The folder the seed listings answer for.
    static const QString expectedPath = QStringLiteral("/remote.php/dav/files/alice/Documents");

    auto insideListedFolder = [](const QString &path) {
        return path == expectedPath || path.startsWith(expectedPath + QLatin1Char('/'));
    };

    LsColXMLParser parser;
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, [&](const QString &name, const QMap<QString, QString> &) {
        FUZZ_CHECK(insideListedFolder(name));
        FUZZ_CHECK(!name.contains(QLatin1String("/../")) && !name.endsWith(QLatin1String("/..")));
    });
    QObject::connect(&parser, &LsColXMLParser::directoryListingSubfolders, [&](const QStringList &folders) {
        for (const QString &folder : folders)
            FUZZ_CHECK(insideListedFolder(Utility::noTrailingSlashPath(folder)));
    });

    QHash<QString, ExtraFolderInfo> folderInfos;
    parser.parse(FuzzInput::bytes(data, size), &folderInfos, expectedPath);
    for (auto it = folderInfos.cbegin(); it != folderInfos.cend(); ++it)
        FUZZ_CHECK(insideListedFolder(Utility::noTrailingSlashPath(it.key())));
    return 0;
}
