// Chunks into an upload folder on the server, assembled by one MOVE; resumed
// from the chunks the folder already holds.

#include "propagateupload.h"

#include "account.h"
#include "asserts.h"
#include "filesystem.h"
#include "networkjobs.h"
#include "propagateremotemove.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDir>
#include <QNetworkReply>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateUploadNG, "quillmere.sync.propagator.upload.ng", QtInfoMsg)

QUrl PropagateUploadFileNG::uploadFolderUrl() const
{
    return propagator()->account()->uploadFolderUrl(_uploadId);
}

QByteArray PropagateUploadFileNG::destinationHeaderValue() const
{
    const QString davUrl = Utility::trailingSlashPath(propagator()->account()->davUrl().toString());
    return (davUrl + Utility::noLeadingSlashPath(propagator()->fullRemotePath(_fileToUpload._relativePath))).toUtf8();
}

qint64 PropagateUploadFileNG::adaptedChunkSize(qint64 currentChunkSize, qint64 chunkBytes, qint64 elapsedMsec,
    qint64 targetMsec, qint64 minChunkSize, qint64 maxChunkSize)
{
    const qint64 predicted = chunkBytes * targetMsec / elapsedMsec;
    // The lower bound wins when the two cross.
    return qMax(minChunkSize, qMin(currentChunkSize / 2 + predicted / 2, maxChunkSize));
}

void PropagateUploadFileNG::deleteUploadFolderUnfollowed()
{
    auto *job = new DeleteJob(propagator()->account(), uploadFolderUrl(), {}, this);
    job->start();
}

void PropagateUploadFileNG::abandonUpload(const QString &error)
{
    // The chunks sent were read from content that is gone: no run can resume them, and a
    // later run that uploads the file in one piece would leave their folder behind for good.
    // No chunk is on its way here: each one is sent once the one before has been answered.
    propagator()->_activeJobList.append(this);
    auto *job = new DeleteJob(propagator()->account(), uploadFolderUrl(), {}, this);
    _networkJobs.append(job);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
    connect(job, &DeleteJob::finishedSignal, this, [this, job, error] {
        slotJobDestroyed(job);
        propagator()->_activeJobList.removeOne(this);
        const QNetworkReply::NetworkError err = job->reply()->error();
        if (err == QNetworkReply::NoError || err == QNetworkReply::ContentNotFoundError) {
            propagator()->journal()->setUploadInfo(_item->_file, SyncJournalDb::UploadInfo());
            propagator()->journal()->commit(QStringLiteral("Upload info"));
        } else {
            qCWarning(lcPropagateUploadNG)
                << "Could not delete the upload folder of" << _item->_file << job->errorString();
        }
        done(SyncFileItem::SoftError, error);
    });
    job->start();
}

void PropagateUploadFileNG::doStartUpload()
{
    propagator()->_activeJobList.append(this);

    const SyncJournalDb::UploadInfo progressInfo = propagator()->journal()->getUploadInfo(_item->_file);
    if (_item->_modtime < 1)
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    // Resume only the same content: the chunks on the server were read from it.
    const bool sameContent = !_checksumsPending && !progressInfo._contentChecksum.isEmpty()
        && progressInfo._contentChecksum == _item->_checksumHeader;
    if (progressInfo._valid && progressInfo._transferid != 0 && progressInfo._modtime == _item->_modtime
        && progressInfo._size == _item->_size && sameContent && !_isEncryptedUpload) {
        _uploadId = progressInfo._transferid;
        auto *job = new LsColJob(propagator()->account(), uploadFolderUrl());
        job->setParent(this);
        _networkJobs.append(job);
        job->setProperties({QByteArrayLiteral("resourcetype"), QByteArrayLiteral("getcontentlength")});
        connect(job, &LsColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotPropfindFinished);
        connect(job, &LsColJob::finishedWithError, this, &PropagateUploadFileNG::slotPropfindFinishedWithError);
        connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
        connect(job, &LsColJob::directoryListingIterated, this, &PropagateUploadFileNG::slotPropfindIterate);
        job->start();
        return;
    }
    if (progressInfo._valid && progressInfo._transferid != 0) {
        // An earlier attempt at other content: its folder goes.
        _uploadId = progressInfo._transferid;
        deleteUploadFolderUnfollowed();
    }
    startNewUpload();
}

