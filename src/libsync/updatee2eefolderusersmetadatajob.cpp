/*
 * Adds a user to an encrypted folder's metadata or removes one, then writes the encrypted folders
 * below it again with the resulting keys. Control runs through signals: start() gets a certificate
 * if one is needed, slotStartE2eeMetadataJobs fetches, startUpdate changes and uploads, and
 * scheduleSubJobs creates a ReEncrypt job for each folder below. These run one after another under
 * the lock that the parent kept after its upload, whose token they share. The outcome is reported
 * through finished, with 200 for success.
 */
#include "updatee2eefolderusersmetadatajob.h"

#include "account.h"
#include "clientsideencryption.h"
#include "foldermetadata.h"
#include "quillmeresslcertificate.h"
#include "syncjournaldb.h"
#include "utility.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcUpdateE2eeFolderUsersMetadataJob, "quillmere.gui.updatee2eefolderusersmetadatajob", QtInfoMsg)

UpdateE2eeFolderUsersMetadataJob::UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account, SyncJournalDb *journalDb,
    const QString &syncFolderRemotePath, Operation operation, const QString &path, const QString &folderUserId,
    const QSslCertificate &certificate, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journalDb(journalDb)
    , _syncFolderRemotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(syncFolderRemotePath)))
    , _operation(operation)
    , _path(Utility::noLeadingSlashPath(path))
    , _folderUserId(folderUserId)
    , _folderUserCertificate(certificate)
{
    // Without a valid top-level record no handler is made. The constructor cannot report that by
    // signal, as nobody is connected yet; start() sees the null handler and sends finished(-1).
    SyncJournalFileRecord rec;
    if (!_journalDb || !_journalDb->getRootE2eFolderRecord(relativePath(), &rec) || !rec.isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not get root E2ee folder recort for path" << _path;
        return;
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        _account, _path, _syncFolderRemotePath, _journalDb.data(), rec.path());
}

UpdateE2eeFolderUsersMetadataJob::~UpdateE2eeFolderUsersMetadataJob() = default;

QString UpdateE2eeFolderUsersMetadataJob::relativePath() const
{
    return Utility::fullRemotePathToRemoteSyncRootRelative(_path, _syncFolderRemotePath);
}

QString UpdateE2eeFolderUsersMetadataJob::updateError(const QString &message) const
{
    const QString error = tr("Error updating metadata for a folder %1").arg(_path);
    return message.isEmpty() ? error : error + QLatin1Char(':') + message;
}

QByteArray UpdateE2eeFolderUsersMetadataJob::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

// Reads the handler's metadata, so it is meaningful only after a fetch. Missing or invalid
// metadata gives NotEncrypted and a warning, not an error the caller could tell apart.
EncryptionStatusEnums::ItemEncryptionStatus UpdateE2eeFolderUsersMetadataJob::encryptionStatus() const
{
    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : nullptr;
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "_encryptedFolderMetadataHandler->folderMetadata() is invalid";
        return EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }
    return metadata->encryptedMetadataEncryptionStatus();
}

// A sub job gets the token of its parent's lock here. startUpdate passes it to the handler, so it
// must be set before start().
void UpdateE2eeFolderUsersMetadataJob::setFolderToken(const QByteArray &folderToken)
{
    _folderToken = folderToken;
}

// This and the two setters below fill the root folder info that slotStartE2eeMetadataJobs builds,
// so they too must be called before start(). UpdateMigratedE2eeMetadataJob leaves them unset for
// its Add.
void UpdateE2eeFolderUsersMetadataJob::setMetadataKeyForEncryption(const QByteArray &metadataKey)
{
    _metadataKeyForEncryption = metadataKey;
}

void UpdateE2eeFolderUsersMetadataJob::setMetadataKeyForDecryption(const QByteArray &metadataKey)
{
    _metadataKeyForDecryption = metadataKey;
}

void UpdateE2eeFolderUsersMetadataJob::setKeyChecksums(const QSet<QByteArray> &keyChecksums)
{
    _keyChecksums = keyChecksums;
}

