/*
 * Declares a QObject that takes a sync run from startSync to the finished signal. Discovery and
 * propagation live in objects of their own, which the engine holds, while its private slots take
 * in items, progress and results. Settings such as options, limits and discovery style are kept in
 * fields and changed through setters. The bookkeeping methods bring the journal in line with the
 * items of a run and with the disk. Two public statics are shared by all engines in the process,
 * whereas the other state belongs to one engine.
 */
#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"
#include "progressdispatcher.h"
#include "syncfileitem.h"
#include "syncoptions.h"
#include "utility.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <set>

// Declared outside TWC on purpose: a forward declaration inside the namespace would name a
// different, unrelated type.
class ExcludedFiles;

namespace TWC {

class DiscoveryPhase;
class SyncFileStatusTracker;
class SyncJournalDb;
class TarnwickPropagator;
class Vfs;

namespace LocalDiscoveryEnums {
    // Gives the namespace a meta object, which Q_ENUM_NS below needs. The export macro makes that
    // meta object reachable from other libraries that link to this one.
    Q_NAMESPACE_EXPORT(VELDORASYNC_EXPORT)
    enum class LocalDiscoveryStyle {
        FilesystemOnly = 0,
        DatabaseAndFilesystem = 1,
    };
    Q_ENUM_NS(LocalDiscoveryStyle)
}
using LocalDiscoveryEnums::LocalDiscoveryStyle;

// Runs one synchronisation of a local folder with a remote folder at a time.
class VELDORASYNC_EXPORT SyncEngine : public QObject
{
    Q_OBJECT
public:
    // Handed over and stored as one value, so the path, the relative file path and the item are
    // replaced together and never mixed from two requests.
    struct VELDORASYNC_EXPORT SingleItemDiscoveryOptions
    {
        QString discoveryPath;
        QString filePathRelative;
        SyncFileItemPtr discoveryDirItem;
        [[nodiscard]] bool isValid() const;
    };

    enum AnotherSyncNeeded {
        NoFollowUp = 0,
        FollowUpNow = 1,
        FollowUpLater = 2,
    };

    // Builds the propagator of a run; tests script outcomes through it.
    using PropagatorFactory = std::function<QSharedPointer<TarnwickPropagator>(
        AccountPtr, const QString &, const QString &, SyncJournalDb *, QSet<QString> &)>;

    SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &syncOptions, const QString &remotePath,
        SyncJournalDb *journal);
    ~SyncEngine() override;

    [[nodiscard]] bool isSyncRunning() const { return _syncRunning; }
    // Hands out a copy, so changing the result has no effect on the engine; use setSyncOptions to
    // store a changed set.
    [[nodiscard]] SyncOptions syncOptions() const { return _syncOptions; }
    [[nodiscard]] bool ignoreHiddenFiles() const { return _ignoreHiddenFiles; }
    [[nodiscard]] ExcludedFiles &excludedFiles() { return *_excludedFiles; }
    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] SyncJournalDb *journal() const { return _journal; }
    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] ProgressInfo *progressInfo() const { return _progressInfo; }
    [[nodiscard]] SyncFileStatusTracker &syncFileStatusTracker() { return *_syncFileStatusTracker; }
    // The caller shares ownership: a kept copy holds the propagator in memory even after the
    // engine has let go of its own pointer.
    [[nodiscard]] QSharedPointer<TarnwickPropagator> getPropagator() const { return _propagator; }
    [[nodiscard]] const SingleItemDiscoveryOptions &singleItemDiscoveryOptions() const { return _singleItemDiscoveryOptions; }
    [[nodiscard]] AnotherSyncNeeded isAnotherSyncNeeded() const { return _anotherSyncNeeded; }
    [[nodiscard]] LocalDiscoveryStyle lastLocalDiscoveryStyle() const { return _lastLocalDiscoveryStyle; }
    [[nodiscard]] bool shouldDiscoverLocally(const QString &path) const;
    [[nodiscard]] bool wasFileTouched(const QString &fn) const;

    void setPropagatorFactory(PropagatorFactory factory) { _propagatorFactory = std::move(factory); }
    // The touched-file window timer's interval, for tests.
    QTimer &touchedFilesClearTimer() { return _touchedFilesClearTimer; }

    // Static, with the path, journal and Vfs passed in, so a folder can be converted without an
    // engine for it.
    static void switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);
    static void wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);
    // The journal's key for the end of the last run that finished, in milliseconds since the epoch.
    static QString lastSyncEndKey() { return QStringLiteral("last_sync_end_msecs"); }

    // One plain bool for the whole process, not guarded by a lock, so it must be read and written
    // from one thread. An engine notes in _ownsAnySyncRunning that it was the one to set it.
    static bool s_anySyncRunning;
    // Changing this affects each engine in the process, not just one folder.
    static std::chrono::milliseconds minimumFileAgeForUpload;

