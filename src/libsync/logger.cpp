#include "logger.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringConverter>

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcPermanentLog, "quillmere.log.permanent", QtDebugMsg)

namespace {
    constexpr int crashLogSize = 20;
    constexpr qint64 rotationLines = 50000;
    constexpr int linesToFlush = 10;
    constexpr qint64 permanentDeleteLogLimit = 10240;
    constexpr qint64 compressionChunk = 1024 * 1024;
    const char mainLogBaseName[] = "quillmere.log";
    const char permanentDeleteLogBaseName[] = "permanent_delete.log";
    const char legacyLogNameFilter[] = "*tarnwick.log.*";
    const char debugRule[] = "quillmere.*.debug=true";
    const char messagePattern[] =
        "%{time yyyy-MM-dd hh:mm:ss:zzz} [ %{type} %{category} %{file}:%{line} ]%{if-debug}\t[ %{function} ]%{endif}:\t%{message}";

    // Counts every handled message, across log files.
    qint64 rotationCounter = 0;
    QtMessageHandler previousHandler = nullptr;

    // Appends Latin-1 text (the context's file and category names) as UTF-8.
    char *appendLatin1(char *out, const char *text, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c < 0x80) {
                *out++ = char(c);
            } else {
                *out++ = char(0xc0 | (c >> 6));
                *out++ = char(0x80 | (c & 0x3f));
            }
        }
        return out;
    }

    // Writes into `line` the line qFormatLogMessage makes of the pattern above,
    // in UTF-8 and ended by a line feed, built directly: every synced item logs,
    // and the generic formatter parses the time format and converts the time
    // zone for every line, and its UTF-16 line would be copied and converted
    // once more on its way to the file. Debug lines, which also show the
    // cleaned-up function name, and a pattern replaced from the environment keep
    // the generic formatter.
    void formatLine(QByteArray &line, QtMsgType type, const QMessageLogContext &ctx, const QString &message)
    {
        static const bool patternFromEnvironment = qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN");
        QByteArrayView typeName;
        switch (type) {
        case QtInfoMsg:
            typeName = "info";
            break;
        case QtWarningMsg:
            typeName = "warning";
            break;
        case QtCriticalMsg:
            typeName = "critical";
            break;
        case QtFatalMsg:
            typeName = "fatal";
            break;
        case QtDebugMsg:
            break;
        }
        if (typeName.isEmpty() || patternFromEnvironment) {
            line = qFormatLogMessage(type, ctx, message).toUtf8() + '\n';
            return;
        }

        // The local date and time down to the second change once a second.
        thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
        thread_local QByteArray cachedSecondText;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 second = now >= 0 ? now / 1000 : (now - 999) / 1000;
        if (second != cachedSecond) {
            cachedSecond = second;
            cachedSecondText =
                QDateTime::fromMSecsSinceEpoch(second * 1000).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:")).toUtf8();
        }
        const int millis = int(now - second * 1000);
        const char *file = ctx.file ? ctx.file : "unknown";
        const qsizetype fileSize = qstrlen(file);
        const qsizetype categorySize = qstrlen(ctx.category);
        char lineNumber[16];
        const char *lineNumberEnd = std::to_chars(lineNumber, lineNumber + sizeof(lineNumber), ctx.line).ptr;

        QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
        line.resize(cachedSecondText.size() + 3 + 3 + typeName.size() + 1 + 2 * categorySize + 1 + 2 * fileSize + 1
            + (lineNumberEnd - lineNumber) + 4 + encoder.requiredSpace(message.size()) + 1);
        const auto put = [](char *out, QByteArrayView text) { return std::copy(text.begin(), text.end(), out); };
        char *out = put(line.data(), cachedSecondText);
        *out++ = char('0' + millis / 100);
        *out++ = char('0' + millis / 10 % 10);
        *out++ = char('0' + millis % 10);
        out = put(out, " [ ");
        out = put(out, typeName);
        *out++ = ' ';
        out = appendLatin1(out, ctx.category, categorySize);
        *out++ = ' ';
        out = appendLatin1(out, file, fileSize);
        *out++ = ':';
        out = std::copy(static_cast<const char *>(lineNumber), lineNumberEnd, out);
        out = put(out, " ]:\t");
        out = encoder.appendToBuffer(out, message);
        *out++ = '\n';
        line.truncate(out - line.constData());
    }

    // Makes `to` a copy of `from` in the memory it holds already.
    void copyInto(QByteArray &to, const QByteArray &from)
    {
        to.resize(0);
        to.append(from.constData(), from.size());
    }

    void messageHandler(QtMsgType type, const QMessageLogContext &ctx, const QString &message)
    {
        Logger::instance()->doLog(type, ctx, message);
    }

    bool makePrivateFolder(const QString &path)
    {
        if (!QDir().mkpath(path))
            return false;
        return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Writes `file` into `file`.gz; on any failure the partial .gz goes and the plain file stays.
    void compressLog(const QString &fileName)
    {
        const QString gzFileName = fileName + QStringLiteral(".gz");
        QFile source(fileName);
        if (!source.open(QIODevice::ReadOnly)) {
            QFile::remove(gzFileName);
            return;
        }
        gzFile gz = gzopen(gzFileName.toUtf8().constData(), "wb");
        if (!gz) {
            QFile::remove(gzFileName);
            return;
        }
        bool ok = true;
        QByteArray buffer;
        while (ok && !source.atEnd()) {
            buffer = source.read(compressionChunk);
            if (buffer.isEmpty() && source.error() != QFile::NoError)
                ok = false;
            else if (!buffer.isEmpty() && gzwrite(gz, buffer.constData(), unsigned(buffer.size())) != buffer.size())
                ok = false;
        }
        // gzclose flushes the last block; a failure there also means a damaged archive.
        if (gzclose(gz) != Z_OK)
            ok = false;
        source.close();
        if (ok)
            QFile::remove(fileName);
        else
            QFile::remove(gzFileName);
    }

    // Compresses rotated logs on a thread of its own, one file after the other,
    // so that no logging thread waits for gzip while it holds the logger's mutex.
    class LogCompressor
    {
    public:
        ~LogCompressor()
        {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _stopping = true;
            }
            _changed.notify_all();
            if (_thread.joinable())
                _thread.join(); // what was handed over is compressed before the process ends
        }

        void add(const QString &fileName)
        {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                // A second pass over a file already done would find no source and delete its archive.
                if (_current == fileName || std::find(_queue.cbegin(), _queue.cend(), fileName) != _queue.cend())
                    return;
                _queue.push_back(fileName);
                if (!_thread.joinable())
                    _thread = std::thread([this] { run(); });
            }
            _changed.notify_all();
        }

        void waitUntilIdle()
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _changed.wait(lock, [this] { return _queue.empty() && _current.isEmpty(); });
        }

    private:
        void run()
        {
            std::unique_lock<std::mutex> lock(_mutex);
            for (;;) {
                _changed.wait(lock, [this] { return _stopping || !_queue.empty(); });
                if (_queue.empty())
                    return;
                const QString fileName = _queue.front();
                _current = fileName;
                _queue.pop_front();
                lock.unlock();
                compressLog(fileName);
                lock.lock();
                _current.clear();
                _changed.notify_all();
            }
        }

        std::mutex _mutex;
        std::condition_variable _changed;
        std::deque<QString> _queue;
        QString _current;
        bool _stopping = false;
        std::thread _thread;
    };

    LogCompressor &logCompressor()
    {
        static LogCompressor compressor;
        return compressor;
    }
} // namespace

