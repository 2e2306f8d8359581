#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace TWC {

struct LogLine
{
    QtMsgType type;
    QString category;
    QString message;
};

/**
 * Records the messages logged while it lives, from any thread, so that a test can
 * tell what was logged and at which level, including that nothing was. Every
 * message still goes on to the handler before it (QtTest's, which
 * QTest::ignoreMessage relies on). One capture at a time.
 */
class LogCapture
{
public:
    /**
     * `category`: record that category only. `filterRules`: logging rules in force
     * while the capture lives ("*.debug=true" to see debug output as well).
     */
    explicit LogCapture(const QString &category = {}, const QString &filterRules = {});
    /** Rules that turn the debug output of every category on, Qt's own excepted. */
    static QString allDebugRules() { return QStringLiteral("*.debug=true\nqt.*.debug=false"); }
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<LogLine> lines() const;
    /** The message texts, in order. */
    QStringList messages() const;
    /** Every line as "category message", in order. */
    QStringList formatted() const;
    QList<LogLine> startingWith(const QString &prefix) const;
    /** Whether a formatted line holds `text`. */
    bool contains(const QString &text) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QString _category;
    bool _rulesSet = false;
    QtMessageHandler _previous = nullptr;
    QList<LogLine> _lines;
};

} // namespace TWC
