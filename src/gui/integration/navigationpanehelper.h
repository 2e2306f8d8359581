#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QUuid>

namespace TWC {

class Folder;
class FolderMan;

// The sync folders' entries in the file manager's side bar: a shell folder
// entry per folder in the user's registry hive and, beside it, a line per
// folder in GTK's bookmarks file. Rewritten 500 ms after the first change of
// a burst; entries of this program that no folder claims any more go.
class NavigationPaneHelper : public QObject
{
    Q_OBJECT
public:
    explicit NavigationPaneHelper(TWC::FolderMan *folderMan);

    bool showInExplorerNavigationPane() const { return _showInExplorerNavigationPane; }
    void setShowInExplorerNavigationPane(bool show);
    void scheduleUpdateCloudStorageRegistry();
    void updateCloudStorageRegistry();

    // Where the side-bar lines are recorded, one value per CLSID.
    static QString bookmarksRecordKey();
    static QString bookmarksFile();

private:
    void applySettingToFolders();
    void writeFolderEntry(const Folder &folder);
    static void removeEntry(const QUuid &clsid);
    void updateBookmarks();

    FolderMan *_folderMan;
    bool _showInExplorerNavigationPane = false;
    QTimer _updateCloudStorageRegistryTimer;
};

} // namespace TWC
