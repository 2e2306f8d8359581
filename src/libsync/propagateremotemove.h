#pragma once

#include "veldorasynclib.h"

#include "abstractnetworkjob.h"
#include "tarnwickpropagator.h"

#include <QMap>
#include <QPointer>

#include <memory>

namespace TWC {

class EncryptedFolderMetadataHandler;

Q_DECLARE_LOGGING_CATEGORY(lcMoveJob)

/** WebDAV MOVE of one item; the caller judges the outcome from reply(). */
class VELDORASYNC_EXPORT MoveJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /** source lies below the WebDAV root; destination is an unencoded absolute path on the server. */
    MoveJob(AccountPtr account, const QString &path, const QString &destination, QObject *parent = nullptr);
    MoveJob(AccountPtr account, const QUrl &url, const QString &destination, const QMap<QByteArray, QByteArray> &extraHeaders,
        QObject *parent = nullptr);

    void start() override;

    // Headers sent besides Destination, in ascending key order.
    void setExtraHeaders(const QMap<QByteArray, QByteArray> &headers) { _extraHeaders = headers; }

Q_SIGNALS:
    void finishedSignal();

private:
    bool finished() override;

    QString _destination;
    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

Q_DECLARE_LOGGING_CATEGORY(lcPropagateRemoteMove)

// Carries a local rename or move to the server, then moves the item's journal
// record. A refused move puts the local item back under its old name. A folder
// renamed inside an encrypted folder keeps its server name: only its parent's
// metadata changes.
class VELDORASYNC_EXPORT PropagateRemoteMove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteMove(TarnwickPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateRemoteMove() override;

    void start() override;
    void abort(TWC::PropagatorJob::AbortType abortType) override;
    [[nodiscard]] JobParallelism parallelism() const override
    {
        return _item->isDirectory() ? WaitForFinished : FullParallelism;
    }

    // Rewrites the selective-sync block list for a folder moved from from_ to to_.
    static bool adjustSelectiveSync(SyncJournalDb *journal, const QString &from_, const QString &to_);

private Q_SLOTS:
    void slotMoveJobFinished();
    void finalize();

private:
    void startEncryptedRename();
    void encryptedMetadataFetched(int statusCode, const QString &message);
    void encryptedMetadataUploaded(int statusCode, const QString &message);

    QPointer<MoveJob> _job;
    std::unique_ptr<EncryptedFolderMetadataHandler> _metadataHandler;
};

} // namespace TWC
