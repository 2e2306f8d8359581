/*
 * Supplies the client's names, edition settings, URLs, feature switches, icons, colours and wizard
 * images through one shared object that instance() creates at first use. Strings fixed by the
 * build enter at the top and leave through plain getters. Values that change at run time sit in
 * members whose setters announce them by signal. Icons go from a name and a flavour through an SVG
 * drawing into a cache, while image sources become paths and then URLs for the interface. Dark
 * mode is worked out from the palette and, on older Windows, the registry; palette changes arrive
 * through an event filter that needs a QGuiApplication to exist first.
 */
#include "theme.h"

#include "configfile.h"
#include "utility.h"
#include "veldora_updatekey.h"
#include "veldora_version.h"
#include "vfs.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QOperatingSystemVersion>
#include <QPainter>
#include <QPixmapCache>
#include <QRegularExpression>
#include <QScreen>
#include <QSslSocket>
#include <QHash>
#include <QSvgRenderer>
#include <QSysInfo>

namespace TWC {

// The default level is info, so the qCDebug() output of this category stays silent until logging
// rules turn it on, while the qCInfo() message about palette changes is shown.
Q_LOGGING_CATEGORY(lcTheme, "quillmere.gui.theme", QtInfoMsg)

namespace {
    // Edition settings, set by the build (src/libsync/CMakeLists.txt).
    const char defaultServerUrl[] = VELDORA_EDITION_SERVER_URL;
    const char supportUrl[] = VELDORA_EDITION_HELP_URL;
    const char updateServerUrl[] = VELDORA_EDITION_UPDATE_URL;
    const char demoServerUrl[] = VELDORA_EDITION_DEMO_URL;
    const char commitUrlPrefix[] = VELDORA_EDITION_COMMIT_URL;
    const char gitRevision[] = VELDORA_GIT_SHA1;
    const char vendorName[] = "Veldora";
    // Compared with appNameGUI() in isBranded(); nothing else here uses it.
    const char unbrandedGuiName[] = "Quillmere";

    QString buildDate()
    {
        // The compiler fills this in when it compiles this file, so a build that leaves the file
        // untouched keeps the older date. The same holds for buildTime().
        return QStringLiteral(__DATE__);
    }

    QString buildTime()
    {
        return QStringLiteral(__TIME__);
    }

    // InvertRgb flips red, green and blue but not alpha, so a transparent background stays
    // transparent and only the drawn shape changes colour: black becomes white. The caller's image
    // is left as it was.
    QImage invertedColors(const QImage &image)
    {
        QImage inverted = image;
        inverted.invertPixels(QImage::InvertRgb);
        return inverted;
    }

    // The result is always a square of size by size pixels, and the drawing is stretched to fill
    // it, so a source that is not square loses its proportions.
    QImage renderSvg(QSvgRenderer &renderer, int size)
    {
        QImage image(size, size, QImage::Format_ARGB32);
        // A new QImage holds uninitialised memory. Without this fill, whatever was there would
        // show through wherever the SVG draws nothing.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        return image;
    }

    // Windows before 11 keeps a dark-mode switch in the registry and needs
    // the built-in dark palette; no other system does.
    bool isWindowsBefore11()
    {
        const auto current = QOperatingSystemVersion::current();
        return current.type() == QOperatingSystemVersion::Windows && current < QOperatingSystemVersion::Windows11;
    }

