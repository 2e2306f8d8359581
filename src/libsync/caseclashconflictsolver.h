#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"

#include <QLoggingCategory>
#include <QObject>
#include <QVariantMap>

class QNetworkReply;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcCaseClashConflictSolver)

class SyncJournalDb;

/**
 * Resolves a case clash at the user's request: renames the clashing file on
 * the server to a name the user chose, never over an existing server file, then
 * drops the local case-clash copy and its journal record.
 */
class VELDORASYNC_EXPORT CaseClashConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool allowedToRename READ allowedToRename NOTIFY allowedToRenameChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    /** localPath is the sync folder and clashTargetPath lies below it; remotePath is "/" for the server root. */
    CaseClashConflictSolver(const QString &clashTargetPath, const QString &conflictCopyPath, const QString &remotePath,
        const QString &localPath, AccountPtr account, SyncJournalDb *journal, QObject *parent = nullptr);

    bool allowedToRename() const;
    QString errorString() const;

public Q_SLOTS:
    /** newFilename is relative to the sync folder. */
    void solveConflict(const QString &newFilename);
    void checkIfAllowedToRename();

private Q_SLOTS:
    void onRemoteDestinationFileAlreadyExists();
    void onRemoteDestinationFileDoesNotExist();
    void onPropfindPermissionSuccess(const QVariantMap &values);
    void onPropfindPermissionError(QNetworkReply *reply);
    void onRemoteSourceFileAlreadyExists(const QVariantMap &values);
    void onRemoteSourceFileDoesNotExist();
    void onMoveJobFinished();

Q_SIGNALS:
    void allowedToRenameChanged();
    void errorStringChanged();
    void done();
    void failed();

private:
    QString remoteTargetFilePath() const;
    QString remoteNewFilename() const;
    void onCheckIfAllowedToRename(const QVariantMap &values, QNetworkReply *reply);
    void processLeadingOrTrailingSpacesError(const QString &fileName);
    void setErrorString(const QString &errorString);
    void setAllowedToRename(bool allowed);
    void failWith(const QString &errorString);
    void removeConflictCopy();

    AccountPtr _account;
    QString _clashTargetPath;
    QString _conflictCopyPath;
    QString _chosenNewName;
    QString _remotePath;
    QString _localPath;
    QString _errorString;
    SyncJournalDb *_journal = nullptr;
    bool _allowedToRename = false;
    // The server copy as the source check saw it: what an untouched local copy still matches.
    qint64 _sourceSize = -1;
    qint64 _sourceModtime = 0;
};

} // namespace TWC
