#pragma once

#include <QLoggingCategory>
#include <QStringList>

namespace TWC {

namespace LogCaptureDetail {
    inline QStringList *capturedLog = nullptr;
    inline QtMessageHandler previousHandler = nullptr;

    inline void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (capturedLog)
            capturedLog->append(QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ') + message);
        previousHandler(type, context, message);
    }
}

/** Collects every log line of every category, debug included, while it lives. */
struct LogCapture
{
    QStringList lines;
    LogCapture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\nqt.*.debug=false"));
        LogCaptureDetail::capturedLog = &lines;
        LogCaptureDetail::previousHandler = qInstallMessageHandler(LogCaptureDetail::captureHandler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(LogCaptureDetail::previousHandler);
        LogCaptureDetail::capturedLog = nullptr;
        QLoggingCategory::setFilterRules(QStringLiteral("quillmere.*.debug=false"));
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    bool contains(const QString &text) const
    {
        for (const QString &line : lines)
            if (line.contains(text))
                return true;
        return false;
    }
};

} // namespace TWC
