import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.quillmere.desktopclient

// The coloured top of the tray window: the account button, then the folders, featured-app and apps buttons.
Rectangle {
    id: root

    property alias currentAccountHeaderButton: currentAccountHeaderButton
    property alias openLocalFolderButton: openLocalFolderButton
    property alias appsMenu: appsMenu
    property alias appsButton: trayWindowAppsButton

    // The tray window's height less its header, for the menus that open below it.
    property real maxMenuHeight: Style.trayWindowHeight - Style.trayWindowHeaderHeight

    color: Style.currentUserHeaderColor
    // Only the top corners round off, with the window's.
    radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius - Style.trayWindowBorderWidth

    palette {
        text: Style.currentUserHeaderTextColor
        windowText: Style.currentUserHeaderTextColor
        buttonText: Style.currentUserHeaderTextColor
        button: Style.adjustedCurrentUserHeaderColor
        base: Style.adjustedCurrentUserHeaderColor
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: parent.radius
        color: parent.color
    }

    RowLayout {
        id: trayWindowHeaderLayout

        anchors.fill: parent
        spacing: 0

        CurrentAccountHeaderButton {
            id: currentAccountHeaderButton

            objectName: "currentAccountHeaderButton"
            parentBackgroundColor: root.color
            maxMenuHeight: root.maxMenuHeight
            Layout.preferredWidth: Style.currentAccountButtonWidth
            Layout.fillHeight: true
        }

        // Pushes the other buttons to the right.
        Item {
            Layout.fillWidth: true
        }

        TrayFoldersMenuButton {
            id: openLocalFolderButton

            objectName: "openLocalFolderButton"
            visible: UserModel.currentUser ? UserModel.currentUser.hasLocalFolder : false
            currentUser: UserModel.currentUser
            parentBackgroundColor: root.color
            maxMenuHeight: root.maxMenuHeight
            Layout.preferredWidth: Style.trayWindowHeaderHeight
            Layout.fillHeight: true

            onClicked: {
                if (userHasGroupFolders)
                    toggleMenuOpen();
                else
                    UserModel.openCurrentAccountLocalFolder();
            }

            onFolderEntryTriggered: function (fullFolderPath, isGroupFolder) {
                if (isGroupFolder)
                    UserModel.openCurrentAccountFolderFromTrayInfo(fullFolderPath);
                else
                    UserModel.openCurrentAccountLocalFolder();
            }
        }

        HeaderButton {
            id: trayWindowFeaturedAppButton

            objectName: "featuredAppButton"
            visible: UserModel.currentUser ? UserModel.currentUser.isFeaturedAppEnabled : false
            icon.source: visible ? UserModel.currentUser.featuredAppIcon + "/" + Style.currentUserHeaderTextColor : ""
            Accessible.role: Accessible.Button
            Accessible.name: UserModel.currentUser ? UserModel.currentUser.featuredAppAccessibleName : ""
            Accessible.onPressAction: clicked()
            onClicked: UserModel.openCurrentAccountFeaturedApp()
        }

        HeaderButton {
            id: trayWindowAppsButton

            objectName: "appsButton"
            menuOpen: appsMenu.visible
            icon.source: "image://svgimage-custom-color/more-apps.svg/" + Style.currentUserHeaderTextColor
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: qsTr("More apps")
            Accessible.onPressAction: clicked()

            onClicked: {
                if (appsMenu.count <= 0)
                    UserModel.openCurrentAccountServer();
                else if (appsMenu.visible)
                    appsMenu.close();
                else
                    appsMenu.open();
            }

            Menu {
                id: appsMenu

                objectName: "appsMenu"
                // In the window's overlay: the menu takes the window's palette, not the header's.
                parent: Overlay.overlay
                onAboutToShow: {
                    const at = trayWindowAppsButton.mapToItem(null, Style.trayWindowMenuOffsetX, trayWindowAppsButton.height + Style.trayWindowMenuOffsetY);
                    // Inside the window's right edge.
                    x = Math.min(at.x, Overlay.overlay.width - width - Style.trayWindowMenuEntriesMargin);
                    y = at.y;
                }
                width: Style.trayWindowWidth * Style.trayWindowMenuWidthFactor
                // Ends inside the window.
                height: Math.min(implicitHeight, root.maxMenuHeight)
                closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape

                onClosed: trayWindowAppsButton.forceActiveFocus(Qt.TabFocusReason)

                Instantiator {
                    id: appsMenuInstantiator

                    model: UserAppsModel
                    delegate: MenuItem {
                        id: appEntry

                        required property string appName
                        required property url appUrl
                        required property string appIconUrl

                        text: "  " + appName
                        Accessible.role: Accessible.MenuItem
                        Accessible.name: qsTr("Open %1 in browser").arg(appName)
                        Accessible.onPressAction: triggered()

                        // The app's name comes from the server: shown as plain text.
                        contentItem: RowLayout {
                            spacing: Style.smallSpacing

                            Image {
                                source: appEntry.appIconUrl
                                sourceSize.width: Style.smallIconSize
                                sourceSize.height: Style.smallIconSize
                                Layout.preferredWidth: Style.smallIconSize
                                Layout.preferredHeight: Style.smallIconSize
                                fillMode: Image.PreserveAspectFit
                            }

                            EnforcedPlainTextLabel {
                                objectName: "appName"
                                Layout.fillWidth: true
                                text: appEntry.text
                                elide: Text.ElideRight
                                color: appEntry.highlighted ? appEntry.palette.highlightedText : appEntry.palette.windowText
                            }
                        }

                        onTriggered: UserAppsModel.openAppUrl(appUrl)
                    }

                    onObjectAdded: function (index, object) {
                        appsMenu.insertItem(index, object);
                    }
                    onObjectRemoved: function (index, object) {
                        appsMenu.removeItem(object);
                    }
                }
            }
        }
    }
}
