import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// A few emoji to choose from until the full catalogue comes; `chosen` gives the emoji picked.
Item {
    id: root

    signal chosen(string emoji)

    readonly property var emojis: ["😀", "😂", "😍", "😎", "🤔", "😴", "🎉", "👍", "❤️", "🔥", "🌴", "🏠",
        "💼", "📅", "🤒", "🚗", "✈️", "☕", "🍕", "🎧"]

    implicitWidth: grid.implicitWidth
    implicitHeight: grid.implicitHeight

    GridLayout {
        id: grid

        anchors.fill: parent
        columns: 5
        rowSpacing: Style.extraSmallSpacing
        columnSpacing: Style.extraSmallSpacing

        Repeater {
            model: root.emojis

            delegate: Button {
                required property string modelData

                flat: true
                text: modelData
                font.pixelSize: Style.userStatusEmojiSize
                Layout.preferredWidth: Style.userStatusEmojiSize * 2
                Layout.preferredHeight: Style.userStatusEmojiSize * 2
                Accessible.name: modelData
                onClicked: root.chosen(modelData)
            }
        }
    }
}
