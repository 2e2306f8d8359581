/*
 * Answers questions about the client's edition: names, URLs, switches, icons and colours come from
 * getters on one shared object, which code reaches through the static instance(). The Q_PROPERTY
 * lines open part of these getters to QML. A property marked CONSTANT promises a value that stays
 * the same for the life of the object, while one with a NOTIFY signal may change at run time. The
 * private fields hold the run-time state, and const getters can still write the mutable ones among
 * them.
 */
#pragma once

#include "veldorasynclib.h"
#include "syncresult.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QLoggingCategory>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QUrl>
#include <QVariantMap>

#include <optional>

class QPaintDevice;

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcTheme)

// The edition's names, versions, URLs, feature switches, icons and colours.
class VELDORASYNC_EXPORT Theme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool branded READ isBranded CONSTANT)
    Q_PROPERTY(QString appNameGUI READ appNameGUI CONSTANT)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QUrl stateOnlineImageSource READ stateOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl stateOfflineImageSource READ stateOfflineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusOnlineImageSource READ statusOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusDoNotDisturbImageSource READ statusDoNotDisturbImageSource CONSTANT)
    Q_PROPERTY(QUrl statusAwayImageSource READ statusAwayImageSource CONSTANT)
    Q_PROPERTY(QUrl statusInvisibleImageSource READ statusInvisibleImageSource CONSTANT)
    Q_PROPERTY(QIcon folderDisabledIcon READ folderDisabledIcon CONSTANT)
    Q_PROPERTY(QIcon folderOfflineIcon READ folderOfflineIcon CONSTANT)
    Q_PROPERTY(QIcon applicationIcon READ applicationIcon CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString helpUrl READ helpUrl CONSTANT)
    Q_PROPERTY(QString conflictHelpUrl READ conflictHelpUrl CONSTANT)
    Q_PROPERTY(QString overrideServerUrl READ overrideServerUrl WRITE setOverrideServerUrl NOTIFY overrideServerUrlChanged)
    Q_PROPERTY(bool forceOverrideServerUrl READ forceOverrideServerUrl WRITE setForceOverrideServerUrl NOTIFY forceOverrideServerUrlChanged)
    Q_PROPERTY(bool isVfsEnabled READ isVfsEnabled WRITE setVfsEnabled NOTIFY vfsEnabledChanged)
    Q_PROPERTY(bool startLoginFlowAutomatically READ startLoginFlowAutomatically WRITE setStartLoginFlowAutomatically NOTIFY startLoginFlowAutomaticallyChanged)
    Q_PROPERTY(QColor wizardHeaderTitleColor READ wizardHeaderTitleColor CONSTANT)
    Q_PROPERTY(QColor wizardHeaderBackgroundColor READ wizardHeaderBackgroundColor CONSTANT)
    Q_PROPERTY(QString updateCheckUrl READ updateCheckUrl CONSTANT)
    Q_PROPERTY(QColor defaultColor READ defaultColor CONSTANT)
    Q_PROPERTY(QVariantMap systemPalette READ systemPalette NOTIFY systemPaletteChanged)
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY darkModeChanged)

