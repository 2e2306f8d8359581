#include "leftoverfolderlockjob.h"

#include "account.h"
#include "clientsideencryptionjobs.h"
#include "davnamespaces.h"
#include "networkjobs.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QNetworkReply>

#include <memory>

namespace TWC {

Q_LOGGING_CATEGORY(lcLeftoverFolderLock, "quillmere.sync.engine.leftoverlock", QtInfoMsg)

namespace {
// The authentication tag closes every encrypted file.
constexpr qsizetype tagSize = 16;
} // namespace

void checkEncryptedVersionOnServer(const AccountPtr &account, const QString &remotePath, const QByteArray &tag,
    QObject *context, const std::function<void(std::optional<bool>)> &done)
{
    // Only the end of the file is needed: it is the tag of the version it holds. A server that
    // ignores the range sends the whole file, of which only the end is kept.
    auto *job = new SimpleFileJob(account, remotePath, context);
    auto tail = std::make_shared<QByteArray>();
    const auto keepTail = [tail](QNetworkReply *reply) {
        *tail += reply->readAll();
        if (tail->size() > tagSize)
            tail->remove(0, tail->size() - tagSize);
    };
    QObject::connect(job, &SimpleFileJob::finishedSignal, context, [tag, done, tail, keepTail](QNetworkReply *reply) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 200 || status == 206) {
            keepTail(reply);
            done(*tail == tag);
        } else if (status == 404 || status == 416) {
            done(false);
        } else {
            qCWarning(lcLeftoverFolderLock)
                << "Could not read the end of an encrypted file:" << status << reply->errorString();
            done(std::nullopt);
        }
    });
    QNetworkRequest request;
    request.setRawHeader("Range", "bytes=-" + QByteArray::number(tagSize));
    QNetworkReply *reply = job->startRequest("GET", request);
    QObject::connect(reply, &QNetworkReply::readyRead, job, [reply, keepTail] { keepTail(reply); });
}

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
        settleNewFolder(upload->remotePath);
        return;
    }
    if (!upload || upload->tag.size() != tagSize) {
        unlock(true);
        return;
    }
    checkEncryptedVersionOnServer(_account, upload->remotePath, upload->tag, this, [this](std::optional<bool> arrived) {
        if (!arrived) {
            // Either choice could leave a file the metadata does not decrypt: nothing is done until the
            // server answers.
            qCWarning(lcLeftoverFolderLock)
                << "Could not read the file the lock of folder" << _folderId << "was held for, keeping the lock";
            finish();
            return;
        }
        qCInfo(lcLeftoverFolderLock) << "Folder" << _folderId << "was left locked for an upload that"
                                     << (*arrived ? "arrived: keeping its metadata" : "did not arrive: rolling back");
        unlock(!*arrived);
    });
}

void LeftoverFolderLockJob::settleNewFolder(const QString &remotePath)
{
    auto *job = new LsColJob(_account, Utility::noLeadingSlashPath(remotePath));
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral(QM_DAV_NAMESPACE ":is-encrypted") });
    auto entries = std::make_shared<int>(0);
    auto encrypted = std::make_shared<bool>(false);
    connect(job, &LsColJob::directoryListingIterated, this,
        [entries, encrypted](const QString &, const QMap<QString, QString> &properties) {
            // The folder itself comes first.
            if (++*entries == 1)
                *encrypted = properties.value(QStringLiteral("is-encrypted")) == QLatin1String("1");
        });
    connect(job, &LsColJob::finishedWithoutError, this, [this, remotePath, entries, encrypted] {
        if (*entries <= 1 && !*encrypted) {
            removeNewFolder(remotePath);
            return;
        }
        // Only the unlock was lost: the run went on, made the folder encrypted or filled it, and the
        // metadata that names it stays.
        qCInfo(lcLeftoverFolderLock) << "Folder" << _folderId << "was left locked after its new folder was set up";
        unlock(false);
    });
    connect(job, &LsColJob::finishedWithError, this, [this](QNetworkReply *reply) {
        const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if (status == 404) {
            unlock(true);
            return;
        }
        qCWarning(lcLeftoverFolderLock) << "Could not list the folder created under the lock of" << _folderId
                                        << "keeping the lock:" << status;
        finish();
    });
    job->start();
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
