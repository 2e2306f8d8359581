#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcLeftoverFolderLock)

class SyncJournalDb;

/**
 * Whether the encrypted file at remotePath (below the WebDAV root) on the server is the version that ends
 * with tag: done gets true or false, or nothing when the server does not say.
 */
VELDORASYNC_EXPORT void checkEncryptedVersionOnServer(const AccountPtr &account, const QString &remotePath,
    const QByteArray &tag, QObject *context, const std::function<void(std::optional<bool>)> &done);

/**
 * Lifts a folder lock an interrupted run left behind. Its changes are rolled back, unless the lock was
 * held for a file's upload whose new version the server already holds: then the metadata that names
 * that version is kept, so that the file decrypts. When the server's file cannot be read the lock stays
 * for a later run. A folder created under the lock is removed before the rollback drops its entry,
 * unless the run went on to set it up and only lost its unlock.
 * Ends with finished; deletes itself afterwards.
 */
class VELDORASYNC_EXPORT LeftoverFolderLockJob : public QObject {
    Q_OBJECT
public:
    LeftoverFolderLockJob(const AccountPtr &account, SyncJournalDb *journal, const QByteArray &folderId,
        const QByteArray &token, QObject *parent = nullptr);

    void start();

Q_SIGNALS:
    void finished();

private:
    void settleNewFolder(const QString &remotePath);
    void removeNewFolder(const QString &remotePath);
    void unlock(bool rollback);
    void finish();

    AccountPtr _account;
    QPointer<SyncJournalDb> _journal;
    QByteArray _folderId;
    QByteArray _token;
};

} // namespace TWC