    // Falls back in steps: the given device, then the primary screen, then 1.0 when there is no
    // screen to ask. A null `dev` is therefore a valid argument.
    qreal devicePixelRatio(QPaintDevice *dev)
    {
        if (dev)
            return dev->devicePixelRatioF();
        if (auto *screen = QGuiApplication::primaryScreen())
            return screen->devicePixelRatio();
        return 1.0;
    }
} // namespace

// The leading ":/" makes this a Qt resource path, so the images built on it come from the
// compiled-in resources and not from disk. imagePathToUrl() relies on that colon to tell the two
// apart.
const char Theme::themePrefix[] = ":/client/theme/";
Theme *Theme::_instance = nullptr;

// The object is built on the first call and then kept. That call may come before the application
// object exists; the palette watch is then not set up by the constructor, and darkMode() tries
// again later.
Theme *Theme::instance()
{
    if (!_instance) {
        _instance = new QuillmereTheme;
        _instance->_mono = false;
    }
    return _instance;
}

// Prepares the dark palette without applying it. Only systemPalette() and
// systemPaletteHasChanged() hand it to the application, and only in dark mode on Windows before
// 11.
Theme::Theme()
    : QObject(nullptr)
{
    const QColor white(255, 255, 255);
    const QColor grey127(127, 127, 127);
    const QColor blue(42, 130, 218);
    _darkPalette.setColor(QPalette::WindowText, white);
    _darkPalette.setColor(QPalette::Button, grey127);
    _darkPalette.setColor(QPalette::Light, QColor(20, 20, 20));
    _darkPalette.setColor(QPalette::Midlight, QColor(78, 78, 78));
    _darkPalette.setColor(QPalette::Dark, QColor(191, 191, 191));
    _darkPalette.setColor(QPalette::Mid, QColor(95, 95, 95));
    _darkPalette.setColor(QPalette::Text, white);
    _darkPalette.setColor(QPalette::BrightText, QColor(255, 0, 0));
    _darkPalette.setColor(QPalette::ButtonText, white);
    _darkPalette.setColor(QPalette::Base, QColor(42, 42, 42));
    _darkPalette.setColor(QPalette::Window, QColor(53, 53, 53));
    _darkPalette.setColor(QPalette::Shadow, QColor(20, 20, 20));
    _darkPalette.setColor(QPalette::Highlight, blue);
    _darkPalette.setColor(QPalette::HighlightedText, white);
    _darkPalette.setColor(QPalette::Link, blue);
    _darkPalette.setColor(QPalette::LinkVisited, blue);
    _darkPalette.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    _darkPalette.setColor(QPalette::ToolTipBase, white);
    _darkPalette.setColor(QPalette::ToolTipText, QColor(53, 53, 53));
    _darkPalette.setColor(QPalette::PlaceholderText, QColor(44, 44, 44));
    // The calls above name no colour group and so set a role for all groups at once. The disabled
    // shades must come after them, or they would be overwritten.
    _darkPalette.setColor(QPalette::Disabled, QPalette::Text, grey127);
    _darkPalette.setColor(QPalette::Disabled, QPalette::ButtonText, grey127);
    _darkPalette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    _darkPalette.setColor(QPalette::Disabled, QPalette::HighlightedText, grey127);
    _darkPalette.setColor(QPalette::Disabled, QPalette::WindowText, grey127);

    connectToPaletteSignal();
    _forceOverrideServerUrl = true;
    // Goes through the setter, not straight to the member, so that the build's value also loses
    // its surrounding quotes and sets the flag for several servers. The signal it may emit reaches
    // nobody, as nothing can be connected during construction.
    setOverrideServerUrl(QString::fromLatin1(defaultServerUrl));
}

Theme::~Theme() = default;

// Identity and names

QString Theme::appName() const
{
    return QStringLiteral("Veldora");
}

QString Theme::appNameGUI() const
{
    return QStringLiteral("Veldora");
}

QString Theme::defaultClientFolder() const
{
    return QStringLiteral("Veldora");
}

QString Theme::configFileName() const
{
    return QStringLiteral("veldora.cfg");
}

bool Theme::isBranded() const
{
    // appNameGUI() above gives "Veldora", which differs from "Quillmere", so this is true with
    // that name. themeImagePath() then takes the colored files even for the tray, whatever the
    // mono setting says.
    return appNameGUI() != QLatin1String(unbrandedGuiName);
}

QString Theme::defaultServerFolder() const
{
    return QStringLiteral("/");
}

QString Theme::quotaBaseFolder() const
{
    return QStringLiteral("/");
}

Theme::UserIDType Theme::userIDType() const
{
    return UserIDUserName;
}

QString Theme::customUserID() const
{
    return QString();
}

QString Theme::userIDHint() const
{
    return QString();
}

QString Theme::wizardUrlPostfix() const
{
    return QString();
}

QString Theme::enforcedLocale() const
{
    return QString();
}

QString Theme::forceConfigAuthType() const
{
    return QString();
}

QString Theme::wizardUrlHint() const
{
    return QString();
}

// Versions and texts

QString Theme::version() const
{
    return QStringLiteral(VELDORA_VERSION_STRING " (build " VELDORA_BUILD_STRING ")");
}

QString Theme::versionSuffix() const
{
    return QString();
}

// The three values go in with one arg() call, so a percent sign inside one of them is not taken
// for a placeholder. Only the first word of the platform name is used; split() returns at least
// one entry even for an empty string, so first() has something to return.
QString Theme::developerStringInfo() const
{
    //: %1 is application name. %2 is the human version string. %3 is the operating system name.
    return tr("%1 Desktop Client Version %2 (%3)")
        .arg(appName(), QStringLiteral(VELDORA_VERSION_STRING), Utility::platformName().split(QLatin1Char(' ')).first());
}

QString Theme::about() const
{
    return developerStringInfo();
}

QString Theme::aboutInfo() const
{
    return developerStringInfo()
        + tr("<p><small>Using virtual files plugin: %1</small></p>").arg(Vfs::modeToString(bestAvailableVfsMode()))
        + QStringLiteral("<br>%1").arg(QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion());
}

QString Theme::aboutDetails() const
{
    return developerStringInfo() + tr("<p>This release was supplied by %1.</p>").arg(QLatin1String(vendorName)) + gitSHA1();
}

QString Theme::gitSHA1() const
{
    const QString revision = QString::fromLatin1(gitRevision);
    // The first argument is the context under which translations are looked up, not a reference to
    // a method. Changing it, or the text, would leave existing translations unfound. The link
    // carries the full revision, while its visible text is cut to the first 6 characters.
    return QCoreApplication::translate("quillmereTheme::aboutInfo()",
                                       "<p><small>Built from Git revision <a href=\"%1\">%2</a>"
                                       " on %3, %4 using Qt %5, %6</small></p>")
        .arg(QString::fromLatin1(commitUrlPrefix) + revision, revision.left(6), buildDate(), buildTime(),
             QString::fromLatin1(qVersion()), QSslSocket::sslLibraryVersionString());
}

// Builds plain text for a terminal, unlike the HTML of the about texts, with a newline after each
// entry.
QString Theme::versionSwitchOutput() const
{
    QString out;
    out += appName() + QStringLiteral(" version ") + version() + QLatin1Char('\n');
    out += QStringLiteral("Git revision ") + QString::fromLatin1(gitRevision) + QLatin1Char('\n');
    // qVersion() reports the Qt library loaded at run time and QT_VERSION_STR the one compiled
    // against; the two can differ on a system that updates Qt separately.
    out += QStringLiteral("Using Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral(", built against Qt ")
        + QStringLiteral(QT_VERSION_STR) + QLatin1Char('\n');
    // Without a QGuiApplication no platform plugin is loaded and the name is empty, so the line is
    // left out.
    const QString platformPlugin = QGuiApplication::platformName();
    if (!platformPlugin.isEmpty())
        out += QStringLiteral("Using Qt platform plugin '") + platformPlugin + QStringLiteral("'\n");
    out += QStringLiteral("Using '") + QSslSocket::sslLibraryVersionString() + QStringLiteral("'\n");
    out += QStringLiteral("Running on ") + Utility::platformName() + QStringLiteral(", ")
        + QSysInfo::currentCpuArchitecture() + QLatin1Char('\n');
    return out;
}

// QT_TRANSLATE_NOOP only marks each text for the translation tools and yields the plain literal;
// the lookup happens once, at the end, and must use the same "theme" context. There is no default
// case, so a compiler can warn about a status added without a text. A value outside the enum
// leaves `text` null and gives an empty string.
QString Theme::statusHeaderText(SyncResult::Status status) const
{
    const char *text = nullptr;
    switch (status) {
    case SyncResult::Undefined:
        text = QT_TRANSLATE_NOOP("theme", "Sync status is unknown");
        break;
    case SyncResult::NotYetStarted:
        text = QT_TRANSLATE_NOOP("theme", "Waiting to start syncing");
        break;
    case SyncResult::SyncPrepare:
        text = QT_TRANSLATE_NOOP("theme", "Preparing to sync");
        break;
    case SyncResult::SyncRunning:
        text = QT_TRANSLATE_NOOP("theme", "Sync is running");
        break;
    case SyncResult::SyncAbortRequested:
        text = QT_TRANSLATE_NOOP("theme", "Stopping sync");
        break;
    case SyncResult::Success:
        text = QT_TRANSLATE_NOOP("theme", "Sync was successful");
        break;
    case SyncResult::Problem:
        text = QT_TRANSLATE_NOOP("theme", "Sync was successful but some files were ignored");
        break;
    case SyncResult::Error:
        text = QT_TRANSLATE_NOOP("theme", "Error occurred during sync");
        break;
    case SyncResult::SetupError:
        text = QT_TRANSLATE_NOOP("theme", "Error occurred during setup");
        break;
    case SyncResult::Paused:
        text = QT_TRANSLATE_NOOP("theme", "Sync is paused");
        break;
    }
    return text ? QCoreApplication::translate("theme", text) : QString();
}

// URLs

QString Theme::helpUrl() const
{
    return QString::fromLatin1(supportUrl);
}

QString Theme::pushServiceName() const
{
    return QStringLiteral("Quillmere Push");
}

// An empty help URL means there is no page to link to; without the check the result would be a
// bare "push.html". trailingSlashPath() lets the setting be written with or without its final
// slash.
QString Theme::pushServiceUrl() const
{
    const QString base = helpUrl();
    if (base.isEmpty())
        return QString();
    return Utility::trailingSlashPath(base) + QStringLiteral("push.html");
}

QString Theme::conflictHelpUrl() const
{
    const QString base = helpUrl();
    if (base.isEmpty())
        return QString();
    return Utility::trailingSlashPath(base) + QStringLiteral("conflicts.html");
}

QString Theme::updateCheckUrl() const
{
    // Joined by plain concatenation, so an update URL that already ends in a slash would produce
    // two in a row.
    return QString::fromLatin1(updateServerUrl) + QStringLiteral("/client/");
}

QString Theme::editionUpdateUrl() const
{
    return QString::fromLatin1(updateServerUrl);
}

namespace {
// The override lives in a function-local static, created on first use and shared by the whole
// process, not by one Theme object. Returning a reference lets the setter write the same value the
// getter reads.
std::optional<QByteArray> &updaterPublicKeyForTests()
{
    static std::optional<QByteArray> pem;
    return pem;
}
}

QByteArray Theme::updaterPublicKey() const
{
    // Tests whether an override is set, not whether it has content: an empty key that was set is
    // still returned. Passing std::nullopt to the setter brings the built-in key back.
    if (const auto &pem = updaterPublicKeyForTests())
        return *pem;
    return QByteArrayLiteral(VELDORA_EDITION_UPDATE_KEY_PEM);
}

void Theme::setUpdaterPublicKeyForTests(const std::optional<QByteArray> &pem)
{
    updaterPublicKeyForTests() = pem;
}

QString Theme::overrideServerUrl() const
{
    return _overrideServerUrl;
}

bool Theme::forceOverrideServerUrl() const
{
    return _forceOverrideServerUrl;
}

bool Theme::multipleOverrideServers() const
{
    return _multipleOverrideServers;
}

// Accepts a value that still carries quotes from a build setting or a command line and strips at
// most one from each end. A list such as ["a","b"] begins and ends with brackets, so its inner
// quotes survive and it remains valid JSON.
void Theme::setOverrideServerUrl(const QString &overrideServerUrl)
{
    QString url = overrideServerUrl;
    if (url.startsWith(QLatin1Char('"'))) {
        url.remove(0, 1);
        // Checked after the first character is gone, so a value that is a single quote mark
        // becomes empty and is not chopped a second time.
        if (url.endsWith(QLatin1Char('"')))
            url.chop(1);
    } else if (url.endsWith(QLatin1Char('"'))) {
        url.chop(1);
    }
    // The comparison comes after the stripping, so the same address with and without quotes counts
    // as no change and sends no signal.
    if (url == _overrideServerUrl)
        return;
    _overrideServerUrl = url;
    // Must run before the signal, so that a listener asking multipleOverrideServers() gets the
    // answer for the new value.
    updateMultipleOverrideServers();
    emit overrideServerUrlChanged();
}

// The value is either one plain URL or a JSON array of servers. A plain URL is not JSON, so a
// parse error is the ordinary outcome there and is only logged at debug level; the document is
// then null and the flag false. An array with a single entry already gives true, an empty one
// false.
void Theme::updateMultipleOverrideServers()
{
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(_overrideServerUrl.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        qCDebug(lcTheme) << "Parsing array of server urls from APPLICATION_SERVER_URL failed:" << error.error
                         << error.errorString();
    _multipleOverrideServers = doc.isArray() && !doc.array().isEmpty();
}

void Theme::setForceOverrideServerUrl(bool forceOverride)
{
    if (_forceOverrideServerUrl == forceOverride)
        return;
    _forceOverrideServerUrl = forceOverride;
    emit forceOverrideServerUrlChanged();
}

// Fixed feature switches

bool Theme::doNotUseProxy()
{
    return false;
}

bool Theme::enableStaplingOCSP() const
{
    return false;
}

bool Theme::forbidBadSSL() const
{
    return false;
}

bool Theme::forceSystemNetworkProxy() const
{
    return _forceSystemNetworkProxy;
}

void Theme::setForceSystemNetworkProxyForTests(bool force)
{
    _forceSystemNetworkProxy = force;
}

bool Theme::singleSyncFolder() const
{
    return false;
}

bool Theme::wizardHideExternalStorageConfirmationCheckbox() const
{
    return false;
}

bool Theme::wizardHideFolderSizeLimitCheckbox() const
{
    return false;
}

bool Theme::wizardSelectiveSyncDefaultNothing() const
{
    return false;
}

bool Theme::linkSharing() const
{
    return true;
}

bool Theme::userGroupSharing() const
{
    return true;
}

bool Theme::multiAccount() const
{
    return true;
}

bool Theme::displayLegacyImportDialog() const
{
    return true;
}

namespace {
// Unset, the switches below use their fixed values; set, all three are taken from the same
// branding, so a test has to fill in each field it depends on.
std::optional<Theme::VirtualFilesBranding> &virtualFilesBrandingOverride()
{
    static std::optional<Theme::VirtualFilesBranding> branding;
    return branding;
}
} // namespace

void Theme::setVirtualFilesBrandingForTests(const std::optional<VirtualFilesBranding> &branding)
{
    virtualFilesBrandingOverride() = branding;
}

bool Theme::disableVirtualFilesSyncFolder() const
{
    if (const auto &branding = virtualFilesBrandingOverride())
        return branding->disableForSyncFolder;
    return true;
}

bool Theme::enforceVirtualFilesSyncFolder() const
{
    if (const auto &branding = virtualFilesBrandingOverride())
        return branding->enforceForSyncFolder;
    return false;
}

bool Theme::showVirtualFilesOption() const
{
    if (const auto &branding = virtualFilesBrandingOverride())
        return branding->showOption;
    // The configuration is read anew on each call, so a change to the experimental setting shows
    // without a restart. The available mode is only asked for when that setting is off.
    return ConfigFile().showExperimentalOptions() || bestAvailableVfsMode() == Vfs::WindowsCfApi;
}

qint64 Theme::newBigFolderSizeLimit() const
{
    return 500;
}

// Run-time values

bool Theme::isVfsEnabled() const
{
    return _isVfsEnabled;
}

void Theme::setVfsEnabled(bool enabled)
{
    // Returning early on an equal value keeps listeners from doing work for nothing and ends a
    // loop in which a listener writes the value back.
    if (_isVfsEnabled == enabled)
        return;
    _isVfsEnabled = enabled;
    emit vfsEnabledChanged();
}

bool Theme::startLoginFlowAutomatically() const
{
    return _startLoginFlowAutomatically;
}

void Theme::setStartLoginFlowAutomatically(bool startLoginFlowAuto)
{
    if (_startLoginFlowAutomatically == startLoginFlowAuto)
        return;
    _startLoginFlowAutomatically = startLoginFlowAuto;
    emit startLoginFlowAutomaticallyChanged();
}

bool Theme::systrayUseMonoIcons() const
{
    return _mono;
}

// Signals even when the value is unchanged, unlike the setters above. The icon cache needs no
// clearing, because the flavour is part of its key; listeners only have to ask for their icons
// again.
void Theme::setSystrayUseMonoIcons(bool mono)
{
    _mono = mono;
    emit systrayUseMonoIconsChanged(mono);
}

// Icons

QIcon Theme::themeIcon(const QString &name, bool sysTray) const
{
    const QString flavor = sysTray ? systrayIconFlavor(_mono) : QStringLiteral("colored");
    // Looking up a missing key adds a null icon, and the reference points at that entry, so
    // filling `cached` below also stores the result. A null icon means not made yet. The key joins
    // name and flavour, as in "state-ok,white".
    QIcon &cached = _iconCache[name + QLatin1Char(',') + flavor];
    if (!cached.isNull())
        return cached;

    // An icon of that name in the desktop's own icon theme wins over the compiled-in one, and the
    // flavour then has no influence on what is shown.
    if (QIcon::hasThemeIcon(name)) {
        cached = QIcon::fromTheme(name);
        return cached;
    }

    const QString svgName = QString::fromLatin1(themePrefix) + flavor + QLatin1Char('/') + name + QStringLiteral(".svg");
    const bool ubuntuTint = qEnvironmentVariable("DESKTOP_SESSION") == QLatin1String("ubuntu");
    QSvgRenderer renderer(svgName);
    // QIcon shrinks a pixmap but does not enlarge it, so several sizes are drawn in advance: a
    // request for 48 pixels is served from the 64 pixel drawing, and nothing larger than 256 is
    // available.
    for (int size : {16, 32, 64, 128, 256}) {
        QPixmap px = QPixmap::fromImage(renderSvg(renderer, size));
        if (px.isNull())
            continue;
        if (ubuntuTint) {
            // MaskOutColor makes the mask cover exactly the pure white pixels. Drawing a QBitmap
            // paints its set bits in the pen colour, so those pixels turn into the pale grey of
            // the pen and all others stay as they are.
            const QBitmap mask = px.createMaskFromColor(Qt::white, Qt::MaskOutColor);
            QPainter p(&px);
            p.setPen(QColor(0xDF, 0xDB, 0xD2));
            p.drawPixmap(px.rect(), mask, mask.rect());
        }
        cached.addPixmap(px, QIcon::Normal, QIcon::Off);
    }
    return cached;
}

QIcon Theme::applicationIcon() const
{
    return themeIcon(QStringLiteral("veldora-icon"));
}

QIcon Theme::folderDisabledIcon() const
{
    return themeIcon(QStringLiteral("state-pause"));
}

QIcon Theme::folderOfflineIcon(bool sysTray) const
{
    return themeIcon(QStringLiteral("state-offline"), sysTray);
}

// Several states share an icon, so the icon alone does not identify the state; statusHeaderText()
// gives each its own wording. SyncPrepare still shows the ok icon, while NotYetStarted already
// shows the sync one. Values outside the enum end up with the error icon.
QString Theme::syncStateIconName(SyncResult::Status status)
{
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::Problem:
        return QStringLiteral("state-warning");
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        return QStringLiteral("state-sync");
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        return QStringLiteral("state-ok");
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        return QStringLiteral("state-pause");
    case SyncResult::Error:
    case SyncResult::SetupError:
    default:
        return QStringLiteral("state-error");
    }
}

QIcon Theme::syncStateIcon(SyncResult::Status status, bool sysTray) const
{
    return themeIcon(syncStateIconName(status), sysTray);
}

// `iconName` must include its file extension, unlike the names given to themeIcon(). The folder is
// named after the icon's colour, so a dark background picks "white/".
QIcon Theme::uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const
{
    const QString path = QString::fromLatin1(themePrefix) + (uiHasDarkBg ? QStringLiteral("white/") : QStringLiteral("black/")) + iconName;
    return QIcon(path);
}

// Expects a dark drawing on a transparent ground and inverts it where it would not stand out. The
// Off state is matched to the Base colour, the On state to the highlighted text, so that a
// selected entry's icon looks like its text.
QIcon Theme::createColorAwareIcon(const QString &name, const QPalette &palette)
{
    const bool darkBase = isDarkColor(palette.color(QPalette::Base));
    const bool darkHighlightedText = isDarkColor(palette.color(QPalette::HighlightedText));
    // Compiled-in files never change: each is drawn once per pair of tints (windows that open often,
    // like the settings window, ask for the same few again and again).
    const bool compiledIn = name.startsWith(QLatin1String(":/"));
    static QHash<QString, QIcon> drawn;
    // The map is empty only until the first insert at the end of this same call, so the clean-up
    // is registered once. QPixmap needs a living QGuiApplication, and the static map would
    // otherwise be destroyed after it.
    if (compiledIn && drawn.isEmpty()) // its pixmaps go with the application, not after it
        qAddPostRoutine([] { drawn.clear(); });
    // The two digits stand for dark Base and dark highlighted text. With Base (42, 42, 42) and
    // white highlighted text the suffix is "10", and both states use the inverted drawing. A file
    // on disk gets no key, since its content may change between calls.
    const QString key = compiledIn ? name + QLatin1Char(darkBase ? '1' : '0') + QLatin1Char(darkHighlightedText ? '1' : '0') : QString();
    if (compiledIn) {
        if (const auto it = drawn.constFind(key); it != drawn.cend())
            return *it;
    }
    QSvgRenderer renderer(name);
    const QImage img = renderSvg(renderer, 64);
    const QImage inverted = invertedColors(img);
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(darkBase ? inverted : img), QIcon::Normal, QIcon::Off);
    icon.addPixmap(QPixmap::fromImage(darkHighlightedText ? img : inverted), QIcon::Normal, QIcon::On);
    if (compiledIn)
        drawn.insert(key, icon);
    return icon;
}

QIcon Theme::createColorAwareIcon(const QString &name)
{
    return createColorAwareIcon(name, QGuiApplication::palette());
}

// Loads the image at its own size and keeps no copy, so each call reads the file again. A file
// that cannot be loaded gives a null pixmap.
QPixmap Theme::createColorAwarePixmap(const QString &name, const QPalette &palette)
{
    const QImage img(name);
    const QImage inverted = invertedColors(img);
    return QPixmap::fromImage(isDarkColor(palette.color(QPalette::Base)) ? inverted : img);
}

QPixmap Theme::createColorAwarePixmap(const QString &name)
{
    return createColorAwarePixmap(name, QGuiApplication::palette());
}

QString Theme::systrayIconFlavor(bool mono) const
{
    if (!mono)
        return QStringLiteral("colored");
    // The tray's darkness is asked for on each call, so after a change of the desktop's colours
    // the next themeIcon() request for the tray gets the fitting flavour.
    return Utility::hasDarkSystray() ? QStringLiteral("white") : QStringLiteral("black");
}

bool Theme::monoIconsAvailable() const
{
    // Only the flavour that suits the present tray is checked, white or black, not both.
    return QDir(QString::fromLatin1(themePrefix) + systrayIconFlavor(true) + QLatin1Char('/')).exists();
}

// Image sources

QString Theme::themeImagePath(const QString &name, int size, bool sysTray) const
{
    Q_UNUSED(size) // vector images: one file for every size
    const QString flavor = (isBranded() || !sysTray) ? QStringLiteral("colored") : systrayIconFlavor(_mono);
    return QString::fromLatin1(themePrefix) + flavor + QLatin1Char('/') + name + QStringLiteral(".svg");
}

// Turns a resource path into the form QML loads: ":/client/theme/colored/state-ok.svg" loses its
// colon and becomes "qrc:/client/theme/colored/state-ok.svg". Anything else is treated as a file
// on disk.
QUrl Theme::imagePathToUrl(const QString &imagePath) const
{
    if (imagePath.startsWith(QLatin1Char(':'))) {
        QUrl url;
        url.setScheme(QStringLiteral("qrc"));
        url.setPath(imagePath.mid(1));
        return url;
    }
    return QUrl::fromLocalFile(imagePath);
}

QUrl Theme::folderOffline() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-offline")));
}

