#include "systray.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcSystray, "quillmere.gui.systray", QtInfoMsg)

Systray *Systray::instance()
{
    static Systray systray;
    return &systray;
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
