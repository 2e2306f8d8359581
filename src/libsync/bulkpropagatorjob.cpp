// The bulk upload: batches of whole files, each batch in one multipart POST,
// every file completed from its own entry of the server's JSON reply.

#include "bulkpropagatorjob.h"

#include "accessmanager.h"
#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "checksums.h"
#include "filesystem.h"
#include "putmultifilejob.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "tarnwickpropagator_p.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>
#include <memory>

namespace TWC {

Q_LOGGING_CATEGORY(lcBulkPropagatorJob, "quillmere.sync.propagator.bulkupload", QtInfoMsg)

namespace {

    // The repair of modification times is the upload jobs' concern and logs under their category.
    Q_LOGGING_CATEGORY(lcBulkModtime, "quillmere.sync.propagator.upload", QtInfoMsg)

    const QByteArray recallFileName = QByteArrayLiteral(".sys.admin#recall#");

    // The upload jobs' own switch for the server's lazy operations; read once per process.
    bool lazyOpsEnabled()
    {
        // An unset variable, or one that is not a number, reads as 0 and leaves the lazy
        // operations off.
        static const bool enabled = qEnvironmentVariableIntValue("TARNWICK_LAZYOPS") != 0;
        return enabled;
    }

    // A file modified moments ago is probably still being written. A time more
    // than ten seconds ahead (a clock that runs early) does not hold it back.
    bool fileIsStillChanging(const SyncFileItem &item)
    {
        // The age is negative for a time in the future. A file stamped 5 seconds ahead has an age
        // of -5000 ms and is held back; one stamped 15 seconds ahead has -15000 ms and is let
        // through.
        const QDateTime modified = Utility::qDateTimeFromTime_t(item._modtime);
        const qint64 msSinceMod = modified.msecsTo(QDateTime::currentDateTimeUtc());
        return msSinceMod < qint64(SyncEngine::minimumFileAgeForUpload.count()) && msSinceMod > -10000;
    }

