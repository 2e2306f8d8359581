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
