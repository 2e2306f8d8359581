#include "integration/navigationpanehelper.h"

#include "configfile.h"

namespace TWC {

NavigationPaneHelper::NavigationPaneHelper(FolderMan *folderMan)
    : _folderMan(folderMan)
    , _showInExplorerNavigationPane(ConfigFile().showInExplorerNavigationPane())
{
}

void NavigationPaneHelper::setShowInExplorerNavigationPane(bool show)
{
    _showInExplorerNavigationPane = show;
}

void NavigationPaneHelper::scheduleUpdateCloudStorageRegistry()
{
}

void NavigationPaneHelper::updateCloudStorageRegistry()
{
}

} // namespace TWC
