import QtQuick
import QtQuick.Controls
import Style
import com.quillmere.desktopclient
import "../tray"

// The recipient search of the sharing view: suggestions from the server while the user types.
TextField {
    id: root

    signal shareeSelected(var sharee)

    // No account yet is null, no block list is empty: an empty object would not convert to either.
    property var accountState: null
    property bool shareItemIsFolder: false
    property var shareeBlocklist: []
    property bool isShareeFetchOngoing: shareeModel.fetchOngoing
    property ShareeModel shareeModel: ShareeModel {
        accountState: root.accountState
        shareItemIsFolder: root.shareItemIsFolder
        searchString: root.text
        shareeBlocklist: root.shareeBlocklist
    }

    readonly property real iconSize: height * 0.6
    readonly property int horizontalMarginOffset: Style.trayHorizontalMargin
    readonly property string iconColor: palette.placeholderText

    function showShareesPopup() {
        if (shareeListView.count > 0)
            shareesPopup.open();
        else
            shareesPopup.close();
    }

    function selectSharee(row) {
        const type = shareeModel.data(shareeModel.index(row, 0), ShareeModel.TypeRole);
        if (type === Sharee.LookupServerSearchResults)
            return;
        if (type === Sharee.LookupServerSearch) {
            shareeListView.currentIndex = -1;
            shareeModel.searchGlobally();
            return;
        }
        root.shareeSelected(shareeModel.data(shareeModel.index(row, 0), ShareeModel.ShareeRole));
        shareesPopup.close();
        root.clear();
    }

    placeholderText: enabled ? qsTr("Search for users or groups…") : qsTr("Sharing is not available for this folder")
    Accessible.name: placeholderText
    implicitHeight: Math.max(Style.parloReplyTextFieldPreferredHeight, contentHeight)
    leftPadding: searchIcon.width + searchIcon.anchors.leftMargin + horizontalMarginOffset
    rightPadding: clearTextButton.width + clearTextButton.anchors.rightMargin + horizontalMarginOffset

    onActiveFocusChanged: showShareesPopup()
    onTextChanged: showShareesPopup()

    Keys.onPressed: function (event) {
        if (shareesPopup.visible) {
            if (event.key === Qt.Key_Escape) {
                shareesPopup.close();
                shareeListView.currentIndex = -1;
                event.accepted = true;
            } else if (event.key === Qt.Key_Up) {
                shareeListView.decrementCurrentIndex();
                event.accepted = true;
            } else if (event.key === Qt.Key_Down) {
                shareeListView.incrementCurrentIndex();
                event.accepted = true;
            } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && shareeListView.currentIndex >= 0) {
                root.selectSharee(shareeListView.currentIndex);
                event.accepted = true;
            }
        } else if (event.key === Qt.Key_Down) {
            root.showShareesPopup();
            event.accepted = true;
        }
    }

    Image {
        id: searchIcon

        objectName: "shareeSearchIcon"
        anchors.left: parent.left
        anchors.leftMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        width: root.iconSize
        height: width
        visible: !root.isShareeFetchOngoing
        smooth: true
        antialiasing: true
        mipmap: true
        fillMode: Image.PreserveAspectFit
        sourceSize.width: width
        sourceSize.height: height
        source: "image://svgimage-custom-color/search.svg/" + root.iconColor
    }

    QMBusyIndicator {
        id: busyIndicator

        objectName: "shareeBusyIndicator"
        anchors.fill: searchIcon
        visible: root.isShareeFetchOngoing
        running: visible
        color: root.iconColor
    }

    Image {
        id: clearTextButton

        objectName: "shareeClearButton"
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        width: root.iconSize
        height: width
        visible: root.text !== ""
        smooth: true
        antialiasing: true
        mipmap: true
        fillMode: Image.PreserveAspectFit
        sourceSize.width: width
        sourceSize.height: height
        source: "image://svgimage-custom-color/clear.svg/" + root.iconColor

        MouseArea {
            anchors.fill: parent
            onClicked: root.clear()
        }
    }

    Popup {
        id: shareesPopup

        objectName: "shareesPopup"
        y: root.height
        width: root.width
        height: scrollView.height + topPadding + bottomPadding

        ScrollView {
            id: scrollView

            anchors.left: parent.left
            anchors.right: parent.right
            height: Math.min(shareeListView.contentHeight,
                             root.Window.height - shareesPopup.y - shareesPopup.topPadding - 2 * shareesPopup.bottomPadding)
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.policy: shareeListView.contentHeight > scrollView.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            ListView {
                id: shareeListView

                objectName: "shareeListView"
                clip: true
                currentIndex: -1
                model: root.shareeModel
                highlight: Rectangle {
                    color: palette.highlight
                }
                highlightFollowsCurrentItem: true
                highlightMoveDuration: 0
                highlightResizeDuration: 0
                highlightRangeMode: ListView.ApplyRange
                preferredHighlightBegin: 0
                preferredHighlightEnd: height

                onCountChanged: root.showShareesPopup()

                delegate: ShareeDelegate {
                    id: shareeDelegate

                    objectName: "shareeDelegate" + index
                    width: shareeListView.width
                    enabled: model.type !== Sharee.LookupServerSearchResults
                    hoverEnabled: enabled
                    highlighted: ListView.isCurrentItem

                    // Hovering moves the current row without scrolling the list; the keys still scroll.
                    onHoveredChanged: {
                        if (!hovered)
                            return;
                        shareeListView.highlightRangeMode = ListView.NoHighlightRange;
                        shareeListView.currentIndex = index;
                        shareeListView.highlightRangeMode = ListView.ApplyRange;
                    }
                    onClicked: root.selectSharee(index)
                }
            }
        }
    }
}
