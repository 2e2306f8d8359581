#pragma once

// Header-only: the main of a test whose widgets may hold the embedded web view (the account
// wizard, the re-login dialog). The web view's "qm" scheme is known to the web engine only when
// registered before the application object; the engine's sandbox needs privileges tests lack.

#include "wizard/webview.h"

#include <QApplication>
#include <QTest>

#define VELDORA_WEBENGINE_TEST_MAIN(TestObject)                                                                        \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        TWC::WebView::registerScheme();                                                                                \
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");                                                                   \
        QApplication app(argc, argv);                                                                                  \
        TestObject test;                                                                                               \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
