#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTextStream>

#include <memory>

namespace TWC {

class SyncFileItem;

// A folder's plain-text log of its sync runs, one line per finished item, in the program's
// data directory. Only its first line (the owning folder's path) is ever read back.
class SyncRunFileLog {
public:
    SyncRunFileLog();
    ~SyncRunFileLog();

    // `folderPath` ends in "/".
    void start(const QString &folderPath);
    void logItem(const SyncFileItem &item);
    void logLap(const QString &name);
    void finish();

    // Larger files are moved aside to "<name>.1" at the next start.
    static constexpr qint64 maxLogSize = 10 * 1024 * 1024;

private:
    std::unique_ptr<QFile> _file;
    QTextStream _out;
    QElapsedTimer _totalDuration;
    QElapsedTimer _lapDuration;
};

} // namespace TWC