Logger *Logger::instance()
{
    static Logger log;
    return &log;
}

Logger::Logger(QObject *parent)
    : QObject(parent)
{
    qSetMessagePattern(QString::fromLatin1(messagePattern));
    // Made before the logger is done, the compressor outlives it at process exit.
    logCompressor();
    _crashLog.resize(crashLogSize);
    previousHandler = qInstallMessageHandler(messageHandler);
}

Logger::~Logger()
{
    QMutexLocker locker(&_mutex);
    if (_logFile.isOpen())
        flushNoLock();
    qInstallMessageHandler(nullptr);
    _logFile.close();
    _permanentDeleteLogFile.close();
}

void Logger::doLog(QtMsgType type, const QMessageLogContext &ctx, const QString &message)
{
    // The buffers keep their memory from line to line: a log line costs no allocation.
    // A message raised while one is handled on this thread (a slot that logs, a
    // warning while a file opens) must not overwrite the line in hand.
    thread_local QByteArray reusedLine;
    thread_local bool reusedLineInUse = false;
    QByteArray nestedLine;
    const bool nested = reusedLineInUse;
    QByteArray &line = nested ? nestedLine : reusedLine;
    reusedLineInUse = true;
    formatLine(line, type, ctx, message);
    {
        QMutexLocker locker(&_mutex);
        if (rotationCounter >= rotationLines) {
            rotationCounter = 0;
            if (_logDirectory.isEmpty()) {
                // Without a log folder the named file rotates beside itself; logging goes on.
                rotateNamedLogFileNoLock();
            } else {
                closeNoLock();
                enterNextLogFileNoLock(QString::fromLatin1(mainLogBaseName), LogType::Log);
            }
        }
        ++rotationCounter;

        _crashLogIndex = (_crashLogIndex + 1) % crashLogSize;
        copyInto(_crashLog[_crashLogIndex], line);

        if (_logFile.isOpen()) {
            _unwritten.append(line.constData(), line.size());
            ++_linesCounter;
            if (_doFileFlush || _linesCounter >= linesToFlush || type == QtWarningMsg || type == QtCriticalMsg
                || type == QtFatalMsg) {
                flushNoLock();
                _linesCounter = 0;
            }
        }

        if (_permanentDeleteLogFile.isOpen() && ctx.category
            && qstrcmp(ctx.category, lcPermanentLog().categoryName()) == 0) {
            _permanentDeleteLogFile.write(line.constData(), line.size());
            _permanentDeleteLogFile.flush();
            if (_permanentDeleteLogFile.size() > permanentDeleteLogLimit)
                enterNextLogFileNoLock(QString::fromLatin1(permanentDeleteLogBaseName), LogType::DeleteLog);
        }

        if (type == QtFatalMsg) {
            dumpCrashLog();
            closeNoLock();
            if (previousHandler)
                previousHandler(type, ctx, message);
        }
    }
    // Only a log window shows the lines as text again.
    static const QMetaMethod logWindowLogSignal = QMetaMethod::fromSignal(&Logger::logWindowLog);
    const QString text = isSignalConnected(logWindowLogSignal) ? QString::fromUtf8(line.constData(), line.size() - 1)
                                                              : QString();
    reusedLineInUse = nested;
    if (!text.isNull())
        emit logWindowLog(text);
}

