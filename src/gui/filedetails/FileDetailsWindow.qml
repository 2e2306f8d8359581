import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Style

// The window with the details of one file.
ApplicationWindow {
    id: root

    property var accountState: ({})
    property string localPath: ""

    width: 400
    height: 500
    title: qsTr("File details of %1").arg(localPath.split("/").pop())

    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    FileDetailsView {
        anchors.fill: parent
        accountState: root.accountState
        localPath: root.localPath
        accentColor: Style.accentColor
    }
}
