import QtQuick
import QtQuick.Layouts
import Style

// A grey stand-in row while the first answers are awaited.
RowLayout {
    id: unifiedSearchResultSkeletonItemDetails

    property real animationRectangleWidth: Style.trayWindowWidth

    readonly property real iconWidth: Style.unifiedSearchResultIconWidth
    readonly property real whiteSpace: Style.trayListItemIconSize - iconWidth

    height: Style.trayWindowHeaderHeight
    spacing: Style.trayHorizontalMargin

    Accessible.role: Accessible.ListItem
    Accessible.name: qsTr("Search result skeleton.")

    Rectangle {
        id: iconShape

        Layout.preferredWidth: unifiedSearchResultSkeletonItemDetails.iconWidth
        Layout.preferredHeight: unifiedSearchResultSkeletonItemDetails.iconWidth
        Layout.alignment: Qt.AlignVCenter
        Layout.leftMargin: Style.trayHorizontalMargin + unifiedSearchResultSkeletonItemDetails.whiteSpace * (0.5 - Style.thumbnailImageSizeReduction)
        Layout.rightMargin: unifiedSearchResultSkeletonItemDetails.whiteSpace * (0.5 + Style.thumbnailImageSizeReduction)
        objectName: "skeletonIcon"
        radius: width / 2
        color: palette.light

        UnifiedSearchResultItemSkeletonGradientRectangle {
            bandWidth: unifiedSearchResultSkeletonItemDetails.animationRectangleWidth
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.rightMargin: Style.trayHorizontalMargin
        Layout.alignment: Qt.AlignVCenter

        Repeater {
            model: [Style.unifiedSearchResultTitleFontSize, Style.unifiedSearchResultSublineFontSize]

            Rectangle {
                required property int modelData

                Layout.fillWidth: true
                Layout.preferredHeight: modelData
                radius: Style.veryRoundedButtonRadius
                color: palette.light

                UnifiedSearchResultItemSkeletonGradientRectangle {
                    bandWidth: unifiedSearchResultSkeletonItemDetails.animationRectangleWidth
                }
            }
        }
    }
}
