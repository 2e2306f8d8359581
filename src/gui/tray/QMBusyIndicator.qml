import QtQuick
import QtQuick.Controls

// A spinning theme icon, tinted with `color` when the source is a tinted-SVG URL.
BusyIndicator {
    id: root

    property color color: palette.windowText
    property string imageSource: "image://svgimage-custom-color/change.svg/"
    property int imageSourceSizeWidth: 64
    property int imageSourceSizeHeight: 64

    contentItem: Image {
        id: contentImage

        property bool colorIsSet: root.color.a > 0

        source: colorIsSet && root.imageSource.startsWith("image://svgimage-custom-color/")
                ? root.imageSource + root.color
                : root.imageSource
        sourceSize.width: root.imageSourceSizeWidth
        sourceSize.height: root.imageSourceSizeHeight
        fillMode: Image.PreserveAspectFit
        mipmap: true

        RotationAnimator {
            target: contentImage
            running: root.running
            from: 0
            to: 360
            loops: Animation.Infinite
            duration: 3000
        }

        Connections {
            target: root
            function onRunningChanged() {
                contentImage.rotation = 0;
            }
        }
    }
}
