#pragma once

#include "veldorasynclib.h"

#include "foldermetadata.h"
#include "syncfileitem.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QObject>

#include <memory>

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateDownloadEncrypted)

    class EncryptedFolderMetadataHandler;
class TarnwickPropagator;

/**
 * The encrypted side of one download from an end-to-end encrypted folder:
 * finds the file's key and nonce in its folder's metadata before the GET, and
 * afterwards decrypts the downloaded ciphertext into a second temporary file.
 * Only a file whose tag verified is handed on to be moved into place.
 */
class VELDORASYNC_EXPORT PropagateDownloadEncrypted : public QObject {
    Q_OBJECT
public:
    PropagateDownloadEncrypted(TarnwickPropagator *propagator, const QString &localParentPath, SyncFileItemPtr item,
        QObject *parent = nullptr);
    ~PropagateDownloadEncrypted() override;

    void start();
    /**
     * Decrypts the complete ciphertext in tmpFile; on success tmpFile names the
     * plaintext and the ciphertext is gone. On failure neither temporary file
     * stays, and errorString says why.
     */
    bool decryptFile(QFile &tmpFile);
    [[nodiscard]] QString errorString() const { return _errorString; }
    [[nodiscard]] const FolderMetadata::EncryptedFile &encryptedInfo() const { return _encryptedInfo; }

Q_SIGNALS:
    void fileMetadataFound();
    void failed();

public Q_SLOTS:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);

private:
    TarnwickPropagator *_propagator;
    SyncFileItemPtr _item;
    QFileInfo _info;
    FolderMetadata::EncryptedFile _encryptedInfo;
    QString _errorString;
    QString _remoteParentPath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

} // namespace TWC
