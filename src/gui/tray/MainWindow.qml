import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Style
import com.quillmere.desktopclient

import "../filedetails"

// The tray window: header, search, sync status and the current account's activities.
ApplicationWindow {
    id: trayWindow

    property int userStatusDrawerUserIndex: -1
    property var fileDetailsAccountState: null
    property string fileDetailsLocalPath: ""
    property int fileDetailsPage: Systray.FileDetailsPage.Activity

    readonly property real maxMenuHeight: Style.trayWindowHeight - Style.trayWindowHeaderHeight - 2 * Style.trayWindowBorderWidth
    readonly property var unifiedSearchModel: UserModel.currentUser ? UserModel.currentUser.unifiedSearchResultsListModel : null
    readonly property bool searchResultsShown: unifiedSearchResultsList.count > 0
    readonly property bool searchActive: unifiedSearchResultsSkeletonLoader.active || unifiedSearchResultNothingFound.visible
                                         || unifiedSearchErrorBox.visible || searchResultsShown
                                         || trayWindowUnifiedSearchInputContainer.searchFocused

    function openUserStatusDrawer(index) {
        console.info("About to show dialog for user with index " + index);
        userStatusDrawerUserIndex = index;
        userStatusDrawer.open();
    }

    function openFileDetails(accountState, localPath, page) {
        console.info("About to show file details view in tray for " + localPath);
        fileDetailsAccountState = accountState;
        fileDetailsLocalPath = localPath;
        fileDetailsPage = page;
        if (!fileDetailsDrawer.visible)
            fileDetailsDrawer.open();
    }

    title: Systray.windowTitle
    width: Systray.useNormalWindow ? Style.trayWindowHeight : Style.trayWindowWidth
    height: Style.trayWindowHeight
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    color: "transparent"

    // The program's palette, light or dark, also where the style keeps one of its own.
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

    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: Systray.forceWindowInit(trayWindow)

    // A frameless tray window goes when the user looks elsewhere.
    onActiveChanged: {
        if (!Systray.useNormalWindow && !active) {
            hide();
            Systray.isOpen = false;
        }
    }

    onClosing: Systray.isOpen = false

    onVisibleChanged: {
        // Made anew while hidden and before it opens (the account button), so that showing the window costs no menu.
        if (!visible)
            trayWindowHeader.currentAccountHeaderButton.rebuildUserList();
        syncStatus.model.load();
    }

    Connections {
        target: UserModel

        function onCurrentUserChanged() {
            trayWindowHeader.currentAccountHeaderButton.accountMenu.close();
            syncStatus.model.load();
        }
    }

    Connections {
        target: Systray

        function onIsOpenChanged() {
            // A closed window leaves the search; it opens on the activities again.
            trayWindowUnifiedSearchInputContainer.searchFocused = false;
            userStatusDrawer.close();
            fileDetailsDrawer.close();
            if (Systray.isOpen) {
                trayWindowHeader.currentAccountHeaderButton.accountMenu.close();
                trayWindowHeader.appsMenu.close();
                trayWindowHeader.openLocalFolderButton.closeMenu();
            }
        }

        function onShowErrorMessageDialog(error) {
            const dialog = errorMessageDialogComponent.createObject(trayWindow, {text: error});
            dialog.open();
        }

        function onShowFileDetails(accountState, localPath, fileDetailsPage) {
            trayWindow.openFileDetails(accountState, localPath, fileDetailsPage);
        }
    }

    Component {
        id: errorMessageDialogComponent

        MessageDialog {
            title: Systray.windowTitle
            buttons: MessageDialog.Ok
            onAccepted: destroy()
            onRejected: destroy()
        }
    }

    background: Rectangle {
        radius: Systray.useNormalWindow ? 0.0 : Style.trayWindowRadius
        border.width: Style.trayWindowBorderWidth
        border.color: palette.dark
        color: palette.window
    }

    Drawer {
        id: userStatusDrawer

        objectName: "userStatusDrawer"
        width: parent.width
        height: parent.height - Style.trayDrawerMargin
        edge: Qt.BottomEdge
        modal: true
        visible: false

        background: Rectangle {
            radius: Systray.useNormalWindow ? 0.0 : Style.trayWindowRadius
            border.width: Style.trayWindowBorderWidth
            border.color: palette.dark
            color: Style.colorWithoutTransparency(palette.base)
        }

        Loader {
            anchors.fill: parent
            active: userStatusDrawer.visible
            sourceComponent: UserStatusSelectorPage {
                userIndex: trayWindow.userStatusDrawerUserIndex
                onFinished: userStatusDrawer.close()
            }
        }
    }

    Drawer {
        id: fileDetailsDrawer

        objectName: "fileDetailsDrawer"
        width: parent.width - Style.trayDrawerMargin
        height: parent.height
        edge: Qt.RightEdge
        modal: true
        visible: false
        clip: true

        background: Rectangle {
            radius: Systray.useNormalWindow ? 0.0 : Style.trayWindowRadius
            border.width: Style.trayWindowBorderWidth
            border.color: palette.dark
            color: Style.colorWithoutTransparency(palette.base)
        }

        Loader {
            id: fileDetailsContents

            anchors.fill: parent
            active: fileDetailsDrawer.visible
            onActiveChanged: {
                if (active)
                    Systray.showFileDetailsPage(trayWindow.fileDetailsLocalPath, trayWindow.fileDetailsPage);
            }
            sourceComponent: FileDetailsView {
                backgroundsVisible: false
                accentColor: Style.accentColor
                accountState: trayWindow.fileDetailsAccountState
                localPath: trayWindow.fileDetailsLocalPath
                showCloseButton: true
                onCloseButtonClicked: fileDetailsDrawer.close()
            }
        }
    }

    Rectangle {
        id: trayWindowMainItem

        objectName: "trayWindowMainItem"
        anchors.fill: parent
        anchors.margins: Style.trayWindowBorderWidth
        // Rounded like the window, so that no square corner shows over its border.
        radius: Systray.useNormalWindow ? 0.0 : Style.trayWindowRadius - Style.trayWindowBorderWidth
        clip: true
        color: Style.colorWithoutTransparency(palette.base)

        Accessible.role: Accessible.Grouping
        Accessible.name: qsTr("Quillmere desktop main dialog")

        MouseArea {
            anchors.fill: parent
            onClicked: forceActiveFocus()
        }

        TrayWindowHeader {
            id: trayWindowHeader

            objectName: "trayWindowHeader"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: Style.trayWindowHeaderHeight
            maxMenuHeight: trayWindow.maxMenuHeight
        }

        UnifiedSearchInputContainer {
            id: trayWindowUnifiedSearchInputContainer

            // Only a click into the field opens the search; focus that comes with the window or by Tab does not,
            // and the search closes when the field loses the focus.
            property bool searchFocused: false

            objectName: "unifiedSearchInput"
            height: Math.max(Style.unifiedSearchItemHeight * 0.8, implicitHeight)
            anchors.top: trayWindowHeader.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: Style.trayHorizontalMargin

            text: trayWindow.unifiedSearchModel ? trayWindow.unifiedSearchModel.searchTerm : ""
            readOnly: !(UserModel.currentUser && UserModel.currentUser.isConnected)
                      || (trayWindow.unifiedSearchModel !== null && trayWindow.unifiedSearchModel.currentFetchMoreInProgressProviderId !== "")
            isSearchInProgress: trayWindow.unifiedSearchModel ? trayWindow.unifiedSearchModel.isSearchInProgress : false
            focus: true
            KeyNavigation.tab: trayWindowHeader.currentAccountHeaderButton

            onTextEdited: {
                if (trayWindow.unifiedSearchModel)
                    trayWindow.unifiedSearchModel.searchTerm = text;
            }
            onClearText: {
                searchFocused = false;
                if (trayWindow.unifiedSearchModel)
                    trayWindow.unifiedSearchModel.searchTerm = "";
            }
            // The field often holds the focus already when the window opens: the click itself counts.
            onPressed: searchFocused = true
            onActiveFocusChanged: {
                if (!activeFocus)
                    searchFocused = false;
            }
            // Escape leaves the search altogether: the activity list comes back.
            Keys.onEscapePressed: {
                searchFocused = false;
                if (trayWindow.unifiedSearchModel)
                    trayWindow.unifiedSearchModel.searchTerm = "";
            }
            Keys.onDownPressed: function (event) {
                if (!trayWindow.searchResultsShown) {
                    event.accepted = false;
                    return;
                }
                unifiedSearchResultsList.currentIndex = 0;
                unifiedSearchResultsList.forceActiveFocus(Qt.TabFocusReason);
            }
        }

        Rectangle {
            id: bottomUnifiedSearchInputSeparator

            objectName: "searchSeparator"
            anchors.top: trayWindowUnifiedSearchInputContainer.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.topMargin: Style.trayHorizontalMargin
            height: 1
            color: palette.dark
            visible: trayWindow.searchActive
        }

        Item {
            id: unifiedSearchArea

            anchors.top: bottomUnifiedSearchInputSeparator.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: trayWindowMainItem.radius / 2

            ErrorBox {
                id: unifiedSearchErrorBox

                objectName: "unifiedSearchErrorBox"
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: Style.trayHorizontalMargin
                text: trayWindow.unifiedSearchModel ? trayWindow.unifiedSearchModel.errorString : ""
                visible: text !== "" && !trayWindow.searchResultsShown && trayWindow.unifiedSearchModel !== null
                         && !trayWindow.unifiedSearchModel.isSearchInProgress
                         && trayWindow.unifiedSearchModel.currentFetchMoreInProgressProviderId === ""
            }

            UnifiedSearchPlaceholderView {
                objectName: "placeholderView"
                anchors.fill: parent
                visible: trayWindowUnifiedSearchInputContainer.searchFocused && trayWindowUnifiedSearchInputContainer.text === ""
            }

            UnifiedSearchResultNothingFound {
                id: unifiedSearchResultNothingFound

                objectName: "nothingFoundView"
                anchors.top: parent.top
                anchors.topMargin: Style.trayWindowHeaderHeight
                anchors.left: parent.left
                anchors.right: parent.right
                text: trayWindowUnifiedSearchInputContainer.text
                visible: trayWindow.unifiedSearchModel !== null && !trayWindow.unifiedSearchModel.isSearchInProgress
                         && !trayWindow.unifiedSearchModel.waitingForSearchTermEditEnd && text !== ""
                         && !trayWindow.searchResultsShown && trayWindow.unifiedSearchModel.errorString === ""
            }

            Loader {
                id: unifiedSearchResultsSkeletonLoader

                objectName: "skeletonLoader"
                anchors.fill: parent
                active: !unifiedSearchResultNothingFound.visible && !trayWindow.searchResultsShown
                        && trayWindow.unifiedSearchModel !== null && trayWindow.unifiedSearchModel.errorString === ""
                        && trayWindowUnifiedSearchInputContainer.text !== ""
                sourceComponent: UnifiedSearchResultItemSkeletonContainer {
                    anchors.fill: parent
                    animationRectangleWidth: trayWindow.width
                }
            }

            ScrollView {
                anchors.fill: parent
                visible: trayWindow.searchResultsShown
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                ListView {
                    id: unifiedSearchResultsList

                    objectName: "unifiedSearchResultsList"
                    spacing: 4
                    clip: true
                    keyNavigationEnabled: true
                    reuseItems: true
                    model: trayWindow.unifiedSearchModel
                    highlightMoveDuration: 0
                    highlight: Rectangle {
                        color: palette.highlight
                        opacity: unifiedSearchResultsList.activeFocus ? 0.5 : 0
                    }

                    Accessible.role: Accessible.List
                    Accessible.name: qsTr("Unified search results list")

                    // Enter opens the row the keys reached; Up from the first row goes back to the field.
                    Keys.onReturnPressed: {
                        if (currentItem && currentItem.enabled)
                            currentItem.clicked(null);
                    }
                    Keys.onEnterPressed: {
                        if (currentItem && currentItem.enabled)
                            currentItem.clicked(null);
                    }
                    Keys.onUpPressed: function (event) {
                        if (currentIndex > 0) {
                            event.accepted = false;
                            return;
                        }
                        trayWindowUnifiedSearchInputContainer.forceActiveFocus(Qt.TabFocusReason);
                    }
                    Keys.onEscapePressed: {
                        trayWindowUnifiedSearchInputContainer.forceActiveFocus(Qt.TabFocusReason);
                        if (trayWindow.unifiedSearchModel)
                            trayWindow.unifiedSearchModel.searchTerm = "";
                    }

                    delegate: UnifiedSearchResultListItem {
                        width: unifiedSearchResultsList.width
                        isSearchInProgress: trayWindow.unifiedSearchModel.isSearchInProgress
                        currentFetchMoreInProgressProviderId: trayWindow.unifiedSearchModel.currentFetchMoreInProgressProviderId
                        fetchMoreTriggerClicked: trayWindow.unifiedSearchModel.fetchMoreTriggerClicked
                        resultClicked: trayWindow.unifiedSearchModel.resultClicked
                        ListView.onPooled: isPooled = true
                        ListView.onReused: isPooled = false
                    }

                    section.property: "providerName"
                    section.criteria: ViewSection.FullString
                    section.delegate: UnifiedSearchResultSectionItem {
                        width: unifiedSearchResultsList.width
                    }
                }
            }
        }

        SyncStatus {
            id: syncStatus

            objectName: "syncStatus"
            accentColor: Style.accentColor
            visible: !trayWindow.searchActive
            anchors.top: trayWindowUnifiedSearchInputContainer.bottom
            anchors.left: parent.left
            anchors.right: parent.right
        }

        Rectangle {
            id: syncStatusSeparator

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: syncStatus.bottom
            height: 1
            color: palette.dark
            visible: !trayWindow.searchActive
        }

        ActivityList {
            id: activityList

            objectName: "activityListView"
            visible: !trayWindow.searchActive
            anchors.top: syncStatusSeparator.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: trayWindowMainItem.radius / 2
            model: activityModel
            onOpenFile: function (filePath) {
                Systray.openLocalPath(filePath);
            }
            onActivityItemClicked: function (index) {
                activityModel.slotTriggerDefaultAction(index);
            }
        }

        Button {
            id: newActivitiesButton

            objectName: "newActivitiesButton"
            property bool shown: false

            visible: shown && !trayWindow.searchActive
            width: Style.newActivitiesButtonWidth
            height: Style.newActivitiesButtonHeight
            anchors.top: activityList.top
            anchors.topMargin: 5
            anchors.horizontalCenter: activityList.horizontalCenter
            z: 1
            hoverEnabled: true
            text: qsTr("New activities")
            icon.source: "image://svgimage-custom-color/expand-less-black.svg/" + Style.currentUserHeaderTextColor
            icon.color: "transparent"
            palette.button: Style.currentUserHeaderColor
            palette.buttonText: Style.currentUserHeaderTextColor
            Accessible.name: text
            opacity: shown ? 1 : 0

            Behavior on opacity {
                NumberAnimation {
                    duration: Style.newActivityButtonDisappearFadeTimeout
                }
            }

            onClicked: {
                activityList.scrollToTop();
                shown = false;
            }

            Timer {
                interval: Style.newActivityButtonDisappearTimeout
                running: newActivitiesButton.shown && !newActivitiesButton.hovered
                onTriggered: newActivitiesButton.shown = false
            }

            Connections {
                target: activityModel
                ignoreUnknownSignals: true

                function onInteractiveActivityReceived() {
                    if (!activityList.atYBeginning)
                        newActivitiesButton.shown = true;
                }
            }
        }
    }
}
