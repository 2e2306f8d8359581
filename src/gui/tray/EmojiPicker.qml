import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.quillmere.desktopclient

// The emoji picker: a row of category tabs over the grid of the chosen category's emoji, the
// recently used ones first. `chosen` gives the emoji picked.
ColumnLayout {
    id: root

    signal chosen(string emoji)

    readonly property int cellSize: Style.userStatusEmojiSize + 2 * Style.smallSpacing + Style.extraSmallSpacing
    property string currentCategory: "history"

    spacing: 0
    implicitWidth: cellSize * 9
    implicitHeight: categoryBar.implicitHeight + separator.implicitHeight + cellSize * 6

    EmojiModel {
        id: emojiModel
    }

    ListView {
        id: categoryBar

        objectName: "emojiCategoryBar"
        Layout.fillWidth: true
        implicitHeight: root.cellSize
        orientation: ListView.Horizontal
        interactive: false
        model: emojiModel.emojiCategoriesModel

        delegate: ItemDelegate {
            id: tab

            required property string emoji
            required property string label

            objectName: "emojiCategory_" + label
            width: categoryBar.width / categoryBar.count
            height: root.cellSize
            padding: 0
            text: emoji
            Accessible.name: label
            contentItem: Label {
                text: tab.text
                textFormat: Text.PlainText
                font.family: Style.emojiFontFamily
                font.pixelSize: Style.userStatusEmojiSize * 0.75
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: {
                root.currentCategory = label;
                emojiModel.setCategory(label);
            }

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: Style.thickBorderWidth
                visible: root.currentCategory === tab.label
                color: Style.accentColor
            }
        }
    }

    Rectangle {
        id: separator

        Layout.fillWidth: true
        implicitHeight: Style.normalBorderWidth
        color: palette.mid
    }

    GridView {
        id: grid

        objectName: "emojiGrid"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        cellWidth: root.cellSize
        cellHeight: root.cellSize
        model: emojiModel.model
        ScrollBar.vertical: ScrollBar {}

        delegate: ItemDelegate {
            id: cell

            required property var modelData
            required property int index

            objectName: "emojiCell" + index
            width: root.cellSize
            height: root.cellSize
            padding: 0
            text: modelData.unicode
            Accessible.name: modelData.shortname
            contentItem: Label {
                text: cell.text
                textFormat: Text.PlainText
                font.family: Style.emojiFontFamily
                font.pixelSize: Style.userStatusEmojiSize
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: {
                root.chosen(modelData.unicode);
                emojiModel.emojiUsed(modelData);
            }
        }

        Label {
            objectName: "emojiPlaceholder"
            anchors.centerIn: parent
            visible: grid.count === 0
            text: qsTr("No recent emojis")
            textFormat: Text.PlainText
            color: palette.placeholderText
        }
    }
}
