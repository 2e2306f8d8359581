// The checksum steps of a download: validation of the temporary file against
// the server's checksum, the server's recalculation on a mismatch, and the two
// shortcuts that keep a local file whose content already is the server's.

#include "propagatedownload.h"

#include "account.h"
#include "capabilities.h"
#include "filesystem.h"
#include "networkjobs.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>

namespace TWC {

// Reached once the temporary file's content is accepted, either by the validator or by
// processChecksumRecalculate after the server confirmed the sum. The checksum kept in the item is
// to be of the account's preferred type: if the transfer used another one, the file is read again
// to get it, otherwise the value at hand goes straight to contentChecksumComputed.
void PropagateDownloadFile::transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum)
{
    // Cleared before anything else, so that a later failure is not handled as that of a leftover
    // from an earlier run.
    _validatingLeftover = false;
    const AccountPtr account = propagator()->account();
    const QByteArray preferred = account ? account->capabilities().preferredUploadChecksumType() : QByteArray();
    if (preferred.isEmpty() || preferred == checksumType) {
        contentChecksumComputed(checksumType, checksum);
        return;
    }
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(preferred);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::contentChecksumComputed);
    computeChecksum->start(_tmpFile.fileName());
}

// Stores the checksum of the downloaded content in the item, then looks whether the local file
// might hold that content already. If so, the local file is summed in the same type and judged in
// localFileContentChecksumComputed; otherwise the download goes on to finalizeDownload.
void PropagateDownloadFile::contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    _item->_checksumHeader = makeChecksumHeader(checksumType, checksum);

    const QString fullPath = propagator()->fullLocalPath(_item->_file);
    SyncJournalFileRecord record;
    // A conflict is left out because the local file has changes of its own then. With a recorded
    // time of 1000, a listed time of 1000 and a changed ETag, the local file is compared; with a
    // listed time of 1005 it is simply replaced.
    if (_item->_instruction != TRELM_INSTRUCTION_CONFLICT && QFileInfo::exists(fullPath)
        && propagator()->journal()->getFileRecord(_item->_file, &record) && record.isValid()
        && _item->_modtime == record._modtime && _item->_etag != record._etag && _item->_type == ItemTypeFile) {
        auto *computeChecksum = new ComputeChecksum(this);
        computeChecksum->setChecksumType(checksumType);
        connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::localFileContentChecksumComputed);
        computeChecksum->start(fullPath);
        return;
    }
    finalizeDownload();
}

// Both headers carry type and sum, so they are equal only for the same type and the same sum. On a
// match the downloaded copy is dropped and just the metadata is brought up to date. An empty
// header proves nothing and counts as a difference.
void PropagateDownloadFile::localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (!_item->_checksumHeader.isEmpty() && makeChecksumHeader(checksumType, checksum) == _item->_checksumHeader) {
        // Only the server's ETag moved: the local file stays as it is.
        FileSystem::removeBelowRoot(propagator()->localPath(), _tmpFile.fileName());
        updateMetadata(false);
        return;
    }
    finalizeDownload();
}

// Ends the shortcut begun in startAfterIsEncryptedIsChecked, where the local file of a conflict
// was summed before anything was fetched. Different content leads to the normal download; equal
// content needs only its time and the journal adjusted.
void PropagateDownloadFile::conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    // Undoes the append made when the checksum was started. It has to come before startDownload,
    // since startGet appends the job again and slotGetFinished takes one entry off.
    propagator()->_activeJobList.removeOne(this);
    if (makeChecksumHeader(checksumType, checksum) != _item->_checksumHeader) {
        startDownload();
        return;
    }
    qCDebug(lcPropagateDownload) << _item->_file << "remote and local checksum match";
    const QString fullPath = propagator()->fullLocalPath(_item->_file);
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
        endWithInvalidModtime();
        return;
    }
    if (_item->_modtime != _item->_previousModtime) {
        qCDebug(lcPropagateDownload) << "setModTime" << fullPath << _item->_modtime;
        FileSystem::setModTime(propagator()->localPath(), fullPath, _item->_modtime);
        Q_EMIT propagator()->touchedFile(fullPath);
    }
    // The time is read back because a file system may store it more coarsely than it was set, and
    // the journal has to match what is really on disk.
    _item->_modtime = FileSystem::getModTime(fullPath);
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
        endWithInvalidModtime();
        return;
    }
    updateMetadata(false);
}

