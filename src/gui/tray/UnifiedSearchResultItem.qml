import QtQuick
import QtQuick.Layouts
import Style

// One result: its icon or thumbnail, the title and the subline.
RowLayout {
    id: unifiedSearchResultItemDetails

    property string title: ""
    property string subline: ""
    property string icons: ""
    property string iconPlaceholder: ""
    property bool iconsIsThumbnail: false
    property bool isRounded: false

    readonly property int iconWidth: iconsIsThumbnail && icons !== "" ? Style.unifiedSearchResultIconWidth
                                                                       : Style.unifiedSearchResultSmallIconWidth
    readonly property int titleFontSize: Style.unifiedSearchResultTitleFontSize
    readonly property int sublineFontSize: Style.unifiedSearchResultSublineFontSize

    // Each source of the list is one percent-encoded part of the image id.
    readonly property string imageSources: icons.split(";").map(source => encodeURIComponent(source)).join(";")

    signal pressed

    spacing: Style.trayHorizontalMargin

    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.onPressAction: unifiedSearchResultItemDetails.pressed()

    Item {
        id: iconArea

        readonly property real whiteSpace: Style.trayListItemIconSize - unifiedSearchResultItemDetails.iconWidth

        objectName: "unifiedSearchResultIconArea"
        Layout.preferredWidth: unifiedSearchResultItemDetails.iconWidth
        Layout.preferredHeight: unifiedSearchResultItemDetails.iconWidth
        Layout.alignment: Qt.AlignVCenter
        Layout.leftMargin: Style.trayHorizontalMargin + whiteSpace * (0.5 - Style.thumbnailImageSizeReduction)
        Layout.rightMargin: whiteSpace * (0.5 + Style.thumbnailImageSizeReduction)

        // The software renderer draws no shader effects: the rounded mask is painted.
        Canvas {
            id: roundedMask

            readonly property real radius: unifiedSearchResultItemDetails.isRounded ? width / 2 : 3
            readonly property string source: unifiedSearchResultItemDetails.icons !== ""
                                             ? "image://tray-image-provider/" + unifiedSearchResultItemDetails.imageSources : ""

            objectName: "unifiedSearchResultMaskedImage"
            anchors.fill: parent
            visible: unifiedSearchResultItemDetails.icons !== ""
            onSourceChanged: {
                if (source !== "")
                    loadImage(source);
                requestPaint();
            }
            Component.onCompleted: {
                if (source !== "")
                    loadImage(source);
            }
            onImageLoaded: requestPaint()
            onRadiusChanged: requestPaint()
            onWidthChanged: requestPaint()
            onPaint: {
                const context = getContext("2d");
                context.reset();
                if (source === "" || !isImageLoaded(source))
                    return;
                context.beginPath();
                context.roundedRect(0, 0, width, height, radius, radius);
                context.clip();
                context.drawImage(source, 0, 0, width, height);
            }
        }

        Image {
            id: placeholderImage

            objectName: "unifiedSearchResultPlaceholder"
            anchors.fill: parent
            visible: unifiedSearchResultItemDetails.iconPlaceholder !== "" && unifiedSearchResultItemDetails.icons === ""
            asynchronous: true
            source: visible ? "image://tray-image-provider/" + encodeURIComponent(unifiedSearchResultItemDetails.iconPlaceholder) : ""
            sourceSize.width: width
            sourceSize.height: height
        }
    }

    ListItemLineAndSubline {
        objectName: "unifiedSearchResultText"
        Layout.fillWidth: true
        Layout.rightMargin: Style.trayHorizontalMargin
        spacing: Style.standardSpacing
        lineText: unifiedSearchResultItemDetails.title.replace(/[\r\n]+/g, " ")
        sublineText: unifiedSearchResultItemDetails.subline.replace(/[\r\n]+/g, " ")
        titleFontSize: unifiedSearchResultItemDetails.titleFontSize
        sublineFontSize: unifiedSearchResultItemDetails.sublineFontSize
    }
}