public:
    enum CustomMediaType {
        tWSetupTop = 0,
        tWSetupSide = 1,
        tWSetupBottom = 2,
        tWSetupResultTop = 3,
    };
    // Q_ENUM puts the enumerators into the meta-object, so that Qt can turn values into names and
    // back, for instance in debug output. It has to come after the enum it names.
    Q_ENUM(CustomMediaType)

    enum UserIDType {
        UserIDUserName = 0,
        UserIDEmail = 1,
        UserIDCustom = 2,
    };
    Q_ENUM(UserIDType)

    static const char themePrefix[];

    // The constructor is protected, so code outside the class hierarchy cannot create a plain
    // Theme and gets the shared object here.
    static Theme *instance();
    ~Theme() override;

    // Identity and names
    QString appName() const;
    QString appNameGUI() const;
    QString defaultClientFolder() const;
    QString configFileName() const;
    bool isBranded() const;
    QString defaultServerFolder() const;
    QString quotaBaseFolder() const;
    UserIDType userIDType() const;
    QString customUserID() const;
    QString userIDHint() const;
    QString wizardUrlPostfix() const;
    QString enforcedLocale() const;
    QString forceConfigAuthType() const;
    virtual QString wizardUrlHint() const;

    // Versions and texts
    QString version() const;
    QString versionSuffix() const;
    QString about() const;
    QString aboutInfo() const;
    QString aboutDetails() const;
    QString gitSHA1() const;
    QString versionSwitchOutput() const;
    QString statusHeaderText(SyncResult::Status status) const;

    // URLs
    QString helpUrl() const;
    QString conflictHelpUrl() const;
    // The server's push-notification service: its name and the page that explains it.
    QString pushServiceName() const;
    QString pushServiceUrl() const;
    QString updateCheckUrl() const;
    // The edition's update server; empty where the distribution's packages update the client.
    QString editionUpdateUrl() const;
    // The PEM public key that installers must be signed with; empty: none verifies.
    QByteArray updaterPublicKey() const;
    // The optional keeps two cases apart: an empty key, with which no installer verifies, and no
    // value at all. A plain QByteArray could not tell a test's empty key from no key given.
    static void setUpdaterPublicKeyForTests(const std::optional<QByteArray> &pem);
    QString overrideServerUrl() const;
    bool forceOverrideServerUrl() const;
    bool multipleOverrideServers() const;

    // Fixed feature switches
    static bool doNotUseProxy();
    bool enableStaplingOCSP() const;
    bool forbidBadSSL() const;
    bool forceSystemNetworkProxy() const;
    // The branding value is fixed in the edition; tests switch it to see the forced form.
    void setForceSystemNetworkProxyForTests(bool force);
    bool singleSyncFolder() const;
    bool wizardHideExternalStorageConfirmationCheckbox() const;
    bool wizardHideFolderSizeLimitCheckbox() const;
    bool wizardSelectiveSyncDefaultNothing() const;
    bool linkSharing() const;
    bool userGroupSharing() const;
    bool multiAccount() const;
    bool displayLegacyImportDialog() const;
    bool disableVirtualFilesSyncFolder() const;
    bool enforceVirtualFilesSyncFolder() const;
    bool showVirtualFilesOption() const;
    // Tests stand in for another branding's three virtual-files switches; none restores ours.
    struct VirtualFilesBranding {
        // A default-constructed value has virtual files disabled for the sync folder, nothing
        // enforced and the option hidden. A test gives just what differs:
        // VirtualFilesBranding{false, true} changes the first two and leaves showOption false.
        bool disableForSyncFolder = true;
        bool enforceForSyncFolder = false;
        bool showOption = false;
    };
    static void setVirtualFilesBrandingForTests(const std::optional<VirtualFilesBranding> &branding);
    qint64 newBigFolderSizeLimit() const;

    // Run-time values
    bool isVfsEnabled() const;
    bool startLoginFlowAutomatically() const;
    bool systrayUseMonoIcons() const;
    void setSystrayUseMonoIcons(bool mono);

    // Icons
    QIcon applicationIcon() const;
    QIcon folderDisabledIcon() const;
    // The default argument lets the folderOfflineIcon property use this as its getter, which is
    // called without arguments. QML therefore gets the form that is not for the tray.
    QIcon folderOfflineIcon(bool sysTray = false) const;
    QIcon syncStateIcon(SyncResult::Status status, bool sysTray = false) const;
    // The theme name of the icon syncStateIcon gives for the status.
    static QString syncStateIconName(SyncResult::Status status);
    QIcon uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const;
    static QIcon createColorAwareIcon(const QString &name, const QPalette &palette);
    static QIcon createColorAwareIcon(const QString &name);
    static QPixmap createColorAwarePixmap(const QString &name, const QPalette &palette);
    static QPixmap createColorAwarePixmap(const QString &name);
    QString systrayIconFlavor(bool mono) const;
    bool monoIconsAvailable() const;

    // Image sources for QML
    QUrl folderOffline() const;
    QUrl stateOnlineImageSource() const;
    QUrl stateOfflineImageSource() const;
    QUrl statusOnlineImageSource() const;
    QUrl statusAwayImageSource() const;
    QUrl statusDoNotDisturbImageSource() const;
    QUrl statusInvisibleImageSource() const;
    // Like folderOffline, the syncStatus sources have no Q_PROPERTY and are not invokable, so QML
    // cannot read them from the theme object. C++ code has to pass the URL on.
    QUrl syncStatusOk() const;
    QUrl syncStatusRunning() const;
    QUrl syncStatusPause() const;
    QUrl syncStatusWarning() const;
    QUrl syncStatusError() const;

    static bool isHidpi(QPaintDevice *dev = nullptr);
    static QString hidpiFileName(const QString &fileName, QPaintDevice *dev = nullptr);
    static QString hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *dev = nullptr);

    // Colours
    Q_INVOKABLE static double getColorDarkness(const QColor &color);
    Q_INVOKABLE static bool isDarkColor(const QColor &color);
    static QColor getBackgroundAwareLinkColor(const QColor &backgroundColor);
    static QColor getBackgroundAwareLinkColor();
    // Changes linkString in place and returns nothing, so a caller that still needs the old text
    // has to copy it first. The two background-aware forms below work on their argument in the
    // same way.
    static void replaceLinkColorString(QString &linkString, const QColor &newColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString);
    static QColor defaultColor();
    QColor wizardHeaderBackgroundColor() const;
    QColor wizardHeaderTitleColor() const;

    // Palette
    bool darkMode() const;
    QVariantMap systemPalette() const;

    // Wizard images
    QPixmap wizardApplicationLogo() const;
    QPixmap wizardHeaderLogo() const;
    QPixmap wizardHeaderBanner() const;
    QVariant customMedia(CustomMediaType type) const;

