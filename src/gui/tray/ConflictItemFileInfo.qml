import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// One version of a conflicting file: a check box to keep it, its type icon, its time and size.
Item {
    id: root

    property alias itemSelected: selectItem.checked
    property alias itemPreviewUrl: itemPreview.source
    property alias itemVersionLabel: versionLabel.text
    property alias itemDateLabel: dateLabel.text
    property alias itemFileSizeLabel: fileSizeLabel.text

    signal selectedChanged()

    implicitHeight: Math.max(selectItem.implicitHeight, itemPreview.height, labels.implicitHeight)

    CheckBox {
        id: selectItem
        objectName: "selectVersion"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        leftPadding: 0
        spacing: 0
        Accessible.name: versionLabel.text
        onToggled: root.selectedChanged()
    }

    Image {
        id: itemPreview
        anchors.left: selectItem.right
        anchors.verticalCenter: parent.verticalCenter
        width: 48
        height: 48
        sourceSize.width: 48
        sourceSize.height: 48
    }

    ColumnLayout {
        id: labels
        anchors.left: itemPreview.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        spacing: 0

        Item {
            Layout.fillHeight: true
        }

        EnforcedPlainTextLabel {
            id: versionLabel
            Layout.fillWidth: true
            elide: Text.ElideRight
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        EnforcedPlainTextLabel {
            id: dateLabel
            Layout.fillWidth: true
            elide: Text.ElideRight
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        EnforcedPlainTextLabel {
            id: fileSizeLabel
            Layout.fillWidth: true
            elide: Text.ElideRight
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
