import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.quillmere.desktopclient

// One account of the account menu: avatar with status, name, status line and server, and its actions.
AbstractButton {
    id: root

    signal showUserStatusSelector(int id)
    signal closeAccountMenu

    property int userIndex: -1
    property string name: ""
    property string server: ""
    property bool serverHasUserStatus: false
    property int status: UserStatus.Offline
    property url statusIcon
    property string statusEmoji: ""
    property string statusMessage: ""
    property bool desktopNotificationsAllowed: false
    property string avatar: ""
    property bool isConnected: false

    readonly property bool showStatus: isConnected && serverHasUserStatus

    implicitHeight: Style.trayWindowHeaderHeight
    implicitWidth: contentRow.implicitWidth
    hoverEnabled: Style.hoverEffectsEnabled

    Accessible.role: Accessible.MenuItem
    Accessible.name: qsTr("Switch to account") + " " + name
    Accessible.onPressAction: root.clicked()

    contentItem: RowLayout {
        id: contentRow

        spacing: Style.userLineSpacing

        Image {
            id: accountAvatar

            objectName: "userLineAvatar"

            Layout.leftMargin: Style.accountIconsMenuMargin
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: Style.accountAvatarSize
            Layout.preferredHeight: Style.accountAvatarSize
            cache: false
            source: root.avatar !== "" ? root.avatar
                                       : (Style.darkMode ? "image://avatars/fallbackWhite" : "image://avatars/fallbackBlack")
            sourceSize.width: Style.accountAvatarSize
            sourceSize.height: Style.accountAvatarSize
            fillMode: Image.PreserveAspectFit

            Rectangle {
                visible: root.showStatus && root.statusIcon.toString() !== ""
                width: Style.accountAvatarStateIndicatorSize + 2
                height: width
                radius: width * Style.trayFolderStatusIndicatorRadiusFactor
                anchors.bottom: parent.bottom
                anchors.right: parent.right
                color: "white"

                Image {
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 1
                    width: Style.accountAvatarStateIndicatorSize
                    height: width
                    source: root.statusIcon
                    sourceSize.width: width
                    sourceSize.height: height
                    cache: false
                    Accessible.role: Accessible.Indicator
                    Accessible.name: root.desktopNotificationsAllowed ? qsTr("Current account status is online")
                                                                      : qsTr("Current account status is do not disturb")
                }
            }
        }

        ColumnLayout {
            spacing: Style.extraExtraSmallSpacing
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter

            EnforcedPlainTextLabel {
                objectName: "userLineName"
                Layout.fillWidth: true
                text: root.name
                elide: Text.ElideRight
                font.bold: true
                font.pixelSize: Style.topLinePixelSize
            }

            RowLayout {
                visible: root.showStatus && (root.statusEmoji !== "" || root.statusMessage !== "")
                spacing: Style.extraSmallSpacing
                Layout.fillWidth: true

                EnforcedPlainTextLabel {
                    objectName: "userLineStatusEmoji"
                    visible: root.statusEmoji !== ""
                    text: root.statusEmoji
                }

                EnforcedPlainTextLabel {
                    objectName: "userLineStatusMessage"
                    Layout.fillWidth: true
                    visible: root.statusMessage !== ""
                    text: root.statusMessage
                    elide: Text.ElideRight
                    font.pixelSize: Style.subLinePixelSize
                }
            }

            EnforcedPlainTextLabel {
                objectName: "userLineServer"
                Layout.fillWidth: true
                text: root.server
                elide: Text.ElideRight
                font.pixelSize: Style.subLinePixelSize
            }
        }

        Button {
            id: userMoreButton

            objectName: "userMoreButton"
            flat: true
            display: AbstractButton.IconOnly
            Layout.preferredWidth: Style.headerButtonIconSize
            Layout.fillHeight: true
            icon.source: "image://svgimage-custom-color/more.svg/" + palette.windowText
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: qsTr("Account actions")
            Accessible.onPressAction: clicked()

            onClicked: {
                // Made on the first click: a menu per row would cost the account menu its first frame.
                menuLoader.active = true;
                const menu = menuLoader.item;
                if (menu.visible)
                    menu.close();
                else
                    menu.popup();
            }

            Loader {
                id: menuLoader

                active: false
                sourceComponent: AutoSizingMenu {
                    id: userMoreButtonMenu

                    objectName: "userMoreButtonMenu"
                    closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape

                    MenuItem {
                        visible: root.showStatus
                        height: visible ? implicitHeight : 0
                        enabled: visible
                        text: qsTr("Set status")
                        onTriggered: root.showUserStatusSelector(root.userIndex)
                    }

                    MenuItem {
                        text: root.isConnected ? qsTr("Log out") : qsTr("Log in")
                        onTriggered: {
                            if (root.isConnected)
                                UserModel.logout(root.userIndex);
                            else
                                UserModel.login(root.userIndex);
                            root.closeAccountMenu();
                        }
                    }

                    MenuItem {
                        text: qsTr("Remove account")
                        onTriggered: {
                            UserModel.removeAccount(root.userIndex);
                            root.closeAccountMenu();
                        }
                    }
                }
            }
        }
    }
}
