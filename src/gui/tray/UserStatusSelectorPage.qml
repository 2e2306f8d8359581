import QtQuick
import QtQuick.Controls
import Style
import com.quillmere.desktopclient

// The page on which one account's online status, status message and its clearing are set.
Page {
    id: page

    signal finished

    property int userIndex: -1
    property UserStatusSelectorModel model: UserStatusSelectorModel {
        userIndex: page.userIndex
        onFinished: page.finished()
    }

    padding: Style.standardSpacing * 2

    background: Rectangle {
        color: palette.base
        radius: Style.trayWindowRadius
    }

    contentItem: UserStatusSelector {
        userStatusSelectorModel: page.model
        onFinished: page.finished()
    }
}
