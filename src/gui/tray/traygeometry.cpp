/*
 * Works out where the tray window and its notifications go, from rectangles and points alone and
 * without keeping state. The first functions find the screen, the icon's centre and the taskbar's
 * edge. The rest take such values as a Placement, pick a reference point just inside the available
 * area, and lay the window out from it. clampRectToScreen() then pulls the result back onto the
 * full screen, except for a centred window, which is not clamped.
 */
#include "traygeometry.h"

#include <QLoggingCategory>

namespace TWC {

// Only declared here, in TWC and not in TrayGeometry; the category must be defined once elsewhere
// in the program.
Q_DECLARE_LOGGING_CATEGORY(lcSystray)

namespace TrayGeometry {

namespace {

    // The point a corner stands for, in the rectangle's own coordinates so that
    // a screen right of or below the primary one picks the same corner.
    QPoint cornerOf(const QRect &rect, NotificationPosition position)
    {
        // Right and bottom are left + width and top + height, one past QRect's own right() and
        // bottom(): a 1920x1080 screen at 0,0 has its bottom right corner at 1920,1080.
        switch (position) {
        case NotificationPosition::TopLeft: return rect.topLeft();
        case NotificationPosition::TopRight: return { rect.left() + rect.width(), rect.top() };
        case NotificationPosition::BottomLeft: return { rect.left(), rect.top() + rect.height() };
        case NotificationPosition::BottomRight: return { rect.left() + rect.width(), rect.top() + rect.height() };
        case NotificationPosition::Default: break;
        }
        return {};
    }

