import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.quillmere.desktopclient

import "../tray"

// The sharing tab: server errors, the owner of a share the user received, the recipient search, the
// list of shares and the password dialog for new shares. The model does the work; the view tracks
// which change it awaits and covers the list meanwhile.
ColumnLayout {
    id: root

    property string localPath: ""
    // No account yet is null: an empty object would not convert to an account state.
    property var accountState: null
    property FileDetails fileDetails: FileDetails {}
    property int horizontalPadding: 0
    property int iconSize: 32
    property bool backgroundsVisible: true
    property color accentColor: Style.qmBlue
    property StackView rootStackView: StackView {}

    property bool waitingForSharesToChange: true
    property bool stopWaitingForSharesToChangeOnPasswordError: false

    readonly property ShareModel shareModel: ShareModel {
        accountState: root.accountState
        localPath: root.localPath
    }

    readonly property bool sharingPossible: shareModel !== null && shareModel.canShare && shareModel.sharingEnabled
    readonly property bool userGroupSharingPossible: sharingPossible && shareModel.userGroupSharingEnabled
    readonly property bool publicLinkSharingPossible: sharingPossible && shareModel.publicLinkSharesEnabled
    readonly property bool serverAllowsResharing: shareModel !== null && shareModel.serverAllowsResharing
    readonly property bool loading: sharingPossible && (shareModel === null || shareModel.fetchOngoing
                                                        || !shareModel.hasInitialShareFetchCompleted || waitingForSharesToChange)

    spacing: 0

    Connections {
        target: root.shareModel

        function onSharesChanged() {
            root.waitingForSharesToChange = false;
        }

        function onServerError(code, message) {
            errorBox.text = errorBox.text === "" ? message : errorBox.text + "\n\n" + message;
            errorBox.visible = true;
            root.waitingForSharesToChange = false;
        }

        function onPasswordSetError(shareId, code, message) {
            if (root.stopWaitingForSharesToChangeOnPasswordError) {
                root.waitingForSharesToChange = false;
                root.stopWaitingForSharesToChangeOnPasswordError = false;
            }
        }

        function onRequestPasswordForLinkShare() {
            passwordDialog.open();
        }

        function onRequestPasswordForEmailSharee(sharee) {
            passwordDialog.sharee = sharee;
            passwordDialog.open();
        }
    }

    ErrorBox {
        id: errorBox

        objectName: "shareViewErrorBox"
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        visible: false
        showCloseButton: true
        onCloseButtonClicked: {
            text = "";
            visible = false;
        }
    }

    RowLayout {
        objectName: "shareOwnerRow"
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        Layout.topMargin: Style.smallSpacing
        visible: root.shareModel.displayShareOwner
        spacing: Style.standardSpacing

        Image {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            source: root.shareModel.displayShareOwner ? root.shareModel.shareOwnerAvatar : ""
            sourceSize.width: 32
            sourceSize.height: 32
            fillMode: Image.PreserveAspectFit
            cache: false
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            EnforcedPlainTextLabel {
                objectName: "shareOwnerLabel"
                Layout.fillWidth: true
                text: qsTr("Shared with you by %1").arg(root.shareModel.shareOwnerDisplayName)
                font.bold: true
                wrapMode: Text.Wrap
            }

            EnforcedPlainTextLabel {
                objectName: "sharedWithMeExpiresLabel"
                Layout.fillWidth: true
                visible: root.shareModel.sharedWithMeExpires
                text: qsTr("Expires in %1").arg(root.shareModel.sharedWithMeRemainingTimeString)
                wrapMode: Text.Wrap
            }
        }
    }

    ShareeSearchField {
        id: shareeSearchField

        objectName: "shareeSearchField"
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        Layout.topMargin: Style.smallSpacing
        visible: root.userGroupSharingPossible
        // Kept enabled while suggestions load: a disabled field would drop the focus and the user's typing.
        enabled: visible && !root.loading && !root.shareModel.isShareDisabledEncryptedFolder
        accountState: root.accountState
        shareItemIsFolder: root.fileDetails !== null && root.fileDetails.isFolder
        shareeBlocklist: root.shareModel.sharees
        onShareeSelected: function (sharee) {
            root.waitingForSharesToChange = true;
            root.shareModel.createNewUserGroupShareFromQml(sharee);
        }
    }

    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.topMargin: Style.smallSpacing
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        visible: root.sharingPossible

        ScrollView {
            id: scrollView

            anchors.fill: parent
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ListView {
                id: shareList

                objectName: "shareList"
                enabled: !root.loading
                model: SortedShareModel {
                    sourceModel: root.shareModel
                }

                delegate: ShareDelegate {
                    id: shareDelegate

                    iconSize: root.iconSize
                    fileDetails: root.fileDetails
                    rootStackView: root.rootStackView
                    backgroundsVisible: root.backgroundsVisible
                    accentColor: root.accentColor
                    canCreateLinkShares: root.publicLinkSharingPossible
                    serverAllowsResharing: root.serverAllowsResharing

                    Connections {
                        target: root.shareModel

                        function onServerError() {
                            shareDelegate.resetMenu();
                        }

                        function onPasswordSetError(shareId, code, message) {
                            if (shareId !== (shareDelegate.model.shareId ?? ""))
                                return;
                            shareDelegate.resetPasswordField();
                            shareDelegate.showPasswordSetError(message);
                        }
                    }

                    onCreateNewLinkShare: {
                        root.waitingForSharesToChange = true;
                        root.shareModel.createNewLinkShare();
                    }
                    onDeleteShare: {
                        root.waitingForSharesToChange = true;
                        root.shareModel.deleteShareFromQml(model.share);
                    }
                    onToggleAllowEditing: function (enable) { root.shareModel.toggleShareAllowEditingFromQml(model.share, enable); }
                    onToggleAllowResharing: function (enable) { root.shareModel.toggleShareAllowResharingFromQml(model.share, enable); }
                    onToggleHideDownload: function (enable) { root.shareModel.toggleHideDownloadFromQml(model.share, enable); }
                    onTogglePasswordProtect: function (enable) { root.shareModel.toggleSharePasswordProtectFromQml(model.share, enable); }
                    onToggleExpirationDate: function (enable) { root.shareModel.toggleShareExpirationDateFromQml(model.share, enable); }
                    onPermissionModeChanged: function (permissionMode) { root.shareModel.changePermissionModeFromQml(model.share, permissionMode); }
                    onSetLinkShareLabel: function (label) { root.shareModel.setLinkShareLabelFromQml(model.share, label); }
                    onSetExpireDate: function (milliseconds) { root.shareModel.setShareExpireDateFromQml(model.share, milliseconds); }
                    onSetPassword: function (password) { root.shareModel.setSharePasswordFromQml(model.share, password); }
                    onSetNote: function (note) { root.shareModel.setShareNoteFromQml(model.share, note); }
                }
            }
        }

        Rectangle {
            objectName: "shareListBusyCover"
            anchors.fill: parent
            visible: root.loading
            color: palette.base
            opacity: 0.5
            radius: Style.progressBarRadius

            QMBusyIndicator {
                anchors.centerIn: parent
                color: palette.dark
                running: visible
            }
        }
    }

    ColumnLayout {
        objectName: "sharingNotPossibleView"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        visible: !root.sharingPossible

        EnforcedPlainTextLabel {
            objectName: "sharingDisabledTitle"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignCenter
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Sharing is disabled")
        }

        EnforcedPlainTextLabel {
            objectName: "cannotShareLabel"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignCenter
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: !root.shareModel.canShare
            text: qsTr("This item cannot be shared.")
        }

        EnforcedPlainTextLabel {
            objectName: "sharingDisabledLabel"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignCenter
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: !root.shareModel.sharingEnabled
            text: qsTr("Sharing is disabled.")
        }
    }

    Dialog {
        id: passwordDialog

        property var sharee: null

        objectName: "sharePasswordDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: root.width * 0.8
        modal: true
        closePolicy: Popup.NoAutoClose
        title: qsTr("Password required for new share")
        standardButtons: Dialog.Ok | Dialog.Cancel

        onAboutToShow: passwordField.text = root.shareModel.generatePassword()
        onAccepted: {
            if (sharee !== null) {
                root.shareModel.createNewUserGroupShareWithPasswordFromQml(sharee, passwordField.text);
                sharee = null;
            } else {
                root.shareModel.createNewLinkShareWithPassword(passwordField.text);
            }
            root.stopWaitingForSharesToChangeOnPasswordError = true;
            passwordField.text = "";
        }
        onRejected: {
            sharee = null;
            root.waitingForSharesToChange = false;
            passwordField.text = "";
        }

        QMInputTextField {
            id: passwordField

            objectName: "sharePasswordField"
            width: parent.width
            placeholderText: qsTr("Share password")
            onAccepted: passwordDialog.accept()
        }
    }
}
