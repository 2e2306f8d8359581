import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.quillmere.desktopclient


// The status form: online status, status message with emoji or a predefined one, when it clears,
// errors, and Cancel, Clear and Apply.
ColumnLayout {
    id: root

    signal finished

    property UserStatusSelectorModel userStatusSelectorModel

    spacing: Style.standardSpacing

    Label {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: qsTr("Online status")
        font.bold: true
    }

    GridLayout {
        id: statusButtons

        objectName: "onlineStatusButtons"
        Layout.fillWidth: true
        columns: 2
        rowSpacing: Style.smallSpacing
        columnSpacing: Style.smallSpacing

        readonly property real buttonWidth: (width - columnSpacing) / 2
        readonly property real lowerHeight: Math.max(dndButton.implicitHeight, invisibleButton.implicitHeight)

        UserStatusSelectorButton {
            objectName: "onlineButton"
            Layout.preferredWidth: statusButtons.buttonWidth
            checkable: true
            checked: root.userStatusSelectorModel.onlineStatus === UserStatus.Online
            text: qsTr("Online")
            icon.source: root.userStatusSelectorModel.onlineIcon
            onClicked: root.userStatusSelectorModel.onlineStatus = UserStatus.Online
        }
        UserStatusSelectorButton {
            objectName: "awayButton"
            Layout.preferredWidth: statusButtons.buttonWidth
            checkable: true
            checked: root.userStatusSelectorModel.onlineStatus === UserStatus.Away
            text: qsTr("Away")
            icon.source: root.userStatusSelectorModel.awayIcon
            onClicked: root.userStatusSelectorModel.onlineStatus = UserStatus.Away
        }
        UserStatusSelectorButton {
            id: dndButton

            objectName: "dndButton"
            Layout.preferredWidth: statusButtons.buttonWidth
            Layout.preferredHeight: statusButtons.lowerHeight
            checkable: true
            checked: root.userStatusSelectorModel.onlineStatus === UserStatus.DoNotDisturb
            text: qsTr("Do not disturb")
            secondaryText: qsTr("Mute all notifications")
            icon.source: root.userStatusSelectorModel.dndIcon
            onClicked: root.userStatusSelectorModel.onlineStatus = UserStatus.DoNotDisturb
        }
        UserStatusSelectorButton {
            id: invisibleButton

            objectName: "invisibleButton"
            Layout.preferredWidth: statusButtons.buttonWidth
            Layout.preferredHeight: statusButtons.lowerHeight
            checkable: true
            checked: root.userStatusSelectorModel.onlineStatus === UserStatus.Invisible
                     || root.userStatusSelectorModel.onlineStatus === UserStatus.Offline
            text: qsTr("Invisible")
            secondaryText: qsTr("Appear offline")
            icon.source: root.userStatusSelectorModel.invisibleIcon
            onClicked: root.userStatusSelectorModel.onlineStatus = UserStatus.Invisible
        }
    }

    Label {
        Layout.fillWidth: true
        Layout.topMargin: Style.standardSpacing
        horizontalAlignment: Text.AlignHCenter
        text: qsTr("Status message")
        font.bold: true
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 0

        Button {
            id: emojiButton

            objectName: "emojiButton"
            Layout.preferredWidth: messageField.implicitHeight
            Layout.preferredHeight: messageField.implicitHeight
            text: root.userStatusSelectorModel.userStatusEmoji !== "" ? root.userStatusSelectorModel.userStatusEmoji : "😀"
            opacity: root.userStatusSelectorModel.userStatusEmoji !== "" ? 1 : 0.5
            Accessible.name: qsTr("Choose an emoji")
            onClicked: emojiPopup.open()
            // The emoji comes from the server's status: shown as plain text.
            contentItem: EnforcedPlainTextLabel {
                objectName: "emojiButtonText"
                text: emojiButton.text
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                color: emojiButton.palette.buttonText
            }

            Popup {
                id: emojiPopup

                y: emojiButton.height
                padding: Style.smallSpacing
                closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape

                contentItem: EmojiPicker {
                    onChosen: function (emoji) {
                        root.userStatusSelectorModel.userStatusEmoji = emoji;
                        emojiPopup.close();
                    }
                }
            }
        }

        TextField {
            id: messageField

            objectName: "statusMessageField"
            Layout.fillWidth: true
            placeholderText: qsTr("What is your status?")
            text: root.userStatusSelectorModel.userStatusMessage
            Accessible.name: placeholderText
            onEditingFinished: root.userStatusSelectorModel.userStatusMessage = text
        }
    }

    ScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: Style.standardPrimaryButtonHeight
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ListView {
            objectName: "predefinedStatuses"
            spacing: 0
            model: root.userStatusSelectorModel.predefinedStatuses

            delegate: PredefinedStatusButton {
                required property var modelData

                width: ListView.view.width
                emoji: modelData.icon
                statusText: modelData.message
                clearAtText: root.userStatusSelectorModel.clearAtReadable(modelData)
                emojiWidth: emojiButton.width
                onClicked: root.userStatusSelectorModel.setPredefinedStatus(modelData)
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Style.smallSpacing

        Label {
            text: qsTr("Clear status message after")
        }

        ComboBox {
            objectName: "clearAtBox"
            Layout.fillWidth: true
            model: root.userStatusSelectorModel.clearStageTypes
            textRole: "display"
            valueRole: "clearStageType"
            displayText: root.userStatusSelectorModel.clearAtDisplayString
            Accessible.name: qsTr("Clear status message after")
            onActivated: root.userStatusSelectorModel.setClearAt(currentValue)
        }
    }

    ErrorBox {
        objectName: "userStatusErrorBox"
        Layout.fillWidth: true
        visible: root.userStatusSelectorModel.errorMessage !== ""
        text: qsTr("Error: ") + root.userStatusSelectorModel.errorMessage
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Style.smallSpacing

        Button {
            objectName: "userStatusCancelButton"
            text: qsTr("Cancel")
            Accessible.name: text
            onClicked: root.finished()
        }

        Item {
            Layout.fillWidth: true
        }

        Button {
            objectName: "userStatusClearButton"
            text: qsTr("Clear")
            Accessible.name: text
            onClicked: root.userStatusSelectorModel.clearUserStatus()
        }

        Button {
            objectName: "userStatusApplyButton"
            text: qsTr("Apply")
            Accessible.name: text
            focusPolicy: Qt.StrongFocus
            highlighted: true
            onClicked: root.userStatusSelectorModel.setUserStatus()
        }
    }
}
