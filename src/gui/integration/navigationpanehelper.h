#pragma once

#include <QObject>

namespace TWC {

class FolderMan;

// The sync folders' entries in the file manager's side bar.
class NavigationPaneHelper : public QObject
{
    Q_OBJECT
public:
    explicit NavigationPaneHelper(TWC::FolderMan *folderMan);

    bool showInExplorerNavigationPane() const { return _showInExplorerNavigationPane; }
    void setShowInExplorerNavigationPane(bool show);
    void scheduleUpdateCloudStorageRegistry();
    void updateCloudStorageRegistry();

private:
    FolderMan *_folderMan;
    bool _showInExplorerNavigationPane = false;
};

} // namespace TWC
