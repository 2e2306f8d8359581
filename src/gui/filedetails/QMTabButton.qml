import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// A tab with an icon in the colour of its state, its label and an underline.
TabButton {
    id: tabButton

    property string svgCustomColorSource: ""

    readonly property color elementColor: checked || hovered ? palette.buttonText : palette.windowText

    padding: Style.smallSpacing

    background: Rectangle {
        radius: Style.slightlyRoundedButtonRadius
        color: tabButton.pressed ? palette.highlight : "transparent"
    }

    contentItem: ColumnLayout {
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 20

            Image {
                anchors.fill: parent
                anchors.margins: tabButton.checked ? 0 : 2
                horizontalAlignment: Image.AlignHCenter
                verticalAlignment: Image.AlignVCenter
                fillMode: Image.PreserveAspectFit
                // Drawn off the GUI thread: the tabs need not hold up the window's first frame.
                asynchronous: true
                source: tabButton.svgCustomColorSource !== "" ? tabButton.svgCustomColorSource + "/" + tabButton.elementColor : ""
                sourceSize.width: 32
                sourceSize.height: 32
            }
        }

        Label {
            id: tabLabel

            Layout.fillWidth: true
            text: tabButton.text
            color: tabButton.elementColor
            horizontalAlignment: Text.AlignHCenter
            font.bold: tabButton.checked
            elide: Text.ElideRight
        }

        Rectangle {
            Layout.fillWidth: true
            implicitWidth: boldMetrics.advanceWidth(tabButton.text) + Style.standardSpacing * 2
            implicitHeight: 2
            color: tabButton.checked || tabButton.hovered ? palette.highlight : palette.base

            FontMetrics {
                id: boldMetrics

                font.bold: true
            }
        }
    }
}
