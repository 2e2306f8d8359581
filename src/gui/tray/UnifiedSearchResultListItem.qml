import QtQuick
import QtQuick.Controls
import Style
import com.quillmere.desktopclient

// One row of the search list: a result, or a provider's load-more row.
MouseArea {
    id: unifiedSearchResultMouseArea

    property string currentFetchMoreInProgressProviderId: ""

    readonly property bool isFetchMoreTrigger: model.typeAsString === "FetchMoreTrigger"
    property bool isFetchMoreInProgress: currentFetchMoreInProgressProviderId === model.providerId
    property bool isSearchInProgress: false
    property bool isPooled: false

    property var fetchMoreTriggerClicked: function () {}
    property var resultClicked: function () {}

    objectName: isFetchMoreTrigger ? "unifiedSearchFetchMoreRow" : "unifiedSearchResultRow"
    enabled: !isSearchInProgress
    hoverEnabled: enabled
    height: Style.unifiedSearchItemHeight

    ToolTip {
        id: resultToolTip

        visible: unifiedSearchResultMouseArea.containsMouse
        text: unifiedSearchResultMouseArea.isFetchMoreTrigger ? qsTr("Load more results")
                                                              : model.resultTitle + "\n\n" + model.subline
        delay: Qt.styleHints.mousePressAndHoldInterval
        // Title and subline come from the server: never read as markup.
        contentItem: EnforcedPlainTextLabel {
            text: resultToolTip.text
            wrapMode: Text.Wrap
        }
    }

    Rectangle {
        anchors.fill: parent
        color: unifiedSearchResultMouseArea.containsMouse ? palette.highlight : "transparent"
    }

    Loader {
        anchors.fill: parent
        active: !unifiedSearchResultMouseArea.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultItem {
            readonly property bool darkMode: Style.darkMode

            width: unifiedSearchResultMouseArea.width
            height: unifiedSearchResultMouseArea.height
            title: model.resultTitle
            subline: model.subline
            icons: darkMode ? model.darkIcons : model.lightIcons
            iconsIsThumbnail: darkMode ? model.darkIconsIsThumbnail : model.lightIconsIsThumbnail
            iconPlaceholder: darkMode ? model.darkImagePlaceholder : model.lightImagePlaceholder
            isRounded: model.isRounded && iconsIsThumbnail
            onPressed: unifiedSearchResultMouseArea.clicked(null)
        }
    }

    Loader {
        anchors.fill: parent
        active: unifiedSearchResultMouseArea.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultFetchMoreTrigger {
            isFetchMoreInProgress: unifiedSearchResultMouseArea.isFetchMoreInProgress
            isWithinViewPort: !unifiedSearchResultMouseArea.isPooled
            onPressed: unifiedSearchResultMouseArea.clicked(null)
        }
    }

    onClicked: {
        if (isFetchMoreTrigger)
            unifiedSearchResultMouseArea.fetchMoreTriggerClicked(model.providerId);
        else
            unifiedSearchResultMouseArea.resultClicked(model.providerId, model.resourceUrlRole);
    }
}
