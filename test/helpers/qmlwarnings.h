#pragma once

// Header-only: fails the running test on any QML warning (a ReferenceError, TypeError, binding loop,
// a missing import or a console.warn of our own QML), as the tray window's tests require. Our own log
// categories may name a QML file (a host reporting a component it could not make) and are not QML warnings.

#include <QByteArray>
#include <QString>
#include <QTest>
#include <QtGlobal>

namespace TestHelpers {

namespace Detail {
inline QtMessageHandler &previousQmlHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

inline void failOnQmlWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray category(context.category ? context.category : "");
    if (category.startsWith("quillmere.") || category.startsWith("com.quillmere.")) {
        previousQmlHandler()(type, context, message);
        return;
    }
    const bool fromQml = message.contains(QLatin1String("qrc:/")) || message.contains(QLatin1String(".qml"))
        || category.startsWith("qt.qml") || category == "qml" || category == "js";
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml)
        QTest::qFail(qPrintable(QStringLiteral("QML warning: ") + message), context.file ? context.file : "", context.line);
    previousQmlHandler()(type, context, message);
}
} // namespace Detail

// Call once, in initTestCase.
inline void failOnQmlWarnings()
{
    Detail::previousQmlHandler() = qInstallMessageHandler(Detail::failOnQmlWarning);
}

} // namespace TestHelpers
