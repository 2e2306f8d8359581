import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// One folder entry of the folders menu: an icon on a background image, the name and its parent path.
MenuItem {
    id: root

    property string subline: ""
    property string iconSource: "image://svgimage-custom-color/account-group.svg/" + palette.buttonText
    property string backgroundIconSource: ""
    property string toolTipText: root.text

    ToolTip {
        id: toolTip

        visible: root.hovered && root.toolTipText !== ""
        text: root.toolTipText
        delay: Qt.styleHints.mousePressAndHoldInterval
        // The text holds a path of the user's: never read as markup.
        contentItem: EnforcedPlainTextLabel {
            text: toolTip.text
            wrapMode: Text.Wrap
        }
    }

    contentItem: RowLayout {
        spacing: Style.trayHorizontalMargin

        QMIconWithBackgroundImage {
            id: folderIcon

            Layout.leftMargin: Style.trayWindowMenuEntriesMargin
            Layout.topMargin: Style.trayWindowMenuEntriesMargin
            Layout.bottomMargin: Style.trayWindowMenuEntriesMargin
            Layout.preferredWidth: root.height * 0.6
            Layout.preferredHeight: root.height * 0.6
            Layout.alignment: Qt.AlignVCenter

            source: root.backgroundIconSource
            sourceSize.width: width
            sourceSize.height: height
            icon.source: root.iconSource
            icon.width: width * 0.6
            icon.height: height * 0.6
            icon.sourceSize.width: icon.width
            icon.sourceSize.height: icon.height
        }

        ListItemLineAndSubline {
            Layout.fillWidth: true
            Layout.rightMargin: Style.trayWindowMenuEntriesMargin
            Layout.alignment: Qt.AlignVCenter
            spacing: Style.extraSmallSpacing
            lineText: root.text
            sublineText: root.subline
        }
    }
}
