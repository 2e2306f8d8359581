// The job model: composites that start their children one at a time, item jobs
// that report once, and the error blacklist that done() keeps.

#include "tarnwickpropagator.h"

#include "abstractnetworkjob.h"

#include "account.h"
#include "asserts.h"
#include "clientstatusreportingcommon.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <optional>

namespace TWC {

namespace {
    // Shortest time, in seconds, that a blacklisted item is ignored. An unset or non-numeric
    // variable parses as 0, so 25 applies, and a setting of 10 is raised to 25 as well. The value
    // is read once, on the first call; later changes to the environment have no effect.
    qint64 blacklistTimeMin()
    {
        static const qint64 value = qMax(qint64(25), qEnvironmentVariable("TARNWICK_BLACKLIST_TIME_MIN").toLongLong());
        return value;
    }

    // Longest ignore time: one day unless the environment gives a positive number. It is raised to
    // the minimum where it would lie below it, because qBound() in createBlacklistEntry() needs
    // ordered bounds. With a minimum of 100000 and no maximum set, both become 100000.
    qint64 blacklistTimeMax()
    {
        static const qint64 value = [] {
            const qint64 fromEnv = qEnvironmentVariable("TARNWICK_BLACKLIST_TIME_MAX").toLongLong();
            return qMax(fromEnv > 0 ? fromEnv : qint64(86400), blacklistTimeMin());
        }();
        return value;
    }

    // Picks the statuses that a composite remembers and hands to its parent. Conflict,
    // FileNameClash and FileNameInvalid are not among them, so a composite whose children end that
    // way still finishes as Success.
    bool isErrorStatus(SyncFileItem::Status status)
    {
        return status == SyncFileItem::FatalError || status == SyncFileItem::NormalError || status == SyncFileItem::SoftError
            || status == SyncFileItem::DetailError || status == SyncFileItem::BlacklistedError;
    }

    // Derives the next entry from the previous one for the same file: the retry count goes up by
    // one and the ignore time grows fivefold, after which the HTTP code and the status may
    // override that time.
    SyncJournalErrorBlacklistRecord createBlacklistEntry(const SyncJournalErrorBlacklistRecord &old, const SyncFileItem &item)
    {
        SyncJournalErrorBlacklistRecord entry;
        entry._retryCount = old._retryCount + 1;
        entry._errorString = item._errorString;
        entry._lastTryModtime = item._modtime;
        entry._lastTryEtag = item._etag;
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
        entry._renameTarget = item._renameTarget;
        entry._requestId = item._requestId;
        entry._file = item._file;
        entry._errorCategory = SyncJournalErrorBlacklistRecord::Normal;

        // With the default bounds, an old duration of 0 stays 0 here and is raised to 25 below.
        // Further failures then give 125, 625, 3125, 15625 and 78125, and the next product,
        // 390625, is cut to 86400.
        entry._ignoreDuration = old._ignoreDuration * 5;
        if (item._httpStatusCode == 403) {
            qCWarning(lcPropagator) << "Probably firewall error: " << item._httpStatusCode << ", blacklisting up to 1h only";
            // An old duration of 3125 would give 15625 here and is held at 3600. A configured
            // minimum above one hour still wins, because the bound is applied afterwards.
            entry._ignoreDuration = qMin(entry._ignoreDuration, qint64(60 * 60));
        } else if (item._httpStatusCode == 413 || item._httpStatusCode == 415) {
            qCWarning(lcPropagator) << "Fatal Error condition" << item._httpStatusCode << ", maximum blacklist ignore time!";
            entry._ignoreDuration = blacklistTimeMax();
        }
        // This has to come before the soft error case: applied after it, the bound would lift the
        // 0 back to the minimum. A stored 0 also means that a later normal error starts again from
        // the minimum.
        entry._ignoreDuration = qBound(blacklistTimeMin(), entry._ignoreDuration, blacklistTimeMax());

        // A soft error is retried on the next run; it is only counted.
        if (item._status == SyncFileItem::SoftError)
            entry._ignoreDuration = 0;
        if (item._httpStatusCode == 507)
            entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
        return entry;
    }