QUrl Theme::stateOnlineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-ok")));
}

// themeImagePath() ignores the size, so this returns the same URL as folderOffline(); likewise the
// 16 and 64 passed below make no difference.
QUrl Theme::stateOfflineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-offline"), 16));
}

QUrl Theme::statusOnlineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-online"), 16));
}

QUrl Theme::statusAwayImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-away"), 16));
}

QUrl Theme::statusDoNotDisturbImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-dnd"), 16));
}

QUrl Theme::statusInvisibleImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-invisible"), 64));
}

QUrl Theme::syncStatusOk() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-ok"), 16));
}

QUrl Theme::syncStatusRunning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-sync"), 16));
}

QUrl Theme::syncStatusPause() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-pause"), 16));
}

QUrl Theme::syncStatusWarning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-warning"), 16));
}

QUrl Theme::syncStatusError() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-error"), 16));
}

bool Theme::isHidpi(QPaintDevice *dev)
{
    // Fractional scaling counts too: a ratio of 1.25 is already high resolution.
    return devicePixelRatio(dev) > 1;
}

QString Theme::hidpiFileName(const QString &fileName, QPaintDevice *dev)
{
    if (!isHidpi(dev))
        return fileName;
    const int dotIndex = fileName.lastIndexOf(QLatin1Char('.'));
    if (dotIndex == -1)
        return fileName;
    QString hidpi = fileName;
    hidpi.insert(dotIndex, QStringLiteral("@2x"));
    return QFile::exists(hidpi) ? hidpi : fileName;
}

