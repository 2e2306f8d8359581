/*
 * Prepares one file or folder for upload into an end-to-end encrypted folder and sees the folder's
 * lock through to its release. start() fetches the folder metadata; the fetch slot picks or
 * creates the item's entry, encrypts a file into a temporary copy and uploads the metadata; once
 * that is stored, finalized() hands local path, server path and size to the uploader. The folder
 * stays locked through that upload, and this class asks for the unlock only through unlockFolder()
 * after a success or rollbackAndUnlockFolder() after a failure. Whether _temporaryDir is set tells
 * a file from a folder in the later steps, and _metadataChanged and _sentRemotePath record how
 * much a rollback has to undo.
 */
#include "propagateuploadencrypted.h"

#include "account.h"
#include "capabilities.h"
#include "checksumcalculator.h"
#include "checksums.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptionhelper.h"
#include "filesystem.h"
#include "leftoverfolderlockjob.h"
#include "syncjournaldb.h"
#include "tarnwickpropagator.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <utility>

namespace TWC {

// The QtInfoMsg threshold leaves the qCDebug lines of this category silent until logging rules
// enable them.
Q_LOGGING_CATEGORY(lcPropagateUploadEncrypted, "quillmere.sync.propagator.upload.encrypted", QtInfoMsg)

namespace {
// The encrypted copy, summed while it is written: the upload needs no pass of its own over it.
class SummedFile : public QFile {
public:
    SummedFile(const QString &name, std::optional<QCryptographicHash::Algorithm> algorithm)
        : QFile(name)
    {
        // Without an algorithm _hash stays empty, the object behaves as a plain QFile and sum()
        // returns an empty array.
        if (algorithm)
            _hash.emplace(*algorithm);
    }

    QByteArray sum() const { return _hash ? _hash->result().toHex() : QByteArray(); }

protected:
    // Bytes enter the hash in the order they are written, so the sum matches the file only while
    // the writer goes from start to end without seeking back.
    qint64 writeData(const char *data, qint64 len) override
    {
        const qint64 written = QFile::writeData(data, len);
        // Only the bytes that were accepted are hashed: if 1000 of 4096 go through, the sum covers
        // 1000 and a retry of the rest is not counted twice. An error return of -1 adds nothing.
        if (_hash && written > 0)
            _hash->addData(QByteArrayView(data, written));
        return written;
    }

private:
    std::optional<QCryptographicHash> _hash;
};

std::optional<QCryptographicHash::Algorithm> hashAlgorithm(const QByteArray &checksumType)
{
    switch (ChecksumCalculator::algorithmTypeFromName(checksumType)) {
    case ChecksumCalculator::AlgorithmType::MD5:
        return QCryptographicHash::Md5;
    case ChecksumCalculator::AlgorithmType::SHA1:
        return QCryptographicHash::Sha1;
    case ChecksumCalculator::AlgorithmType::SHA256:
        return QCryptographicHash::Sha256;
    case ChecksumCalculator::AlgorithmType::SHA3_256:
        return QCryptographicHash::Sha3_256;
    // A checksum type without a counterpart here is no failure: the copy is written without a sum
    // and the upload gets an empty checksum header.
    default:
        return std::nullopt;
    }
}
} // namespace

PropagateUploadEncrypted::PropagateUploadEncrypted(
    TarnwickPropagator *propagator, const QString &remoteParentPath, SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _remoteParentPath(remoteParentPath.startsWith(QLatin1Char('/')) ? remoteParentPath.mid(1) : remoteParentPath)
    , _item(std::move(item))
{
    // A root of "/" is kept whole, because stripping its slash would leave nothing. Otherwise a
    // root "/Team" and a parent "Docs" give "Team/Docs", and an empty parent gives "Team" once the
    // trailing slash is trimmed.
    const QString root = _propagator->remotePath() == QLatin1String("/")
        ? _propagator->remotePath()
        : Utility::noLeadingSlashPath(_propagator->remotePath());
    _remoteParentAbsolutePath = Utility::noTrailingSlashPath(Utility::trailingSlashPath(root) + _remoteParentPath);
}

PropagateUploadEncrypted::~PropagateUploadEncrypted() = default;

void PropagateUploadEncrypted::start()
{
    const QString rootRelative
        = Utility::fullRemotePathToRemoteSyncRootRelative(_remoteParentAbsolutePath, _propagator->remotePath());
    SyncJournalFileRecord topLevelRecord;
    // A failed query and a missing record end the same way. No handler exists yet at this point,
    // so a later unlock call takes the branch in unlockWith() that answers without one.
    if (!_propagator->journal()->getRootE2eFolderRecord(rootRelative, &topLevelRecord) || !topLevelRecord.isValid()) {
        qCWarning(lcPropagateUploadEncrypted) << "No top-level encrypted folder found for" << _item->_file;
        Q_EMIT error();
        return;
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_propagator->account(),
        _remoteParentAbsolutePath, _propagator->remotePath(), _propagator->journal(), topLevelRecord.path());
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &PropagateUploadEncrypted::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void PropagateUploadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    qCDebug(lcPropagateUploadEncrypted) << "Metadata Received, Preparing it for the new file." << message;
    // Errors raised in this slot before the entry is added leave _metadataChanged false, so a
    // rollback then only unlocks and writes no metadata.
    if (statusCode != 200) {
        Q_EMIT error();
        return;
    }
    const QSharedPointer<FolderMetadata> metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcPropagateUploadEncrypted)
            << "There was an error encrypting the file, aborting upload. Invalid metadata.";
        Q_EMIT error();
        return;
    }

