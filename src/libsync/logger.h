#pragma once

#include "veldorasynclib.h"

#include <QFile>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPermanentLog)

// The process-wide sink of all diagnostic output: formats every message,
// writes it to a rotating, compressed, expiring main log, keeps the last lines
// for a crash dump and copies the permanent-delete category into its own log.
class VELDORASYNC_EXPORT Logger : public QObject
{
    Q_OBJECT
public:
    enum class LogType {
        Log = 0,
        DeleteLog = 1,
    };
    Q_ENUM(LogType)

    static Logger *instance();
    ~Logger() override;

    void doLog(QtMsgType type, const QMessageLogContext &ctx, const QString &message);

    void setLogFile(const QString &name);
    void setPermanentDeleteLogFile(const QString &name);
    bool isLoggingToFile() const;
    QString logFile() const;

    QString logDir() const;
    void setLogDir(const QString &dir);
    void setLogExpire(int expire);
    void setLogFlush(bool flush);
    bool logDebug() const;
    void setLogDebug(bool debug);

    void setLogRules(const QSet<QString> &rules);
    void addLogRule(const QSet<QString> &rules);
    void removeLogRule(const QSet<QString> &rules);

    void setupTemporaryFolderLogDir();
    void disableTemporaryFolderLogDir();
    QString temporaryFolderLogDirPath() const;

    // The per-user folder (mode 0700) that holds the crash log and the
    // temporary log folder; created on demand.
    static QString privateFolderPath();
    static QString crashLogPath();

    /** Returns once the rotated log files handed to compression are compressed. */
    void waitForCompression();

    void postGuiLog(const QString &title, const QString &message);
    void postGuiMessage(const QString &title, const QString &message);

signals:
    void logWindowLog(const QString &line);
    void guiLog(const QString &title, const QString &message);
    void guiMessage(const QString &title, const QString &message);

public slots:
    void enterNextLogFile(const QString &baseFileName, TWC::Logger::LogType type);

private:
    explicit Logger(QObject *parent = nullptr);

    void setLogFileNoLock(const QString &name);
    void setPermanentDeleteLogFileNoLock(const QString &name);
    void enterNextLogFileNoLock(const QString &baseFileName, LogType type);
    void closeNoLock();
    // The rotation of a log file named with setLogFile when there is no log folder: its lines go
    // to the Part's rotated name beside it (compressed as any rotated log) and logging goes on in
    // a new file of the given name.
    void rotateNamedLogFileNoLock();
    void flushNoLock();
    void dumpCrashLog();
    bool openLogFile(QFile &file, const QString &name);

    QFile _logFile;
    QByteArray _unwritten; // lines of the main log not yet written, up to the next flush
    bool _doFileFlush = false;
    int _linesCounter = 0;
    int _logExpire = 0;
    bool _logDebug = false;
    mutable QRecursiveMutex _mutex;
    QString _logDirectory;
    bool _temporaryFolderLogDir = false;
    QSet<QString> _logRules;
    QList<QByteArray> _crashLog; // UTF-8 lines, each with its line feed
    int _crashLogIndex = 0;
    QFile _permanentDeleteLogFile;
    // Every log file this run has opened: one opened again is appended to, never started over.
    QSet<QString> _openedLogFiles;
};

} // namespace TWC
