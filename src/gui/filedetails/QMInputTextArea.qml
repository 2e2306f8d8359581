import QtQuick
import QtQuick.Controls
import Style
import com.quillmere.desktopclient

// A multi-line field with a submit button at its bottom right that finishes the editing.
TextArea {
    id: root

    readonly property color accentColor: palette.highlight
    readonly property color secondaryColor: palette.placeholderText
    readonly property alias submitButton: submitButton

    wrapMode: TextEdit.Wrap
    selectByMouse: true
    rightPadding: submitButton.width

    Button {
        id: submitButton

        objectName: "inputSubmitButton"
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        anchors.margins: 1
        width: height
        height: parent.height - 2 * anchors.margins
        flat: true
        background: null
        display: AbstractButton.IconOnly
        enabled: root.text !== ""
        icon.source: "image://svgimage-custom-color/confirm.svg/" + root.secondaryColor
        icon.color: hovered && enabled && UserModel.currentUser ? UserModel.currentUser.accentColor : root.secondaryColor
        Accessible.name: qsTr("Submit")
        onClicked: root.editingFinished()
    }
}
