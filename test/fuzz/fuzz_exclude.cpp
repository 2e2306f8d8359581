// Exclude lists: a list's bytes loaded as a sync folder's root list and as a
// sub-folder's own list, then paths checked against them the way the walk and
// the single-path check ask; the two must agree, and so must the engine with
// its plain name checks and with its expressions alone.
#include "fuzzcommon.h"

#include "trelm_exclude.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// A path a walk can meet: relative, without empty, "." or ".." parts.
bool walkable(const QString &path)
{
    if (path.isEmpty())
        return false;
    for (const QStringView part : QStringView(path).split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// What the walk decides: it asks about each folder on the way down, and about
// the entry itself only when none of them is excluded.
bool walkExcludes(ExcludedFiles &excluded, const QString &path, ItemType type)
{
    for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
        if (excluded.traversalPatternMatch(path.left(slash), ItemTypeDirectory) != TRELM_EXCLUDE_NONE)
            return true;
    }
    return excluded.traversalPatternMatch(path, type) != TRELM_EXCLUDE_NONE;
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
        // The second asks its expressions alone: both must answer alike, whatever the list and the path.
        ExcludedFiles excluded(folder.root), expressions(folder.root);
        expressions.setPlainNameChecks(false);
        for (ExcludedFiles *e : { &excluded, &expressions }) {
            e->setWildcardsMatchSlash(wildcardsMatchSlash);
            e->addExcludeFilePath(folder.rootList);
            e->reloadExcludeFiles();
        }
        for (const QString &path : std::as_const(paths)) {
            const QString fullPath = folder.root + path;
            const ItemType type = QFileInfo(fullPath).isDir() ? ItemTypeDirectory : ItemTypeFile;
            // The walk first: it reads the lists of the folders it enters, which the check then knows too.
            const bool walked = walkExcludes(excluded, path, type);
            const bool checked = excluded.isExcluded(fullPath, folder.root, false);
            if (walkable(path))
                FUZZ_CHECK(walked == checked);
            FUZZ_CHECK(walkExcludes(expressions, path, type) == walked);
            FUZZ_CHECK(expressions.isExcluded(fullPath, folder.root, false) == checked);
            for (const ItemType asked : { ItemTypeFile, ItemTypeDirectory })
                FUZZ_CHECK(excluded.traversalPatternMatch(path, asked) == expressions.traversalPatternMatch(path, asked));
            (void)excluded.isExcluded(fullPath, folder.root, true);
        }
    }
    return 0;
}