    // What the account's client status report counts for a finished item, if anything.
    std::optional<ClientStatusReportingStatus> clientStatusFor(const SyncFileItem &item)
    {
        // Name problems are decided first, whatever the HTTP code. After them the direction and
        // the code decide, and nullopt means that nothing is counted.
        const bool upload = item._direction == SyncFileItem::Up;
        if (item._status == SyncFileItem::FileNameClash) {
            if (upload)
                return std::nullopt;
            return ClientStatusReportingStatus::DownloadInvalidCharacters;
        }
        if (item._status == SyncFileItem::FileNameInvalid)
            return ClientStatusReportingStatus::DownloadInvalidCharacters;

        // A code of 0 is an item without an HTTP result, so a purely local failure is not counted
        // as a server error.
        const int code = item._httpStatusCode;
        if (code == 0 || code == 200 || code == 201 || code == 204)
            return std::nullopt;
        if (!upload)
            return ClientStatusReportingStatus::DownloadServerError;
        // A virus report needs both texts: the exception name must contain UnsupportedMediaType
        // and the message must mention a virus in any letter case. A 415 upload without such a
        // message falls through to UploadServerError.
        if ((code == 400 || code == 415) && !item._serverExceptionName.isEmpty() && !item._serverExceptionMessage.isEmpty()
            && item._serverExceptionName.contains(QLatin1String("UnsupportedMediaType"))
            && item._serverExceptionMessage.contains(QLatin1String("virus"), Qt::CaseInsensitive))
            return ClientStatusReportingStatus::UploadVirusDetected;
        return ClientStatusReportingStatus::UploadServerError;
    }

    // Brings the journal's blacklist in line with a failed item and may change the item's status.
    // done() therefore reads the status again afterwards instead of relying on the one it was
    // given.
    void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item)
    {
        const SyncJournalErrorBlacklistRecord oldEntry = journal->errorBlacklistEntry(item._file);
        // Without the item's own flag, only normal, soft and detail errors that carry an HTTP code
        // qualify. A local failure with code 0, or a fatal error, is blacklisted only when the
        // flag is set.
        const bool mayBlacklist = item._mayBlacklistError
            || ((item._status == SyncFileItem::NormalError || item._status == SyncFileItem::SoftError
                    || item._status == SyncFileItem::DetailError)
                && item._httpStatusCode != 0);
        // Dropping the old entry keeps its retry count and ignore time from feeding into a later
        // failure that does qualify.
        if (!mayBlacklist) {
            if (oldEntry.isValid())
                journal->wipeErrorBlacklistEntry(item._file);
            return;
        }

        const SyncJournalErrorBlacklistRecord newEntry = createBlacklistEntry(oldEntry, item);
        journal->setErrorBlacklistEntry(newEntry);

        // A first failure keeps its own status, since the item was not yet blacklisted. Only a
        // repeated one with a real ignore time is reported as BlacklistedError.
        if (item._isInErrorBlacklist && newEntry._ignoreDuration > 0) {
            item._status = SyncFileItem::BlacklistedError;
            qCInfo(lcPropagator) << "blacklisting " << item._file << " for " << newEntry._ignoreDuration << ", retry count "
                                 << newEntry._retryCount;
        } else if (item._status == SyncFileItem::SoftError && newEntry._retryCount > 1) {
            // Soft errors have an ignore time of 0, so they skip the branch above. With a stored
            // count of 1 the new count is 2 and the item is reported as a normal error. The entry
            // written above keeps its 0, so the item is still not held back.
            qCWarning(lcPropagator) << "escalating soft error on " << item._file << " to normal error, " << item._httpStatusCode;
            item._status = SyncFileItem::NormalError;
        }
    }
}

// The propagator is the QObject parent, so a job that is never started or finished is deleted with
// it at the latest.
PropagatorJob::PropagatorJob(TarnwickPropagator *propagator)
    : QObject(propagator)
    , _propagator(propagator)
{
}

// The base has nothing to stop, but it must still answer an asynchronous abort: a composite counts
// one abortFinished() for each started child and would otherwise wait forever.
void PropagatorJob::abort(PropagatorJob::AbortType abortType)
{
    if (abortType == AbortType::Asynchronous)
        Q_EMIT abortFinished();
}

// Separates a connection that dropped or failed temporarily, NetworkError, from the other listed
// failures, GenericError. The switch has no default label, so a compiler that checks enum switches
// can point out a value that is not handled.
ErrorCategory PropagatorJob::errorCategoryFromNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::NoError:
        return ErrorCategory::NoError;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return ErrorCategory::NetworkError;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return ErrorCategory::GenericError;
    }
    return ErrorCategory::NoError;
}

PropagatorCompositeJob::PropagatorCompositeJob(TarnwickPropagator *propagator)
    : PropagatorJob(propagator)
{
}

// The job stays a QObject child of the propagator; the composite only lists it here and schedules
// its deletion once it has finished.
void PropagatorCompositeJob::appendJob(PropagatorJob *job)
{
    job->setAssociatedComposite(this);
    _waitingJobs.append(job);
}

