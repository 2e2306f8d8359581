import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.quillmere.desktopclient

import "../tray"

// The editor of one share. A change waits for the share model to report the new value, not for the
// request to return: each waiting flag ends when its role changes, or on resetMenu after a server error.
Page {
    id: root

    signal closeShareDetails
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

    property bool backgroundsVisible: true
    property color accentColor: Style.qmBlue
    property FileDetails fileDetails: null
    property var shareModelData: ({})
    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    readonly property var share: shareModelData.share ?? null
    readonly property string link: shareModelData.link ?? ""
    readonly property string note: shareModelData.note ?? ""
    readonly property string password: shareModelData.password ?? ""
    readonly property var expireDate: shareModelData.expireDate ?? 0
    readonly property var enforcedMaximumExpireDate: shareModelData.enforcedMaximumExpireDate ?? 0
    readonly property string linkShareLabel: shareModelData.linkShareLabel ?? ""
    readonly property bool resharingAllowed: shareModelData.resharingAllowed ?? false
    readonly property bool editingAllowed: shareModelData.editingAllowed ?? false
    readonly property bool hideDownload: shareModelData.hideDownload ?? false
    readonly property bool noteEnabled: shareModelData.noteEnabled ?? false
    readonly property bool expireDateEnabled: shareModelData.expireDateEnabled ?? false
    readonly property bool expireDateEnforced: shareModelData.expireDateEnforced ?? false
    readonly property bool passwordProtectEnabled: shareModelData.passwordProtectEnabled ?? false
    readonly property bool passwordEnforced: shareModelData.passwordEnforced ?? false
    readonly property bool isSharePermissionChangeInProgress: shareModelData.isSharePermissionChangeInProgress ?? false
    readonly property bool isHideDownloadInProgress: shareModelData.isHideDownloadInProgress ?? false
    readonly property int currentPermissionMode: shareModelData.currentPermissionMode ?? ShareModel.ModeViewOnly
    readonly property int shareType: shareModelData.shareType ?? ShareModel.ShareTypeUser
    readonly property int sharedItemType: shareModelData.sharedItemType ?? ShareModel.SharedItemTypeUndefined

    readonly property bool isLinkShare: shareType === ShareModel.ShareTypeLink
    readonly property bool isEmailShare: shareType === ShareModel.ShareTypeEmail
    readonly property bool shareSupportsPassword: isLinkShare || isEmailShare
    readonly property bool isFolderItem: sharedItemType === ShareModel.SharedItemTypeFolder
    readonly property bool isEncryptedItem: sharedItemType === ShareModel.SharedItemTypeEncryptedFile
                                            || sharedItemType === ShareModel.SharedItemTypeEncryptedFolder
                                            || sharedItemType === ShareModel.SharedItemTypeEncryptedTopLevelFolder
    readonly property string passwordPlaceholder: "●●●●●●●●●●"

    property bool waitingForExpireDateEnabledChange: false
    property bool waitingForPasswordProtectEnabledChange: false
    property bool waitingForExpireDateChange: false
    property bool waitingForLinkShareLabelChange: false
    property bool waitingForPasswordChange: false
    property bool waitingForNoteChange: false

    property string passwordErrorMessage: ""

    function resetNoteField() {
        noteTextArea.text = root.note;
        waitingForNoteChange = false;
    }

    function resetPasswordField() {
        passwordTextField.text = root.password !== "" ? root.password : root.passwordPlaceholder;
        waitingForPasswordChange = false;
    }

    function resetLinkShareLabelField() {
        linkShareLabelTextField.text = root.linkShareLabel;
        waitingForLinkShareLabelChange = false;
    }

    function resetExpireDateField() {
        expireDateField.updateText();
        waitingForExpireDateChange = false;
    }

    function resetNoteEnabledField() {
        noteEnabledCheckBox.checked = root.noteEnabled;
        waitingForNoteChange = false;
    }

    function resetExpireDateEnabledField() {
        expireDateEnabledCheckBox.checked = root.expireDateEnabled;
        waitingForExpireDateEnabledChange = false;
    }

    function resetPasswordProtectEnabledField() {
        passwordProtectEnabledCheckBox.checked = root.passwordProtectEnabled;
        waitingForPasswordProtectEnabledChange = false;
    }

    function resetMenu() {
        resetNoteField();
        resetPasswordField();
        resetLinkShareLabelField();
        resetExpireDateField();
        resetNoteEnabledField();
        resetExpireDateEnabledField();
        resetPasswordProtectEnabledField();
    }

    function showPasswordSetError(message) {
        passwordErrorMessage = message !== "" ? message : qsTr("An error occurred setting the share password.");
    }

    // Midnight UTC of the day after today's local date.
    function tomorrowStartMsecs() {
        const today = new Date();
        return Date.UTC(today.getFullYear(), today.getMonth(), today.getDate() + 1);
    }

    onNoteChanged: resetNoteField()
    onPasswordChanged: resetPasswordField()
    onLinkShareLabelChanged: resetLinkShareLabelField()
    onExpireDateChanged: resetExpireDateField()
    onNoteEnabledChanged: resetNoteEnabledField()
    onExpireDateEnabledChanged: resetExpireDateEnabledField()
    onPasswordProtectEnabledChanged: resetPasswordProtectEnabledField()
    onShareChanged: resetMenu()

    padding: Style.standardSpacing * 2

    background: Rectangle {
        color: palette.base
        visible: root.backgroundsVisible
    }

    header: GridLayout {
        columns: 3
        rows: 2
        columnSpacing: Style.standardSpacing
        rowSpacing: Style.standardSpacing / 2

        Image {
            Layout.rowSpan: 2
            Layout.preferredWidth: Style.trayListItemIconSize
            Layout.preferredHeight: Style.trayListItemIconSize
            Layout.leftMargin: root.padding
            Layout.topMargin: root.padding
            source: root.fileDetails ? root.fileDetails.iconUrl : ""
            sourceSize.width: Style.trayListItemIconSize
            sourceSize.height: Style.trayListItemIconSize
            fillMode: Image.PreserveAspectFit
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            Layout.topMargin: root.padding
            text: qsTr("Edit share")
            font.bold: true
            elide: Text.ElideRight
        }

        Button {
            objectName: "closeShareDetailsButton"
            Layout.rowSpan: 2
            Layout.preferredWidth: Style.activityListButtonWidth
            Layout.preferredHeight: Style.activityListButtonHeight
            Layout.alignment: Qt.AlignTop | Qt.AlignRight
            Layout.rightMargin: root.padding
            Layout.topMargin: root.padding
            flat: true
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            Accessible.name: qsTr("Close share details")
            onClicked: root.closeShareDetails()
        }

        EnforcedPlainTextLabel {
            objectName: "shareDetailsFileName"
            Layout.fillWidth: true
            text: root.fileDetails ? root.fileDetails.name : ""
            wrapMode: Text.Wrap
        }
    }

    footer: DialogButtonBox {
        visible: root.isLinkShare
        alignment: Qt.AlignRight | Qt.AlignVCenter
        padding: root.padding
        background: null

        Button {
            id: copyShareLinkButton

            property bool shownCopied: false

            objectName: "copyShareLinkButton"
            text: shownCopied ? qsTr("Share link copied!") : qsTr("Copy share link")
            icon.source: "image://svgimage-custom-color/copy.svg/" + palette.brightText
            icon.width: 16
            icon.height: 16
            palette.button: root.accentColor
            palette.buttonText: palette.brightText

            Timer {
                id: copiedTimer

                interval: Style.veryLongAnimationDuration
                onTriggered: copyShareLinkButton.shownCopied = false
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
    }

    // The clipboard of QML: a hidden text edit copies the link.
    TextEdit {
        id: clipboardHelper

        visible: false
    }

    ScrollView {
        id: scrollView

        anchors.fill: parent
        clip: true
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            id: controls

            width: scrollView.availableWidth
            spacing: Style.standardSpacing

            RowLayout {
                Layout.fillWidth: true
                visible: root.isLinkShare
                spacing: Style.standardSpacing

                Image {
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    source: "image://svgimage-custom-color/edit.svg/" + palette.windowText
                    sourceSize.width: 16
                    sourceSize.height: 16
                }

                QMInputTextField {
                    id: linkShareLabelTextField

                    objectName: "linkShareLabelField"
                    Layout.fillWidth: true
                    enabled: root.isLinkShare && !root.waitingForLinkShareLabelChange
                    text: root.linkShareLabel
                    placeholderText: qsTr("Share label")
                    onAccepted: {
                        if (text === root.linkShareLabel)
                            return;
                        root.setLinkShareLabel(text);
                        root.waitingForLinkShareLabelChange = true;
                    }

                    QMBusyIndicator {
                        anchors.fill: parent
                        visible: root.waitingForLinkShareLabelChange
                        running: visible
                    }
                }
            }

            CheckBox {
                id: editingAllowedCheckBox

                objectName: "editingAllowedCheckBox"
                Layout.fillWidth: true
                visible: !root.isFolderItem && !root.isEncryptedItem
                enabled: !root.isSharePermissionChangeInProgress
                text: qsTr("Allow upload and editing")
                checked: root.editingAllowed
                indicator.width: 20
                indicator.height: 20
                onClicked: root.toggleAllowEditing(checked)

                QMBusyIndicator {
                    anchors.fill: parent
                    visible: root.isSharePermissionChangeInProgress
                    running: visible
                }
            }

            ColumnLayout {
                objectName: "permissionModeGroup"
                Layout.fillWidth: true
                visible: root.isFolderItem && !root.isEncryptedItem
                enabled: !root.isSharePermissionChangeInProgress
                spacing: 0

                ButtonGroup {
                    id: permissionModeButtons
                }

                Repeater {
                    model: [
                        {mode: ShareModel.ModeViewOnly, text: qsTr("View only"), name: "viewOnlyRadioButton"},
                        {mode: ShareModel.ModeUploadAndEditing, text: qsTr("Allow upload and editing"), name: "uploadAndEditingRadioButton"},
                        {mode: ShareModel.ModeFileDropOnly, text: qsTr("File drop (upload only)"), name: "fileDropRadioButton"}
                    ]

                    RadioButton {
                        required property var modelData

                        objectName: modelData.name
                        Layout.fillWidth: true
                        ButtonGroup.group: permissionModeButtons
                        text: modelData.text
                        checked: root.currentPermissionMode === modelData.mode
                        indicator.width: 20
                        indicator.height: 20
                        onClicked: root.permissionModeChanged(modelData.mode)
                    }
                }

                CheckBox {
                    id: allowResharingCheckBox

                    objectName: "allowResharingCheckBox"
                    Layout.fillWidth: true
                    visible: root.serverAllowsResharing
                    enabled: !root.isSharePermissionChangeInProgress && root.serverAllowsResharing
                    text: qsTr("Allow resharing")
                    checked: root.resharingAllowed
                    indicator.width: 20
                    indicator.height: 20
                    onClicked: root.toggleAllowResharing(checked)

                    Connections {
                        target: root

                        function onResharingAllowedChanged() {
                            allowResharingCheckBox.checked = root.resharingAllowed;
                        }
                    }
                }

                QMBusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredHeight: Style.activityListButtonHeight
                    visible: root.isSharePermissionChangeInProgress
                    running: visible
                }
            }

            CheckBox {
                objectName: "hideDownloadCheckBox"
                Layout.fillWidth: true
                visible: root.isLinkShare
                enabled: !root.isHideDownloadInProgress
                text: qsTr("Hide download")
                checked: root.hideDownload
                indicator.width: 20
                indicator.height: 20
                onClicked: root.toggleHideDownload(checked)

                QMBusyIndicator {
                    anchors.fill: parent
                    visible: root.isHideDownloadInProgress
                    running: visible
                }
            }

            CheckBox {
                id: passwordProtectEnabledCheckBox

                objectName: "passwordProtectCheckBox"
                Layout.fillWidth: true
                visible: root.shareSupportsPassword
                enabled: !root.waitingForPasswordProtectEnabledChange && !root.passwordEnforced
                text: qsTr("Password protection")
                checked: root.passwordProtectEnabled
                indicator.width: 20
                indicator.height: 20
                onClicked: {
                    root.togglePasswordProtect(checked);
                    root.waitingForPasswordProtectEnabledChange = true;
                }

                QMBusyIndicator {
                    anchors.fill: parent
                    visible: root.waitingForPasswordProtectEnabledChange
                    running: visible
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: root.shareSupportsPassword && root.passwordProtectEnabled
                spacing: Style.standardSpacing

                Image {
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    source: "image://svgimage-custom-color/lock-https.svg/" + palette.windowText
                    sourceSize.width: 16
                    sourceSize.height: 16
                }

                QMInputTextField {
                    id: passwordTextField

                    objectName: "passwordField"
                    Layout.fillWidth: true
                    enabled: visible && root.passwordProtectEnabled && !root.waitingForPasswordChange
                             && !root.waitingForPasswordProtectEnabledChange
                    text: root.password !== "" ? root.password : root.passwordPlaceholder
                    onAccepted: {
                        if (text === root.password || text === root.passwordPlaceholder)
                            return;
                        root.passwordErrorMessage = "";
                        root.setPassword(text);
                        root.waitingForPasswordChange = true;
                    }

                    QMBusyIndicator {
                        anchors.fill: parent
                        visible: root.waitingForPasswordChange || root.waitingForPasswordProtectEnabledChange
                        running: visible
                    }
                }
            }

            ErrorBox {
                objectName: "passwordErrorBox"
                Layout.fillWidth: true
                visible: root.passwordErrorMessage !== ""
                text: root.passwordErrorMessage
            }

            CheckBox {
                id: expireDateEnabledCheckBox

                objectName: "expireDateCheckBox"
                Layout.fillWidth: true
                enabled: !root.waitingForExpireDateEnabledChange && !root.expireDateEnforced
                text: qsTr("Set expiration date")
                checked: root.expireDateEnabled
                indicator.width: 20
                indicator.height: 20
                onClicked: {
                    root.toggleExpirationDate(checked);
                    root.waitingForExpireDateEnabledChange = true;
                }

                QMBusyIndicator {
                    anchors.fill: parent
                    visible: root.waitingForExpireDateEnabledChange
                    running: visible
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: root.expireDateEnabled
                spacing: Style.standardSpacing

                Image {
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    source: "image://svgimage-custom-color/calendar.svg/" + palette.windowText
                    sourceSize.width: 16
                    sourceSize.height: 16
                }

                QMInputDateField {
                    id: expireDateField

                    objectName: "expireDateField"
                    Layout.fillWidth: true
                    enabled: root.expireDateEnabled && !root.waitingForExpireDateChange && !root.waitingForExpireDateEnabledChange
                    dateInMs: root.expireDate
                    maximumDateMs: root.enforcedMaximumExpireDate
                    minimumDateMs: root.tomorrowStartMsecs()
                    onUserAcceptedDate: {
                        root.setExpireDate(dateInMs);
                        root.waitingForExpireDateChange = true;
                    }

                    QMBusyIndicator {
                        anchors.fill: parent
                        visible: root.waitingForExpireDateChange || root.waitingForExpireDateEnabledChange
                        running: visible
                    }
                }
            }

            CheckBox {
                id: noteEnabledCheckBox

                objectName: "noteCheckBox"
                Layout.fillWidth: true
                enabled: !root.waitingForNoteChange
                text: qsTr("Note to recipient")
                checked: root.noteEnabled
                indicator.width: 20
                indicator.height: 20
                onClicked: {
                    if (!checked && root.note !== "") {
                        root.setNote("");
                        root.waitingForNoteChange = true;
                    }
                }

                QMBusyIndicator {
                    anchors.fill: parent
                    visible: root.waitingForNoteChange && !noteEnabledCheckBox.checked
                    running: visible
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: noteEnabledCheckBox.checked
                spacing: Style.standardSpacing

                Image {
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: Style.smallSpacing
                    source: "image://svgimage-custom-color/edit.svg/" + palette.windowText
                    sourceSize.width: 16
                    sourceSize.height: 16
                }

                QMInputTextArea {
                    id: noteTextArea

                    objectName: "noteTextArea"
                    Layout.fillWidth: true
                    enabled: noteEnabledCheckBox.checked && !root.waitingForNoteChange
                    text: root.note
                    placeholderText: qsTr("Enter a note for the recipient")
                    onEditingFinished: {
                        if (text === "" || text === root.note)
                            return;
                        root.setNote(text);
                        root.waitingForNoteChange = true;
                    }

                    QMBusyIndicator {
                        anchors.fill: parent
                        visible: root.waitingForNoteChange && noteEnabledCheckBox.checked
                        running: visible
                    }
                }
            }

            Button {
                objectName: "unshareButton"
                Layout.fillWidth: true
                flat: true
                text: qsTr("Unshare")
                icon.source: "image://svgimage-custom-color/close.svg/" + palette.buttonText
                icon.width: 16
                icon.height: 16
                onClicked: root.deleteShare()
            }

            Button {
                objectName: "addAnotherLinkButton"
                Layout.fillWidth: true
                visible: root.isLinkShare && root.canCreateLinkShares
                flat: true
                text: qsTr("Add another link")
                icon.source: "image://svgimage-custom-color/add.svg/" + palette.buttonText
                icon.width: 16
                icon.height: 16
                onClicked: root.createNewLinkShare()
            }
        }
    }
}
