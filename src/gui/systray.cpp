#include "systray.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcSystray, "quillmere.gui.systray", QtInfoMsg)

namespace {
    std::optional<bool> trayAvailableForTest;
}

Systray *Systray::instance()
{
    // Never destroyed: the tray icon must not outlive the platform integration in a static destructor.
    static auto *systray = new Systray;
    return systray;
}

bool Systray::isSystemTrayAvailable()
{
    return trayAvailableForTest.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void Systray::setSystemTrayAvailableForTest(std::optional<bool> available)
{
    trayAvailableForTest = available;
}

void Systray::showWindow(WindowPosition position)
{
    qCInfo(lcSystray) << "Showing the tray window" << (position == WindowPosition::Center ? "centred" : "");
}

void Systray::showErrorMessageDialog(const QString &error)
{
    qCWarning(lcSystray) << "Error message for the user:" << error;
}

} // namespace TWC
