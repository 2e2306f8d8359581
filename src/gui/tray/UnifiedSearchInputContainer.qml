import QtQuick
import QtQuick.Controls
import Style

// The search field of the tray window, with its search icon and a button that clears it.
TextField {
    id: trayWindowUnifiedSearchTextField

    signal clearText

    property bool isSearchInProgress: false
    readonly property color textFieldIconsColor: palette.placeholderText

    topPadding: topInset
    bottomPadding: bottomInset
    // The icons change sides with the layout; the text keeps clear of both.
    readonly property real searchIconSpace: trayWindowUnifiedSearchTextFieldSearchIcon.width + 2 * Style.smallSpacing
    readonly property real clearButtonSpace: trayWindowUnifiedSearchTextFieldClearTextButton.width + 2 * Style.smallSpacing
    leftPadding: Application.layoutDirection === Qt.RightToLeft ? clearButtonSpace : searchIconSpace
    rightPadding: Application.layoutDirection === Qt.RightToLeft ? searchIconSpace : clearButtonSpace
    verticalAlignment: Qt.AlignVCenter
    selectByMouse: true
    placeholderText: qsTr("Search files, messages, events …")

    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText

    Image {
        id: trayWindowUnifiedSearchTextFieldSearchIcon

        width: Style.trayListItemIconSize - anchors.leftMargin
        fillMode: Image.PreserveAspectFit
        anchors.left: parent.left
        anchors.leftMargin: Style.smallSpacing
        anchors.verticalCenter: parent.verticalCenter
        anchors.topMargin: Style.extraSmallSpacing
        anchors.bottomMargin: Style.extraSmallSpacing
        height: parent.height - 2 * Style.extraSmallSpacing
        visible: !trayWindowUnifiedSearchTextField.isSearchInProgress
        smooth: true
        source: "image://svgimage-custom-color/search.svg/" + trayWindowUnifiedSearchTextField.textFieldIconsColor
        sourceSize: Qt.size(width, height)
    }

    QMBusyIndicator {
        anchors.fill: trayWindowUnifiedSearchTextFieldSearchIcon
        visible: trayWindowUnifiedSearchTextField.isSearchInProgress
        running: visible
        color: trayWindowUnifiedSearchTextField.textFieldIconsColor
    }

    Image {
        id: trayWindowUnifiedSearchTextFieldClearTextButton

        objectName: "clearSearchButton"
        anchors.right: parent.right
        anchors.rightMargin: Style.smallSpacing
        anchors.verticalCenter: parent.verticalCenter
        width: Style.trayListItemIconSize - anchors.rightMargin
        height: parent.height - 2 * Style.extraSmallSpacing
        fillMode: Image.PreserveAspectFit
        smooth: true
        visible: trayWindowUnifiedSearchTextField.text !== ""
        source: "image://svgimage-custom-color/clear.svg/" + trayWindowUnifiedSearchTextField.textFieldIconsColor
        sourceSize: Qt.size(width, height)

        MouseArea {
            anchors.fill: parent
            onClicked: trayWindowUnifiedSearchTextField.clearText()
        }
    }
}
