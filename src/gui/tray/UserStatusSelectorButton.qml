import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style


// A choice of the status page: an icon over two rows, the text and an optional second line.
AbstractButton {
    id: root

    property string secondaryText: ""
    property bool colored: false
    property bool primary: false
    property bool highlighted: false

    hoverEnabled: Style.hoverEffectsEnabled
    padding: Style.smallSpacing
    Accessible.role: Accessible.Button
    Accessible.name: secondaryText === "" ? text : text + ", " + secondaryText
    Accessible.onPressAction: clicked()

    background: Rectangle {
        radius: Style.slightlyRoundedButtonRadius
        color: root.colored ? Style.qmBlue : palette.base
        border.color: Style.qmBlue
        border.width: root.hovered || root.highlighted || root.checked || root.visualFocus ? (root.primary ? 1 : 2) : 0
    }

    contentItem: GridLayout {
        columns: 2
        rowSpacing: Style.extraSmallSpacing
        columnSpacing: Style.smallSpacing

        Image {
            Layout.rowSpan: 2
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: Style.userStatusEmojiSize
            Layout.preferredHeight: Style.userStatusEmojiSize
            visible: root.icon.source.toString() !== ""
            source: root.icon.source
            sourceSize.width: Style.userStatusEmojiSize
            sourceSize.height: Style.userStatusEmojiSize
            fillMode: Image.PreserveAspectFit
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: root.text
            wrapMode: Text.Wrap
            font.bold: root.primary
            horizontalAlignment: root.primary ? Text.AlignHCenter : Text.AlignLeft
            color: root.colored ? "white" : palette.windowText
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            visible: root.secondaryText !== ""
            text: root.secondaryText
            wrapMode: Text.Wrap
            font.pixelSize: Style.subLinePixelSize
            color: root.colored ? "white" : palette.windowText
        }
    }
}