    const QString localPath = _propagator->fullLocalPath(_item->_file);
    const QFileInfo info(localPath);
    const QString fileName = info.fileName();
    _previousEntry.reset();
    const QList<FolderMetadata::EncryptedFile> files = metadata->files();
    // Entries are matched on the last path component alone, as the metadata describes a single
    // folder. There is no break, so if a name occurred twice the last entry would win.
    for (const FolderMetadata::EncryptedFile &file : files) {
        if (file.originalFilename == fileName)
            _previousEntry = file;
    }

    if (_previousEntry) {
        // Starting from the stored entry keeps its encrypted name, so a changed file goes to the
        // same server path as before instead of appearing as a second file.
        _entry = *_previousEntry;
    } else {
        _entry = FolderMetadata::EncryptedFile();
        _entry.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        _entry.originalFilename = fileName;
    }
    // A new entry, or one that stood for a folder where a file is now (or the other way round): the
    // server name stays, the key and type are this item's. A folder's entry read back holds no key: a
    // folder made again under its entry draws one as a new folder does.
    if (!_previousEntry || _previousEntry->isDirectory() != info.isDir() || _entry.encryptionKey.size() != 16) {
        _entry.encryptionKey = EncryptionHelper::generateRandom(16);
        QByteArray mimetype = QMimeDatabase().mimeTypeForFile(info).name().toLocal8Bit();
        // QMimeDatabase reports a directory as "inode/directory"; the entry stores the type name
        // used for collections on the web server side instead.
        if (mimetype == "inode/directory")
            mimetype = "httpd/unix-directory";
        _entry.mimetype = mimetype;
    }
    // A nonce is never used twice under one key: every upload of the file draws its own.
    _entry.initializationVector = EncryptionHelper::generateRandom(16);
    // Checked before the item is touched or anything is encrypted: random generation that came
    // back short, or an empty name, must not reach the metadata.
    if (_entry.encryptionKey.size() != 16 || _entry.initializationVector.size() != 16
        || _entry.encryptedFilename.isEmpty()) {
        qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
        Q_EMIT error();
        return;
    }

    _item->_e2eMangledName = Utility::trailingSlashPath(_remoteParentPath) + _entry.encryptedFilename;
    _item->_e2eServerCapabilityStatus = EncryptionStatusEnums::statusForEncryptionApiVersion(
        _propagator->account()->capabilities().clientSideEncryptionVersion());
    _item->_e2eRemoteMetadataStatus = metadata->existingMetadataEncryptionStatus();

    qCDebug(lcPropagateUploadEncrypted) << "Creating the encrypted file.";
    // A folder has no content to encrypt. Its _completeFileName is just the bare encrypted name,
    // and _temporaryDir stays null.
    if (info.isDir()) {
        _completeFileName = _entry.encryptedFilename;
    } else if (!encryptIntoTemporaryFile(localPath, _entry)) {
        qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
        Q_EMIT error();
        return;
    }

    qCDebug(lcPropagateUploadEncrypted) << "Creating the metadata for the encrypted file.";
    // This has to follow the encryption, which fills in the entry's authentication tag; added
    // earlier, the metadata would carry a tag that does not belong to the new content.
    metadata->addEncryptedFile(_entry);
    // Set before the server has answered, so that a metadata upload that fails is rolled back as
    // well.
    _metadataChanged = true;
    qCDebug(lcPropagateUploadEncrypted) << "Metadata created, sending to the server.";
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &PropagateUploadEncrypted::slotUploadMetadataFinished);
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

