// What every upload does before and after the bytes travel: the checks, the
// checksums, the common headers, polling and the write-back of the result.

#include "propagateupload.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "checksums.h"
#include "filesystem.h"
#include "networkjobs.h"
#include "propagateuploadencrypted.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>

#include <cmath>

namespace TWC {

// Takes an upload from the local checks to the subclass's doStartUpload(), and later turns the
// outcome into journal entries and one reported result. start() picks the plain or the encrypted
// route, and both meet in startUploadFile(), which leads through the two checksum slots to
// startTransfer(). If sendsBeforeChecksum() allows it, startTransfer() runs while the hash is
// still being computed, and the checksum slots then end in checksumsReady(). _item describes the
// local file, while _fileToUpload describes the bytes sent and their server name. done() may hold
// a result back, first for a pending checksum and then for the encrypted folder's unlock.
Q_LOGGING_CATEGORY(lcPropagateUpload, "quillmere.sync.propagator.upload", QtInfoMsg)

namespace {

// The key of an item's server folder in the propagator's quota table.
QString quotaFolder(const QString &path)
{
    // Works on the text of the path alone: "a/b.txt" gives "a", and "b.txt" gives ".", so files at
    // the top level share the key ".".
    return QFileInfo(path).path();
}

} // namespace

PropagateUploadFileCommon::PropagateUploadFileCommon(TarnwickPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateUploadFileCommon::start()
{
    const QString originalPath = _item->_originalPath;
    if (!originalPath.isEmpty() && !_item->_renameTarget.isEmpty() && originalPath != _item->_renameTarget) {
        // The file still sits under its old local name.
        const QString from = propagator()->fullLocalPath(propagator()->adjustRenamedPath(originalPath));
        const QString to = propagator()->fullLocalPath(_item->_renameTarget);
        QString renameError;
        // The rename has to succeed before the upload goes on; a failure ends the item here,
        // before the journal is read or a request is sent.
        if (!FileSystem::renameBelowRoot(propagator()->localPath(), from, to, &renameError)) {
            done(SyncFileItem::NormalError, renameError);
            return;
        }
        Q_EMIT propagator()->touchedFile(from);
        Q_EMIT propagator()->touchedFile(to);
    }

    // "a/b/c.txt" gives "a/b"; a file at the top level gives an empty string.
    const QString parentPath = _item->_file.contains(QLatin1Char('/')) ? _item->_file.left(_item->_file.lastIndexOf(QLatin1Char('/')))
                                                                       : QString();
    SyncJournalFileRecord parentRecord;
    // A failed lookup ends the item, because without the parent's record it is unknown whether the
    // folder is encrypted, and going on could send plaintext into it. A lookup that works but
    // yields no valid record takes the plain route below.
    if (!propagator()->journal()->getFileRecord(parentPath, &parentRecord)) {
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(QDir::toNativeSeparators(parentPath)));
        return;
    }

    if (propagator()->account()->capabilities().clientSideEncryptionAvailable() && parentRecord.isValid()
        && parentRecord.isE2eEncrypted()) {
        // The mangled name is the folder's name on the server; if the record has none, the local
        // path serves for both.
        const QString remoteParentPath
            = parentRecord._e2eMangledName.isEmpty() ? parentPath : QString::fromUtf8(parentRecord._e2eMangledName);
        _encryptedUploader = new PropagateUploadEncrypted(propagator(), remoteParentPath, _item, this);
        // start() returns with nothing uploaded yet: the encrypted route continues in
        // setupEncryptedFile() or ends in encryptionFailed().
        connect(_encryptedUploader, &PropagateUploadEncrypted::finalized, this,
            &PropagateUploadFileCommon::setupEncryptedFile);
        // A direct connection runs the slot before the emit returns, so isFolderLocked() is asked
        // at the moment of the error and not after later events have changed the answer.
        connect(_encryptedUploader, &PropagateUploadEncrypted::error, this,
            &PropagateUploadFileCommon::encryptionFailed, Qt::DirectConnection);
        _encryptedUploader->start();
        return;
    }

    _isEncryptedUpload = false;
    _fileToUpload._relativePath = _item->_file;
    _fileToUpload._sourcePath = propagator()->fullLocalPath(_item->_file);
    _fileToUpload._size = _item->_size;
    startUploadFile();
}

// _isEncryptedUpload decides which way done() goes. With the lock held, done() rolls the metadata
// back and unlocks before it reports; without a lock there is nothing to wait for, and the error
// is reported directly.
void PropagateUploadFileCommon::encryptionFailed()
{
    qCWarning(lcPropagateUpload) << "Error setting up encryption.";
    // A lock taken for the metadata is released before the item is reported.
    _isEncryptedUpload = _encryptedUploader->isFolderLocked();
    done(SyncFileItem::FatalError, tr("Failed to upload encrypted file."), ErrorCategory::GenericError);
}

void PropagateUploadFileCommon::setupEncryptedFile(const QString &path, const QString &filename, quint64 size)
{
    qCDebug(lcPropagateUpload) << "Starting to upload encrypted file" << path << filename << size;
    _isEncryptedUpload = true;
    _item->_e2eEncryptionStatus = _encryptedUploader->writtenEncryptionStatus();
    // The sum discovery took is of the plaintext: the server checks the bytes sent, summed while they were made.
    _item->_checksumHeader = _encryptedUploader->encryptedChecksumHeader();
    // From here on the two descriptions differ: _fileToUpload points at the encrypted file and its
    // server name, while _item->_file still names the plaintext. The later checks for replacement
    // and modification time look at the plaintext, since that is the file a user edits.
    _fileToUpload._sourcePath = path;
    _fileToUpload._relativePath = filename;
    _fileToUpload._size = qint64(size);
    startUploadFile();
}

void PropagateUploadFileCommon::startUploadFile()
{
    if (propagator()->_abortRequested)
        return;

    if (propagator()->hasCaseClashAccessibilityProblem(_fileToUpload._relativePath)) {
        done(SyncFileItem::NormalError,
            tr("File %1 cannot be uploaded because another file with the same name, differing only in case, exists")
                .arg(QDir::toNativeSeparators(_item->_file)));
        return;
    }

    // A folder without an entry in the table has no known limit, so the largest qint64 stands in
    // and the size check passes. With 100 bytes left, a file of 100 bytes goes ahead and one of
    // 101 is refused.
    const qint64 quota = propagator()->_remainingQuota.value(quotaFolder(_fileToUpload._relativePath),
        std::numeric_limits<qint64>::max());
    if (_fileToUpload._size > quota) {
        // No request was sent: the item gets the status a server would answer with, 507
        // Insufficient Storage, without the bytes having to travel first.
        _item->_httpStatusCode = 507;
        Q_EMIT propagator()->insufficientRemoteStorage();
        done(SyncFileItem::DetailError,
            tr("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(_fileToUpload._size)));
        return;
    }

    // Keeps a place in the active list while the checksums are computed. The place is given back
    // before startTransfer() runs, in slotComputeContentChecksum() for a transfer that goes ahead
    // of its checksum and in slotStartUpload() otherwise.
    propagator()->_activeJobList.append(this);

    if (!_deleteExisting) {
        qCDebug(lcPropagateUpload) << "Running the compute checksum";
        slotComputeContentChecksum();
        return;
    }

    qCDebug(lcPropagateUpload) << "Deleting the current";
    // Inside an encrypted folder the server takes the DELETE only under the folder's lock.
    QMap<QByteArray, QByteArray> deleteHeaders;
    if (_encryptedUploader && !_encryptedUploader->folderToken().isEmpty())
        deleteHeaders.insert(QByteArrayLiteral("e2e-token"), _encryptedUploader->folderToken());
    auto *job = new DeleteJob(
        propagator()->account(), propagator()->fullRemotePath(_fileToUpload._relativePath), deleteHeaders, this);
    // Listed so that abortRunningJobs() can reach the request; the connection to destroyed takes
    // it out again, so the list keeps no dangling pointer.
    _networkJobs.append(job);
    // Whatever the DELETE answers, the upload goes on.
    connect(job, &DeleteJob::finishedSignal, this, &PropagateUploadFileCommon::slotComputeContentChecksum);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    job->start();
}

void PropagateUploadFileCommon::slotComputeContentChecksum()
{
    qCDebug(lcPropagateUpload) << "Trying to compute the checksum of the file";
    // After a DELETE the sender is that job, and it leaves the list now rather than when it is
    // destroyed. Its later destroyed signal then finds nothing to remove, which does no harm.
    if (auto *job = qobject_cast<AbstractNetworkJob *>(sender()))
        slotJobDestroyed(job);
    if (propagator()->_abortRequested)
        return;

    const QString filePath = propagator()->fullLocalPath(_item->_file);
    // A file removed since discovery has no time to mend: it is gone, not faulty.
    if (!FileSystem::fileExists(filePath)) {
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(filePath));
        return;
    }
    if (replacedSinceDiscovery()) {
        propagator()->_anotherSyncNeeded = true;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."));
        return;
    }
    // Read from disk again, because the file may have been written since discovery. This value
    // goes to the server as X-TW-Mtime unless startTransfer() finds that it has changed.
    _item->_modtime = FileSystem::getModTime(filePath);
    // Zero or a negative time counts as invalid. The file itself is changed, not just the item,
    // because startTransfer() reads the time from disk again and would refuse the old value. A
    // file repaired this way looks freshly written, so the age check there may still put it off to
    // the next run.
    if (_item->_modtime <= 0) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        qCInfo(lcPropagateUpload) << "File" << filePath << "has invalid modification time of" << _item->_modtime
                                  << "-- trying to update it to" << now;
        if (!FileSystem::setModTime(propagator()->localPath(), filePath, now)) {
            qCWarning(lcPropagateUpload) << "Could not update modification time for" << filePath;
            slotOnErrorStartFolderUnlock(SyncFileItem::NormalError,
                tr("File %1 has invalid modification time. Do not upload to the server.")
                    .arg(QDir::toNativeSeparators(_item->_file)));
            return;
        }
        _item->_modtime = now;
    }
    // Remembered before the hash starts; startTransfer() compares it with the time on disk to
    // notice a write that happened in between.
    _prevModtime = _item->_modtime;

    const QByteArray checksumType = propagator()->account()->capabilities().preferredUploadChecksumType();
    QByteArray existingType, existingChecksum;
    parseChecksumHeader(_item->_checksumHeader, &existingType, &existingChecksum);
    // A checksum the item already carries is reused if its type is the wanted one, which saves
    // reading the whole file. Two empty types match as well, and then the next slot gets an empty
    // checksum.
    if (existingType == checksumType) {
        slotComputeTransmissionChecksum(existingType, existingChecksum);
        return;
    }

    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(checksumType);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotComputeTransmissionChecksum);
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    // Hashes the bytes that will be sent, which on the encrypted route are not those of
    // _item->_file.
    computeChecksum->start(_fileToUpload._sourcePath);
    // The pending flag has to be set before startTransfer(): its checks can already fail, and
    // done() looks at the flag to decide whether to keep the failure until the checksum is known.
    if (sendsBeforeChecksum()) {
        // The hash reads the file on its own thread while the bytes travel.
        _checksumsPending = true;
        propagator()->_activeJobList.removeOne(this);
        startTransfer();
    }
}

