/*
 * Writes a text log for each sync folder, appending a block of lines for each run. start() picks
 * the file, rotates it when it is too large and opens it; logItem() and logLap() then add lines
 * through the shared stream until finish() closes the file. The folder path on a log's first line
 * lets a later start() tell it from the log of another folder with the same name. Before the first
 * start() the other calls do nothing.
 */
#include "folders/syncrunfilelog.h"

#include "filesystem.h"
#include "syncfileitem.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

namespace TWC {

namespace {

QString nowUtc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// Cuts the time of day out of a longer stamp: an HTTP date ending in "10:15:30 GMT" gives
// 10:15:30. Text without such a time comes back whole.
QString timestampColumn(const QByteArray &stamp)
{
    const QString text = QString::fromUtf8(stamp);
    if (text.size() > 6) {
        static const QRegularExpression time(QStringLiteral("\\d\\d:\\d\\d:\\d\\d"));
        const auto match = time.match(text);
        if (match.hasMatch()) {
            return match.captured();
        }
    }
    return text;
}

// One column of one line: a server's error text may carry line breaks or a URL with
// credentials in it, neither of which belongs in the log.
QString safeColumn(const QString &text)
{
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/@\\s]*@"));
    QString result = text;
    result.replace(userInfo, QStringLiteral("\\1"));
    result.replace(QLatin1Char('\r'), QLatin1Char(' '));
    result.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return result;
}

// An unreadable file gives an empty string, which matches no folder path, so start() moves on to
// another name.
QString firstLine(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return QString();
    }
    QTextStream in(&file);
    return in.readLine();
}

} // namespace

SyncRunFileLog::SyncRunFileLog() = default;

// _out is declared after _file and so destroyed first, while the device it may still flush to
// exists.
SyncRunFileLog::~SyncRunFileLog() = default;

void SyncRunFileLog::start(const QString &folderPath)
{
    const QString logDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(logDir);

    // /home/u/Sync/ splits into "", home, u, Sync and "", so name is Sync and next points at u.
    // Clashes lead to u_Sync, then home_u_Sync; once the parts are used up, _1 is appended
    // instead.
    const QStringList parts = folderPath.split(QLatin1Char('/'));
    int next = parts.size() - 3;
    QString name = parts.size() >= 2 ? parts.at(parts.size() - 2) : QString();
    QString fileName = logDir + QLatin1Char('/') + name + QLatin1String("_sync.log");
    while (FileSystem::fileExists(fileName)) {
        if (firstLine(fileName) == folderPath) {
            break;
        }
        if (next >= 0) {
            name.prepend(parts.at(next) + QLatin1Char('_'));
            --next;
        } else {
            name.append(QLatin1String("_1"));
        }
        fileName = logDir + QLatin1Char('/') + name + QLatin1String("_sync.log");
    }

    // Asked before the open below, which creates the file.
    bool isNew = !FileSystem::fileExists(fileName);
    if (!isNew && FileSystem::getSize(fileName) > maxLogSize) {
        const QString rotated = fileName + QLatin1String(".1");
        // QFile::rename does not overwrite, so the previous ".1" has to go first.
        QFile::remove(rotated);
        QFile::rename(fileName, rotated);
        isNew = true;
    }

    // The stream lets go of the old file before the assignment below deletes it.
    _out.setDevice(nullptr);
    _file = std::make_unique<QFile>(fileName);
    _file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    _out.setDevice(_file.get());

    if (isNew) {
        _out << folderPath << Qt::endl;
        _out << "# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | status | "
                "errorString | http result code | other size | other modtime | X-Request-ID"
             << Qt::endl;
        FileSystem::setFileHidden(fileName, true);
    }

    _totalDuration.start();
    _lapDuration.start();
    _out << "#=#=#=# Syncrun started " << nowUtc() << Qt::endl;
}

void SyncRunFileLog::logItem(const SyncFileItem &item)
{
    if (!_file || item._direction == SyncFileItem::None || item._instruction == TRELM_INSTRUCTION_IGNORE) {
        return;
    }
    const QString file = item._instruction == TRELM_INSTRUCTION_RENAME
        ? item._file + QLatin1String(" -> ") + item._renameTarget
        : item.destination();
    const QChar sep = QLatin1Char('|');
    // The columns follow the header written by start(); duration has no value, hence the two
    // separators in a row.
    _out << timestampColumn(item._responseTimestamp) << sep << sep << safeColumn(file) << sep
         << static_cast<int>(item._instruction) << sep << static_cast<int>(item._direction) << sep << item._modtime
         << sep << safeColumn(QString::fromUtf8(item._etag)) << sep << item._size << sep
         << safeColumn(QString::fromUtf8(item._fileId)) << sep << static_cast<int>(item._status) << sep
         << safeColumn(item._errorString) << sep << item._httpStatusCode << sep << item._previousSize << sep
         << item._previousModtime << sep << safeColumn(QString::fromUtf8(item._requestId)) << sep << Qt::endl;
}

void SyncRunFileLog::logLap(const QString &name)
{
    if (!_file) {
        return;
    }
    // restart() also begins the next step: laps at 300 and 500 msec report 300 and then 200, while
    // the total runs on.
    _out << "#=#=#=#=# " << name << " " << nowUtc() << " (last step: " << _lapDuration.restart() << " msec"
         << ", total: " << _totalDuration.elapsed() << " msec)" << Qt::endl;
}

void SyncRunFileLog::finish()
{
    if (!_file) {
        return;
    }
    _out << "#=#=#=# Syncrun finished " << nowUtc() << " (last step: " << _lapDuration.elapsed() << " msec"
         << ", total: " << _totalDuration.elapsed() << " msec)" << Qt::endl;
    // Detaching flushes the stream, so it comes before close().
    _out.setDevice(nullptr);
    _file->close();
}

} // namespace TWC