QString Theme::hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *dev)
{
    const QString path = QString::fromLatin1(themePrefix)
        + (isDarkColor(backgroundColor) ? QStringLiteral("white/") : QStringLiteral("black/")) + iconName;
    return hidpiFileName(path, dev);
}

// Colours

double Theme::getColorDarkness(const QColor &color)
{
    // Perceived luminance, from 0 (white) to 1 (black).
    return 1.0 - (0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue()) / 255.0;
}

bool Theme::isDarkColor(const QColor &color)
{
    // The limit lies in the middle of the grey scale: grey 127 has a darkness of about 0.502 and
    // is dark, grey 128 has 0.498 and is not. The weights make pure blue dark (0.886) and yellow
    // light (0.114).
    return getColorDarkness(color) > 0.5;
}

QColor Theme::getBackgroundAwareLinkColor(const QColor &backgroundColor)
{
    // On a light background the palette's own link colour is used; a dark one gets a fixed lighter
    // blue, whatever the palette says.
    return isDarkColor(backgroundColor) ? QColor(0x61, 0x93, 0xDC) : QGuiApplication::palette().color(QPalette::Link);
}

QColor Theme::getBackgroundAwareLinkColor()
{
    return getBackgroundAwareLinkColor(QGuiApplication::palette().color(QPalette::Base));
}

