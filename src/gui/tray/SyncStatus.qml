import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.quillmere.desktopclient

// The current account's sync state under the header: icon, status line, progress and details.
RowLayout {
    id: root

    property alias model: syncStatus
    property color accentColor: Style.qmBlue

    spacing: Style.trayHorizontalMargin

    SyncStatusSummary {
        id: syncStatus
    }

    QMBusyIndicator {
        id: syncIcon

        readonly property real iconSize: Style.trayListItemIconSize * 0.6
        readonly property real whiteSpace: Style.trayListItemIconSize - iconSize

        objectName: "syncStatusIcon"
        Layout.preferredWidth: iconSize
        Layout.preferredHeight: iconSize
        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: Style.trayHorizontalMargin
        Layout.bottomMargin: Style.trayHorizontalMargin
        Layout.leftMargin: Style.trayHorizontalMargin + whiteSpace * (0.5 - Style.thumbnailImageSizeReduction)
        Layout.rightMargin: whiteSpace * (0.5 + Style.thumbnailImageSizeReduction)
        padding: 0
        imageSource: syncStatus.syncIcon
        running: false
    }

    ColumnLayout {
        id: syncProgressLayout

        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: 8
        Layout.rightMargin: Style.trayHorizontalMargin
        Layout.bottomMargin: 8
        Layout.fillWidth: true
        Layout.fillHeight: true

        EnforcedPlainTextLabel {
            id: syncProgressText

            objectName: "syncStatusText"
            Layout.fillWidth: true
            text: syncStatus.syncStatusString
            wrapMode: Text.Wrap
            font.pixelSize: Style.topLinePixelSize
            font.bold: true
        }

        Loader {
            Layout.fillWidth: true
            Layout.preferredHeight: Style.progressBarPreferredHeight
            active: syncStatus.syncing && syncStatus.totalFiles > 0
            visible: active

            sourceComponent: QMProgressBar {
                objectName: "syncStatusProgressBar"
                value: syncStatus.syncProgress
                fillColor: root.accentColor
            }
        }

        EnforcedPlainTextLabel {
            id: syncProgressDetailText

            objectName: "syncStatusDetailText"
            Layout.fillWidth: true
            text: syncStatus.syncStatusDetailString
            visible: syncStatus.syncStatusDetailString !== ""
            wrapMode: Text.Wrap
            font.pixelSize: Style.subLinePixelSize
        }
    }

    // Only one of these at a time: conflicts replace "Sync now"; the terms of service need the browser.
    Button {
        id: syncNowButton

        objectName: "syncNowButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        padding: Style.smallSpacing
        text: qsTr("Sync now")
        visible: !(activityModel && activityModel.hasSyncConflicts) && !syncStatus.syncing && UserModel.currentUser !== null
                 && UserModel.currentUser.hasLocalFolder && UserModel.currentUser.isConnected
        enabled: visible
        Accessible.name: text
        onClicked: {
            if (!syncStatus.syncing)
                UserModel.currentUser.forceSyncNow();
        }
    }

    Button {
        id: resolveConflictsButton

        objectName: "resolveConflictsButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Resolve conflicts")
        visible: !!(activityModel && activityModel.hasSyncConflicts) && !syncStatus.syncing && UserModel.currentUser !== null
                 && UserModel.currentUser.hasLocalFolder && UserModel.currentUser.isConnected
        enabled: visible
        Accessible.name: text
        onClicked: Systray.createResolveConflictsDialog(activityModel.allConflicts)
    }

    Button {
        id: openBrowserButton

        objectName: "openBrowserButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Open browser")
        visible: UserModel.currentUser !== null && UserModel.currentUser.needsToSignTermsOfService
        enabled: visible
        Accessible.name: text
        onClicked: UserModel.openCurrentAccountServer()
    }
}
