// Exclude lists: a list's bytes loaded as a sync folder's root list and as a
// sub-folder's own list, then paths checked against them the way the walk and
// the single-path check ask.
#include "fuzzcommon.h"

#include "trelm_exclude.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {
// The sync folder: a root list and a sub-folder "sub" with its own list.
struct SyncFolder
{
    QTemporaryDir dir;
    QString root = dir.path() + QLatin1Char('/');
    QString rootList = root + QStringLiteral("sync-exclude.lst");
    QString subList = root + QStringLiteral("sub/.sync-exclude.lst");
    SyncFolder() { QDir(root).mkpath(QStringLiteral("sub")); }
};

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(content) == content.size());
}

// Paths to check when the input names none.
const QStringList defaultPaths = {
    QStringLiteral("file.txt"), QStringLiteral("sub/file.tmp"), QStringLiteral("sub/deep/.~lock.doc#"),
    QStringLiteral("a/b/c/Thumbs.db"), QStringLiteral("sub/x[1]/y z/~$report.docx"),
};
constexpr qsizetype maxPaths = 16;
constexpr qsizetype maxPathLength = 512;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static SyncFolder folder;

    // The list, and after a NUL the paths to check, one a line.
    const QList<QByteArray> parts = FuzzInput::splitAtNul(data, size);
    QStringList paths;
    for (const QByteArray &line : parts.at(1).split('\n')) {
        if (!line.isEmpty() && line.size() <= maxPathLength && paths.size() < maxPaths)
            paths.append(QString::fromUtf8(line));
    }
    if (paths.isEmpty())
        paths = defaultPaths;

    writeFile(folder.rootList, parts.at(0));
    writeFile(folder.subList, parts.at(0));

    for (const bool wildcardsMatchSlash : { true, false }) {
        ExcludedFiles excluded(folder.root);
        excluded.setWildcardsMatchSlash(wildcardsMatchSlash);
        excluded.addExcludeFilePath(folder.rootList);
        excluded.reloadExcludeFiles();
        for (const QString &path : std::as_const(paths)) {
            (void)excluded.isExcluded(folder.root + path, folder.root, wildcardsMatchSlash);
            // The walk asks about each folder on the way down before the entry itself.
            for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1))
                excluded.traversalPatternMatch(path.left(slash), ItemTypeDirectory);
            excluded.traversalPatternMatch(path, ItemTypeFile);
        }
    }
    return 0;
}