void Theme::replaceLinkColorString(QString &linkString, const QColor &newColor)
{
    // The second alternative matches the very style this method writes, so calling it again on the
    // same text swaps the colour and does not pile up attributes. name() gives "#" and six hex
    // digits, which is what the pattern expects. Links with another attribute before href are left
    // alone.
    static const QRegularExpression linkRx(QStringLiteral("(<a href|<a style='color:#([a-zA-Z0-9]{6});' href)"));
    linkString.replace(linkRx, QStringLiteral("<a style='color:%1;' href").arg(newColor.name()));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor)
{
    replaceLinkColorString(linkString, getBackgroundAwareLinkColor(backgroundColor));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString)
{
    replaceLinkColorStringBackgroundAware(linkString, QGuiApplication::palette().color(QPalette::Base));
}

QColor Theme::defaultColor()
{
    return QColor(QStringLiteral("#29ABE2"));
}

QColor Theme::wizardHeaderBackgroundColor() const
{
    return QColor(QStringLiteral("#29ABE2"));
}

QColor Theme::wizardHeaderTitleColor() const
{
    return QColor(QStringLiteral("#ffffff"));
}

// Palette

void Theme::connectToPaletteSignal() const
{
    // Qt 6.4 has no colour-scheme signal; a palette change is what tells us.
    if (_paletteWatched || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    // A filter on the application object is shown the events of all objects, which is why
    // eventFilter() checks `watched` as well as the type. The cast is needed because this method
    // is const, so that darkMode() can call it.
    QCoreApplication::instance()->installEventFilter(const_cast<Theme *>(this));
    _paletteWatched = true;
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        emit darkModeChanged();
        // The tray window's colours are bound to the palette: a switch to dark reaches an open window.
        emit systemPaletteChanged(QGuiApplication::palette());
    }
    // The event is passed on, not consumed, so the application still handles its own palette
    // change.
    return QObject::eventFilter(watched, event);
}

