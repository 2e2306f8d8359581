/*
 * Tracks how far a sync run has come, estimates its remaining time and words the progress texts.
 * Totals are added first, then reports on running and finished items move the completed counts,
 * and a timer turns the change since its last tick into smoothed rates. The estimates are computed
 * on request from these rates and from the best rates seen in the run. The dispatcher passes
 * progress on to listeners as a signal, one folder at a time.
 */
#include "progressdispatcher.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>

namespace TWC {

namespace {
    // Remaining time of `remaining` units at `rate` per second, in whole seconds, as milliseconds.
    quint64 etaMs(qint64 remaining, double rate)
    {
        // Avoids dividing by zero; a stalled transfer therefore reports 0, not an endless time.
        if (rate == 0.0)
            return 0;
        // A rate that decayed to almost nothing must not overflow the conversion.
        const double seconds = std::round(double(remaining) / rate);
        // Written as a negation so that NaN also ends up here. Below the limit, seconds times 1000
        // stays under 1e18, which fits in quint64.
        if (!(seconds < 1e15))
            return std::numeric_limits<quint64>::max();
        return quint64(seconds) * 1000;
    }
}

ProgressInfo::ProgressInfo()
{
    connect(&_estimateTimer, &QTimer::timeout, this, &ProgressInfo::updateEstimates);
    reset();
}

// Returns everything to the state before a run, including the totals, and stops the timer, so
// startEstimateUpdates() has to be called again for the next run.
void ProgressInfo::reset()
{
    _status = Starting;
    _itemsInFlight.clear();
    _folderBeingListedOnServer.clear();
    _folderBeingListedLocally.clear();
    _byteProgress = Progress();
    _countProgress = Progress();
    _sizeOfFinishedItems = 0;
    // Starting peaks above zero keep the divisions in optimisticEta() and totalProgress() valid
    // before anything has been measured.
    _peakByteRate = 2000000.0;
    _peakFileRate = 10.0;
    _estimateTimer.stop();
    _lastFinishedItem = SyncFileItem();
}

void ProgressInfo::startEstimateUpdates()
{
    // The interval must stay at one second: Progress::update() takes the amount done between two
    // ticks as the rate per second.
    _estimateTimer.start(1000);
}

// True for items whose content is transferred. Totals and completed bytes both use this test, so
// they must agree on it or the byte progress could not reach its total.
bool ProgressInfo::isSizeDependent(const SyncFileItem &item)
{
    return !item.isDirectory()
        && (item._instruction == TRELM_INSTRUCTION_NEW || item._instruction == TRELM_INSTRUCTION_CONFLICT
            || item._instruction == TRELM_INSTRUCTION_SYNC || item._instruction == TRELM_INSTRUCTION_TYPE_CHANGE)
        && item._type != ItemTypeVirtualFile && item._type != ItemTypeVirtualFileDehydration;
}

namespace {
    // Items that never show up in the counts.
    bool countsForProgress(const SyncFileItem &item)
    {
        return item._instruction != TRELM_INSTRUCTION_NONE && item._instruction != TRELM_INSTRUCTION_IGNORE
            && item._instruction != TRELM_INSTRUCTION_ERROR && item._instruction != TRELM_INSTRUCTION_UPDATE_METADATA;
    }
}

// Has to run for an item before its progress is reported, because setCompleted() caps the
// completed figure at the total known so far.
void ProgressInfo::adjustTotalsForFile(const SyncFileItem &item)
{
    if (!countsForProgress(item))
        return;
    _countProgress._total += item._affectedItemCount;
    if (isSizeDependent(item))
        _byteProgress._total += item._size;
}

void ProgressInfo::setProgressItem(const SyncFileItem &item, qint64 completed)
{
    if (!countsForProgress(item))
        return;
    ProgressItem &entry = _itemsInFlight[item._file];
    entry._item = item;
    // The total goes in before the completed figure, which is clamped against it. An entry already
    // in flight keeps its measured rate.
    entry._progress._total = item._size;
    entry._progress.setCompleted(completed);
    recomputeCompletedSize();
    _lastFinishedItem = SyncFileItem();
}

void ProgressInfo::setProgressComplete(const SyncFileItem &item)
{
    if (!countsForProgress(item))
        return;
    // Taken out before the recount; otherwise its bytes would count twice, once as in flight and
    // once as finished.
    _itemsInFlight.remove(item._file);
    _countProgress.setCompleted(_countProgress._completed + item._affectedItemCount);
    if (isSizeDependent(item))
        _sizeOfFinishedItems += item._size;
    recomputeCompletedSize();
    _lastFinishedItem = item;
}

void ProgressInfo::recomputeCompletedSize()
{
    // Summed afresh on each call, so an item that reports less than before lowers the figure
    // correctly.
    qint64 r = _sizeOfFinishedItems;
    for (const ProgressItem &entry : std::as_const(_itemsInFlight)) {
        if (isSizeDependent(entry._item))
            r += entry._progress._completed;
    }
    _byteProgress.setCompleted(r);
}

void ProgressInfo::updateEstimates()
{
    _byteProgress.update();
    _countProgress.update();
    for (ProgressItem &entry : _itemsInFlight)
        entry._progress.update();
    // The peaks only rise until the next reset().
    _peakFileRate = std::max(_peakFileRate, _countProgress._ratePerSecond);
    _peakByteRate = std::max(_peakByteRate, _byteProgress._ratePerSecond);
}

// A file that is not in flight gets the estimates of a fresh Progress.
ProgressInfo::Estimates ProgressInfo::fileProgress(const SyncFileItem &item) const
{
    const auto it = _itemsInFlight.constFind(item._file);
    return it == _itemsInFlight.cend() ? Progress().estimates() : it->_progress.estimates();
}

// Time left if files and bytes both ran at their best rates, one after the other. With 100 files
// at 10 per second and 20,000,000 bytes at 2,000,000 per second, that is 10 s + 10 s = 20,000 ms.
quint64 ProgressInfo::optimisticEta() const
{
    return quint64(double(_countProgress.remaining()) / _peakFileRate * 1000
        + double(_byteProgress.remaining()) / _peakByteRate * 1000);
}

ProgressInfo::Estimates ProgressInfo::totalProgress() const
{
    const double fileRate = _countProgress._ratePerSecond;
    const quint64 fileEta = etaMs(_countProgress.remaining(), fileRate);
    // With no bytes to transfer, as in a run of deletions, the rate and time are those of the item
    // count.
    if (_byteProgress._total == 0)
        return { qint64(fileRate), fileEta };

    const double sizeRate = _byteProgress._ratePerSecond;
    const quint64 sizeEta = etaMs(_byteProgress.remaining(), sizeRate);

    // Many small files at close to the best file rate while bytes move slowly:
    // the optimistic figure is the better guess.
    const double manyFiles = std::min(1.0, (fileRate - 0.5 * _peakFileRate) / (0.3 * _peakFileRate));
    // With peaks of 10 files and 2,000,000 bytes per second, manyFiles climbs from 0 at 5 files
    // per second to 1 at 8, and slowTransfer from 0 at 20,000 bytes per second to 1 at 200,000.
    const double slowTransfer = std::min(1.0, (sizeRate - 0.01 * _peakByteRate) / (0.09 * _peakByteRate));
    const double beOptimistic = (1 - std::max(slowTransfer, 0.0)) * std::max(manyFiles, 0.0);
    // At 6.5 files and 110,000 bytes per second both factors are 0.5, so beOptimistic is 0.25; an
    // optimistic 20 s and a measured 60 s then blend to 50 s.
    const quint64 eta = quint64(double(optimisticEta()) * beOptimistic + (1 - beOptimistic) * double(sizeEta));
    return { qint64(sizeRate), eta };
}

bool ProgressInfo::trustEta() const
{
    // With an optimistic time of 20 s, an estimate of 2000 s or more is not trusted.
    return totalProgress().estimatedEta < 100 * optimisticEta();
}

ProgressInfo::Estimates ProgressInfo::Progress::estimates() const
{
    return { qint64(_ratePerSecond), etaMs(remaining(), _ratePerSecond) };
}

void ProgressInfo::Progress::update()
{
    // The old rate's weight nears 0.9 as the startup term shrinks, so early ticks count for more.
    // Once settled, an old rate of 1000 and a tick of 2000 give 1100.
    const double smoothing = 0.9 * (1.0 - _startupSmoothing);
    _startupSmoothing *= 0.7;
    _ratePerSecond = smoothing * _ratePerSecond + (1.0 - smoothing) * double(_completed - _completedAtLastUpdate);
    _completedAtLastUpdate = _completed;
}

void ProgressInfo::Progress::setCompleted(qint64 completed)
{
    _completed = std::min(completed, _total);
    // Progress may fall, for example from 50 to 10. Lowering the baseline too keeps the next
    // difference, and with it the rate, from going negative.
    _completedAtLastUpdate = std::min(_completedAtLastUpdate, _completed);
}

QString Progress::asActionString(const SyncFileItem &item)
{
    switch (item._instruction) {
    case TRELM_INSTRUCTION_REMOVE:
        return QCoreApplication::translate("progress", "Deleting");
    case TRELM_INSTRUCTION_RENAME:
    case TRELM_INSTRUCTION_EVAL_RENAME:
        return QCoreApplication::translate("progress", "Moving");
    case TRELM_INSTRUCTION_NEW:
    case TRELM_INSTRUCTION_SYNC:
    case TRELM_INSTRUCTION_TYPE_CHANGE:
    case TRELM_INSTRUCTION_CONFLICT:
    case TRELM_INSTRUCTION_CASE_CLASH_CONFLICT:
        // Any direction other than Up reads as a download.
        return item._direction == SyncFileItem::Up ? QCoreApplication::translate("progress", "Uploading")
                                                   : QCoreApplication::translate("progress", "Downloading");
    case TRELM_INSTRUCTION_IGNORE:
        return QCoreApplication::translate("progress", "Ignoring");
    case TRELM_INSTRUCTION_STAT_ERROR:
    case TRELM_INSTRUCTION_ERROR:
        return QCoreApplication::translate("progress", "Error");
    case TRELM_INSTRUCTION_UPDATE_METADATA:
        return QCoreApplication::translate("progress", "Updating local metadata");
    case TRELM_INSTRUCTION_UPDATE_VFS_METADATA:
        return QCoreApplication::translate("progress", "Updating local virtual files metadata");
    case TRELM_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return QCoreApplication::translate("progress", "Updating end-to-end encryption metadata");
    case TRELM_INSTRUCTION_NONE:
    case TRELM_INSTRUCTION_EVAL:
        break;
    }
    // Instructions without an action give an empty string here, while asResultString() answers
    // "Unknown".
    return QString();
}

QString Progress::asResultString(const SyncFileItem &item)
{
    switch (item._instruction) {
    case TRELM_INSTRUCTION_REMOVE:
        return QCoreApplication::translate("progress", "Deleted");
    case TRELM_INSTRUCTION_RENAME:
    case TRELM_INSTRUCTION_EVAL_RENAME:
        return QCoreApplication::translate("progress", "Moved to %1").arg(item._renameTarget);
    case TRELM_INSTRUCTION_NEW:
    case TRELM_INSTRUCTION_SYNC:
    case TRELM_INSTRUCTION_TYPE_CHANGE:
        // Uploads are settled first, so the virtual file texts below apply only to the other
        // directions.
        if (item._direction == SyncFileItem::Up)
            return QCoreApplication::translate("progress", "Uploaded");
        if (item._type == ItemTypeVirtualFile)
            return QCoreApplication::translate("progress", "Virtual file created");
        if (item._type == ItemTypeVirtualFileDehydration)
            return QCoreApplication::translate("progress", "Replaced by virtual file");
        return QCoreApplication::translate("progress", "Downloaded");
    case TRELM_INSTRUCTION_CONFLICT:
        return QCoreApplication::translate("progress", "Server version downloaded, copied changed local file into conflict file");
    case TRELM_INSTRUCTION_CASE_CLASH_CONFLICT:
        return QCoreApplication::translate("progress", "Server version downloaded, copied changed local file into case conflict conflict file");
    case TRELM_INSTRUCTION_IGNORE:
        return QCoreApplication::translate("progress", "Ignored");
    case TRELM_INSTRUCTION_STAT_ERROR:
        return QCoreApplication::translate("progress", "Filesystem access error");
    case TRELM_INSTRUCTION_ERROR:
        return QCoreApplication::translate("progress", "Error");
    case TRELM_INSTRUCTION_UPDATE_METADATA:
        return QCoreApplication::translate("progress", "Updated local metadata");
    case TRELM_INSTRUCTION_UPDATE_VFS_METADATA:
        return QCoreApplication::translate("progress", "Updated local virtual files metadata");
    case TRELM_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return QCoreApplication::translate("progress", "Updated end-to-end encryption metadata");
    case TRELM_INSTRUCTION_NONE:
    case TRELM_INSTRUCTION_EVAL:
        break;
    }
    return QCoreApplication::translate("progress", "Unknown");
}

bool Progress::isWarningKind(SyncFileItem::Status kind)
{
    // FileIgnored passes this test as well, so callers that treat ignored files separately need
    // isIgnoredKind() too.
    return kind != SyncFileItem::NoStatus && kind != SyncFileItem::Success;
}

bool Progress::isIgnoredKind(SyncFileItem::Status kind)
{
    return kind == SyncFileItem::FileIgnored;
}

ProgressDispatcher *ProgressDispatcher::instance()
{
    // Never destroyed: folders may still report while the program shuts down.
    static ProgressDispatcher *dispatcher = new ProgressDispatcher;
    return dispatcher;
}

void ProgressDispatcher::setProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    // Progress without a folder is dropped and no signal is sent.
    if (folder.isEmpty())
        return;
    Q_EMIT progressInfo(folder, progress);
}

} // namespace TWC
