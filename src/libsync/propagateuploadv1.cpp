// One PUT of the whole file, or the older numbered chunks to the file's own path.

#include "propagateupload.h"

#include "account.h"
#include "capabilities.h"
#include "asserts.h"
#include "filesystem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QNetworkReply>

#include <cmath>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateUploadV1, "quillmere.sync.propagator.upload.v1", QtInfoMsg)

void PropagateUploadFileV1::storeUploadInfo(int chunk, uint transferId)
{
    SyncJournalDb::UploadInfo pi;
    pi._valid = true;
    pi._chunk = chunk;
    pi._transferid = transferId;
    pi._modtime = _item->_modtime;
    pi._size = _item->_size;
    pi._errorCount = 0;
    pi._contentChecksum = _item->_checksumHeader;
    SyncJournalDb *journal = propagator()->journal();
    journal->setUploadInfo(_item->_file, pi);
    journal->commit(QStringLiteral("Upload info"));
}

void PropagateUploadFileV1::doStartUpload()
{
    const qint64 chunk = chunkSize();
    _chunkTotal = chunk > 0 ? int(std::ceil(double(_fileToUpload._size) / double(chunk))) : 1;
    _resumeChunk = 0;
    if (_item->_modtime < 1)
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    _uploadId = uint(Utility::rand()) ^ uint(_item->_modtime) ^ (uint(_fileToUpload._size) << 16);

    SyncJournalDb *journal = propagator()->journal();
    const SyncJournalDb::UploadInfo progressInfo = journal->getUploadInfo(_item->_file);
    // Resume only the same content: time, size and a checksum both sides know.
    if (progressInfo._valid && progressInfo._transferid != 0 && progressInfo._modtime == _item->_modtime
        && progressInfo._size == _item->_size && !progressInfo._contentChecksum.isEmpty()
        && progressInfo._contentChecksum == _item->_checksumHeader && !_isEncryptedUpload) {
        _resumeChunk = progressInfo._chunk;
        _uploadId = progressInfo._transferid;
        qCInfo(lcPropagateUploadV1) << _item->_file << ": Resuming from chunk " << _resumeChunk;
    } else if (_chunkTotal <= 1 && !_item->_checksumHeader.isEmpty()) {
        // Records which content is on its way; never resumed.
        storeUploadInfo(0, 0);
    }

    _sentChunks = 0;
    propagator()->reportProgress(*_item, 0);
    startNextChunk();
}

void PropagateUploadFileV1::startNextChunk()
{
    if (propagator()->_abortRequested)
        return;
    // The last chunk goes alone, after every other one was answered.
    if (!_networkJobs.isEmpty() && _sentChunks + _resumeChunk >= _chunkTotal - 1)
        return;

    QMap<QByteArray, QByteArray> headers = PropagateUploadFileCommon::headers();
    headers[QByteArrayLiteral("TW-Total-Length")] = QByteArray::number(_fileToUpload._size);
    headers[QByteArrayLiteral("TW-Chunk-Size")] = QByteArray::number(chunkSize());
    const QByteArray lockIf = lockTokenIfHeader();
    if (!lockIf.isEmpty())
        headers[QByteArrayLiteral("If")] = lockIf;

    QString path = _fileToUpload._relativePath;
    qint64 chunkStart = 0;
    qint64 currentChunkSize = _fileToUpload._size;
    bool isFinalChunk = false;
    if (_chunkTotal > 1) {
        const int sendingChunk = (_sentChunks + _resumeChunk) % _chunkTotal;
        const uint transferIdOnWire = _uploadId ^ uint(quint64(chunkSize()) & 0xffffffffu);
        qCInfo(lcPropagateUploadV1) << "Upload chunk" << sendingChunk << "of" << _chunkTotal
                                    << "transferid(remote)=" << transferIdOnWire;
        path += QStringLiteral("-chunking-%1-%2-%3").arg(transferIdOnWire).arg(_chunkTotal).arg(sendingChunk);
        headers[QByteArrayLiteral("TW-Chunked")] = QByteArrayLiteral("1");
        chunkStart = chunkSize() * sendingChunk;
        currentChunkSize = chunkSize();
        if (sendingChunk == _chunkTotal - 1) {
            currentChunkSize = _fileToUpload._size % chunkSize();
            if (currentChunkSize == 0)
                currentChunkSize = chunkSize();
            isFinalChunk = true;
        }
    } else {
        isFinalChunk = true;
    }
    qCDebug(lcPropagateUploadV1) << _chunkTotal << isFinalChunk << chunkStart << currentChunkSize;

    if (isFinalChunk && !_uploadChecksumHeader.isEmpty()) {
        qCInfo(lcPropagateUploadV1) << propagator()->fullRemotePath(path) << _uploadChecksumHeader;
        headers[QByteArrayLiteral("TW-Checksum")] = _uploadChecksumHeader;
    }

    auto *device = new UploadDevice(_fileToUpload._sourcePath, chunkStart, currentChunkSize, &propagator()->_bandwidthManager);
    if (!device->open(QIODevice::ReadOnly)) {
        qCWarning(lcPropagateUploadV1) << "Could not prepare upload device: " << device->errorString();
        if (FileSystem::isFileLocked(_fileToUpload._sourcePath))
            Q_EMIT propagator()->seenLockedFile(_fileToUpload._sourcePath);
        const QString error = device->errorString();
        delete device;
        abortWithError(SyncFileItem::SoftError, error);
        return;
    }

    auto *job = new PUTFileJob(propagator()->account(), propagator()->fullRemotePath(path), device, headers, _sentChunks, this);
    _networkJobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileV1::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileV1::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, device, &UploadDevice::slotJobUploadProgress);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileV1::slotJobDestroyed);
    if (isFinalChunk)
        extendTimeoutForLastRequest(job, _fileToUpload._size);
    job->start();
    propagator()->_activeJobList.append(this);
    _sentChunks++;

    bool parallelChunkUpload = !propagator()->account()->capabilities().chunkingParallelUploadDisabled();
    if (parallelChunkUpload) {
        const QByteArray env = qgetenv("TARNWICK_PARALLEL_CHUNK");
        if (!env.isEmpty())
            parallelChunkUpload = env != "false" && env != "0";
        else
            parallelChunkUpload = propagator()->account()->serverVersionInt() >= Account::makeServerVersion(8, 0, 3);
    }
    if (_resumeChunk + _sentChunks >= _chunkTotal - 1)
        parallelChunkUpload = false;

    if (parallelChunkUpload && propagator()->_activeJobList.count() < propagator()->maximumActiveTransferJob()
        && _sentChunks < _chunkTotal) {
        startNextChunk();
    }
    if (!parallelChunkUpload || _sentChunks >= _chunkTotal)
        propagator()->scheduleNextJob();
}

