#pragma once

#include "veldorasynclib.h"

#include "vfs.h"

#include <QRegularExpression>
#include <QSharedPointer>
#include <QString>

#include <chrono>

namespace TWC {

// The tunable settings of sync runs, handed from the caller to the engine.
class VELDORASYNC_EXPORT SyncOptions
{
public:
    SyncOptions();
    SyncOptions(const SyncOptions &other);
    SyncOptions &operator=(const SyncOptions &other);
    ~SyncOptions();

    // New server folders above this size need confirmation; -1 is no limit.
    qint64 _newBigFolderSizeLimit = -1;
    bool _confirmExternalStorage = false;
    bool _moveFilesToTrash = false;
    QSharedPointer<Vfs> _vfs;
    qint64 _initialChunkSize = 100 * 1024 * 1024;
    std::chrono::milliseconds _targetChunkUploadDuration = std::chrono::minutes(1);
    int _maxParallelJobs = 6;

    [[nodiscard]] qint64 minChunkSize() const { return _minChunkSize; }
    void setMinChunkSize(qint64 value);
    [[nodiscard]] qint64 maxChunkSize() const { return _maxChunkSize; }
    void setMaxChunkSize(qint64 value);

    // Reads the TARNWICK_ tuning variables; an invalid value is logged and ignored.
    void fillFromEnvironmentVariables();
    // Widens the bounds to hold the initial chunk size.
    void verifyChunkSizes();

    // Invalid unless a pattern is set: then only matching paths are propagated.
    [[nodiscard]] QRegularExpression fileRegex() const { return _fileRegex; }
    // `pattern` must match a whole name at the end of the path.
    void setFilePattern(const QString &pattern);
    void setPathPattern(const QString &pattern);

    [[nodiscard]] bool isCmd() const { return _isCmd; }
    void setIsCmd(bool isCmd) { _isCmd = isCmd; }

private:
    QRegularExpression _fileRegex = QRegularExpression(QStringLiteral("("));
    qint64 _minChunkSize = 5 * 1000 * 1000;
    qint64 _maxChunkSize = 5 * 1000 * 1000 * 1000LL;
    bool _isCmd = false;
};

} // namespace TWC