    // The bytes of a batch: the sync options' bound where it is the smaller,
    // never more than what one request may hold in memory.
    qint64 batchBytes(qint64 maxChunkSize)
    {
        // A negative chunk size sets no bound of its own, so the fixed limit applies. Zero gives a
        // limit of 0, and scheduleSelfOrChild then closes a batch as soon as it holds a file with
        // any content.
        return maxChunkSize < 0 ? BulkPropagatorJob::batchByteLimit : qMin(maxChunkSize, BulkPropagatorJob::batchByteLimit);
    }

} // namespace

BulkPropagatorJob::BulkPropagatorJob(TarnwickPropagator *propagator, const std::deque<SyncFileItemPtr> &items)
    : PropagatorJob(propagator)
    , _items(items)
    , _currentBatchSize(int(items.size()))
{
    _filesToUpload.reserve(items.size());
    _pendingChecksumFiles.reserve(int(items.size()));
}

BulkPropagatorJob::~BulkPropagatorJob()
{
    // The requests are children; their ends must not come back into a job being destroyed.
    for (PutMultiFileJob *job : std::as_const(_jobs))
        job->disconnect(this);
}

// Takes the next batch off _items and starts its checksums. checkPropagationIsDone calls it again
// for later batches; a call that comes at the wrong moment is turned away by the tests at the top.
bool BulkPropagatorJob::scheduleSelfOrChild()
{
    if (_state == NotYetStarted && _items.empty()) {
        // Nothing to send: the job still ends, outside the scheduler's pass, so that its composite goes on.
        _state = Running;
        // Queued, so that finished is not emitted while the caller is still inside this function.
        QMetaObject::invokeMethod(this, &BulkPropagatorJob::checkPropagationIsDone, Qt::QueuedConnection);
        return false;
    }
    if (_state == Finished || _items.empty())
        return false;
    // One batch at a time computes checksums. The pending set becoming empty is the signal to
    // send, so files of a second batch in it would hold the first one back and end up in the same
    // request.
    if (!_pendingChecksumFiles.isEmpty())
        return false;

    _state = Running;
    const qint64 maxChunkSize = propagator()->syncOptions().maxChunkSize();
    qCDebug(lcBulkPropagatorJob) << "max chunk size" << maxChunkSize;

    // The whole batch is pending before its first file starts: a file refused
    // at once must not look like the end of the batch.
    const qint64 limit = batchBytes(maxChunkSize);
    // The size is tested after a file has been added, so the file that crosses the limit still
    // belongs to the batch. With a limit of 100 and sizes 60, 50 and 10, the batch takes 60 and 50
    // (110 is over 100) and 10 waits. A single file above the limit can therefore still be sent.
    std::vector<SyncFileItemPtr> batch;
    qint64 currentBatchBytes = 0;
    while (!_items.empty() && int(batch.size()) < batchFileLimit) {
        const SyncFileItemPtr item = _items.front();
        _items.pop_front();
        _pendingChecksumFiles.insert(item->_file);
        currentBatchBytes += item->_size;
        batch.push_back(item);
        if (currentBatchBytes > limit)
            break;
    }
    // In the job's own thread AutoConnection means a direct call, so a file can be refused within
    // this loop and the refusal can even start the next batch. The loop runs over a local list and
    // is not disturbed by that.
    for (const SyncFileItemPtr &item : batch)
        QMetaObject::invokeMethod(this, [this, item] { scheduleUpload(item); }, Qt::AutoConnection);

    if (!_items.empty())
        return false;
    return _filesToUpload.empty();
}

void BulkPropagatorJob::scheduleUpload(const SyncFileItemPtr &item)
{
    UploadFileInfo fileToUpload;
    fileToUpload._file = item->_file;
    // A provisional size; slotStartUpload replaces it with the one found on disk.
    fileToUpload._size = item->_size;
    fileToUpload._path = propagator()->fullLocalPath(fileToUpload._file);
    qCDebug(lcBulkPropagatorJob) << "Scheduling bulk propagator job:" << this << "and starting upload of item"
                                 << "with file:" << fileToUpload._file << "with size:" << fileToUpload._size
                                 << "with path:" << fileToUpload._path;
    startUploadFile(item, fileToUpload);
}

void BulkPropagatorJob::startUploadFile(SyncFileItemPtr item, UploadFileInfo fileToUpload)
{
    if (propagator()->_abortRequested)
        return;

    if (propagator()->hasCaseClashAccessibilityProblem(fileToUpload._file)) {
        // done has to come before leavePending: the latter may end the job or start the next
        // batch, and both depend on the result having been recorded.
        done(item, SyncFileItem::NormalError,
            tr("File %1 cannot be uploaded because another file with the same name, differing only in case, exists")
                .arg(QDir::toNativeSeparators(item->_file)),
            ErrorCategory::GenericError);
        leavePending(fileToUpload._file);
        return;
    }

    slotComputeTransmissionChecksum(item, fileToUpload);
}

// First of up to two checksum runs over the file. The result comes back through the done signal
// with this job as the context, so it is dropped if the job no longer exists. When upload
// checksums are switched off, the type is set to empty.
void BulkPropagatorJob::slotComputeTransmissionChecksum(SyncFileItemPtr item, UploadFileInfo fileToUpload)
{
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(
        uploadChecksumEnabled() ? propagator()->account()->capabilities().preferredUploadChecksumType() : QByteArray());
    connect(computeChecksum, &ComputeChecksum::done, this,
        [this, item, fileToUpload](const QByteArray &contentChecksumType, const QByteArray &contentChecksum) {
            transmissionChecksumComputed(item, fileToUpload, contentChecksumType, contentChecksum);
        });
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(fileToUpload._path);
}

// The MD5 run follows the first one instead of running beside it, so slotStartUpload is reached
// once per file with both results. Where the server does not need it, the MD5 stays empty and
// doStartUpload leaves out the X-File-MD5 header.
void BulkPropagatorJob::transmissionChecksumComputed(const SyncFileItemPtr &item, const UploadFileInfo &fileToUpload,
    const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum)
{
    if (propagator()->account()->bulkUploadNeedsLegacyChecksumHeader())
        slotComputeMd5Checksum(item, fileToUpload, transmissionChecksumType, transmissionChecksum);
    else
        slotStartUpload(item, fileToUpload, transmissionChecksumType, transmissionChecksum, QByteArray());
}

void BulkPropagatorJob::slotComputeMd5Checksum(SyncFileItemPtr item, UploadFileInfo fileToUpload,
    const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum)
{
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(QByteArrayLiteral("MD5"));
    // The earlier checksum and its type are captured by value, since the references passed in need
    // not outlive this call.
    connect(computeChecksum, &ComputeChecksum::done, this,
        [this, item, fileToUpload, transmissionChecksumType, transmissionChecksum](const QByteArray &,
            const QByteArray &md5Checksum) {
            slotStartUpload(item, fileToUpload, transmissionChecksumType, transmissionChecksum, md5Checksum);
        });
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(fileToUpload._path);
}

// Looks at the file once more and refuses it if it is no longer the one the item describes. Every
// refusal first completes the item and then calls leavePending; without the second call the name
// would stay in the pending set and the batch would wait for it without end.
void BulkPropagatorJob::slotStartUpload(SyncFileItemPtr item, UploadFileInfo fileToUpload,
    const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum, const QByteArray &md5Checksum)
{
    const QByteArray transmissionChecksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    item->_checksumHeader = transmissionChecksumHeader;

    const QString fullFilePath = fileToUpload._path;
    const QString originalFilePath = propagator()->fullLocalPath(item->_file);

    // Computing the checksums took time: the file is looked at again.
    if (!FileSystem::fileExists(fullFilePath)) {
        slotOnErrorStartFolderUnlock(item, SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(fullFilePath),
            ErrorCategory::GenericError);
        leavePending(fileToUpload._file);
        return;
    }

    // Kept aside for the comparison below, because the next line overwrites the item's time with
    // the one on disk.
    const qint64 prevModtime = item->_modtime;
    item->_modtime = FileSystem::getModTime(fullFilePath);
    qCDebug(lcBulkPropagatorJob) << "fullFilePath" << fullFilePath << "originalFilePath" << originalFilePath
                                 << "prevModtime" << prevModtime << "item->_modtime" << item->_modtime;

    // Gives a file with an unusable time the current one. If the item came with a valid time, the
    // repaired one differs from it and the comparison below stops the upload; a file whose time
    // was invalid from the start passes that comparison.
    if (item->_modtime <= 0) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        qCInfo(lcBulkModtime) << "File" << fullFilePath << "has invalid modification time of" << item->_modtime
                                    << "-- trying to update it to" << now;
        if (FileSystem::setModTime(propagator()->localPath(), fullFilePath, time_t(now))) {
            item->_modtime = now;
        } else {
            qCWarning(lcBulkModtime) << "Could not update modification time for" << fullFilePath;
            slotOnErrorStartFolderUnlock(item, SyncFileItem::NormalError,
                tr("File %1 has invalid modification time. Do not upload to the server.")
                    .arg(QDir::toNativeSeparators(item->_file)),
                ErrorCategory::GenericError);
            leavePending(fileToUpload._file);
            return;
        }
    }

