import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.quillmere.desktopclient

import "../tray"

// One file's header (icon, name, size and age, lock, tags) over its Activity and Sharing tabs.
Page {
    id: root

    signal closeButtonClicked

    property var accountState: null
    property string localPath: ""
    property int intendedPadding: Style.standardSpacing * 2
    property int iconSize: 32
    property StackView rootStackView: null
    property bool showCloseButton: false
    property bool backgroundsVisible: true
    property color accentColor: Style.qmBlue

    property FileDetails fileDetails: FileDetails {
        id: fileDetails

        localPath: root.localPath
    }

    readonly property int rightTextMargin: showCloseButton ? intendedPadding : 0

    topPadding: intendedPadding
    bottomPadding: intendedPadding
    leftPadding: 0
    rightPadding: 0

    background: Rectangle {
        color: palette.base
        visible: root.backgroundsVisible
    }

    Connections {
        target: Systray

        function onShowFileDetailsPage(fileLocalPath, page) {
            if (page === Systray.Sharing && !root.fileDetails.sharingAvailable)
                return;
            if (fileLocalPath !== root.localPath)
                return;
            swipeView.currentIndex = page === Systray.Sharing ? sharingLoader.SwipeView.index : fileActivityView.SwipeView.index;
        }
    }

    header: ColumnLayout {
        spacing: root.intendedPadding

        GridLayout {
            id: headerGrid

            readonly property bool hasTags: root.fileDetails.fileTagModel !== null && root.fileDetails.fileTagModel.totalTags > 0

            Layout.fillWidth: true
            Layout.topMargin: root.topPadding
            columns: root.showCloseButton ? 3 : 2
            rows: 2 + (root.fileDetails.lockExpireString !== "" ? 1 : 0) + (hasTags ? 1 : 0)
            rowSpacing: Style.standardSpacing / 2
            columnSpacing: Style.standardSpacing

            Image {
                id: fileIcon

                objectName: "fileDetailsIcon"
                Layout.rowSpan: headerGrid.rows
                Layout.preferredWidth: Style.trayListItemIconSize
                Layout.leftMargin: root.intendedPadding
                Layout.fillHeight: true
                verticalAlignment: Image.AlignVCenter
                horizontalAlignment: Image.AlignHCenter
                source: root.fileDetails.iconUrl
                sourceSize.width: Style.trayListItemIconSize
                sourceSize.height: Style.trayListItemIconSize
                fillMode: Image.PreserveAspectFit
            }

            EnforcedPlainTextLabel {
                objectName: "fileDetailsName"
                Layout.fillWidth: true
                Layout.rightMargin: root.rightTextMargin
                text: root.fileDetails.name
                font.bold: true
                wrapMode: Text.Wrap
                // Set, so that a mirrored layout mirrors it too.
                horizontalAlignment: Text.AlignLeft
            }

            Button {
                objectName: "fileDetailsCloseButton"
                Layout.rowSpan: headerGrid.rows
                Layout.preferredWidth: Style.activityListButtonWidth
                Layout.preferredHeight: Style.activityListButtonHeight
                Layout.alignment: Qt.AlignTop | Qt.AlignRight
                Layout.rightMargin: root.intendedPadding
                visible: root.showCloseButton
                flat: true
                display: AbstractButton.IconOnly
                // A hidden button draws no icon.
                icon.source: root.showCloseButton ? "image://svgimage-custom-color/clear.svg/" + palette.buttonText : ""
                icon.width: Style.activityListButtonIconSize
                icon.height: Style.activityListButtonIconSize
                Accessible.name: qsTr("Close file details")
                onClicked: root.closeButtonClicked()
            }

            EnforcedPlainTextLabel {
                objectName: "fileDetailsSizeAndAge"
                Layout.fillWidth: true
                Layout.rightMargin: root.rightTextMargin
                text: root.fileDetails.sizeString + " · " + root.fileDetails.lastChangedString
                wrapMode: Text.Wrap
                // Set, so that a mirrored layout mirrors it too.
                horizontalAlignment: Text.AlignLeft
            }

            EnforcedPlainTextLabel {
                objectName: "fileDetailsLock"
                Layout.fillWidth: true
                Layout.rightMargin: root.rightTextMargin
                visible: text !== ""
                text: root.fileDetails.lockExpireString
                wrapMode: Text.Wrap
                // Set, so that a mirrored layout mirrors it too.
                horizontalAlignment: Text.AlignLeft
            }

            Row {
                id: tagRow

                objectName: "fileDetailsTags"
                Layout.fillWidth: true
                Layout.rightMargin: root.rightTextMargin
                visible: headerGrid.hasTags
                spacing: Style.standardSpacing / 2

                readonly property int maxTagWidth: Math.max(0, (width - spacing - overflowTag.width) / 3 - spacing)
                readonly property FileTagModel tagModel: root.fileDetails.fileTagModel

                // The header shows three tags at most; the rest go into the overflow tag.
                function limitTags() {
                    if (tagModel)
                        tagModel.maxTags = 3;
                }

                onTagModelChanged: limitTags()
                Component.onCompleted: limitTags()

                Repeater {
                    id: tagRepeater

                    model: root.fileDetails.fileTagModel

                    FileTag {
                        required property string display

                        text: display
                        width: Math.min(implicitWidth, tagRow.maxTagWidth)
                    }
                }

                FileTag {
                    id: overflowTag

                    readonly property var tagModel: root.fileDetails.fileTagModel

                    objectName: "fileDetailsOverflowTag"
                    visible: tagModel !== null && tagModel.totalTags > tagModel.maxTags
                    text: tagModel !== null ? "+" + (tagModel.totalTags - tagModel.maxTags) : ""

                    HoverHandler {
                        id: overflowHover
                    }

                    ToolTip.visible: overflowHover.hovered
                    ToolTip.text: tagModel !== null ? tagModel.overflowTagsString : ""
                }
            }
        }

        TabBar {
            id: tabBar

            Layout.fillWidth: true
            Layout.leftMargin: root.intendedPadding
            Layout.rightMargin: root.intendedPadding
            padding: 0
            background: null

            QMTabButton {
                objectName: "fileDetailsActivityTab"
                width: implicitWidth
                svgCustomColorSource: "image://svgimage-custom-color/activity.svg"
                text: qsTr("Activity")
                checked: swipeView.currentIndex === fileActivityView.SwipeView.index
                onClicked: swipeView.currentIndex = fileActivityView.SwipeView.index
            }

            QMTabButton {
                objectName: "fileDetailsSharingTab"
                width: visible ? implicitWidth : 0
                height: visible ? implicitHeight : 0
                svgCustomColorSource: "image://svgimage-custom-color/share.svg"
                text: qsTr("Sharing")
                visible: root.fileDetails.sharingAvailable
                checked: swipeView.currentIndex === sharingLoader.SwipeView.index
                onClicked: swipeView.currentIndex = sharingLoader.SwipeView.index
            }
        }
    }

    SwipeView {
        id: swipeView

        objectName: "fileDetailsSwipeView"
        anchors.fill: parent
        clip: true

        FileActivityView {
            id: fileActivityView

            objectName: "fileActivityView"
            accountState: root.accountState
            localPath: root.localPath
            iconSize: root.iconSize
            delegateHorizontalPadding: root.intendedPadding
        }

        Loader {
            id: sharingLoader

            objectName: "fileDetailsSharingLoader"
            width: swipeView.width
            height: swipeView.height
            active: root.fileDetails.sharingAvailable
            sourceComponent: ShareView {
                objectName: "shareView"
                accountState: root.accountState
                localPath: root.localPath
                fileDetails: root.fileDetails
                horizontalPadding: root.intendedPadding
                iconSize: root.iconSize
                rootStackView: root.rootStackView
                backgroundsVisible: root.backgroundsVisible
                accentColor: root.accentColor
            }
        }
    }
}
