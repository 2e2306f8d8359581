#include "vfs_suffix.h"

#include "filesystem.h"
#include "platform/confinedpath.h"
#include "propagatedownload.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "trelm.h"
#include "trelm_vio_local.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcVfsSuffix, "quillmere.sync.vfs.suffix", QtInfoMsg)

namespace {
    const QString suffix = QStringLiteral(".Veldora_virtual");

    QString invalidModtimeText()
    {
        return VfsSuffix::tr("Error updating metadata due to invalid modification time");
    }
}

VfsSuffix::VfsSuffix(QObject *parent)
    : Vfs(parent)
{
}

VfsSuffix::~VfsSuffix() = default;

Vfs::Mode VfsSuffix::mode() const
{
    return WithSuffix;
}

QString VfsSuffix::fileSuffix() const
{
    return suffix;
}

void VfsSuffix::stop() { }

void VfsSuffix::unregisterFolder() { }

bool VfsSuffix::socketApiPinStateActionsShown() const
{
    return true;
}

bool VfsSuffix::isHydrating() const
{
    return false;
}

void VfsSuffix::startImpl(const VfsSetupParams &params)
{
    // Rows of a placeholder name that are not placeholders come from a bad earlier
    // run; they would stand for a file that does not exist.
    QStringList stale;
    const bool listed = params.journal->getFilesBelowPath(QByteArray(), [&stale](const SyncJournalFileRecord &record) {
        if (record.path().endsWith(suffix) && record._type != ItemTypeVirtualFile
            && record._type != ItemTypeVirtualFileDownload)
            stale.append(record.path());
    });
    if (!listed) {
        qCWarning(lcVfsSuffix) << "Could not get files below path \"\" from local DB";
        return;
    }
    for (const QString &path : std::as_const(stale)) {
        if (!params.journal->deleteFileRecord(path))
            qCWarning(lcVfsSuffix) << "Failed to delete file record from local DB" << path;
    }
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::updateMetadata(
    const SyncFileItem &item, const QString &filePath, const QString &)
{
    if (item._modtime <= 0)
        return invalidModtimeText();
    qCDebug(lcVfsSuffix) << "setModTime" << filePath << item._modtime;
    // A placeholder whose time could not be set (say its folder was swapped for a link) is not
    // up to date: the journal must keep the old state so that the next run tries again.
    if (!FileSystem::setModTime(params().filesystemPath, filePath, item._modtime))
        return VfsSuffix::tr("Could not update the placeholder %1").arg(filePath);
    return ConvertToPlaceholderResult::Ok;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::updatePlaceholderMarkInSync(
    const QString &, const QByteArray &)
{
    // A suffix placeholder carries no in-sync mark, so there is nothing that could fail.
    return ConvertToPlaceholderResult::Ok;
}

bool VfsSuffix::isPlaceHolderInSync(const QString &) const
{
    return true;
}

Result<void, QString> VfsSuffix::createPlaceholder(const SyncFileItem &item)
{
    if (item._modtime <= 0)
        return invalidModtimeText();

    const QString path = params().filesystemPath + item._file;
    if (!path.endsWith(suffix)) {
        qCCritical(lcVfsSuffix) << "ENFORCE(FAILING): vfs file isn't ending with suffix" << path;
        return QStringLiteral("vfs file isn't ending with suffix");
    }

    // A real file of that name is kept unless it is the very file the item describes.
    const QString taken = tr("Cannot create a placeholder because a file with the placeholder name already exist");
    if (FileSystem::fileExists(path) && FileSystem::getSize(path) > 1
        && !FileSystem::verifyFileUnchanged(path, item._size, item._modtime)) {
        return taken;
    }
    // Only the entry the run saw at that name (its device tells) may be replaced. Where it saw
    // nothing, whatever stands there now is the user's: another placeholder moved there meanwhile
    // stands for a file of its own, which only the next run can tell.
    Platform::ConfinedPath::Seen seen;
    seen.device = item._device;
    seen.inode = item._inode;
    const auto existing = item._device != 0 ? Platform::ConfinedPath::Existing::Replace
                                            : Platform::ConfinedPath::Existing::Keep;

    // Written beside and moved into place, so that a crash leaves either the old file or the
    // whole placeholder, never an empty file of the placeholder's name.
    // Never through a link: a folder swapped for one must not get the placeholder.
    const QString temporary = createDownloadTmpFileName(path);
    QFile file(temporary);
    QString openError;
    if (!Platform::ConfinedPath::openForWriting(
            params().filesystemPath, &file, QIODevice::WriteOnly | QIODevice::NewOnly, &openError))
        return openError;
    if (file.write(" ") != 1) {
        const QString error = file.errorString();
        file.close();
        FileSystem::removeBelowRoot(params().filesystemPath, temporary);
        return error;
    }
    file.close();
    qCDebug(lcVfsSuffix) << "setModTime" << path << item._modtime;
    FileSystem::setModTime(params().filesystemPath, temporary, item._modtime);
    QString error;
    const auto renamed = Platform::ConfinedPath::renameChecked(params().filesystemPath, temporary, path, existing,
        nullptr, item._device != 0 ? &seen : nullptr, &error);
    if (renamed != Platform::ConfinedPath::Outcome::Done) {
        FileSystem::removeBelowRoot(params().filesystemPath, temporary);
        return QFileInfo(path).exists() || QFileInfo(path).isSymLink() ? taken : error;
    }
    return {};
}

Result<void, QString> VfsSuffix::dehydratePlaceholder(const SyncFileItem &item)
{
    const QString hydratedPath = params().filesystemPath + item._file;
    const bool removesFile = item._file != item._renameTarget;
    if (removesFile && FileSystem::fileExists(hydratedPath)) {
        // Only content the last sync left may go: anything written since exists nowhere else.
        const QString recordPath = item._originalPath.isEmpty() ? item._file : item._originalPath;
        SyncJournalFileRecord record;
        if (!params().journal->getFileRecord(recordPath, &record) || !record.isValid()
            || !FileSystem::verifyFileUnchanged(hydratedPath, record._fileSize, record._modtime)) {
            qCInfo(lcVfsSuffix) << "not dehydrating a file changed since the last sync" << hydratedPath;
            return tr("The file %1 changed since the last sync and stays as it is").arg(item._file);
        }
    }

    SyncFileItem virtualItem(item);
    virtualItem._file = item._renameTarget;
    // What the run saw is the hydrated file; at another name, the placeholder takes a free place.
    if (removesFile) {
        virtualItem._device = 0;
        virtualItem._inode = 0;
    }
    const auto created = createPlaceholder(virtualItem);
    if (!created)
        return created;

    QString removeError;
    if (removesFile && FileSystem::fileExists(hydratedPath)
        && !FileSystem::removeBelowRoot(params().filesystemPath, hydratedPath, &removeError))
        return removeError;

    // The pin state moves with the name; an explicit "always available" would
    // download the file again at once.
    const Optional<PinState> pin = params().journal->internalPinStates().rawForPath(item._file.toUtf8());
    if (pin && *pin != PinState::Inherited) {
        setPinState(item._renameTarget, *pin);
        setPinState(item._file, PinState::Inherited);
    }
    const Optional<PinState> targetPin = pinState(item._renameTarget);
    if (targetPin && *targetPin == PinState::AlwaysLocal)
        setPinState(item._renameTarget, PinState::Unspecified);
    return {};
}

bool VfsSuffix::needsMetadataUpdate(const SyncFileItem &)
{
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::convertToPlaceholder(
    const QString &filename, const SyncFileItem &item, const QString &, UpdateMetadataTypes updateType)
{
    // A hydrated file is a plain file in this mode; there is nothing to convert. A placeholder
    // carries the server file's time, which a record written for a new server version changes.
    if ((updateType & FileMetadata) && item._modtime > 0 && isDehydratedPlaceholder(filename)
        && FileSystem::getModTime(filename) != item._modtime) {
        qCDebug(lcVfsSuffix) << "setModTime" << filename << item._modtime;
        if (!FileSystem::setModTime(params().filesystemPath, filename, item._modtime)) {
            qCWarning(lcVfsSuffix) << "Could not update the time of the placeholder" << filename;
            return ConvertToPlaceholderResult::Error;
        }
    }
    return ConvertToPlaceholderResult::Ok;
}

bool VfsSuffix::isDehydratedPlaceholder(const QString &filePath)
{
    return filePath.endsWith(suffix) && FileSystem::fileExists(filePath) && FileSystem::getSize(filePath) == 1;
}

bool VfsSuffix::statTypeVirtualFile(trelm_file_stat_s *stat, void *statData)
{
    if (!QString::fromUtf8(stat->path).endsWith(suffix))
        return false;
    // A folder or link of that name is the user's, with content of its own: never a placeholder.
    if (const auto *entry = static_cast<const trelm_vio_local_entry_data *>(statData);
        entry && !S_ISREG(entry->stat.st_mode))
        return false;
    stat->type = ItemTypeVirtualFile;
    return true;
}

bool VfsSuffix::setPinState(const QString &folderPath, PinState state)
{
    qCDebug(lcVfsSuffix) << "setPinState" << folderPath << state;
    return setPinStateInDb(folderPath, state);
}

Optional<PinState> VfsSuffix::pinState(const QString &folderPath)
{
    return pinStateInDb(folderPath);
}

Result<VfsItemAvailability, Vfs::AvailabilityError> VfsSuffix::availability(
    const QString &folderPath, AvailabilityRecursivity)
{
    return availabilityInDb(folderPath);
}

void VfsSuffix::fileStatusChanged(const QString &, SyncFileStatus) { }

} // namespace TWC
