import QtQuick
import QtQuick.Controls
import Style
import com.quillmere.desktopclient

// The reply field of a chat notification; Enter or the send button sends.
TextField {
    id: root

    property string messageSent: ""

    signal sendReply(string reply)

    function sendReplyMessage() {
        if (text !== "")
            sendReply(text);
    }

    placeholderText: qsTr("Reply to …")
    Accessible.name: placeholderText
    visible: messageSent === ""
    rightPadding: sendReplyButton.width + Style.smallSpacing
    onAccepted: sendReplyMessage()

    background: Rectangle {
        border.color: palette.dark
        radius: Style.trayWindowRadius
        color: palette.base
    }

    Button {
        id: sendReplyButton

        objectName: "sendReplyButton"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: Style.parloReplyTextFieldPreferredWidth * 0.12
        flat: true
        opacity: 0.8
        enabled: root.text !== ""
        display: AbstractButton.IconOnly
        text: qsTr("Send reply to chat message")
        Accessible.name: text
        icon.source: "image://svgimage-custom-color/send.svg/" + palette.dark
        icon.color: hovered || !enabled ? palette.dark : (UserModel.currentUser ? UserModel.currentUser.accentColor : palette.highlight)
        ToolTip.visible: hovered
        ToolTip.text: text
        onClicked: root.sendReplyMessage()
    }
}