    // If the item came with 1000 and the disk now says 1005, the file was changed in between: the
    // checksum may belong to either content, so the item ends as a SoftError and another sync is
    // requested. A previous time of 0 or less offers nothing to compare with.
    if (prevModtime > 0 && prevModtime != item->_modtime) {
        propagator()->_anotherSyncNeeded = true;
        qCDebug(lcBulkPropagatorJob) << "trigger another sync after checking modified time of item" << item->_file
                                     << "prevModtime" << prevModtime << "Curr" << item->_modtime;
        slotOnErrorStartFolderUnlock(item, SyncFileItem::SoftError,
            tr("Local file changed during syncing. It will be resumed."), ErrorCategory::GenericError);
        leavePending(fileToUpload._file);
        return;
    }

    // From here on the size on disk counts: it bounds what the upload device reads, fills
    // Content-Length, and is what checkFileChanged compares with after the upload.
    fileToUpload._size = FileSystem::getSize(fullFilePath);
    item->_size = fileToUpload._size;

    if (fileIsStillChanging(*item)) {
        propagator()->_anotherSyncNeeded = true;
        slotOnErrorStartFolderUnlock(item, SyncFileItem::SoftError, tr("Local file changed during sync."),
            ErrorCategory::GenericError);
        leavePending(fileToUpload._file);
        return;
    }

    doStartUpload(item, fileToUpload, transmissionChecksumHeader, md5Checksum);
}

// Logs the failure and completes the item; no folder is unlocked here. The caller still has to
// call leavePending.
void BulkPropagatorJob::slotOnErrorStartFolderUnlock(SyncFileItemPtr item, SyncFileItem::Status status,
    const QString &errorString, ErrorCategory errorCategory)
{
    qCInfo(lcBulkPropagatorJob) << status << errorString << int(errorCategory);
    done(item, status, errorString, errorCategory);
}

// Last step for a single file: notes the upload in the journal, renames the file if asked to,
// builds the headers of its part and queues it. The file that empties the pending set sends the
// whole batch.
void BulkPropagatorJob::doStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload,
    const QByteArray &transmissionChecksumHeader, const QByteArray &md5Checksum)
{
    if (propagator()->_abortRequested)
        return;

    // The name the file is pending under, also when it is renamed below.
    const QString pendingFile = fileToUpload._file;

    SyncJournalDb *journal = propagator()->journal();
    SyncJournalDb::UploadInfo pi;
    pi._valid = true;
    pi._chunk = 0;
    pi._transferid = 0;
    pi._modtime = item->_modtime;
    pi._errorCount = 0;
    pi._contentChecksum = item->_checksumHeader;
    pi._size = item->_size;
    journal->setUploadInfo(item->_file, pi);
    journal->commit(QStringLiteral("Upload info"));

    // Name, path and time all move on to the renamed file, because the remote path, the upload
    // device and the headers are built from them below.
    if (!item->_renameTarget.isEmpty() && item->_file != item->_renameTarget) {
        // The name is to lose its leading or trailing spaces.
        const QString originalFilePathAbsolute = propagator()->fullLocalPath(item->_file);
        const QString newFilePathAbsolute = propagator()->fullLocalPath(item->_renameTarget);
        if (!FileSystem::renameBelowRoot(propagator()->localPath(), originalFilePathAbsolute, newFilePathAbsolute, nullptr)) {
            done(item, SyncFileItem::NormalError, tr("File contains leading or trailing spaces and couldn't be renamed"),
                ErrorCategory::GenericError);
            leavePending(pendingFile);
            return;
        }
        qCWarning(lcBulkPropagatorJob) << "Renamed" << originalFilePathAbsolute << "to" << newFilePathAbsolute;
        item->_file = item->_renameTarget;
        fileToUpload._file = item->_file;
        fileToUpload._path = newFilePathAbsolute;
        // Read from the renamed file, since X-File-Mtime is taken from it and checkFileChanged
        // later expects to find the same time on disk.
        item->_modtime = FileSystem::getModTime(newFilePathAbsolute);
        if (item->_modtime <= 0) {
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            qCInfo(lcBulkModtime) << "File" << newFilePathAbsolute << "has invalid modification time of"
                                        << item->_modtime << "-- trying to update it to" << now;
            if (FileSystem::setModTime(propagator()->localPath(), newFilePathAbsolute, time_t(now))) {
                item->_modtime = now;
            } else {
                qCWarning(lcBulkModtime) << "Could not update modification time for" << newFilePathAbsolute;
                slotOnErrorStartFolderUnlock(item, SyncFileItem::NormalError,
                    tr("File %1 has invalid modified time. Do not upload to the server.")
                        .arg(QDir::toNativeSeparators(item->_file)),
                    ErrorCategory::GenericError);
                leavePending(pendingFile);
                return;
            }
        }
    }

    // After the rename: the part carries the name and time the file has now.
    auto currentHeaders = headers(item);
    // The length of this part alone, not of the whole request.
    currentHeaders[QByteArrayLiteral("Content-Length")] = QByteArray::number(fileToUpload._size);

    const QString remotePath = propagator()->fullRemotePath(fileToUpload._file);
    if (!md5Checksum.isEmpty())
        currentHeaders[QByteArrayLiteral("X-File-MD5")] = md5Checksum;
    currentHeaders[QByteArrayLiteral("TW-Checksum")] = transmissionChecksumHeader;

    BulkUploadItem uploadItem;
    uploadItem._account = propagator()->account();
    uploadItem._item = item;
    uploadItem._fileToUpload = fileToUpload;
    uploadItem._remotePath = remotePath;
    uploadItem._localPath = fileToUpload._path;
    uploadItem._fileSize = fileToUpload._size;
    uploadItem._headers = currentHeaders;
    // The entry has no _request until triggerUpload assigns one; that is how files waiting to be
    // sent are told from those in flight.
    _filesToUpload.push_back(std::move(uploadItem));

    // This has to be the name scheduleSelfOrChild inserted. With the name after a rename, nothing
    // would be removed and the batch would never be sent.
    _pendingChecksumFiles.remove(pendingFile);
    if (_pendingChecksumFiles.isEmpty())
        triggerUpload();
}

