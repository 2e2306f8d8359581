import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// The page on which an account's online status is set; so far it only closes.
Page {
    id: page

    signal finished

    property int userIndex: -1

    padding: Style.standardSpacing * 2

    background: Rectangle {
        color: palette.base
        radius: Style.trayWindowRadius
    }

    contentItem: ColumnLayout {
        spacing: Style.standardSpacing

        Item {
            Layout.fillHeight: true
        }

        Button {
            objectName: "userStatusCloseButton"
            Layout.alignment: Qt.AlignRight
            text: qsTr("Close")
            Accessible.name: text
            onClicked: page.finished()
        }
    }
}
