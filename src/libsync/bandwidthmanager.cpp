/*
 * Shares bandwidth among transfers by handing them byte quotas from timer callbacks. Uploads and
 * downloads are handled separately, and the sign of each current limit decides which callbacks
 * act: the one-second tick for a positive limit, the measuring cycle for a negative one. In that
 * cycle, the end of a delay lets one transfer run alone, and the end of the window turns its
 * progress into a quota for all and starts the next delay. The timers keep running under any
 * limit, so a change found by the poll needs no restart.
 */
#include "bandwidthmanager.h"

#include <algorithm>

namespace TWC {

Q_LOGGING_CATEGORY(lcBandwidthManager, "quillmere.sync.bandwidthmanager", QtInfoMsg)

namespace {
    // Limited under any limit; choked under a relative one until a window lets it run.
    void applyLimit(ThrottledTransfer *transfer, qint64 limit)
    {
        // A limit of 0 gives neither state, 1000 gives limited only, and -50 gives limited and
        // choked.
        transfer->setBandwidthLimited(limit != 0);
        transfer->setChoked(limit < 0);
    }

    qint64 relativePercent(qint64 limit)
    {
        // Turns the negative limit into a percentage within bounds: -50 gives 50, -5 gives 10 and
        // -100 gives 90. The lower bound also keeps the delay computed from it finite.
        return std::clamp<qint64>(-limit, 10, 90);
    }

    // A window of one transfer at full speed, then a delay during which all share
    // what it measured: the delay makes the share come out at `percent`.
    int relativeDelayMsec(qint64 percent)
    {
        // For 50 percent whole is 4000 ms and wait 2000 ms, so the delay is 6000 ms; for 10
        // percent it is 20000 + 18000 = 38000 ms.
        const double whole = (100.0 / double(percent)) * double(BandwidthManager::measuringWindowLength);
        const double wait = whole - double(BandwidthManager::measuringWindowLength);
        return static_cast<int>(wait + whole);
    }

    template <typename List>
    void removeObject(List &list, QObject *object)
    {
        // Matches by address alone and never touches the transfer, because this also runs from
        // QObject::destroyed, when the derived part is already gone.
        list.remove_if([object](const auto &entry) { return entry.object == object; });
    }

    // One transfer runs at full speed while the others wait; it goes to the back, so they take turns.
    template <typename List>
    typename List::value_type startMeasuring(List &list)
    {
        // Needs a non-empty list, which the callers check. A, B, C becomes B, C, A and A is
        // measured; the next window takes B.
        list.splice(list.end(), list, list.begin());
        const auto measured = list.back();
        for (const auto &entry : list) {
            const bool isMeasured = entry.transfer == measured.transfer;
            entry.transfer->setBandwidthLimited(!isMeasured);
            entry.transfer->setChoked(!isMeasured);
        }
        return measured;
    }

    template <typename List>
    void shareQuota(const List &list, qint64 quota)
    {
        // This also ends the full-speed run of the measured transfer. The quota comes last, when
        // the transfer is already limited and free to move.
        for (const auto &entry : list) {
            entry.transfer->setBandwidthLimited(true);
            entry.transfer->setChoked(false);
            entry.transfer->giveBandwidthQuota(quota);
        }
    }

