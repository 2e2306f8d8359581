#pragma once

#include <QObject>
#include <QPoint>

namespace TWC {

// The tray icon and the tray window.
class Systray : public QObject {
    Q_OBJECT
public:
    static Systray *instance();

    enum class WindowPosition {
        Default,
        Center,
    };

public slots:
    void showWindow(TWC::Systray::WindowPosition position = WindowPosition::Default);
    void showErrorMessageDialog(const QString &error);

private:
    using QObject::QObject;
};

} // namespace TWC
