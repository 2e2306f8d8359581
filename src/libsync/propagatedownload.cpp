/*
 * Downloads a file body by HTTP GET into an open device, checking the headers first and pacing the
 * reading by a quota. start() sends the request, slotMetaDataChanged() checks the answer and then
 * sets _saveBodyToFile, and slotReadyRead() moves bytes from the reply to writeToDevice() until
 * the reply is finished and drained. The bandwidth setters store their value and queue another
 * slotReadyRead(), so reading stays in one place. The encrypted variant overrides writeToDevice()
 * to put a decryptor before the device. On failure the error text and status are stored before the
 * reply is aborted, because aborting can end the job.
 */
#include "propagatedownload.h"

#include "accessmanager.h"
#include "account.h"
#include "streamingdecryptor.h"
#include "tarnwickpropagator_p.h"
#include "utility.h"

#include <QFileDevice>
#include <QIODevice>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <utility>

namespace TWC {

Q_LOGGING_CATEGORY(lcGetJob, "quillmere.sync.networkjob.get", QtInfoMsg)

namespace {
    // Small steps while a quota applies, so that it is handed out and used up finely; large ones
    // otherwise, where each step costs a round between the network thread and this one.
    constexpr qint64 limitedReadBufferSize = 16 * 1024;
    constexpr qint64 limitedChunkSize = 8 * 1024;
    constexpr qint64 unlimitedReadBufferSize = 1024 * 1024;
    constexpr qint64 unlimitedChunkSize = 1024 * 1024;
    // Qt looks for a suspicious compression ratio only once a decompressed body grows past this
    // size, so small files that compress very well are not refused.
    constexpr qint64 decompressedSafetyThreshold = 20 * 1024 * 1024;

