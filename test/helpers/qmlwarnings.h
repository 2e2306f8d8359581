#pragma once

// Header-only: fails the running test on any QML warning (a ReferenceError, TypeError, binding loop,
// a missing import or a console.warn of our own QML), as the tray window's tests require.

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
    const bool fromQml = message.contains(QLatin1String("qrc:/")) || message.contains(QLatin1String(".qml"))
        || QByteArray(context.category).startsWith("qt.qml") || QByteArray(context.category) == "qml"
        || QByteArray(context.category) == "js";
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
