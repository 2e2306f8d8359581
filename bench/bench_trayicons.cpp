// Theme icons drawn in a colour by the tray's icon functions: 500 tinted 24 px icons against plain
// QSvgRenderer drawing the same file into an image of the same size (each icon loads its file anew
// in both, since the icon functions keep no cache). Rounds alternate; the best of each counts.
#include "tray/iconutils.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <functional>

using namespace TWC;

namespace {

constexpr int icons = 500;
constexpr int rounds = 7;
constexpr double limit = 1.3;

double timeMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QSize size(24, 24);
    const QString file = QStringLiteral("folder.svg");
    const QString path = QStringLiteral(":/client/theme/folder.svg");
    qint64 sink = 0;

    const auto ours = [&] {
        for (int i = 0; i < icons; ++i)
            sink += Ui::IconUtils::createSvgImageWithCustomColor(file, QColor(0x2a, 0x82, 0xda), nullptr, size).width();
    };
    const auto baseline = [&] {
        for (int i = 0; i < icons; ++i) {
            QSvgRenderer renderer(path);
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            renderer.render(&painter);
            painter.end();
            sink += image.width();
        }
    };
    double best = 1e18;
    double bestBaseline = 1e18;
    for (int round = 0; round < rounds; ++round) {
        best = std::min(best, timeMs(ours));
        bestBaseline = std::min(bestBaseline, timeMs(baseline));
    }
    const double ratio = best / bestBaseline;
    std::printf("tinted icons (500 x 24 px)  %.2f ms  %.2f ms  ratio %.2f (limit %.1f)%s\n", best, bestBaseline, ratio, limit,
        sink > 0 ? "" : " (nothing drawn)");
    return 0;
}
