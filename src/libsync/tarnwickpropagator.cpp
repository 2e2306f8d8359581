#include "tarnwickpropagator.h"
#include "tarnwickpropagator_p.h"

#include "utility.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagator, "quillmere.sync.propagator", QtInfoMsg)

TarnwickPropagator::TarnwickPropagator(AccountPtr account, const QString &localPath, const QString &remotePath,
    SyncJournalDb *journal, QSet<QString> &bulkUploadBlackList)
    : _journal(journal)
    , _account(account)
    , _localPath(Utility::trailingSlashPath(localPath))
    , _remotePath(Utility::trailingSlashPath(remotePath))
    , _bulkUploadBlackList(&bulkUploadBlackList)
{
}

TarnwickPropagator::~TarnwickPropagator() = default;

void TarnwickPropagator::start(SyncFileItemVector &&items)
{
    // No item can be carried out by this build: each one fails with a clear text,
    // so that the run ends as a failure and nothing is recorded as synced.
    QMetaObject::invokeMethod(this, [this, items = std::move(items)] {
        for (const SyncFileItemPtr &item : items) {
            item->_status = SyncFileItem::NormalError;
            if (item->_errorString.isEmpty())
                item->_errorString = tr("Carrying out changes is not supported yet.");
            qCWarning(lcPropagator) << "Not carried out:" << item->destination() << item->_instruction;
            Q_EMIT itemCompleted(item, ErrorCategory::GenericError);
        }
        Q_EMIT finished(SyncFileItem::NormalError);
    }, Qt::QueuedConnection);
}

void TarnwickPropagator::abort()
{
    // Nothing runs that could be stopped; the queued completion still ends the run.
}

} // namespace TWC