// Writes the encrypted copy into a fresh temporary directory and, on success, sets the entry's
// tag, _completeFileName and _encryptedChecksumHeader. On failure the entry's tag is left as it
// was. The directory is a member, so the copy outlives this call and stays until unlockWith()
// drops it.
bool PropagateUploadEncrypted::encryptIntoTemporaryFile(const QString &source, FolderMetadata::EncryptedFile &entry)
{
    _temporaryDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/veldora-upload-XXXXXX"));
    if (!_temporaryDir->isValid()) {
        qCWarning(lcPropagateUploadEncrypted) << "Could not create a temporary folder" << _temporaryDir->errorString();
        return false;
    }
    const QByteArray checksumType = _propagator->account()->capabilities().preferredUploadChecksumType();
    SummedFile output(_temporaryDir->filePath(QString::fromLatin1(EncryptionHelper::generateRandomFilename())),
        hashAlgorithm(checksumType));
    // NewOnly makes the open fail if the name already exists, so no existing file is overwritten.
    // The file is closed again at once, and both files are passed to fileEncryption() closed.
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qCWarning(lcPropagateUploadEncrypted) << "Could not create the encrypted file" << output.errorString();
        return false;
    }
    output.close();
    QFile input(source);
    QByteArray tag;
    if (!EncryptionHelper::fileEncryption(entry.encryptionKey, entry.initializationVector, &input, &output, tag)) {
        output.remove();
        return false;
    }
    input.close();
    // Closing flushes buffered bytes, so the size read later and the uploader both see the whole
    // file.
    output.close();
    entry.authenticationTag = tag;
    _completeFileName = output.fileName();
    const QByteArray sum = output.sum();
    _encryptedChecksumHeader = sum.isEmpty() ? QByteArray() : makeChecksumHeader(checksumType, sum);
    return true;
}

void PropagateUploadEncrypted::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    // A rollback uploads metadata through the same handler and raises the same signal. Left
    // connected, this slot would run again then and emit finalized() for an upload that has
    // failed.
    disconnect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &PropagateUploadEncrypted::slotUploadMetadataFinished);
    if (statusCode != 200) {
        qCWarning(lcPropagateUploadEncrypted) << "Update metadata error for folder"
                                              << _encryptedFolderMetadataHandler->folderId() << "with error" << message;
        qCDebug(lcPropagateUploadEncrypted) << "Unlocking the folder.";
        Q_EMIT error();
        return;
    }
    const QFileInfo outputInfo(_completeFileName);
    qCDebug(lcPropagateUploadEncrypted) << "Uploading of the metadata success, Encrypting the file";
    qCDebug(lcPropagateUploadEncrypted) << "Encrypted Info:" << outputInfo.path() << outputInfo.fileName()
                                        << outputInfo.size();
    qCDebug(lcPropagateUploadEncrypted) << "Finalizing the upload part, now the actuall uploader will take over";
    // A failed size query may be negative, and cast unclamped, -1 would become
    // 18446744073709551615. Folders report 0.
    const quint64 size = _temporaryDir ? quint64(qMax<qint64>(0, FileSystem::getSize(_completeFileName))) : 0;
    const QString serverPath = Utility::trailingSlashPath(_remoteParentPath) + _entry.encryptedFilename;
    // From here until the unlock the server may hold either version of a file, and only the one the metadata
    // now names decrypts: a run that dies meanwhile leaves this record beside the lock, so that the next run
    // keeps the metadata exactly when the new version arrived. A new folder (a fresh name, so nothing the
    // server had before) is removed by that run instead.
    const bool newFolder = !_temporaryDir && !_previousEntry;
    // An existing folder, with a previous entry and no temporary copy, leaves no record. A new
    // folder is recorded with an empty tag, a file with the tag of its new version.
    if ((_temporaryDir || newFolder) && _encryptedFolderMetadataHandler->isFolderLocked()) {
        _propagator->journal()->setE2EeLockedUpload(_encryptedFolderMetadataHandler->folderId(),
            { _propagator->fullRemotePath(serverPath), _temporaryDir ? _entry.authenticationTag : QByteArray() });
    }
    // Set before finalized() is emitted, because from then on the file may reach the server. It
    // stays empty for folders and after a failed metadata upload, so their rollback skips the
    // server check.
    if (_temporaryDir)
        _sentRemotePath = _propagator->fullRemotePath(serverPath);
    // For a folder QFileInfo sees a bare name, whose path is ".", so the first argument comes out
    // as "./" followed by the encrypted name.
    Q_EMIT finalized(Utility::trailingSlashPath(outputInfo.path()) + outputInfo.fileName(), serverPath, size);
}

