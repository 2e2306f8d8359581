#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

namespace TWC {

class AccountState;
class Folder;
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

    // Appends the folder groups a newer client wrote (to delete) and its newer
    // folder entries (to ignore).
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

public slots:
    void slotAccountStateChanged();
    void slotServerVersionChanged();
    void slotScheduleAppRestart();

private:
    static FolderMan *_instance;
    std::unique_ptr<SocketApi> _socketApi;
    bool _syncEnabled = false;
};

} // namespace TWC
