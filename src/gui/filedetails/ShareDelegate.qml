import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Style
import com.quillmere.desktopclient

import "../tray"

// One row of the share list: avatar or type icon, the row's text, and its create, copy or edit buttons.
GridLayout {
    id: root

    signal deleteShare
    signal createNewLinkShare
    signal toggleHideDownload(bool enable)
    signal toggleAllowEditing(bool enable)
    signal toggleAllowResharing(bool enable)
    signal togglePasswordProtect(bool enable)
    signal toggleExpirationDate(bool enable)
    signal permissionModeChanged(int permissionMode)
    signal setLinkShareLabel(string label)
    signal setExpireDate(var milliseconds)
    signal setPassword(string password)
    signal setNote(string note)

    // Sent into the row by the view and passed on to its open editor.
    signal resetMenu
    signal resetPasswordField
    signal showPasswordSetError(string errorMessage)

    required property var model

    property int iconSize: 32
    property FileDetails fileDetails: null
    property StackView rootStackView: null
    property bool backgroundsVisible: true
    property color accentColor: Style.qmBlue
    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    readonly property int shareType: model.shareType ?? ShareModel.ShareTypeUser
    readonly property string text: model.display ?? ""
    readonly property string iconUrl: model.iconUrl ?? ""
    readonly property string avatarUrl: model.avatarUrl ?? ""
    readonly property string link: model.link ?? ""

    readonly property bool isLinkShare: shareType === ShareModel.ShareTypeLink
    readonly property bool isPlaceholderLinkShare: shareType === ShareModel.ShareTypePlaceholderLink
    readonly property bool isSecureFileDropPlaceholderLinkShare: shareType === ShareModel.ShareTypeSecureFileDropPlaceholderLink
    readonly property bool isInternalLinkShare: shareType === ShareModel.ShareTypeInternalLink

    property Item detailsPage: null

    function closeDetailsPage() {
        if (root.rootStackView)
            root.rootStackView.pop(root.rootStackView.initialItem, StackView.PopTransition);
    }

    width: ListView.view ? ListView.view.width : implicitWidth
    height: Math.max(implicitHeight, iconSize + Style.standardSpacing)
    columns: 3
    columnSpacing: Style.standardSpacing / 2

    onResetMenu: if (detailsPage) detailsPage.resetMenu()
    onResetPasswordField: if (detailsPage) detailsPage.resetPasswordField()
    onShowPasswordSetError: function (errorMessage) {
        if (detailsPage)
            detailsPage.showPasswordSetError(errorMessage);
    }

    Item {
        Layout.preferredWidth: root.iconSize
        Layout.preferredHeight: root.iconSize
        Layout.alignment: Qt.AlignVCenter

        // The avatar clipped to a circle; a scene graph without shaders (the software one) shows it
        // square. Until it has loaded, or without one, the type icon shows.
        Image {
            id: avatar

            readonly property bool shown: status === Image.Ready && implicitWidth > 0
            readonly property bool masked: GraphicsInfo.api !== GraphicsInfo.Software

            objectName: "shareAvatar"
            anchors.fill: parent
            visible: shown && !masked
            source: root.avatarUrl
            sourceSize.width: root.iconSize
            sourceSize.height: root.iconSize
            fillMode: Image.PreserveAspectFit
            cache: false
        }

        Rectangle {
            id: avatarMask

            anchors.fill: parent
            radius: width / 2
            visible: false
        }

        Loader {
            anchors.fill: parent
            active: avatar.shown && avatar.masked
            sourceComponent: OpacityMask {
                source: avatar
                maskSource: avatarMask
            }
        }

        Rectangle {
            anchors.fill: parent
            visible: !avatar.shown
            radius: width / 2
            color: root.accentColor

            Image {
                objectName: "shareTypeIcon"
                anchors.centerIn: parent
                width: parent.width / 2
                height: parent.height / 2
                source: root.iconUrl !== "" ? root.iconUrl + "/white" : ""
                sourceSize.width: width
                sourceSize.height: height
                fillMode: Image.PreserveAspectFit
            }
        }
    }

    EnforcedPlainTextLabel {
        objectName: "shareText"
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        text: root.text
        elide: Text.ElideRight
    }

    RowLayout {
        Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
        spacing: 0

        Button {
            objectName: "createLinkButton"
            Layout.preferredWidth: Style.activityListButtonWidth
            Layout.preferredHeight: Style.activityListButtonHeight
            visible: (root.isPlaceholderLinkShare || root.isSecureFileDropPlaceholderLinkShare) && root.canCreateLinkShares
            flat: true
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/add.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            Accessible.name: qsTr("Create a new share link")
            ToolTip.visible: hovered
            ToolTip.text: Accessible.name
            onClicked: root.createNewLinkShare()
        }

        Button {
            id: copyLinkButton

            property bool shownCopied: false

            objectName: "copyLinkButton"
            Layout.preferredWidth: shownCopied ? implicitWidth : Style.activityListButtonWidth
            Layout.preferredHeight: Style.activityListButtonHeight
            visible: root.isLinkShare || root.isInternalLinkShare
            flat: true
            display: shownCopied ? AbstractButton.TextOnly : AbstractButton.IconOnly
            text: shownCopied ? qsTr("Copied!") : qsTr("Copy share link")
            icon.source: "image://svgimage-custom-color/copy.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            Accessible.name: qsTr("Copy share link")
            ToolTip.visible: hovered && !shownCopied
            ToolTip.text: Accessible.name

            Behavior on Layout.preferredWidth {
                SmoothedAnimation {
                    duration: Style.shortAnimationDuration
                }
            }

            Timer {
                id: copiedTimer

                interval: Style.veryLongAnimationDuration
                onTriggered: copyLinkButton.shownCopied = false
            }

            onClicked: {
                clipboardHelper.text = root.link;
                clipboardHelper.selectAll();
                clipboardHelper.copy();
                clipboardHelper.clear();
                shownCopied = true;
                copiedTimer.restart();
            }
        }

        Button {
            objectName: "moreButton"
            Layout.preferredWidth: Style.activityListButtonWidth
            Layout.preferredHeight: Style.activityListButtonHeight
            visible: !root.isPlaceholderLinkShare && !root.isSecureFileDropPlaceholderLinkShare && !root.isInternalLinkShare
            flat: true
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/more.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            Accessible.name: qsTr("Share options")
            ToolTip.visible: hovered
            ToolTip.text: Accessible.name
            onClicked: {
                if (!root.rootStackView)
                    return;
                root.detailsPage = root.rootStackView.push(shareDetailsPageComponent, {}, StackView.PushTransition);
            }
        }
    }

    // The clipboard of QML: a hidden text edit copies the link.
    TextEdit {
        id: clipboardHelper

        visible: false
    }

    Component {
        id: shareDetailsPageComponent

        ShareDetailsPage {
            id: shareDetailsPage

            backgroundsVisible: root.backgroundsVisible
            accentColor: root.accentColor
            fileDetails: root.fileDetails
            shareModelData: root.model
            canCreateLinkShares: root.canCreateLinkShares
            serverAllowsResharing: root.serverAllowsResharing

            onCloseShareDetails: root.closeDetailsPage()
            onDeleteShare: {
                root.deleteShare();
                root.closeDetailsPage();
            }
            onCreateNewLinkShare: {
                root.createNewLinkShare();
                root.closeDetailsPage();
            }
            onToggleHideDownload: function (enable) { root.toggleHideDownload(enable); }
            onToggleAllowEditing: function (enable) { root.toggleAllowEditing(enable); }
            onToggleAllowResharing: function (enable) { root.toggleAllowResharing(enable); }
            onTogglePasswordProtect: function (enable) { root.togglePasswordProtect(enable); }
            onToggleExpirationDate: function (enable) { root.toggleExpirationDate(enable); }
            onPermissionModeChanged: function (permissionMode) { root.permissionModeChanged(permissionMode); }
            onSetLinkShareLabel: function (label) { root.setLinkShareLabel(label); }
            onSetExpireDate: function (milliseconds) { root.setExpireDate(milliseconds); }
            onSetPassword: function (password) { root.setPassword(password); }
            onSetNote: function (note) { root.setNote(note); }
            Component.onDestruction: {
                if (root.detailsPage === shareDetailsPage)
                    root.detailsPage = null;
            }
        }
    }
}