    // These answers are steps on the way to the real one. Other codes outside 2xx, such as 304 or
    // 404, are left to the error branch of slotMetaDataChanged().
    bool isRedirectOrChallenge(int httpStatus)
    {
        switch (httpStatus) {
        case 301:
        case 302:
        case 303:
        case 307:
        case 308:
        case 401:
            return true;
        default:
            return false;
        }
    }
}

// Leaves _directDownloadUrl empty, which is how the other methods tell a request to the account's
// server from one to a direct link.
GETFileJob::GETFileJob(AccountPtr account, const QString &path, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtagForResume(expectedEtagForResume)
    , _resumeStart(resumeStart)
{
}

GETFileJob::GETFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
    const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent)
    // A link's query may hold a token: the path, which shows up in log lines, goes without it.
    : AbstractNetworkJob(account, url.toString(QUrl::FullyEncoded | QUrl::RemoveUserInfo | QUrl::RemoveQuery), parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtagForResume(expectedEtagForResume)
    , _resumeStart(resumeStart)
    , _directDownloadUrl(url)
{
}

GETFileJob::~GETFileJob()
{
    unregisterFromBandwidthManager();
}

void GETFileJob::start()
{
    // With _resumeStart 1000 the header reads "bytes=1000-": offsets count from 0, so the first
    // 1000 bytes are skipped and the rest is asked for up to the end.
    if (_resumeStart > 0) {
        _headers["Range"] = "bytes=" + QByteArray::number(_resumeStart) + '-';
        _headers["Accept-Ranges"] = "bytes";
        qCDebug(lcGetJob) << "Retry with range " << _headers["Range"];
    }

    QNetworkRequest req;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        req.setRawHeader(it.key(), it.value());
    req.setPriority(QNetworkRequest::LowPriority);
    req.setDecompressedSafetyCheckThreshold(decompressedSafetyThreshold);

    if (_directDownloadUrl.isEmpty()) {
        sendRequest("GET", makeDavUrl(path()), req);
    } else {
        // A link the server handed out may point anywhere, and over plain http anyone on the way reads
        // along: the account's login goes only to its own origin over https. Elsewhere the link carries
        // just its own cookies.
        const bool trusted = account()->isOwnOrigin(_directDownloadUrl)
            && _directDownloadUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        req.setAttribute(AccessManager::WithoutCredentialsAttribute, !trusted);
        // The cookie is copied to the attribute before the raw header is removed; in the other
        // order the attribute would receive an empty value.
        req.setAttribute(AccessManager::OwnCookiesAttribute, req.rawHeader("Cookie"));
        req.setRawHeader("Cookie", QByteArray());
        sendRequest("GET", _directDownloadUrl, req);
    }

    if (_bandwidthManager)
        _bandwidthManager->registerDownloadJob(this);

    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);

    AbstractNetworkJob::start();
}

bool GETFileJob::isThrottled() const
{
    return _bandwidthLimited || _bandwidthChoked;
}

// Once this buffer is full Qt stops taking data from the socket, and that is what slows the sender
// down. Merely reading less here would let the body pile up in memory.
void GETFileJob::setReadBufferSize(QNetworkReply *reply)
{
    reply->setReadBufferSize(isThrottled() ? limitedReadBufferSize : unlimitedReadBufferSize);
}

void GETFileJob::throttlingChanged()
{
    // An error body keeps its unlimited buffer: the caller reads it once the reply is done.
    if (reply() && _saveBodyToFile)
        setReadBufferSize(reply());
    // Data may already sit in a full reply buffer, in which case no further readyRead comes to
    // restart the reading. The queued call does so, and runs after the caller has returned.
    QMetaObject::invokeMethod(this, "slotReadyRead", Qt::QueuedConnection);
}

void GETFileJob::newReplyHook(QNetworkReply *reply)
{
    setReadBufferSize(reply);
    connect(reply, &QNetworkReply::metaDataChanged, this, &GETFileJob::slotMetaDataChanged);
    connect(reply, &QIODevice::readyRead, this, &GETFileJob::slotReadyRead);
    // The end of the reply goes to the same slot as new data, since bytes may still be waiting in
    // the buffer and the job may finish only after they are written.
    connect(reply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &GETFileJob::downloadProgress);
}

// Text and status are set first because abort() makes the reply emit finished, and whoever handles
// that asks for them. _saveBodyToFile is still false at this point, so the rest of the body is not
// written.
void GETFileJob::failHeaders(const QString &text)
{
    _errorString = text;
    _errorStatus = SyncFileItem::NormalError;
    reply()->abort();
}

void GETFileJob::slotMetaDataChanged()
{
    QNetworkReply *r = reply();
    if (!r)
        return;
    setReadBufferSize(r);
    // Without an HTTP status the attribute is empty and this becomes 0, which the check for 2xx
    // below treats as an error answer.
    const int httpStatus = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (isRedirectOrChallenge(httpStatus)) {
        // The base job follows the hop or retries with credentials; this reply's body is nobody's file.
        if (!disconnect(r, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead)
            || !disconnect(r, &QIODevice::readyRead, this, &GETFileJob::slotReadyRead)) {
            qCCritical(lcGetJob) << "Failed to disconnect the reply of a redirect or challenge";
        }
        return;
    }
    // Integer division keeps the class of the code: 200 and 206 give 2, 404 gives 4. A read buffer
    // size of 0 means no limit in Qt.
    if (httpStatus / 100 != 2) {
        // The caller reads the whole error body.
        r->setReadBufferSize(0);
        return;
    }
    if (r->error() != QNetworkReply::NoError)
        return;

    _etag = getEtagFromReply(r);
    // For a link etag() ends up empty, and the comparison with the expected ETag applies only to
    // requests for a path on the account's server.
    if (!_directDownloadUrl.isEmpty()) {
        if (!_etag.isEmpty()) {
            qCInfo(lcGetJob) << "Direct download used, ignoring server ETag" << _etag;
            _etag.clear();
        }
    } else if (_etag.isEmpty()) {
        qCWarning(lcGetJob) << "No E-Tag reply by server, considering it invalid";
        failHeaders(tr("No E-Tag received from server, check Proxy/Gateway"));
        return;
    } else if (!_expectedEtagForResume.isEmpty() && _expectedEtagForResume != _etag) {
        qCWarning(lcGetJob) << "We received a different E-Tag for resuming!" << _expectedEtagForResume << "vs" << _etag;
        failHeaders(tr("We received a different E-Tag for resuming. Retrying next time."));
        return;
    }

    bool lengthOk = false;
    // For a resumed request this counts only the part being sent: from byte 1000 of a 5000 byte
    // file it is 4000, and the expected length has to be given in the same terms. An expected
    // length of -1 turns the comparison off, and a missing or unreadable header is stored as 0.
    _contentLength = r->rawHeader("Content-Length").toLongLong(&lengthOk);
    if (!lengthOk)
        _contentLength = 0;
    if (lengthOk && _expectedContentLength != -1 && _contentLength != _expectedContentLength) {
        qCWarning(lcGetJob) << "We received a different content length than expected!" << _expectedContentLength << "vs"
                            << _contentLength;
        failHeaders(tr("We received an unexpected download Content-Length."));
        return;
    }

    const bool hasContentRange = r->hasRawHeader("Content-Range");
    qint64 start = 0;
    const QByteArray contentRange = r->rawHeader("Content-Range");
    // "bytes 1000-4999/5000" yields 1000. Without the header start stays 0, which matches a
    // download from the beginning and differs from any resumed one.
    if (hasContentRange) {
        static const QRegularExpression rx(QStringLiteral("bytes (\\d+)-"));
        const QRegularExpressionMatch match = rx.match(QString::fromLatin1(contentRange));
        if (match.hasMatch())
            start = match.captured(1).toLongLong();
    }
    if (start != _resumeStart) {
        qCWarning(lcGetJob) << "Wrong content-range: " << contentRange << " while expecting start was" << _resumeStart;
        if (hasContentRange) {
            failHeaders(tr("Server returned wrong content-range"));
            return;
        }
        // No range at all: the server sent the whole file, which replaces the part we had. A file is cut
        // where it is open, not opened again by name: its folder may have been swapped for a link meanwhile.
        auto *file = qobject_cast<QFileDevice *>(_device);
        // The comma expression closes the device, reopens it and takes the result of open().
        // WriteOnly alone truncates, so both branches leave an empty target.
        const bool cut = file ? file->resize(0) : (_device->close(), _device->open(QIODevice::WriteOnly));
        if (!cut) {
            failHeaders(_device->errorString());
            return;
        }
        // From here on the body counts as a complete one. The encrypted variant relies on this, as
        // it refuses a body while resumeStart() is above 0.
        _resumeStart = 0;
    }

    const QDateTime lastModified = r->header(QNetworkRequest::LastModifiedHeader).toDateTime();
    if (lastModified.isValid())
        _lastModified = time_t(Utility::qDateTimeToTime_t(lastModified));

    // Set last, after every check has passed: until then slotReadyRead() leaves the body in the
    // reply, and a return further up keeps it out of the device.
    _saveBodyToFile = true;
}

qint64 GETFileJob::writeToDevice(const QByteArray &data)
{
    return _device->write(data);
}

// Runs on new data, at the end of the reply, and from queued calls after a change of quota or
// throttling. It therefore has to cope with having nothing to read and with a reply that is
// already gone.
void GETFileJob::slotReadyRead()
{
    QNetworkReply *r = reply();
    if (!r)
        return;
    // Fixed once per call, so one pass reads in steps of at most 8192 bytes when throttled. The
    // buffer only grows and is reused by later calls.
    const qint64 bufferSize = qMin(isThrottled() ? limitedChunkSize : unlimitedChunkSize, r->bytesAvailable());
    if (_buffer.size() < bufferSize)
        _buffer.resize(bufferSize);

    while (r->bytesAvailable() > 0 && _saveBodyToFile) {
        if (_bandwidthChoked) {
            qCWarning(lcGetJob) << "Download choked";
            break;
        }
        qint64 toRead = bufferSize;
        if (_bandwidthLimited) {
            // With a quota of 10000 and plenty of data waiting, the steps are 8192 and then 1808
            // bytes; the third finds 0 and stops. What is left stays in the reply until
            // giveBandwidthQuota() queues the next call.
            toRead = qMin(bufferSize, _bandwidthQuota);
            if (toRead == 0) {
                qCDebug(lcGetJob) << "Out of quota";
                break;
            }
            _bandwidthQuota -= toRead;
        }

        // A body that is summed comes in pieces of their own, which the sum shares instead of copying.
        QByteArray piece;
        qint64 read = 0;
        if (_bodyChecksum) {
            piece = r->read(qMin(toRead, r->bytesAvailable()));
            // This form of read() returns an empty array on failure rather than -1. The loop has
            // just seen bytes available, so empty is taken as an error.
            read = piece.isEmpty() ? -1 : piece.size();
        } else {
            read = r->read(_buffer.data(), toRead);
            // Points into _buffer without owning any bytes; the next read into the buffer
            // overwrites them.
            piece = QByteArray::fromRawData(_buffer.constData(), read);
        }
        if (read < 0) {
            _errorString = networkReplyErrorString(*r);
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while reading from device: " << _errorString;
            r->abort();
            return;
        }
        // The result is the number of body bytes consumed, not the number that reached the device,
        // so a decrypting override can write fewer and still succeed.
        const qint64 written = writeToDevice(piece);
        if (written != read) {
            // An override may have stored a more exact reason already; the device's text is only
            // the fallback.
            if (_errorString.isEmpty())
                _errorString = _device->errorString();
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while writing to file" << written << read << _errorString;
            r->abort();
            return;
        }
        // Added after the write succeeded, and taken from the body as received. For an encrypted
        // file the sum therefore covers the encrypted bytes, not the plaintext.
        if (_bodyChecksum)
            _bodyChecksum->add(piece);
    }

    // A finished reply can still hold unread bytes when the quota ran out. The job then stays
    // alive and a later call ends it. A body that is not being saved does not hold it back.
    if (r->isFinished() && (r->bytesAvailable() == 0 || !_saveBodyToFile)) {
        finishOnce();
        deleteLater();
    }
}

// Both slotReadyRead() and finished() can get here for the same reply; the flag keeps
// finishedSignal to one emission.
void GETFileJob::finishOnce()
{
    unregisterFromBandwidthManager();
    if (_hasEmittedFinishedSignal)
        return;
    if (QNetworkReply *r = reply()) {
        qCInfo(lcGetJob) << "GET of" << urlForLog() << "FINISHED WITH STATUS" << replyStatusString()
                         << r->rawHeader("Content-Range") << r->rawHeader("Content-Length");
    }
    _hasEmittedFinishedSignal = true;
    Q_EMIT finishedSignal();
}

// Called at the end of the reply, possibly before the quota has let the whole body through.
// reply() is used unchecked when a body is being saved, so it must still exist.
bool GETFileJob::finished()
{
    if (_saveBodyToFile && reply()->bytesAvailable() > 0) {
        // The rest is read under the quota; slotReadyRead finishes the job.
        return false;
    }
    finishOnce();
    return true;
}

void GETFileJob::onTimedOut()
{
    qCWarning(lcGetJob) << "Timeout" << (reply() ? urlForLog() : path());
    if (!reply())
        return;
    _errorString = tr("Connection Timeout");
    _errorStatus = SyncFileItem::FatalError;
    reply()->abort();
}

void GETFileJob::cancel()
{
    QNetworkReply *r = reply();
    // Aborting comes before closing, so that no more body data arrives for a device that is
    // already closed.
    if (r && r->isRunning())
        r->abort();
    if (_device && _device->isOpen())
        _device->close();
}

QString GETFileJob::errorString() const
{
    // After an abort the reply itself only reports that the operation was canceled, so a stored
    // text takes precedence.
    if (!_errorString.isEmpty())
        return _errorString;
    return AbstractNetworkJob::errorString();
}

qint64 GETFileJob::currentDownloadPosition() const
{
    // Resuming at 1000, a device at 1500 reports 1500, while one that still reports position 0
    // gives 1000.
    if (_device && _device->pos() > 0 && _device->pos() > _resumeStart)
        return _device->pos();
    return _resumeStart;
}

// Has to be called before start(), which is where the job registers itself.
void GETFileJob::setBandwidthManager(BandwidthManager *manager)
{
    _bandwidthManager = manager;
}

void GETFileJob::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    throttlingChanged();
}

