/*
 * Renames a case-clashing file on the server through a chain of asynchronous requests, then clears
 * away the local copy. solveConflict() checks the new name and asks whether it is taken; a 404
 * leads to a request for the source's size and time, then to the move, and only a successful move
 * touches the journal and the copy. checkIfAllowedToRename() is a separate request that judges
 * permissions and spaces. Results come back through signals, and the chosen name and the source's
 * size and time are kept in members between the steps.
 */
#include "caseclashconflictsolver.h"

#include "account.h"
#include "davnamespaces.h"
#include "filesystembase.h"
#include "platform/confinedpath.h"
#include "networkjobs.h"
#include "propagateremotemove.h"
#include "remotepermissions.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>

namespace TWC {

Q_LOGGING_CATEGORY(lcCaseClashConflictSolver, "quillmere.sync.caseclash.solver", QtInfoMsg)

namespace {
    int httpStatus(QNetworkReply *reply)
    {
        // 0 covers both a null reply and one without an HTTP status, such as a lost connection. It
        // never equals 404 or 412, so callers can compare without a null check.
        return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }

    // The server sends RFC 1123 dates ending in "GMT".
    qint64 secondsFromHttpDate(QString value)
    {
        value.replace(QLatin1String("GMT"), QLatin1String("+0000"));
        const QDateTime time = QDateTime::fromString(value.trimmed(), Qt::RFC2822Date);
        // 0 marks an unknown time; removeConflictCopy() relies on that and then skips its
        // comparison.
        return time.isValid() ? time.toSecsSinceEpoch() : 0;
    }
}

CaseClashConflictSolver::CaseClashConflictSolver(const QString &clashTargetPath, const QString &conflictCopyPath,
    const QString &remotePath, const QString &localPath, AccountPtr account, SyncJournalDb *journal, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _clashTargetPath(clashTargetPath)
    , _conflictCopyPath(conflictCopyPath)
    , _remotePath(remotePath)
    , _localPath(localPath)
    , _journal(journal)
{
}

bool CaseClashConflictSolver::allowedToRename() const
{
    return _allowedToRename;
}

QString CaseClashConflictSolver::errorString() const
{
    return _errorString;
}

// Both joins put one "/" between the folder's remote path and the rest, whether
// or not either side brings its own; cleanPath folds the doubles.
QString CaseClashConflictSolver::remoteTargetFilePath() const
{
    // Cuts off the sync folder by length alone, which is why the target has to lie below it. With
    // "/sync/" and "/sync/a/B.txt" the rest is "a/B.txt", and under the remote folder "/Docs" that
    // gives "/Docs/a/B.txt".
    const QString relative = _clashTargetPath.mid(_localPath.length());
    if (_remotePath == QLatin1String("/"))
        return QDir::cleanPath(relative);
    return QDir::cleanPath(_remotePath + QLatin1Char('/') + relative);
}

QString CaseClashConflictSolver::remoteNewFilename() const
{
    if (_remotePath == QLatin1String("/")) {
        qCDebug(lcCaseClashConflictSolver) << "server root" << _chosenNewName;
        return QDir::cleanPath(_chosenNewName);
    }
    qCDebug(lcCaseClashConflictSolver) << "server folder" << _remotePath << _chosenNewName;
    return QDir::cleanPath(_remotePath + QLatin1Char('/') + _chosenNewName);
}

void CaseClashConflictSolver::setAllowedToRename(bool allowed)
{
    _allowedToRename = allowed;
    Q_EMIT allowedToRenameChanged();
}

void CaseClashConflictSolver::setErrorString(const QString &errorString)
{
    _errorString = errorString;
    Q_EMIT errorStringChanged();
}

void CaseClashConflictSolver::failWith(const QString &errorString)
{
    // The text is set before the signal, so a slot connected to failed() already reads the new
    // message.
    setErrorString(errorString);
    Q_EMIT failed();
}

void CaseClashConflictSolver::solveConflict(const QString &newFilename)
{
    // Stored even if the name is refused below, because the later steps and the check for spaces
    // read it from here.
    _chosenNewName = newFilename;

    // The new name stays inside the sync folder: ".." may not climb out of it.
    const QString cleaned = QDir::cleanPath(_chosenNewName);
    // Testing the cleaned form catches detours: "a/../../x" becomes "../x" and is refused, while
    // "a/../b" becomes "b" and is fine. A refusal reports through the two properties and does not
    // emit failed(), so the user can try another name.
    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String("..")
        || cleaned.startsWith(QLatin1String("../")) || cleaned.startsWith(QLatin1String("/.."))) {
        setAllowedToRename(false);
        setErrorString(tr("Cannot rename file because the new name is not a valid file name. Please pick another name."));
        return;
    }

    // A successful answer is the bad case here: it means that something already has the new name.
    // The free name arrives through the error signal.
    auto job = new PropfindJob(_account, remoteNewFilename());
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists);
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        // Only a clear "not found" means the name is free; anything else may hide a file we would replace.
        if (httpStatus(reply) == 404)
            onRemoteDestinationFileDoesNotExist();
        else
            failWith(tr("Could not rename file. Please make sure you are connected to the server."));
    });
    job->start();
}