signals:
    void systrayUseMonoIconsChanged(bool mono);
    void systemPaletteChanged(const QPalette &palette);
    // The signals without a parameter say only that something changed; a receiver reads the new
    // value from the getter.
    void darkModeChanged();
    void overrideServerUrlChanged();
    void forceOverrideServerUrlChanged();
    void vfsEnabledChanged();
    void startLoginFlowAutomaticallyChanged();

public slots:
    // The setters here are the WRITE side of the properties. A QML binding reads a value again
    // only when the NOTIFY signal arrives, so a change made without the signal would leave the old
    // value on screen.
    void setOverrideServerUrl(const QString &overrideServerUrl);
    void setForceOverrideServerUrl(bool forceOverride);
    void setVfsEnabled(bool enabled);
    void setStartLoginFlowAutomatically(bool startLoginFlowAuto);
    void systemPaletteHasChanged();

protected:
    Theme();
    QIcon themeIcon(const QString &name, bool sysTray = false) const;
    QString themeImagePath(const QString &name, int size = -1, bool sysTray = false) const;
    // Qt calls this for events of the objects on which the theme was installed as a filter.
    // Returning true keeps the event from the watched object, so events that are merely observed
    // must return false.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString developerStringInfo() const;
    void updateMultipleOverrideServers();
    void connectToPaletteSignal() const;
    QUrl imagePathToUrl(const QString &imagePath) const;

    QPalette _darkPalette;
    bool _mono = false;
    QString _overrideServerUrl;
    bool _forceOverrideServerUrl = false;
    bool _multipleOverrideServers = false;
    bool _isVfsEnabled = false;
    bool _startLoginFlowAutomatically = false;
    bool _forceSystemNetworkProxy = false;
    // Mutable so that const getters can add icons to it. QHash does no locking of its own, so
    // threads must not use the cache at the same time while one of them may be adding to it.
    mutable QHash<QString, QIcon> _iconCache;
    // Mutable because connectToPaletteSignal is const, and a const method can write only mutable
    // members.
    mutable bool _paletteWatched = false;

    // A plain pointer, so the object is not deleted by itself when the program ends.
    static Theme *_instance;
};

// The edition's theme, the only one ever made.
class VELDORASYNC_EXPORT QuillmereTheme : public Theme
{
    Q_OBJECT
public:
    // Public, unlike the base constructor, so the language does not stop a second object from
    // being made. Code that wants the shared state has to go through Theme::instance().
    QuillmereTheme();
    // The one getter that Theme declares virtual; the other edition values cannot be overridden in
    // a subclass. A call from Theme's own constructor would still reach the base version, as this
    // part does not exist yet.
    QString wizardUrlHint() const override;
};

} // namespace TWC
