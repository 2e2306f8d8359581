/*
 * Connects a sync folder to the Cloud Files API: it turns sync items into placeholder operations,
 * reads file states back from attributes and pin states, and runs the downloads that fetch
 * callbacks ask for. A request enters through requestHydration, which checks it against the
 * journal and starts a HydrationJob. The job's end is announced by signal, but the job stays in
 * the shared job list until finalizeHydrationJob takes it out. That list therefore decides whether
 * the folder counts as hydrating, which requests are duplicates and how long stop() waits.
 * Starting must register the sync root before connecting it, and stopping ends the jobs before
 * disconnecting.
 */
#include "vfs_cfapi.h"

#include "account.h"
#include "cfapicallbacks.h"
#include "cfapiwrapper.h"
#include "clientstatusreportingcommon.h"
#include "filesystem.h"
#include "hydrationjob.h"
#include "platform/fileattributes.h"
#include "shellextensions.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "trelm.h"
#include "trelm_vio_local.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>

namespace TWC {

// The default level is info, so the qCDebug lines on pin states and finalizing stay silent until
// debug output is enabled for this category.
Q_LOGGING_CATEGORY(lcCfApi, "quillmere.sync.vfs.cfapi", QtInfoMsg)

using namespace Platform::CloudFiles;

namespace {
// How long stopping waits for the callbacks of running hydrations to end them.
constexpr int stopWaitMs = 10000;

// Registering, connecting and unregistering all take the root in this one form, without a trailing
// slash: "/home/u/Sync/" becomes "/home/u/Sync".
QString nativeRoot(const QString &filesystemPath)
{
    return QDir::toNativeSeparators(Utility::noTrailingSlashPath(filesystemPath));
}

// A file put where a folder stood during the run is not the item the run carried out: its time
// and state are its own, and the next run meets it as a type change.
bool fileReplacedFolder(const SyncFileItem &item, const QString &localPath)
{
    // A path where nothing exists gives false as well, so the callers go on with their normal
    // handling and only a real file in the folder's place is skipped.
    if (!item.isDirectory() || !FileSystem::fileExists(localPath) || FileSystem::isDir(localPath))
        return false;
    qCInfo(lcCfApi) << "Not updating" << localPath << "a file stands there now";
    return true;
}
} // namespace

// hydrationJobs holds each job from scheduling until finalizing, including jobs that have already
// finished. A connectionKey of 0 means not connected. stopping makes requestHydration refuse new
// work until the next start.
struct VfsCfApi::Private {
    QList<HydrationJob *> hydrationJobs;
    CF_CONNECTION_KEY connectionKey = 0;
    bool stopping = false;
};

// Sum of a walk over a subtree. Both flags can be true at once, and both stay false when the
// subtree holds no files.
struct VfsCfApi::HasHydratedDehydrated {
    Optional<PinState> pinState;
    bool hasHydrated = false;
    bool hasDehydrated = false;
};

VfsCfApi::VfsCfApi(QObject *parent)
    : Vfs(parent)
    , d(std::make_unique<Private>())
{
}

VfsCfApi::~VfsCfApi() = default;

Vfs::Mode VfsCfApi::mode() const
{
    return WindowsCfApi;
}

QString VfsCfApi::fileSuffix() const
{
    return QString();
}

void VfsCfApi::startImpl(const VfsSetupParams &params)
{
    d->stopping = false;
    // The result is not checked: the sync root is registered and connected even when the shell
    // handlers could not be set up.
    cfapi::registerShellExtension();

    const QString localPath = nativeRoot(params.filesystemPath);
    const QString accountName = params.account ? params.account->displayName() : QString();
    // Both early returns in this method leave connectionKey at 0, so a later stop() skips the
    // disconnect.
    const auto registered = CfApiWrapper::registerSyncRoot(localPath, params.providerName, params.providerVersion,
        params.alias, params.navigationPaneClsid, params.displayName, accountName);
    if (!registered) {
        qCCritical(lcCfApi) << "Initialization failed, couldn't register sync root:" << registered.error();
        return;
    }
    // The system makes a registered sync root a placeholder folder, whose pin
    // state is the folder's own wish for what lies below.
    if (!CfApiWrapper::findPlaceholderInfo(localPath)) {
        const auto converted = CfApiWrapper::convertToPlaceholder(localPath, 0, 0, QByteArray(), QString());
        if (!converted)
            qCWarning(lcCfApi) << "Couldn't make the sync root a placeholder:" << converted.error();
    }
    const auto connected = CfApiWrapper::connectSyncRoot(localPath, CfApiWrapper::callbackTable(), this);
    if (!connected) {
        qCCritical(lcCfApi) << "Initialization failed, couldn't connect sync root:" << connected.error();
        return;
    }
    d->connectionKey = *connected;
}

void VfsCfApi::stop()
{
    // The callbacks of running hydrations need this thread to end them, and
    // disconnecting waits for the callbacks: they are ended first.
    d->stopping = true;
    // The loop runs over a copy because finalizeHydrationJob removes jobs from the member list,
    // which must not change under the iteration.
    const auto running = d->hydrationJobs;
    for (HydrationJob *job : running)
        job->cancel();
    QElapsedTimer waited;
    waited.start();
    // Cancelling alone does not empty the list; only finalizeHydrationJob does, and calls queued
    // for this thread run only while events are processed. After stopWaitMs the disconnect goes
    // ahead even if jobs are left.
    while (!d->hydrationJobs.isEmpty() && waited.elapsed() < stopWaitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    if (d->connectionKey == 0)
        return;
    // The member is cleared before the call, so a second stop() returns early and a failed
    // disconnect is logged but not repeated.
    CF_CONNECTION_KEY key = d->connectionKey;
    d->connectionKey = 0;
    const auto disconnected = CfApiWrapper::disconnectSyncRoot(std::move(key));
    if (!disconnected) {
        qCCritical(lcCfApi) << "Disconnect failed for" << nativeRoot(params().filesystemPath) << ":"
                            << disconnected.error();
    }
}

void VfsCfApi::unregisterFolder()
{
    const QString localPath = nativeRoot(params().filesystemPath);
    const QString accountName = params().account ? params().account->displayName() : QString();
    const auto unregistered = CfApiWrapper::unregisterSyncRoot(localPath, params().providerName, accountName);
    if (!unregistered)
        qCCritical(lcCfApi) << "Unregistration failed for" << localPath << ":" << unregistered.error();
    // This is asked after unregistering, so that the folder just removed no longer counts. The
    // shell handlers are shared, so they have to stay while another matching sync root is found.
    if (!CfApiWrapper::isAnySyncRoot(params().providerName, accountName))
        cfapi::unregisterShellExtensions();
}

bool VfsCfApi::socketApiPinStateActionsShown() const
{
    return true;
}

// Stays true after the last download has finished, until that job is finalized as well.
bool VfsCfApi::isHydrating() const
{
    return !d->hydrationJobs.isEmpty();
}

// Picks one of four outcomes: a file standing in a folder's place is left alone, a dehydration
// item has its data freed, a plain file or folder becomes a placeholder, and an existing
// placeholder gets new metadata. Dehydration is tested before the placeholder lookup, so such an
// item never reaches the conversion.
Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::updateMetadata(
    const SyncFileItem &item, const QString &filePath, const QString &replacesFile)
{
    const QString localPath = QDir::toNativeSeparators(filePath);
    const QString replacesPath = QDir::toNativeSeparators(replacesFile);
    if (fileReplacedFolder(item, localPath))
        return Vfs::ConvertToPlaceholderResult::Ok;
    if (item._type == ItemTypeVirtualFileDehydration)
        return CfApiWrapper::dehydratePlaceholder(localPath, item._modtime, item._size, item._fileId);
    if (!CfApiWrapper::findPlaceholderInfo(localPath))
        return CfApiWrapper::convertToPlaceholder(localPath, item._modtime, item._size, item._fileId, replacesPath);
    return CfApiWrapper::updatePlaceholderInfo(localPath, item._modtime, item._size, item._fileId, replacesPath);
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::updatePlaceholderMarkInSync(
    const QString &filePath, const QByteArray &fileId)
{
    return CfApiWrapper::updatePlaceholderMarkInSync(filePath, fileId, QString());
}

bool VfsCfApi::isPlaceHolderInSync(const QString &filePath) const
{
    return CfApiWrapper::isPlaceHolderInSync(filePath);
}

Result<void, QString> VfsCfApi::createPlaceholder(const SyncFileItem &item)
{
    // The two parts are joined without a separator, here and in the other methods that build a
    // path this way, so filesystemPath has to end with a slash.
    const QString localPath = QDir::toNativeSeparators(params().filesystemPath + item._file);
    return CfApiWrapper::createPlaceholderInfo(localPath, item._modtime, item._size, item._fileId);
}

Result<void, QString> VfsCfApi::dehydratePlaceholder(const SyncFileItem &item)
{
    const QString localPath = QDir::toNativeSeparators(params().filesystemPath + item._file);
    // A file that cannot be opened ends here with an error, before any attempt to free data.
    if (!CfApiWrapper::handleForPath(localPath)) {
        qCWarning(lcCfApi) << "Couldn't update metadata for non existing file" << localPath;
        return QStringLiteral("Couldn't update metadata");
    }
    // The data is freed only from the file as discovery found it; a newer version on the
    // server changes no more than the placeholder's metadata, which the caller writes next.
    const bool known = item._previousModtime > 0;
    const auto dehydrated = CfApiWrapper::dehydratePlaceholder(localPath, known ? item._previousModtime : item._modtime,
        known ? item._previousSize : item._size, item._fileId);
    if (!dehydrated)
        return dehydrated.error();
    // The caller learns only success or failure; the ConvertToPlaceholderResult of the wrapper is
    // dropped.
    return {};
}

bool VfsCfApi::needsMetadataUpdate(const SyncFileItem &)
{
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::convertToPlaceholder(
    const QString &filename, const SyncFileItem &item, const QString &replacesFile, UpdateMetadataTypes updateType)
{
    const QString localPath = QDir::toNativeSeparators(filename);
    const QString replacesPath = QDir::toNativeSeparators(replacesFile);
    if (fileReplacedFolder(item, localPath))
        return Vfs::ConvertToPlaceholderResult::Ok;
    // A conversion writes time, size and file id whatever updateType says. The flag matters only
    // for an existing placeholder: with FileMetadata its metadata is rewritten, without it the
    // file is just marked in sync.
    if (!CfApiWrapper::findPlaceholderInfo(localPath))
        return CfApiWrapper::convertToPlaceholder(localPath, item._modtime, item._size, item._fileId, replacesPath);
    if (updateType.testFlag(FileMetadata))
        return CfApiWrapper::updatePlaceholderInfo(localPath, item._modtime, item._size, item._fileId, replacesPath);
    return CfApiWrapper::updatePlaceholderMarkInSync(localPath, item._fileId, replacesPath);
}

// The sparse attribute stands for content that is not on disk, the same sign that
// statTypeVirtualFile goes by.
bool VfsCfApi::isDehydratedPlaceholder(const QString &filePath)
{
    return CfApiWrapper::isSparseFile(QDir::toNativeSeparators(filePath));
}

// Returns true only when it has set stat->type itself; on false the type is left as the caller had
// it. metadata_missing is set in either case, for folders too. statData must point to a
// trelm_vio_local_entry_data.
bool VfsCfApi::statTypeVirtualFile(trelm_file_stat_s *stat, void *statData)
{
    auto *entry = static_cast<trelm_vio_local_entry_data *>(statData);
    // The find data of the entry, with the cloud bits the emulation keeps.
    const QString path = QFile::decodeName(entry->folder) + QFile::decodeName(entry->name);
    DWORD attributes = GetFileAttributesW(path);
    // INVALID_FILE_ATTRIBUTES has all bits set, so without this reset an unreadable entry would
    // pass each attribute test below and look like a pinned placeholder.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        attributes = 0;
    const DWORD reparseTag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? IO_REPARSE_TAG_CLOUD : 0;

    // The mask removes the bits in which the numbered cloud tags differ from the base tag. Since
    // the tag above is derived from the attribute, the result follows the reparse point bit.
    const bool hasCloudTag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        && (reparseTag & ~IO_REPARSE_TAG_CLOUD_MASK) == IO_REPARSE_TAG_CLOUD;
    stat->metadata_missing = !hasCloudTag;

    if (S_ISDIR(entry->stat.st_mode)) {
        // A placeholder folder is a plain folder to the reader, not a link.
        if (hasCloudTag)
            entry->attributes &= ~quint32(Platform::FileAttributes::ReparsePoint);
        return false;
    }
    // Sparse is tested before unpinned, because a file without local content has nothing left to
    // free. Sparse and pinned means download, sparse alone means virtual, and unpinned with
    // content present means dehydration.
    if (attributes & FILE_ATTRIBUTE_SPARSE_FILE) {
        stat->type = (attributes & FILE_ATTRIBUTE_PINNED) ? ItemTypeVirtualFileDownload : ItemTypeVirtualFile;
        return true;
    }
    // An excluded file keeps its content even when unpinned: it falls through to false.
    if ((attributes & FILE_ATTRIBUTE_UNPINNED) && !FileSystem::isExcludeFile(QString::fromUtf8(stat->path))) {
        stat->type = ItemTypeVirtualFileDehydration;
        return true;
    }
    return false;
}

bool VfsCfApi::setPinState(const QString &folderPath, PinState state)
{
    qCDebug(lcCfApi) << "setPinState" << folderPath << state;
    const QString localPath = QDir::toNativeSeparators(params().filesystemPath + folderPath);
    // Applies to everything below folderPath as well; an empty folderPath means the sync root
    // itself. The error text of a failure is lost in the conversion to bool.
    return bool(CfApiWrapper::setPinState(localPath, state, CfApiWrapper::Recurse));
}

Optional<PinState> VfsCfApi::pinState(const QString &folderPath)
{
    return pinStateLocal(folderPath);
}

// An empty result means that the path is no placeholder, which is different from a placeholder
// whose state is Inherited or Unspecified. availability() turns the empty result into NoSuchItem.
Optional<PinState> VfsCfApi::pinStateLocal(const QString &folderPath) const
{
    const QString localPath = QDir::toNativeSeparators(params().filesystemPath + folderPath);
    const auto info = CfApiWrapper::findPlaceholderInfo(localPath);
    if (!info) {
        qCDebug(lcCfApi) << "Couldn't find pin state for regular non-placeholder file" << localPath;
        return {};
    }
    return info.pinState();
}

Result<VfsItemAvailability, Vfs::AvailabilityError> VfsCfApi::availability(
    const QString &folderPath, AvailabilityRecursivity recursivity)
{
    const auto basePinState = pinStateLocal(folderPath);
    if (!basePinState)
        return AvailabilityError::NoSuchItem;

    // Without recursion the answer rests on the pin state alone. Whether content is on disk is not
    // looked at, and a state other than the two explicit ones gives Mixed.
    if (recursivity == AvailabilityRecursivity::NotRecursiveAvailability) {
        switch (*basePinState) {
        case PinState::AlwaysLocal:
            return VfsItemAvailability::AlwaysLocal;
        case PinState::OnlineOnly:
            return VfsItemAvailability::OnlineOnly;
        default:
            return VfsItemAvailability::Mixed;
        }
    }

    const auto state = checkHydrationState(folderPath, basePinState);
    const auto is = [&state](PinState pin) { return state.pinState && *state.pinState == pin; };
    // Content decides first and the pin state only refines it: one hydrated and one dehydrated
    // file give Mixed even in a folder pinned AlwaysLocal, while dehydrated files alone give
    // OnlineOnly only if the pin states agree on it.
    if (state.hasHydrated && state.hasDehydrated)
        return VfsItemAvailability::Mixed;
    if (state.hasDehydrated)
        return is(PinState::OnlineOnly) ? VfsItemAvailability::OnlineOnly : VfsItemAvailability::AllDehydrated;
    if (state.hasHydrated)
        return is(PinState::AlwaysLocal) ? VfsItemAvailability::AlwaysLocal : VfsItemAvailability::AllHydrated;
    // Reached when the walk met no files, as in an empty folder, so only the pin state is left to
    // go by.
    if (is(PinState::OnlineOnly))
        return VfsItemAvailability::OnlineOnly;
    if (is(PinState::AlwaysLocal))
        return VfsItemAvailability::AlwaysLocal;
    return VfsItemAvailability::AllDehydrated;
}

// Walks the subtree depth first and carries the pin state from one entry to the next. Inherited
// doubles as the mark for "not uniform": with a base of AlwaysLocal, a child that is OnlineOnly or
// no placeholder turns the result into Inherited. The next existing child is compared with that,
// so its own AlwaysLocal does not restore the old value. Folders add nothing to the two flags;
// only files do.
VfsCfApi::HasHydratedDehydrated VfsCfApi::checkHydrationState(
    const QString &folderPath, const Optional<PinState> &basePinState)
{
    const QString fullPath = params().filesystemPath + folderPath;
    if (!FileSystem::fileExists(fullPath))
        return {};

    const auto own = pinStateLocal(folderPath);
    HasHydratedDehydrated result;
    if (!own && !basePinState)
        result.pinState = {};
    else if (own && basePinState && *own == *basePinState)
        result.pinState = own;
    else
        result.pinState = PinState::Inherited;

    if (FileSystem::isDir(fullPath)) {
        // NoFilter lists hidden entries too, but also "." and "..", which have to be skipped or
        // the recursion would not end.
        const QStringList entries = QDir(fullPath).entryList(QDir::NoFilter, QDir::NoSort);
        for (const QString &name : entries) {
            if (name == QLatin1String(".") || name == QLatin1String(".."))
                continue;
            // At the sync root the child is "a", not "/a", so that joining it to filesystemPath
            // gives a single slash.
            const QString child = folderPath.isEmpty() ? name : folderPath + QLatin1Char('/') + name;
            const auto sub = checkHydrationState(child, result.pinState);
            result.pinState = sub.pinState;
            result.hasHydrated = result.hasHydrated || sub.hasHydrated;
            result.hasDehydrated = result.hasDehydrated || sub.hasDehydrated;
        }
        return result;
    }
    if (isDehydratedPlaceholder(fullPath))
        result.hasDehydrated = true;
    else
        result.hasHydrated = true;
    return result;
}

void VfsCfApi::fileStatusChanged(const QString &, SyncFileStatus) { }

// Each request is answered by exactly one signal, hydrationRequestReady or hydrationRequestFailed,
// so a new return path has to emit one of them too.
void VfsCfApi::requestHydration(const QString &requestId, const QString &path)
{
    qCInfo(lcCfApi) << "Received request to hydrate" << path << requestId;
    const QString root = QDir::toNativeSeparators(params().filesystemPath);
    if (d->stopping || !path.startsWith(root)) {
        qCInfo(lcCfApi) << "Couldn't hydrate, the file is not of this folder or the folder stops" << path;
        emit hydrationRequestFailed(requestId);
        return;
    }
    // The journal knows files by their path below the root, with forward slashes: for root
    // "/home/u/Sync/", "/home/u/Sync/a/b.txt" is looked up as "a/b.txt".
    const QString folderPath = QDir::fromNativeSeparators(path.mid(root.length()));

    SyncJournalFileRecord record;
    if (!params().journal->getFileRecord(folderPath, &record) || !record.isValid()) {
        qCInfo(lcCfApi) << "Couldn't hydrate, did not find file in db";
        emit hydrationRequestFailed(requestId);
        return;
    }
    if (record.isVirtualFile()) {
        scheduleHydrationJob(requestId, folderPath, record);
        return;
    }
    // The disk overrules the journal here. The corrected type is stored before the job starts; if
    // storing fails, control falls through to the failure signal at the end.
    if (isDehydratedPlaceholder(path)) {
        qCWarning(lcCfApi)
            << "Hydration requested for a placeholder file not marked as virtual in local DB. Attempting to fix it...";
        record._type = ItemTypeVirtualFileDownload;
        if (params().journal->setFileRecord(record)) {
            scheduleHydrationJob(requestId, folderPath, record);
            return;
        }
    }
    qCWarning(lcCfApi) << "Couldn't hydrate, the file is not virtual";
    emit hydrationRequestFailed(requestId);
}

void VfsCfApi::scheduleHydrationJob(
    const QString &requestId, const QString &folderPath, const SyncJournalFileRecord &record)
{
    // One job per request id and one per file. A finished job that is not yet finalized still
    // counts, so a new request for its file is refused until then.
    const bool running = std::any_of(d->hydrationJobs.cbegin(), d->hydrationJobs.cend(),
        [&](HydrationJob *job) { return job->requestId() == requestId || job->folderPath() == folderPath; });
    if (running) {
        qCWarning(lcCfApi) << "The OS submitted again a hydration request which is already on-going" << requestId
                           << folderPath;
        emit hydrationRequestFailed(requestId);
        return;
    }

    // Emitted only when the list goes from empty to filled; finalizeHydrationJob emits the
    // matching doneHydrating when it becomes empty again.
    if (d->hydrationJobs.isEmpty())
        emit beginHydrating();

    auto *job = new HydrationJob(this);
    job->setAccount(params().account);
    job->setRemotePath(Utility::noLeadingSlashPath(params().remotePath));
    job->setLocalPath(params().filesystemPath);
    job->setJournal(params().journal);
    job->setRequestId(requestId);
    job->setFolderPath(folderPath);
    job->setIsEncryptedFile(record.isE2eEncrypted());
    job->setE2eMangledName(record.e2eMangledName());
    job->setExpected(record._fileSize, record._etag);
    // Connecting and listing the job come before start(), so that a job that ends at once is still
    // reported and can be found by its id.
    connect(job, &HydrationJob::finished, this, &VfsCfApi::onHydrationJobFinished);
    d->hydrationJobs.append(job);
    job->start();
    emit hydrationRequestReady(requestId);
}

// Gives null for an id that was never scheduled or is already finalized. The job stays owned by
// this object.
HydrationJob *VfsCfApi::findByRequestId(const QString &requestId) const
{
    const auto it = std::find_if(d->hydrationJobs.cbegin(), d->hydrationJobs.cend(),
        [&](HydrationJob *job) { return job->requestId() == requestId; });
    return it == d->hydrationJobs.cend() ? nullptr : *it;
}

void VfsCfApi::cancelHydration(const QString &requestId, const QString &)
{
    HydrationJob *job = findByRequestId(requestId);
    if (!job)
        return;
    qCInfo(lcCfApi) << "Cancel hydration" << job->requestId() << job->folderPath();
    // The job is not removed here; it still has to be finalized like one that ran to its end.
    job->cancel();
}

int VfsCfApi::hydrationJobStatus(const QString &requestId) const
{
    const HydrationJob *job = findByRequestId(requestId);
    // Once a job is finalized its id is unknown and the answer is Error, so the status must be
    // read before that or taken from the return value of finalizeHydrationJob.
    return job ? job->status() : HydrationJob::Error;
}

int VfsCfApi::finalizeHydrationJob(const QString &requestId)
{
    qCDebug(lcCfApi) << "Finalize hydration job" << requestId;
    HydrationJob *job = findByRequestId(requestId);
    if (!job)
        return HydrationJob::Error;
    job->finalize(this);
    d->hydrationJobs.removeAll(job);
    // Deletion is deferred because the job is still read below, and because onHydrationJobFinished
    // may be further up the call stack, using the same job after its signal.
    job->deleteLater();
    if (d->hydrationJobs.isEmpty())
        emit doneHydrating();
    return job->status();
}

// Announces the end first, for success and failure alike, and reports an error only if the job
// left an error text. The job is not taken off the list here.
void VfsCfApi::onHydrationJobFinished(HydrationJob *job)
{
    qCInfo(lcCfApi) << "Hydration job finished" << job->requestId() << job->folderPath() << job->status();
    emit hydrationRequestFinished(job->requestId());
    if (job->errorString().isEmpty())
        return;
    // The account can be null, as startImpl also allows for; the failure signal is emitted either
    // way.
    if (params().account)
        params().account->reportClientStatus(ClientStatusReportingStatus::HydrationFailure);
    emit failureHydrating(job->errorCode(), job->statusCode(), job->errorString(), job->folderPath());
}

} // namespace TWC