void CaseClashConflictSolver::checkIfAllowedToRename()
{
    // Asks about the clashing file itself, not the new name, since the permissions that count are
    // those on the file to be moved.
    auto job = new PropfindJob(_account, remoteTargetFilePath());
    job->setProperties({QByteArrayLiteral(TW_DAV_NAMESPACE ":permissions"), QByteArrayLiteral(QM_DAV_NAMESPACE ":is-mount-root")});
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onPropfindPermissionSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onPropfindPermissionError);
    job->start();
}

void CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists()
{
    setAllowedToRename(false);
    setErrorString(tr("Cannot rename file because a file with the same name already exists on the server. Please pick another name."));
}

void CaseClashConflictSolver::onRemoteDestinationFileDoesNotExist()
{
    // Confirms that the source is there before the move and fetches the size and time against
    // which the local copy is compared afterwards.
    auto job = new PropfindJob(_account, remoteTargetFilePath());
    job->setProperties({QByteArrayLiteral("getlastmodified"), QByteArrayLiteral("getcontentlength")});
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteSourceFileAlreadyExists);
    connect(job, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onRemoteSourceFileDoesNotExist);
    job->start();
}

void CaseClashConflictSolver::onPropfindPermissionSuccess(const QVariantMap &values)
{
    onCheckIfAllowedToRename(values, nullptr);
}

void CaseClashConflictSolver::onPropfindPermissionError(QNetworkReply *reply)
{
    // An empty map with the reply marks the error case; the success case passes values and a null
    // reply. Both end in the same decision.
    onCheckIfAllowedToRename({}, reply);
}

