import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Style
import com.quillmere.desktopclient

// The window that will solve sync conflicts; so far it counts them and closes.
ApplicationWindow {
    id: conflictsDialog

    required property var allConflicts

    flags: Qt.Window | Qt.Dialog
    minimumWidth: Style.minimumWidthResolveConflictsDialog
    minimumHeight: Style.minimumHeightResolveConflictsDialog
    width: Style.minimumWidthResolveConflictsDialog
    height: Style.minimumHeightResolveConflictsDialog
    title: qsTr("Solve sync conflicts")

    // The program's palette, light or dark, also where the style keeps one of its own.
    palette.window: Theme.systemPalette.window
    palette.windowText: Theme.systemPalette.windowText
    palette.base: Theme.systemPalette.base
    palette.alternateBase: Theme.systemPalette.alternateBase
    palette.text: Theme.systemPalette.text
    palette.button: Theme.systemPalette.button
    palette.buttonText: Theme.systemPalette.buttonText
    palette.brightText: Theme.systemPalette.brightText
    palette.highlight: Theme.systemPalette.highlight
    palette.highlightedText: Theme.systemPalette.highlightedText
    palette.placeholderText: Theme.systemPalette.placeholderText
    palette.toolTipBase: Theme.systemPalette.toolTipBase
    palette.toolTipText: Theme.systemPalette.toolTipText
    palette.dark: Theme.systemPalette.dark
    palette.mid: Theme.systemPalette.mid
    palette.midlight: Theme.systemPalette.midlight
    palette.light: Theme.systemPalette.light
    palette.link: Theme.systemPalette.link

    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    onClosing: Systray.destroyDialog(conflictsDialog)

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 15

        Label {
            Layout.fillWidth: true
            text: qsTr("%1 files in conflict", "indicate the number of conflicts to resolve", conflictsDialog.allConflicts.length)
                  .arg(conflictsDialog.allConflicts.length)
            font.pixelSize: Style.bigFontPixelSizeResolveConflictsDialog
            font.bold: true
        }

        Item {
            Layout.fillHeight: true
        }

        Button {
            objectName: "resolveConflictsCloseButton"
            Layout.alignment: Qt.AlignRight
            text: qsTr("Close")
            onClicked: conflictsDialog.close()
        }
    }
}
