/*
 * Sends one LOCK or UNLOCK request and carries the server's answer into the sync journal. start()
 * picks the remote name and headers, and finished() sorts the outcome by HTTP status. Where the
 * body describes the lock, handleReply() parses it, updates the file's record and may make the
 * local file read-only. The journal is looked up by the path relative to the sync folder, while
 * the request may go to a different, mangled name.
 */
#include "lockfilejobs.h"

#include "accessmanager.h"
#include "account.h"
#include "capabilities.h"
#include "filesystembase.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QXmlStreamReader>

namespace TWC {

Q_LOGGING_CATEGORY(lcLockFileJob, "quillmere.sync.networkjob.lockfile", QtInfoMsg)

LockFileJob::LockFileJob(AccountPtr account, SyncJournalDb *journal, const QString &path, const QString &remoteRootPath,
    const QString &localRootPath, const QString &etag, SyncFileItem::LockStatus wantedLockState,
    SyncFileItem::LockOwnerType lockOwnerType, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _wantedLockState(wantedLockState)
    , _wantedLockOwnerType(lockOwnerType)
    , _remoteRootPath(remoteRootPath)
    , _localRootPath(localRootPath)
    , _etag(etag)
{
    // handleReply() joins this root and the relative path directly: without the slash,
    // "/home/docs" and "a.txt" would become "/home/docsa.txt".
    if (!_localRootPath.endsWith(QLatin1Char('/')))
        _localRootPath += QLatin1Char('/');
}

// Cuts the remote root off by length without comparing it, so path() must begin with that root:
// "/Docs/a.txt" under "/Docs/" gives "a.txt".
QString LockFileJob::relativePath() const
{
    return path().mid(_remoteRootPath.size());
}

void LockFileJob::start()
{
    QString remotePath = path();
    SyncJournalFileRecord record;
    // An end-to-end encrypted file is addressed by its mangled name below the remote root. Only
    // the local remotePath changes; path() keeps the plain name, which handleReply() needs to find
    // the same record again. Without a journal or a valid record the plain path is used.
    if (_journal && _journal->getFileRecord(relativePath(), &record) && record.isValid() && record.isE2eEncrypted()) {
        remotePath = _remoteRootPath + record.e2eMangledName();
        qCDebug(lcLockFileJob) << "will (un)lock e2ee file path=" << path() << " remotePath=" << remotePath;
    }

    qCInfo(lcLockFileJob) << "start with path:" << remotePath << "lock state:" << _wantedLockState
                          << "lock owner type:" << _wantedLockOwnerType;

    QNetworkRequest request;
    request.setRawHeader("X-User-Lock", "1");
    // The lock type is sent only to servers that announce support for it. An app lock adds no type
    // header even then.
    if (_account->capabilities().filesLockTypeAvailable()) {
        switch (_wantedLockOwnerType) {
        case SyncFileItem::LockOwnerType::UserLock:
            request.setRawHeader("X-User-Lock-Type", "0");
            break;
        case SyncFileItem::LockOwnerType::TokenLock:
            request.setRawHeader("X-User-Lock-Type", "2");
            break;
        case SyncFileItem::LockOwnerType::AppLock:
            break;
        }
    }

    QByteArray verb;
    switch (_wantedLockState) {
    case SyncFileItem::LockStatus::UnlockedItem:
        verb = "UNLOCK";
        break;
    case SyncFileItem::LockStatus::LockedItem:
        verb = "LOCK";
        // The etag is expected without quotes, as they are added here: abc is sent as "abc".
        // If-Match makes the LOCK conditional on the server still having that version; a mismatch
        // comes back as 412.
        request.setRawHeader("If-Match", QStringLiteral("\"%1\"").arg(_etag).toLatin1());
        break;
    }

    sendRequest(verb, makeDavUrl(remotePath), request);
    AbstractNetworkJob::start();
}

// Each path emits exactly one of the two result signals. The body is read for success, 423 and
// 412; other errors leave the journal record and the local file untouched.
bool LockFileJob::finished()
{
    qCInfo(lcLockFileJob) << (_wantedLockState == SyncFileItem::LockStatus::LockedItem ? "LOCK of" : "UNLOCK of")
                          << reply()->request().url().toString(QUrl::RemoveUserInfo) << "FINISHED WITH STATUS"
                          << replyStatusString();

    if (reply()->error() != QNetworkReply::NoError) {
        qCInfo(lcLockFileJob) << "finished with error" << reply()->error() << reply()->errorString() << _wantedLockState
                              << _wantedLockOwnerType << _etag;
        const int httpErrorCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (httpErrorCode == LOCKED_HTTP_ERROR_CODE) {
            // A 423 body describes the existing lock, so it is recorded just like a successful
            // answer. The signal then carries the display name for a user lock and the editor name
            // for the other types, with an empty error string.
            const SyncJournalFileRecord record = handleReply();
            const auto &lock = record._lockstate;
            const bool userLock = static_cast<SyncFileItem::LockOwnerType>(lock._lockOwnerType) == SyncFileItem::LockOwnerType::UserLock;
            Q_EMIT finishedWithError(httpErrorCode, {}, userLock ? lock._lockOwnerDisplayName : lock._lockOwnerEditor);
        } else if (httpErrorCode == PRECONDITION_FAILED_ERROR_CODE) {
            const SyncJournalFileRecord record = handleReply();
            if (_wantedLockState == SyncFileItem::LockStatus::UnlockedItem && !record._lockstate._locked)
                Q_EMIT finishedWithoutError(); // it was unlocked already
            else
                Q_EMIT finishedWithError(httpErrorCode, reply()->errorString(), {});
        } else {
            Q_EMIT finishedWithError(httpErrorCode, reply()->errorString(), {});
        }
    } else {
        qCInfo(lcLockFileJob) << "success" << path() << _wantedLockState << _wantedLockOwnerType;
        // The record is updated before the signal, so directly connected slots already see the new
        // lock state in the journal. The signal reports the server's success, even if nothing
        // could be recorded.
        handleReply();
        Q_EMIT finishedWithoutError();
    }
    return true;
}

// Scans start elements at any depth and compares local names, so namespace prefixes and the
// nesting of the properties don't matter. If an element occurs twice, the later value wins.
// Malformed XML ends the loop, and the values read so far are returned.
LockFileJob::Reply LockFileJob::parseReply(const QByteArray &body)
{
    Reply parsed;
    QXmlStreamReader reader(body);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        // Reads up to the matching end tag and leaves out the text of child elements, where the
        // default behaviour would raise an error and end the parse.
        auto text = [&reader] { return reader.readElementText(QXmlStreamReader::SkipChildElements); };
        bool ok = false;
        if (name == QLatin1String("lock")) {
            const int value = text().toInt(&ok);
            if (ok)
                parsed.lockState = static_cast<SyncFileItem::LockStatus>(value);
        } else if (name == QLatin1String("lock-owner-type")) {
            const int value = text().toInt(&ok);
            // Unlike the other numbers, an unreadable type is assigned a value, so it also resets
            // a type read earlier.
            parsed.ownerType = ok ? static_cast<SyncFileItem::LockOwnerType>(value) : SyncFileItem::LockOwnerType::UserLock;
        } else if (name == QLatin1String("lock-owner-displayname")) {
            parsed.ownerDisplayName = text();
        } else if (name == QLatin1String("lock-owner")) {
            parsed.ownerId = text();
        } else if (name == QLatin1String("lock-time")) {
            const qint64 value = text().toLongLong(&ok);
            if (ok)
                parsed.lockTime = value;
        } else if (name == QLatin1String("lock-timeout")) {
            const qint64 value = text().toLongLong(&ok);
            if (ok)
                parsed.lockTimeout = value;
        } else if (name == QLatin1String("lock-owner-editor")) {
            parsed.editorName = text();
        } else if (name == QLatin1String("getetag")) {
            parsed.etag = text().toUtf8();
        } else if (name == QLatin1String("lock-token")) {
            parsed.lockToken = text();
        }
    }
    return parsed;
}

// Returns the updated record, or a default one when the lock description is incomplete, the
// journal is gone or it has no valid record for the file. In those cases neither the journal nor
// the local file is changed.
SyncJournalFileRecord LockFileJob::handleReply()
{
    const Reply parsed = parseReply(reply()->readAll());
    _replyLockState = parsed.lockState;
    _replyLockOwnerType = parsed.ownerType;
    _replyOwnerDisplayName = parsed.ownerDisplayName;
    _replyEditorName = parsed.editorName;
    _replyOwnerId = parsed.ownerId;
    _replyLockTime = parsed.lockTime;
    _replyLockTimeout = parsed.lockTimeout;
    _replyLockToken = parsed.lockToken;
    _replyEtag = parsed.etag;

    // A lock without its owner or time says nothing we could show or act on.
    const bool locked = _replyLockState == SyncFileItem::LockStatus::LockedItem;
    if (locked) {
        // A user lock needs a display name and an app lock an editor name; a token lock needs
        // neither. All need an owner id and a positive time. A token lock with id "u1" and time
        // 100 passes without names, but an app lock with the same values is rejected.
        const bool ownerNamed = (_replyLockOwnerType != SyncFileItem::LockOwnerType::UserLock || !_replyOwnerDisplayName.isEmpty())
            && (_replyLockOwnerType != SyncFileItem::LockOwnerType::AppLock || !_replyEditorName.isEmpty());
        if (!ownerNamed || _replyOwnerId.isEmpty() || _replyLockTime <= 0)
            return {};
    }

    const QString relative = relativePath();
    if (!_journal) {
        qCInfo(lcLockFileJob) << "The folder's journal is gone, lock state not recorded for" << relative;
        return {};
    }
    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(relative, &record) || !record.isValid())
        return {};