void GETFileJob::setChoked(bool choked)
{
    _bandwidthChoked = choked;
    throttlingChanged();
}

void GETFileJob::giveBandwidthQuota(qint64 bwq)
{
    // Replaces the old quota instead of adding to it: with 3000 left and 10000 granted, the job
    // may read 10000.
    _bandwidthQuota = bwq;
    qCDebug(lcGetJob) << "Got" << bwq << "bytes";
    QMetaObject::invokeMethod(this, "slotReadyRead", Qt::QueuedConnection);
}

void GETFileJob::unregisterFromBandwidthManager()
{
    if (_bandwidthManager)
        _bandwidthManager->unregisterDownloadJob(this);
}

QString GETFileJob::urlForLog() const
{
    // Without a reply path() stands in; for a direct link that is the address already stripped of
    // its query.
    const QUrl url = reply() ? reply()->request().url() : QUrl(path());
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
}

GETEncryptedFileJob::GETEncryptedFileJob(AccountPtr account, const QString &path, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
    const FolderMetadata::EncryptedFile &encryptedInfo, QObject *parent)
    : GETFileJob(account, path, device, headers, expectedEtagForResume, resumeStart, parent)
    , _encryptedFileInfo(encryptedInfo)
{
}

GETEncryptedFileJob::GETEncryptedFileJob(AccountPtr account, const QUrl &url, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
    const FolderMetadata::EncryptedFile &encryptedInfo, QObject *parent)
    : GETFileJob(account, url, device, headers, expectedEtagForResume, resumeStart, parent)
    , _encryptedFileInfo(encryptedInfo)
{
}