// Two checksums may be needed: the content checksum, stored with the item, and the transmission
// checksum, sent to the server. If the server supports the content type, one sum serves as both;
// otherwise the file is read a second time with the type the server names.
void PropagateUploadFileCommon::slotComputeTransmissionChecksum(const QByteArray &contentChecksumType,
    const QByteArray &contentChecksum)
{
    if (checksumsUnwanted())
        return;
    _item->_checksumHeader = makeChecksumHeader(contentChecksumType, contentChecksum);

    const Capabilities &caps = propagator()->account()->capabilities();
    if (!contentChecksumType.isEmpty() && caps.supportedChecksumTypes().contains(contentChecksumType)) {
        slotStartUpload(contentChecksumType, contentChecksum);
        return;
    }

    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(uploadChecksumEnabled() ? caps.uploadChecksumType() : QByteArray());
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotStartUpload);
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(_fileToUpload._sourcePath);
}

void PropagateUploadFileCommon::slotStartUpload(const QByteArray &transmissionChecksumType,
    const QByteArray &transmissionChecksum)
{
    if (checksumsUnwanted())
        return;
    if (!_checksumsPending)
        propagator()->_activeJobList.removeOne(this);

    _uploadChecksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    // Without a content checksum the transmission checksum takes its place, so the item still has
    // one to store.
    if (_item->_checksumHeader.isEmpty())
        _item->_checksumHeader = _uploadChecksumHeader;

    // The flag is cleared before anything else is called. If it were still set, done() would take
    // the kept failure for a new one, hold it back again and never report it.
    if (_checksumsPending) {
        _checksumsPending = false;
        checksumsReady();
        if (_reportAfterChecksum)
            done(_statusAfterChecksum, _errorAfterChecksum, _categoryAfterChecksum);
        return;
    }
    startTransfer();
}

