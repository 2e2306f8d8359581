import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.quillmere.desktopclient

// Shown while a file is fetched for editing in its local program.
ApplicationWindow {
    id: root

    objectName: "editFileLocallyLoadingDialog"

    property string fileName: ""
    readonly property real fontPixelSize: Style.topLinePixelSize * 1.5
    readonly property real iconWidth: fontPixelSize * 2

    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: 320
    height: contentLayout.implicitHeight + 2 * Style.standardSpacing
    color: "transparent"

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

    Component.onCompleted: {
        Systray.forceWindowInit(root);
        x = Screen.width / 2 - width / 2;
        y = Screen.height / 2 - height / 2;
        root.show();
        root.raise();
        root.requestActivate();
    }

    Rectangle {
        anchors.fill: parent
        radius: Style.trayWindowRadius
        color: palette.base
        border.width: Style.normalBorderWidth
        border.color: palette.dark
    }

    ColumnLayout {
        id: contentLayout

        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        spacing: Style.standardSpacing

        QMBusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: root.iconWidth
            Layout.preferredHeight: root.iconWidth
            running: true
        }

        EnforcedPlainTextLabel {
            objectName: "editLocallyFileName"
            Layout.fillWidth: true
            visible: root.fileName !== ""
            text: root.fileName
            elide: Text.ElideMiddle
            font.pixelSize: root.fontPixelSize
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
        }

        Label {
            Layout.fillWidth: true
            text: qsTr("Opening file for local editing")
            wrapMode: Text.Wrap
            font.pixelSize: root.fontPixelSize
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
