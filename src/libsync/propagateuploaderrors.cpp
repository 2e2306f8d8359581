// Server refusals of an upload: one reading for every upload protocol.

#include "propagateupload.h"

#include "account.h"
#include "capabilities.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QFileInfo>
#include <QNetworkReply>

namespace TWC {

void PropagateUploadFileCommon::checkResettingErrors()
{
    const int code = _item->_httpStatusCode;
    if (code != 412 && !propagator()->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(code))
        return;

    SyncJournalDb *journal = propagator()->journal();
    SyncJournalDb::UploadInfo info = journal->getUploadInfo(_item->_file);
    info._errorCount += 1;
    if (info._errorCount > 3) {
        qCInfo(lcPropagateUpload) << "Reset transfer of" << _item->_file << "due to repeated error" << code;
        info = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcPropagateUpload) << "Error count for maybe-reset error" << code << "on file" << _item->_file << "is"
                                  << info._errorCount;
    }
    journal->setUploadInfo(_item->_file, info);
    journal->commit(QStringLiteral("Upload info"));
}

void PropagateUploadFileCommon::commonErrorHandling(AbstractNetworkJob *job)
{
    QByteArray replyContent;
    QString errorString = job->errorStringParsingBody(&replyContent);
    qCWarning(lcPropagateUpload) << replyContent;

    if (_item->_httpStatusCode == 412) {
        // The server file changed since discovery: look at it again.
        propagator()->journal()->schedulePathForRemoteDiscovery(_item->_file);
        propagator()->_anotherSyncNeeded = true;
    }

    checkResettingErrors();

    SyncFileItem::Status status = classifyError(job->reply()->error(), _item->_httpStatusCode,
        &propagator()->_anotherSyncNeeded, replyContent);

    if (_item->_httpStatusCode == 507) {
        // The folder is full: nothing of at least this size goes in during this run.
        const QString folder = QFileInfo(_item->_file).path();
        auto &quota = propagator()->_remainingQuota;
        const qint64 limit = _fileToUpload._size - 1;
        if (quota.contains(folder))
            quota[folder] = qMin(quota.value(folder), limit);
        else
            quota.insert(folder, limit);
        errorString = tr("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(_fileToUpload._size));
        Q_EMIT propagator()->insufficientRemoteStorage();
        status = SyncFileItem::DetailError;
    } else if (_item->_httpStatusCode == 400) {
        if (job->errorStringParsingBodyException(replyContent).endsWith(QLatin1String("\\InvalidPath"))) {
            errorString = tr("Unable to upload an item with invalid characters");
            status = SyncFileItem::FileNameInvalidOnServer;
        }
    }

    // A file that got shorter while its body went out is no fault of the network or the
    // server, and must not stop the run: the next run sends what the file holds then.
    if (const auto *put = qobject_cast<PUTFileJob *>(job)) {
        const auto *device = qobject_cast<const UploadDevice *>(put->device());
        if (device && device->sourceEndedEarly()) {
            status = SyncFileItem::SoftError;
            errorString = tr("Local file changed during sync.");
            propagator()->_anotherSyncNeeded = true;
        }
    }

    if (!_abortInProgress) {
        abort(AbortType::Synchronous);
        done(status, errorString);
    }
}

} // namespace TWC