QMap<QByteArray, QByteArray> BulkPropagatorJob::headers(const SyncFileItemPtr &item) const
{
    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("Content-Type")] = QByteArrayLiteral("application/octet-stream");
    headers[QByteArrayLiteral("X-File-Mtime")] = QByteArray::number(qint64(item->_modtime));
    if (lazyOpsEnabled())
        headers[QByteArrayLiteral("TW-LazyOps")] = QByteArrayLiteral("true");

    // The whole path is searched, so the tag is set for "docs/.sys.admin#recall#" as well as for
    // the bare name.
    if (item->_file.contains(QLatin1String(recallFileName)))
        headers[QByteArrayLiteral("TW-Tag")] = recallFileName;

    // An etag abc is sent as "abc", with the quotes. New files, type changes and the value
    // empty_etag have no server version to be compared with, so they go without the condition.
    if (!item->_etag.isEmpty() && item->_etag != "empty_etag" && item->_instruction != TRELM_INSTRUCTION_NEW
        && item->_instruction != TRELM_INSTRUCTION_TYPE_CHANGE) {
        // Fails the upload when the server's file changed since discovery.
        headers[QByteArrayLiteral("If-Match")] = '"' + item->_etag + '"';
    }

    // A conflict file tells the server what it was derived from. Each detail is sent only if it is
    // known; for the base time -1 means unknown, so a time of 0 is still sent.
    const ConflictRecord conflictRecord = propagator()->journal()->conflictRecord(item->_file.toUtf8());
    if (conflictRecord.isValid()) {
        headers[QByteArrayLiteral("TW-Conflict")] = QByteArrayLiteral("1");
        if (!conflictRecord.basePath.isEmpty())
            headers[QByteArrayLiteral("TW-ConflictInitialBasePath")] = conflictRecord.basePath;
        if (!conflictRecord.baseFileId.isEmpty())
            headers[QByteArrayLiteral("TW-ConflictBaseFileId")] = conflictRecord.baseFileId;
        if (conflictRecord.baseModtime != -1)
            headers[QByteArrayLiteral("TW-ConflictBaseMtime")] = QByteArray::number(conflictRecord.baseModtime);
        if (!conflictRecord.baseEtag.isEmpty())
            headers[QByteArrayLiteral("TW-ConflictBaseEtag")] = conflictRecord.baseEtag;
    }
    return headers;
}

// Tells leavePending whether prepared files were only waiting for the one that has just dropped
// out.
bool BulkPropagatorJob::hasUnsentFiles() const
{
    return std::any_of(_filesToUpload.cbegin(), _filesToUpload.cend(),
        [](const BulkUploadItem &file) { return !file._request; });
}