void PropagateUploadFileNG::slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties)
{
    if (name == uploadFolderUrl().path(QUrl::FullyDecoded) || name + QLatin1Char('/') == uploadFolderUrl().path(QUrl::FullyDecoded))
        return;
    bool ok = false;
    const QString chunkName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const qint64 chunkId = chunkName.toLongLong(&ok);
    if (ok) {
        ServerChunk chunk{properties.value(QStringLiteral("getcontentlength")).toLongLong(), chunkName};
        _chunksOnServer[chunkId] = chunk;
    }
}

void PropagateUploadFileNG::slotPropfindFinished()
{
    auto *job = qobject_cast<LsColJob *>(sender());
    slotJobDestroyed(job);
    propagator()->_activeJobList.removeOne(this);

    _nextChunk = 1;
    _sent = 0;
    while (_chunksOnServer.contains(_nextChunk)) {
        _sent += _chunksOnServer.value(_nextChunk).size;
        _chunksOnServer.remove(_nextChunk);
        ++_nextChunk;
    }

    if (_sent > _fileToUpload._size) {
        qCCritical(lcPropagateUploadNG) << "Inconsistency while resuming " << _item->_file << ": the size on the server ("
                                        << _sent << ") is bigger than the size of the file (" << _fileToUpload._size << ")";
        deleteUploadFolderUnfollowed();
        propagator()->_activeJobList.append(this);
        startNewUpload();
        return;
    }

    qCInfo(lcPropagateUploadNG) << "Resuming " << _item->_file << " from chunk " << _nextChunk << "; sent =" << _sent;

    if (!_chunksOnServer.isEmpty()) {
        qCInfo(lcPropagateUploadNG) << "To Delete" << _chunksOnServer.keys();
        propagator()->_activeJobList.append(this);
        _chunkDeleteFailed = false;
        for (auto it = _chunksOnServer.cbegin(); it != _chunksOnServer.cend(); ++it) {
            auto *deleteJob
                = new DeleteJob(propagator()->account(), concatEncodedUrlPath(uploadFolderUrl(), it->name), {}, this);
            connect(deleteJob, &DeleteJob::finishedSignal, this, &PropagateUploadFileNG::slotDeleteJobFinished);
            _networkJobs.append(deleteJob);
            deleteJob->start();
        }
        _chunksOnServer.clear();
        return;
    }
    startNextChunk();
}

void PropagateUploadFileNG::slotPropfindFinishedWithError()
{
    auto *job = qobject_cast<LsColJob *>(sender());
    slotJobDestroyed(job);
    QNetworkReply::NetworkError err = job->reply()->error();
    const int httpErrorCode = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const SyncFileItem::Status status = classifyError(err, httpErrorCode, &propagator()->_anotherSyncNeeded);
    if (status == SyncFileItem::FatalError) {
        _item->_requestId = job->requestId();
        propagator()->_activeJobList.removeOne(this);
        abortWithError(status, job->errorStringParsingBody());
        return;
    }
    // The server may have dropped the folder already: start afresh.
    _chunksOnServer.clear();
    startNewUpload();
}

void PropagateUploadFileNG::slotDeleteJobFinished()
{
    auto *job = qobject_cast<DeleteJob *>(sender());
    TWC_ASSERT_RETURN(job, );
    slotJobDestroyed(job);

    QNetworkReply::NetworkError err = job->reply()->error();
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        const int httpStatus = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const SyncFileItem::Status status = classifyError(err, httpStatus);
        if (status == SyncFileItem::FatalError) {
            _item->_requestId = job->requestId();
            propagator()->_activeJobList.removeOne(this);
            abortWithError(status, job->errorString());
            return;
        }
        qCWarning(lcPropagateUploadNG) << "DeleteJob errored out" << job->errorString() << job->reply()->url();
        _chunkDeleteFailed = true;
    }

    if (_networkJobs.isEmpty()) {
        propagator()->_activeJobList.removeOne(this);
        if (_chunkDeleteFailed) {
            propagator()->_activeJobList.append(this);
            startNewUpload();
        } else {
            startNextChunk();
        }
    }
}

