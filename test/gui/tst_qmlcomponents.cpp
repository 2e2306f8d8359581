// Runs the QML tests in test/gui/qml (as qmltestrunner does) with the program's module registered,
// the style module on the import path and the Fusion style of the tray window.

#include "tarnwickgui.h"

#include <QApplication>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QtQuickTest>

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QStandardPaths::setTestModeEnabled(true);
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        // The hub registers the module, as in the program.
        _hub = new TWC::tarnWickGui(nullptr);
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
    }

    void cleanupTestCase() { delete _hub; }

private:
    TWC::tarnWickGui *_hub = nullptr;
};

// The tray icon the hub makes is a widget: a QApplication, where QuickTest would make a QGuiApplication.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "tst_qmlcomponents", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "tst_qmlcomponents.moc"
