// The account's dealings with single outside parties: the app password in the
// keychain, the app token on the server, the direct-editing apps and the
// bookkeeping of running file-lock requests.

#include "account.h"

#include "creds/abstractcredentials.h"
#include "creds/keychainbackend.h"
#include "jsonapijob.h"
#include "lockfilejobs.h"
#include "networkjobs.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "theme.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace TWC {

namespace {
    const char appPasswordKeySuffixC[] = "_app-password";
}

// One key for writing, reading and deleting: the user id is what the entry was
// written under, whatever login name the credentials carry.
QString Account::appPasswordKeychainKey() const
{
    const QString user = davUser();
    if (user.isEmpty() || _url.isEmpty())
        return QString();
    return AbstractCredentials::keychainKey(_url.toString(), user + QLatin1String(appPasswordKeySuffixC), _id);
}

void Account::writeAppPasswordOnce(QString appPassword)
{
    if (_wroteAppPassword)
        return;
    if (_id.isEmpty() || appPassword.isEmpty())
        return;
    const QString key = appPasswordKeychainKey();
    if (key.isEmpty())
        return;

    KeychainBackend::instance()->writeEntry(Theme::instance()->appName(), key, appPassword.toUtf8(), this,
        [this](const KeychainBackend::Result &result) {
            if (result.error != QKeychain::NoError)
                qCWarning(lcAccount) << "Unable to store appPassword in keychain" << result.errorString;
            else
                qCInfo(lcAccount) << "appPassword stored in keychain";
            // A failed write is not tried again during this run either.
            _wroteAppPassword = true;
        });
}

void Account::retrieveAppPassword()
{
    const QString key = appPasswordKeychainKey();
    if (key.isEmpty()) {
        QMetaObject::invokeMethod(this, [this] { Q_EMIT appPasswordRetrieved(QString()); }, Qt::QueuedConnection);
        return;
    }
    KeychainBackend::instance()->readEntry(Theme::instance()->appName(), key, this,
        [this](const KeychainBackend::Result &result) {
            if (result.error == QKeychain::NoError && !result.data.isEmpty())
                qCDebug(lcAccount) << "Found appPassword";
            Q_EMIT appPasswordRetrieved(QString::fromUtf8(result.data));
        });
}

void Account::deleteAppPassword()
{
    const QString key = appPasswordKeychainKey();
    if (key.isEmpty()) {
        qCDebug(lcAccount) << "appPassword is empty";
        return;
    }
    KeychainBackend::instance()->deleteEntry(Theme::instance()->appName(), key, this,
        [this](const KeychainBackend::Result &result) {
            if (result.error == QKeychain::NoError)
                qCInfo(lcAccount) << "appPassword deleted from keychain";
            else if (result.error == QKeychain::EntryNotFound)
                qCInfo(lcAccount) << "no appPassword entry found";
            else
                qCWarning(lcAccount) << "Unable to delete appPassword from keychain" << result.errorString;
            _wroteAppPassword = false;
        });
}

void Account::deleteAppToken()
{
    // An OCS request like any other: a server that insists on the header must not keep the token.
    const QMap<QByteArray, QByteArray> headers{{"OCS-APIREQUEST", "true"}};
    auto job = new DeleteJob(sharedFromThis(), concatEncodedUrlPath(_url, QStringLiteral("/ocs/v2.php/core/apppassword")),
        headers);
    connect(job, &SimpleFileJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const int httpCode = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if (httpCode == 200)
            qCInfo(lcAccount) << "AppToken for user: " << displayName() << " has been removed.";
        else
            qCWarning(lcAccount) << "AppToken remove failed for user: " << displayName() << " with code: " << httpCode;
    });
    job->start();
}

void Account::fetchDirectEditors(const QUrl &editorsUrl, const QString &editorsEtag)
{
    if (editorsUrl.isEmpty() || editorsEtag.isEmpty())
        return;
    auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing"));
    connect(job, &JsonApiJob::jsonReceived, this, &Account::slotDirectEditingRecieved);
    job->start();
}

