#include "propagateupload.h"

#include "accessmanager.h"
#include "account.h"
#include "asserts.h"
#include "filesystem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "tarnwickpropagator_p.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace TWC {

Q_LOGGING_CATEGORY(lcPutJob, "quillmere.sync.networkjob.put", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPollJob, "quillmere.sync.networkjob.poll", QtInfoMsg)

// ----- UploadDevice -----

UploadDevice::UploadDevice(const QString &fileName, qint64 offset, qint64 length, BandwidthManager *bandwidthManager)
    : _source(fileName)
    , _offset(offset)
    , _length(length)
    , _bandwidthManager(bandwidthManager)
{
    if (_bandwidthManager)
        _bandwidthManager->registerUploadDevice(this);
}

UploadDevice::~UploadDevice()
{
    if (_bandwidthManager)
        _bandwidthManager->unregisterUploadDevice(this);
}

bool UploadDevice::open(QIODevice::OpenMode mode)
{
    if (mode & QIODevice::WriteOnly)
        return false;

    // The size on disk now, not at discovery: the file may have shrunk since.
    const qint64 fileDiskSize = FileSystem::getSize(_source.fileName());

    QString openError;
    if (!FileSystem::openAndSeekFileSharedRead(&_source, &openError, _offset)) {
        setErrorString(openError);
        return false;
    }

    _length = qBound<qint64>(0, _length, qMax<qint64>(0, fileDiskSize - _offset));
    _bytesRead = 0;
    _sourceEndedEarly = false;
    // Unbuffered: what was read is what the reader got, never a read-ahead the quota did not see go.
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

void UploadDevice::close()
{
    _source.close();
    QIODevice::close();
}

qint64 UploadDevice::writeData(const char *, qint64)
{
    TWC_ASSERT(false && "write to read only device");
    return 0;
}

qint64 UploadDevice::readData(char *data, qint64 maxlen)
{
    if (_length - _bytesRead <= 0) {
        // The body is complete: nothing left for the manager to throttle.
        if (_bandwidthManager)
            _bandwidthManager->unregisterUploadDevice(this);
        return -1;
    }
    maxlen = qMin(maxlen, _length - _bytesRead);
    if (maxlen <= 0)
        return 0;
    if (_bandwidthChoked)
        return 0; // setChoked(false) wakes the reader
    if (_bandwidthLimited) {
        maxlen = qMin(maxlen, _bandwidthQuota);
        if (maxlen <= 0)
            return 0; // the next quota wakes the reader
        _bandwidthQuota -= maxlen;
    }

    const qint64 read = _source.read(data, maxlen);
    if (read == 0) {
        // The file shrank after the length went out: no byte will ever come to fill the body,
        // and a reader told to wait for one would wait for good.
        _sourceEndedEarly = true;
        setErrorString(tr("The file %1 got shorter while it was being uploaded").arg(_source.fileName()));
        return -1;
    }
    if (read < 0) {
        setErrorString(_source.errorString());
        return -1;
    }
    _bytesRead += read;
    return read;
}

bool UploadDevice::seek(qint64 pos)
{
    if (!QIODevice::seek(pos) || pos < 0 || pos > _length)
        return false;
    // The network stack rewinds to send the body again, after a challenge or a redirect.
    _bytesRead = pos;
    return _source.seek(_offset + pos);
}

bool UploadDevice::atEnd() const
{
    return bytesAvailable() <= 0;
}

qint64 UploadDevice::bytesAvailable() const
{
    // From the reader's position, so that bytes a peek left in the base's buffer count too.
    return qMax<qint64>(0, _length - pos());
}

void UploadDevice::wakeReader()
{
    // Queued, so that a change of the limits never runs inside a read; a closed device has no reader left.
    if (isOpen())
        QMetaObject::invokeMethod(this, &QIODevice::readyRead, Qt::QueuedConnection);
}

void UploadDevice::giveBandwidthQuota(qint64 bwq)
{
    if (atEnd())
        return;
    _bandwidthQuota = bwq;
    wakeReader();
}

void UploadDevice::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    wakeReader();
}

void UploadDevice::setChoked(bool choked)
{
    _bandwidthChoked = choked;
    if (!_bandwidthChoked)
        wakeReader();
}

void UploadDevice::slotJobUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 || total == 0)
        return;
    _bytesAcknowledged = sent;
}

// ----- PUTFileJob -----

PUTFileJob::PUTFileJob(AccountPtr account, const QString &path, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
    int chunk, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device)
    , _headers(headers)
    , _chunkNumber(chunk)
{
    _device->setParent(this);
}

PUTFileJob::PUTFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
    int chunk, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _device(device)
    , _headers(headers)
    , _targetUrl(url)
    , _chunkNumber(chunk)
{
    _device->setParent(this);
}

PUTFileJob::~PUTFileJob()
{
    // The reply reads from the device: it goes first.
    setReply(nullptr);
}

void PUTFileJob::start()
{
    QNetworkRequest req;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        req.setRawHeader(it.key(), it.value());
    req.setPriority(QNetworkRequest::LowPriority);

    const QUrl url = _targetUrl.isValid() ? _targetUrl : makeDavUrl(path());
    sendRequest("PUT", url, req, _device.data());

    const QByteArray requestId = reply()->request().rawHeader("X-Request-ID");
    if (reply()->error() != QNetworkReply::NoError)
        qCWarning(lcPutJob) << " Network error: " << reply()->errorString();

    connect(reply(), &QNetworkReply::uploadProgress, this, [requestId](qint64 sent, qint64 total) {
        qCDebug(lcPutJob) << requestId << "upload progress" << sent << total;
    });
    connect(reply(), &QNetworkReply::uploadProgress, this, &PUTFileJob::uploadProgress);
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    _sendTimer.start();
    AbstractNetworkJob::start();
}

