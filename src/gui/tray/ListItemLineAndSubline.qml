import QtQuick
import QtQuick.Layouts
import Style

// A title line and a smaller subline, both plain text and elided; the subline hides when empty.
ColumnLayout {
    id: root

    property string lineText: ""
    property string sublineText: ""
    property int titleFontSize: Style.unifiedSearchResultTitleFontSize
    property int sublineFontSize: Style.unifiedSearchResultSublineFontSize

    spacing: Style.standardSpacing

    EnforcedPlainTextLabel {
        objectName: "listItemLine"
        Layout.fillWidth: true
        text: root.lineText
        elide: Text.ElideRight
        font.pixelSize: root.titleFontSize
    }

    EnforcedPlainTextLabel {
        objectName: "listItemSubline"
        Layout.fillWidth: true
        text: root.sublineText
        elide: Text.ElideRight
        font.pixelSize: root.sublineFontSize
        visible: text !== ""
    }
}