// Starts at most one item job per call and returns true if it did. Started children are asked
// first, in order, so a running subfolder is filled before the next sibling begins. False means
// that nothing can start now, not that the composite is finished.
bool PropagatorCompositeJob::scheduleSelfOrChild()
{
    if (_state == Finished)
        return false;
    if (_state == NotYetStarted)
        _state = Running;

    // Copied: a sub-job may finish, and leave the list, while it is asked.
    const auto startedJobs = _startedJobs;
    for (PropagatorJob *runningJob : startedJobs) {
        TWC_ASSERT(runningJob->_state == Running);
        if (possiblyRunNextJob(runningJob))
            return true;
        // Nothing after a job that must finish first may start.
        if (runningJob->parallelism() == WaitForFinished)
            return false;
    }

    // Tasks become jobs one at a time and only when no ready job is waiting, so appended jobs go
    // before tasks. A task for which no job is created is dropped and the loop tries the next one.
    while (_waitingJobs.isEmpty() && !_waitingTasks.isEmpty()) {
        const SyncFileItemPtr nextTask = _waitingTasks.takeFirst();
        if (PropagatorJob *job = propagator()->createJob(nextTask)) {
            appendJob(job);
            break;
        }
        qCWarning(lcPropagator) << "Useless task found for file" << nextTask->destination() << "instruction"
                                << nextTask->_instruction;
    }

    if (!_waitingJobs.isEmpty()) {
        PropagatorJob *nextJob = _waitingJobs.takeFirst();
        // The child goes on the list before it is asked to run, because it may finish during that
        // call and slotSubJobFinished() must find it there to remove it.
        _startedJobs.append(nextJob);
        return possiblyRunNextJob(nextJob);
    }

    // Never inside the caller's pass: the parent learns of the end through the event loop.
    if (_waitingTasks.isEmpty() && _startedJobs.isEmpty())
        QMetaObject::invokeMethod(this, &PropagatorCompositeJob::finalize, Qt::QueuedConnection);
    return false;
}

// Connects a child just once, before its first start. Running composites come through here again
// on later passes, and a second connection would deliver their finished() twice.
bool PropagatorCompositeJob::possiblyRunNextJob(PropagatorJob *next)
{
    if (next->_state == NotYetStarted)
        connect(next, &PropagatorJob::finished, this, &PropagatorCompositeJob::slotSubJobFinished);
    return next->scheduleSelfOrChild();
}

// Takes a finished child off the list and then either asks for more work or ends the composite. It
// relies on sender(), so it works only as a slot and not as a plain call.
void PropagatorCompositeJob::slotSubJobFinished(SyncFileItem::Status status)
{
    auto *subJob = qobject_cast<PropagatorJob *>(sender());
    TWC_ASSERT(subJob);

    // Both flags only ever go from false to true here, so once both are set there is nothing left
    // to learn from further children.
    if (subJob && !(_nameClashInSubtree && _invalidNameInSubtree)) {
        SyncFileItemPtr item;
        if (auto *directory = qobject_cast<PropagateDirectory *>(subJob))
            item = directory->_item;
        else if (auto *ignore = qobject_cast<PropagateIgnoreJob *>(subJob))
            item = ignore->_item;
        if (item) {
            // A folder's item also carries what was found below it, which is how a clash several
            // levels down climbs up one folder at a time.
            _nameClashInSubtree = _nameClashInSubtree || item->_status == SyncFileItem::FileNameClash || item->_hasCaseClashChild;
            _invalidNameInSubtree =
                _invalidNameInSubtree || item->_status == SyncFileItem::FileNameInvalid || item->_hasInvalidNameChild;
        }
    }

    if (subJob) {
        // Deletion is deferred because the child is still inside its own finished() signal, and
        // done() goes on using the item after that signal returns.
        subJob->deleteLater();
        _startedJobs.removeOne(subJob);
    }

    // The latest error replaces an earlier one, and a later success does not clear it.
    if (isErrorStatus(status))
        _lastErrorStatus = status;

    if (!_waitingJobs.isEmpty() || !_waitingTasks.isEmpty() || !_startedJobs.isEmpty()) {
        propagator()->scheduleNextJob();
        return;
    }
    // The queued finalize() may have ended the composite already; the check keeps finished() from
    // being emitted a second time.
    if (_state != Finished) {
        _state = Finished;
        Q_EMIT finished(finalStatus());
    }
}

void PropagatorCompositeJob::finalize()
{
    // Several scheduling passes can each queue this call before the event loop runs; the first one
    // ends the composite and the rest return here.
    if (_state == Finished)
        return;
    _state = Finished;
    Q_EMIT finished(finalStatus());
}