// Replaces the whole hash. slotSubJobFinished later takes the items out one by one under the same
// mutex.
void UpdateE2eeFolderUsersMetadataJob::setSubJobSyncItems(const QHash<QString, SyncFileItemPtr> &subJobSyncItems)
{
    QMutexLocker locker(&_subJobSyncItemsMutex);
    _subJobSyncItems = subJobSyncItems;
}

// With keepLock, success is reported while the folder is still locked, and the job deletes itself
// once the handler reports the unlock. Without it the job unlocks before it reports success, and
// deleting it is left to its owner.
void UpdateE2eeFolderUsersMetadataJob::start(bool keepLock)
{
    if (!_encryptedFolderMetadataHandler) {
        Q_EMIT finished(-1, updateError());
        return;
    }
    if (keepLock) {
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &QObject::deleteLater);
    }
    _keepLock = keepLock;

    switch (_operation) {
    case Add:
        // Connected before the certificate is tested, since a certificate at hand emits
        // certificateReady within this very call.
        connect(this, &UpdateE2eeFolderUsersMetadataJob::certificateReady, this,
            &UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs);
        if (_folderUserCertificate.isNull()) {
            // The signal comes from the account's shared encryption object, so answers to other
            // jobs arrive too; the slot tells them apart by user ID.
            connect(_account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain, this,
                &UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain);
            _account->e2e()->fetchCertificateFromKeyChain(_folderUserId);
        } else {
            Q_EMIT certificateReady();
        }
        return;
    case Remove:
    case ReEncrypt:
        // Neither needs a certificate: Remove goes by user ID, and ReEncrypt leaves the users
        // alone.
        slotStartE2eeMetadataJobs();
        return;
    case Invalid:
        break;
    }
    Q_EMIT finished(-1, updateError());
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain(
    const QSslCertificate &certificate, const QString &userId)
{
    // Another job's answer: this job's is still to come.
    if (userId != _folderUserId)
        return;
    // Disconnected once the answer is in, or a later lookup of the same user by another job would
    // run this one again.
    disconnect(_account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain);
    if (!certificate.isNull()) {
        _folderUserCertificate = certificate;
        Q_EMIT certificateReady();
        return;
    }
    connect(_account->e2e(), &ClientSideEncryption::certificatesFetchedFromServer, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer);
    _account->e2e()->getUsersPublicKeyFromServer({ _folderUserId });
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer(
    const QHash<QString, QuillmereSslCertificate> &results, const QStringList &userIds)
{
    // The answer to another job's question for other users: this job's answer is still to come.
    if (!userIds.contains(_folderUserId))
        return;
    disconnect(_account->e2e(), &ClientSideEncryption::certificatesFetchedFromServer, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer);
    _folderUserCertificate = results.value(_folderUserId).get();
    // Ready is signalled even without a certificate: slotStartE2eeMetadataJobs then sends 404 for
    // the Add, so this failure is reported in one place.
    if (_folderUserCertificate.isNull()) {
        Q_EMIT certificateReady();
        return;
    }
    // The lambda must drop its own connection, but the handle exists only after connect() returns.
    // The shared pointer is the place where the lambda finds it later. Writes started by other
    // jobs raise the same signal, so the certificate is compared first.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(_account->e2e(), &ClientSideEncryption::certificateWriteComplete, this,
        [this, connection](const QSslCertificate &written) {
            if (written != _folderUserCertificate)
                return;
            disconnect(*connection);
            Q_EMIT certificateReady();
        });
    _account->e2e()->writeCertificate(_folderUserId, _folderUserCertificate);
}

void UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs()
{
    if (_operation == Add && _folderUserCertificate.isNull()) {
        Q_EMIT finished(404, tr("Could not fetch public key for user %1").arg(_folderUserId));
        return;
    }
    SyncJournalFileRecord rec;
    if (!_journalDb || !_journalDb->getRootE2eFolderRecord(relativePath(), &rec) || !rec.isValid()) {
        Q_EMIT finished(404, tr("Could not find root encrypted folder for folder %1").arg(_path));
        return;
    }
    const RootEncryptedFolderInfo info(RootEncryptedFolderInfo::createRootPath(relativePath(), rec.path()),
        _metadataKeyForEncryption, _metadataKeyForDecryption, _keyChecksums);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(info, EncryptedFolderMetadataHandler::AllowEmptyMetadata);
}

void UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCCritical(lcUpdateE2eeFolderUsersMetadataJob) << "fetch metadata finished with error" << statusCode << message;
        Q_EMIT finished(-1, updateError());
        return;
    }
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        Q_EMIT finished(403, tr("Could not add or remove user %1 to access folder %2").arg(_folderUserId, _path));
        return;
    }
    startUpdate();
}

void UpdateE2eeFolderUsersMetadataJob::startUpdate()
{
    if (_operation == Invalid) {
        qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Invalid operation";
        Q_EMIT finished(-1, updateError());
        return;
    }
    // ReEncrypt skips this block: its user list stays as it is, and the upload alone writes the
    // folder again with the keys its parent gave.
    if (_operation == Add || _operation == Remove) {
        const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
        if (!metadata) {
            qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata is null";
            Q_EMIT finished(-1, updateError());
            return;
        }
        const bool done = _operation == Add ? metadata->addUser(_folderUserId, _folderUserCertificate,
                              _account->e2e()->useTokenBasedEncryption() ? FolderMetadata::HardwareCertificate
                                                                         : FolderMetadata::SoftwareQuillmereCertificate)
                                            : metadata->removeUser(_folderUserId);
        if (!done) {
            qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Could not perform operation" << _operation << "on metadata";
            Q_EMIT finished(-1, updateError());
            return;
        }
    }
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished);
    _encryptedFolderMetadataHandler->setFolderToken(_folderToken);
    // The lock is kept because the folders below still have to be written; startNextSubJob or
    // failAndUnlock releases it later. A sub job keeps it too, since the lock is its parent's.
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::KeepLock);
}

void UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished(int code, const QString &message)
{
    if (code != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob)
            << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId() << "with error" << code
            << message;
        // A sub job leaves the lock alone and only reports; its parent unlocks in
        // slotSubJobFinished.
        if (_operation == ReEncrypt) {
            Q_EMIT finished(code, updateError(message));
            return;
        }
        // A lock that was refused holds nothing to release.
        if (!_encryptedFolderMetadataHandler->isFolderLocked()) {
            Q_EMIT finished(-1, updateError());
            return;
        }
        qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Unlocking the folder.";
        failAndUnlock(code, updateError(message));
        return;
    }

    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Uploading of the metadata success.";
    // A sub job ends here and starts none of its own, because its parent has already listed the
    // folders below.
    if (_operation == ReEncrypt) {
        Q_EMIT finished(200);
        return;
    }
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Trying to schedule more jobs.";
    scheduleSubJobs();
}

void UpdateE2eeFolderUsersMetadataJob::scheduleSubJobs()
{
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata is invalid. Unlocking the folder.";
        failAndUnlock(-1, updateError());
        return;
    }
    // The callback holds metadata by reference and startNextSubJob follows directly, so this
    // relies on the callbacks having run before the call returns.
    _journalDb->getFilesBelowPath(relativePath().toUtf8(), [this, &metadata](const SyncJournalFileRecord &record) {
        // A folder without an encrypted name is no encrypted folder below this one: never the sync root.
        if (record._type != ItemTypeDirectory || record._e2eMangledName.isEmpty())
            return;
        auto *subJob = new UpdateE2eeFolderUsersMetadataJob(_account, _journalDb.data(), _syncFolderRemotePath,
            ReEncrypt, Utility::trailingSlashPath(_syncFolderRemotePath) + record.e2eMangledName());
        subJob->setMetadataKeyForEncryption(metadata->metadataKeyForEncryption());
        subJob->setMetadataKeyForDecryption(metadata->metadataKeyForDecryption());
        subJob->setKeyChecksums(metadata->keyChecksums());
        subJob->setFolderToken(_encryptedFolderMetadataHandler->folderToken());
        // As children of this job, sub jobs that never start after a failure are destroyed
        // together with it.
        subJob->setParent(this);
        _subJobs.insert(subJob);
        connect(subJob, &UpdateE2eeFolderUsersMetadataJob::finished, this,
            &UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished);
    });
    startNextSubJob();
}

