/*
 * Wraps the Cloud Files API and the registry entries Explorer reads for sync roots, turning failed
 * codes into Result errors or log lines. Sync-root keys are built from escaped parts, so that
 * registering, deleting and searching all agree on one spelling. The placeholder functions open a
 * path with handleForPath, make one API call and close the handle before the next step opens the
 * path again. Pin states are read through findPlaceholderInfo and written through setPinState,
 * which the create, convert, update and dehydrate paths share. For a fetch, TransferAligner cuts
 * the byte stream into aligned pieces and sendTransferInfo hands a piece to the platform.
 */
#include "cfapiwrapper.h"

#include "filesystembase.h"
#include "theme.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>

namespace TWC {

Q_LOGGING_CATEGORY(lcCfApiWrapper, "quillmere.sync.vfs.cfapi.wrapper", QtInfoMsg)

namespace CfApiWrapper {

using namespace Platform::CloudFiles;

namespace {
const QString syncRootManagerKey
    = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SyncRootManager");
const QString customStateHandler = QStringLiteral("{1E62D59A-6EA4-476C-B707-4A32E88ED822}");
const QString thumbnailProvider = QStringLiteral("{6FF9B5B6-389F-444A-9FDD-A286C36EA079}");
// Larger than the fixed part of CF_PLACEHOLDER_BASIC_INFO, because the file identity follows that
// struct in the same buffer.
constexpr DWORD infoBufferSize = 512;
// The HRESULT form of Win32 error 376 (0x178), the ordinary answer for a file that is no
// placeholder. findPlaceholderInfo leaves it out of the log.
constexpr HRESULT notACloudFile = HRESULT(0x80070178u);

// The system text of a code, as the system formats it.
QString systemText(HRESULT hr)
{
    const QString text = systemMessage(hr);
    if (!text.isEmpty())
        return text;
    // Only the digits are upper-cased, the "0x" before them is not: 0x8007017c without a system
    // text gives "Unknown error 0x8007017C".
    return QStringLiteral("Unknown error 0x")
        + QStringLiteral("%1").arg(quint32(hr), 8, 16, QLatin1Char('0')).toUpper();
}

// The parts of a sync-root id are escaped, so that a "!" or "\" in an
// account or folder name can neither change the key nor another part.
QString idPart(const QString &part)
{
    QString out = part;
    // The percent sign goes first; done later it would escape the escapes, turning "!" into
    // "%2521". In this order "a!b%" becomes "a!b%25" and then "a%21b%25".
    out.replace(QLatin1Char('%'), QLatin1String("%25"));
    out.replace(QLatin1Char('!'), QLatin1String("%21"));
    out.replace(QLatin1Char('\\'), QLatin1String("%5C"));
    return out;
}

// Joins the escaped parts with "!" and adds none at the end. A caller that needs the account name
// to match in full has to append the separator itself.
QString idPrefix(const QString &providerName, const QString &sid, const QString &accountDisplayName)
{
    return idPart(providerName) + QLatin1Char('!') + idPart(sid) + QLatin1Char('!') + idPart(accountDisplayName);
}

// Must stay the inverse of pinToCf: updatePlaceholderState reads a pin state through this one and
// writes it back through the other, so a mismatch would change what the user chose.
PinState pinFromCf(CF_PIN_STATE state)
{
    switch (state) {
    case CF_PIN_STATE_UNSPECIFIED:
        return PinState::Unspecified;
    case CF_PIN_STATE_PINNED:
        return PinState::AlwaysLocal;
    case CF_PIN_STATE_UNPINNED:
        return PinState::OnlineOnly;
    case CF_PIN_STATE_EXCLUDED:
        return PinState::Excluded;
    // Takes CF_PIN_STATE_INHERIT as well as any value not listed above.
    default:
        return PinState::Inherited;
    }
}

CF_PIN_STATE pinToCf(PinState state)
{
    switch (state) {
    case PinState::Inherited:
        return CF_PIN_STATE_INHERIT;
    case PinState::AlwaysLocal:
        return CF_PIN_STATE_PINNED;
    case PinState::OnlineOnly:
        return CF_PIN_STATE_UNPINNED;
    case PinState::Unspecified:
        return CF_PIN_STATE_UNSPECIFIED;
    // PinState::Excluded arrives here, as would any value without a case of its own.
    default:
        return CF_PIN_STATE_EXCLUDED;
    }
}

DWORD pinFlags(SetPinRecurseMode mode)
{
    switch (mode) {
    case NoRecurse:
        return CF_SET_PIN_FLAG_NONE;
    case Recurse:
        return CF_SET_PIN_FLAG_RECURSE;
    // ChildrenOnly: the children get the state, the item itself keeps its own.
    default:
        return CF_SET_PIN_FLAG_RECURSE_ONLY;
    }
}

// FILETIME counts steps of 100 nanoseconds from the year 1601, so Unix second 1 is
// 116444736010000000.
qint64 filetime(qint64 modtime)
{
    qint64 ft = 0;
    Utility::UnixTimeToLargeIntegerFiletime(modtime, &ft);
    return ft;
}

// One modification time fills all four time fields. It is not checked here; callers that hand the
// result to the platform refuse times below 1 first.
CF_FS_METADATA metadataOf(qint64 modtime, qint64 size)
{
    CF_FS_METADATA metadata;
    const qint64 ft = filetime(modtime);
    metadata.BasicInfo.CreationTime = ft;
    metadata.BasicInfo.LastAccessTime = ft;
    metadata.BasicInfo.LastWriteTime = ft;
    metadata.BasicInfo.ChangeTime = ft;
    metadata.FileSize = size;
    return metadata;
}

QString invalidTime(const QString &path, qint64 modtime)
{
    return QStringLiteral("Could not update metadata due to invalid modification time for %1: %2")
        .arg(path)
        .arg(modtime);
}

// Adds a hint when a path segment starts with "#", since the general message would not tell the
// user why the file failed. "C:\root\#a\b.txt" gets the hint through its segment "#a";
// "C:\root\a#b.txt" keeps the plain message.
QString createErrorMessageForPlaceholderUpdateAndCreate(const QString &path, const QString &message)
{
    const QString slashed = QDir::fromNativeSeparators(path);
    // Both separators are "/" by now, so one search covers native and Qt paths. A "#" that opens a
    // relative path has no "/" before it and gets no hint.
    if (!slashed.contains(QLatin1String("/#")))
        return message;
    const QStringList segments = slashed.split(QLatin1Char('/'));
    for (const auto &segment : segments) {
        if (segment.startsWith(QLatin1Char('#'))) {
            qCInfo(lcCfApiWrapper) << "Failed to create/update a placeholder for path" << path
                                   << "that has a leading '#'.";
            return message + QStringLiteral(": ")
                + QObject::tr("Paths beginning with '#' character are not supported in VFS mode.");
        }
    }
    return message;
}

// Writes the values one by one and returns true when all are stored. The result matters for the
// shell integration alone: registerSyncRoot goes on without it.
bool createSyncRootRegistryKeys(const QString &providerName, const QString &folderAlias,
    const QString &navigationPaneClsid, const QString &displayName, const QString &accountDisplayName,
    const QString &syncRootPath)
{
    const QString sid = currentUserSidString();
    // The SID is part of the key name and also the value name below UserSyncRoots, so nothing
    // useful can be written without it.
    if (sid.isEmpty()) {
        qCWarning(lcCfApiWrapper)
            << "Failed to set Registry keys for shell integration, as windowsSid is empty. Progress bar will not work.";
        return false;
    }
    const QString key = syncRootKey(providerName, accountDisplayName, folderAlias);
    qCDebug(lcCfApiWrapper) << "syncRootPath" << syncRootPath << " will use DisplayNameResource" << displayName;

    struct Entry {
        QString subKey;
        QString valueName;
        DWORD type;
        QVariant value;
    };
    const DWORD flags = Theme::instance()->enforceVirtualFilesSyncFolder() ? 2 : 34;
    // The ",0" picks the first icon inside the executable.
    const QString icon = QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + QStringLiteral(",0");
    // The UserSyncRoots entry maps the user's SID to the folder path. deleteSyncRootRegistryKey
    // finds the key again by that value, so sub-key, value name and path must keep the same form
    // in both places. The CLSID passes through QUuid to get its braces; text that is no UUID would
    // come out as the null UUID.
    const Entry entries[] = {
        { key, QStringLiteral("Flags"), REG_DWORD, flags },
        { key, QStringLiteral("DisplayNameResource"), REG_EXPAND_SZ, displayName },
        { key, QStringLiteral("IconResource"), REG_EXPAND_SZ, icon },
        { key + QStringLiteral("\\UserSyncRoots\\"), sid, REG_SZ, syncRootPath },
        { key, QStringLiteral("CustomStateHandler"), REG_SZ, customStateHandler },
        { key, QStringLiteral("ThumbnailProvider"), REG_SZ, thumbnailProvider },
        { key, QStringLiteral("NamespaceCLSID"), REG_SZ,
            QUuid::fromString(navigationPaneClsid).toString(QUuid::WithBraces) },
    };
    for (const auto &entry : entries) {
        qCDebug(lcCfApiWrapper) << "Registering keys - subKey:" << entry.subKey << " - valueName:" << entry.valueName
                                << " - type:" << entry.type << " - value:" << entry.value.toString();
        if (!Utility::registrySetKeyValue(HKEY_LOCAL_MACHINE, entry.subKey, entry.valueName, entry.type, entry.value)) {
            qCWarning(lcCfApiWrapper)
                << "Failed to set Registry keys for shell integration. Progress bar will not work.";
            // Takes back the entries already written. UserSyncRoots lies below this key and goes
            // with it, so no half-filled sync root is left for Explorer.
            Utility::registryDeleteKeyTree(HKEY_LOCAL_MACHINE, key);
            return false;
        }
    }
    qCInfo(lcCfApiWrapper) << "Successfully set Registry keys for shell integration at:" << key
                           << ". Progress bar will work.";
    return true;
}

// Finds the key without knowing the folder alias: the prefix narrows the search to provider, user
// and account, and the stored path then picks the folder.
bool deleteSyncRootRegistryKey(
    const QString &syncRootPath, const QString &providerName, const QString &accountDisplayName)
{
    // Without the parent key there is nothing to delete, which counts as success.
    if (!Utility::registryKeyExists(HKEY_LOCAL_MACHINE, syncRootManagerKey))
        return true;
    const QString sid = currentUserSidString();
    if (sid.isEmpty()) {
        qCWarning(lcCfApiWrapper) << "Failed to delete Registry key for shell integration on path" << syncRootPath
                                  << ". Because windowsSid is empty.";
        return false;
    }
    const QString prefix = idPrefix(providerName, sid, accountDisplayName);
    bool result = true;
    QStringList matching;
    Utility::registryWalkSubKeys(HKEY_LOCAL_MACHINE, syncRootManagerKey, [&](HKEY, const QString &subKey) {
        if (!subKey.startsWith(prefix))
            return;
        const QString rootsKey = syncRootManagerKey + QLatin1Char('\\') + subKey + QStringLiteral("\\UserSyncRoots\\");
        // An exact string comparison: the path must be spelled as it was when the root was
        // registered. A missing value reads as an empty string.
        if (Utility::registryGetKeyValue(HKEY_LOCAL_MACHINE, rootsKey, sid).toString() == syncRootPath)
            matching.append(subKey);
    });
    // Deleted after the walk, which must not see its keys go.
    for (const auto &subKey : qAsConst(matching))
        result = Utility::registryDeleteKeyTree(HKEY_LOCAL_MACHINE, syncRootManagerKey + QLatin1Char('\\') + subKey);
    return result;
}

// Shared by updatePlaceholderInfo and updatePlaceholderMarkInSync. With allMetadata false, modtime
// and size are ignored and only the identity and the in-sync mark change.
Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderState(const QString &path, qint64 modtime,
    qint64 size, const QByteArray &fileId, const QString &replacesPath, bool allMetadata)
{
    if (allMetadata && modtime < 1)
        return invalidTime(path, modtime);
    // When the file takes the place of another, the pin state to carry over is that of the
    // replaced path, so it is read from there.
    const auto info = findPlaceholderInfo(replacesPath.isEmpty() ? path : replacesPath);
    if (!info)
        return QStringLiteral("Can't update non existing placeholder info");
    const auto previousPinState = info.pinState();
    qCInfo(lcCfApiWrapper) << "updatePlaceholderState" << path << modtime;
    const CF_FS_METADATA metadata = metadataOf(modtime, size);
    HRESULT hr;
    {
        const auto handle = handleForPath(path);
        // Null metadata leaves the placeholder's times and size as they are. That is why the zeros
        // updatePlaceholderMarkInSync passes do no harm.
        hr = CfUpdatePlaceholder(handle.get(), allMetadata ? &metadata : nullptr, fileId.constData(),
            DWORD(fileId.size()), nullptr, 0, CF_UPDATE_FLAG_MARK_IN_SYNC, nullptr, nullptr);
    }
    if (FAILED(hr)) {
        const QString message
            = createErrorMessageForPlaceholderUpdateAndCreate(path, QStringLiteral("Couldn't update placeholder info"));
        qCWarning(lcCfApiWrapper) << message << path << ":" << systemText(hr) << replacesPath;
        return message;
    }
    // The optional always holds a value here, since an empty info has returned above. The update's
    // handle is closed by now, and setPinState opens its own.
    if (!setPinState(path, *previousPinState, NoRecurse))
        return QStringLiteral("Couldn't restore pin state");
    return Vfs::ConvertToPlaceholderResult::Ok;
}
} // namespace

// The deleter does nothing but is not null, so an empty handle still carries a function that can
// be called.
FileHandle::FileHandle()
    : _deleter([](void *) {})
{
}

FileHandle::FileHandle(void *data, Deleter deleter)
    : _data(data)
    , _deleter(deleter)
{
}

// Clearing the source leaves one owner, so the handle is released once.
FileHandle::FileHandle(FileHandle &&other) noexcept
    : _data(other._data)
    , _deleter(other._deleter)
{
    other._data = nullptr;
}

FileHandle &FileHandle::operator=(FileHandle &&other) noexcept
{
    // Without this check a self-move would release the handle and then keep the dead value.
    if (this != &other) {
        if (_data)
            _deleter(_data);
        _data = other._data;
        _deleter = other._deleter;
        other._data = nullptr;
    }
    return *this;
}

FileHandle::~FileHandle()
{
    if (_data)
        _deleter(_data);
}

PlaceHolderInfo::PlaceHolderInfo(std::vector<char> &&buffer)
    : _data(std::move(buffer))
{
}

// Points into the buffer of this object and is valid only as long as it lives unchanged. It is
// null for an empty info, so test the object before using "->".
const CF_PLACEHOLDER_BASIC_INFO *PlaceHolderInfo::get() const
{
    return _data.empty() ? nullptr : reinterpret_cast<const CF_PLACEHOLDER_BASIC_INFO *>(_data.data());
}

Optional<PinState> PlaceHolderInfo::pinState() const
{
    if (_data.empty())
        return {};
    return pinFromCf(get()->PinState);
}

// Provider "P", SID "S-1-5-21-7", account "anna" and alias "1" give a key that ends in
// "\SyncRootManager\P!S-1-5-21-7!anna!1".
QString syncRootKey(const QString &providerName, const QString &accountDisplayName, const QString &folderAlias)
{
    return syncRootManagerKey + QLatin1Char('\\') + idPrefix(providerName, currentUserSidString(), accountDisplayName)
        + QLatin1Char('!') + idPart(folderAlias);
}

// Two independent steps: the registry entries for Explorer, whose failure is only logged, and the
// registration with the platform, which decides the result.
Result<void, QString> registerSyncRoot(const QString &path, const QString &providerName, const QString &providerVersion,
    const QString &folderAlias, const QString &navigationPaneClsid, const QString &displayName,
    const QString &accountDisplayName)
{
    if (!createSyncRootRegistryKeys(
            providerName, folderAlias, navigationPaneClsid, displayName, accountDisplayName, path))
        qCWarning(lcCfApiWrapper) << "Failed to create the registry key for path:" << path;

    CF_SYNC_REGISTRATION registration;
    registration.ProviderName = providerName;
    registration.ProviderVersion = providerVersion;
    CF_SYNC_POLICIES policies;
    policies.HydrationPrimary = CF_HYDRATION_POLICY_FULL;
    // The platform takes the folder listing to be complete and does not ask for missing entries.
    // Every file therefore needs its placeholder created by the client.
    policies.PopulationPrimary = CF_POPULATION_POLICY_ALWAYS_FULL;
    policies.InSync = CF_INSYNC_POLICY_PRESERVE_INSYNC_FOR_SYNC_ENGINE;
    policies.HardLink = CF_HARDLINK_POLICY_NONE;
    policies.PlaceholderManagement = CF_PLACEHOLDER_MANAGEMENT_POLICY_DEFAULT;
    // The update flag lets a root that is already registered be registered again with new values;
    // without it the second call would fail.
    const HRESULT hr = CfRegisterSyncRoot(path, &registration, &policies, CF_REGISTER_FLAG_UPDATE);
    if (FAILED(hr))
        return systemText(hr);
    return {};
}

// A registry entry that cannot be deleted is logged and does not stop the platform from letting go
// of the root.
Result<void, QString> unregisterSyncRoot(
    const QString &path, const QString &providerName, const QString &accountDisplayName)
{
    if (!deleteSyncRootRegistryKey(path, providerName, accountDisplayName))
        qCWarning(lcCfApiWrapper) << "Failed to delete the registry key for path:" << path;
    const HRESULT hr = CfUnregisterSyncRoot(path);
    if (FAILED(hr))
        return systemText(hr);
    return {};
}

// The key returned is what disconnectSyncRoot needs later, so the caller has to keep it. The
// context must outlive the connection, as callbacks can arrive until then.
Result<CF_CONNECTION_KEY, QString> connectSyncRoot(
    const QString &path, const CF_CALLBACK_REGISTRATION *callbackTable, void *context)
{
    CF_CONNECTION_KEY key = 0;
    const HRESULT hr = CfConnectSyncRoot(path, callbackTable, context,
        CF_CONNECT_FLAG_REQUIRE_PROCESS_INFO | CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH
            | CF_CONNECT_FLAG_BLOCK_SELF_IMPLICIT_HYDRATION,
        &key);
    if (FAILED(hr))
        return systemText(hr);
    return key;
}

Result<void, QString> disconnectSyncRoot(CF_CONNECTION_KEY &&key)
{
    const HRESULT hr = CfDisconnectSyncRoot(key);
    if (FAILED(hr)) {
        qCWarning(lcCfApiWrapper) << "Disconnecting sync root failed" << Utility::formatWinError(hr);
        return Utility::formatWinError(hr);
    }
    return {};
}

// Looks for any folder of this account, whatever its alias. A SID that cannot be read gives false,
// the same answer as no sync root.
bool isAnySyncRoot(const QString &providerName, const QString &accountDisplayName)
{
    const QString sid = currentUserSidString();
    if (sid.isEmpty()) {
        qCWarning(lcCfApiWrapper) << "Could not retrieve Windows Sid.";
        return false;
    }
    // The closing "!" ends the account name: without it, a search for "anna" would also find the
    // roots of "annabel".
    const QString prefix = idPrefix(providerName, sid, accountDisplayName) + QLatin1Char('!');
    if (!Utility::registryKeyExists(HKEY_LOCAL_MACHINE, syncRootManagerKey))
        return false;
    bool found = false;
    Utility::registryWalkSubKeys(HKEY_LOCAL_MACHINE, syncRootManagerKey,
        [&](HKEY, const QString &subKey) { found = found || subKey.startsWith(prefix); });
    return found;
}

// Opens folders and files by different calls and stores the matching close function with each
// handle, since CfCloseHandle and CloseHandle cannot stand in for each other. Every failure is
// logged and yields an empty handle.
FileHandle handleForPath(const QString &path)
{
    if (path.isEmpty()) {
        qCWarning(lcCfApiWrapper) << "empty path";
        return {};
    }
    if (!FileSystem::fileExists(path)) {
        qCWarning(lcCfApiWrapper) << "does not exist" << path;
        return {};
    }
    if (FileSystem::isDir(path)) {
        HANDLE handle = nullptr;
        const HRESULT hr = CfOpenFileWithOplock(path, CF_OPEN_FILE_FLAG_NONE, &handle);
        if (SUCCEEDED(hr))
            return { handle, [](void *h) { CfCloseHandle(h); } };
        qCWarning(lcCfApiWrapper) << "Could not open handle for " << path << " result: " << systemText(hr);
    } else if (FileSystem::isFile(path)) {
        const QString longPath = FileSystem::longWinPath(path);
        HANDLE handle = CreateFileW(longPath);
        // The failure value of CreateFileW is not null, and FileHandle only tests for null, so it
        // has to be sorted out here.
        if (handle != INVALID_HANDLE_VALUE)
            return { handle, [](void *h) { CloseHandle(h); } };
        qCCritical(lcCfApiWrapper) << "Could not CreateFile for longpath:" << longPath
                                   << "with error:" << GetLastError();
    }
    qCWarning(lcCfApiWrapper) << "no handle was created";
    return {};
}

// Empty for a missing path, for a failed query and for a file that is no placeholder. Callers
// cannot tell these apart; only the log can.
PlaceHolderInfo findPlaceholderInfo(const QString &path)
{
    const auto handle = handleForPath(path);
    if (!handle)
        return {};
    std::vector<char> buffer(infoBufferSize, 0);
    DWORD length = 0;
    const HRESULT hr
        = CfGetPlaceholderInfo(handle.get(), CF_PLACEHOLDER_INFO_BASIC, buffer.data(), infoBufferSize, &length);
    if (SUCCEEDED(hr)) {
        // Cut to the bytes the platform filled in, so size() is the length of the real data
        // including the identity.
        buffer.resize(length);
        return PlaceHolderInfo(std::move(buffer));
    }
    if (hr != notACloudFile)
        qCWarning(lcCfApiWrapper) << "Failed to retrieve placeholder info:" << Utility::formatWinError(hr);
    return {};
}

// Creates the placeholder inside its parent folder, then sets its pin state by a separate call on
// the finished item. Times of zero or below are refused before anything touches the disk.
Result<void, QString> createPlaceholderInfo(const QString &path, qint64 modtime, qint64 size, const QByteArray &fileId)
{
    if (modtime <= 0)
        return invalidTime(path, modtime);
    const QFileInfo fi(path);
    CF_PLACEHOLDER_CREATE_INFO info;
    // The name alone, because the parent folder is passed to CfCreatePlaceholders as the base.
    info.RelativeFileName = fi.fileName();
    const qint64 ft = filetime(modtime);
    info.FsMetadata.BasicInfo.CreationTime = ft;
    info.FsMetadata.BasicInfo.LastAccessTime = ft;
    info.FsMetadata.BasicInfo.LastWriteTime = ft;
    info.FsMetadata.BasicInfo.ChangeTime = ft;
    info.FsMetadata.BasicInfo.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    info.FsMetadata.FileSize = size;
    info.FileIdentity = fileId.constData();
    info.FileIdentityLength = DWORD(fileId.size());
    info.Flags = CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
    // A folder has no size and is marked as fully populated, in line with the population policy in
    // registerSyncRoot.
    if (FileSystem::isDir(path)) {
        info.Flags |= CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION;
        info.FsMetadata.BasicInfo.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
        info.FsMetadata.FileSize = 0;
    }
    qCDebug(lcCfApiWrapper) << "CfCreatePlaceholders" << path << modtime;
    const HRESULT hr
        = CfCreatePlaceholders(QDir::toNativeSeparators(fi.path()), &info, 1, CF_CREATE_FLAG_NONE, nullptr);
    if (FAILED(hr)) {
        qCWarning(lcCfApiWrapper) << "Couldn't create placeholder info for" << path << ":" << systemText(hr);
        return QStringLiteral("Couldn't create placeholder info");
    }
    const auto parentInfo = findPlaceholderInfo(QDir::toNativeSeparators(fi.absolutePath()));
    // Below an online-only parent the new item gets that state explicitly. In the other cases,
    // including a parent without placeholder info, it inherits.
    const auto state
        = parentInfo && parentInfo->PinState == CF_PIN_STATE_UNPINNED ? PinState::OnlineOnly : PinState::Inherited;
    if (!setPinState(path, state, NoRecurse))
        return QStringLiteral("Couldn't set the default inherit pin state");
    return {};
}

// Turns an existing file into a placeholder that keeps its content, then sets the pin state. The
// time and size are not used, as the file on disk already has its own.
Result<Vfs::ConvertToPlaceholderResult, QString> convertToPlaceholder(
    const QString &path, qint64, qint64, const QByteArray &fileId, const QString &replacesPath)
{
    HRESULT hr;
    {
        const auto handle = handleForPath(path);
        hr = CfConvertToPlaceholder(
            handle.get(), fileId.constData(), DWORD(fileId.size()), CF_CONVERT_FLAG_MARK_IN_SYNC, nullptr, nullptr);
    }
    if (FAILED(hr)) {
        const QString message
            = createErrorMessageForPlaceholderUpdateAndCreate(path, QStringLiteral("Couldn't convert to placeholder"));
        qCWarning(lcCfApiWrapper) << message << path << ":" << systemText(hr);
        return message;
    }
    // A replaced placeholder passes its pin state on. With no replaced path, or one that is no
    // placeholder, the file inherits from its folder.
    const auto replacedInfo = replacesPath.isEmpty() ? PlaceHolderInfo() : findPlaceholderInfo(replacesPath);
    const auto state = replacedInfo ? *replacedInfo.pinState() : PinState::Inherited;
    return setPinState(path, state, NoRecurse);
}

Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderInfo(
    const QString &path, qint64 modtime, qint64 size, const QByteArray &fileId, const QString &replacesPath)
{
    return updatePlaceholderState(path, modtime, size, fileId, replacesPath, true);
}

Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(
    const QString &path, const QByteArray &fileId, const QString &replacesPath)
{
    return updatePlaceholderState(path, 0, 0, fileId, replacesPath, false);
}

// Frees the local data in one update that also renews the metadata, the identity and the in-sync
// mark. A plain file is converted first, then both kinds take the same path.
Result<Vfs::ConvertToPlaceholderResult, QString> dehydratePlaceholder(
    const QString &path, qint64 modtime, qint64 size, const QByteArray &fileId)
{
    if (modtime <= 0)
        return invalidTime(path, modtime);
    auto info = findPlaceholderInfo(path);
    const bool wasPlaceholder = bool(info);
    if (!wasPlaceholder) {
        // Made a placeholder first, so that freeing its data below is checked
        // against what the caller synced like any other dehydration.
        HRESULT hr;
        {
            const auto handle = handleForPath(path);
            hr = CfConvertToPlaceholder(
                handle.get(), fileId.constData(), DWORD(fileId.size()), CF_CONVERT_FLAG_MARK_IN_SYNC, nullptr, nullptr);
        }
        if (FAILED(hr)) {
            const QString message = createErrorMessageForPlaceholderUpdateAndCreate(
                path, QStringLiteral("Couldn't convert to placeholder"));
            qCWarning(lcCfApiWrapper) << message << path << ":" << systemText(hr);
            return message;
        }
        info = findPlaceholderInfo(path);
    }
    const auto previousPinState = info.pinState();
    // The old state was read just before, so that the failure path below can put it back. A file
    // converted above has its pin state left alone in both places.
    if (wasPlaceholder)
        setPinState(path, PinState::OnlineOnly, NoRecurse);
    // What the caller synced: the file must still be of this size and time.
    const CF_FS_METADATA expected = metadataOf(modtime, size);
    // Covers the whole file: a size of 10000 gives the range from 0 up to 10000.
    CF_FILE_RANGE range;
    range.StartingOffset = 0;
    range.Length = size;
    HRESULT hr;
    {
        const auto handle = handleForPath(path);
        // VERIFY_IN_SYNC makes the call fail for a placeholder that is no longer in sync, so that
        // local changes not yet uploaded keep their data.
        hr = CfUpdatePlaceholder(handle.get(), &expected, fileId.constData(), DWORD(fileId.size()), &range, 1,
            CF_UPDATE_FLAG_VERIFY_IN_SYNC | CF_UPDATE_FLAG_MARK_IN_SYNC | CF_UPDATE_FLAG_DEHYDRATE, nullptr, nullptr);
    }
    if (FAILED(hr)) {
        const QString message
            = createErrorMessageForPlaceholderUpdateAndCreate(path, QStringLiteral("Couldn't update placeholder info"));
        qCWarning(lcCfApiWrapper) << message << path << ":" << systemText(hr);
        // The file keeps its data, so it keeps the pin state that allowed it.
        if (wasPlaceholder && previousPinState)
            setPinState(path, *previousPinState, NoRecurse);
        return message;
    }
    return Vfs::ConvertToPlaceholderResult::Ok;
}

// The handle lives only in the inner block, so it is closed before the result is looked at and
// before the caller opens the path again.
Result<Vfs::ConvertToPlaceholderResult, QString> setPinState(
    const QString &path, PinState state, SetPinRecurseMode mode)
{
    HRESULT hr;
    {
        const auto handle = handleForPath(path);
        hr = CfSetPinState(handle.get(), pinToCf(state), pinFlags(mode), nullptr);
    }
    if (FAILED(hr)) {
        qCWarning(lcCfApiWrapper) << "Couldn't set pin state" << state << "for" << path << "with recurse mode"
                                  << int(mode) << ":" << systemText(hr);
        return QStringLiteral("Couldn't set pin state");
    }
    return Vfs::ConvertToPlaceholderResult::Ok;
}

// A path without placeholder info counts as in sync, so true does not prove that a placeholder
// exists.
bool isPlaceHolderInSync(const QString &path)
{
    const auto info = findPlaceholderInfo(path);
    if (!info)
        return true;
    return info->InSyncState == CF_IN_SYNC_STATE_IN_SYNC;
}

bool isSparseFile(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(path);
    // INVALID_FILE_ATTRIBUTES has every bit set and would pass the sparse test, hence the
    // comparison before it.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_SPARSE_FILE);
}

void sendTransferInfo(CF_CONNECTION_KEY connectionKey, CF_TRANSFER_KEY transferKey, NTSTATUS status, const void *buffer,
    qint64 offset, qint64 length, qint64 totalSize)
{
    CF_OPERATION_INFO opInfo;
    opInfo.Type = CF_OPERATION_TYPE_TRANSFER_DATA;
    opInfo.ConnectionKey = connectionKey;
    opInfo.TransferKey = transferKey;
    CF_OPERATION_PARAMETERS opParams;
    opParams.TransferData.Flags = 0;
    opParams.TransferData.CompletionStatus = status;
    opParams.TransferData.Buffer = buffer;
    opParams.TransferData.Offset = offset;
    opParams.TransferData.Length = length;
    const HRESULT hr = CfExecute(&opInfo, &opParams);
    if (FAILED(hr)) {
        qCCritical(lcCfApiWrapper) << "Couldn't send transfer info" << QString::number(transferKey, 16) << ":" << hr
                                   << Utility::formatWinError(hr);
    }
    // With a total of 10000, the piece at 8192 of length 1808 ends the file and returns here,
    // while the one at 4096 of length 4096 goes on to report.
    if (offset + length == totalSize)
        return;
    // The completed count is the start of this piece, so it covers the bytes sent before it.
    const HRESULT progress = CfReportProviderProgress(connectionKey, transferKey, totalSize, offset);
    if (FAILED(progress)) {
        qCCritical(lcCfApiWrapper) << "Couldn't report provider progress" << QString::number(transferKey, 16) << ":"
                                   << progress << Utility::formatWinError(progress);
    }
}

TransferAligner::TransferAligner(qint64 totalSize, Send send)
    : _totalSize(totalSize)
    , _send(std::move(send))
{
}

// With an alignment of 4096 and a total of 10000, taking 5000 bytes sends 4096 at offset 0 and
// holds 904. Another 5000 make 5904: 4096 go out at offset 4096 and 1808 wait for finish().
void TransferAligner::take(const QByteArray &bytes)
{
    _heldBack.append(bytes);
    qint64 whole = _heldBack.size() - _heldBack.size() % CF_TRANSFER_ALIGNMENT;
    // Matters when the total is itself a multiple of the alignment. For 8192 bytes taken at once,
    // whole drops from 8192 to 4096 and the last page stays held back.
    if (whole > 0 && _offset + whole >= _totalSize)
        whole -= CF_TRANSFER_ALIGNMENT;
    if (whole == 0)
        return;
    _send(_heldBack.left(whole), _offset);
    _offset += whole;
    _heldBack.remove(0, whole);
}

// To be called once the download is accepted, as this sends the piece that completes the file. Its
// length may be unaligned, its offset is still a multiple of the alignment.
void TransferAligner::finish()
{
    // An empty file, or a second call, has nothing held back and sends nothing.
    if (_heldBack.isEmpty())
        return;
    _send(_heldBack, _offset);
    _offset += _heldBack.size();
    _heldBack.clear();
}

} // namespace CfApiWrapper

} // namespace TWC
