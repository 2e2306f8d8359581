/*
 * Fills in the options of a sync run and keeps the chunk sizes in order. The environment variables
 * overwrite the fields directly, without the setters' clamping, so verifyChunkSizes has to run
 * after fillFromEnvironmentVariables.
 */
#include "syncoptions.h"

#include "utility.h"

#include <QLoggingCategory>

#include <algorithm>
#include <functional>

namespace TWC {

Q_LOGGING_CATEGORY(lcSyncOptions, "quillmere.sync.syncoptions", QtInfoMsg)

SyncOptions::SyncOptions()
    : _vfs(new VfsOff)
{
}

// Copies share one Vfs object through the shared pointer, while the numbers and the pattern are
// separate.
SyncOptions::SyncOptions(const SyncOptions &other) = default;
SyncOptions &SyncOptions::operator=(const SyncOptions &other) = default;
SyncOptions::~SyncOptions() = default;

// The current bounds are the clamp limits, so this can only raise the minimum: from the default
// 5000000, a value of 1000000 changes nothing.
void SyncOptions::setMinChunkSize(qint64 value)
{
    _minChunkSize = std::clamp(value, _minChunkSize, _maxChunkSize);
}

// Can only lower the maximum, and never below the minimum.
void SyncOptions::setMaxChunkSize(qint64 value)
{
    _maxChunkSize = std::clamp(value, _minChunkSize, _maxChunkSize);
}

namespace {
    // The value of a set, non-empty variable as an unsigned 32-bit number.
    // Anything else leaves the field as it is: a 0 would mean empty chunks.
    void readUint32(const char *name, const std::function<void(quint32)> &apply)
    {
        const QByteArray text = qgetenv(name);
        if (text.isEmpty())
            return;
        bool ok = false;
        // Text above 4294967295 fails to convert, so 5000000000 is logged and the field keeps its
        // value.
        const quint32 value = text.toUInt(&ok);
        if (!ok) {
            qCWarning(lcSyncOptions) << "Ignoring" << name << "with an invalid value" << text;
            return;
        }
        apply(value);
    }
}

void SyncOptions::fillFromEnvironmentVariables()
{
    readUint32("TARNWICK_CHUNK_SIZE", [this](quint32 v) { _initialChunkSize = v; });
    readUint32("TARNWICK_MIN_CHUNK_SIZE", [this](quint32 v) { _minChunkSize = v; });
    readUint32("TARNWICK_MAX_CHUNK_SIZE", [this](quint32 v) { _maxChunkSize = v; });
    readUint32("TARNWICK_TARGET_CHUNK_UPLOAD_DURATION",
        [this](quint32 v) { _targetChunkUploadDuration = std::chrono::milliseconds(v); });

    const QByteArray maxParallel = qgetenv("TARNWICK_MAX_PARALLEL");
    if (!maxParallel.isEmpty()) {
        // toInt gives 0 for unreadable text, so the test below drops that along with zero and
        // negative numbers.
        const int value = maxParallel.toInt();
        if (value > 0)
            _maxParallelJobs = value;
    }
}

void SyncOptions::verifyChunkSizes()
{
    // Moves the bounds, never the initial size: with 104857600 as initial size, a minimum of
    // 200000000 comes down to 104857600.
    _minChunkSize = std::min(_minChunkSize, _initialChunkSize);
    _maxChunkSize = std::max(_maxChunkSize, _initialChunkSize);
}

// With "notes" the expression matches "docs/notes" but not "docs/mynotes". The pattern is not
// escaped, so its special characters keep their regular expression meaning.
void SyncOptions::setFilePattern(const QString &pattern)
{
    // A match must start at the path's beginning or after a separator.
    setPathPattern(QStringLiteral("(^|/|\\\\)") + pattern + QLatin1Char('$'));
}

void SyncOptions::setPathPattern(const QString &pattern)
{
    _fileRegex.setPatternOptions(Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption
                                                             : QRegularExpression::NoPatternOption);
    _fileRegex.setPattern(pattern);
}

} // namespace TWC
