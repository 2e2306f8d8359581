import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Style
import com.quillmere.desktopclient
import "qrc:/qml/src/gui/tray"

// The search views bound to a model as the tray window binds them, for the tests.
Window {
    id: host

    property var searchModel: null
    property bool connected: true

    readonly property bool searchFocused: searchField.activeFocus && searchField.focusReason !== Qt.TabFocusReason
                                          && searchField.focusReason !== Qt.BacktabFocusReason
    readonly property bool listShown: resultsList.count > 0
    readonly property bool searchActive: skeleton.active || nothingFound.visible || errorBox.visible || listShown || searchFocused

    width: Style.trayWindowWidth
    height: 480
    color: palette.window

    // The program's palette, as the tray window takes it, so that the controls are dark too.
    palette.window: Theme.systemPalette.window
    palette.windowText: Theme.systemPalette.windowText
    palette.base: Theme.systemPalette.base
    palette.alternateBase: Theme.systemPalette.alternateBase
    palette.text: Theme.systemPalette.text
    palette.button: Theme.systemPalette.button
    palette.buttonText: Theme.systemPalette.buttonText
    palette.brightText: Theme.systemPalette.brightText
    palette.highlight: Theme.systemPalette.highlight
    palette.highlightedText: Theme.systemPalette.highlightedText
    palette.placeholderText: Theme.systemPalette.placeholderText
    palette.toolTipBase: Theme.systemPalette.toolTipBase
    palette.toolTipText: Theme.systemPalette.toolTipText
    palette.dark: Theme.systemPalette.dark
    palette.mid: Theme.systemPalette.mid
    palette.midlight: Theme.systemPalette.midlight
    palette.light: Theme.systemPalette.light
    palette.link: Theme.systemPalette.link

    UnifiedSearchInputContainer {
        id: searchField

        objectName: "searchField"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: Style.trayHorizontalMargin
        text: host.searchModel ? host.searchModel.searchTerm : ""
        readOnly: !host.connected || (host.searchModel !== null && host.searchModel.currentFetchMoreInProgressProviderId !== "")
        isSearchInProgress: host.searchModel ? host.searchModel.isSearchInProgress : false
        onTextEdited: host.searchModel.searchTerm = text
        onClearText: host.searchModel.searchTerm = ""
        Keys.onEscapePressed: host.contentItem.forceActiveFocus()
    }

    Rectangle {
        id: separator

        objectName: "searchSeparator"
        anchors.top: searchField.bottom
        anchors.topMargin: Style.trayHorizontalMargin
        width: parent.width
        height: 1
        color: palette.dark
        visible: host.searchActive
    }

    Item {
        id: area

        anchors.top: separator.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        ErrorBox {
            id: errorBox

            objectName: "unifiedSearchErrorBox"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: Style.trayHorizontalMargin
            text: host.searchModel ? host.searchModel.errorString : ""
            visible: text !== "" && !host.listShown && !host.searchModel.isSearchInProgress
                     && host.searchModel.currentFetchMoreInProgressProviderId === ""
        }

        UnifiedSearchPlaceholderView {
            objectName: "placeholderView"
            anchors.fill: parent
            visible: host.searchFocused && searchField.text === ""
        }

        UnifiedSearchResultNothingFound {
            id: nothingFound

            objectName: "nothingFoundView"
            anchors.top: parent.top
            anchors.topMargin: Style.trayWindowHeaderHeight
            anchors.left: parent.left
            anchors.right: parent.right
            text: searchField.text
            visible: host.searchModel !== null && !host.searchModel.isSearchInProgress
                     && !host.searchModel.waitingForSearchTermEditEnd && searchField.text !== ""
                     && resultsList.count === 0 && host.searchModel.errorString === ""
        }

        Loader {
            id: skeleton

            objectName: "skeletonLoader"
            anchors.fill: parent
            active: !nothingFound.visible && !host.listShown && host.searchModel !== null
                    && host.searchModel.errorString === "" && searchField.text !== ""
            sourceComponent: UnifiedSearchResultItemSkeletonContainer {
                anchors.fill: parent
                animationRectangleWidth: host.width
            }
        }

        ScrollView {
            anchors.fill: parent
            visible: host.listShown
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ListView {
                id: resultsList

                objectName: "unifiedSearchResultsList"
                spacing: 4
                clip: true
                keyNavigationEnabled: true
                reuseItems: true
                model: host.searchModel

                Accessible.role: Accessible.List
                Accessible.name: qsTr("Unified search results list")

                delegate: UnifiedSearchResultListItem {
                    width: resultsList.width
                    isSearchInProgress: host.searchModel.isSearchInProgress
                    currentFetchMoreInProgressProviderId: host.searchModel.currentFetchMoreInProgressProviderId
                    fetchMoreTriggerClicked: host.searchModel.fetchMoreTriggerClicked
                    resultClicked: host.searchModel.resultClicked
                    ListView.onPooled: isPooled = true
                    ListView.onReused: isPooled = false
                }

                section.property: "providerName"
                section.criteria: ViewSection.FullString
                section.delegate: UnifiedSearchResultSectionItem {
                    width: resultsList.width
                }
            }
        }
    }

    SyncStatus {
        objectName: "syncStatus"
        anchors.bottom: parent.bottom
        width: parent.width
        visible: !host.searchActive
    }
}