void Logger::flushNoLock()
{
    if (!_unwritten.isEmpty()) {
        _logFile.write(_unwritten);
        _unwritten.resize(0);
    }
    _logFile.flush();
}

void Logger::closeNoLock()
{
    if (_logFile.isOpen()) {
        flushNoLock();
        _logFile.close();
    }
}

void Logger::rotateNamedLogFileNoLock()
{
    const QString name = _logFile.fileName();
    // Standard output and a closed log have nothing to rotate.
    if (!_logFile.isOpen() || name.isEmpty())
        return;
    flushNoLock();
    const QFileInfo info(name);
    QDir dir = info.absoluteDir();
    const QString absoluteName = info.absoluteFilePath();
    const QString baseFileName = info.fileName();
    const QString rotatedName = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd_HHmm"))
        + QStringLiteral("_%1").arg(baseFileName);

    // Expire the rotated logs of this name, as in a log folder; nothing else beside it is touched.
    const QRegularExpression rotatedOfThisName(
        QStringLiteral("^\\d{8}_\\d{4}_%1\\.\\d+(\\.gz)?$").arg(QRegularExpression::escape(baseFileName)));
    if (_logExpire > 0) {
        const QDateTime now = QDateTime::currentDateTime();
        const QStringList rotated = dir.entryList(QStringList { QStringLiteral("*_%1.*").arg(baseFileName) }, QDir::Files, QDir::Name);
        for (const QString &entry : rotated) {
            if (rotatedOfThisName.match(entry).hasMatch()
                && QFileInfo(dir.filePath(entry)).lastModified().addSecs(qint64(_logExpire) * 3600) < now)
                dir.remove(entry);
        }
    }

    const QRegularExpression rx(QStringLiteral("%1\\.(\\d+).*").arg(QRegularExpression::escape(rotatedName)));
    int maxNumber = -1;
    for (const QString &entry : dir.entryList(QStringList { QStringLiteral("%1.*").arg(rotatedName) }, QDir::Files)) {
        const auto match = rx.match(entry);
        if (match.hasMatch())
            maxNumber = qMax(maxNumber, match.captured(1).toInt());
    }
    const QString rotatedPath = dir.filePath(rotatedName + QLatin1Char('.') + QString::number(maxNumber + 1));

    _logFile.close();
    if (QFile::rename(absoluteName, rotatedPath)) {
        // The name is free: a new file of it, which holds nothing yet.
        _openedLogFiles.remove(absoluteName);
        openLogFile(_logFile, name);
        logCompressor().add(rotatedPath);
    } else {
        // The lines stay in the file, which grows on: logging never stops at a rotation.
        openLogFile(_logFile, name);
    }
}

