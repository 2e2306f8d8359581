#pragma once

#include <QDialog>

namespace TWC {

class tarnWickGui;

// The settings window; its pages come with the settings subsystem.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(tarnWickGui *gui, QWidget *parent = nullptr);
};

} // namespace TWC
