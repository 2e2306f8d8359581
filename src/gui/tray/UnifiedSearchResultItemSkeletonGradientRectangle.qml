import QtQuick
import Style

// The light sweep across a skeleton shape.
Rectangle {
    id: root

    readonly property color progressColor: Style.darkMode ? Qt.lighter(palette.light, 1.2) : Qt.darker(palette.light, 1.1)

    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: "transparent" }
        GradientStop { position: 0.4; color: root.progressColor }
        GradientStop { position: 0.6; color: root.progressColor }
        GradientStop { position: 1.0; color: "transparent" }
    }

    NumberAnimation on x {
        from: -root.width
        to: root.width
        duration: 1000
        loops: Animation.Infinite
        running: root.visible
    }
}
