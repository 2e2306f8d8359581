import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// One conflict: the file's name, its local version on the left and its server version on the right.
Item {
    id: root

    required property string existingFileName
    required property string existingSize
    required property string conflictSize
    required property string existingDate
    required property string conflictDate
    required property bool existingSelected
    required property bool conflictSelected
    required property url existingPreviewUrl
    required property url conflictPreviewUrl
    required property var model
    required property int index

    objectName: "conflictRow" + index

    EnforcedPlainTextLabel {
        id: existingFileNameLabel
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        text: root.existingFileName
        elide: Text.ElideMiddle
        font.bold: true
        font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
    }

    RowLayout {
        anchors.top: existingFileNameLabel.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottomMargin: 8

        ConflictItemFileInfo {
            objectName: "localVersion"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            itemSelected: root.conflictSelected
            itemPreviewUrl: root.conflictPreviewUrl
            itemVersionLabel: qsTr("Local version")
            itemDateLabel: root.conflictDate
            itemFileSizeLabel: root.conflictSize
            // The user's click replaced the binding; the model now holds the choice.
            onSelectedChanged: {
                root.model.conflictSelected = itemSelected;
                itemSelected = Qt.binding(function() { return root.conflictSelected; });
            }
        }

        ConflictItemFileInfo {
            objectName: "serverVersion"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            itemSelected: root.existingSelected
            itemPreviewUrl: root.existingPreviewUrl
            itemVersionLabel: qsTr("Server version")
            itemDateLabel: root.existingDate
            itemFileSizeLabel: root.existingSize
            onSelectedChanged: {
                root.model.existingSelected = itemSelected;
                itemSelected = Qt.binding(function() { return root.existingSelected; });
            }
        }
    }
}
