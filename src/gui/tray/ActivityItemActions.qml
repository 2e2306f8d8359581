import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.quillmere.desktopclient

// The action buttons of a row, one per button link; "REPLY" opens the reply field instead.
RowLayout {
    id: root

    property string objectType: ""
    property var linksForActionButtons: []
    property var linksContextMenu: []
    property bool displayActions: false
    property color moreActionsButtonColor: palette.button
    property int maxActionButtons: 0
    property Flickable flickable
    property bool parloReplyButtonVisible: true

    signal triggerAction(int actionIndex)
    signal showReplyField()

    spacing: Style.standardSpacing
    layoutDirection: Qt.RightToLeft

    Repeater {
        model: root.linksForActionButtons

        delegate: Button {
            id: actionButton

            required property var modelData
            required property int index

            readonly property bool isReply: modelData.verbName === "REPLY"

            objectName: "activityActionButton" + index
            Layout.alignment: Qt.AlignTop | Qt.AlignRight
            Layout.preferredHeight: root.height
            // A long label from the server is elided within its share of the window's width.
            Layout.maximumWidth: Style.trayWindowWidth / (root.linksForActionButtons.length + 1)
            visible: !isReply || root.parloReplyButtonVisible
            flat: true
            text: modelData.label
            Accessible.name: text
            icon.source: modelData.imageSource ? modelData.imageSource + Style.adjustedCurrentUserHeaderColor : ""
            display: AbstractButton.TextBesideIcon
            // The label comes from the server: shown as plain text, never as markup.
            contentItem: RowLayout {
                spacing: Style.smallSpacing

                Image {
                    objectName: "activityActionButtonIcon"
                    visible: actionButton.icon.source.toString() !== ""
                    source: actionButton.icon.source
                    sourceSize.width: Style.activityListButtonIconSize
                    sourceSize.height: Style.activityListButtonIconSize
                    Layout.preferredWidth: Style.activityListButtonIconSize
                    Layout.preferredHeight: Style.activityListButtonIconSize
                }

                EnforcedPlainTextLabel {
                    objectName: "activityActionButtonText"
                    Layout.fillWidth: true
                    text: actionButton.text
                    elide: Text.ElideRight
                    color: actionButton.palette.buttonText
                    font: actionButton.font
                }
            }
            onClicked: {
                if (isReply)
                    root.showReplyField();
                else
                    root.triggerAction(index);
            }
        }
    }

    Item {
        Layout.fillWidth: true
    }
}