    void startDelay(QTimer &timer, int msec)
    {
        timer.setInterval(msec);
        timer.start();
    }
}

// The limits are read here so that transfers registered before the first poll are treated
// correctly. The allowances rely on the header declaring each limit before its allowance, as
// members are initialised in that order. The propagator is not owned and is polled later, so it
// has to outlive this object.
BandwidthManager::BandwidthManager(const TransferLimits *propagator)
    : _propagator(propagator)
    , _currentUploadLimit(propagator->uploadLimit())
    , _uploadAllowance(qMax<qint64>(0, _currentUploadLimit))
    , _currentDownloadLimit(propagator->downloadLimit())
    , _downloadAllowance(qMax<qint64>(0, _currentDownloadLimit))
{
    // Named children, so that one can tell the timers apart from outside.
    _switchingTimer.setObjectName(QStringLiteral("switchingTimer"));
    _absoluteLimitTimer.setObjectName(QStringLiteral("absoluteLimitTimer"));
    _relativeUploadMeasuringTimer.setObjectName(QStringLiteral("relativeUploadMeasuringTimer"));
    _relativeUploadDelayTimer.setObjectName(QStringLiteral("relativeUploadDelayTimer"));
    _relativeDownloadMeasuringTimer.setObjectName(QStringLiteral("relativeDownloadMeasuringTimer"));
    _relativeDownloadDelayTimer.setObjectName(QStringLiteral("relativeDownloadDelayTimer"));

    connect(&_switchingTimer, &QTimer::timeout, this, &BandwidthManager::switchingTimerExpired);
    _switchingTimer.setInterval(10 * 1000);
    _switchingTimer.start();
    // Polls once as soon as the event loop runs, instead of only after the first ten seconds.
    QMetaObject::invokeMethod(this, &BandwidthManager::switchingTimerExpired, Qt::QueuedConnection);

    connect(&_absoluteLimitTimer, &QTimer::timeout, this, &BandwidthManager::absoluteLimitTimerExpired);
    _absoluteLimitTimer.setInterval(1000);
    // Besides driving the tick, this timer is the clock by which restOfSecond tells how much of
    // the second is left.
    _absoluteLimitTimer.start();

    _relativeUploadMeasuringTimer.setInterval(int(measuringWindowLength));
    // Measuring and delay timers are single-shot and start each other, so window and delay
    // alternate and do not overlap. The first window has no transfer selected and leads to a plain
    // one-second delay.
    _relativeUploadMeasuringTimer.setSingleShot(true);
    connect(&_relativeUploadMeasuringTimer, &QTimer::timeout, this, &BandwidthManager::relativeUploadMeasuringTimerExpired);
    _relativeUploadDelayTimer.setSingleShot(true);
    connect(&_relativeUploadDelayTimer, &QTimer::timeout, this, &BandwidthManager::relativeUploadDelayTimerExpired);
    _relativeUploadMeasuringTimer.start();

    _relativeDownloadMeasuringTimer.setInterval(int(measuringWindowLength));
    _relativeDownloadMeasuringTimer.setSingleShot(true);
    connect(&_relativeDownloadMeasuringTimer, &QTimer::timeout, this, &BandwidthManager::relativeDownloadMeasuringTimerExpired);
    _relativeDownloadDelayTimer.setSingleShot(true);
    connect(&_relativeDownloadDelayTimer, &QTimer::timeout, this, &BandwidthManager::relativeDownloadDelayTimerExpired);
    _relativeDownloadMeasuringTimer.start();
}

// Registered transfers are not touched: they keep the limited and choked state that was last set.
BandwidthManager::~BandwidthManager()
{
    _switchingTimer.stop();
    _absoluteLimitTimer.stop();
    _relativeUploadMeasuringTimer.stop();
    _relativeUploadDelayTimer.stop();
    _relativeDownloadMeasuringTimer.stop();
    _relativeDownloadDelayTimer.stop();
}

qint64 BandwidthManager::uploadProgress(const ThrottledUpload *device)
{
    // The mean of the two counts, since bytes handed out may not have been sent yet: 3000 handed
    // out and 1000 reported count as 2000.
    return (device->bytesHandedOut() + device->bytesReportedSent()) / 2;
}

// A transfer that starts under an absolute limit moves at once, for the part of the second
// left, instead of idling until the next tick: a 10 s transfer would lose a tenth of its time.
// The allowance is what no transfer holds of this second, so that newcomers never exceed the limit.
qint64 BandwidthManager::restOfSecond(qint64 *allowance, qint64 limit) const
{
    if (limit <= 0)
        return 0;
    const qint64 interval = qMax(1, _absoluteLimitTimer.interval());
    // remainingTime is -1 for a timer that is not running; clamping turns this into no quota
    // instead of a negative one.
    const qint64 left = std::clamp<qint64>(_absoluteLimitTimer.remainingTime(), 0, interval);
    // With a limit of 100000, a full allowance and 400 ms left, the first newcomer gets 40000 and
    // leaves 60000. Another at 200 ms gets 20000. Once a tick has handed out the whole second the
    // allowance is 0, and a newcomer waits for the next tick.
    const qint64 quota = qMin(*allowance, limit * left / interval);
    *allowance -= quota;
    return quota;
}

void BandwidthManager::registerUploadDevice(ThrottledUpload *device)
{
    // Casts across to the QObject side while the object is whole; the address is kept as its
    // identity for removal later.
    auto object = dynamic_cast<QObject *>(device);
    // Both lists hold the same devices, but only the relative one is rotated by measuring.
    _absoluteUploadDevices.push_back({object, device});
    _relativeUploadDevices.push_back({object, device});
    if (object)
        connect(object, &QObject::destroyed, this, &BandwidthManager::unregisterUploadDevice);
    // Under a relative limit the newcomer starts choked and gets no quota here; it moves once it
    // is measured or receives a share.
    applyLimit(device, _currentUploadLimit);
    if (const qint64 quota = restOfSecond(&_uploadAllowance, _currentUploadLimit))
        device->giveBandwidthQuota(quota);
}

// Can run twice for one device, by an explicit call and again on destruction; the second run finds
// nothing to remove.
void BandwidthManager::unregisterUploadDevice(QObject *device)
{
    removeObject(_absoluteUploadDevices, device);
    removeObject(_relativeUploadDevices, device);
    // Without this, the end of the window would read progress through a pointer to a device that
    // is gone.
    if (_measuredUploadDevice.object == device) {
        _measuredUploadDevice = {};
        _uploadProgressAtMeasuringStart = 0;
    }
}

void BandwidthManager::registerDownloadJob(ThrottledDownload *job)
{
    auto object = dynamic_cast<QObject *>(job);
    // One list serves both kinds of limit here, so measuring rotates the order in which the tick
    // visits the jobs too.
    _downloadJobs.push_back({object, job});
    if (object)
        connect(object, &QObject::destroyed, this, &BandwidthManager::unregisterDownloadJob);
    applyLimit(job, _currentDownloadLimit);
    if (const qint64 quota = restOfSecond(&_downloadAllowance, _currentDownloadLimit))
        job->giveBandwidthQuota(quota);
}

void BandwidthManager::unregisterDownloadJob(QObject *job)
{
    removeObject(_downloadJobs, job);
    if (_measuredDownloadJob.object == job) {
        _measuredDownloadJob = {};
        _downloadProgressAtMeasuringStart = 0;
    }
}

void BandwidthManager::switchingTimerExpired()
{
    const qint64 newUploadLimit = _propagator->uploadLimit();
    // Transfers are touched only on a change, so a steady limit does not disturb a running window
    // or quotas already given.
    if (newUploadLimit != _currentUploadLimit) {
        qCInfo(lcBandwidthManager) << "Upload Bandwidth limit changed" << _currentUploadLimit << newUploadLimit;
        _currentUploadLimit = newUploadLimit;
        _uploadAllowance = qMax<qint64>(0, _currentUploadLimit);
        // Resets each device to the state for the new limit: a change from -50 to 0 releases the
        // choked ones, and one from 1000 to -50 chokes all until the measuring cycle reaches them.
        for (const Upload &device : _relativeUploadDevices)
            applyLimit(device.transfer, _currentUploadLimit);
        if (_currentUploadLimit > 0 && !_absoluteUploadDevices.empty()) {
            // The rest of the second is drawn once and then divided: with a limit of 100000, 400
            // ms left and 4 devices, each gets 40000 / 4 = 10000.
            const qint64 quota
                = restOfSecond(&_uploadAllowance, _currentUploadLimit) / qint64(_absoluteUploadDevices.size());
            for (const Upload &device : _absoluteUploadDevices)
                device.transfer->giveBandwidthQuota(quota);
        }
    }
    const qint64 newDownloadLimit = _propagator->downloadLimit();
    if (newDownloadLimit != _currentDownloadLimit) {
        qCInfo(lcBandwidthManager) << "Download Bandwidth limit changed" << _currentDownloadLimit << newDownloadLimit;
        _currentDownloadLimit = newDownloadLimit;
        _downloadAllowance = qMax<qint64>(0, _currentDownloadLimit);
        for (const Download &job : _downloadJobs)
            applyLimit(job.transfer, _currentDownloadLimit);
        if (_currentDownloadLimit > 0 && !_downloadJobs.empty()) {
            const qint64 quota
                = restOfSecond(&_downloadAllowance, _currentDownloadLimit) / qint64(_downloadJobs.size());
            for (const Download &job : _downloadJobs)
                job.transfer->giveBandwidthQuota(quota);
        }
    }
}

void BandwidthManager::absoluteLimitTimerExpired()
{
    // A second with transfers hands all of it to them; an idle one keeps it for the first to come.
    _uploadAllowance = _absoluteUploadDevices.empty() ? qMax<qint64>(0, _currentUploadLimit) : 0;
    _downloadAllowance = _downloadJobs.empty() ? qMax<qint64>(0, _currentDownloadLimit) : 0;
    if (_currentUploadLimit > 0 && !_absoluteUploadDevices.empty()) {
        // Division rounds down, so the shares never add up to more than the limit: 100000 among 3
        // gives 33333 each.
        const qint64 quotaPerDevice = _currentUploadLimit / qMax<qint64>(1, qint64(_absoluteUploadDevices.size()));
        qCDebug(lcBandwidthManager) << quotaPerDevice << "bytes for each of" << _absoluteUploadDevices.size() << "upload devices";
        for (const Upload &device : _absoluteUploadDevices)
            device.transfer->giveBandwidthQuota(quotaPerDevice);
    }
    if (_currentDownloadLimit > 0 && !_downloadJobs.empty()) {
        const qint64 quotaPerJob = _currentDownloadLimit / qMax<qint64>(1, qint64(_downloadJobs.size()));
        qCDebug(lcBandwidthManager) << quotaPerJob << "bytes for each of" << _downloadJobs.size() << "download jobs";
        for (const Download &job : _downloadJobs)
            job.transfer->giveBandwidthQuota(quotaPerJob);
    }
}

void BandwidthManager::relativeUploadDelayTimerExpired()
{
    // Started before the checks, so that the cycle goes on while there is nothing to measure and
    // picks up a relative limit or a device that comes later.
    _relativeUploadMeasuringTimer.start();
    if (_currentUploadLimit >= 0 || _relativeUploadDevices.empty())
        return;

    _measuredUploadDevice = startMeasuring(_relativeUploadDevices);
    // Progress counts the whole transfer, so the window's share is the difference from this
    // starting value.
    _uploadProgressAtMeasuringStart = uploadProgress(_measuredUploadDevice.transfer);
    qCDebug(lcBandwidthManager) << "measuring upload device" << _measuredUploadDevice.object << "from"
                                << _uploadProgressAtMeasuringStart;
}

void BandwidthManager::relativeUploadMeasuringTimerExpired()
{
    if (_currentUploadLimit >= 0 || _relativeUploadDevices.empty()) {
        startDelay(_relativeUploadDelayTimer, 1000);
        return;
    }
    // Happens when the measured device left during the window, or when none was chosen at its
    // start. No speed is known then, so no quota is given.
    if (!_measuredUploadDevice.transfer) {
        qCDebug(lcBandwidthManager) << "No device set, just waiting 1 sec";
        startDelay(_relativeUploadDelayTimer, 1000);
        return;
    }

    const qint64 difference = uploadProgress(_measuredUploadDevice.transfer) - _uploadProgressAtMeasuringStart;
    const qint64 percent = relativePercent(_currentUploadLimit);
    const int delay = relativeDelayMsec(percent);
    qCDebug(lcBandwidthManager) << difference << "bytes uploaded in the window," << difference / (measuringWindowLength / 1000.0)
                                << "bytes per second; next window in" << delay << "ms";
    startDelay(_relativeUploadDelayTimer, delay);

    // With 50 percent, 4000000 bytes in the window and 4 devices, each gets 2000000 / 4 + 1 =
    // 500001. The added 1 keeps the quota above zero when nothing moved, so that devices are not
    // left with an empty one.
    const auto quota = static_cast<qint64>(double(percent) / 100.0 * double(difference)
            / double(_relativeUploadDevices.size()) + 1.0);
    qCDebug(lcBandwidthManager) << quota << "bytes for each of" << _relativeUploadDevices.size() << "upload devices";
    shareQuota(_relativeUploadDevices, quota);
    // Cleared so that a later window which selects no device is not taken for a measurement.
    _measuredUploadDevice = {};
}

void BandwidthManager::relativeDownloadDelayTimerExpired()
{
    _relativeDownloadMeasuringTimer.start();
    if (_currentDownloadLimit >= 0)
        return;
    if (_downloadJobs.empty()) {
        qCDebug(lcBandwidthManager) << "No jobs?";
        return;
    }

    _measuredDownloadJob = startMeasuring(_downloadJobs);
    // Downloads have a single position to go by, so no averaging is needed as for uploads.
    _downloadProgressAtMeasuringStart = _measuredDownloadJob.transfer->currentDownloadPosition();
    qCDebug(lcBandwidthManager) << "measuring download job" << _measuredDownloadJob.object << "from"
                                << _downloadProgressAtMeasuringStart;
}

void BandwidthManager::relativeDownloadMeasuringTimerExpired()
{
    if (_currentDownloadLimit >= 0 || _downloadJobs.empty()) {
        startDelay(_relativeDownloadDelayTimer, 1000);
        return;
    }
    if (!_measuredDownloadJob.transfer) {
        qCDebug(lcBandwidthManager) << "No job set, just waiting 1 sec";
        startDelay(_relativeDownloadDelayTimer, 1000);
        return;
    }

    const qint64 difference = _measuredDownloadJob.transfer->currentDownloadPosition() - _downloadProgressAtMeasuringStart;
    const qint64 percent = relativePercent(_currentDownloadLimit);
    const int delay = relativeDelayMsec(percent);
    qCDebug(lcBandwidthManager) << difference << "bytes downloaded in the window," << difference / (measuringWindowLength / 1000.0)
                                << "bytes per second; next window in" << delay << "ms";
    startDelay(_relativeDownloadDelayTimer, delay);

    double total = double(percent) / 100.0 * double(difference);
    // Subtracted only from a larger total, so the result stays positive. At 50 percent of 4000000
    // bytes, 2000000 becomes 1979520, and 4 jobs get 494881 each.
    if (total > 20480) {
        qCDebug(lcBandwidthManager) << "ADJUSTING QUOTA FROM " << total << " TO " << total - 20480;
        total -= 20480;
    }
    const auto quota = static_cast<qint64>(total / double(_downloadJobs.size()) + 1.0);
    qCDebug(lcBandwidthManager) << quota << "bytes for each of" << _downloadJobs.size() << "download jobs";
    shareQuota(_downloadJobs, quota);
    _measuredDownloadJob = {};
}

} // namespace TWC