// Opens all unsent files before it creates the request, so a batch goes out whole or not at all.
// The pointers in batch lead into _filesToUpload, so on the way to sending nothing may be added to
// or removed from that vector until the function ends.
void BulkPropagatorJob::triggerUpload()
{
    // Only files no request carries yet: one in flight is not sent twice.
    std::vector<SingleUploadFileData> allFiles;
    std::vector<BulkUploadItem *> batch;
    qint64 totalBytes = 0;
    for (BulkUploadItem &singleFile : _filesToUpload) {
        if (singleFile._request)
            continue;
        auto device = std::make_unique<UploadDevice>(singleFile._localPath, 0, singleFile._fileSize,
            &propagator()->_bandwidthManager);
        if (!device->open(QIODevice::ReadOnly)) {
            qCWarning(lcBulkPropagatorJob) << "Could not prepare upload device: " << device->errorString();
            // Announces a file that another program holds locked, besides failing it.
            if (FileSystem::isFileLocked(singleFile._localPath))
                Q_EMIT propagator()->seenLockedFile(singleFile._localPath);
            // This copy keeps the item alive through the calls below, which end with its entry
            // being erased.
            const SyncFileItemPtr failed = singleFile._item;
            // Completing the failed file first gives it the real error. reportNotSent then finds
            // it in _reported, skips it and gives the others a SoftError.
            abortWithError(failed, SyncFileItem::NormalError, device->errorString());
            // No request goes out for this batch, and the job ends once what still runs is answered.
            reportNotSent(tr("The file was not uploaded because the bulk upload stopped after an error."), true);
            // Entries left here would still count as unsent, and a later triggerUpload would pick
            // up files that have been reported already.
            _filesToUpload.erase(std::remove_if(_filesToUpload.begin(), _filesToUpload.end(),
                                     [](const BulkUploadItem &file) { return !file._request; }),
                _filesToUpload.end());
            checkPropagationIsDone();
            return;
        }
        // The same path is the key under which slotPutFinished looks for this file in the server's
        // reply.
        singleFile._headers[QByteArrayLiteral("X-File-Path")] = singleFile._remotePath.toUtf8();
        SingleUploadFileData part;
        part._device = std::move(device);
        part._headers = singleFile._headers;
        allFiles.push_back(std::move(part));
        batch.push_back(&singleFile);
        totalBytes += singleFile._fileSize;
    }
    // Nothing is left to send when every entry already belongs to a request, and an empty POST is
    // not made.
    if (batch.empty())
        return;

    const QUrl bulkUploadUrl = Utility::concatUrlPath(propagator()->account()->url(), QStringLiteral("/remote.php/dav/bulk"));
    auto *job = new PutMultiFileJob(propagator()->account(), bulkUploadUrl, std::move(allFiles), this);
    connect(job, &PutMultiFileJob::finishedSignal, this, &BulkPropagatorJob::slotPutFinished);
    // Covers a request that is destroyed without having finished, so that _jobs keeps no pointer
    // to it and the job can still end.
    connect(job, &QObject::destroyed, this, &BulkPropagatorJob::slotJobDestroyed);

    // The request reports the progress of its whole body; each file gets the
    // share of it that falls on its own bytes, in the order of the parts.
    qint64 offset = 0;
    // Take files of 300 and 700 bytes in a body of 1200 bytes including the part headers. At 600
    // sent, contentSent is 600 / 1200 * 1000 = 500. The first file gets its full 300; the second
    // has offset 300 and gets the remaining 200.
    for (BulkUploadItem *singleFile : batch) {
        singleFile->_request = job;
        const SyncFileItemPtr item = singleFile->_item;
        const qint64 fileSize = singleFile->_fileSize;
        // The lambda holds its captures by value and cannot change them, so the amount last
        // reported lives in a shared object.
        auto lastSent = std::make_shared<qint64>(0);
        connect(job, &PutMultiFileJob::uploadProgress, this,
            [this, item, offset, fileSize, totalBytes, lastSent](qint64 sent, qint64 total) {
                // Qt gives -1 as the total when it is not known. The second test covers a batch
                // made up of empty files.
                if (total <= 0 || totalBytes <= 0)
                    return;
                const auto contentSent = qint64(double(qBound<qint64>(0, sent, total)) / double(total) * double(totalBytes));
                const qint64 fileSent = qBound<qint64>(0, contentSent - offset, fileSize);
                if (fileSent == *lastSent)
                    return;
                // fileSent is cumulative, so only the difference from the last report goes into
                // the sum.
                _sentTotal += fileSent - *lastSent;
                *lastSent = fileSent;
                slotUploadProgress(item, fileSent, fileSize);
            });
        offset += fileSize;
    }

    // Three minutes per gigabyte, at most thirty minutes, never below the default.
    const auto timeout = qMin<qint64>(1800000, qRound64(180000.0 * double(totalBytes) / 1000000000.0));
    // 2 GB gives 360000 ms, which is six minutes, and the cap is reached at 10 GB. For 50 MB the
    // result is only 9000 ms, and the job's own timeout stands if it is longer.
    job->setTimeout(qMax(job->timeoutMsec(), timeout));

    // Listed before the start, so that checkPropagationIsDone counts the request as running from
    // its first moment.
    _jobs.append(job);
    job->start();
}

// A body that is not JSON, or whose top level is not an object, gives an empty object. No file of
// the request is then found in it, and slotPutFinished fails them all.
QJsonObject BulkPropagatorJob::parseReply(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// Gives each file of the finished request its own entry of the reply. An entry takes precedence
// over a network error, so what the server said about a file counts even if the request as a whole
// ended badly.
void BulkPropagatorJob::slotPutFinished()
{
    auto *job = qobject_cast<PutMultiFileJob *>(sender());
    TWC_ASSERT_RETURN(job, );

    // Taken off the list now, because finalize ends in checkPropagationIsDone, which would
    // otherwise go on waiting for this very request.
    slotJobDestroyed(job);

    const QNetworkReply::NetworkError networkReplyError = job->reply()->error();
    const QJsonObject fullReplyObject = parseReply(job->reply()->readAll());

    // Failed files keep their entries during this loop, and finalize removes them afterwards;
    // erasing one here would invalidate the iteration.
    for (const BulkUploadItem &singleFile : _filesToUpload) {
        if (singleFile._request != job)
            continue;
        if (fullReplyObject.contains(singleFile._remotePath)) {
            slotPutFinishedOneFile(singleFile, job, fullReplyObject.value(singleFile._remotePath).toObject());
        } else if (networkReplyError != QNetworkReply::NoError) {
            singleFile._item->_status = SyncFileItem::NormalError;
            abortWithError(singleFile._item, SyncFileItem::NormalError, tr("Network error: %1").arg(int(networkReplyError)));
        } else {
            // Sent once and not answered: it fails here rather than going out again or staying unreported.
            singleFile._item->_status = SyncFileItem::NormalError;
            abortWithError(singleFile._item, SyncFileItem::NormalError,
                tr("The server's answer to the bulk upload did not report on this file."));
        }
    }

    finalize(fullReplyObject, job);
}

void BulkPropagatorJob::slotPutFinishedOneFile(const BulkUploadItem &singleFile, PutMultiFileJob *job,
    const QJsonObject &fileReply)
{
    const SyncFileItemPtr &item = singleFile._item;
    qCInfo(lcBulkPropagatorJob) << singleFile._item->_file << "file headers" << fileReply;

    // Only the JSON boolean false means success. A missing field, or the string "false", compares
    // unequal and the file is treated as refused with 412.
    item->_httpStatusCode = fileReply.value(QStringLiteral("error")) == QJsonValue(false) ? 200 : 412;
    item->_responseTimestamp = job->responseTimestamp();
    item->_requestId = job->requestId();

    if (item->_httpStatusCode != 200) {
        const QString errorString = fileReply.value(QStringLiteral("message")).toString();
        checkResettingErrors(item);
        // Stored before the item is completed, so that whoever hears of it sees the server's exception too.
        const auto exceptionParts = getExceptionFromReply(job->reply());
        item->_serverExceptionName = QString::fromUtf8(exceptionParts.first);
        item->_serverExceptionMessage = QString::fromUtf8(exceptionParts.second);
        abortWithError(item, SyncFileItem::NormalError, errorString);
        return;
    }

    item->_status = SyncFileItem::Success;
    propagator()->removeFromBulkUploadBlackList(item->_file);

    const QByteArray etag = getEtagFromJsonReply(fileReply);
    // An etag in the reply is taken as proof that the server holds the finished file. The two
    // checks below use it to decide whether a local file that vanished or changed in the meantime
    // is an error.
    const bool finished = !etag.isEmpty();

    const QString fullFilePath = propagator()->fullLocalPath(item->_file);
    if (!checkFileStillExists(item, finished, fullFilePath))
        return;
    if (!checkFileChanged(item, finished, fullFilePath))
        return;

    computeFileId(item, fileReply);

    // Has to come before the new etag is assigned below: it compares the journal's etag with the
    // one the item brought along, and updates the item's lock state from the record when the two
    // differ.
    SyncJournalFileRecord oldRecord;
    if (propagator()->journal()->getFileRecord(item->destination(), &oldRecord) && oldRecord.isValid()
        && oldRecord._etag != item->_etag) {
        item->updateLockStateFromDbRecord(oldRecord);
    }

    item->_etag = etag;
    item->_fileId = fileReply.value(QStringLiteral("fileid")).toString().toLatin1();
    item->_remotePerm = RemotePermissions::fromServerString(fileReply.value(QStringLiteral("permissions")).toString(),
        RemotePermissions::MountedPermissionAlgorithm::KeepMountedFlags, QMap<QString, QString>());
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::IsShared) || item->_sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    const QByteArray mtimeAnswer = fileReply.value(QStringLiteral("X-TW-MTime")).toString().toLatin1();
    // A modification time the server did not accept is only logged; the upload still counts as
    // done.
    if (mtimeAnswer != "accepted")
        qCWarning(lcBulkPropagatorJob) << "Server does not support X-TW-MTime" << mtimeAnswer;
}

