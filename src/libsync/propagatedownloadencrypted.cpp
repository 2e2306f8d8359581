/*
 * Works in two phases around a download that is done elsewhere. start() looks up the encrypted
 * top-level folder in the sync journal and fetches the parent folder's metadata, and the slot that
 * receives it keeps the entry matching the item and emits fileMetadataFound, or emits failed.
 * decryptFile() later uses the key and initialization vector of that kept entry, so it must run
 * only after fileMetadataFound. It reports through its return value and the error string, not
 * through the signals.
 */
#include "propagatedownloadencrypted.h"

#include "encryptedfoldermetadatahandler.h"
#include "encryptionhelper.h"
#include "filesystem.h"
#include "platform/confinedpath.h"
#include "propagatedownload.h"
#include "syncjournaldb.h"
#include "tarnwickpropagator.h"
#include "utility.h"

#include <QDir>

namespace TWC {

// The QtInfoMsg threshold leaves the qCDebug lines below silent unless logging rules enable them.
Q_LOGGING_CATEGORY(lcPropagateDownloadEncrypted, "quillmere.sync.propagator.download.encrypted", QtInfoMsg)

PropagateDownloadEncrypted::PropagateDownloadEncrypted(
    TarnwickPropagator *propagator, const QString &localParentPath, SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(std::move(item))
    , _info(_item->_file)
{
    Q_UNUSED(localParentPath)
    const QString rootPath = _propagator->remotePath() == QLatin1String("/")
        ? _propagator->remotePath()
        : Utility::noLeadingSlashPath(_propagator->remotePath());
    // The mangled name is what the server knows, so it wins over the local name when set. No
    // separator is inserted, so the remote path has to end with a slash. With remote path "/" and
    // mangled name "a1/b2", this gives "/a1/b2" and the parent becomes "/a1".
    const QString remoteFilePath
        = rootPath + (_item->_e2eMangledName.isEmpty() ? _item->_file : _item->_e2eMangledName);
    _remoteParentPath = remoteFilePath.left(remoteFilePath.lastIndexOf(QLatin1Char('/')));
}

// Defined here rather than in the header because the unique_ptr member needs the complete
// EncryptedFolderMetadataHandler type to delete it, and the header only forward-declares that
// class.
PropagateDownloadEncrypted::~PropagateDownloadEncrypted() = default;

void PropagateDownloadEncrypted::start()
{
    const QString rootRelative
        = Utility::fullRemotePathToRemoteSyncRootRelative(_remoteParentPath, _propagator->remotePath());
    SyncJournalFileRecord topLevelRecord;
    // A failed query and a query that finds no record are separate outcomes, so both the return
    // value and the record's validity are checked.
    if (!_propagator->journal()->getRootE2eFolderRecord(rootRelative, &topLevelRecord) || !topLevelRecord.isValid()) {
        qCWarning(lcPropagateDownloadEncrypted) << "No top-level encrypted folder found for" << _info.fileName();
        Q_EMIT failed();
        return;
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_propagator->account(),
        _remoteParentPath, _propagator->remotePath(), _propagator->journal(), topLevelRecord.path());
    // Connected before the fetch starts, so that its result cannot be missed.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &PropagateDownloadEncrypted::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void PropagateDownloadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCCritical(lcPropagateDownloadEncrypted)
            << "Failed to find encrypted metadata information of remote file" << _info.fileName() << message;
        Q_EMIT failed();
        return;
    }
    qCDebug(lcPropagateDownloadEncrypted)
        << "Metadata Received reading" << _item->_instruction << _item->_file << _item->_e2eMangledName;
    const QSharedPointer<FolderMetadata> metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        Q_EMIT failed();
        qCCritical(lcPropagateDownloadEncrypted)
            << "Failed to find encrypted metadata information of remote file" << _info.fileName();
        return;
    }
    // Metadata entries are compared by bare name, so the folders are cut off: "a1/b2/c3" becomes
    // "c3". Without a slash, lastIndexOf gives -1 and mid(0) keeps the whole name.
    const QString wanted = _item->_e2eMangledName.mid(_item->_e2eMangledName.lastIndexOf(QLatin1Char('/')) + 1);
    const QList<FolderMetadata::EncryptedFile> files = metadata->files();
    for (const FolderMetadata::EncryptedFile &file : files) {
        if (file.encryptedFilename == wanted) {
            // Stored before the signal, since a directly connected receiver may read
            // encryptedInfo() at once. The first match ends the search.
            _encryptedInfo = file;
            qCDebug(lcPropagateDownloadEncrypted) << "Found matching encrypted metadata for file, starting download";
            Q_EMIT fileMetadataFound();
            return;
        }
    }
    qCCritical(lcPropagateDownloadEncrypted)
        << "Failed to find matching encrypted metadata for file, starting download of remote file" << _info.fileName();
    Q_EMIT failed();
}

bool PropagateDownloadEncrypted::decryptFile(QFile &tmpFile)
{
    const QString tmpFileName = createDownloadTmpFileName(_item->_file) + QLatin1String("_dec");
    qCDebug(lcPropagateDownloadEncrypted) << "Content Checksum Computed starting decryption" << tmpFileName;

    // Closing flushes bytes still buffered in the QFile, so decryption works on the complete
    // ciphertext.
    tmpFile.close();
    QFile output(_propagator->fullLocalPath(tmpFileName));
    // The plaintext is written only where the sync folder's own folders lead, never through a link.
    QString openError;
    // NewOnly asks for the open to fail if the name already exists, so that an existing file is
    // not overwritten.
    if (!Platform::ConfinedPath::openForWriting(
            _propagator->localPath(), &output, QIODevice::WriteOnly | QIODevice::NewOnly, &openError)) {
        _errorString = openError;
        qCWarning(lcPropagateDownloadEncrypted) << "Could not create the decrypted file" << output.fileName() << openError;
        return false;
    }
    if (!EncryptionHelper::fileDecryption(
            _encryptedInfo.encryptionKey, _encryptedInfo.initializationVector, &tmpFile, &output)) {
        // A body that does not authenticate is of no use later either: it goes, and is fetched again.
        tmpFile.close();
        output.close();
        // Both files are closed by now, because Windows does not let a file be deleted while QFile
        // holds it open.
        FileSystem::removeBelowRoot(_propagator->localPath(), tmpFile.fileName());
        FileSystem::removeBelowRoot(_propagator->localPath(), output.fileName());
        _errorString = tr("File %1 could not be decrypted: its content does not match its encryption data.")
                           .arg(QDir::toNativeSeparators(_item->_file));
        qCWarning(lcPropagateDownloadEncrypted) << "Decryption failed" << _item->_file;
        return false;
    }
    qCDebug(lcPropagateDownloadEncrypted) << "Decryption finished" << tmpFile.fileName() << output.fileName();
    tmpFile.close();
    output.close();
    FileSystem::setFileHidden(output.fileName(), true);

    if (!tmpFile.remove()) {
        qCWarning(lcPropagateDownloadEncrypted) << "Failed to remove temporary file" << tmpFile.errorString();
        _errorString = tmpFile.errorString();
        FileSystem::removeBelowRoot(_propagator->localPath(), output.fileName());
        return false;
    }
    // The caller goes on with the same QFile object, which now points at the plaintext. QFile must
    // be closed when its name changes, which it is here.
    tmpFile.setFileName(output.fileName());
    return true;
}

} // namespace TWC