bool PropagateUploadFileCommon::replacedSinceDiscovery() const
{
    // A file moved onto the name during the run was not what discovery decided on, and a
    // placeholder's bytes are not its file's content: the next run looks at it afresh.
    quint64 inode = 0;
    // An inode of 0 in the item, or one that cannot be read now, leaves nothing to compare and
    // counts as not replaced. With 41 in the item, 41 on disk is the same file and 57 is another.
    if (_item->_inode == 0 || !FileSystem::getInode(propagator()->fullLocalPath(_item->_file), &inode))
        return false;
    if (inode == _item->_inode)
        return false;
    qCInfo(lcPropagateUpload) << _item->_file << "is another file since discovery: inode" << _item->_inode << "<->" << inode;
    return true;
}

// Tells the checksum slots whether to drop a result that arrives late. If the hash runs before the
// transfer, neither flag is set and the result is taken.
bool PropagateUploadFileCommon::checksumsUnwanted() const
{
    // A failed transfer waits for its checksum unless the whole run is stopped.
    if (_reportAfterChecksum)
        return propagator()->_abortRequested;
    // A transfer that went ahead has ended meanwhile: the item's result stands.
    return _checksumsPending && (_isFinished || _abortInProgress || propagator()->_abortRequested);
}

// Repeats checks made before the hash, because hashing a large file takes long enough for it to be
// removed, replaced or rewritten. The two failures that mean a changed file also set
// _anotherSyncNeeded, so that it is picked up again.
void PropagateUploadFileCommon::startTransfer()
{
    const QString fullFilePath = _fileToUpload._sourcePath;
    if (!FileSystem::fileExists(fullFilePath)) {
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(fullFilePath));
        return;
    }
    const QString invalidTime = tr("File %1 has invalid modification time. Do not upload to the server.")
                                    .arg(QDir::toNativeSeparators(_item->_file));
    if (_prevModtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidTime);
        return;
    }
    _item->_modtime = FileSystem::getModTime(propagator()->fullLocalPath(_item->_file));
    if (_item->_modtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidTime);
        return;
    }
    // If the time was 1000 before the hash and is 1005 now, the checksum may belong to other bytes
    // than those about to be sent, and the server could refuse or mislabel them.
    if (_prevModtime != _item->_modtime || replacedSinceDiscovery()) {
        propagator()->_anotherSyncNeeded = true;
        qCDebug(lcPropagateUpload) << "prevModtime" << _prevModtime << "Curr" << _item->_modtime;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    // The first size counts the bytes that travel and is what finalize() takes off the quota; the
    // second is the local file's and goes into the poll record. They can differ only on the
    // encrypted route.
    _fileToUpload._size = FileSystem::getSize(fullFilePath);
    _item->_size = FileSystem::getSize(propagator()->fullLocalPath(_item->_file));

    // Still being written: wait for the next run.
    const qint64 ms = QDateTime::fromSecsSinceEpoch(_item->_modtime, Qt::UTC).msecsTo(QDateTime::currentDateTimeUtc());
    // ms is the file's age, negative for a time in the future. A time 3 s ahead gives -3000 and
    // waits, as clocks can differ a little; one a minute ahead gives -60000 and passes, because
    // otherwise a file dated far ahead would be put off in run after run.
    if (ms < qint64(SyncEngine::minimumFileAgeForUpload.count()) && ms > -10000) {
        propagator()->_anotherSyncNeeded = true;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }

    doStartUpload();
}

