#include "systray.h"
#include "tray/traygeometry.h"

#include "utility.h"
#include "configfile.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QScreen>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcSystray)

using namespace TrayGeometry;

namespace {
    const char taskbarKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StuckRects3";
    const char olderTaskbarKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StuckRects2";
    const int notificationSpacing = 20;
}

bool Systray::useNormalWindow() const
{
    return !isSystemTrayAvailable() || ConfigFile().showMainDialogAsNormalWindow();
}

QScreen *Systray::currentScreen() const
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QList<QRect> rects;
    for (const QScreen *screen : screens)
        rects.append(screen->geometry());
    const int primary = int(screens.indexOf(QGuiApplication::primaryScreen()));
    const int index = TrayGeometry::currentScreen(rects, primary, QCursor::pos());
    return index >= 0 ? screens.at(index) : QGuiApplication::primaryScreen();
}

Systray::TaskBarPosition Systray::taskbarOrientation() const
{
    QString key = QString::fromLatin1(taskbarKey);
    if (!Utility::registryKeyExists(HKEY_CURRENT_USER, key))
        key = QString::fromLatin1(olderTaskbarKey);
    TaskBarPosition edge;
    if (Utility::registryKeyExists(HKEY_CURRENT_USER, key)) {
        edge = edgeFromTaskbarRecord(Utility::registryGetKeyValue(HKEY_CURRENT_USER, key, QStringLiteral("Settings")));
    } else {
        // No Windows taskbar record: the desktop's panel insets the work area on its side.
        const QScreen *screen = currentScreen();
        edge = edgeFromWorkArea({ screen->geometry(), screen->availableGeometry() });
    }
    qCDebug(lcSystray) << "taskbarScreenEdge:" << edge;
    return edge;
}

TrayGeometry::Placement Systray::placement() const
{
    const TaskBarPosition edge = taskbarOrientation();
    QScreen *screen = currentScreen();
    Placement result { { screen->geometry(), screen->availableGeometry() },
        trayIconCenter(geometry(), QCursor::pos(screen)), edge };
    qCDebug(lcSystray) << "screenRect:" << result.screen.geometry;
    qCDebug(lcSystray) << "trayIconCenter:" << result.trayIconCenter;
    return result;
}

QPoint Systray::computeWindowReferencePoint() const
{
    return windowReferencePoint(placement());
}

QPoint Systray::computeWindowPosition(int width, int height) const
{
    return windowPosition(placement(), QSize(width, height));
}

QPoint Systray::computeNotificationReferencePoint(int spacing, NotificationPosition position) const
{
    return notificationReferencePoint(placement(), spacing, position);
}

QPoint Systray::computeNotificationPosition(int width, int height, int spacing, NotificationPosition position) const
{
    return notificationPosition(placement(), QSize(width, height), spacing, position);
}

void Systray::positionWindowAtTray(QQuickWindow *window) const
{
    if (!window || useNormalWindow())
        return;
    // Moving to another screen may rescale the window; it keeps the size it had.
    const QSize size = window->size();
    window->setPosition(computeWindowPosition(size.width(), size.height()));
    window->setScreen(currentScreen());
    window->resize(size);
}

void Systray::positionWindowAtScreenCenter(QQuickWindow *window) const
{
    if (!window || useNormalWindow())
        return;
    QScreen *screen = currentScreen();
    window->setScreen(screen);
    window->setPosition(screenCenterPosition({ screen->geometry(), screen->availableGeometry() }, window->geometry().size()));
}

void Systray::positionNotificationWindow(QQuickWindow *window) const
{
    if (!window || useNormalWindow())
        return;
    window->setScreen(currentScreen());
    if (geometry().isValid()) {
        window->setPosition(computeNotificationPosition(window->width(), window->height(), notificationSpacing));
    } else if (qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("GNOME"))) {
        window->setPosition(computeNotificationPosition(window->width(), window->height(), 0, NotificationPosition::TopRight));
    } else {
        positionWindowAtScreenCenter(window);
    }
}

} // namespace TWC
