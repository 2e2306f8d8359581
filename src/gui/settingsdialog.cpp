#include "settingsdialog.h"

#include "theme.h"

namespace TWC {

SettingsDialog::SettingsDialog(tarnWickGui *, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("%1 Settings").arg(Theme::instance()->appNameGUI()));
}

} // namespace TWC
