import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../tray"

// One suggestion of the sharee search: its icon, where it has one, and its text, never as markup.
ItemDelegate {
    id: root

    required property int index
    required property var model

    text: model.display

    contentItem: RowLayout {
        Image {
            id: shareeIcon

            Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
            Layout.preferredWidth: shareeLabel.height
            Layout.preferredHeight: shareeLabel.height
            visible: model.icon !== ""
            source: model.icon
            sourceSize.width: shareeLabel.height
            sourceSize.height: shareeLabel.height
            smooth: true
            antialiasing: true
            mipmap: true
            fillMode: Image.PreserveAspectFit
        }

        EnforcedPlainTextLabel {
            id: shareeLabel

            Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
            Layout.fillWidth: true
            text: model.display
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
        }
    }
}
