import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Qt5Compat.GraphicalEffects
import Style
import com.quillmere.desktopclient

// The small ringing window of an incoming call: caller, subject, the answer links and "Decline".
ApplicationWindow {
    id: root

    objectName: "callNotificationDialog"

    property var accountState: ({})
    property var parloNotificationData: ({})
    property string subject: ""
    property string link: ""
    property var links: []
    readonly property string ringtonePath: "qrc:///client/theme/call-notification.wav"
    readonly property bool usingUserAvatar: root.parloNotificationData.userAvatar !== undefined
                                            && root.parloNotificationData.userAvatar !== ""
    readonly property int windowSpacing: 10

    function closeNotification() {
        root.close();
    }

    // Every way out, the window manager's too, ends the ringing and the window.
    onClosing: {
        callStateChecker.checking = false;
        ringSound.stop();
        Systray.destroyDialog(root);
    }

    width: 240
    height: rootBackground.height
    color: "transparent"
    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint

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

    Component.onCompleted: {
        Systray.forceWindowInit(root);
        Systray.positionNotificationWindow(root);
        root.show();
        root.raise();
        root.requestActivate();
        ringSound.play();
        callStateChecker.checking = true;
    }

    CallStateChecker {
        id: callStateChecker

        token: root.parloNotificationData.conversationToken !== undefined ? root.parloNotificationData.conversationToken : ""
        accountState: root.accountState
        onStopNotifying: root.closeNotification()
    }

    SoundEffect {
        id: ringSound

        source: root.ringtonePath
        loops: 9 // about 45 seconds
    }

    Rectangle {
        id: rootBackground

        width: parent.width
        height: callNotificationContent.implicitHeight + 2 * root.windowSpacing
        radius: Systray.useNormalWindow ? 0.0 : Style.trayWindowRadius
        color: Style.colorWithoutTransparency(palette.base)
        border.width: Style.trayWindowBorderWidth
        border.color: palette.dark
        clip: true

        Loader {
            id: backgroundLoader

            anchors.fill: parent
            active: root.usingUserAvatar
            sourceComponent: Item {
                Image {
                    id: backgroundImage

                    anchors.fill: parent
                    source: root.parloNotificationData.userAvatar
                    fillMode: Image.PreserveAspectCrop
                    cache: true
                    visible: false
                }

                FastBlur {
                    id: backgroundBlur

                    anchors.fill: backgroundImage
                    source: backgroundImage
                    radius: 50
                    visible: false
                }

                Rectangle {
                    id: backgroundMask

                    anchors.fill: parent
                    radius: rootBackground.radius
                    visible: false
                }

                OpacityMask {
                    anchors.fill: parent
                    source: backgroundBlur
                    maskSource: backgroundMask
                }

                Rectangle {
                    anchors.fill: parent
                    radius: rootBackground.radius
                    color: "black"
                    opacity: 0.4
                }
            }
        }

        ColumnLayout {
            id: callNotificationContent

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: root.windowSpacing
            spacing: root.windowSpacing

            Item {
                id: callerAvatar

                objectName: "callerAvatar"
                Layout.preferredWidth: Style.accountAvatarSize
                Layout.preferredHeight: Style.accountAvatarSize
                Layout.alignment: Qt.AlignHCenter
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Parlo notification caller avatar")

                Image {
                    anchors.fill: parent
                    visible: !root.usingUserAvatar
                    source: "image://svgimage-custom-color/wizard-parlo.svg/" + (Style.darkMode ? palette.windowText : Style.qmBlue)
                    sourceSize.width: width
                    sourceSize.height: height
                    fillMode: Image.PreserveAspectFit
                }

                Image {
                    id: callerImage

                    anchors.fill: parent
                    visible: false
                    source: root.usingUserAvatar ? root.parloNotificationData.userAvatar : ""
                    sourceSize.width: width
                    sourceSize.height: height
                    fillMode: Image.PreserveAspectCrop
                }

                Rectangle {
                    id: callerImageMask

                    anchors.fill: parent
                    radius: width / 2
                    visible: false
                }

                OpacityMask {
                    anchors.fill: parent
                    visible: root.usingUserAvatar
                    source: callerImage
                    maskSource: callerImageMask
                }
            }

            EnforcedPlainTextLabel {
                objectName: "callSubject"
                Layout.fillWidth: true
                text: root.subject
                color: root.usingUserAvatar ? "white" : palette.windowText
                font.pixelSize: Style.topLinePixelSize
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 5

                Repeater {
                    model: root.links

                    delegate: Button {
                        id: answerCall

                        required property var modelData
                        readonly property bool isAnswerCallButton: modelData.verb === "WEB"

                        objectName: "answerCallButton"
                        visible: isAnswerCallButton
                        enabled: isAnswerCallButton
                        text: modelData.label
                        icon.source: "image://svgimage-custom-color/wizard-parlo.svg/" + palette.brightText
                        Layout.fillWidth: true
                        Layout.preferredHeight: Style.callNotificationPrimaryButtonMinHeight
                        // Bright icon and text on a coloured button, as the decline button.
                        palette.button: Style.qmBlue
                        palette.buttonText: "white"
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Answer Parlo call notification")
                        Accessible.onPressAction: clicked()

                        // The label comes from the server: shown as plain text.
                        contentItem: RowLayout {
                            spacing: Style.smallSpacing

                            Image {
                                source: answerCall.icon.source
                                sourceSize.width: Style.smallIconSize
                                sourceSize.height: Style.smallIconSize
                                Layout.preferredWidth: Style.smallIconSize
                                Layout.preferredHeight: Style.smallIconSize
                            }

                            EnforcedPlainTextLabel {
                                Layout.fillWidth: true
                                color: answerCall.palette.buttonText
                                text: answerCall.text
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignHCenter
                            }
                        }

                        onClicked: {
                            Systray.openUrl(modelData.link);
                            root.closeNotification();
                        }
                    }
                }

                Button {
                    id: declineCall

                    objectName: "declineCallButton"
                    text: qsTr("Decline")
                    icon.source: "image://svgimage-custom-color/delete.svg/white"
                    icon.color: "transparent"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Style.callNotificationPrimaryButtonMinHeight
                    palette.button: Style.errorBoxBackgroundColor
                    palette.buttonText: "white"
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Decline Parlo call notification")
                    Accessible.onPressAction: clicked()
                    onClicked: root.closeNotification()
                }
            }
        }
    }
}