    // The icon centre and edge a notification opens from: a corner replaces both.
    void anchorOf(const Placement &placement, const QRect &rect, NotificationPosition position, QPoint *center,
        TaskBarPosition *edge)
    {
        *center = placement.trayIconCenter;
        *edge = placement.edge;
        // With the default position the real icon and edge stay in force.
        if (position == NotificationPosition::Default)
            return;
        *center = cornerOf(rect, position);
        // A corner maps to the top or bottom edge only; left or right follows later from comparing
        // the corner's x with the centre.
        const bool top = position == NotificationPosition::TopLeft || position == NotificationPosition::TopRight;
        *edge = top ? TaskBarPosition::Top : TaskBarPosition::Bottom;
    }

} // namespace

int currentScreen(const QList<QRect> &screens, int primary, QPoint cursor)
{
    // The first screen holding the cursor wins, and a cursor on none of them falls back to the
    // primary index.
    for (int i = 0; i < screens.size(); ++i) {
        if (screens.at(i).contains(cursor))
            return i;
    }
    return primary;
}

QPoint trayIconCenter(const QRect &iconRect, QPoint cursor)
{
    // A rectangle without width or height is invalid, and the cursor then stands in for the icon.
    return iconRect.isValid() ? iconRect.center() : cursor;
}

TaskBarPosition edgeFromTaskbarRecord(const QVariant &settings)
{
    // No record at all means Left, whereas a record that is present but unreadable or out of range
    // means Bottom.
    if (!settings.isValid())
        return TaskBarPosition::Left;
    bool isNumber = false;
    const int value = settings.toInt(&isNumber);
    // A value that is no number is no edge either.
    if (!isNumber)
        return TaskBarPosition::Bottom;
    switch (value) {
    case 0: return TaskBarPosition::Left;
    case 1: return TaskBarPosition::Top;
    case 2: return TaskBarPosition::Right;
    default: return TaskBarPosition::Bottom;
    }
}

TaskBarPosition edgeFromWorkArea(const Screen &screen)
{
    const QRect &s = screen.geometry;
    const QRect &a = screen.available;
    // How much of the screen is reserved on each side. On a 1920x1080 screen whose available area
    // starts at y 40 and reaches the bottom, only the top inset is above zero, so the edge is Top.
    const std::pair<int, TaskBarPosition> insets[] = {
        { s.bottom() - a.bottom(), TaskBarPosition::Bottom },
        { a.left() - s.left(), TaskBarPosition::Left },
        { a.top() - s.top(), TaskBarPosition::Top },
        { s.right() - a.right(), TaskBarPosition::Right },
    };
    auto best = std::pair { 0, TaskBarPosition::Bottom };
    for (const auto &inset : insets) {
        // Strictly greater, so on a tie the earlier entry of the list wins, and with nothing
        // reserved the edge stays Bottom.
        if (inset.first > best.first)
            best = inset;
    }
    return best.second;
}

QPoint windowReferencePoint(const Placement &placement)
{
    const QPoint c = placement.trayIconCenter;
    const QRect &a = placement.screen.available;
    // Level with the icon along the taskbar and 4 pixels inside the available area across it: an
    // icon at x 1800 above an area ending at y 1039 gives 1800,1035.
    switch (placement.edge) {
    case TaskBarPosition::Bottom: return { c.x(), a.bottom() - 4 };
    case TaskBarPosition::Left: return { a.left() + 4, c.y() };
    case TaskBarPosition::Top: return { c.x(), a.top() + 4 };
    case TaskBarPosition::Right: return { a.right() - 4, c.y() };
    }
    return c;
}

QPoint windowPosition(const Placement &placement, QSize size)
{
    const QPoint r = windowReferencePoint(placement);
    const int width = size.width();
    const int height = size.height();
    QPoint topLeft = r;
    // Centred on the icon for a horizontal taskbar, hanging down from it for a vertical one. From
    // 1800,1035 at the bottom edge, a 400x500 window starts at 1600,535.
    switch (placement.edge) {
    case TaskBarPosition::Bottom: topLeft = { r.x() - width / 2, r.y() - height }; break;
    case TaskBarPosition::Left: break;
    case TaskBarPosition::Top: topLeft = { r.x() - width / 2, r.y() }; break;
    case TaskBarPosition::Right: topLeft = { r.x() - width, r.y() }; break;
    }
    const QPoint bottomRight = topLeft + QPoint(width, height);
    qCDebug(lcSystray) << "windowRect (reference)" << QRect(topLeft, bottomRight);
    // That window would reach x 2000 on a screen ending at 1919, so it moves left by 85 and starts
    // at 1515, leaving the margin of 4.
    const QRect adjusted = clampRectToScreen(placement.screen.geometry, 4, topLeft, bottomRight);
    qCDebug(lcSystray) << "windowRect (adjusted)" << adjusted;
    return adjusted.topLeft();
}

QPoint screenCenterPosition(const Screen &screen, QSize size)
{
    // Centred in the available area, so a taskbar shifts it: 400x300 in 1920x1040 at 0,0 starts at
    // 759,369.
    return screen.available.center() - QPoint(size.width() / 2, size.height() / 2);
}

QPoint notificationReferencePoint(const Placement &placement, int spacing, NotificationPosition position)
{
    const QRect &a = placement.screen.available;
    QPoint c;
    TaskBarPosition edge;
    anchorOf(placement, a, position, &c, &edge);
    const QPoint m = a.center();
    // The side nearer to the anchor, one spacing inside. With an area of 1920x1040 at 0,0, spacing
    // 10 and an icon at x 1800 on the bottom edge, the point is 1909,1029.
    const int nearX = c.x() < m.x() ? a.left() + spacing : a.right() - spacing;
    const int nearY = c.y() < m.y() ? a.top() + spacing : a.bottom() - spacing;
    QPoint point;
    switch (edge) {
    case TaskBarPosition::Bottom: point = { nearX, a.bottom() - spacing }; break;
    case TaskBarPosition::Left: point = { a.left() + spacing, nearY }; break;
    case TaskBarPosition::Top: point = { nearX, a.top() + spacing }; break;
    case TaskBarPosition::Right: point = { a.right() - spacing, nearY }; break;
    }
    qCDebug(lcSystray) << "referencePoint" << point;
    return point;
}

QPoint notificationPosition(const Placement &placement, QSize size, int spacing, NotificationPosition position)
{
    const QPoint r = notificationReferencePoint(placement, spacing, position);
    const QRect &s = placement.screen.geometry;
    QPoint c;
    TaskBarPosition edge;
    // Uses the full screen here, as does the clamping below; the reference point came from the
    // available area.
    anchorOf(placement, s, position, &c, &edge);
    const QPoint m = s.center();
    const int width = size.width();
    const int height = size.height();
    // The window opens from the reference point toward the screen centre.
    QPoint topLeft = r;
    // The half of the screen the anchor is in decides which corner of the window sits on the
    // reference point. From 1909,1029 on the bottom edge, a 300x100 window goes up and left to
    // 1609,929.
    switch (edge) {
    case TaskBarPosition::Bottom:
        topLeft = c.x() < m.x() ? QPoint(r.x(), r.y() - height) : QPoint(r.x() - width, r.y() - height);
        break;
    case TaskBarPosition::Left:
        topLeft = c.y() < m.y() ? r : QPoint(r.x(), r.y() - height);
        break;
    case TaskBarPosition::Top:
        topLeft = c.x() < m.x() ? r : QPoint(r.x() - width, r.y());
        break;
    case TaskBarPosition::Right:
        topLeft = c.y() < m.y() ? QPoint(r.x() - width, r.y()) : QPoint(r.x() - width, r.y() - height);
        break;
    }
    return clampRectToScreen(s, spacing, topLeft, topLeft + QPoint(width, height)).topLeft();
}

QRect clampRectToScreen(const QRect &screen, int margin, QPoint topLeft, QPoint bottomRight)
{
    // Built from two corners, which QRect both includes, so it is one pixel wider and higher than
    // the size; callers use only its top left.
    const QRect q(topLeft, bottomRight);
    int dx = 0;
    int dy = 0;
    // One side per axis; the left and top ones win when the window is larger than the screen.
    if (q.left() < screen.left())
        dx = screen.left() + margin - q.left();
    else if (q.right() > screen.right())
        dx = screen.right() - margin - q.right();
    if (q.top() < screen.top())
        dy = screen.top() + margin - q.top();
    else if (q.bottom() > screen.bottom())
        dy = screen.bottom() - margin - q.bottom();
    // The margin applies only to a side that crossed the screen's border: a left side at -20 with
    // margin 4 moves to 4, while one at 2 stays at 2.
    return q.translated(dx, dy);
}

} // namespace TrayGeometry
} // namespace TWC