    // An unlocked answer takes this path too: owner, time and token fields missing from the body
    // are overwritten with their defaults, so nothing of an earlier lock lingers.
    auto &lock = record._lockstate;
    lock._locked = locked;
    lock._lockOwnerType = static_cast<qint64>(_replyLockOwnerType);
    lock._lockOwnerDisplayName = _replyOwnerDisplayName;
    lock._lockOwnerId = _replyOwnerId;
    lock._lockOwnerEditor = _replyEditorName;
    lock._lockTime = _replyLockTime;
    lock._lockTimeout = _replyLockTimeout;
    lock._lockToken = _replyLockToken;
    // Discovery compares records with the listing's normalised etag: a quoted one would
    // turn the unchanged file into a server change.
    if (!_replyEtag.isEmpty())
        record._etag = parseEtag(_replyEtag.constData());

    // An app lock makes the file read-only even if the owner is this account's own user. For user
    // and token locks, only a different owner does.
    if (locked && (_replyLockOwnerType == SyncFileItem::LockOwnerType::AppLock || _replyOwnerId != _account->davUser()))
        FileSystem::setFileReadOnly(_localRootPath + relative, true);

    const auto result = _journal->setFileRecord(record);
    // A failed write is only logged; the record is still returned, so finished() can name the
    // lock's owner.
    if (!result)
        qCWarning(lcLockFileJob) << "Error when setting the file record to the database" << record.path() << result.error();
    _journal->commit(QStringLiteral("lock file job"));
    return record;
}

} // namespace TWC
