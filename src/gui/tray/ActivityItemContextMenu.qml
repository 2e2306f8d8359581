import QtQuick
import QtQuick.Controls

// The actions of a row beyond its buttons.
AutoSizingMenu {
    id: root

    property int maxActionButtons: 0
    property var linksContextMenu: []

    signal menuEntryTriggered(int index)

    Repeater {
        model: root.linksContextMenu

        delegate: MenuItem {
            id: menuEntry

            required property var modelData

            text: modelData.label
            Accessible.name: text
            // The label comes from the server: shown as plain text, never as markup.
            contentItem: EnforcedPlainTextLabel {
                text: menuEntry.text
                elide: Text.ElideRight
                color: menuEntry.highlighted ? menuEntry.palette.highlightedText : menuEntry.palette.windowText
            }
            onTriggered: root.menuEntryTriggered(modelData.actionIndex)
        }
    }
}
