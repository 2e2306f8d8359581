import QtQuick
import QtQuick.Controls
import Style
import com.quillmere.desktopclient

// A one-line field with a submit button at its right edge; the button accepts it as Return does.
TextField {
    id: root

    readonly property color accentColor: Style.qmBlue
    readonly property color secondaryColor: palette.placeholderText
    readonly property alias submitButton: submitButton
    property bool validInput: true

    implicitHeight: Math.max(Style.parloReplyTextFieldPreferredHeight, contentHeight)
    verticalAlignment: Qt.AlignVCenter
    selectByMouse: true
    rightPadding: submitButton.width

    Button {
        id: submitButton

        objectName: "inputSubmitButton"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 1
        width: height
        height: parent.height - 2 * anchors.margins
        flat: true
        background: null
        display: AbstractButton.IconOnly
        enabled: root.text !== "" && root.validInput
        icon.source: "image://svgimage-custom-color/confirm.svg/" + root.secondaryColor
        icon.color: hovered && enabled && UserModel.currentUser ? UserModel.currentUser.accentColor : root.secondaryColor
        Accessible.name: qsTr("Submit")
        onClicked: root.accepted()
    }
}
