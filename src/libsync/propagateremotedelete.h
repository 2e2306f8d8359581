#pragma once

#include "veldorasynclib.h"

#include "tarnwickpropagator.h"

#include <QPointer>

namespace TWC {

class BasePropagateRemoteDeleteEncrypted;
class DeleteJob;

Q_DECLARE_LOGGING_CATEGORY(lcPropagateRemoteDelete)

// The header that lets a request through the lock the user holds on `item`:
// the resource's full URL, as the request names it, and the item's token.
// Empty when the item is not locked.
VELDORASYNC_EXPORT QByteArray lockTokenIfHeader(const AccountPtr &account, const QString &fullRemotePath,
    const SyncFileItem &item);

// Carries a local deletion to the server with one DELETE and forgets the
// item's records once the server has confirmed it.
class VELDORASYNC_EXPORT PropagateRemoteDelete : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteDelete(TarnwickPropagator *propagator, const SyncFileItemPtr &item);

    void start() override;
    void createDeleteJob(const QString &filename);
    void abort(TWC::PropagatorJob::AbortType abortType) override;

    [[nodiscard]] bool isLikelyFinishedQuickly() override { return !_item->isDirectory(); }

private Q_SLOTS:
    void slotDeleteJobFinished();

private:
    void encryptedDeleteFinished(bool success);
    // A dehydrated placeholder (suffix or Cloud Files) found absent whose folder changed since
    // discovery began.
    [[nodiscard]] bool placeholderMayHaveMoved() const;

    QPointer<DeleteJob> _job;
    BasePropagateRemoteDeleteEncrypted *_encryptedDeleteHelper = nullptr;
};

} // namespace TWC