public Q_SLOTS:
    // Parameter types in slots and signals are spelled with TWC:: because string-based connections
    // and the meta-object system match type names as text.
    void setSingleItemDiscoveryOptions(const TWC::SyncEngine::SingleItemDiscoveryOptions &singleItemDiscoveryOptions);
    void startSync();
    void abort();
    void setNetworkLimits(int upload, int download);
    int uploadLimit() const { return _uploadLimit; }
    int downloadLimit() const { return _downloadLimit; }
    void setSyncOptions(const TWC::SyncOptions &options) { _syncOptions = options; }
    void setIgnoreHiddenFiles(bool ignore) { _ignoreHiddenFiles = ignore; }
    // Takes the paths by value; leaving them out passes an empty set.
    void setLocalDiscoveryOptions(TWC::LocalDiscoveryStyle style, std::set<QString> paths = {});
    // Appends without looking for duplicates, so a path accepted twice is listed twice.
    void addAcceptedInvalidFileName(const QString &filePath) { _acceptedInvalidFileNames.append(filePath); }
    void setLocalDiscoveryEnforceWindowsFileNameCompatibility(bool value) { _enforceWindowsFileNameCompatibility = value; }

Q_SIGNALS:
    void rootEtag(const QByteArray &etag, const QDateTime &time);
    // The list is passed as a non-const reference so that a receiver can edit it in place. That
    // needs a direct connection, as Qt cannot queue such an argument.
    void aboutToPropagate(TWC::SyncFileItemVector &items);
    void itemCompleted(const TWC::SyncFileItemPtr &item, TWC::ErrorCategory category);
    void transmissionProgress(const TWC::ProgressInfo &progress);
    void itemDiscovered(const TWC::SyncFileItemPtr &item);
    void syncError(const QString &message, TWC::ErrorCategory category);
    void addErrorToGui(TWC::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        TWC::ErrorCategory category);
    void finished(bool success);
    void started();
    // The receiver answers by calling f with a bool, which may happen after this signal has
    // returned. _massDeletionGuard tells whether the question is still open by then.
    void aboutToRemoveAllFiles(TWC::SyncFileItem::Direction direction, std::function<void(bool)> f);
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void seenLockedFile(const QString &fileName);
    void lockFileDetected(const QString &lockFile);

private Q_SLOTS:
    void slotFolderDiscovered(bool local, const QString &folder);
    void slotRootEtagReceived(const QByteArray &etag, const QDateTime &time);
    void slotItemDiscovered(const TWC::SyncFileItemPtr &item);
    void slotNewItem(const TWC::SyncFileItemPtr &item);
    void slotItemCompleted(const TWC::SyncFileItemPtr &item, TWC::ErrorCategory category);
    void slotDiscoveryFinished();
    void slotPropagationFinished(TWC::SyncFileItem::Status status);
    void slotProgress(const TWC::SyncFileItem &item, qint64 current);
    void slotCleanPollsJobAborted(const QString &error, TWC::ErrorCategory category);
    void detectFileLock(const TWC::SyncFileItemPtr &item);
    void slotAddTouchedFile(const QString &fn);
    void slotClearTouchedFiles();
    void slotSummaryError(const QString &message);
    void slotInsufficientLocalStorage();
    void slotInsufficientRemoteStorage();
    void slotScheduleFilesDelayedSync();
    void slotUnscheduleFilesDelayedSync();
    void slotCleanupScheduledSyncTimers();
    void remnantReadOnlyFolderDiscovered(const TWC::SyncFileItemPtr &item);

