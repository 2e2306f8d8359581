import QtQuick
import QtQuick.Controls
import QtQuick.Window
import com.quillmere.desktopclient
import "qrc:/qml/src/gui/filedetails"

// The sharing view as the file details page places it: on the window's stack of pages, over one item
// of the test folder, with the account of the test server; a window of its own, with the program's palette.
Window {
    id: host

    property string localPath: ""
    readonly property alias stack: stack
    readonly property alias view: shareView
    readonly property alias details: details

    width: 420
    height: 640
    visible: true
    color: palette.window

    // The program's palette, light or dark, as the file details window sets it.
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
    palette.dark: Theme.systemPalette.dark
    palette.mid: Theme.systemPalette.mid
    palette.light: Theme.systemPalette.light

    FileDetails {
        id: details

        localPath: host.localPath
    }

    StackView {
        id: stack

        anchors.fill: parent
        initialItem: ShareView {
            id: shareView

            localPath: host.localPath
            accountState: fixture.accountState
            fileDetails: details
            rootStackView: stack
            horizontalPadding: 10
        }
    }

    Component.onCompleted: requestActivate()

    // A row of the list by its share type (and text, when given), or null.
    function row(shareType, text) {
        const list = shareView.children.length > 0 ? findList(shareView) : null;
        if (!list)
            return null;
        for (let i = 0; i < list.contentItem.children.length; ++i) {
            const item = list.contentItem.children[i];
            if (item.shareType === shareType && (text === undefined || item.text === text))
                return item;
        }
        return null;
    }

    function findList(item) {
        if (item.objectName === "shareList")
            return item;
        for (let i = 0; i < item.children.length; ++i) {
            const found = findList(item.children[i]);
            if (found)
                return found;
        }
        if (item.contentItem && item.contentItem !== item) {
            const found = findList(item.contentItem);
            if (found)
                return found;
        }
        return null;
    }
}