void PropagateUploadEncrypted::unlockFolder()
{
    unlockWith(true);
}

// Works in up to two passes. If a file may have been sent, the first pass asks the server which
// version it holds and returns; the answer either keeps the new entry or calls this method again,
// which then restores the old one. With no metadata change or no lock held, it only unlocks, as a
// failure.
void PropagateUploadEncrypted::rollbackAndUnlockFolder()
{
    const QSharedPointer<FolderMetadata> metadata
        = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : nullptr;
    if (!_metadataChanged || !metadata || !_encryptedFolderMetadataHandler->isFolderLocked()) {
        unlockWith(false);
        return;
    }
    if (!_sentRemotePath.isEmpty()) {
        // A request that failed on its way back may still have delivered the file: then the new entry is
        // the one that decrypts what the server holds.
        const QString sent = std::exchange(_sentRemotePath, QString());
        checkEncryptedVersionOnServer(
            _propagator->account(), sent, _entry.authenticationTag, this, [this](std::optional<bool> arrived) {
                // An answer that could not be obtained counts as not arrived and leads to the
                // restore.
                if (arrived.value_or(false)) {
                    qCInfo(lcPropagateUploadEncrypted)
                        << "The new version of" << _item->_file << "reached the server: its metadata entry stays";
                    // The new entry is now the right one, so a later rollback call must not take
                    // it out again.
                    _metadataChanged = false;
                    unlockWith(true);
                    return;
                }
                rollbackAndUnlockFolder();
            });
        return;
    }
    // The server kept the file it had, so its metadata goes back to the entry that decrypts that file. It
    // is written under the lock even when the change never arrived: the server counts the lock's counter
    // as taken, and only stored metadata moves the next one past it.
    _metadataChanged = false;
    // An item that had no entry before is simply removed; one that had gets its old key, nonce and
    // tag back.
    metadata->removeEncryptedFile(_entry);
    if (_previousEntry)
        metadata->addEncryptedFile(*_previousEntry);
    qCInfo(lcPropagateUploadEncrypted) << "Restoring the metadata entry of" << _item->_file << "after a failed upload";
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        [this](int statusCode, const QString &) {
            // A lambda cannot be named in a disconnect, so the wildcard drops every connection of
            // this signal to this object.
            disconnect(
                _encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this, nullptr);
            // Restored, the metadata is what the server keeps; otherwise it puts back what the lock found.
            if (statusCode != 200)
                qCWarning(lcPropagateUploadEncrypted)
                    << "Could not restore the metadata entry of" << _item->_file << statusCode;
            unlockWith(statusCode == 200);
        });
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateUploadEncrypted::unlockWith(bool success)
{
    // The encrypted copy is of no further use, whatever the upload's outcome.
    _temporaryDir.reset();
    if (!_encryptedFolderMetadataHandler) {
        // Without a handler nothing was ever locked. The signal is still emitted, directly from
        // within this call, so a caller waiting for folderUnlocked() is not left hanging.
        Q_EMIT folderUnlocked(QByteArray(), 204);
        return;
    }
    // The unique connection keeps a repeated unlock call from forwarding the handler's signal
    // twice.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &PropagateUploadEncrypted::folderUnlocked, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->unlockFolder(success
            ? EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success
            : EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
}

// Empty until start() has created the handler.
QByteArray PropagateUploadEncrypted::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

bool PropagateUploadEncrypted::isFolderLocked() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked();
}

// Reports NotEncrypted as long as no folder metadata is available, so the result is meaningful
// only after a successful fetch.
EncryptionStatusEnums::ItemEncryptionStatus PropagateUploadEncrypted::writtenEncryptionStatus() const
{
    const QSharedPointer<FolderMetadata> metadata
        = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : nullptr;
    return metadata ? metadata->encryptedMetadataEncryptionStatus()
                    : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
}

bool PropagateUploadEncrypted::isUnlockRunning() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isUnlockRunning();
}

} // namespace TWC
