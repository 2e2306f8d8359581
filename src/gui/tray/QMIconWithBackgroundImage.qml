import QtQuick

// A background image with a second image centred on it; the inner one hides while it has no source.
Image {
    id: root

    property alias icon: internalIcon

    cache: true
    mipmap: true
    fillMode: Image.PreserveAspectFit

    Image {
        id: internalIcon

        anchors.centerIn: parent
        visible: source.toString() !== ""
        cache: true
        mipmap: true
        fillMode: Image.PreserveAspectFit
    }
}
