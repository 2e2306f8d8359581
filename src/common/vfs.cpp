/*
 * Finds out which virtual-files modes can be used, creates the object for one, and keeps the pin
 * states that go with it in the sync journal. A mode is mapped to a plug-in name and then a file
 * name; isVfsPluginAvailable checks that file's metadata and loads it, and both
 * createVfsFromPlugin and bestAvailableVfsMode build on its answer. Off needs no plug-in and is
 * the fallback. The base class shares the setup parameters stored by start(), and its
 * journal-backed methods can answer only once those hold a journal.
 */
#include "vfs.h"

#include "filesystembase.h"
#include "platform/volume.h"
#include "plugin.h"
#include "syncjournaldb.h"
#include "veldora_version.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QPluginLoader>

namespace TWC {

namespace {
    // Initializing this constant runs the registrations when the library is loaded, so the types
    // are known by name before a queued signal carries them. The 0 itself has no use.
    const int vfsMetaTypes = [] {
        qRegisterMetaType<Vfs::Mode>("TWC::Vfs::Mode");
        qRegisterMetaType<Vfs::ConvertToPlaceholderResult>("TWC::Vfs::ConvertToPlaceholderResult");
        qRegisterMetaType<Vfs::UpdateMetadataTypes>("TWC::Vfs::UpdateMetadataTypes");
        qRegisterMetaType<Vfs::AvailabilityError>("TWC::Vfs::AvailabilityError");
        qRegisterMetaType<Vfs::AvailabilityRecursivity>("TWC::Vfs::AvailabilityRecursivity");
        return 0;
    }();

    // A plug-in loads only into the very build it was made with.
    QString clientVersionText()
    {
        return QStringLiteral(VELDORA_VERSION_STRING " (build " VELDORA_BUILD_STRING ")");
    }