// Runs one sub job at a time. Each stays in _subJobs until it succeeds, so an empty set means that
// all are done; with no encrypted folders below, that holds at the first call.
void UpdateE2eeFolderUsersMetadataJob::startNextSubJob()
{
    if (!_subJobs.isEmpty()) {
        (*_subJobs.begin())->start(false);
        return;
    }
    if (_keepLock) {
        Q_EMIT finished(200);
        return;
    }
    unlockFolder(EncryptedFolderMetadataHandler::Success);
}

void UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished(int code, const QString &message)
{
    // The first failure ends the chain: the remaining sub jobs are not started, and folders
    // already written again are not rolled back.
    if (code != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "sub job finished with error" << message;
        failAndUnlock(code, updateError(message));
        return;
    }
    auto *subJob = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    if (!subJob) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "slotSubJobFinished must be invoked by signal";
        failAndUnlock(-1, updateError(message));
        return;
    }
    {
        QMutexLocker locker(&_subJobSyncItemsMutex);
        // Registered by the folder's path relative to the sync folder, its encrypted name.
        const QString key = Utility::fullRemotePathToRemoteSyncRootRelative(subJob->path(), _syncFolderRemotePath);
        // take() removes the item, so it is updated once; a folder without a registered item gives
        // null and is passed over. With the sync folder Docs, the sub job for Docs/a1/b2 looks
        // under a1/b2.
        const SyncFileItemPtr item = _subJobSyncItems.take(key);
        if (item) {
            item->_e2eEncryptionStatus = subJob->encryptionStatus();
            item->_e2eRemoteMetadataStatus = item->_e2eEncryptionStatus;
            item->_e2eServerCapabilityStatus = EncryptionStatusEnums::statusForEncryptionApiVersion(
                _account->capabilities().clientSideEncryptionVersion());
        }
    }
    // Removed before startNextSubJob, which could otherwise start the same job again. deleteLater
    // is needed because the job is still inside its own finished signal.
    _subJobs.remove(subJob);
    subJob->deleteLater();
    startNextSubJob();
}

// Keeps the code and message until the unlock has answered, since finished is sent from
// slotFolderUnlocked.
void UpdateE2eeFolderUsersMetadataJob::failAndUnlock(int code, const QString &message)
{
    _failed = true;
    _failureCode = code;
    _failureMessage = message;
    unlockFolder(EncryptedFolderMetadataHandler::Failure);
}

void UpdateE2eeFolderUsersMetadataJob::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Calling Unlock";
    // The unique connection keeps a repeated call from making slotFolderUnlocked report twice.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

void UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked(const QByteArray &folderId, int httpStatus)
{
    // Sent before the result and whatever httpStatus says, so it means that the unlock was
    // answered, not that it succeeded.
    Q_EMIT folderUnlocked();
    // A failure stays a failure, whatever the unlock answers.
    if (_failed) {
        Q_EMIT finished(_failureCode, _failureMessage);
        return;
    }
    if (_keepLock)
        return;
    // The metadata is already written at this point, yet a failed unlock still makes the result a
    // failure, with the HTTP status as its code.
    if (httpStatus != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Failed to unlock a folder" << folderId << httpStatus;
        Q_EMIT finished(httpStatus, tr("Failed to unlock a folder."));
        return;
    }
    Q_EMIT finished(200);
}

} // namespace TWC