SyncFileItem::Status PropagatorCompositeJob::finalStatus() const
{
    return _lastErrorStatus == SyncFileItem::NoStatus ? SyncFileItem::Success : _lastErrorStatus;
}

// One started child that must run alone makes the whole composite block its later siblings, and
// through nested composites this reaches the top. Waiting children do not count until they are
// started.
PropagatorJob::JobParallelism PropagatorCompositeJob::parallelism() const
{
    for (const PropagatorJob *job : _startedJobs) {
        if (job->parallelism() == WaitForFinished)
            return WaitForFinished;
    }
    return FullParallelism;
}

// Sums over the started children only; what the waiting jobs and tasks will need is not included.
qint64 PropagatorCompositeJob::committedDiskSpace() const
{
    qint64 needed = 0;
    for (const PropagatorJob *job : _startedJobs)
        needed += job->committedDiskSpace();
    return needed;
}

void PropagatorCompositeJob::abort(PropagatorJob::AbortType abortType)
{
    if (_startedJobs.isEmpty()) {
        if (abortType == AbortType::Asynchronous)
            Q_EMIT abortFinished();
        return;
    }
    // Set before the loop because a child may answer inside its abort() call. With three children
    // that answer at once, the count runs 3, 2, 1, 0 and abortFinished() is sent once; counting up
    // inside the loop would send it after the first.
    _pendingAborts = int(_startedJobs.size());
    // Copied: a synchronous abort may finish a sub-job and take it off the list.
    const auto startedJobs = _startedJobs;
    for (PropagatorJob *job : startedJobs) {
        if (abortType == AbortType::Asynchronous)
            connect(job, &PropagatorJob::abortFinished, this, &PropagatorCompositeJob::slotSubJobAbortFinished);
        job->abort(abortType);
    }
}

void PropagatorCompositeJob::slotSubJobAbortFinished()
{
    if (--_pendingAborts == 0)
        Q_EMIT abortFinished();
}

PropagateItemJob::PropagateItemJob(TarnwickPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
{
    // Jobs inside encrypted folders never run beside their siblings.
    _parallelism = (_item->isEncrypted() || hasEncryptedAncestor()) ? WaitForFinished : FullParallelism;
}

// Without this the propagator's active list would keep a pointer to a deleted job.
PropagateItemJob::~PropagateItemJob()
{
    if (propagator())
        propagator()->_activeJobList.removeAll(this);
}

// Writes the item's metadata and turns a failure into done(). On false the job has already
// finished, so the caller must return without calling done() itself.
bool PropagateItemJob::updateMetadataOrFinish(const SyncFileItem &item, Vfs::UpdateMetadataTypes updateType)
{
    const auto result = propagator()->updateMetadata(item, updateType);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::GenericError);
        return false;
    }
    // A file in use is a passing condition, so it ends as a soft error, while a failure without
    // any result is fatal and aborts the whole run in done().
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item._file), ErrorCategory::GenericError);
        return false;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Error) {
        done(SyncFileItem::SoftError, tr("Could not update the placeholder %1").arg(item._file),
            ErrorCategory::GenericError);
        return false;
    }
    // In the same commit as the item's own record: a run killed before done() leaves no
    // placeholder's record beside it.
    propagator()->dropPlaceholderRecordTakenBy(item);
    return true;
}

void PropagateItemJob::abortNetworkJob(AbstractNetworkJob *job, PropagatorJob::AbortType abortType)
{
    // Aborting a QNetworkReply also emits its finished() signal, so handlers of that reply may run
    // before abortFinished() is sent below.
    if (job && job->reply())
        job->reply()->abort();
    if (abortType == AbortType::Asynchronous)
        Q_EMIT abortFinished();
}

// The constructor uses this to choose the parallelism, so _item must be set by then. With no
// journal or no matching record the item counts as not encrypted.
bool PropagateItemJob::hasEncryptedAncestor() const
{
    SyncJournalDb *journal = propagator() ? propagator()->journal() : nullptr;
    if (!journal)
        return false;
    SyncJournalFileRecord record;
    return journal->findEncryptedAncestorForRecord(_item->_file, &record) && record.isValid()
        && record._e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
}

bool PropagateItemJob::scheduleSelfOrChild()
{
    if (_state != NotYetStarted)
        return false;
    qCInfo(lcPropagator) << "Starting" << _item->_instruction << "propagation of" << _item->destination() << "by" << this;
    // Set before start() is invoked: in the same thread that call is direct, so the job may
    // already be Finished when it returns, and a later assignment would overwrite that state.
    _state = Running;
    QMetaObject::invokeMethod(this, "start");
    return true;
}