void Logger::dumpCrashLog()
{
    const QString folder = privateFolderPath();
    if (!makePrivateFolder(folder))
        return;
    // The folder is ours alone; still refuse to write through a link.
    const int fd = ::open(QFile::encodeName(crashLogPath()).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    QFile logFile;
    if (!logFile.open(fd, QIODevice::WriteOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    // The lines end in a line feed already; an empty slot gives an empty line.
    for (int i = 1; i <= crashLogSize; ++i) {
        const QByteArray &line = _crashLog[(_crashLogIndex + i) % crashLogSize];
        logFile.write(line.isEmpty() ? QByteArray("\n") : line);
    }
}

bool Logger::openLogFile(QFile &file, const QString &name)
{
    const bool toStandardOutput = name == QLatin1String("-");
    // Asked again for the target it writes to (as options sent by a later start do):
    // reopening would start the file over.
    const bool sameTarget = toStandardOutput ? file.fileName().isEmpty()
                                             : !file.fileName().isEmpty() && !name.isEmpty()
            && QFileInfo(file.fileName()).absoluteFilePath() == QFileInfo(name).absoluteFilePath();
    if (file.isOpen() && sameTarget)
        return true;
    // Only the first log file of a run starts over; one switched to later keeps what it holds,
    // and so does one this run has written before (reopened after it was closed).
    const QString absoluteName = toStandardOutput || name.isEmpty() ? QString() : QFileInfo(name).absoluteFilePath();
    const QIODevice::OpenMode keep = file.isOpen() || (!absoluteName.isEmpty() && _openedLogFiles.contains(absoluteName))
        ? QIODevice::Append
        : QIODevice::OpenMode();
    if (&file == &_logFile && file.isOpen())
        flushNoLock();
    if (file.isOpen())
        file.close();
    if (name.isEmpty())
        return true;

    bool opened = false;
    if (toStandardOutput) {
        file.setFileName(QString());
        opened = file.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered, QFile::DontCloseHandle);
    } else {
        file.setFileName(name);
        // The logs gather and flush their lines themselves.
        opened = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered | keep);
        if (opened)
            _openedLogFiles.insert(absoluteName);
    }
    if (!opened) {
        emit guiMessage(tr("Error"),
                        tr("<nobr>File \"%1\"<br/>cannot be opened for writing.<br/><br/>"
                           "The log output <b>cannot</b> be saved!</nobr>")
                            .arg(name.toHtmlEscaped()));
        return false;
    }
    return true;
}

void Logger::setLogFileNoLock(const QString &name)
{
    openLogFile(_logFile, name);
}

void Logger::setPermanentDeleteLogFileNoLock(const QString &name)
{
    openLogFile(_permanentDeleteLogFile, name);
}

void Logger::setLogFile(const QString &name)
{
    QMutexLocker locker(&_mutex);
    setLogFileNoLock(name);
}

void Logger::setPermanentDeleteLogFile(const QString &name)
{
    QMutexLocker locker(&_mutex);
    setPermanentDeleteLogFileNoLock(name);
}

bool Logger::isLoggingToFile() const
{
    QMutexLocker locker(&_mutex);
    return _logFile.isOpen();
}

QString Logger::logFile() const
{
    QMutexLocker locker(&_mutex);
    return _logFile.fileName();
}

QString Logger::logDir() const
{
    QMutexLocker locker(&_mutex);
    return _logDirectory;
}

void Logger::setLogDir(const QString &dir)
{
    QMutexLocker locker(&_mutex);
    _logDirectory = dir;
}

void Logger::setLogExpire(int expire)
{
    QMutexLocker locker(&_mutex);
    _logExpire = expire;
}

void Logger::setLogFlush(bool flush)
{
    QMutexLocker locker(&_mutex);
    _doFileFlush = flush;
}

bool Logger::logDebug() const
{
    QMutexLocker locker(&_mutex);
    return _logDebug;
}

void Logger::setLogDebug(bool debug)
{
    const QSet<QString> rules{QString::fromLatin1(debugRule)};
    if (debug)
        addLogRule(rules);
    else
        removeLogRule(rules);
    QMutexLocker locker(&_mutex);
    _logDebug = debug;
}

void Logger::setLogRules(const QSet<QString> &rules)
{
    QString text;
    {
        QMutexLocker locker(&_mutex);
        _logRules = rules;
        for (const auto &rule : rules)
            text += rule + QLatin1Char('\n');
    }
    qDebug() << text;
    QLoggingCategory::setFilterRules(text);
}

void Logger::addLogRule(const QSet<QString> &rules)
{
    QSet<QString> all;
    {
        QMutexLocker locker(&_mutex);
        all = _logRules;
    }
    setLogRules(all.unite(rules));
}

void Logger::removeLogRule(const QSet<QString> &rules)
{
    QSet<QString> rest;
    {
        QMutexLocker locker(&_mutex);
        rest = _logRules;
    }
    setLogRules(rest.subtract(rules));
}

QString Logger::privateFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Veldora");
}

