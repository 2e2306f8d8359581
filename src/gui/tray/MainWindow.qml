import QtQuick
import QtQuick.Window
import com.quillmere.desktopclient

Window {
    id: trayWindow
    objectName: "trayWindow"
    title: Systray.windowTitle
    width: 400
    height: 510
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint

    onVisibleChanged: if (!visible) Systray.isOpen = false
}