void PropagateUploadFileNG::startNewUpload()
{
    TWC_ASSERT(propagator()->_activeJobList.count(this) == 1);
    if (_item->_modtime < 1)
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    _uploadId = uint(Utility::rand()) ^ uint(_item->_modtime) ^ (uint(_fileToUpload._size) << 16)
        ^ uint(qHash(_fileToUpload._relativePath, 0));
    _sent = 0;
    _nextChunk = 1;
    propagator()->reportProgress(*_item, 0);

    SyncJournalDb::UploadInfo pi;
    pi._valid = true;
    pi._transferid = _uploadId;
    pi._modtime = _item->_modtime;
    // A checksum still being computed is stored once it is known (checksumsReady).
    pi._contentChecksum = _checksumsPending ? QByteArray() : _item->_checksumHeader;
    pi._size = _item->_size;
    pi._chunk = 0;
    pi._errorCount = 0;
    propagator()->journal()->setUploadInfo(_item->_file, pi);
    propagator()->journal()->commit(QStringLiteral("Upload info"));

    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("TW-Total-Length")] = QByteArray::number(_fileToUpload._size);
    headers[QByteArrayLiteral("Destination")] = destinationHeaderValue();
    auto *job = new MkColJob(propagator()->account(), uploadFolderUrl(), headers, this);
    connect(job, &MkColJob::finishedWithError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
    job->start();
}

void PropagateUploadFileNG::slotMkColFinished()
{
    propagator()->_activeJobList.removeOne(this);
    auto *job = qobject_cast<MkColJob *>(sender());
    TWC_ASSERT_RETURN(job, );
    slotJobDestroyed(job);
    QNetworkReply::NetworkError err = job->reply()->error();
    _item->_httpStatusCode = quint16(job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    if (err != QNetworkReply::NoError || _item->_httpStatusCode != 201) {
        _item->_requestId = job->requestId();
        const SyncFileItem::Status status = classifyError(err, _item->_httpStatusCode, &propagator()->_anotherSyncNeeded);
        abortWithError(status, job->errorStringParsingBody());
        return;
    }
    startNextChunk();
}

void PropagateUploadFileNG::startNextChunk()
{
    if (propagator()->_abortRequested)
        return;
    TWC_ASSERT(_sent <= _fileToUpload._size);
    _chunkBytes = qMin(propagator()->_chunkSize, _fileToUpload._size - _sent);
    if (_chunkBytes <= 0) {
        finishUploadWhenChecksummed();
        return;
    }

    auto *device = new UploadDevice(_fileToUpload._sourcePath, _sent, _chunkBytes, &propagator()->_bandwidthManager);
    if (!device->open(QIODevice::ReadOnly)) {
        qCWarning(lcPropagateUploadNG) << "Could not prepare upload device: " << device->errorString();
        if (FileSystem::isFileLocked(_fileToUpload._sourcePath))
            Q_EMIT propagator()->seenLockedFile(_fileToUpload._sourcePath);
        const QString error = device->errorString();
        delete device;
        abortWithError(SyncFileItem::SoftError, error);
        return;
    }

    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("TW-Chunk-Offset")] = QByteArray::number(_sent);
    headers[QByteArrayLiteral("Destination")] = destinationHeaderValue();
    _sent += _chunkBytes;

    const QUrl url
        = concatEncodedUrlPath(uploadFolderUrl(), QString::number(_nextChunk).rightJustified(5, QLatin1Char('0')));
    auto *job = new PUTFileJob(propagator()->account(), url, device, headers, _nextChunk, this);
    _networkJobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileNG::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileNG::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, device, &UploadDevice::slotJobUploadProgress);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
    job->start();
    propagator()->_activeJobList.append(this);
    _nextChunk++;
}

