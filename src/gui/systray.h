#pragma once

#include <QPoint>
#include <QSystemTrayIcon>

#include <optional>

class QQuickWindow;
class QScreen;

namespace TWC {

namespace TrayGeometry {
    struct Placement;
}

// The tray icon and the tray window.
class Systray : public QSystemTrayIcon {
    Q_OBJECT
public:
    static Systray *instance();

    // The taskbar's screen edge.
    enum class TaskBarPosition {
        Bottom,
        Left,
        Top,
        Right,
    };
    Q_ENUM(TaskBarPosition)

    // A screen corner instead of the place next to the tray icon.
    enum class NotificationPosition {
        Default,
        TopLeft,
        TopRight,
        BottomLeft,
        BottomRight,
    };
    Q_ENUM(NotificationPosition)

    enum class WindowPosition {
        Default,
        Center,
    };
    Q_ENUM(WindowPosition)

    // Offscreen and some desktops have no tray; tests choose either answer.
    static bool isSystemTrayAvailable();
    static void setSystemTrayAvailableForTest(std::optional<bool> available);
    // A normal window stays where the window manager puts it.
    bool useNormalWindow() const;

    TaskBarPosition taskbarOrientation() const;
    QPoint computeWindowReferencePoint() const;
    QPoint computeWindowPosition(int width, int height) const;
    QPoint computeNotificationReferencePoint(int spacing = 0, NotificationPosition position = NotificationPosition::Default) const;
    QPoint computeNotificationPosition(int width, int height, int spacing = 0,
        NotificationPosition position = NotificationPosition::Default) const;

public slots:
    void showWindow(TWC::Systray::WindowPosition position = WindowPosition::Default);
    void showErrorMessageDialog(const QString &error);

    void positionWindowAtTray(QQuickWindow *window) const;
    void positionWindowAtScreenCenter(QQuickWindow *window) const;
    void positionNotificationWindow(QQuickWindow *window) const;

private:
    using QSystemTrayIcon::QSystemTrayIcon;

    QScreen *currentScreen() const;
    TrayGeometry::Placement placement() const;
};

} // namespace TWC
