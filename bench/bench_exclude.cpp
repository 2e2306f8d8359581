// 100 000 paths of the benchmark tree through the walk's exclude check with
// the shipped system list and 20 user patterns, against one plain
// QRegularExpression match per path.
#include "benchtree.h"
#include "trelm_exclude.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString systemList = QCoreApplication::applicationDirPath() + QStringLiteral("/sync-exclude.lst");
    if (!QFile::exists(systemList)) {
        std::fprintf(stderr, "no system exclude list at %s\n", qPrintable(systemList));
        return 1;
    }
    const QStringList userPatterns = {
        "*.log", "*.bak", "build/", "node_modules/", "*.o", "*.obj", ".cache/", "Desktop/private/", "*.iso", "]*.lock",
        "cache-*", "*.pyc", "__pycache__/", "target/", "*.class", "dist/", "docs/*.pdf", "*.zip.partial", "tmp[0-9]*", "*.aux",
    };

    QTemporaryDir tmp;
    const QString root = tmp.path() + QLatin1Char('/');
    ExcludedFiles excluded(root);
    excluded.addExcludeFilePath(systemList);
    excluded.reloadExcludeFiles();
    for (const auto &p : userPatterns)
        excluded.addManualExclude(p);

    struct Item
    {
        QString path;
        ItemType type;
    };
    QList<Item> items;
    for (int d = 0; d < BenchTree::folders; ++d) {
        const QString folder = BenchTree::folderName(d);
        items.append({ folder, ItemTypeDirectory });
        for (int f = 0; f < BenchTree::filesPerFolder; ++f)
            items.append({ folder + QLatin1Char('/') + BenchTree::fileName(d, f), ItemTypeFile });
    }

    QRegularExpression plain(QStringLiteral("(?:^|/)(?:[^/]*\\.log|[^/]*\\.bak|build|[^/]*\\.o|[^/]*\\.tmp)$"));
    plain.optimize();

    double ours = 1e300, baseline = 1e300;
    long excludedCount = 0, plainCount = 0;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        excludedCount = 0;
        for (const auto &item : items)
            excludedCount += excluded.traversalPatternMatch(item.path, item.type) != TRELM_EXCLUDE_NONE;
        ours = std::min(ours, t.nsecsElapsed() / 1e6);

        t.restart();
        plainCount = 0;
        for (const auto &item : items)
            plainCount += plain.match(item.path).hasMatch();
        baseline = std::min(baseline, t.nsecsElapsed() / 1e6);
    }
    const double n = items.size();
    BenchTree::printFigure("traversalPatternMatch, 100k paths", ours, baseline, "ms");
    std::printf("%-40s %12.0f paths/s (%ld of %.0f excluded); plain match %.0f paths/s\n", "traversalPatternMatch rate",
        n / (ours / 1000), excludedCount, n, n / (baseline / 1000));
    (void)plainCount;
    return 0;
}