void CaseClashConflictSolver::onCheckIfAllowedToRename(const QVariantMap &values, QNetworkReply *reply)
{
    if (values.contains(QStringLiteral("permissions"))) {
        const auto permissions = RemotePermissions::fromServerString(values.value(QStringLiteral("permissions")).toString(),
            RemotePermissions::MountedPermissionAlgorithm::KeepMountedFlags, QVariantMap());
        // Both rights are needed, because the new name may also lie in another folder, which makes
        // the rename a move.
        if (!permissions.hasPermission(RemotePermissions::CanRename) || !permissions.hasPermission(RemotePermissions::CanMove)) {
            setAllowedToRename(false);
            setErrorString(tr("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
            return;
        }
    } else if (reply && httpStatus(reply) != 404) {
        // A 404 does not come here and counts as allowed, as does a successful answer without the
        // permissions property. Without a connection the status in the message is 0.
        setAllowedToRename(false);
        setErrorString(tr("Failed to fetch permissions with error %1").arg(httpStatus(reply)));
        return;
    }

    setAllowedToRename(true);
    // Only the last path component is examined: for "a/ b.txt" that is " b.txt", which turns the
    // answer back to false. A listener can therefore see true first and false right after.
    processLeadingOrTrailingSpacesError(QFileInfo(_chosenNewName).fileName());
}

void CaseClashConflictSolver::processLeadingOrTrailingSpacesError(const QString &fileName)
{
    const bool leading = fileName.startsWith(QLatin1Char(' '));
    const bool trailing = fileName.endsWith(QLatin1Char(' '));
    if (leading || trailing) {
        // The combined case has to be tested first, or " a " would be reported as having leading
        // spaces only.
        if (leading && trailing)
            setErrorString(tr("Filename contains leading and trailing spaces."));
        else if (leading)
            setErrorString(tr("Filename contains leading spaces."));
        else
            setErrorString(tr("Filename contains trailing spaces."));
        _allowedToRename = false;
    } else {
        _allowedToRename = true;
    }
    Q_EMIT allowedToRenameChanged();
}

void CaseClashConflictSolver::onRemoteSourceFileAlreadyExists(const QVariantMap &values)
{
    bool sizeOk = false;
    _sourceSize = values.value(QStringLiteral("getcontentlength")).toString().toLongLong(&sizeOk);
    // toLongLong() gives 0 on failure, which would look like a real empty file; -1 keeps an
    // unknown size apart from that.
    if (!sizeOk)
        _sourceSize = -1;
    _sourceModtime = secondsFromHttpDate(values.value(QStringLiteral("getlastmodified")).toString());

    const QString source = remoteTargetFilePath();
    // The destination is a full server path, so the path part of the DAV URL goes in front; the
    // source is turned into a URL from the same base.
    const QString destination = QDir::cleanPath(_account->davUrl().path(QUrl::FullyDecoded) + remoteNewFilename());
    qCInfo(lcCaseClashConflictSolver) << "rename case clashing file from" << source << "to" << destination;

    // Overwrite: F lets the server refuse a file that appeared under the new name since the check.
    auto job = new MoveJob(_account, concatEncodedUrlPath(_account->davUrl(), source), destination,
        {{QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F")}}, this);
    connect(job, &MoveJob::finishedSignal, this, &CaseClashConflictSolver::onMoveJobFinished);
    job->start();
}

void CaseClashConflictSolver::onRemoteSourceFileDoesNotExist()
{
    // Connected to the error signal in general, so other errors than 404 end here too. The error
    // text is left as it was.
    Q_EMIT failed();
}

void CaseClashConflictSolver::onMoveJobFinished()
{
    // sender() is meaningful only while the slot runs from the job's signal; called directly, it
    // gives null and ends in the failure branch.
    const auto job = qobject_cast<MoveJob *>(sender());
    QNetworkReply *reply = job ? job->reply() : nullptr;
    if (!reply || reply->error() != QNetworkReply::NoError) {
        // Someone took the name since the check: the same answer as a taken name, pick another.
        if (httpStatus(reply) == 412) {
            // 412 is the server's reply when Overwrite: F blocks the move. It leaves the conflict
            // open without failed(), and the journal record and the local copy stay untouched.
            onRemoteDestinationFileAlreadyExists();
            return;
        }
        failWith(tr("Could not rename file. Please make sure you are connected to the server."));
        return;
    }

    // The records are keyed by the copy's path relative to the sync folder.
    QString copyRelativePath = _conflictCopyPath.mid(_localPath.length());
    while (copyRelativePath.startsWith(QLatin1Char('/')))
        copyRelativePath.remove(0, 1);
    qCInfo(lcCaseClashConflictSolver) << "going to delete case clash conflict record" << copyRelativePath;
    if (_journal)
        _journal->deleteCaseClashConflictByPathRecord(copyRelativePath);

    // The server rename has already succeeded at this point, so trouble with removing the copy is
    // only logged and done() is still emitted.
    removeConflictCopy();
    Q_EMIT done();
}

// Case-clash copies are never uploaded: one the user edited would take its
// edits with it, so such a copy goes to the trash rather than away.
void CaseClashConflictSolver::removeConflictCopy()
{
    // Compared and removed on the entry itself, reached without passing a link.
    if (_sourceSize >= 0 && _sourceModtime > 0) {
        const Platform::ConfinedPath::Seen seen { 0, 0, _sourceSize, _sourceModtime };
        QString error;
        const auto removed = Platform::ConfinedPath::removeFile(_localPath, _conflictCopyPath, &seen, &error);
        if (removed == Platform::ConfinedPath::Outcome::Done || removed == Platform::ConfinedPath::Outcome::Missing) {
            qCInfo(lcCaseClashConflictSolver) << "deleted" << _conflictCopyPath;
            return;
        }
        // A failed deletion leaves the copy where it is and does not try the trash. Outcomes other
        // than the three named here fall through to the trash below.
        if (removed == Platform::ConfinedPath::Outcome::Failed) {
            qCWarning(lcCaseClashConflictSolver) << "could not delete" << _conflictCopyPath << error;
            return;
        }
    }
    qCInfo(lcCaseClashConflictSolver) << "case clash copy changed since it was written, moving it to the trash"
                                      << _conflictCopyPath;
    QString error;
    if (!FileSystem::moveToTrash(_conflictCopyPath, &error))
        qCWarning(lcCaseClashConflictSolver) << "keeping the changed case clash copy" << _conflictCopyPath << error;
}

} // namespace TWC
