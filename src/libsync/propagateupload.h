#pragma once

#include "veldorasynclib.h"

#include "abstractnetworkjob.h"
#include "bandwidthmanager.h"
#include "syncfileitem.h"

#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QLoggingCategory>
#include <QMap>
#include <QPointer>
#include <QUrl>

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPutJob)
VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPollJob)

class SyncJournalDb;

/**
 * The body of an upload: a read-only, seekable view of one slice of a local
 * file, read as the network stack asks for it, under the bandwidth manager.
 * Others may go on writing, renaming and deleting the file meanwhile; a file
 * that shrank is sent up to its current end.
 */
class VELDORASYNC_EXPORT UploadDevice : public QIODevice, public ThrottledUpload
{
    Q_OBJECT
public:
    UploadDevice(const QString &fileName, qint64 offset, qint64 length, BandwidthManager *bandwidthManager);
    ~UploadDevice() override;

    bool isSequential() const override { return false; }
    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    qint64 size() const override { return _length; }
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

    void giveBandwidthQuota(qint64 bwq) override;
    void setBandwidthLimited(bool limited) override;
    void setChoked(bool choked) override;

    qint64 bytesRead() const { return _bytesRead; }
    qint64 bytesAcknowledged() const { return _bytesAcknowledged; }
    qint64 bytesHandedOut() const override { return bytesRead(); }
    qint64 bytesReportedSent() const override { return bytesAcknowledged(); }

public Q_SLOTS:
    /** Connected to the PUT job's uploadProgress: what the network stack has sent. */
    void slotJobUploadProgress(qint64 sent, qint64 total);

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    void wakeReader();

    QFile _source;
    qint64 _offset;
    qint64 _length;
    qint64 _bytesRead = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    qint64 _bandwidthQuota = 0;
    qint64 _bytesAcknowledged = 0;
    bool _bandwidthLimited = false;
    bool _bandwidthChoked = false;
};

/**
 * One PUT with a device as its body (a whole file or a chunk). It reports the
 * reply through finishedSignal without judging it: the upload jobs do.
 */
class VELDORASYNC_EXPORT PUTFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /** Takes the device over. */
    PUTFileJob(AccountPtr account, const QString &path, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
        int chunk = 0, QObject *parent = nullptr);
    PUTFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
        int chunk = 0, QObject *parent = nullptr);
    ~PUTFileJob() override;

    void start() override;

    QIODevice *device() const { return _device; }
    int chunkNumber() const { return _chunkNumber; }
    qint64 elapsedSinceStart() const { return _sendTimer.elapsed(); }
    QString errorString() const override;

Q_SIGNALS:
    void finishedSignal();
    void uploadProgress(qint64 sent, qint64 total);

protected:
    bool finished() override;

private:
    QPointer<QIODevice> _device;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QUrl _targetUrl;
    QElapsedTimer _sendTimer;
    int _chunkNumber;
};

/**
 * Asks a job-status location until the server reports that an upload it
 * finishes on its own has ended, writes the outcome into the item and removes
 * the poll record from the journal where the server has given its last word.
 *
 * It asks again 5 s after "init" or "started" and 8 s after a failed
 * connection, at most maxAttempts times and for maxDuration in all; beyond
 * that the item ends with SoftError and the record stays, so that a later sync
 * asks again.
 */
class VELDORASYNC_EXPORT PollJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    static constexpr int defaultMaxAttempts = 120;
    static constexpr qint64 defaultMaxDurationMsec = 10 * 60 * 1000;

    /** pollPath as the server sent it. */
    PollJob(AccountPtr account, const QString &pollPath, const SyncFileItemPtr &item, SyncJournalDb *journal,
        QObject *parent = nullptr);

    void start() override;

    SyncFileItemPtr item() const { return _item; }

    void setRetryIntervals(int stillRunningMsec, int unreachableMsec);
    void setLimits(int maxAttempts, qint64 maxDurationMsec);

Q_SIGNALS:
    /** The outcome is in the item: _status, _errorString, _fileId, _etag, _httpStatusCode. */
    void finishedSignal();

protected:
    bool finished() override;

private:
    /** Polls again after msec; false when the limits do not allow another attempt. */
    bool pollAgainLater(int msec);
    bool giveUp();
    void removePollInfo();

    SyncJournalDb *_journal;
    SyncFileItemPtr _item;
    int _stillRunningRetryMsec = 5000;
    int _unreachableRetryMsec = 8000;
    int _maxAttempts = defaultMaxAttempts;
    qint64 _maxDurationMsec = defaultMaxDurationMsec;
    int _attempts = 0;
    QElapsedTimer _sinceFirstAttempt;
};

} // namespace TWC
