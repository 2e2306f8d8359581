import QtQuick
import com.quillmere.desktopclient

import "../tray"

// The server's activities of one file.
ActivityList {
    id: root

    property alias localPath: fileActivityListModel.localPath
    property alias accountState: fileActivityListModel.accountState

    isFileActivityList: true
    model: FileActivityListModel {
        id: fileActivityListModel
    }
}