    QString vfsPluginFileName(const QString &name)
    {
        return pluginFileName(QStringLiteral("vfs"), name);
    }
}

Vfs::Vfs(QObject *parent)
    : QObject(parent)
{
}

Vfs::~Vfs() = default;

// The inverse of modeFromString for the modes that one accepts. The text differs from the plug-in
// name: WindowsCfApi is "wincfapi" here but "cfapi" in modeToPluginName.
QString Vfs::modeToString(Mode mode)
{
    switch (mode) {
    case Off:
        break;
    case WithSuffix:
        return QStringLiteral("suffix");
    case WindowsCfApi:
        return QStringLiteral("wincfapi");
    case XAttr:
        return QStringLiteral("xattr");
    }
    return QStringLiteral("off");
}

// The match is exact, including case. An unknown text gives an empty result, which is distinct
// from Off.
Optional<Vfs::Mode> Vfs::modeFromString(const QString &str)
{
    // "xattr" is written but never read back: no such mode is offered.
    if (str == QLatin1String("off"))
        return Off;
    if (str == QLatin1String("suffix"))
        return WithSuffix;
    if (str == QLatin1String("wincfapi"))
        return WindowsCfApi;
    return {};
}

Result<void, QString> Vfs::checkAvailability(const QString &path, Mode mode)
{
    // Only this mode makes demands on the location. For it, success is an empty result and an
    // error is a translated message to show to the user.
    if (mode != WindowsCfApi)
        return {};

    const QString nativePath = QDir::toNativeSeparators(path);
    // Resolving symbolic links also catches a link that points to a root. The result is empty for
    // a path that does not exist, and the root test is then skipped.
    const QString canonicalPath = QDir(path).canonicalPath();
    if (!canonicalPath.isEmpty() && QDir(canonicalPath).isRoot())
        return tr("Please choose a different location. %1 is a drive. It doesn't support virtual files.").arg(nativePath);

    const QString absolutePath = QFileInfo(path).absoluteFilePath();
    if (FileSystem::volumeFileSystemName(absolutePath) != QLatin1String("NTFS"))
        return tr("Please choose a different location. %1 isn't a NTFS file system. It doesn't support virtual files.").arg(nativePath);

    // The drive-type question: here the volume of the path itself stands for its drive.
    const auto volume = Platform::Volume::info(absolutePath);
    // If the volume cannot be queried, the location is not refused on this ground.
    if (volume && volume->remote)
        return tr("Please choose a different location. %1 is a network drive. It doesn't support virtual files.").arg(nativePath);

    return {};
}

void Vfs::start(const VfsSetupParams &params)
{
    // Stored before startImpl runs, so an implementation can already use the journal methods while
    // it starts.
    _setupParams = params;
    startImpl(params);
}

Optional<PinState> Vfs::pinStateInDb(const QString &folderPath)
{
    TWC_ASSERT_RETURN(_setupParams.journal, {});
    return _setupParams.journal->internalPinStates().effectiveForPath(folderPath.toUtf8());
}

bool Vfs::setPinStateInDb(const QString &folderPath, PinState state)
{
    TWC_ASSERT_RETURN(_setupParams.journal, false);
    const QByteArray path = folderPath.toUtf8();
    auto pinStates = _setupParams.journal->internalPinStates();
    // The new wish replaces every wish stored at and below the path.
    if (!pinStates.wipeForPathAndBelow(path))
        return false;
    // Inherited is expressed by having no entry, so the wipe has done all the work. For another
    // state one entry is stored: pinning "A" also discards an earlier wish for "A/b", which then
    // follows "A".
    if (state == PinState::Inherited)
        return true;
    return pinStates.setForPath(path, state);
}

// What is on disk decides first, and the pin state only refines the answer when it agrees. With
// all files dehydrated, an OnlineOnly pin gives OnlineOnly, while an AlwaysLocal pin or one that
// cannot be read gives AllDehydrated.
Result<VfsItemAvailability, Vfs::AvailabilityError> Vfs::availabilityInDb(const QString &folderPath)
{
    TWC_ASSERT_RETURN(_setupParams.journal, AvailabilityError::DbError);
    const QByteArray path = folderPath.toUtf8();
    const auto pin = _setupParams.journal->internalPinStates().effectiveForPathRecursive(path);
    const auto hydration = _setupParams.journal->hasHydratedOrDehydratedFiles(path);
    if (!hydration)
        return AvailabilityError::DbError;

    if (hydration->hasDehydrated) {
        if (hydration->hasHydrated)
            return VfsItemAvailability::Mixed;
        if (pin && *pin == PinState::OnlineOnly)
            return VfsItemAvailability::OnlineOnly;
        return VfsItemAvailability::AllDehydrated;
    }
    if (hydration->hasHydrated) {
        if (pin && *pin == PinState::AlwaysLocal)
            return VfsItemAvailability::AlwaysLocal;
        return VfsItemAvailability::AllHydrated;
    }
    // Neither kind of file was found at or below the path.
    return AvailabilityError::NoSuchItem;
}

VfsOff::VfsOff(QObject *parent)
    : Vfs(parent)
{
}

VfsOff::~VfsOff() = default;

// An empty name means that the mode has no plug-in. Callers have to deal with Off before they take
// that as a failure.
QString modeToPluginName(Vfs::Mode mode)
{
    switch (mode) {
    case Vfs::Off:
        break;
    case Vfs::WithSuffix:
        return QStringLiteral("suffix");
    case Vfs::WindowsCfApi:
        return QStringLiteral("cfapi");
    case Vfs::XAttr:
        return QStringLiteral("xattr");
    }
    return QString();
}

namespace {
    std::optional<QList<Vfs::Mode>> &modesAvailableForTests()
    {
        // No value means no restriction, whereas an empty list rules out every mode but Off.
        static std::optional<QList<Vfs::Mode>> modes;
        return modes;
    }
}

void setVfsModesAvailableForTests(const std::optional<QList<Vfs::Mode>> &modes)
{
    modesAvailableForTests() = modes;
}

bool isVfsPluginAvailable(Vfs::Mode mode)
{
    if (mode == Vfs::Off)
        return true;
    // The list can only narrow the choice: a mode it contains must still pass the plug-in checks
    // below.
    if (modesAvailableForTests() && !modesAvailableForTests()->contains(mode))
        return false;
    const QString name = modeToPluginName(mode);
    if (name.isEmpty())
        return false;

    QPluginLoader loader(vfsPluginFileName(name));
    // Metadata is read without running the plug-in's code, so a file that does not fit is turned
    // down before it is loaded. It is empty when the file is missing or is no Qt plug-in.
    const QJsonObject baseMeta = loader.metaData();
    if (baseMeta.isEmpty() || !baseMeta.contains(QStringLiteral("IID"))) {
        qCDebug(lcPlugins) << "Plugin doesn't exist" << loader.fileName();
        return false;
    }
    const QString iid = baseMeta.value(QStringLiteral("IID")).toString();
    if (iid != QLatin1String(qobject_interface_iid<PluginFactory *>())) {
        qCWarning(lcPlugins) << "Plugin has wrong IID" << loader.fileName() << iid;
        return false;
    }

    const QJsonObject metadata = baseMeta.value(QStringLiteral("MetaData")).toObject();
    const QString type = metadata.value(QStringLiteral("type")).toString();
    if (type != QLatin1String("vfs")) {
        qCWarning(lcPlugins) << "Plugin has wrong type" << loader.fileName() << type;
        return false;
    }
    const QString version = metadata.value(QStringLiteral("version")).toString();
    // The whole text is compared, so the same version with a different build is refused too.
    if (version != clientVersionText()) {
        qCWarning(lcPlugins) << "Plugin has wrong version" << loader.fileName() << version;
        return false;
    }

    // Loading also proves that the plug-in's own dependencies resolve.
    if (!loader.load()) {
        qCWarning(lcPlugins) << "Plugin failed to load:" << loader.errorString();
        return false;
    }
    // Destroying the loader does not unload the library, so after a positive answer the plug-in
    // stays in memory.
    return true;
}

// Returns null on failure, with the reason logged except for a mode without a plug-in name. The
// caller owns the result.
std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode)
{
    if (mode == Vfs::Off)
        return std::make_unique<VfsOff>();
    const QString name = modeToPluginName(mode);
    if (name.isEmpty())
        return nullptr;

    const QString pluginPath = vfsPluginFileName(name);
    if (!isVfsPluginAvailable(mode)) {
        qCCritical(lcPlugins) << "Could not load plugin: not existent or bad metadata" << pluginPath;
        return nullptr;
    }

    QPluginLoader loader(pluginPath);
    // The root object belongs to the plug-in and is shared between loaders of the same file, so it
    // is not deleted here.
    QObject *plugin = loader.instance();
    if (!plugin) {
        qCCritical(lcPlugins) << "Could not load plugin" << pluginPath << loader.errorString();
        return nullptr;
    }
    auto *factory = qobject_cast<PluginFactory *>(plugin);
    if (!factory) {
        qCCritical(lcPlugins) << "Plugin" << loader.fileName() << "does not implement PluginFactory";
        return nullptr;
    }

    // `created` makes sure that an object of the wrong class is deleted on the early return. A
    // null from the factory ends in that same branch, since the cast of null is null.
    std::unique_ptr<QObject> created(factory->create(nullptr));
    std::unique_ptr<Vfs> vfs(qobject_cast<Vfs *>(created.get()));
    if (!vfs) {
        qCCritical(lcPlugins) << "Plugin" << loader.fileName() << "does not create a Vfs instance";
        return nullptr;
    }
    // Both pointers hold the same object up to here; without the release it would be deleted
    // twice.
    created.release();

    qCInfo(lcPlugins) << "Created VFS instance from plugin" << pluginPath;
    return vfs;
}

Vfs::Mode bestAvailableVfsMode()
{
    // The order is the preference, and the first usable mode wins. Each mode tried may load its
    // plug-in, so this is more than a cheap lookup.
    for (const auto mode : { Vfs::WindowsCfApi, Vfs::WithSuffix, Vfs::XAttr }) {
        if (isVfsPluginAvailable(mode))
            return mode;
    }
    return Vfs::Off;
}

} // namespace TWC
