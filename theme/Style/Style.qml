pragma Singleton

import QtQuick
import com.quillmere.desktopclient

// The tray window's shared look: colours from the Theme and the current user, sizes that grow with the font.
QtObject {
    readonly property FontMetrics fontMetrics: FontMetrics {}
    // A font set in points reports its size in pixels at the logical dpi.
    readonly property int pixelSize: fontMetrics.font.pixelSize
    readonly property bool darkMode: Theme.darkMode

    readonly property color qmBlue: Theme.wizardHeaderBackgroundColor
    readonly property color qmHeaderTextColor: Theme.wizardHeaderTitleColor
    readonly property color accentColor: UserModel.currentUser ? UserModel.currentUser.accentColor : qmBlue
    readonly property color currentUserHeaderColor: UserModel.currentUser ? UserModel.currentUser.headerColor : qmBlue
    readonly property color currentUserHeaderTextColor: UserModel.currentUser ? UserModel.currentUser.headerTextColor
                                                                                           : qmHeaderTextColor
    readonly property color adjustedCurrentUserHeaderColor: darkMode ? Qt.lighter(currentUserHeaderColor, 2)
                                                                     : Qt.darker(currentUserHeaderColor, 1.5)
    readonly property url stateOnlineImageSource: Theme.stateOnlineImageSource
    readonly property url stateOfflineImageSource: Theme.stateOfflineImageSource

    readonly property int topLinePixelSize: pixelSize
    readonly property int subLinePixelSize: topLinePixelSize - 2
    readonly property int subheaderFontPtSize: fontMetrics.font.pointSize + 2
    readonly property int headerFontPtSize: fontMetrics.font.pointSize + 4
    readonly property color errorBoxBackgroundColor: Qt.rgba(0.89, 0.18, 0.18, 1)

    // Window sizes
    readonly property real trayWindowWidth: variableSize(400)
    readonly property real trayWindowHeight: variableSize(510)
    readonly property real trayWindowHeaderHeight: variableSize(50)
    readonly property real trayWindowBorderWidth: variableSize(1)
    readonly property int trayWindowRadius: 10
    readonly property int trayHorizontalMargin: 10
    readonly property real trayDrawerMargin: trayWindowHeaderHeight
    readonly property real minActivityHeight: variableSize(32)
    readonly property real accountAvatarSize: trayWindowHeaderHeight - 16
    readonly property real trayListItemIconSize: accountAvatarSize
    readonly property real unifiedSearchItemHeight: trayWindowHeaderHeight

    // Spacings
    readonly property int standardSpacing: trayHorizontalMargin
    readonly property int smallSpacing: 5
    readonly property int extraSmallSpacing: 2
    readonly property int extraExtraSmallSpacing: 1

    // Controls
    readonly property int iconButtonWidth: 36
    readonly property int standardPrimaryButtonHeight: 40
    readonly property int smallIconSize: 16
    readonly property int extraSmallIconSize: 8
    readonly property int minimumScrollBarWidth: 12
    readonly property int minimumScrollBarThumbSize: 0
    readonly property int currentAccountButtonWidth: 220
    readonly property int currentAccountLabelWidth: 128
    // The account menu is 2 px right of the button and ends as far inside the window's right edge.
    readonly property int accountMenuWindowInset: 4
    readonly property int normalBorderWidth: 1
    readonly property int thickBorderWidth: 2
    readonly property int veryRoundedButtonRadius: 100
    readonly property int mediumRoundedButtonRadius: 8
    readonly property int slightlyRoundedButtonRadius: 5
    readonly property real hoverOpacity: 0.7
    readonly property int accountAvatarStateIndicatorSize: 16
    readonly property int folderStateIndicatorSize: 16
    readonly property int accountDropDownCaretSize: 10
    readonly property int accountDropDownCaretMargin: 8
    readonly property int trayFoldersMenuButtonStateIndicatorBottomOffset: 5
    readonly property real trayFoldersMenuButtonDropDownCaretIconSizeFraction: 0.3
    readonly property real trayFoldersMenuButtonMainIconSizeFraction: 1 - trayFoldersMenuButtonDropDownCaretIconSizeFraction
    readonly property int activityListButtonWidth: 42
    readonly property int activityListButtonHeight: 32
    readonly property int activityListButtonIconSize: 18
    readonly property int headerButtonIconSize: 48
    readonly property int accountIconsMenuMargin: 7
    readonly property int activityLabelBaseWidth: 240
    readonly property int parloReplyTextFieldPreferredHeight: 34
    readonly property int parloReplyTextFieldPreferredWidth: 250
    readonly property int callNotificationPrimaryButtonMinHeight: 40
    readonly property int userStatusSpacing: trayHorizontalMargin
    readonly property int userStatusEmojiSize: 24
    // Qt picks a monochrome font for many emoji unless told which one draws them in colour.
    readonly property string emojiFontFamily: "Noto Color Emoji"
    readonly property int userLineSpacing: smallSpacing
    readonly property bool hoverEffectsEnabled: true
    readonly property real thumbnailImageSizeReduction: 0.2

    // Unified search
    readonly property real unifiedSearchResultIconWidth: trayListItemIconSize * 0.8
    readonly property real unifiedSearchResultSmallIconWidth: trayListItemIconSize * 0.6
    readonly property int unifiedSearchResultTitleFontSize: topLinePixelSize
    readonly property int unifiedSearchResultSublineFontSize: subLinePixelSize
    readonly property int unifiedSearchResultSectionItemLeftPadding: 16
    readonly property int unifiedSearchResultSectionItemVerticalPadding: 8
    readonly property int unifiedSearchResultNothingFoundHorizontalMargin: 10
    readonly property real unifiedSearchPlaceholderViewTitleFontPixelSize: pixelSize * 1.25
    readonly property real unifiedSearchPlaceholderViewSublineFontPixelSize: subLinePixelSize * 1.25

    // Conflicts dialog
    readonly property int bigFontPixelSizeResolveConflictsDialog: 20
    readonly property int fontPixelSizeResolveConflictsDialog: 15
    readonly property int minimumWidthResolveConflictsDialog: 600
    readonly property int minimumHeightResolveConflictsDialog: 300

    // Tray window menus and folder list
    readonly property real smallIconScaleFactor: 0.6
    readonly property int trayFolderStatusIndicatorSizeOffset: 2
    readonly property real trayFolderStatusIndicatorRadiusFactor: 0.5
    readonly property real trayWindowMenuWidthFactor: 0.35
    readonly property int trayWindowMenuOffsetX: -2
    readonly property int trayWindowMenuOffsetY: 2
    readonly property int trayWindowMenuEntriesMargin: 6

    // Animations and timers (ms)
    readonly property int shortAnimationDuration: 200
    readonly property int veryLongAnimationDuration: 3000
    readonly property int newActivityButtonDisappearTimeout: 5000
    readonly property int newActivityButtonDisappearFadeTimeout: 250
    readonly property int activityListScrollToTopTimerInterval: 50
    readonly property int activityListScrollToTopVelocity: 10000

    // Progress bar
    readonly property int progressBarPreferredHeight: 9
    readonly property int progressBarWidth: 100
    readonly property int progressBarBackgroundHeight: 8
    readonly property int progressBarContentHeight: 8
    readonly property int progressBarRadius: 4
    readonly property int progressBarContentBorderWidth: 1
    readonly property int progressBarBackgroundBorderWidth: 1

    readonly property int newActivitiesButtonWidth: 150
    readonly property int newActivitiesButtonHeight: 40
    readonly property int errorBoxStripeWidth: 4

    // Sizes grow with the system font, at most doubled.
    function variableSize(size) {
        return size * (1 + Math.min(pixelSize / 100, 1));
    }

    // Palette colours may carry transparency.
    function colorWithoutTransparency(color) {
        return Qt.rgba(color.r, color.g, color.b, 1);
    }
}
