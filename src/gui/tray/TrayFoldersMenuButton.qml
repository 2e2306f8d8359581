import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.quillmere.desktopclient

// The header's folder button with the connection badge; with group folders it opens a menu of them.
HeaderButton {
    id: root

    required property var currentUser
    property color parentBackgroundColor: "transparent"
    property real maxMenuHeight: Style.trayWindowHeight
    property alias menu: foldersMenu

    readonly property bool userHasGroupFolders: currentUser ? currentUser.groupFolders.length > 0 : false
    readonly property bool isConnected: currentUser ? currentUser.isConnected : false

    signal folderEntryTriggered(string fullFolderPath, bool isGroupFolder)

    function openMenu() {
        foldersMenu.open();
    }
    function closeMenu() {
        foldersMenu.close();
    }
    function toggleMenuOpen() {
        if (foldersMenu.visible)
            closeMenu();
        else
            openMenu();
    }

    menuOpen: foldersMenu.visible

    Accessible.role: userHasGroupFolders ? Accessible.ButtonMenu : Accessible.Button
    Accessible.name: qsTr("Open local or group folders")
    Accessible.onPressAction: root.clicked()

    ToolTip {
        visible: root.hovered && !foldersMenu.visible
        text: root.userHasGroupFolders ? qsTr("Open local or group folders") : qsTr("Open local folder")
        delay: Qt.styleHints.mousePressAndHoldInterval
    }

    contentItem: Item {
        Image {
            id: folderIcon

            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            width: root.width * Style.trayFoldersMenuButtonMainIconSizeFraction
            height: width
            source: "image://svgimage-custom-color/folder.svg/" + Style.currentUserHeaderTextColor
            sourceSize.width: width
            sourceSize.height: height
            fillMode: Image.PreserveAspectFit

            Rectangle {
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.bottomMargin: Style.trayFoldersMenuButtonStateIndicatorBottomOffset
                width: Style.folderStateIndicatorSize + 2
                height: width
                radius: width * Style.trayFolderStatusIndicatorRadiusFactor
                color: root.parentBackgroundColor

                Image {
                    objectName: "folderStateIndicator"
                    anchors.centerIn: parent
                    width: Style.folderStateIndicatorSize
                    height: width
                    source: root.isConnected ? Style.stateOnlineImageSource : Style.stateOfflineImageSource
                    sourceSize.width: width
                    sourceSize.height: height
                    cache: false
                    Accessible.role: Accessible.Indicator
                    Accessible.name: root.isConnected ? qsTr("Connected") : qsTr("Disconnected")
                }
            }
        }

        Image {
            visible: root.userHasGroupFolders
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: folderIcon.right
            width: root.width * Style.trayFoldersMenuButtonDropDownCaretIconSizeFraction
            height: width
            source: "image://svgimage-custom-color/caret-down.svg/" + Style.currentUserHeaderTextColor
            sourceSize.width: width
            sourceSize.height: height
            fillMode: Image.PreserveAspectFit
        }
    }

    AutoSizingMenu {
        id: foldersMenu

        objectName: "foldersMenu"
        // In the window's overlay: the menu takes the window's palette, not the header's.
        parent: Overlay.overlay
        onAboutToShow: {
            const at = root.mapToItem(null, Style.trayWindowMenuOffsetX, root.height + Style.trayWindowMenuOffsetY);
            // Inside the window's right edge.
            x = Math.min(at.x, Overlay.overlay.width - width - Style.trayWindowMenuEntriesMargin);
            y = at.y;
        }
        // Its entries sit in a list, not in the menu's own items: the widest entry sets the width.
        width: Math.min(contentItem.implicitWidth + leftPadding + rightPadding,
                        Overlay.overlay.width - 2 * Style.trayWindowMenuEntriesMargin)
        height: Math.min(implicitHeight, root.maxMenuHeight)
        closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape

        onClosed: root.forceActiveFocus(Qt.TabFocusReason)

        // One entry per folder, in a list that scrolls when they do not fit.
        contentItem: ScrollView {
            Accessible.role: Accessible.PopupMenu
            Accessible.name: qsTr("User group and local folders menu")
            // The widest entry's own width: the entries' widths follow the list's, which follows this.
            implicitWidth: foldersList.widestEntry
            implicitHeight: foldersList.contentHeight
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ListView {
                id: foldersList

                objectName: "foldersList"
                property real widestEntry: 0
                clip: true
                keyNavigationEnabled: true
                focus: true
                currentIndex: 0
                model: root.currentUser ? root.currentUser.groupFolders : []

                WheelHandler {
                    target: foldersList
                }

                delegate: TrayFolderListItem {
                    id: folderEntry

                    required property var modelData
                    required property int index

                    width: Math.max(implicitWidth, foldersList.width)
                    onImplicitWidthChanged: foldersList.widestEntry = Math.max(foldersList.widestEntry, implicitWidth)
                    Component.onCompleted: foldersList.widestEntry = Math.max(foldersList.widestEntry, implicitWidth)
                    height: Style.standardPrimaryButtonHeight
                    highlighted: ListView.isCurrentItem
                    text: modelData.name
                    subline: modelData.parentPath
                    backgroundIconSource: "image://svgimage-custom-color/folder.svg/" + palette.buttonText
                    iconSource: modelData.isGroupFolder ? "image://svgimage-custom-color/account-group.svg/" + palette.buttonText : ""
                    toolTipText: (modelData.isGroupFolder ? qsTr("Open group folder ") : qsTr("Open local folder "))
                                 + "\"" + modelData.fullPath + "\""
                    Accessible.role: Accessible.MenuItem
                    Accessible.name: qsTr("Open %1 in file explorer").arg(modelData.name)
                    Accessible.onPressAction: triggered()

                    onTriggered: {
                        foldersMenu.close();
                        root.folderEntryTriggered(modelData.fullPath, modelData.isGroupFolder);
                    }

                    Keys.onReturnPressed: triggered()
                    Keys.onEnterPressed: triggered()
                    Keys.onSpacePressed: triggered()
                }
            }
        }
    }
}