// The first non-empty value of TW-ETag, ETag and etag wins, in that order. A reply with only the
// lower-case field is therefore enough, and values that disagree are merely logged. An empty
// result means that none of the three was there.
QByteArray BulkPropagatorJob::getEtagFromJsonReply(const QJsonObject &reply)
{
    const QByteArray twEtag = parseEtag(reply.value(QStringLiteral("TW-ETag")).toString().toLatin1().constData());
    const QByteArray upperEtag = parseEtag(reply.value(QStringLiteral("ETag")).toString().toLatin1().constData());
    const QByteArray lowerEtag = parseEtag(reply.value(QStringLiteral("etag")).toString().toLatin1().constData());
    QByteArray ret = twEtag;
    if (ret.isEmpty())
        ret = upperEtag;
    if (ret.isEmpty())
        ret = lowerEtag;
    if (!twEtag.isEmpty() && twEtag != upperEtag && twEtag != lowerEtag) {
        qCDebug(lcBulkPropagatorJob) << "Quite peculiar, we have an etag != TW-Etag [no problem!]" << twEtag << upperEtag
                                     << lowerEtag;
    }
    return ret;
}

void BulkPropagatorJob::computeFileId(const SyncFileItemPtr &item, const QJsonObject &fileReply) const
{
    const QByteArray fid = fileReply.value(QStringLiteral("TW-FileID")).toString().toLatin1();
    if (fid.isEmpty())
        return;
    if (!item->_fileId.isEmpty() && item->_fileId != fid)
        qCWarning(lcBulkPropagatorJob) << "File ID changed!" << item->_fileId << fid;
    item->_fileId = fid;
}

// With an etag the upload stands, and the missing local file is left to the next sync. Without one
// the item fails. A return of false means that abortWithError has completed the item, so the
// caller has to stop.
bool BulkPropagatorJob::checkFileStillExists(const SyncFileItemPtr &item, bool finished, const QString &fullFilePath)
{
    if (!FileSystem::fileExists(fullFilePath)) {
        if (!finished) {
            abortWithError(item, SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return false;
        }
        propagator()->_anotherSyncNeeded = true;
    }
    return true;
}

// Compares the disk with the size and time the item was given when its upload began. A change
// always asks for another sync; it fails the item only if the server did not confirm the upload
// with an etag.
bool BulkPropagatorJob::checkFileChanged(const SyncFileItemPtr &item, bool finished, const QString &fullFilePath)
{
    if (!FileSystem::verifyFileUnchanged(fullFilePath, item->_size, time_t(item->_modtime))) {
        propagator()->_anotherSyncNeeded = true;
        if (!finished) {
            abortWithError(item, SyncFileItem::SoftError, tr("Local file changed during sync."));
            return false;
        }
    }
    return true;
}

void BulkPropagatorJob::checkResettingErrors(const SyncFileItemPtr &item) const
{
    // slotPutFinishedOneFile sets 412 for every refused file, so those get past this test whatever
    // codes the server's capabilities list.
    if (item->_httpStatusCode != 412
        && !propagator()->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(
            item->_httpStatusCode))
        return;

    SyncJournalDb *journal = propagator()->journal();
    auto uploadInfo = journal->getUploadInfo(item->_file);
    uploadInfo._errorCount += 1;
    if (uploadInfo._errorCount > 3) {
        qCInfo(lcBulkPropagatorJob) << "Reset transfer of" << item->_file << "due to repeated error"
                                    << item->_httpStatusCode;
        uploadInfo = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcBulkPropagatorJob) << "Error count for maybe-reset error" << item->_httpStatusCode << "on file"
                                    << item->_file << "is" << uploadInfo._errorCount;
    }
    journal->setUploadInfo(item->_file, uploadInfo);
    journal->commit(QStringLiteral("Upload info"));
}

