#pragma once

// A sync folder of the tray program on a real local directory, paired with the test server's
// root for user alice, with a connected account state. Header-only: the test links veldora_gui
// and veldora_testserver.

#include "accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "serverfixture.h"
#include "syncengine.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace TWC {

// The account state asks for the credentials before each check; these are there at once.
class FetchedCredentials : public FixedLoginCredentials {
public:
    using FixedLoginCredentials::FixedLoginCredentials;
    void fetchFromKeychain(const QString & = QString()) override
    {
        _wasFetched = true;
        Q_EMIT fetched();
    }
};

struct FolderFixture {
    ServerFixture<FetchedCredentials> server;
    QTemporaryDir localDir;
    AccountStatePtr state;
    // The registry the folder queues itself in; it outlives the folder.
    std::unique_ptr<FolderMan> folderMan;
    std::unique_ptr<Folder> folder;
    // The folder sync() runs: the last one made or added.
    Folder *current = nullptr;

    bool start()
    {
        if (!server.start() || !localDir.isValid())
            return false;
        // Each fixture has settings groups of its own.
        static int accounts = 0;
        server.account->setId(QString::number(++accounts));
        state = AccountStatePtr(new AccountState(server.account));
        state->setState(AccountState::Connected);
        folderMan = std::make_unique<FolderMan>();
        return true;
    }

    FolderDefinition definition(const QString &alias = QStringLiteral("0")) const
    {
        FolderDefinition def;
        def.alias = alias;
        def.localPath = FolderDefinition::prepareLocalPath(localDir.path());
        def.targetPath = QStringLiteral("/");
        def.journalPath = def.defaultJournalPath(server.account);
        return def;
    }

    Folder &make(std::unique_ptr<Vfs> vfs = std::make_unique<VfsOff>()) { return make(definition(), std::move(vfs)); }

    Folder &make(const FolderDefinition &def, std::unique_ptr<Vfs> vfs = std::make_unique<VfsOff>())
    {
        folder.reset();
        folder = std::make_unique<Folder>(def, state.data(), std::move(vfs));
        current = folder.get();
        return *folder;
    }

    // A folder the registry owns, queues and starts; its virtual files come from the plug-in.
    Folder *add(const FolderDefinition &def)
    {
        current = folderMan->addFolder(state.data(), def);
        return current;
    }

    // A folder of its own in the local directory, `localName`, paired with the server folder `remote`
    // and registered; synced once unless `synced` is false. Null when either failed.
    Folder *addAt(const QString &remote, const QString &localName, bool synced = true)
    {
        QDir(localDir.path()).mkpath(localName);
        FolderDefinition def = definition(localName);
        def.localPath = FolderDefinition::prepareLocalPath(local(localName));
        def.targetPath = remote;
        Folder *added = add(def);
        return added && (!synced || sync()) ? added : nullptr;
    }

    QString local(const QString &relativePath) const { return localDir.filePath(relativePath); }

    // A lock held by someone else as the journal keeps it: taken now, lasting `timeout` seconds.
    static SyncJournalFileLockInfo lockBy(const QString &displayName, qint64 timeout)
    {
        SyncJournalFileLockInfo lock;
        lock._locked = true;
        lock._lockOwnerDisplayName = displayName;
        lock._lockTime = QDateTime::currentSecsSinceEpoch();
        lock._lockTimeout = timeout;
        return lock;
    }

    // A journal row as a finished sync would leave it, written without one.
    static bool setRecord(Folder &folder, const QString &relativePath, const QByteArray &fileId,
        const SyncJournalFileLockInfo &lock = {}, ItemType type = ItemTypeFile)
    {
        SyncJournalFileRecord record;
        record._path = relativePath.toUtf8();
        record._fileId = fileId;
        record._type = type;
        record._etag = "e";
        record._modtime = 1;
        record._lockstate = lock;
        return bool(folder.journalDb().setFileRecord(record));
    }

    // Where the account's folder entries are: "Accounts/<id>/".
    QString accountGroup() const { return QStringLiteral("Accounts/%1/").arg(server.account->id()); }

    // Starts a run as the scheduler does and waits for its result; false when none came.
    bool sync(int timeoutMs = 20000)
    {
        QSignalSpy finished(current, &Folder::syncFinished);
        current->markNotYetStarted();
        current->startSync();
        return finished.wait(timeoutMs);
    }
};

} // namespace TWC
