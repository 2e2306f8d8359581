import QtQuick
import Style

// The light sweep across a skeleton shape: it fills the shape and takes its corners, since a clip
// is always square. The band moves through the gradient's stops, not as an item of its own.
Rectangle {
    id: root

    // The band's width and its left edge, in the shape's own coordinates.
    property real bandWidth: Style.trayWindowWidth
    property real bandX: -bandWidth
    readonly property color progressColor: Style.darkMode ? Qt.lighter(palette.light, 1.2) : Qt.darker(palette.light, 1.1)

    function stopAt(x) {
        return width > 0 ? Math.max(0, Math.min(1, x / width)) : 0;
    }

    anchors.fill: parent
    radius: parent ? parent.radius : 0
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: root.stopAt(root.bandX); color: "transparent" }
        GradientStop { position: root.stopAt(root.bandX + 0.4 * root.bandWidth); color: root.progressColor }
        GradientStop { position: root.stopAt(root.bandX + 0.6 * root.bandWidth); color: root.progressColor }
        GradientStop { position: root.stopAt(root.bandX + root.bandWidth); color: "transparent" }
    }

    NumberAnimation on bandX {
        from: -root.bandWidth
        to: root.bandWidth
        duration: 1000
        loops: Animation.Infinite
        running: root.visible
    }
}
