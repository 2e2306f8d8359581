// Loading a pattern file of 10 000 lines into the pattern table against a QTableWidget filled with the
// same strings (two items per row). Wall time, median of 3 rounds; the figure is the ratio, limit 1.5.
#include "settings/ignorelisttablewidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace TWC;

namespace {
constexpr int lines = 10000;
constexpr double limitRatio = 1.5;
}

int main(int argc, char **argv)
{
    // The platform plugin is chosen while QApplication is constructed, so the variable has to be
    // set before that; offscreen lets the widgets live without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("patterns.lst"));
    QStringList patterns;
    {
        // The stream lives in its own block so that its destructor flushes and closes the file
        // before readPatternFile opens it by name.
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        for (int i = 0; i < lines; ++i) {
            const QString pattern = QStringLiteral("folder-%1/*.tmp~%2").arg(i).arg(i * 7);
            patterns.append(pattern);
            out.write(pattern.toUtf8() + '\n');
        }
    }

    QList<double> ratios;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        {
            // The block puts the destruction of the table inside the timed span; the widget below
            // gets the same treatment.
            QTableWidget table(0, 2);
            for (const QString &pattern : std::as_const(patterns)) {
                const int row = table.rowCount();
                table.setRowCount(row + 1);
                table.setItem(row, 0, new QTableWidgetItem(pattern));
                auto *check = new QTableWidgetItem;
                check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
                check->setCheckState(Qt::Unchecked);
                table.setItem(row, 1, check);
            }
        }
        const double bare = timer.nsecsElapsed() / 1e6;
        timer.restart();
        {
            IgnoreListTableWidget widget;
            widget.readPatternFile(file);
            // Any other row count means lines were dropped or added, and then the time would not
            // be comparable.
            if (widget.tableWidget()->rowCount() != lines)
                return 1;
        }
        const double load = timer.nsecsElapsed() / 1e6;
        ratios.append(load / bare);
        std::printf("round %d: pattern table %.1f ms, bare QTableWidget %.1f ms, ratio %.2f\n", round + 1, load, bare, ratios.last());
    }
    std::sort(ratios.begin(), ratios.end());
    // With three sorted ratios index 1 is the middle one; it has to follow any change to the
    // number of rounds.
    const double median = ratios.at(1);
    std::printf("pattern file of %d lines / bare QTableWidget: median ratio %.2f (limit %.1f) %s\n", lines, median, limitRatio, median <= limitRatio ? "ok" : "OVER");
    // Exit status 2 means over the limit, 1 a failed setup or load.
    return median <= limitRatio ? 0 : 2;
}