bool Theme::darkMode() const
{
    // Catches up when the constructor ran before a QGuiApplication existed; once the filter is
    // installed this returns at once.
    connectToPaletteSignal();
    if (isWindowsBefore11() && Utility::registryKeyExists(HKEY_CURRENT_USER, QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"))) {
        // A value of 0 means dark and settles the answer. A missing value or a non-zero one
        // decides nothing here, and the palette below is consulted. There, a Window colour of (53,
        // 53, 53) has a darkness of about 0.79 and counts as dark.
        const QVariant light = Utility::registryGetKeyValue(
            HKEY_CURRENT_USER, QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"), QStringLiteral("AppsUseLightTheme"));
        if (light.isValid() && !light.toBool())
            return true;
    }
    return isDarkColor(QGuiApplication::palette().color(QPalette::Window));
}

// The keys are the names by which the interface looks up the colours, so renaming one breaks its
// readers.
QVariantMap Theme::systemPalette() const
{
    QPalette palette = QGuiApplication::palette();
    if (darkMode() && isWindowsBefore11()) {
        palette = _darkPalette;
        // More than a getter on older Windows: this changes the palette of the whole application,
        // and the resulting change event comes back through eventFilter() and its signals.
        QGuiApplication::setPalette(_darkPalette);
    }
    return {
        {QStringLiteral("base"), palette.base().color()},
        {QStringLiteral("alternateBase"), palette.alternateBase().color()},
        {QStringLiteral("text"), palette.text().color()},
        {QStringLiteral("toolTipBase"), palette.toolTipBase().color()},
        {QStringLiteral("toolTipText"), palette.toolTipText().color()},
        {QStringLiteral("brightText"), palette.brightText().color()},
        {QStringLiteral("buttonText"), palette.buttonText().color()},
        {QStringLiteral("button"), palette.button().color()},
        {QStringLiteral("highlightedText"), palette.highlightedText().color()},
        {QStringLiteral("placeholderText"), palette.placeholderText().color()},
        {QStringLiteral("windowText"), palette.windowText().color()},
        {QStringLiteral("window"), palette.window().color()},
        {QStringLiteral("dark"), palette.dark().color()},
        {QStringLiteral("highlight"), palette.highlight().color()},
        {QStringLiteral("light"), palette.light().color()},
        {QStringLiteral("link"), palette.link().color()},
        {QStringLiteral("midlight"), palette.midlight().color()},
        {QStringLiteral("mid"), palette.mid().color()},
        {QStringLiteral("linkVisited"), palette.linkVisited().color()},
        {QStringLiteral("shadow"), palette.shadow().color()},
    };
}

// A palette newly set by the system replaces the dark one, so on older Windows in dark mode it has
// to be applied again.
void Theme::systemPaletteHasChanged()
{
    qCInfo(lcTheme) << "system palette changed";
    if (darkMode() && isWindowsBefore11())
        QGuiApplication::setPalette(_darkPalette);
}

// Wizard images

namespace {
    // The wizard's logo drawn at a size. Drawing the SVG is most of a wizard page's set-up; the
    // drawing of each size is kept in the pixmap cache, as the file never changes while we run.
    QPixmap wizardLogo(const QString &fileName, const QSize &size)
    {
        // QPixmapCache is shared by the whole application, so the prefix keeps these entries apart
        // from others, and the size keeps the wizard's large and small logos from replacing each
        // other. A key starts like "veldora-logo-200x100-".
        const QString key = QStringLiteral("veldora-logo-%1x%2-").arg(size.width()).arg(size.height()) + fileName;
        QPixmap pixmap;
        if (QPixmapCache::find(key, &pixmap))
            return pixmap;
        const QIcon logo(fileName);
        pixmap = logo.pixmap(logo.actualSize(size));
        // The cache has a limited size and may drop the entry at any time; a later call then
        // simply draws it again. The pixmap is returned whether or not it was stored.
        QPixmapCache::insert(key, pixmap);
        return pixmap;
    }
}

QPixmap Theme::wizardApplicationLogo() const
{
    // Any ratio above 1 takes the doubled size, 1.25 as well as 2.
    return wizardLogo(QString::fromLatin1(themePrefix) + QStringLiteral("colored/wizard_logo.svg"),
        isHidpi() ? QSize(400, 200) : QSize(200, 100));
}

QPixmap Theme::wizardHeaderLogo() const
{
    return wizardLogo(QString::fromLatin1(themePrefix) + QStringLiteral("colored/wizard_logo.svg"), QSize(128, 64));
}

QPixmap Theme::wizardHeaderBanner() const
{
    // The size is meant for 96 dots per inch and only ever grows: at 144 the factor is 1.5 and the
    // banner 1125 by 117, while a lower density or a missing screen leaves 750 by 78.
    QSize size(750, 78);
    if (auto *screen = QGuiApplication::primaryScreen()) {
        const qreal factor = screen->logicalDotsPerInch() / 96.0;
        if (factor > 1)
            size *= factor;
    }
    QPixmap banner(size);
    banner.fill(wizardHeaderBackgroundColor());
    return banner;
}

// Callers must check what they get: an invalid QVariant when the edition has no such picture, the
// key as a string when the file exists but cannot be loaded, and otherwise the pixmap.
QVariant Theme::customMedia(CustomMediaType type) const
{
    QString key;
    switch (type) {
    case tWSetupTop:
        key = QStringLiteral("tWSetupTop");
        break;
    case tWSetupSide:
        key = QStringLiteral("tWSetupSide");
        break;
    case tWSetupBottom:
        key = QStringLiteral("tWSetupBottom");
        break;
    case tWSetupResultTop:
        key = QStringLiteral("tWSetupResultTop");
        break;
    }
    const QString imgPath = QString::fromLatin1(themePrefix) + QStringLiteral("colored/%1.png").arg(key);
    if (!QFile::exists(imgPath))
        return QVariant();
    const QPixmap pix(imgPath);
    if (pix.isNull())
        return QVariant(key);
    return QVariant(pix);
}

// The edition's theme

QuillmereTheme::QuillmereTheme() = default;

// Replaces the base class's empty hint with the demo server address set by the build.
QString QuillmereTheme::wizardUrlHint() const
{
    return QString::fromLatin1(demoServerUrl);
}

} // namespace TWC
