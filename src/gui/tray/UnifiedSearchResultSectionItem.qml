import QtQuick
import Style

// The title of a provider's block in the search list.
EnforcedPlainTextLabel {
    required property string section

    objectName: "unifiedSearchSection"
    topPadding: Style.unifiedSearchResultSectionItemVerticalPadding
    bottomPadding: Style.unifiedSearchResultSectionItemVerticalPadding
    leftPadding: Style.unifiedSearchResultSectionItemLeftPadding
    text: section
    font.pixelSize: Style.unifiedSearchResultTitleFontSize

    Accessible.role: Accessible.Separator
    Accessible.name: qsTr("Search results section %1").arg(section)
}
