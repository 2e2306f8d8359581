import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// An icon-only button of the tray window's header, in the current account's colours.
Button {
    id: root

    // Set by a button whose menu is open.
    property bool menuOpen: false

    display: AbstractButton.IconOnly
    flat: true
    hoverEnabled: Style.hoverEffectsEnabled

    icon.width: Style.headerButtonIconSize
    icon.height: Style.headerButtonIconSize
    // The icon keeps its own colours.
    icon.color: "transparent"

    palette {
        text: Style.currentUserHeaderTextColor
        windowText: Style.currentUserHeaderTextColor
        buttonText: Style.currentUserHeaderTextColor
        brightText: Style.currentUserHeaderTextColor
        button: Style.adjustedCurrentUserHeaderColor
    }

    // Flat on the header; lit while hovered, pressed or open, framed while it has the keyboard focus.
    background: Rectangle {
        // See-through, so that the header's text stays readable on it in either palette.
        readonly property color lit: Qt.rgba(Style.adjustedCurrentUserHeaderColor.r, Style.adjustedCurrentUserHeaderColor.g,
                                             Style.adjustedCurrentUserHeaderColor.b, 0.4)

        color: root.hovered || root.down || root.menuOpen ? lit : "transparent"
        border.width: root.visualFocus ? Style.thickBorderWidth : 0
        border.color: Style.currentUserHeaderTextColor
        radius: Style.slightlyRoundedButtonRadius
    }

    // Enter opens as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    Layout.alignment: Qt.AlignRight
    Layout.preferredWidth: Style.trayWindowHeaderHeight
    Layout.preferredHeight: Style.trayWindowHeaderHeight
}
