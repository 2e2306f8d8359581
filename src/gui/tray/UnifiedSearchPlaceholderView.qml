import QtQuick
import QtQuick.Layouts
import Style

// The search area before anything is typed.
ColumnLayout {
    id: unifiedSearchPlaceholderView

    spacing: Style.standardSpacing

    Item {
        Layout.fillHeight: true
    }

    Image {
        source: "image://svgimage-custom-color/magnifying-glass.svg/" + palette.windowText
        sourceSize.width: Style.trayWindowHeaderHeight / 2
        sourceSize.height: Style.trayWindowHeaderHeight / 2
        Layout.alignment: Qt.AlignHCenter
    }

    EnforcedPlainTextLabel {
        objectName: "placeholderText"
        text: qsTr("Start typing to search")
        font.pixelSize: Style.unifiedSearchPlaceholderViewSublineFontPixelSize
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
    }

    Item {
        Layout.fillHeight: true
    }
}
