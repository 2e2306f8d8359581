#pragma once

#include "veldorasynclib.h"

#include "abstractnetworkjob.h"
#include "bandwidthmanager.h"
#include "syncfileitem.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QMap>
#include <QPointer>
#include <QUrl>

#include <ctime>

class QIODevice;

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcGetJob)

/**
 * Fetches the body of one server file into a device the caller opened, from
 * a byte offset on. The ETag, Content-Length and Content-Range of the answer
 * are checked before a single byte is written; the body is read under the
 * bandwidth manager's quota. Ends with finishedSignal and deletes itself.
 *
 * A direct download link goes out without the account's credentials unless it
 * lies on the account's own origin over https; the link's own cookies (the
 * Cookie entry of the headers) go to the link only.
 */
class VELDORASYNC_EXPORT GETFileJob : public AbstractNetworkJob, public ThrottledDownload
{
    Q_OBJECT
public:
    GETFileJob(AccountPtr account, const QString &path, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
        const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent = nullptr);
    GETFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
        const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent = nullptr);
    ~GETFileJob() override;

    void start() override;
    /** Aborts a running reply and closes the device. */
    void cancel();

    QByteArray &etag() { return _etag; }
    time_t lastModified() const { return _lastModified; }
    qint64 contentLength() const { return _contentLength; }
    qint64 resumeStart() const { return _resumeStart; }
    qint64 expectedContentLength() const { return _expectedContentLength; }
    void setExpectedContentLength(qint64 size) { _expectedContentLength = size; }

    SyncFileItem::Status errorStatus() const { return _errorStatus; }
    void setErrorStatus(const SyncFileItem::Status &status) { _errorStatus = status; }
    void setErrorString(const QString &text) { _errorString = text; }
    QString errorString() const override;

    qint64 currentDownloadPosition() const override;

    void setBandwidthManager(BandwidthManager *manager);
    void setBandwidthLimited(bool limited) override;
    void setChoked(bool choked) override;
    void giveBandwidthQuota(qint64 bwq) override;

Q_SIGNALS:
    void finishedSignal();
    void downloadProgress(qint64 received, qint64 total);

protected Q_SLOTS:
    void slotReadyRead();
    void slotMetaDataChanged();

protected:
    /** Writes one body chunk; anything but its full size is a failure. */
    virtual qint64 writeToDevice(const QByteArray &data);

    void newReplyHook(QNetworkReply *reply) override;
    bool finished() override;
    void onTimedOut() override;

private:
    void failHeaders(const QString &text);
    void finishOnce();
    void unregisterFromBandwidthManager();
    bool isThrottled() const;
    void setReadBufferSize(QNetworkReply *reply);
    void throttlingChanged();
    QString urlForLog() const;

    QIODevice *_device;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QByteArray _expectedEtagForResume;
    qint64 _expectedContentLength = -1;
    qint64 _resumeStart;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    QUrl _directDownloadUrl;
    QByteArray _etag;
    bool _bandwidthLimited = false;
    bool _bandwidthChoked = false;
    qint64 _bandwidthQuota = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    bool _hasEmittedFinishedSignal = false;
    time_t _lastModified = 0;
    bool _saveBodyToFile = false;
    qint64 _contentLength = -1;
    QByteArray _buffer;
};

} // namespace TWC
