// Runs the QML tests in test/gui/qml (as qmltestrunner does) with the program's module registered,
// the style module on the import path and the Fusion style of the tray window.

#include "tarnwickgui.h"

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
        TWC::tarnWickGui::registerQmlTypes();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(tst_qmlcomponents, Setup)

#include "tst_qmlcomponents.moc"
