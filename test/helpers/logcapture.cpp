/*
 * Records log messages by standing in as Qt's message handler for as long as a LogCapture lives.
 * Qt calls a plain function, so the static handler finds the object through current(), stores the
 * line if its category fits and passes the message on to the handler it replaced. One mutex guards
 * that pointer and the recorded lines, as messages may come from other threads. The reading
 * methods work on a copy taken by lines().
 */
#include "logcapture.h"

#include <QLoggingCategory>
#include <QMutex>

#include <algorithm>

namespace TWC {

namespace {
    QMutex &mutex()
    {
        static QMutex m;
        return m;
    }

    LogCapture *&current()
    {
        static LogCapture *c = nullptr;
        return c;
    }
}

LogCapture::LogCapture(const QString &category, const QString &filterRules)
    : _category(category)
{
    if (!filterRules.isEmpty()) {
        QLoggingCategory::setFilterRules(filterRules);
        _rulesSet = true;
    }
    QMutexLocker lock(&mutex());
    if (current())
        qFatal("LogCapture: only one capture at a time");
    current() = this;
    // Still under the lock: a message arriving on another thread right now waits in handler()
    // until _previous is stored.
    _previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(_previous);
        current() = nullptr;
    }
    // The rules of the environment (QT_LOGGING_RULES) hold again.
    if (_rulesSet)
        QLoggingCategory::setFilterRules(QString());
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker lock(&mutex());
        LogCapture *capture = current();
        // The destructor may have cleared the pointer while this thread waited for the lock.
        if (!capture)
            return;
        const QString category = QString::fromUtf8(context.category);
        // The match is exact, not by prefix: "app.sync" does not record "app.sync.db". An empty
        // _category records everything.
        if (capture->_category.isEmpty() || capture->_category == category)
            capture->_lines.append({ type, category, message });
        // Copied while locked, since the capture may be gone by the time it is called.
        previous = capture->_previous;
    }
    // Outside the lock: QtTest's handler may end the test on a fatal message.
    if (previous)
        previous(type, context, message);
}

QList<LogLine> LogCapture::lines() const
{
    QMutexLocker lock(&mutex());
    return _lines;
}

QStringList LogCapture::messages() const
{
    QStringList result;
    for (const LogLine &line : lines())
        result.append(line.message);
    return result;
}

QStringList LogCapture::formatted() const
{
    QStringList result;
    for (const LogLine &line : lines())
        result.append(line.category + QLatin1Char(' ') + line.message);
    return result;
}

QList<LogLine> LogCapture::startingWith(const QString &prefix) const
{
    QList<LogLine> found;
    for (const LogLine &line : lines()) {
        if (line.message.startsWith(prefix))
            found.append(line);
    }
    return found;
}

// The category is part of the searched line, so text found only in a category name matches too.
bool LogCapture::contains(const QString &text) const
{
    const QStringList all = formatted();
    return std::any_of(all.cbegin(), all.cend(), [&text](const QString &line) { return line.contains(text); });
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex());
    _lines.clear();
}

} // namespace TWC
