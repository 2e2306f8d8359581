#pragma once

#include "systray.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QVariant>

// Where the tray window and the call notifications open: pure functions of the
// screen, its work area, the tray icon's centre and the taskbar's edge, so that
// every placement can be checked without a desktop.
namespace TWC::TrayGeometry {

using TaskBarPosition = Systray::TaskBarPosition;
using NotificationPosition = Systray::NotificationPosition;

struct Screen
{
    QRect geometry;  // the whole screen, taskbar included
    QRect available; // the work area
};

// What every placement starts from, read once from the desktop.
struct Placement
{
    Screen screen;
    QPoint trayIconCenter;
    TaskBarPosition edge = TaskBarPosition::Bottom;
};

// The screen under the cursor, else the primary one.
int currentScreen(const QList<QRect> &screens, int primary, QPoint cursor);
// Trays that give no icon rectangle leave the cursor, which just clicked it.
QPoint trayIconCenter(const QRect &iconRect, QPoint cursor);

// The edge a taskbar record's "Settings" value names (empty: 0).
TaskBarPosition edgeFromTaskbarRecord(const QVariant &settings);
// Without a record: the side where the work area is most inset, else the bottom.
TaskBarPosition edgeFromWorkArea(const Screen &screen);

QPoint windowReferencePoint(const Placement &placement);
QPoint windowPosition(const Placement &placement, QSize size);
QPoint screenCenterPosition(const Screen &screen, QSize size);
QPoint notificationReferencePoint(const Placement &placement, int spacing, NotificationPosition position);
QPoint notificationPosition(const Placement &placement, QSize size, int spacing, NotificationPosition position);

// Moves the rectangle back inside the screen, `margin` from the edge it crossed.
QRect clampRectToScreen(const QRect &screen, int margin, QPoint topLeft, QPoint bottomRight);

} // namespace TWC::TrayGeometry
