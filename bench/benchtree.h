#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <algorithm>
#include <cstdio>

// The benchmark tree: 1 000 folders of 100 files each, with a mix of names
// that exclude lists care about.
namespace BenchTree {

constexpr int folders = 1000;
constexpr int filesPerFolder = 100;

inline QString folderName(int folder)
{
    return QStringLiteral("folder%1").arg(folder, 4, 10, QLatin1Char('0'));
}

inline QString fileName(int folder, int file)
{
    static const char *const suffixes[] = { ".txt", ".docx", ".jpg", ".pdf", ".tmp", ".odt", "~", ".swp", ".c", ".part" };
    return QStringLiteral("file%1-%2%3").arg(folder).arg(file).arg(QLatin1String(suffixes[(folder + file) % 10]));
}

// The fastest of `rounds` runs of f, in milliseconds.
template <typename F>
double bestMs(int rounds, F f)
{
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

// A file of incompressible content, mebibytes long.
inline bool writeRandomFile(const QString &path, int mebibytes, quint32 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (int i = 0; i < mebibytes; ++i) {
        rng.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        if (f.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

// One line per figure: name, ours, baseline, ratio.
inline void printFigure(const char *name, double ours, double baseline, const char *unit)
{
    std::printf("%-40s %12.2f %s %12.2f %s %8.3f\n", name, ours, unit, baseline, unit, ours / baseline);
    std::fflush(stdout);
}

}