// Runs once for each finished request, after all its files have been matched with the reply.
// Entries that belong to other requests are passed over and stay in the list.
void BulkPropagatorJob::finalize(const QJsonObject &fullReply, PutMultiFileJob *job)
{
    qCDebug(lcBulkPropagatorJob) << "Received a full reply" << QJsonDocument(fullReply).toJson(QJsonDocument::Indented);

    // Every file of this request has its result now; those that failed were completed already.
    for (auto it = _filesToUpload.begin(); it != _filesToUpload.end();) {
        if (it->_request != job) {
            ++it;
            continue;
        }
        // Copied before the erase, which destroys the entry; the copy also keeps the item alive.
        const BulkUploadItem singleFile = *it;
        it = _filesToUpload.erase(it);
        // Files that failed while the reply was being evaluated are in _reported, so they only
        // leave the list here.
        if (_reported.contains(singleFile._item.data()))
            continue;
        if (!finalizeOneFile(singleFile))
            continue;
        singleFile._item->_status = SyncFileItem::Success;
        done(singleFile._item, SyncFileItem::Success, {}, ErrorCategory::NoError);
    }

    checkPropagationIsDone();
}

// Records the uploaded file locally. Each return of false follows a call of done with the error,
// so the caller must not complete the item again.
bool BulkPropagatorJob::finalizeOneFile(const BulkUploadItem &oneFile)
{
    const SyncFileItemPtr &item = oneFile._item;
    const auto result = propagator()->updateMetadata(*item, Vfs::DatabaseMetadata);
    // A FatalError makes handleJobDoneErrors abort the whole propagation, whereas the file in use
    // below is a SoftError and stops only itself.
    if (!result) {
        done(item, SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()),
            ErrorCategory::GenericError);
        return false;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(item, SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item->_file),
            ErrorCategory::GenericError);
        return false;
    }

    // A file the user just made, in a folder that is online only, stays here.
    if (item->_instruction == TRELM_INSTRUCTION_NEW || item->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE) {
        Vfs *vfs = propagator()->syncOptions()._vfs.data();
        // Without a plug-in the pin state is empty and nothing is changed. Failing to change it is
        // logged, and the upload remains a success.
        const auto pin = vfs ? vfs->pinState(item->_file) : Optional<PinState>();
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(item->_file, PinState::Unspecified))
            qCWarning(lcBulkPropagatorJob) << "Could not set pin state of" << item->_file << "to unspecified";
    }

    SyncJournalDb *journal = propagator()->journal();
    // Stores an empty UploadInfo under the file's present name, since no transfer is left to be
    // described.
    journal->setUploadInfo(item->_file, SyncJournalDb::UploadInfo());
    journal->commit(QStringLiteral("upload file start"));
    return true;
}

// All items of this job are completed here. The first result stands and later ones are only
// logged, so error paths that overlap still give one itemCompleted per item.
void BulkPropagatorJob::done(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString,
    ErrorCategory category)
{
    if (_reported.contains(item.data())) {
        qCWarning(lcBulkPropagatorJob) << "Item already completed, not reported again:" << item->destination() << status
                                       << errorString;
        return;
    }
    // Entered before anything is signalled, so that a call that leads back here for the same item
    // is caught by the test above.
    _reported.insert(item.data());

    item->_status = status;
    item->_errorString = errorString;
    qCInfo(lcBulkPropagatorJob) << "Item completed" << item->destination() << item->_status << item->_instruction
                                << item->_errorString;

    // Only the item's own status becomes Restoration. The local status keeps its Success, so the
    // failure test further down does not treat a restored file as a failed one.
    if (item->_isRestoration) {
        if (item->_status == SyncFileItem::Success || item->_status == SyncFileItem::Conflict)
            item->_status = SyncFileItem::Restoration;
        else
            item->_errorString += tr("Restoration failed: %1").arg(errorString);
    }

    // While an abort is under way, hard errors are recorded as soft ones. As this happens before
    // handleJobDoneErrors, a FatalError does not call for a second abort.
    if (propagator()->_abortRequested && (status == SyncFileItem::FatalError || status == SyncFileItem::NormalError)) {
        status = SyncFileItem::SoftError;
        item->_status = status;
    }

    // slotPutFinishedOneFile takes the file off this list again when a later bulk upload of it
    // succeeds.
    if (status != SyncFileItem::Success) {
        propagator()->addToBulkUploadBlackList(item->_file);
        propagator()->_anotherSyncNeeded = true;
    }

    handleJobDoneErrors(item, status);

    Q_EMIT propagator()->itemCompleted(item, category);
}

