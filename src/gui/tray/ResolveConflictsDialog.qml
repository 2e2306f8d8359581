import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQml.Models
import QtQuick.Window
import Style
import com.quillmere.desktopclient

// Both versions of every conflict, a choice per version, and "Resolve conflicts" to apply them.
ApplicationWindow {
    id: conflictsDialog
    objectName: "resolveConflictsDialog"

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

    visible: true

    onClosing: function(close) {
        Systray.destroyDialog(conflictsDialog);
        close.accepted = true;
    }

    Rectangle {
        anchors.fill: parent
        color: palette.base
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 10
        anchors.bottomMargin: 5
        spacing: 15
        z: 2

        EnforcedPlainTextLabel {
            objectName: "conflictsCountLabel"
            Layout.fillWidth: true
            text: qsTr("%1 files in conflict", "indicate the number of conflicts to resolve", delegateModel.count).arg(delegateModel.count)
            font.bold: true
            font.pixelSize: Style.bigFontPixelSizeResolveConflictsDialog
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            Layout.topMargin: -15
            text: qsTr("Choose if you want to keep the local version, server version, or both. If you choose both, the local file will have a number added to its name.")
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        RowLayout {
            Layout.fillWidth: true

            CheckBox {
                id: selectConflicting
                objectName: "allLocalVersions"
                Layout.fillWidth: true
                Layout.preferredWidth: 100
                implicitWidth: 100
                leftPadding: 0
                text: qsTr("All local versions")
                font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
                checked: realModel.allConflictingSelected
                onToggled: realModel.selectAllConflicting(checked)
            }

            CheckBox {
                id: selectExisting
                objectName: "allServerVersions"
                Layout.fillWidth: true
                Layout.preferredWidth: 100
                implicitWidth: 100
                leftPadding: 0
                text: qsTr("All server versions")
                font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
                checked: realModel.allExistingsSelected
                onToggled: realModel.selectAllExisting(checked)
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 5
            Layout.rightMargin: 5
            implicitHeight: 1
            color: palette.dark
        }

        SyncConflictsModel {
            id: realModel
            conflictActivities: conflictsDialog.allConflicts
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ListView {
                id: conflictListView
                objectName: "conflictListView"
                model: DelegateModel {
                    id: delegateModel
                    model: realModel
                    delegate: ConflictDelegate {
                        width: conflictListView.contentItem.width
                        height: 100
                    }
                }
            }
        }

        DialogButtonBox {
            objectName: "conflictsButtonBox"
            Layout.fillWidth: true

            Button {
                objectName: "resolveConflictsButton"
                text: qsTr("Resolve conflicts")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                objectName: "cancelConflictsButton"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }

            onAccepted: {
                realModel.applySolution();
                Systray.destroyDialog(conflictsDialog);
            }
            onRejected: Systray.destroyDialog(conflictsDialog)
        }
    }
}