void PropagateDownloadFile::endWithInvalidModtime()
{
    done(SyncFileItem::NormalError,
        tr("File %1 has invalid modified time reported by server. Do not save it.").arg(QDir::toNativeSeparators(_item->_file)),
        ErrorCategory::GenericError);
}

// A failed validation has three outcomes: a leftover is discarded and fetched again, a mismatch is
// put to the server for recalculation where the account supports that, and other failures end the
// download.
void PropagateDownloadFile::slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType,
    const QByteArray &calculatedChecksum, ValidateChecksumHeader::FailureReason reason)
{
    if (_validatingLeftover) {
        // The leftover is not the file the server has now: fetch it afresh.
        qCInfo(lcPropagateDownload) << "Complete temporary file does not match, downloading again" << _item->_file;
        // The flag has to fall before startDownload: the fresh body may fail as well, and that
        // failure must take the path below instead of starting over endlessly. File and journal
        // entry go too, so that startDownload finds no part to resume.
        _validatingLeftover = false;
        FileSystem::removeBelowRoot(propagator()->localPath(), _tmpFile.fileName());
        propagator()->journal()->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        startDownload();
        return;
    }

    const AccountPtr account = propagator()->account();
    if (reason == ValidateChecksumHeader::ChecksumMismatch && account && account->isChecksumRecalculateRequestSupported()) {
        const QByteArray calculatedHeader = calculatedChecksumType + ':' + calculatedChecksum;
        const QString remotePath = propagator()->fullRemotePath(_isEncrypted ? _item->_e2eMangledName : _item->_file);
        auto *job = new SimpleFileJob(account, remotePath, this);
        connect(job, &SimpleFileJob::finishedSignal, this, [this, calculatedHeader, errMsg](QNetworkReply *reply) {
            processChecksumRecalculate(reply, calculatedHeader, errMsg);
        });
        qCWarning(lcPropagateDownload) << "Checksum validation has failed for file:" << remotePath
                                       << " Requesting checksum recalculation on the server...";
        QNetworkRequest request;
        // The server is asked for the type just calculated, so that its answer can be compared
        // with calculatedHeader as a whole.
        request.setRawHeader("X-Recalculate-Hash", calculatedChecksumType);
        job->startRequest("PATCH", request);
        return;
    }
    checksumValidateFailedAbortDownload(errMsg);
}

// Lets the body through only if the server's fresh sum equals the one calculated here, which shows
// that the body is what the server holds. A network error or another value ends the download with
// the message of the original failure.
void PropagateDownloadFile::processChecksumRecalculate(const QNetworkReply *reply, const QByteArray &originalChecksum,
    const QString &errorMessage)
{
    const QString url = reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    if (reply->error() != QNetworkReply::NoError) {
        qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << url
                                        << " Recalculation request has finished with error:" << reply->errorString();
        checksumValidateFailedAbortDownload(errorMessage);
        return;
    }
    const QByteArray received = reply->rawHeader("TW-Checksum");
    const QList<QByteArray> parts = received.split(':');
    // Type and sum are compared together. For "SHA1:ab" the parts are "SHA1" and "ab", which then
    // take the same way as a checksum validated at the first try.
    if (received == originalChecksum && parts.size() > 1) {
        transmissionChecksumValidated(parts.first(), parts.last());
        return;
    }
    qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << url << " "
                                    << "TW-Checksum"
                                    << " received is:" << received;
    checksumValidateFailedAbortDownload(errorMessage);
}

// The journal's download entry stays, but as its file is gone, prepareTemporaryFile begins an
// empty one under that name when the ETag is still the same. The soft error goes with a request
// for another run, which tries the download again.
void PropagateDownloadFile::checksumValidateFailedAbortDownload(const QString &errMsg)
{
    FileSystem::removeBelowRoot(propagator()->localPath(), _tmpFile.fileName());
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError, errMsg, ErrorCategory::GenericError);
}

} // namespace TWC
