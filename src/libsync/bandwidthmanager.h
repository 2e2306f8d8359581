#pragma once

#include "veldorasynclib.h"

#include <QLoggingCategory>
#include <QObject>
#include <QTimer>

#include <list>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcBandwidthManager)

/**
 * The hooks a throttled transfer offers. A limited transfer moves at most its
 * last quota and then waits; a choked one moves nothing; each new quota replaces
 * the previous one.
 */
class VELDORASYNC_EXPORT ThrottledTransfer
{
public:
    virtual void setBandwidthLimited(bool limited) = 0;
    virtual void setChoked(bool choked) = 0;
    virtual void giveBandwidthQuota(qint64 bwq) = 0;

protected:
    ~ThrottledTransfer() = default;
};

/** An upload device: what its reads handed out, and what its job reported as sent. */
class VELDORASYNC_EXPORT ThrottledUpload : public ThrottledTransfer
{
public:
    virtual qint64 bytesHandedOut() const = 0;
    virtual qint64 bytesReportedSent() const = 0;

protected:
    ~ThrottledUpload() = default;
};

/** A download job: the bytes of the file present locally so far. */
class VELDORASYNC_EXPORT ThrottledDownload : public ThrottledTransfer
{
public:
    virtual qint64 currentDownloadPosition() const = 0;

protected:
    ~ThrottledDownload() = default;
};

/** The limits of one run as the propagator holds them: 0 none, > 0 bytes per second, < 0 a percentage. */
class VELDORASYNC_EXPORT TransferLimits
{
public:
    virtual int uploadLimit() const = 0;
    virtual int downloadLimit() const = 0;

protected:
    ~TransferLimits() = default;
};

/**
 * Throttles the transfers of one sync run: an absolute limit is shared evenly
 * and handed out every second; a relative limit is a share of the speed one
 * transfer reaches alone, measured in short full-speed windows, transfer by
 * transfer. The limits are polled every 10 s.
 *
 * Transfers must be QObjects; they register themselves and unregister when
 * done, and one destroyed without unregistering is dropped all the same.
 */
class VELDORASYNC_EXPORT BandwidthManager : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 measuringWindowLength = 2000;

    explicit BandwidthManager(const TransferLimits *propagator);
    ~BandwidthManager() override;

public Q_SLOTS:
    void registerUploadDevice(TWC::ThrottledUpload *device);
    void unregisterUploadDevice(QObject *device);
    void registerDownloadJob(TWC::ThrottledDownload *job);
    void unregisterDownloadJob(QObject *job);

    void absoluteLimitTimerExpired();
    void switchingTimerExpired();
    void relativeUploadMeasuringTimerExpired();
    void relativeUploadDelayTimerExpired();
    void relativeDownloadMeasuringTimerExpired();
    void relativeDownloadDelayTimerExpired();

private:
    template <typename Transfer>
    struct Registered
    {
        QObject *object = nullptr; // identity, also once the transfer is half destroyed
        Transfer *transfer = nullptr;
    };
    using Upload = Registered<ThrottledUpload>;
    using Download = Registered<ThrottledDownload>;

    static qint64 uploadProgress(const ThrottledUpload *device);
    qint64 restOfSecond(qint64 *allowance, qint64 limit) const;

    QTimer _switchingTimer{this};
    const TransferLimits *_propagator;
    QTimer _absoluteLimitTimer{this};
    std::list<Upload> _absoluteUploadDevices;
    std::list<Upload> _relativeUploadDevices;
    QTimer _relativeUploadMeasuringTimer{this};
    QTimer _relativeUploadDelayTimer{this};
    Upload _measuredUploadDevice;
    qint64 _uploadProgressAtMeasuringStart = 0;
    qint64 _currentUploadLimit = 0;
    // What an absolute limit still lets a newcomer move before the next tick.
    qint64 _uploadAllowance = 0;
    std::list<Download> _downloadJobs;
    QTimer _relativeDownloadMeasuringTimer{this};
    QTimer _relativeDownloadDelayTimer{this};
    Download _measuredDownloadJob;
    qint64 _downloadProgressAtMeasuringStart = 0;
    qint64 _currentDownloadLimit = 0;
    qint64 _downloadAllowance = 0;
};

} // namespace TWC