// Ends the item job: settles status and message, updates the journal, then tells the propagator
// and the parent. The order matters, since the restoration, abort and blacklist steps can each
// replace the status that the following steps read.
void PropagateItemJob::done(SyncFileItem::Status statusArg, const QString &errorString, ErrorCategory category)
{
    _state = Finished;
    _item->_status = statusArg;

    // Counted from the status as it was passed in, before a restoration, an abort or the blacklist
    // changes it.
    if (const auto clientStatus = clientStatusFor(*_item); clientStatus && propagator()->account())
        propagator()->account()->reportClientStatus(*clientStatus);

    // A restoration that worked gets its own status. One that failed appends to the message
    // already there, so the reason for restoring is kept. Other items keep an existing message and
    // take the new one only if they have none.
    if (_item->_isRestoration) {
        if (_item->_status == SyncFileItem::Success || _item->_status == SyncFileItem::Conflict)
            _item->_status = SyncFileItem::Restoration;
        else
            _item->_errorString += tr("; Restoration Failed: %1").arg(errorString);
    } else if (_item->_errorString.isEmpty()) {
        _item->_errorString = errorString;
    }

    // Failures of items that finish during an abort are not failures of their own.
    if (propagator()->_abortRequested
        && (_item->_status == SyncFileItem::NormalError || _item->_status == SyncFileItem::FatalError))
        _item->_status = SyncFileItem::SoftError;

    SyncJournalDb *journal = propagator()->journal();
    switch (_item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
        if (journal) {
            blacklistUpdate(journal, *_item);
            // Once the moved file's own record is gone, the old record would make it look
            // unchanged and let the next run replace it. Without a record both sides are new.
            if (_item->_otherFileMovedHere)
                journal->deleteFileRecord(_item->_file);
        }
        propagator()->relistPlaceholderNotTakenBy(*_item);
        break;
    case SyncFileItem::Restoration:
    case SyncFileItem::Success:
        // A renamed item may have been blacklisted under its old name: after a move from a.txt to
        // b.txt the entries of both paths are removed.
        if (_item->_isInErrorBlacklist && journal) {
            journal->wipeErrorBlacklistEntry(_item->_file);
            if (!_item->_originalPath.isEmpty() && _item->_originalPath != _item->_file)
                journal->wipeErrorBlacklistEntry(_item->_originalPath);
        }
        break;
    default:
        break;
    }

    // A conflict counts as having taken place, although the switch above leaves its blacklist
    // entry alone.
    const bool tookPlace = _item->_status == SyncFileItem::Success || _item->_status == SyncFileItem::Restoration
        || _item->_status == SyncFileItem::Conflict;
    if (tookPlace)
        propagator()->dropPlaceholderRecordTakenBy(*_item);

    const auto status = _item->_status;
    if (status != SyncFileItem::FatalError && status != SyncFileItem::NormalError && status != SyncFileItem::SoftError
        && _item->_errorString.isEmpty()) {
        qCInfo(lcPropagator) << "Completed propagation of" << _item->destination() << "by" << this << "with status" << status;
    } else {
        qCWarning(lcPropagator) << "Could not complete propagation of" << _item->destination() << "by" << this
                                << "with status" << status << "and error:" << _item->_errorString;
    }

    // The propagator's listeners hear of the item before finished() reaches the parent composite,
    // which removes this job and may schedule the next one.
    Q_EMIT propagator()->itemCompleted(_item, category);
    Q_EMIT finished(_item->_status);

    // Comes last, when a parent composite has already taken this job off its list, so the abort
    // does not come back to it.
    if (_item->_status == SyncFileItem::FatalError)
        propagator()->abort();
}

// Ends this job with the outcome of the restore job it started. The restore job's message is taken
// over and cleared there, so that it is reported by this item instead.
void PropagateItemJob::slotRestoreJobFinished(SyncFileItem::Status status)
{
    TWC_ASSERT_RETURN(_restoreJob, );
    QString message;
    if (_restoreJob->_item->_isRestoration)
        message = _restoreJob->_item->_errorString;
    _restoreJob->_item->_isRestoration = true;
    _restoreJob->_item->_errorString.clear();

    // Even a successful restore ends as a soft error, because the change this job stood for was
    // undone and not carried out.
    if (status == SyncFileItem::Conflict || status == SyncFileItem::Restoration || status == SyncFileItem::Success) {
        done(SyncFileItem::SoftError, message, ErrorCategory::GenericError);
    } else {
        done(status, tr("A file or folder was removed from a read only share, but restoring failed: %1").arg(message),
            ErrorCategory::GenericError);
    }
}

} // namespace TWC
