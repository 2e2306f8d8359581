import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.quillmere.desktopclient

// One row of the activity list: its content and, for a chat notification, the reply field.
ItemDelegate {
    id: root

    property Flickable flickable
    property int iconSize: Style.trayListItemIconSize
    property bool isFileActivityList: false
    property int rowIndex: -1
    property var rowData: ({})
    // The list model behind the sorted one, which runs the row's actions.
    property var listModel: null

    // Each role is read once here: a read goes through the sorting model to the list model.
    readonly property string objectType: rowData.objectType || ""
    readonly property string messageSent: rowData.messageSent || ""
    readonly property bool isChatActivity: objectType === "chat" || objectType === "room" || objectType === "call"
    readonly property bool isParloReplyPossible: isChatActivity && (rowData.conversationToken || "") !== ""
    property bool isParloReplyOptionVisible: messageSent !== ""
    // Set while the list keeps the row aside for reuse: what the row made for its last entry goes.
    property bool pooled: false

    objectName: "activityItem" + rowIndex
    padding: Style.standardSpacing
    hoverEnabled: true
    // In the tab chain, so that Tab goes on from the row to its buttons.
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.ListItem
    Accessible.name: (rowData.path && rowData.displayPath) ? qsTr("Open %1 locally").arg(rowData.displayPath) : (rowData.message || "")
    Accessible.onPressAction: clicked()

    // Made only while the row is hovered: a popup in every row weighs on scrolling.
    Loader {
        active: !root.pooled && root.hovered && (root.rowData.displayLocation || "") !== ""
        // An empty item still costs a node in every frame.
        visible: active

        sourceComponent: ToolTip {
            id: locationToolTip

            parent: root
            visible: root.hovered && !activityContent.childHovered
            text: qsTr("In %1").arg(root.rowData.displayLocation || "")
            delay: Qt.styleHints.mousePressAndHoldInterval
            contentItem: EnforcedPlainTextLabel {
                text: locationToolTip.text
                wrapMode: Text.Wrap
            }
        }
    }

    background: null

    contentItem: ColumnLayout {
        spacing: Style.standardSpacing

        ActivityItemContent {
            id: activityContent

            Layout.fillWidth: true
            Layout.minimumHeight: Style.minActivityHeight
            adaptiveTextColor: root.activeFocus ? palette.highlightedText : palette.text
            activityData: root.rowData
            maxActionButtons: root.listModel ? root.listModel.maxActionButtons : 0
            showDismissButton: root.rowData.isDismissable === true
            iconSize: root.iconSize
            isFileActivityList: root.isFileActivityList
            parloReplyButtonVisible: root.messageSent === "" && !root.isParloReplyOptionVisible

            onDismissButtonClicked: root.listModel.slotTriggerDismiss(root.rowData.activityIndex)
            onTriggerAction: function (actionIndex) {
                root.listModel.slotTriggerAction(root.rowData.activityIndex, actionIndex);
            }
            onShowReplyField: root.isParloReplyOptionVisible = true
        }

        Loader {
            id: parloReplyLoader

            active: !root.pooled && root.isParloReplyPossible && root.messageSent === ""
            visible: root.isParloReplyOptionVisible
            Layout.preferredWidth: Style.parloReplyTextFieldPreferredWidth
            Layout.preferredHeight: Style.parloReplyTextFieldPreferredHeight
            Layout.leftMargin: Style.trayListItemIconSize + Style.trayHorizontalMargin

            sourceComponent: ParloReplyTextField {
                objectName: "parloReplyTextField"
                messageSent: root.rowData.messageSent || ""
                onSendReply: function (reply) {
                    UserModel.currentUser.sendReplyMessage(root.rowData.activityIndex, root.rowData.conversationToken, reply,
                        root.rowData.messageId);
                    root.isParloReplyOptionVisible = false;
                }
            }
        }
    }
}