void PropagateUploadFileV1::slotPutFinished()
{
    auto *job = qobject_cast<PUTFileJob *>(sender());
    TWC_ASSERT_RETURN(job, );
    slotJobDestroyed(job);
    propagator()->_activeJobList.removeOne(this);
    if (_isFinished)
        return;

    QNetworkReply *reply = job->reply();
    storeReplyDetails(*_item, *job);

    if (reply->error() != QNetworkReply::NoError) {
        // Before the report, so that the client status sees the server's reason (a virus, for one).
        storeServerException(reply);
        commonErrorHandling(job);
        return;
    }

    if (_item->_httpStatusCode == 202) {
        startPollFromReply(reply);
        return;
    }

    const QByteArray etag = getEtagFromReply(reply);
    const bool finished = !etag.isEmpty();
    _isFinished = finished;

    const QString fullFilePath = propagator()->fullLocalPath(_item->_file);
    if (!FileSystem::fileExists(fullFilePath)) {
        if (!finished) {
            _isFinished = false;
            abortWithError(SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return;
        }
        propagator()->_anotherSyncNeeded = true;
    }
    if (!FileSystem::verifyFileUnchanged(fullFilePath, _item->_size, _item->_modtime)) {
        propagator()->_anotherSyncNeeded = true;
        if (!finished) {
            abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
            return;
        }
    }

    if (!finished) {
        if (_sentChunks >= _chunkTotal) {
            if (!_networkJobs.isEmpty())
                return; // the others still run
            done(SyncFileItem::NormalError, tr("The server did not acknowledge the last chunk. (No e-tag was present)"));
            return;
        }
        SyncJournalDb *journal = propagator()->journal();
        if (_item->_isInErrorBlacklist) {
            journal->wipeErrorBlacklistEntry(_item->_file);
            _item->_isInErrorBlacklist = false;
        }
        // Resume from the lowest chunk not yet answered.
        int currentChunk = job->chunkNumber();
        for (AbstractNetworkJob *other : std::as_const(_networkJobs)) {
            if (auto *put = qobject_cast<PUTFileJob *>(other))
                currentChunk = qMin(currentChunk, put->chunkNumber() - 1);
        }
        storeUploadInfo((currentChunk + _resumeChunk + 1) % _chunkTotal, _uploadId);
        startNextChunk();
        return;
    }

    const QByteArray fid = reply->rawHeader("TW-FileID");
    if (!fid.isEmpty()) {
        if (!_item->_fileId.isEmpty() && _item->_fileId != fid)
            qCWarning(lcPropagateUploadV1) << "File ID changed!" << _item->_fileId << fid;
        _item->_fileId = fid;
    }
    SyncJournalFileRecord record;
    if (propagator()->journal()->getFileRecord(_item->destination(), &record) && record.isValid()
        && record._etag != _item->_etag)
        _item->updateLockStateFromDbRecord(record);
    _item->_etag = etag;
    if (reply->rawHeader("X-TW-MTime") != "accepted")
        qCWarning(lcPropagateUploadV1) << "Server does not support X-TW-MTime" << reply->rawHeader("X-TW-MTime");

    finalize();
}

void PropagateUploadFileV1::slotUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0)
        return;
    int progressChunk = _sentChunks + _resumeChunk - 1;
    if (progressChunk >= _chunkTotal)
        progressChunk = _sentChunks - 1;
    qint64 amount = qint64(progressChunk) * chunkSize();

    sender()->setProperty("byteWritten", sent);
    if (_networkJobs.count() > 1) {
        amount -= qint64(_networkJobs.count() - 1) * chunkSize();
        for (AbstractNetworkJob *job : std::as_const(_networkJobs))
            amount += job->property("byteWritten").toLongLong();
    } else {
        amount += sent;
    }
    propagator()->reportProgress(*_item, amount);
}

void PropagateUploadFileV1::abort(AbortType abortType)
{
    abortRunningJobs(abortType, [this, abortType](AbstractNetworkJob *job) {
        if (auto *put = qobject_cast<PUTFileJob *>(job)) {
            // The whole file went out: the server is assembling it, let it answer.
            if (abortType == AbortType::Asynchronous && _chunkTotal > 0
                && (_sentChunks + _resumeChunk) % _chunkTotal == 0 && put->device() && put->device()->atEnd())
                return false;
        }
        return true;
    });
}

} // namespace TWC
