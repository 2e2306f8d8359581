import QtQuick
import QtQuick.Layouts
import Style

// The loading skeleton: a fake section title and as many grey rows as fit.
ColumnLayout {
    id: unifiedSearchResultsListViewSkeletonColumn

    property real animationRectangleWidth: Style.trayWindowWidth

    spacing: 0
    clip: true

    TextMetrics {
        id: sectionMetrics

        font.pixelSize: Style.unifiedSearchResultTitleFontSize
        text: "Dummy text"
    }

    Rectangle {
        Layout.preferredWidth: sectionMetrics.width
        Layout.preferredHeight: sectionMetrics.height
        Layout.topMargin: Style.unifiedSearchResultSectionItemVerticalPadding / 2
        Layout.bottomMargin: Style.unifiedSearchResultSectionItemVerticalPadding / 2
        Layout.leftMargin: Style.unifiedSearchResultSectionItemLeftPadding
        radius: Style.veryRoundedButtonRadius
        color: palette.light
    }

    Repeater {
        objectName: "skeletonRepeater"
        model: Math.ceil(unifiedSearchResultsListViewSkeletonColumn.height / Style.trayWindowHeaderHeight)

        UnifiedSearchResultItemSkeleton {
            Layout.fillWidth: true
            Layout.preferredHeight: Style.trayWindowHeaderHeight
            animationRectangleWidth: unifiedSearchResultsListViewSkeletonColumn.animationRectangleWidth
        }
    }

    Item {
        Layout.fillHeight: true
    }
}
