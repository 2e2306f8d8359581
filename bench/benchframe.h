#pragma once

// Shows a window and waits for its first frame; a first-frame figure counts from the timer's start.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickWindow>

// Milliseconds on `timer` when `window`, shown now, has put its first frame on screen (or after ten seconds).
inline double firstFrameAfter(QQuickWindow *window, const QElapsedTimer &timer)
{
    bool swapped = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
    window->show();
    while (!swapped && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return timer.nsecsElapsed() / 1e6;
}