private:
    // Adds a set of paths to a plain QTimer, so one timer can serve several files that fall due
    // close together. It has no Q_OBJECT and relies on the signals of QTimer.
    class ScheduledSyncTimer : public QTimer
    {
    public:
        QSet<QString> files;
    };
    // A delay together with the files that share it, so that they can be given one timer instead
    // of one each.
    struct ScheduledSyncBucket
    {
        qint64 scheduledSyncTimerSecs = 0;
        QStringList files;
    };

    void setupDiscovery();
    void finishSync();
    void finalize(bool success);
    void updateLocalMetadataOnly(const SyncFileItemPtr &item);
    void forgetSwitchesOfPlaceholdersChangedInRun();

    // Bookkeeping
    bool checkErrorBlacklisting(SyncFileItem &item);
    // Changes the items through their shared pointers, so it has to run before the instructions
    // are acted on.
    void restoreOldFiles(SyncFileItemVector &syncItems);
    // Needs _propagator to be set already, because the paths of the temporary files are resolved
    // through it.
    void deleteStaleDownloadInfos(const SyncFileItemVector &syncItems);
    void deleteStaleUploadInfos(const SyncFileItemVector &syncItems);
    // Call it only after checkErrorBlacklisting has gone over the items: it keeps entries by the
    // flag set there, and an unflagged item loses its entry.
    void deleteStaleErrorBlacklistEntries(const SyncFileItemVector &syncItems);
    void deleteStaleFileRecords();
    void conflictRecordMaintenance();
    void caseClashConflictRecordMaintenance();
    // Only schedules folders in the journal, so it has an effect on a run just when called before
    // that run's discovery reads the schedule.
    void processCaseClashConflictsBeforeDiscovery();

    // Delayed re-syncs
    [[nodiscard]] QHash<qint64, ScheduledSyncBucket> groupNeededScheduledSyncRuns(qint64 scheduledSyncTimerSecs) const;
    [[nodiscard]] QSharedPointer<ScheduledSyncTimer> nearbyScheduledSyncTimer(qint64 scheduledSyncTimerSecs,
        qint64 intervalSecs) const;
    void scheduledSyncTimerFired(const QSharedPointer<ScheduledSyncTimer> &timer);

    // Mass deletion and remnants
    bool handleMassDeletion();
    void cancelSyncOrContinue(bool cancel);
    void handleRemnantReadOnlyFolders();

    // Lets the test class reach private slots and fields directly, so renaming those can break
    // tests too.
    friend class TestSyncEngine;

    SyncFileItemVector _runItems;
    AccountPtr _account;
    bool _hasItemsToPropagate = false;
    bool _syncRunning = false;
    // Set when the stored polls were asked before this start; they are not asked twice in a row.
    bool _pollsCleanedUp = false;
    // Set while startSync runs again once the folders an earlier run left locked are settled.
    bool _leftoverLocksSettled = false;
    // Whether this engine set s_anySyncRunning, so that only it clears it.
    bool _ownsAnySyncRunning = false;
    // The bookkeeping code joins relative paths straight onto this, with no separator of its own,
    // so it must end in a slash: "/data/sync/" and "a/b.txt" give "/data/sync/a/b.txt".
    QString _localPath;
    QString _remotePath;
    QByteArray _serverRootEtag;
    SyncJournalDb *_journal;
    // Becomes null by itself when the discovery object is deleted, so test it before use.
    QPointer<DiscoveryPhase> _discoveryPhase;
    QSharedPointer<TarnwickPropagator> _propagator;
    QSet<QString> _bulkUploadExcludedPaths;
    // Paths relative to _localPath. conflictRecordMaintenance adds a journal record for those that
    // have none yet.
    QSet<QString> _conflictFilesSeen;
    ProgressInfo *_progressInfo;
    ExcludedFiles *_excludedFiles;
    SyncFileStatusTracker *_syncFileStatusTracker;
    Utility::StopWatch _stopWatch;
    qint64 _discoveryStartMsecs = 0;
    QSet<QString> _heldPlaceholderRemovals;
    // Cloud Files placeholders this run made stand for another server file, with their records.
    QMap<QString, SyncJournalFileRecord> _placeholdersSwitchedInRun;
    bool _sawUnchangedEntries = false;
    bool _sawRemovals = false;
    bool _ignoreHiddenFiles = false;
    int _uploadLimit = 0;
    int _downloadLimit = 0;
    SyncOptions _syncOptions;
    AnotherSyncNeeded _anotherSyncNeeded = NoFollowUp;
    // Sorted by the moment each timer was started, so the oldest touches come first and can be
    // dropped from the front. A multimap, because several files may be touched at the same moment.
    QMultiMap<QElapsedTimer, QString> _touchedFiles;
    QElapsedTimer _lastFolderProgressUpdate;
    QTimer _touchedFilesClearTimer;
    QSet<QString> _reportedErrorTexts;
    // Kept apart from _localDiscoveryStyle so that the style reported to callers and the one set
    // for discovery can differ.
    LocalDiscoveryStyle _lastLocalDiscoveryStyle = LocalDiscoveryStyle::FilesystemOnly;
    LocalDiscoveryStyle _localDiscoveryStyle = LocalDiscoveryStyle::FilesystemOnly;
    // Being sorted, it keeps paths with a common prefix next to each other: the entries starting
    // with "a/" form one unbroken range.
    std::set<QString> _localDiscoveryPaths;
    QStringList _acceptedInvalidFileNames;
    bool _enforceWindowsFileNameCompatibility = false;
    // Several paths may point to the same timer. This map and _scheduledSyncTimers both share
    // ownership, so a timer stays alive while either still holds it; drop it from both to get rid
    // of it.
    QHash<QString, QSharedPointer<ScheduledSyncTimer>> _delayedSyncTimerOfPath;
    QVector<QSharedPointer<ScheduledSyncTimer>> _scheduledSyncTimers;
    SingleItemDiscoveryOptions _singleItemDiscoveryOptions;
    SyncFileItemVector _remnantReadOnlyFolders;
    QStringList _selectiveSyncBlackList;
    // Lives while the mass-deletion question of this run is open; a late answer finds it gone.
    QPointer<QObject> _massDeletionGuard;
    PropagatorFactory _propagatorFactory;
};

} // namespace TWC
