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
            required property var modelData

            text: modelData.label
            Accessible.name: text
            onTriggered: root.menuEntryTriggered(modelData.actionIndex)
        }
    }
}
