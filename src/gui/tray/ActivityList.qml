import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.quillmere.desktopclient

// The account's activities as the sorted model orders them; a note when there are none.
ScrollView {
    id: controlRoot

    property alias model: sortedActivityList.sourceModel
    property alias count: activityList.count
    property alias atYBeginning: activityList.atYBeginning
    property bool isFileActivityList: false
    property int iconSize: Style.trayListItemIconSize
    property int delegateHorizontalPadding: 0
    property bool scrollingToTop: false

    signal openFile(string filePath)
    signal activityItemClicked(int index)

    function scrollToTop() {
        scrollingToTop = true;
    }

    contentWidth: availableWidth
    padding: 0
    rightPadding: verticalScrollBar.width
    focus: false

    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    ScrollBar.vertical: ScrollBar {
        id: verticalScrollBar

        parent: controlRoot
        x: controlRoot.width - width
        y: controlRoot.topPadding
        height: controlRoot.availableHeight
        policy: ScrollBar.AlwaysOn
        width: Math.max(implicitWidth, Style.minimumScrollBarWidth)
        minimumSize: activityList.contentHeight > 0 ? Style.minimumScrollBarThumbSize / activityList.height : 0
    }

    ListView {
        id: activityList

        objectName: "activityList"
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Activity list")
        keyNavigationEnabled: true
        clip: true
        spacing: 0
        currentIndex: -1
        interactive: true
        // Rows scrolled out are kept and handed new data instead of being made anew.
        reuseItems: true

        // The user taking hold of the list ends a scroll to the top.
        onDraggingChanged: {
            if (dragging)
                controlRoot.scrollingToTop = false;
        }

        highlight: Rectangle {
            objectName: "activityHighlight"
            color: palette.highlight
            radius: Style.mediumRoundedButtonRadius
            visible: activityList.activeFocus
        }
        highlightFollowsCurrentItem: true
        highlightMoveDuration: 0
        highlightResizeDuration: 0
        highlightRangeMode: ListView.ApplyRange
        preferredHighlightBegin: 0
        preferredHighlightEnd: height

        model: SortedActivityListModel {
            id: sortedActivityList
        }

        delegate: ActivityItem {
            required property int index
            required property var model

            width: activityList.width
            isFileActivityList: controlRoot.isFileActivityList
            iconSize: controlRoot.iconSize
            flickable: activityList
            leftPadding: controlRoot.delegateHorizontalPadding
            rightPadding: controlRoot.delegateHorizontalPadding
            rowIndex: index
            rowData: model
            listModel: controlRoot.model

            ListView.onPooled: pooled = true
            ListView.onReused: {
                pooled = false;
                isParloReplyOptionVisible = Qt.binding(() => messageSent !== "");
            }

            onHoveredChanged: {
                if (!hovered)
                    return;
                // Hovering highlights the row without moving the list.
                activityList.preferredHighlightBegin = -activityList.height;
                activityList.preferredHighlightEnd = activityList.height * 2;
                activityList.currentIndex = index;
                activityList.preferredHighlightBegin = 0;
                activityList.preferredHighlightEnd = activityList.height;
                forceActiveFocus();
            }

            onClicked: {
                if (rowData.isCurrentUserFileActivity && rowData.openablePath)
                    controlRoot.openFile(rowData.openablePath);
                else
                    controlRoot.activityItemClicked(rowData.activityIndex);
            }
        }

        Keys.onReturnPressed: openCurrent()
        Keys.onEnterPressed: openCurrent()

        function openCurrent() {
            if (currentItem)
                currentItem.clicked();
        }

        Timer {
            id: scrollToTopTimer

            interval: Style.activityListScrollToTopTimerInterval
            repeat: true
            running: controlRoot.scrollingToTop
            onTriggered: {
                if (activityList.atYBeginning) {
                    controlRoot.scrollingToTop = false;
                    return;
                }
                activityList.flick(0, Style.activityListScrollToTopVelocity);
            }
        }

        Button {
            id: scrollToTopButton

            objectName: "scrollToTopButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: Style.smallSpacing
            visible: !activityList.atYBeginning && activityList.contentHeight > activityList.height
            padding: Style.smallSpacing
            icon.source: "image://svgimage-custom-color/chevron-double-up.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            display: AbstractButton.IconOnly
            text: qsTr("Scroll to top")
            Accessible.name: text
            ToolTip.visible: hovered
            ToolTip.text: text
            onClicked: controlRoot.scrollToTop()
        }

        ColumnLayout {
            objectName: "noActivitiesPlaceholder"
            anchors.centerIn: parent
            width: parent.width * 0.8
            visible: activityList.count === 0

            Image {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: controlRoot.iconSize
                Layout.preferredHeight: controlRoot.iconSize
                source: "image://svgimage-custom-color/activity.svg/" + palette.windowText
                sourceSize.width: controlRoot.iconSize
                sourceSize.height: controlRoot.iconSize
                fillMode: Image.PreserveAspectFit
            }

            Label {
                Layout.fillWidth: true
                text: qsTr("No activities yet")
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