bool PUTFileJob::finished()
{
    if (_device)
        _device->close();
    qCInfo(lcPutJob) << "PUT of" << reply()->request().url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)
                     << "FINISHED WITH STATUS" << replyStatusString()
                     << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                     << reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
    Q_EMIT finishedSignal();
    return true;
}

QString PUTFileJob::errorString() const
{
    return _errorString.isEmpty() ? AbstractNetworkJob::errorString() : _errorString;
}

// ----- PollJob -----

PollJob::PollJob(AccountPtr account, const QString &pollPath, const SyncFileItemPtr &item, SyncJournalDb *journal,
    QObject *parent)
    : AbstractNetworkJob(account, pollPath, parent)
    , _journal(journal)
    , _item(item)
{
}

void PollJob::setRetryIntervals(int stillRunningMsec, int unreachableMsec)
{
    _stillRunningRetryMsec = stillRunningMsec;
    _unreachableRetryMsec = unreachableMsec;
}

void PollJob::setLimits(int maxAttempts, qint64 maxDurationMsec)
{
    _maxAttempts = maxAttempts;
    _maxDurationMsec = maxDurationMsec;
}

void PollJob::start()
{
    if (!_sinceFirstAttempt.isValid())
        _sinceFirstAttempt.start();
    ++_attempts;
    setTimeout(120 * 1000);

    // Always below the server's root, whatever path the account's URL has; the
    // location never changes where the request goes.
    const QUrl accountUrl = account()->url();
    const QString location = path();
    const QString text = accountUrl.scheme() + QStringLiteral("://") + accountUrl.authority()
        + (location.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + location;
    sendRequest("GET", QUrl::fromUserInput(text));
    connect(reply(), &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::resetTimeout, Qt::UniqueConnection);
    AbstractNetworkJob::start();
}

bool PollJob::pollAgainLater(int msec)
{
    if (_attempts >= _maxAttempts || _sinceFirstAttempt.elapsed() + msec > _maxDurationMsec)
        return false;
    QTimer::singleShot(msec, this, &PollJob::start);
    return true;
}

bool PollJob::giveUp()
{
    // The poll record stays: the next sync asks again.
    qCWarning(lcPollJob) << "Giving up polling" << path() << "for" << _item->_file << "after" << _attempts
                         << "attempts and" << _sinceFirstAttempt.elapsed() << "ms";
    _item->_status = SyncFileItem::SoftError;
    _item->_errorString = tr("The server has not finished processing the upload yet. It will be checked again in the next sync.");
    Q_EMIT finishedSignal();
    return true;
}

void PollJob::removePollInfo()
{
    SyncJournalDb::PollInfo info;
    info._file = _item->_file;
    // An empty URL removes the record.
    _journal->setPollInfo(info);
    _journal->commit(QStringLiteral("remove poll info"));
}

bool PollJob::finished()
{
    const QNetworkReply::NetworkError err = reply()->error();
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (err != QNetworkReply::NoError) {
        const SyncFileItem::Status status = classifyError(err, httpStatus);
        if (status != SyncFileItem::FatalError && httpStatus < 400) {
            // No answer of the server: it may be back in a moment. The item hears of it only if it
            // comes to nothing, so that a later success carries no error text of this attempt.
            if (pollAgainLater(_unreachableRetryMsec))
                return false;
            return giveUp();
        }
        _item->_httpStatusCode = quint16(httpStatus);
        _item->_requestId = requestId();
        _item->_status = status;
        _item->_errorString = errorString();
        const auto exception = getExceptionFromReply(reply());
        _item->_serverExceptionName = QString::fromUtf8(exception.first);
        _item->_serverExceptionMessage = QString::fromUtf8(exception.second);
        // The server has given up on the job; 503 and fatal errors are for a later run to look at again.
        if (status != SyncFileItem::FatalError && httpStatus != 503)
            removePollInfo();
        Q_EMIT finishedSignal();
        return true;
    }

    const QByteArray body = reply()->readAll().trimmed();
    QJsonParseError jsonParseError;
    const QJsonObject json = QJsonDocument::fromJson(body, &jsonParseError).object();
    qCInfo(lcPollJob) << ">" << body << "<" << httpStatus << json << jsonParseError.errorString();
    if (jsonParseError.error != QJsonParseError::NoError) {
        _item->_errorString = tr("Invalid JSON reply from the poll URL");
        _item->_status = SyncFileItem::NormalError;
        Q_EMIT finishedSignal();
        return true;
    }

    const QString status = json.value(QStringLiteral("status")).toString();
    if (status == QLatin1String("init") || status == QLatin1String("started")) {
        if (pollAgainLater(_stillRunningRetryMsec))
            return false;
        return giveUp();
    }

    _item->_responseTimestamp = responseTimestamp();
    _item->_httpStatusCode = quint16(json.value(QStringLiteral("errorCode")).toInt());
    if (status == QLatin1String("finished")) {
        _item->_status = SyncFileItem::Success;
        _item->_fileId = json.value(QStringLiteral("fileId")).toString().toUtf8();
        // A record under another etag was written by a run that knew the lock as it was then.
        SyncJournalFileRecord record;
        if (_journal->getFileRecord(_item->destination(), &record) && record.isValid() && record._etag != _item->_etag)
            _item->updateLockStateFromDbRecord(record);
        _item->_etag = parseEtag(json.value(QStringLiteral("ETag")).toString().toUtf8().constData());
    } else {
        _item->_status = classifyError(QNetworkReply::UnknownContentError, _item->_httpStatusCode);
        _item->_errorString = json.value(QStringLiteral("errorMessage")).toString();
    }
    removePollInfo();
    Q_EMIT finishedSignal();
    return true;
}

} // namespace TWC
