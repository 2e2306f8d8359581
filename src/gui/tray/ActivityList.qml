import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.quillmere.desktopclient

// The account's activities, newest first; a note when there are none.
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
        activityList.positionViewAtBeginning();
        scrollingToTop = false;
    }

    contentWidth: availableWidth
    padding: 0
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    ListView {
        id: activityList

        objectName: "activityList"
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Activity list")
        keyNavigationEnabled: true
        clip: true
        spacing: 0
        currentIndex: -1

        model: SortedActivityListModel {
            id: sortedActivityList
        }

        delegate: ItemDelegate {
            id: activityItem

            required property int index
            required property var model

            width: activityList.width
            padding: Style.standardSpacing
            Accessible.role: Accessible.ListItem
            Accessible.name: activityItem.model.subject !== undefined ? activityItem.model.subject : ""
            Accessible.onPressAction: clicked()

            contentItem: EnforcedPlainTextLabel {
                objectName: "activitySubject"
                text: activityItem.model.subject !== undefined ? activityItem.model.subject : ""
                elide: Text.ElideRight
                wrapMode: Text.Wrap
                maximumLineCount: 2
                font.pixelSize: Style.topLinePixelSize
            }

            onClicked: controlRoot.activityItemClicked(index)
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
