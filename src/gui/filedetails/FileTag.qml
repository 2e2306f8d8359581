import QtQuick
import QtQuick.Controls
import Style

import "../tray"

// One tag of a file, as the server names it: plain text in a rounded frame.
EnforcedPlainTextLabel {
    elide: Text.ElideRight
    padding: Style.smallSpacing

    background: Rectangle {
        border.color: palette.dark
        border.width: Style.normalBorderWidth
        radius: Style.veryRoundedButtonRadius
        color: palette.base
    }
}