GETEncryptedFileJob::~GETEncryptedFileJob() = default;

qint64 GETEncryptedFileJob::writeToDevice(const QByteArray &data)
{
    constexpr qint64 tagLength = 16;
    // Created with the first chunk rather than in the constructor, because the decryptor needs the
    // content length, which is known only after the headers.
    if (!_decryptor) {
        // The cipher runs from the first byte of the body; a resumed body starts in its middle.
        if (resumeStart() > 0) {
            qCCritical(lcPropagateDownload) << "Decryption failed! A resumed encrypted download cannot be decrypted.";
            setErrorString(tr("The encrypted file cannot be resumed; it is downloaded again."));
            return -1;
        }
        _decryptor = std::make_shared<EncryptionHelper::StreamingDecryptor>(_encryptedFileInfo.encryptionKey,
            _encryptedFileInfo.initializationVector, quint64(qMax<qint64>(0, contentLength())));
    }
    if (!_decryptor->isInitialized()) {
        qCCritical(lcPropagateDownload) << "Decryption failed! The decryptor could not be set up.";
        setErrorString(tr("The encrypted file could not be decrypted."));
        return -1;
    }

    const qint64 size = data.size();
    const qint64 remaining = contentLength() - _processedSoFar - size;
    // For a body of 100 bytes, a first chunk of 90 would leave 10, less than a tag, so it is held
    // back and passed on together with the last 10. A chunk of 80 leaves 20 and is decrypted at
    // once. Once something is held, everything after it joins it, which keeps the order.
    if (!_pendingBytes.isEmpty() || (remaining != 0 && remaining < tagLength)) {
        // The tag must reach the decryptor whole, in the call that ends the stream.
        _pendingBytes.append(data);
        _processedSoFar += size;
        // Held bytes are reported as consumed; a smaller number would make slotReadyRead() abort
        // the download.
        if (_processedSoFar != contentLength())
            return size;
        const QByteArray pending = std::exchange(_pendingBytes, QByteArray());
        return writeDecrypted(_decryptor->chunkDecryption(pending.constData(), quint64(pending.size())), size);
    }
    _processedSoFar += size;
    return writeDecrypted(_decryptor->chunkDecryption(data.constData(), quint64(size)), size);
}

// Returns the count of encrypted bytes, since the plaintext can be shorter: a last piece of 20
// bytes with its 16 byte tag gives 4 bytes to write but reports 20. A device that takes fewer than
// offered yields -1.
qint64 GETEncryptedFileJob::writeDecrypted(const QByteArray &plain, qint64 consumed)
{
    // A last piece that is the tag alone decrypts to nothing, and is fine once the tag verified.
    if (plain.isEmpty() && !_decryptor->isFinished()) {
        qCCritical(lcPropagateDownload) << "Decryption failed!";
        setErrorString(tr("The encrypted file could not be decrypted."));
        return -1;
    }
    if (plain.isEmpty())
        return consumed;
    const qint64 written = device()->write(plain);
    return written == plain.size() ? consumed : -1;
}

} // namespace TWC
