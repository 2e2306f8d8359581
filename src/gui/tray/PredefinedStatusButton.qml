import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style


// One of the server's predefined statuses: emoji, message and when it clears.
AbstractButton {
    id: root

    property string emoji: ""
    property string statusText: ""
    property string clearAtText: ""
    property int emojiWidth: -1
    property int internalSpacing: Style.smallSpacing

    hoverEnabled: Style.hoverEffectsEnabled
    padding: Style.smallSpacing
    Accessible.role: Accessible.Button
    Accessible.name: statusText + " - " + clearAtText
    Accessible.onPressAction: clicked()

    background: Rectangle {
        color: root.hovered || root.checked || root.visualFocus ? palette.highlight : "transparent"
        opacity: 0.2
        radius: Style.slightlyRoundedButtonRadius
    }

    contentItem: RowLayout {
        spacing: root.internalSpacing

        EnforcedPlainTextLabel {
            Layout.preferredWidth: root.emojiWidth > 0 ? root.emojiWidth : implicitWidth
            horizontalAlignment: Text.AlignHCenter
            text: root.emoji
        }

        EnforcedPlainTextLabel {
            text: root.statusText
            font.bold: true
            elide: Text.ElideRight
            Layout.maximumWidth: root.availableWidth / 2
        }

        EnforcedPlainTextLabel {
            text: "-"
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: root.clearAtText
            elide: Text.ElideRight
        }
    }
}
