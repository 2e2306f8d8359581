import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.quillmere.desktopclient

// The header's account button: avatar, status, name and server; a click opens the account menu.
Button {
    id: root

    property color parentBackgroundColor: "transparent"
    property real maxMenuHeight: Style.trayWindowHeight
    property alias accountMenu: accountMenu
    property alias userLineInstantiator: userLineInstantiator

    readonly property var currentUser: UserModel.currentUser
    readonly property bool userHasStatus: currentUser ? currentUser.isConnected && currentUser.serverHasUserStatus : false

    display: AbstractButton.IconOnly
    flat: true
    hoverEnabled: Style.hoverEffectsEnabled

    Accessible.role: Accessible.ButtonMenu
    Accessible.name: qsTr("Current account")
    Accessible.onPressAction: root.clicked()

    // Flat on the header; lit while hovered, pressed or open, framed while it has the keyboard focus.
    background: Rectangle {
        // See-through, so that the header's text stays readable on it in either palette.
        readonly property color lit: Qt.rgba(Style.adjustedCurrentUserHeaderColor.r, Style.adjustedCurrentUserHeaderColor.g,
                                             Style.adjustedCurrentUserHeaderColor.b, 0.4)

        color: root.hovered || root.down || accountMenu.visible ? lit : "transparent"
        border.width: root.visualFocus ? Style.thickBorderWidth : 0
        border.color: Style.currentUserHeaderTextColor
        radius: Style.slightlyRoundedButtonRadius
    }

    // Enter opens as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    // The entry list is made anew, so that it follows the accounts.
    function rebuildUserList() {
        userLineInstantiator.active = false;
        userLineInstantiator.active = true;
    }

    onClicked: {
        syncPauseButton.text = Systray.syncIsPaused ? qsTr("Resume sync for all") : qsTr("Pause sync for all");
        if (accountMenu.visible)
            accountMenu.close();
        else
            accountMenu.open();
    }

    Menu {
        id: accountMenu

        objectName: "accountMenu"

        // As wide as the widest entry, at least as the button, and inside the window.
        readonly property real widestEntry: {
            let widest = 0;
            for (let i = 0; i < count; ++i) {
                const item = itemAt(i);
                if (item && item.visible)
                    widest = Math.max(widest, item.implicitWidth);
            }
            return widest + leftPadding + rightPadding;
        }

        // In the window's overlay: the menu takes the window's palette, not the header's.
        parent: Overlay.overlay
        onAboutToShow: {
            // The entries show the accounts as they are now; their rows do not tell every change.
            root.rebuildUserList();
            const at = root.mapToItem(null, 2, Style.trayWindowHeaderHeight + 2);
            x = at.x;
            y = at.y;
        }
        width: Math.min(Math.max(Style.currentAccountButtonWidth, widestEntry),
                        (root.Window.window ? root.Window.window.width : Style.trayWindowWidth) - Style.accountMenuWindowInset)
        height: Math.min(implicitHeight, root.maxMenuHeight)
        closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape

        onClosed: {
            root.rebuildUserList();
            root.forceActiveFocus(Qt.TabFocusReason);
        }

        Instantiator {
            id: userLineInstantiator

            model: UserModel
            delegate: MenuItem {
                id: accountEntry

                required property int index
                required property string name
                required property string server
                required property bool serverHasUserStatus
                required property int status
                required property url statusIcon
                required property string statusEmoji
                required property string statusMessage
                required property bool desktopNotificationsAllowed
                required property string avatar
                required property bool isConnected

                implicitHeight: Style.trayWindowHeaderHeight
                implicitWidth: userLine.implicitWidth
                Accessible.role: Accessible.MenuItem
                Accessible.name: qsTr("Switch to account") + " " + name
                Accessible.onPressAction: triggered()

                contentItem: UserLine {
                    id: userLine

                    userIndex: accountEntry.index
                    name: accountEntry.name
                    server: accountEntry.server
                    serverHasUserStatus: accountEntry.serverHasUserStatus
                    status: accountEntry.status
                    statusIcon: accountEntry.statusIcon
                    statusEmoji: accountEntry.statusEmoji
                    statusMessage: accountEntry.statusMessage
                    desktopNotificationsAllowed: accountEntry.desktopNotificationsAllowed
                    avatar: accountEntry.avatar
                    isConnected: accountEntry.isConnected

                    onClicked: accountEntry.triggered()
                    onShowUserStatusSelector: function (id) {
                        userStatusSelectorRequested(id);
                    }
                    onCloseAccountMenu: accountMenu.close()
                }

                function userStatusSelectorRequested(id) {
                    root.Window.window.openUserStatusDrawer(id);
                    accountMenu.close();
                }

                onTriggered: {
                    UserModel.currentUserId = index;
                    accountMenu.close();
                }
            }

            onObjectAdded: function (index, object) {
                accountMenu.insertItem(index, object);
            }
            onObjectRemoved: function (index, object) {
                accountMenu.removeItem(object);
            }
        }

        MenuItem {
            id: addAccountButton

            objectName: "addAccountButton"
            visible: Systray.enableAddAccount
            height: visible ? implicitHeight : 0
            enabled: visible
            text: qsTr("Add account")
            icon.source: "image://svgimage-custom-color/add.svg/" + palette.windowText
            Accessible.role: Accessible.MenuItem
            Accessible.name: qsTr("Add new account")
            Accessible.onPressAction: triggered()
            onTriggered: UserModel.addAccount()
        }

        MenuSeparator {}

        MenuItem {
            id: syncPauseButton

            objectName: "syncPauseButton"
            visible: Systray.anySyncFolders
            height: visible ? implicitHeight : 0
            enabled: visible
            text: Systray.syncIsPaused ? qsTr("Resume sync for all") : qsTr("Pause sync for all")
            Accessible.role: Accessible.MenuItem
            Accessible.name: text
            Accessible.onPressAction: triggered()
            onTriggered: Systray.syncIsPaused = !Systray.syncIsPaused
        }

        MenuItem {
            objectName: "settingsButton"
            text: qsTr("Settings")
            Accessible.role: Accessible.MenuItem
            Accessible.name: text
            Accessible.onPressAction: triggered()
            onTriggered: Systray.openSettings()
        }

        MenuItem {
            objectName: "exitButton"
            text: qsTr("Exit")
            Accessible.role: Accessible.MenuItem
            Accessible.name: text
            Accessible.onPressAction: triggered()
            onTriggered: Systray.shutdown()
        }
    }

    contentItem: RowLayout {
        id: accountControlRowLayout

        spacing: Style.userLineSpacing

        Image {
            id: currentAccountAvatar

            objectName: "currentAccountAvatar"
            Layout.leftMargin: Style.trayHorizontalMargin
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: Style.accountAvatarSize
            Layout.preferredHeight: Style.accountAvatarSize
            cache: false
            source: root.currentUser && root.currentUser.avatar !== "" ? root.currentUser.avatar : "image://avatars/fallbackWhite"
            sourceSize.width: Style.accountAvatarSize
            sourceSize.height: Style.accountAvatarSize
            fillMode: Image.PreserveAspectFit
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Current account avatar")

            Rectangle {
                id: currentAccountStatusIndicatorBackground

                visible: root.userHasStatus && root.currentUser.status !== UserStatus.Invisible
                         && root.currentUser.status !== UserStatus.Offline && root.currentUser.statusIcon.toString() !== ""
                width: Style.accountAvatarStateIndicatorSize + 2
                height: width
                anchors.bottom: parent.bottom
                anchors.right: parent.right
                color: root.parentBackgroundColor
                radius: width * Style.trayFolderStatusIndicatorRadiusFactor

                Image {
                    objectName: "currentAccountStatusIndicator"
                    anchors.centerIn: parent
                    width: Style.accountAvatarStateIndicatorSize
                    height: width
                    source: root.currentUser ? root.currentUser.statusIcon : ""
                    sourceSize.width: width
                    sourceSize.height: height
                    cache: false
                    Accessible.role: Accessible.Indicator
                    Accessible.name: root.currentUser && root.currentUser.desktopNotificationsAllowed ? qsTr("Current account status is online")
                                                                          : qsTr("Current account status is do not disturb")
                }
            }
        }

        ColumnLayout {
            id: accountLabels

            spacing: 0
            Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
            Layout.leftMargin: Style.userLineSpacing
            Layout.fillWidth: true
            Layout.maximumWidth: Style.currentAccountLabelWidth

            EnforcedPlainTextLabel {
                id: currentAccountUser

                objectName: "currentAccountUser"
                Layout.fillWidth: true
                text: root.currentUser ? root.currentUser.name : ""
                elide: Text.ElideRight
                color: Style.currentUserHeaderTextColor
                font.pixelSize: Style.topLinePixelSize
                font.bold: true
            }

            EnforcedPlainTextLabel {
                id: currentAccountServer

                objectName: "currentAccountServer"
                Layout.fillWidth: true
                visible: userLineInstantiator.count > 1
                text: root.currentUser ? root.currentUser.server : ""
                elide: Text.ElideRight
                color: Style.currentUserHeaderTextColor
                font.pixelSize: Style.subLinePixelSize
            }

            RowLayout {
                id: currentUserStatus

                visible: root.userHasStatus
                spacing: Style.extraSmallSpacing
                Layout.fillWidth: true

                EnforcedPlainTextLabel {
                    objectName: "currentAccountStatusEmoji"
                    visible: text !== ""
                    text: root.currentUser ? root.currentUser.statusEmoji : ""
                    font.pixelSize: Style.subLinePixelSize
                }

                EnforcedPlainTextLabel {
                    objectName: "currentAccountStatusMessage"
                    Layout.fillWidth: true
                    text: root.currentUser ? (root.currentUser.statusMessage !== "" ? root.currentUser.statusMessage
                                                                                    : root.currentUser.server) : ""
                    elide: Text.ElideRight
                    color: Style.currentUserHeaderTextColor
                    font.pixelSize: Style.subLinePixelSize
                }
            }
        }

        Image {
            id: currentAccountCaret

            visible: !root.indicator
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            Layout.leftMargin: Style.accountDropDownCaretMargin
            Layout.rightMargin: Style.trayHorizontalMargin
            Layout.preferredWidth: Style.accountDropDownCaretSize
            Layout.preferredHeight: Style.accountDropDownCaretSize
            source: "image://svgimage-custom-color/caret-down.svg/" + Style.currentUserHeaderTextColor
            sourceSize.width: Style.accountDropDownCaretSize
            sourceSize.height: Style.accountDropDownCaretSize
            Accessible.role: Accessible.PopupMenu
            Accessible.name: qsTr("Account switcher and settings menu")
        }
    }
}