QMap<QByteArray, QByteArray> PropagateUploadFileCommon::headers()
{
    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("Content-Type")] = QByteArrayLiteral("application/octet-stream");
    if (_item->_modtime < 1)
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    headers[QByteArrayLiteral("X-TW-Mtime")] = QByteArray::number(qint64(_item->_modtime));
    if (qEnvironmentVariableIntValue("TARNWICK_LAZYOPS") != 0)
        headers[QByteArrayLiteral("TW-LazyOps")] = QByteArrayLiteral("true");
    if (_item->_file.contains(QLatin1String(".sys.admin#recall#")))
        headers[QByteArrayLiteral("TW-Tag")] = QByteArrayLiteral(".sys.admin#recall#");

    // A new item or a changed type has no earlier version to match, and with _deleteExisting the
    // upload has itself asked for the old file's removal, so a condition on its etag would make
    // the server refuse the upload.
    if (!_item->_etag.isEmpty() && _item->_etag != "empty_etag" && _item->_instruction != TRELM_INSTRUCTION_NEW
        && _item->_instruction != TRELM_INSTRUCTION_TYPE_CHANGE && !_deleteExisting) {
        // Only overwrite the version discovery saw.
        headers[QByteArrayLiteral("If-Match")] = '"' + _item->_etag + '"';
    }

    const ConflictRecord conflict = propagator()->journal()->conflictRecord(_item->_file.toUtf8());
    if (conflict.isValid()) {
        headers[QByteArrayLiteral("TW-Conflict")] = QByteArrayLiteral("1");
        if (!conflict.basePath.isEmpty())
            headers[QByteArrayLiteral("TW-ConflictInitialBasePath")] = conflict.basePath;
        if (!conflict.baseFileId.isEmpty())
            headers[QByteArrayLiteral("TW-ConflictBaseFileId")] = conflict.baseFileId;
        // -1 stands for an unknown time and is left out; 0 is a value and is sent.
        if (conflict.baseModtime != -1)
            headers[QByteArrayLiteral("TW-ConflictBaseMtime")] = QByteArray::number(conflict.baseModtime);
        if (!conflict.baseEtag.isEmpty())
            headers[QByteArrayLiteral("TW-ConflictBaseEtag")] = conflict.baseEtag;
    }
    if (_encryptedUploader && !_encryptedUploader->folderToken().isEmpty())
        headers[QByteArrayLiteral("e2e-token")] = _encryptedUploader->folderToken();
    return headers;
}

