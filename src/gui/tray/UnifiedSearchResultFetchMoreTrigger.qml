import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// A provider's load-more row, or its busy indicator while the page is fetched.
ColumnLayout {
    id: unifiedSearchResultItemFetchMore

    property bool isFetchMoreInProgress: false
    property bool isWithinViewPort: false

    signal pressed

    Accessible.role: Accessible.ListItem
    Accessible.name: unifiedSearchResultItemFetchMoreText.text
    Accessible.onPressAction: unifiedSearchResultItemFetchMore.pressed()

    EnforcedPlainTextLabel {
        id: unifiedSearchResultItemFetchMoreText

        objectName: "unifiedSearchFetchMoreText"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: Style.trayHorizontalMargin
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Load more results")
        wrapMode: Text.Wrap
        font.pixelSize: Style.unifiedSearchResultTitleFontSize
        color: palette.dark
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        visible: !unifiedSearchResultItemFetchMore.isFetchMoreInProgress
    }

    QMBusyIndicator {
        id: unifiedSearchResultItemFetchMoreIconInProgress

        objectName: "unifiedSearchFetchMoreBusy"
        Layout.preferredWidth: parent.height * 0.7
        Layout.preferredHeight: parent.height * 0.7
        Layout.alignment: Qt.AlignCenter
        running: visible
        visible: unifiedSearchResultItemFetchMore.isFetchMoreInProgress && unifiedSearchResultItemFetchMore.isWithinViewPort
    }
}
