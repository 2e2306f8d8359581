import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.quillmere.desktopclient

// A row's thumbnail or icon, its two lines of text and its buttons.
RowLayout {
    id: root

    required property color adaptiveTextColor
    property var activityData: ({})
    property bool showDismissButton: false
    property int iconSize: Style.trayListItemIconSize
    property bool isFileActivityList: false
    property int maxActionButtons: 0
    property bool parloReplyButtonVisible: true
    readonly property bool childHovered: fileDetailsButton.hovered || (dismissLoader.item ? dismissLoader.item.hovered : false)
    readonly property string messageSent: activityData.messageSent || ""

    readonly property var thumbnail: activityData.thumbnail
    readonly property bool hasThumbnail: thumbnail !== undefined && thumbnail !== null && (thumbnail.source || "") !== ""
    readonly property string rowType: activityData.type || ""
    readonly property string title: (rowType === "Activity" || rowType === "Notification")
        ? (activityData.subject || "") : (activityData.message || "")
    readonly property string information: (rowType === "Sync" || rowType === "File") ? (activityData.subject || "")
        : rowType === "Notification" ? (activityData.message || "") : ""
    readonly property string iconSource: activityData.icon || ""
    readonly property var buttonLinks: activityData.linksForActionButtons || []
    readonly property bool hasActions: !isFileActivityList && buttonLinks.length > 0

    signal dismissButtonClicked()
    signal triggerAction(int actionIndex)
    signal showReplyField()

    spacing: Style.trayHorizontalMargin

    Item {
        id: thumbnailItem

        objectName: "activityThumbnail"
        Layout.preferredWidth: root.iconSize
        Layout.preferredHeight: root.hasThumbnail && root.thumbnail.isMimeTypeIcon ? root.iconSize * 0.9 : root.iconSize
        Layout.alignment: Qt.AlignTop

        // Most rows have no thumbnail: its mask and image are made only for those that do.
        Loader {
            anchors.fill: parent
            active: root.hasThumbnail
            visible: active

            sourceComponent: Rectangle {
                id: thumbnailMask

                anchors.fill: parent
                visible: root.hasThumbnail
                radius: root.hasThumbnail && root.thumbnail.isUserAvatar ? width / 2 : 3
                clip: true
                color: "transparent"

                Image {
                    objectName: "thumbnailImage"
                    anchors.centerIn: parent
                    width: root.hasThumbnail && root.thumbnail.isMimeTypeIcon ? parent.width * 0.8 : parent.width
                    height: root.hasThumbnail && root.thumbnail.isMimeTypeIcon ? parent.height * 0.55 / 0.9 : parent.height
                    source: root.hasThumbnail ? root.thumbnail.source : ""
                    sourceSize.width: 64 / Style.thumbnailImageSizeReduction
                    sourceSize.height: 64 / Style.thumbnailImageSizeReduction
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    cache: true
                }
            }
        }

        Image {
            objectName: "activityIcon"
            width: root.hasThumbnail ? parent.width * 0.4 : parent.width
            height: width * 0.9
            anchors.right: parent.right
            anchors.bottom: root.hasThumbnail ? parent.bottom : undefined
            anchors.verticalCenter: root.hasThumbnail ? undefined : parent.verticalCenter
            source: root.iconSource !== "" ? root.iconSource + "/" + palette.text : ""
            // Drawn at the size it is shown: no scaling of every row's icon in every frame.
            sourceSize.width: Math.ceil(Math.min(width, height))
            sourceSize.height: Math.ceil(Math.min(width, height))
            fillMode: Image.PreserveAspectFit
            smooth: true
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: Style.smallSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: Style.smallSpacing

            EnforcedPlainTextLabel {
                objectName: "activityTitle"
                Layout.fillWidth: true
                text: root.title
                visible: text !== ""
                elide: Text.ElideRight
                wrapMode: Text.Wrap
                maximumLineCount: 2
                font.pixelSize: Style.topLinePixelSize
                color: root.adaptiveTextColor
            }

            EnforcedPlainTextLabel {
                objectName: "activityDateTime"
                text: root.activityData.dateTime || ""
                visible: text !== ""
                font.pixelSize: Style.subLinePixelSize
                color: root.adaptiveTextColor
            }

            Button {
                id: fileDetailsButton

                objectName: "fileDetailsButton"
                Layout.preferredWidth: Style.activityListButtonWidth
                Layout.preferredHeight: Style.activityListButtonHeight
                visible: root.activityData.showFileDetails === true
                flat: true
                display: AbstractButton.IconOnly
                icon.source: "image://svgimage-custom-color/more.svg/" + palette.buttonText
                icon.width: Style.activityListButtonIconSize
                icon.height: Style.activityListButtonIconSize
                text: qsTr("Open file details")
                Accessible.name: text
                ToolTip.visible: hovered
                ToolTip.text: text
                onClicked: Systray.presentShareViewInTray(root.activityData.openablePath)
            }

            // The buttons a row rarely has are made only when it has them.
            Loader {
                id: dismissLoader

                Layout.preferredWidth: Style.activityListButtonWidth
                Layout.preferredHeight: Style.activityListButtonHeight
                active: root.showDismissButton
                visible: active

                sourceComponent: Button {
                    id: dismissActionButton

                    objectName: "dismissButton"
                    flat: true
                    display: AbstractButton.IconOnly
                    icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
                    icon.width: Style.activityListButtonIconSize
                    icon.height: Style.activityListButtonIconSize
                    text: qsTr("Dismiss")
                    Accessible.name: text
                    ToolTip.visible: hovered
                    ToolTip.text: text
                    onClicked: root.dismissButtonClicked()
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Style.smallSpacing
            visible: informationLabel.text !== "" || root.messageSent !== "" || root.hasActions

            EnforcedPlainTextLabel {
                id: informationLabel

                objectName: "activityInformation"
                Layout.fillWidth: true
                text: root.information
                visible: text !== ""
                elide: Text.ElideRight
                wrapMode: Text.Wrap
                maximumLineCount: 2
                font.pixelSize: Style.subLinePixelSize
                color: root.adaptiveTextColor
            }

            Loader {
                Layout.maximumWidth: root.width / 2
                active: root.messageSent !== ""
                visible: active

                sourceComponent: EnforcedPlainTextLabel {
                    objectName: "sentReply"
                    text: root.messageSent
                    elide: Text.ElideRight
                    font.pixelSize: Style.topLinePixelSize
                    color: root.adaptiveTextColor
                }
            }

            Loader {
                Layout.fillWidth: true
                Layout.preferredHeight: Style.standardPrimaryButtonHeight
                Layout.leftMargin: informationLabel.visible ? 0 : Style.trayListItemIconSize + Style.trayHorizontalMargin
                active: root.hasActions
                visible: active

                sourceComponent: ActivityItemActions {
                    objectName: "activityActions"
                    objectType: root.activityData.objectType || ""
                    linksForActionButtons: root.buttonLinks
                    linksContextMenu: root.activityData.linksContextMenu || []
                    displayActions: root.activityData.displayActions === true
                    maxActionButtons: root.maxActionButtons
                    parloReplyButtonVisible: root.parloReplyButtonVisible
                    onTriggerAction: function (actionIndex) {
                        root.triggerAction(actionIndex);
                    }
                    onShowReplyField: root.showReplyField()
                }
            }
        }
    }
}
