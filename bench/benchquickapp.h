#pragma once

// The start of a benchmark of Qt Quick windows: offscreen, the software renderer, Fusion, quiet logs,
// test paths and a configuration folder of its own.

#include "configfile.h"

#include <QApplication>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QTemporaryDir>

// Set before the application object reads them.
struct QuickBenchEnvironment {
    QuickBenchEnvironment()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
        qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    }
};

class QuickBenchApp : private QuickBenchEnvironment
{
public:
    QuickBenchApp(int &argc, char **argv)
        : app(argc, argv)
    {
        QStandardPaths::setTestModeEnabled(true);
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        TWC::ConfigFile::setConfDir(confDir.path());
    }

    QApplication app;
    QTemporaryDir confDir;
};