// Builds the tagged form of the WebDAV If header: the resource in angle brackets, then its token
// in parentheses. The item has to be locked and the lock has to be a token lock; other locks give
// an empty value.
QByteArray PropagateUploadFileCommon::lockTokenIfHeader() const
{
    if (_item->_lockOwnerType != SyncFileItem::LockOwnerType::TokenLock || _item->_locked != SyncFileItem::LockStatus::LockedItem)
        return {};
    // The resource the request writes: the full server path, encoded as in the request line.
    const QString davUrl = Utility::trailingSlashPath(propagator()->account()->davUrl().toString(QUrl::FullyEncoded));
    // Slashes stay as they are and the rest is percent-encoded: "a b/c.txt" becomes "a%20b/c.txt".
    // Trimming the leading slash here and adding a trailing one to the base leaves exactly one
    // where they join.
    const QByteArray path = QUrl::toPercentEncoding(
        Utility::noLeadingSlashPath(propagator()->fullRemotePath(_fileToUpload._relativePath)), "/");
    return "<" + davUrl.toUtf8() + path + "> (<opaquelocktoken:" + _item->_lockToken.toUtf8() + ">)";
}

void PropagateUploadFileCommon::storeServerException(QNetworkReply *reply)
{
    const auto exception = getExceptionFromReply(reply);
    _item->_serverExceptionName = QString::fromUtf8(exception.first);
    _item->_serverExceptionMessage = QString::fromUtf8(exception.second);
}

void PropagateUploadFileCommon::startPollFromReply(QNetworkReply *reply)
{
    // The transfer is over although the result is still open, so a checksum that is still pending
    // is no longer wanted.
    _isFinished = true;
    const QString path = QString::fromUtf8(reply->rawHeader("TW-JobStatus-Location"));
    if (path.isEmpty()) {
        done(SyncFileItem::NormalError, tr("Poll URL missing"));
        return;
    }
    startPollJob(path);
}

