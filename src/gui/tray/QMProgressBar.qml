import QtQuick
import QtQuick.Controls
import Style

// The tray's thin progress bar, filled in `fillColor`.
ProgressBar {
    id: control

    property color fillColor: Style.qmBlue

    background: Rectangle {
        implicitWidth: Style.progressBarWidth
        implicitHeight: Style.progressBarBackgroundHeight
        radius: Style.progressBarRadius
        color: control.palette.base
        border.color: control.palette.dark
        border.width: Style.progressBarBackgroundBorderWidth
    }

    contentItem: Item {
        implicitWidth: Style.progressBarWidth
        implicitHeight: Style.progressBarContentHeight

        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: Style.progressBarRadius
            color: control.fillColor
        }
    }
}
