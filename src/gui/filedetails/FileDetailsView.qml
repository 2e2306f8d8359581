import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

import "../tray"

// What the details of one file show so far: its path, and a button that closes them.
Page {
    id: root

    signal closeButtonClicked

    property var accountState: ({})
    property string localPath: ""
    property bool backgroundsVisible: true
    property color accentColor: Style.qmBlue
    property bool showCloseButton: false

    background: Rectangle {
        color: palette.window
        visible: root.backgroundsVisible
    }

    header: RowLayout {
        spacing: Style.standardSpacing

        EnforcedPlainTextLabel {
            objectName: "fileDetailsPath"
            Layout.fillWidth: true
            Layout.margins: Style.standardSpacing
            text: root.localPath
            elide: Text.ElideMiddle
            font.bold: true
        }

        Button {
            objectName: "fileDetailsCloseButton"
            visible: root.showCloseButton
            flat: true
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
            Accessible.name: qsTr("Close file details")
            onClicked: root.closeButtonClicked()
        }
    }
}
