// 100 000 paths of the benchmark tree through the walk's exclude check with
// the shipped system list and 20 user patterns, against a plain match of the
// same patterns: each turned into an expression by Qt's own glob conversion,
// joined, one match of the name and one of the path per entry. Then the same
// walk check and the single-path check (isExcluded, as the selective-sync tree
// asks it of 5 000 listed folders) against the same engine with its plain name
// checks off, every pattern through its joined expressions.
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
    ExcludedFiles excluded(root), expressionsOnly(root);
    expressionsOnly.setPlainNameChecks(false);
    for (ExcludedFiles *e : { &excluded, &expressionsOnly }) {
        e->addExcludeFilePath(systemList);
        e->reloadExcludeFiles();
        for (const auto &p : userPatterns)
            e->addManualExclude(p);
    }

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

    // The baseline takes the patterns as the list reader left them.
    QStringList namePatterns[2], pathPatterns[2]; // [0]: files and folders, [1]: folders only
    for (QString pattern : excluded.activeExcludePatterns()) {
        const bool dirOnly = pattern.endsWith(QLatin1Char('/'));
        if (dirOnly)
            pattern.chop(1);
        if (pattern.startsWith(QLatin1Char(']')))
            pattern.remove(0, 1);
        const QString regex = QRegularExpression::wildcardToRegularExpression(pattern, QRegularExpression::UnanchoredWildcardConversion);
        (pattern.contains(QLatin1Char('/')) ? pathPatterns : namePatterns)[dirOnly].append(regex);
    }
    const auto compiled = [](const QString &pattern) {
        QRegularExpression re(pattern);
        re.optimize();
        return re;
    };
    // [0]: for files, [1]: for folders, which dir-only patterns match as well.
    const QRegularExpression plainName[2] = {
        compiled(QStringLiteral("^(?:%1)$").arg(namePatterns[0].join(QLatin1Char('|')))),
        compiled(QStringLiteral("^(?:%1)$").arg((namePatterns[0] + namePatterns[1]).join(QLatin1Char('|')))),
    };
    const QRegularExpression plainPath[2] = {
        compiled(QStringLiteral("^(?:%1)(?:$|/)").arg(pathPatterns[0].join(QLatin1Char('|')))),
        compiled(QStringLiteral("^(?:%1)(?:$|/)").arg((pathPatterns[0] + pathPatterns[1]).join(QLatin1Char('|')))),
    };
    for (const auto &re : { plainName[0], plainName[1], plainPath[0], plainPath[1] }) {
        if (!re.isValid()) {
            std::fprintf(stderr, "baseline expression does not compile: %s\n", qPrintable(re.errorString()));
            return 1;
        }
    }
    const auto plainMatch = [&](const Item &item) {
        const int dir = item.type == ItemTypeDirectory;
        const QStringView name = QStringView(item.path).mid(item.path.lastIndexOf(QLatin1Char('/')) + 1);
        return plainName[dir].match(name).hasMatch() || plainPath[dir].match(item.path).hasMatch();
    };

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
            plainCount += plainMatch(item);
        baseline = std::min(baseline, t.nsecsElapsed() / 1e6);
    }
    if (excludedCount != plainCount) {
        std::fprintf(stderr, "the walk excludes %ld paths, the plain match %ld\n", excludedCount, plainCount);
        return 1;
    }

    // The same engine with and without its plain checks: the walk over the tree,
    // and 5 000 listed server folders through isExcluded.
    const QString serverBase = QStringLiteral("/remote.php/dav/files/alice/Sync/");
    QStringList listed;
    for (int i = 0; i < 5000; ++i)
        listed.append(serverBase + QStringLiteral("folder %1/").arg(i, 5, 10, QLatin1Char('0')));
    double walkPlain = 1e300, walkExpressions = 1e300, listedPlain = 1e300, listedExpressions = 1e300;
    long walkPlainCount = 0, walkExpressionsCount = 0, listedPlainCount = 0, listedExpressionsCount = 0;
    const auto walk = [&](ExcludedFiles &e, double &best, long &count) {
        QElapsedTimer t;
        t.start();
        count = 0;
        for (const auto &item : items)
            count += e.traversalPatternMatch(item.path, item.type) != TRELM_EXCLUDE_NONE;
        best = std::min(best, t.nsecsElapsed() / 1e6);
    };
    const auto check = [&](const ExcludedFiles &e, double &best, long &count) {
        QElapsedTimer t;
        t.start();
        count = 0;
        for (const QString &path : std::as_const(listed))
            count += e.isExcluded(path, serverBase, false);
        best = std::min(best, t.nsecsElapsed() / 1e6);
    };
    for (int round = 0; round < 5; ++round) {
        walk(excluded, walkPlain, walkPlainCount);
        walk(expressionsOnly, walkExpressions, walkExpressionsCount);
        check(excluded, listedPlain, listedPlainCount);
        check(expressionsOnly, listedExpressions, listedExpressionsCount);
    }
    if (walkPlainCount != walkExpressionsCount || listedPlainCount != listedExpressionsCount) {
        std::fprintf(stderr, "plain checks and expressions disagree: walk %ld/%ld, listing %ld/%ld\n", walkPlainCount,
            walkExpressionsCount, listedPlainCount, listedExpressionsCount);
        return 1;
    }

    const double n = items.size();
    BenchTree::printFigure("traversalPatternMatch, 100k paths", ours, baseline, "ms");
    std::printf("%-40s %12.0f paths/s (%ld of %.0f excluded); plain match %.0f paths/s (%ld excluded)\n",
        "traversalPatternMatch rate", n / (ours / 1000), excludedCount, n, n / (baseline / 1000), plainCount);
    BenchTree::printFigure("walk check vs expressions alone", walkPlain, walkExpressions, "ms");
    BenchTree::printFigure("isExcluded 5000 listed vs expressions", listedPlain, listedExpressions, "ms");
    return 0;
}