void Account::slotDirectEditingRecieved(const QJsonDocument &json)
{
    const QJsonObject editors = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject()
        .value(QLatin1String("editors")).toObject();
    for (auto it = editors.constBegin(); it != editors.constEnd(); ++it) {
        const QJsonObject editor = it.value().toObject();
        const QString id = editor.value(QLatin1String("id")).toString();
        const QString name = editor.value(QLatin1String("name")).toString();
        if (id.isEmpty() || name.isEmpty())
            continue;
        // The capabilities only point at their editors; the account keeps them alive.
        auto directEditor = new DirectEditor(id, name, this);
        for (const QJsonValue &mimeType : editor.value(QLatin1String("mimetypes")).toArray())
            directEditor->addMimetype(mimeType.toString().toLatin1());
        for (const QJsonValue &mimeType : editor.value(QLatin1String("optionalMimetypes")).toArray())
            directEditor->addOptionalMimetype(mimeType.toString().toLatin1());
        _capabilities.addDirectEditor(directEditor);
    }
}

void Account::setLockFileState(const QString &pathOnServer, const QString &remoteRootWithSlash, const QString &localRootPath,
    const QString &etag, SyncJournalDb *const journal, const SyncFileItem::LockStatus lockStatus,
    const SyncFileItem::LockOwnerType lockOwnerType)
{
    QList<SyncFileItem::LockStatus> &running = _lockStatusChangeInprogress[pathOnServer];
    if (running.contains(lockStatus)) {
        qCWarning(lcAccount) << "Already running a job with lockStatus:" << lockStatus << " for: " << pathOnServer;
        return;
    }
    running.append(lockStatus);

    auto job = new LockFileJob(sharedFromThis(), journal, pathOnServer, remoteRootWithSlash, localRootPath, etag, lockStatus,
        lockOwnerType);
    connect(job, &LockFileJob::finishedWithoutError, this, [this, pathOnServer, lockStatus] {
        removeLockStatusChangeInprogress(pathOnServer, lockStatus);
        Q_EMIT lockFileSuccess();
    });
    connect(job, &LockFileJob::finishedWithError, this,
        [this, pathOnServer, lockStatus](int httpErrorCode, const QString &errorString, const QString &lockOwnerName) {
            removeLockStatusChangeInprogress(pathOnServer, lockStatus);
            const QString fileName = pathOnServer.mid(1);
            QString message;
            if (httpErrorCode == LockFileJob::LOCKED_HTTP_ERROR_CODE)
                message = tr("File %1 is already locked by %2.").arg(fileName, lockOwnerName);
            else if (lockStatus == SyncFileItem::LockStatus::LockedItem)
                message = tr("Lock operation on %1 failed with error %2").arg(fileName, errorString);
            else
                message = tr("Unlock operation on %1 failed with error %2").arg(fileName, errorString);
            Q_EMIT lockFileError(message);
        });
    job->start();
}

void Account::removeLockStatusChangeInprogress(const QString &pathOnServer, SyncFileItem::LockStatus lockStatus)
{
    const auto it = _lockStatusChangeInprogress.find(pathOnServer);
    if (it == _lockStatusChangeInprogress.end())
        return;
    it->removeAll(lockStatus);
    if (it->isEmpty())
        _lockStatusChangeInprogress.erase(it);
}

SyncFileItem::LockStatus Account::fileLockStatus(SyncJournalDb *const journal, const QString &relativePath) const
{
    SyncJournalFileRecord record;
    if (journal && journal->getFileRecord(relativePath, &record) && record._lockstate._locked)
        return SyncFileItem::LockStatus::LockedItem;
    return SyncFileItem::LockStatus::UnlockedItem;
}

bool Account::fileCanBeUnlocked(SyncJournalDb *const journal, const QString &relativePath) const
{
    SyncJournalFileRecord record;
    if (!journal || !journal->getFileRecord(relativePath, &record))
        return false;

    const auto &lock = record._lockstate;
    switch (static_cast<SyncFileItem::LockOwnerType>(lock._lockOwnerType)) {
    case SyncFileItem::LockOwnerType::AppLock:
        qCWarning(lcAccount) << relativePath << "cannot be unlocked: app lock";
        return false;
    case SyncFileItem::LockOwnerType::UserLock:
        if (lock._lockOwnerId != sharedFromThis()->davUser()) {
            qCWarning(lcAccount) << relativePath << "cannot be unlocked: user lock from" << lock._lockOwnerId;
            return false;
        }
        return true;
    case SyncFileItem::LockOwnerType::TokenLock:
        if (lock._lockToken.isEmpty()) {
            qCWarning(lcAccount) << relativePath << "cannot be unlocked: token lock without known token";
            return false;
        }
        return true;
    }
    return true;
}

} // namespace TWC
