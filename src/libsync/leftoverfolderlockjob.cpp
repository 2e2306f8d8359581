#include "leftoverfolderlockjob.h"

#include "account.h"
#include "clientsideencryptionjobs.h"
#include "networkjobs.h"
#include "syncjournaldb.h"

#include <QNetworkReply>

namespace TWC {

Q_LOGGING_CATEGORY(lcLeftoverFolderLock, "quillmere.sync.engine.leftoverlock", QtInfoMsg)

namespace {
// The authentication tag closes every encrypted file.
constexpr qsizetype tagSize = 16;
} // namespace

LeftoverFolderLockJob::LeftoverFolderLockJob(const AccountPtr &account, SyncJournalDb *journal,
    const QByteArray &folderId, const QByteArray &token, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _folderId(folderId)
    , _token(token)
{
}

void LeftoverFolderLockJob::start()
{
    const auto upload = _journal ? _journal->e2EeLockedUpload(_folderId) : std::nullopt;
    if (upload && upload->tag.isEmpty()) {
        removeNewFolder(upload->remotePath);
        return;
    }
    if (!upload || upload->tag.size() != tagSize) {
        unlock(true);
        return;
    }
    // Only the end of the file is needed: it is the tag of the version it holds.
    auto *job = new SimpleFileJob(_account, upload->remotePath, this);
    connect(job, &SimpleFileJob::finishedSignal, this,
        [this, tag = upload->tag](QNetworkReply *reply) { checkedServerFile(reply, tag); });
    QNetworkRequest request;
    request.setRawHeader("Range", "bytes=-" + QByteArray::number(tagSize));
    job->startRequest("GET", request);
}

void LeftoverFolderLockJob::checkedServerFile(QNetworkReply *reply, const QByteArray &tag)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200 || status == 206) {
        const bool arrived = reply->readAll().right(tagSize) == tag;
        qCInfo(lcLeftoverFolderLock) << "Folder" << _folderId << "was left locked for an upload that"
                                     << (arrived ? "arrived: keeping its metadata" : "did not arrive: rolling back");
        unlock(!arrived);
        return;
    }
    if (status == 404 || status == 416) {
        qCInfo(lcLeftoverFolderLock) << "Folder" << _folderId << "was left locked for an upload that did not arrive";
        unlock(true);
        return;
    }
    // Either choice could leave a file the metadata does not decrypt: nothing is done until the server answers.
    qCWarning(lcLeftoverFolderLock) << "Could not read the file the lock of folder" << _folderId
                                    << "was held for, keeping the lock:" << status << reply->errorString();
    finish();
}

void LeftoverFolderLockJob::removeNewFolder(const QString &remotePath)
{
    // The rollback drops the new folder's entry. The folder itself is still empty and not yet encrypted:
    // left in place it would come back to every device under its server name, as a folder whose content
    // nobody encrypts.
    auto *job = new DeleteJob(_account, remotePath, {}, this);
    job->setFolderToken(_token);
    job->setSkipTrashbin(true);
    connect(job, &DeleteJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError && status != 404)
            qCWarning(lcLeftoverFolderLock) << "Could not remove the folder created under the lock of" << _folderId
                                            << status << reply->errorString();
        unlock(true);
    });
    job->start();
}

void LeftoverFolderLockJob::unlock(bool rollback)
{
    qCInfo(lcLeftoverFolderLock) << "start unlock job for folderId:" << _folderId;
    auto *job = new UnlockEncryptFolderApiJob(_account, _folderId, _token, _journal.data(), this);
    job->setShouldRollbackMetadataChanges(rollback);
    connect(job, &UnlockEncryptFolderApiJob::done, this, &LeftoverFolderLockJob::finish);
    job->start();
}

void LeftoverFolderLockJob::finish()
{
    Q_EMIT finished();
    deleteLater();
}

} // namespace TWC
