import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Style
import com.quillmere.desktopclient
import "qrc:/qml/src/gui/filedetails"

// The sharee search field as the sharing view places it, for the tests.
Window {
    id: host

    property var accountState: null
    property var selected: []

    width: 360
    height: 320
    color: palette.window

    palette.window: Theme.systemPalette.window
    palette.windowText: Theme.systemPalette.windowText
    palette.base: Theme.systemPalette.base
    palette.text: Theme.systemPalette.text
    palette.button: Theme.systemPalette.button
    palette.buttonText: Theme.systemPalette.buttonText
    palette.highlight: Theme.systemPalette.highlight
    palette.highlightedText: Theme.systemPalette.highlightedText
    palette.placeholderText: Theme.systemPalette.placeholderText
    palette.dark: Theme.systemPalette.dark
    palette.light: Theme.systemPalette.light

    ShareeSearchField {
        id: field

        objectName: "shareeSearchField"
        x: Style.trayHorizontalMargin
        y: Style.trayHorizontalMargin
        width: host.width - 2 * Style.trayHorizontalMargin
        accountState: host.accountState
        onShareeSelected: function (sharee) {
            host.selected = host.selected.concat([sharee]);
        }
    }
}
