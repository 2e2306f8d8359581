import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style


// An error message on a tinted background with a stripe at its start, optionally with a close button.
Item {
    id: root

    signal closeButtonClicked

    property string text: ""
    property color backgroundColor: Style.errorBoxBackgroundColor
    property bool showCloseButton: false

    implicitHeight: errorMessageLayout.implicitHeight + 2 * Style.standardSpacing

    Rectangle {
        id: solidStripe

        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: Style.errorBoxStripeWidth
        color: root.backgroundColor
    }

    Rectangle {
        anchors.fill: parent
        color: root.backgroundColor
        opacity: 0.2
    }

    GridLayout {
        id: errorMessageLayout

        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        anchors.leftMargin: Style.standardSpacing + solidStripe.width
        columns: 2

        Label {
            Layout.fillWidth: true
            visible: root.showCloseButton
            text: qsTr("Error")
            font.bold: true
        }

        Button {
            objectName: "errorBoxCloseButton"
            Layout.preferredWidth: Style.iconButtonWidth
            Layout.preferredHeight: Style.iconButtonWidth
            visible: root.showCloseButton
            background: null
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/close.svg/" + palette.buttonText
            Accessible.name: qsTr("Close")
            onClicked: root.closeButtonClicked()
        }

        EnforcedPlainTextLabel {
            objectName: "errorBoxText"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.columnSpan: 2
            text: root.text
            wrapMode: Text.WordWrap
        }
    }
}