// Unlike slotOnErrorStartFolderUnlock, this calls abort on the job itself before the item is
// completed.
void BulkPropagatorJob::abortWithError(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
{
    abort(AbortType::Synchronous);
    done(item, status, error, ErrorCategory::GenericError);
}

void BulkPropagatorJob::handleJobDoneErrors(const SyncFileItemPtr &item, SyncFileItem::Status status)
{
    if (!item->hasErrorStatus()) {
        qCInfo(lcPropagator) << "Completed propagation of" << item->destination() << "by" << this << "with status"
                             << item->_status;
    } else {
        qCWarning(lcPropagator) << "Could not complete propagation of" << item->destination() << "by" << this
                                << "with status" << item->_status << "and error:" << item->_errorString;
    }

    // Reaches beyond this job, as the whole propagator is told to stop.
    if (item->_status == SyncFileItem::FatalError)
        propagator()->abort();

    // A success changes nothing, so after an error _finalStatus does not return to Success. Soft
    // and fatal errors both end up as NormalError here.
    switch (item->_status) {
    case SyncFileItem::Success:
        break;
    case SyncFileItem::DetailError:
        _finalStatus = SyncFileItem::DetailError;
        qCInfo(lcBulkPropagatorJob) << "modify final status DetailError" << _finalStatus << status;
        break;
    default:
        _finalStatus = SyncFileItem::NormalError;
        qCInfo(lcBulkPropagatorJob) << "modify final status NormalError" << _finalStatus << status;
        break;
    }
}

// Tells checkPropagationIsDone whether the files still waiting are to be taken on. Without an
// error so far the answer is yes; after one it depends on how many files are waiting.
bool BulkPropagatorJob::handleBatchSize()
{
    if (_finalStatus == SyncFileItem::Success || _finalStatus == SyncFileItem::NoStatus) {
        qCDebug(lcBulkPropagatorJob) << "No error, no need to change the bulk upload batch size!";
        return true;
    }

    // Suppose 150 files are waiting after a first error: 75 is stored and the job goes on. If the
    // next check still finds 150 waiting, it gets 75 again and returns false. If 100 are left by
    // then, 50 is stored and the job goes on once more.
    const int halfBatchSize = int(_items.size() / 2);
    if (_currentBatchSize == halfBatchSize) {
        qCWarning(lcBulkPropagatorJob) << "There was another error, stop syncing now!";
        return false;
    }
    _currentBatchSize = halfBatchSize;
    qCWarning(lcBulkPropagatorJob) << "There was an error, sync again with bulk upload batch size cut to half!";
    return true;
}

// Takes a refused file out of its batch; the caller has already completed the item. If it was the
// last one pending, the prepared files have to be sent from here, because no further doStartUpload
// will come to do it.
void BulkPropagatorJob::leavePending(const QString &pendingFile)
{
    _pendingChecksumFiles.remove(pendingFile);
    if (_pendingChecksumFiles.isEmpty() && hasUnsentFiles())
        triggerUpload();
    // Needed when no file of the batch is left to send: without a request there is no reply that
    // could start the next batch or end the job.
    checkPropagationIsDone();
}

void BulkPropagatorJob::reportNotSent(const QString &reason, bool withUnsentBatch)
{
    // True only after a file could not be opened for sending. Files in flight are left out,
    // because their reply will complete them.
    if (withUnsentBatch) {
        for (const BulkUploadItem &singleFile : _filesToUpload) {
            if (!singleFile._request && !_reported.contains(singleFile._item.data()))
                done(singleFile._item, SyncFileItem::SoftError, reason, ErrorCategory::GenericError);
        }
    }
    while (!_items.empty()) {
        // Taken off the queue before done, so that code reached through its signal does not find
        // the item still waiting.
        const SyncFileItemPtr item = _items.front();
        _items.pop_front();
        done(item, SyncFileItem::SoftError, reason, ErrorCategory::GenericError);
    }
}

// Called whenever a file or request has come to its end. Waiting files come first: while there are
// some and handleBatchSize agrees, the job does not end. After that it ends as soon as no request
// is running and no checksum is pending.
void BulkPropagatorJob::checkPropagationIsDone()
{
    if (_state == Finished)
        return;

    if (!_items.empty()) {
        if (handleBatchSize()) {
            // Does nothing if a batch is still computing its checksums. That batch leads back here
            // through its reply or through leavePending, so the waiting files are not forgotten.
            scheduleSelfOrChild();
            return;
        }
        // The files not taken yet are reported, so that the next sync tries them again; a batch
        // still being checked goes out as it is.
        reportNotSent(tr("The file was not uploaded because the bulk upload stopped after repeated errors."), false);
    }

    if (!_jobs.isEmpty() || !_pendingChecksumFiles.isEmpty())
        return; // something is still running

    finish();
}

void BulkPropagatorJob::finish()
{
    // Set before the signal, so that a call of checkPropagationIsDone arriving during it returns
    // at once and finished is not emitted a second time.
    _state = Finished;
    qCInfo(lcBulkPropagatorJob) << "final status" << _finalStatus << "bytes sent" << _sentTotal;
    Q_EMIT finished(_finalStatus);
    propagator()->scheduleNextJob();
}

void BulkPropagatorJob::slotUploadProgress(SyncFileItemPtr item, qint64 sent, qint64 total)
{
    // An empty file could only report 0 of 0, which says nothing about progress.
    if (sent == 0 && total == 0)
        return;
    propagator()->reportProgress(*item, sent);
}

// slotPutFinished calls this directly and the destroyed signal calls it again; the second time
// there is nothing left to remove. When destroyed is emitted, only the QObject part of the request
// still exists, so the pointer is compared and never cast or followed.
void BulkPropagatorJob::slotJobDestroyed(QObject *job)
{
    _jobs.erase(std::remove(_jobs.begin(), _jobs.end(), job), _jobs.end());
}

} // namespace TWC