QString Logger::crashLogPath()
{
    return privateFolderPath() + QStringLiteral("/Veldora-crash.log");
}

QString Logger::temporaryFolderLogDirPath() const
{
    return QDir(privateFolderPath()).filePath(QStringLiteral("Veldora-logdir"));
}

void Logger::setupTemporaryFolderLogDir()
{
    const QString dir = temporaryFolderLogDirPath();
    if (!makePrivateFolder(privateFolderPath()) || !makePrivateFolder(dir))
        return;
    setLogDebug(true);
    QMutexLocker locker(&_mutex);
    _logExpire = 4;
    _logDirectory = dir;
    _temporaryFolderLogDir = true;
}

void Logger::disableTemporaryFolderLogDir()
{
    QMutexLocker locker(&_mutex);
    if (!_temporaryFolderLogDir)
        return;
    enterNextLogFileNoLock(QString::fromLatin1(mainLogBaseName), LogType::Log);
    _logDirectory.clear();
    _temporaryFolderLogDir = false;
}

void Logger::postGuiLog(const QString &title, const QString &message)
{
    emit guiLog(title, message);
}

void Logger::postGuiMessage(const QString &title, const QString &message)
{
    emit guiMessage(title, message);
}

void Logger::waitForCompression()
{
    logCompressor().waitUntilIdle();
}

void Logger::enterNextLogFile(const QString &baseFileName, LogType type)
{
    QMutexLocker locker(&_mutex);
    enterNextLogFileNoLock(baseFileName, type);
}

void Logger::enterNextLogFileNoLock(const QString &baseFileName, LogType type)
{
    if (_logDirectory.isEmpty())
        return;

    QDir dir(_logDirectory);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));

    const QString newLogName = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd_HHmm"))
        + QStringLiteral("_%1").arg(baseFileName);

    // Expire old logs; the list also names the newest log of an earlier run.
    const QStringList files = dir.entryList(
        QStringList{QString::fromLatin1(legacyLogNameFilter), QStringLiteral("*%1.*").arg(baseFileName)},
        QDir::Files, QDir::Name);
    if (_logExpire > 0) {
        const QDateTime now = QDateTime::currentDateTime();
        for (const auto &s : files) {
            if (QFileInfo(dir.filePath(s)).lastModified().addSecs(qint64(_logExpire) * 3600) < now)
                dir.remove(s);
        }
    }

    const QRegularExpression rx(QStringLiteral("%1\\.(\\d+).*").arg(QRegularExpression::escape(newLogName)));
    int maxNumber = -1;
    const auto collidingFileNames = dir.entryList(QStringList{QStringLiteral("%1.*").arg(newLogName)}, QDir::Files);
    for (const auto &s : collidingFileNames) {
        const auto match = rx.match(s);
        if (match.hasMatch())
            maxNumber = qMax(maxNumber, match.captured(1).toInt());
    }
    const QString newLogPath = dir.filePath(newLogName + QLatin1Char('.') + QString::number(maxNumber + 1));

    QString previousLog;
    if (type == LogType::Log) {
        previousLog = _logFile.fileName();
        setLogFileNoLock(newLogPath);
    } else {
        previousLog = _permanentDeleteLogFile.fileName();
        setPermanentDeleteLogFileNoLock(newLogPath);
    }

    if (previousLog.isEmpty() && !files.isEmpty() && !files.last().endsWith(QLatin1String(".gz")))
        previousLog = dir.filePath(files.last());

    if (!previousLog.isEmpty())
        logCompressor().add(previousLog);
}

} // namespace TWC