void PropagateUploadFileNG::slotPutFinished()
{
    auto *job = qobject_cast<PUTFileJob *>(sender());
    TWC_ASSERT_RETURN(job, );
    slotJobDestroyed(job);
    propagator()->_activeJobList.removeOne(this);
    if (_isFinished)
        return;

    QNetworkReply *reply = job->reply();
    if (reply->error() != QNetworkReply::NoError) {
        _item->_httpStatusCode = quint16(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        _item->_requestId = job->requestId();
        storeServerException(reply);
        commonErrorHandling(job);
        return;
    }

    const qint64 targetMsec = propagator()->syncOptions()._targetChunkUploadDuration.count();
    if (targetMsec > 0) {
        const qint64 t = job->elapsedSinceStart() + 1;
        const qint64 predicted = _chunkBytes * targetMsec / t;
        const SyncOptions &options = propagator()->syncOptions();
        propagator()->_chunkSize = adaptedChunkSize(propagator()->_chunkSize, _chunkBytes, t, targetMsec,
            options.minChunkSize(), options.maxChunkSize());
        qCInfo(lcPropagateUploadNG) << "Chunked upload of" << _chunkBytes << "bytes took" << t << "ms, desired is"
                                    << targetMsec << "ms, expected good chunk size is" << predicted
                                    << "bytes and nudged next chunk size to " << propagator()->_chunkSize << "bytes";
    }

    // The bytes of what is sent, which for other routes may differ from the item's size.
    const bool finished = _sent == _fileToUpload._size;

    const QString fullFilePath = propagator()->fullLocalPath(_item->_file);
    if (!FileSystem::fileExists(fullFilePath)) {
        if (!finished) {
            abortWithError(SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return;
        }
        propagator()->_anotherSyncNeeded = true;
    }
    if (_item->_modtime < 1)
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    if (!FileSystem::verifyFileUnchanged(fullFilePath, _item->_size, _item->_modtime)) {
        // Also after the last chunk: assembling would mix chunks read before and after the change.
        propagator()->_anotherSyncNeeded = true;
        abandonUpload(tr("Local file changed during sync."));
        return;
    }

    if (!finished) {
        if (_item->_isInErrorBlacklist) {
            propagator()->journal()->wipeErrorBlacklistEntry(_item->_file);
            _item->_isInErrorBlacklist = false;
        }
        // A chunk that got through ends an error streak.
        SyncJournalDb::UploadInfo info = propagator()->journal()->getUploadInfo(_item->_file);
        if (info._valid) {
            info._errorCount = 0;
            propagator()->journal()->setUploadInfo(_item->_file, info);
            propagator()->journal()->commit(QStringLiteral("Upload info"));
        }
    }
    startNextChunk();
}

bool PropagateUploadFileNG::sendsBeforeChecksum() const
{
    // Resuming needs the checksum first: the chunks on the server must be of the same content.
    const SyncJournalDb::UploadInfo info = propagator()->journal()->getUploadInfo(_item->_file);
    return !(info._valid && info._transferid != 0 && info._modtime == _item->_modtime && info._size == _item->_size);
}

void PropagateUploadFileNG::checksumsReady()
{
    SyncJournalDb::UploadInfo info = propagator()->journal()->getUploadInfo(_item->_file);
    if (info._valid && info._transferid == _uploadId) {
        info._contentChecksum = _item->_checksumHeader;
        propagator()->journal()->setUploadInfo(_item->_file, info);
        propagator()->journal()->commit(QStringLiteral("Upload info"));
    }
    if (!_waitingForChecksum)
        return;
    _waitingForChecksum = false;
    propagator()->_activeJobList.removeOne(this);
    // The hash may have read the file after the last chunk was checked against it.
    if (!FileSystem::verifyFileUnchanged(propagator()->fullLocalPath(_item->_file), _item->_size, _item->_modtime)) {
        propagator()->_anotherSyncNeeded = true;
        abandonUpload(tr("Local file changed during sync."));
        return;
    }
    finishUpload();
}

void PropagateUploadFileNG::finishUploadWhenChecksummed()
{
    if (_checksumsPending) {
        _waitingForChecksum = true;
        propagator()->_activeJobList.append(this);
        return;
    }
    finishUpload();
}

void PropagateUploadFileNG::finishUpload()
{
    _isFinished = true;
    const QString destination = QDir::cleanPath(propagator()->account()->davUrl().path(QUrl::FullyDecoded)
        + propagator()->fullRemotePath(_fileToUpload._relativePath));

    QMap<QByteArray, QByteArray> headers = PropagateUploadFileCommon::headers();
    // The etag condition applies to the destination, not to the upload folder.
    const QByteArray ifMatch = headers.take(QByteArrayLiteral("If-Match"));
    if (!ifMatch.isEmpty())
        headers[QByteArrayLiteral("If")] = "<" + QUrl::toPercentEncoding(destination, "/") + "> ([" + ifMatch + "])";
    if (!_uploadChecksumHeader.isEmpty()) {
        qCInfo(lcPropagateUpload) << destination << _uploadChecksumHeader;
        headers[QByteArrayLiteral("TW-Checksum")] = _uploadChecksumHeader;
    }
    headers[QByteArrayLiteral("TW-Total-Length")] = QByteArray::number(_fileToUpload._size);
    const QByteArray lockIf = lockTokenIfHeader();
    if (!lockIf.isEmpty())
        headers[QByteArrayLiteral("If")] = lockIf;

    auto *job = new MoveJob(propagator()->account(), concatEncodedUrlPath(uploadFolderUrl(), QStringLiteral(".file")),
        destination, headers, this);
    _networkJobs.append(job);
    connect(job, &MoveJob::finishedSignal, this, &PropagateUploadFileNG::slotMoveJobFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileNG::slotJobDestroyed);
    propagator()->_activeJobList.append(this);
    extendTimeoutForLastRequest(job, _fileToUpload._size);
    job->start();
}

void PropagateUploadFileNG::slotMoveJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    auto *job = qobject_cast<MoveJob *>(sender());
    TWC_ASSERT_RETURN(job, );
    slotJobDestroyed(job);
    QNetworkReply *reply = job->reply();
    QNetworkReply::NetworkError err = reply->error();
    storeReplyDetails(*_item, *job);

    if (err != QNetworkReply::NoError) {
        storeServerException(reply);
        _isFinished = false; // the failure is reported here, not ignored
        commonErrorHandling(job);
        return;
    }

    if (_item->_httpStatusCode == 202) {
        startPollFromReply(reply);
        return;
    }

    if (_item->_httpStatusCode != 201 && _item->_httpStatusCode != 204) {
        abortWithError(SyncFileItem::NormalError, tr("Unexpected return code from server (%1)").arg(_item->_httpStatusCode));
        return;
    }

    const QByteArray fid = reply->rawHeader("TW-FileID");
    if (fid.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return a TW-FileID" << _item->_file;
        abortWithError(SyncFileItem::NormalError, tr("Missing File ID from server"));
        return;
    }
    if (!_item->_fileId.isEmpty() && _item->_fileId != fid)
        qCWarning(lcPropagateUploadNG) << "File ID changed!" << _item->_fileId << fid;
    _item->_fileId = fid;

    SyncJournalFileRecord record;
    if (propagator()->journal()->getFileRecord(_item->destination(), &record) && record.isValid()
        && record._etag != _item->_etag)
        _item->updateLockStateFromDbRecord(record);

    _item->_etag = getEtagFromReply(reply);
    if (_item->_etag.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return an ETAG" << _item->_file;
        abortWithError(SyncFileItem::NormalError,
            _item->isDirectory() ? tr("Folder is not accessible on the server.", "server error")
                                 : tr("File is not accessible on the server.", "server error"));
        return;
    }
    finalize();
}

void PropagateUploadFileNG::slotUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0)
        return;
    propagator()->reportProgress(*_item, _sent - total + sent);
}

void PropagateUploadFileNG::abort(AbortType abortType)
{
    abortRunningJobs(abortType, [abortType](AbstractNetworkJob *job) {
        // The server is assembling the file: let it answer.
        return abortType != AbortType::Asynchronous || !qobject_cast<MoveJob *>(job);
    });
}

} // namespace TWC
