#include "cleanuppollsjob.h"

#include "account.h"
#include "asserts.h"
#include "propagateupload.h"
#include "tarnwickpropagator.h"
#include "utility.h"
#include "vfs.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcCleanupPolls, "quillmere.sync.propagator.cleanuppolls", QtInfoMsg)

CleanupPollsJob::CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath,
    const QSharedPointer<Vfs> &vfs, QObject *parent)
    : QObject(parent)
    , _pollInfos(journal->getPollInfos())
    , _account(account)
    , _journal(journal)
    , _localPath(Utility::trailingSlashPath(localPath))
    , _vfs(vfs)
{
}

CleanupPollsJob::~CleanupPollsJob() = default;

void CleanupPollsJob::start()
{
    if (_pollInfos.isEmpty()) {
        Q_EMIT finished();
        deleteLater();
        return;
    }

    const SyncJournalDb::PollInfo info = _pollInfos.takeFirst();
    SyncFileItemPtr item(new SyncFileItem);
    item->_file = info._file;
    item->_modtime = info._modtime;
    item->_size = info._fileSize;
    // Only file uploads are polled; the record written on success is a file's.
    item->_type = ItemTypeFile;
    auto *job = new PollJob(_account, info._url, item, _journal, this);
    // One request per stored poll: a server that is still working must not hold up the
    // start. The record stays for the next start, and the run looks at the file as usual.
    job->setLimits(1, PollJob::defaultMaxDurationMsec);
    connect(job, &PollJob::finishedSignal, this, &CleanupPollsJob::slotPollFinished);
    job->start();
}

void CleanupPollsJob::slotPollFinished()
{
    auto *job = qobject_cast<PollJob *>(sender());
    TWC_ASSERT_RETURN(job, );
    const SyncFileItemPtr item = job->item();

    if (item->_status == SyncFileItem::FatalError) {
        Q_EMIT aborted(item->_errorString, ErrorCategory::GenericError);
        deleteLater();
        return;
    }
    if (item->_status != SyncFileItem::Success) {
        // Left to the normal sync, which uploads the file again.
        qCWarning(lcCleanupPolls) << "There was an error with file " << item->_file << item->_errorString;
        start();
        return;
    }

    const auto result = TarnwickPropagator::staticUpdateMetadata(*item, _localPath, _vfs.data(), _journal, Vfs::AllMetadata);
    if (!result) {
        qCWarning(lcCleanupPolls) << "database error";
        item->_status = SyncFileItem::FatalError;
        item->_errorString = tr("Error writing metadata to the database");
        Q_EMIT aborted(item->_errorString, ErrorCategory::GenericError);
        deleteLater();
        return;
    }
    _journal->setUploadInfo(item->_file, SyncJournalDb::UploadInfo());
    start();
}

} // namespace TWC
