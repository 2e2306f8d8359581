#pragma once

#include "folder.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>

namespace TWC {

class AccountState;
class RequestEtagJob;
class SocketApi;

// The registry of the sync folders and their scheduling.
class FolderMan : public QObject {
    Q_OBJECT
public:
    FolderMan();
    ~FolderMan() override;

    static FolderMan *instance();

    // Reads the folders of every account from the settings; the number set up.
    int setupFolders();
    void unloadAndDeleteAllFolders();
    void setSyncEnabled(bool enabled);
    bool isSyncEnabled() const { return _syncEnabled; }

    // The sync folder whose local path contains `path`, or none.
    Folder *folderForPath(const QString &path) const;

    SocketApi *socketApi() const { return _socketApi.get(); }

    const Folder::Map &map() const { return _folderMap; }
    // Folder aliases as settings group names: characters a group name cannot hold become tokens.
    static QString escapeAlias(const QString &alias);
    static QString unescapeAlias(const QString &alias);

    void scheduleFolder(Folder *folder);
    void scheduleFolderForImmediateSync(Folder *folder);
    QList<Folder *> scheduleQueue() const { return _syncQueue; }

    // Appends the folder groups a newer client wrote (to delete) and its newer
    // folder entries (to ignore).
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

public slots:
    void slotAccountStateChanged();
    void slotServerVersionChanged();
    void slotScheduleAppRestart();
    void slotSyncOnceFileUnlocks(const QString &path);
    void slotScheduleETagJob(const QString &alias, TWC::RequestEtagJob *job);

signals:
    void scheduleQueueChanged();

private:
    static FolderMan *_instance;
    std::unique_ptr<SocketApi> _socketApi;
    Folder::Map _folderMap;
    QList<Folder *> _syncQueue;
    bool _startNextImmediately = false;
    bool _syncEnabled = false;
};

} // namespace TWC