void PropagateUploadFileCommon::startPollJob(const QString &path)
{
    auto *job = new PollJob(propagator()->account(), path, _item, propagator()->journal(), this);
    connect(job, &PollJob::finishedSignal, this, &PropagateUploadFileCommon::slotPollFinished);

    // The record is committed before the first poll goes out. If the program ends while the server
    // is still working, the next run finds the location in the journal and asks there instead of
    // losing track of the upload.
    SyncJournalDb::PollInfo info;
    info._file = _item->_file;
    info._url = path;
    if (_item->_modtime < 1)
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    info._modtime = _item->_modtime;
    info._fileSize = _item->_size;
    propagator()->journal()->setPollInfo(info);
    propagator()->journal()->commit(QStringLiteral("add poll info"));

    // The item counts as active again while it polls; slotPollFinished() takes it out before it
    // reports.
    propagator()->_activeJobList.append(this);
    job->start();
}

void PropagateUploadFileCommon::slotPollFinished()
{
    auto *job = qobject_cast<PollJob *>(sender());
    // The job is known only through sender(), so this has to be reached by the signal and not by a
    // direct call.
    TWC_ASSERT_RETURN(job, );
    propagator()->_activeJobList.removeOne(this);
    // PollJob has already written status, error text, file id and etag into the item; only a
    // success goes on to the journal.
    if (_item->_status != SyncFileItem::Success) {
        done(_item->_status, _item->_errorString);
        return;
    }
    finalize();
}

void PropagateUploadFileCommon::slotOnErrorStartFolderUnlock(SyncFileItem::Status status, const QString &errorString)
{
    // On the encrypted route done() releases the folder lock first.
    done(status, errorString);
}

void PropagateUploadFileCommon::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    _isFinished = true;
    // A failure that comes while the hash is running is kept, not reported. When the hash is done,
    // slotStartUpload() clears the flag and calls done() again with the kept values, which then
    // pass this check. A stopped run does not wait.
    if (_checksumsPending && status != SyncFileItem::Success && !propagator()->_abortRequested) {
        // The first failure is the one reported.
        if (!_reportAfterChecksum) {
            _reportAfterChecksum = true;
            _statusAfterChecksum = status;
            _errorAfterChecksum = errorString;
            _categoryAfterChecksum = category;
        }
        return;
    }
    if (_isEncryptedUpload && _encryptedUploader && !_unlockStarted) {
        // The folder is still locked: the result is reported once the lock is gone. After a failure the
        // metadata first gets its previous entry back, which fits the file the server kept.
        _unlockStarted = true;
        // Stored before the unlock is asked for, because slotFolderUnlocked() reports from these
        // fields. _unlockStarted keeps a later call from starting a second unlock.
        _deferredStatus = status;
        _deferredErrorString = errorString;
        _deferredCategory = category;
        connect(_encryptedUploader, &PropagateUploadEncrypted::folderUnlocked, this,
            &PropagateUploadFileCommon::slotFolderUnlocked);
        if (status == SyncFileItem::Success)
            _encryptedUploader->unlockFolder();
        else
            _encryptedUploader->rollbackAndUnlockFolder();
        return;
    }
    PropagateItemJob::done(status, errorString, category);
}

void PropagateUploadFileCommon::slotFolderUnlocked(const QByteArray &folderId, int httpReturnCode)
{
    if (_state == Finished)
        return;
    // A failed unlock becomes the result only if no status was stored. A stored one is reported as
    // it is: a Success stays a Success even if the unlock was answered with 500.
    if (_deferredStatus == SyncFileItem::NoStatus && httpReturnCode != 200) {
        qCDebug(lcPropagateUpload) << "Failed to unlock encrypted folder" << folderId;
        PropagateItemJob::done(
            SyncFileItem::FatalError, tr("Failed to unlock encrypted folder."), ErrorCategory::GenericError);
        return;
    }
    PropagateItemJob::done(_deferredStatus, _deferredErrorString, _deferredCategory);
}

