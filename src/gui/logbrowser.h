#pragma once

#include <QDialog>

namespace TWC {

// The log window; its content comes with the settings subsystem.
class LogBrowser : public QDialog {
    Q_OBJECT
public:
    explicit LogBrowser(QWidget *parent = nullptr);
};

} // namespace TWC
