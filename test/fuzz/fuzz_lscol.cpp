// The depth-1 multistatus reader of folder listings, fed the reply whole and
// as its bytes arrive: both must come to the same verdict, and to the same
// listing when it is valid.
#include "fuzzcommon.h"

#include "networkjobs.h"
#include "utility.h"

using namespace TWC;

namespace {
// The folder the seed listings answer for.
const QString expectedPath = QStringLiteral("/remote.php/dav/files/alice/Documents");

bool insideListedFolder(const QString &path)
{
    return path == expectedPath || path.startsWith(expectedPath + QLatin1Char('/'));
}

// What one parse reported, in order.
struct Outcome
{
    bool ok = false;
    QList<std::pair<QString, QMap<QString, QString>>> entries;
    QStringList subfolders;
    QHash<QString, ExtraFolderInfo> folderInfos;
};

Outcome parse(const QByteArray &xml, qsizetype pieceSize)
{
    Outcome outcome;
    LsColXMLParser parser;
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, [&](const QString &name, const QMap<QString, QString> &properties) {
        FUZZ_CHECK(insideListedFolder(name));
        FUZZ_CHECK(!name.contains(QLatin1String("/../")) && !name.endsWith(QLatin1String("/..")));
        outcome.entries.append({ name, properties });
    });
    QObject::connect(&parser, &LsColXMLParser::directoryListingSubfolders, [&](const QStringList &folders) {
        for (const QString &folder : folders)
            FUZZ_CHECK(insideListedFolder(Utility::noTrailingSlashPath(folder)));
        outcome.subfolders = folders;
    });
    if (pieceSize <= 0) {
        outcome.ok = parser.parse(xml, &outcome.folderInfos, expectedPath);
    } else {
        parser.begin(&outcome.folderInfos, expectedPath);
        bool fed = true;
        for (qsizetype done = 0; done < xml.size() && fed; done += pieceSize)
            fed = parser.feed(xml.mid(done, pieceSize));
        outcome.ok = parser.end() && fed;
    }
    for (auto it = outcome.folderInfos.cbegin(); it != outcome.folderInfos.cend(); ++it)
        FUZZ_CHECK(insideListedFolder(Utility::noTrailingSlashPath(it.key())));
    return outcome;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml = FuzzInput::bytes(data, size);
    const Outcome whole = parse(xml, 0);
    // Pieces of a size the input picks, down to single bytes.
    const Outcome streamed = parse(xml, 1 + qsizetype(qHash(xml) % 97));
    FUZZ_CHECK(whole.ok == streamed.ok);
    // A reply that fails may have been read to a different point when the failure showed.
    if (!whole.ok)
        return 0;
    FUZZ_CHECK(whole.entries == streamed.entries);
    FUZZ_CHECK(whole.subfolders == streamed.subfolders);
    FUZZ_CHECK(whole.folderInfos.keys().size() == streamed.folderInfos.keys().size());
    for (auto it = whole.folderInfos.cbegin(); it != whole.folderInfos.cend(); ++it) {
        FUZZ_CHECK(streamed.folderInfos.contains(it.key()));
        FUZZ_CHECK(streamed.folderInfos.value(it.key()).fileId == it->fileId);
        FUZZ_CHECK(streamed.folderInfos.value(it.key()).size == it->size);
    }
    return 0;
}
