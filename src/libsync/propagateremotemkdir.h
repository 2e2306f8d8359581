#pragma once

#include "veldorasynclib.h"

#include "tarnwickpropagator.h"

#include <QPointer>
#include <QVariantMap>

namespace TWC {

class AbstractNetworkJob;
class PropagateUploadEncrypted;

Q_DECLARE_LOGGING_CATEGORY(lcPropagateRemoteMkdir)

// Creates a folder on the server (MKCOL), reads its permissions and share
// state, and records it without an etag. For a type change it first deletes
// the file that is at the path on the server.
class VELDORASYNC_EXPORT PropagateRemoteMkdir : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteMkdir(TarnwickPropagator *propagator, const SyncFileItemPtr &item);

    void start() override;
    void abort(TWC::PropagatorJob::AbortType abortType) override;
    [[nodiscard]] bool isLikelyFinishedQuickly() override { return true; }

    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }

private Q_SLOTS:
    void slotMkdir();
    void slotStartMkcolJob();
    void slotStartEncryptedMkcolJob(const QString &path, const QString &filename, quint64 size);
    void slotMkcolJobFinished();
    void slotEncryptFolderFinished(int status, TWC::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);
    void success();

private:
    void startEncryptedMkcol();
    // Rolls the parent's metadata back, unlocks it and fails the item with the message.
    void failEncrypted(const QString &message);
    void finalizeMkColJob(QNetworkReply::NetworkError err, const QString &reasonPhrase, const QString &jobPath);
    void propfindResult(const QVariantMap &properties);
    void propfindError(QNetworkReply *reply);

    QPointer<AbstractNetworkJob> _job;
    bool _deleteExisting = false;
    // Prepares a folder inside an encrypted parent: its encrypted name and the parent's lock and metadata.
    PropagateUploadEncrypted *_uploadEncryptedHelper = nullptr;
    QString _encryptedRemotePath;
};

} // namespace TWC