void PropagateUploadFileCommon::finalize()
{
    const QString folder = quotaFolder(_item->_file);
    // Keeps the table current within the run: with 1000 bytes left, an upload of 300 leaves 700
    // for the next file in that folder. A folder without an entry stays without a limit.
    auto quota = propagator()->_remainingQuota.find(folder);
    if (quota != propagator()->_remainingQuota.end())
        *quota -= _fileToUpload._size;

    // On false neither the resume point is cleared nor success reported, so the journal does not
    // claim a finished upload without its metadata.
    if (!updateMetadataOrFinish(*_item, Vfs::DatabaseMetadata))
        return;

    if (_item->_instruction == TRELM_INSTRUCTION_NEW || _item->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE) {
        // A file just uploaded from here is not dehydrated at once.
        Vfs *vfs = propagator()->syncOptions()._vfs.data();
        if (vfs) {
            const auto pin = vfs->pinState(_item->_file);
            // The pin state may be absent, and only OnlineOnly is changed. A failure is just
            // logged, as the file is already on the server.
            if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_file, PinState::Unspecified))
                qCWarning(lcPropagateUpload) << "Could not set pin state of" << _item->_file << "to unspecified";
        }
    }

    // An empty entry replaces the resume point, so that a later change of this file starts a
    // transfer of its own. It comes after the metadata is written: until then the resume point is
    // still of use.
    propagator()->journal()->setUploadInfo(_item->_file, SyncJournalDb::UploadInfo());
    propagator()->journal()->commit(QStringLiteral("upload file start"));
    done(SyncFileItem::Success);
}

void PropagateUploadFileCommon::abortWithError(SyncFileItem::Status status, const QString &error)
{
    // The first error wins. Aborting a request makes its reply finish with an error, whose handler
    // may lead back here while the abort is still under way.
    if (_abortInProgress)
        return;
    abort(AbortType::Synchronous);
    done(status, error);
}

void PropagateUploadFileCommon::abortRunningJobs(AbortType abortType,
    const std::function<bool(AbstractNetworkJob *)> &mayAbortJob)
{
    if (_abortInProgress)
        return;
    _abortInProgress = true;

    // Shared, because the lambdas below can run after this function has returned.
    auto runningCount = std::make_shared<int>(0);
    // Works on a copy: aborting a request can lead to slotJobDestroyed(), which changes
    // _networkJobs during the loop.
    const auto jobs = _networkJobs;
    for (AbstractNetworkJob *job : jobs) {
        QNetworkReply *reply = job->reply();
        if (!reply || !reply->isRunning())
            continue;
        // Counted before the question whether it may be aborted. A request left running thus keeps
        // the count above zero, and the check after the loop does not announce the abort as
        // finished.
        ++*runningCount;
        if (!mayAbortJob(job))
            continue;
        // Connected before abort(), which itself makes the reply emit finished; a later connection
        // could miss it. A synchronous abort gets no abortFinished signal.
        if (abortType == AbortType::Asynchronous) {
            connect(reply, &QNetworkReply::finished, this, [this, runningCount] {
                if (--*runningCount == 0)
                    Q_EMIT abortFinished();
            });
        }
        reply->abort();
    }
    // With nothing running there is no reply to wait for, so an asynchronous caller is told here
    // or it would wait for good.
    if (*runningCount == 0 && abortType == AbortType::Asynchronous)
        Q_EMIT abortFinished();
}

qint64 PropagateUploadFileCommon::timeoutForLastRequest(qint64 fileSize, qint64 currentTimeoutMsec)
{
    constexpr qint64 perGigabyteMsec = 3 * 60 * 1000;
    constexpr qint64 maxTimeoutMsec = 30 * 60 * 1000;
    // 2 GB give 360000 ms, which replaces a current timeout of 300000; 1 GB gives 180000, and the
    // 300000 stays. 20 GB would give 3600000 and is cut to 1799999. The product is formed as a
    // double, since in qint64 it would overflow above some 51 TB.
    const qint64 bySize = qMin<qint64>(qint64(std::round(double(fileSize) * perGigabyteMsec / 1e9)), maxTimeoutMsec - 1);
    return qMax(bySize, qMin(currentTimeoutMsec, maxTimeoutMsec));
}

void PropagateUploadFileCommon::extendTimeoutForLastRequest(AbstractNetworkJob *job, qint64 fileSize)
{
    job->setTimeout(timeoutForLastRequest(fileSize, job->timeoutMsec()));
}

// Called by the destroyed signal and directly by slotComputeContentChecksum(); an address that is
// no longer in the list is simply not found.
void PropagateUploadFileCommon::slotJobDestroyed(QObject *job)
{
    // The job may be half destroyed: compare addresses only.
    _networkJobs.removeIf([job](AbstractNetworkJob *j) { return static_cast<QObject *>(j) == job; });
}

} // namespace TWC
