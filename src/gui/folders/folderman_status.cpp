// One state and one tooltip for a group of folders, for the tray icon.
#include "folders/folderman.h"

#include "progressdispatcher.h"
#include "syncengine.h"
#include "utility.h"

namespace TWC {

// A single folder keeps its own detailed status, while several are reduced to flags and then to
// one status. The status and unresolvedConflicts pointers are written at once and must not be
// null. overallProgressInfo may be null and is set only when the list holds exactly one non-null
// folder, so the caller must initialise its pointer. An empty list, or one holding only null
// folders, yields Undefined and no conflicts.
void FolderMan::trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status, bool *unresolvedConflicts,
    ProgressInfo **overallProgressInfo)
{
    *status = SyncResult::Undefined;
    *unresolvedConflicts = false;

    if (folders.size() == 1) {
        Folder *folder = folders.first();
        if (!folder)
            return;
        const SyncResult result = folder->syncResult();
        // Pausing outranks the last result: a paused folder whose last run failed shows Paused,
        // not Error.
        if (folder->syncPaused()) {
            *status = SyncResult::Paused;
        } else {
            // Two results are translated for a lone folder: Undefined becomes Error and Problem
            // becomes Success. The rest pass unchanged, so NotYetStarted or SyncPrepare can reach
            // the caller here, but not from a group.
            switch (result.status()) {
            case SyncResult::Undefined:
                *status = SyncResult::Error;
                break;
            case SyncResult::Problem:
                *status = SyncResult::Success;
                break;
            default:
                *status = result.status();
                break;
            }
        }
        *unresolvedConflicts = result.hasUnresolvedConflicts();
        if (overallProgressInfo)
            *overallProgressInfo = folder->syncEngine().progressInfo();
        return;
    }
    if (folders.isEmpty())
        return;

    bool seenPaused = false;
    bool seenVarious = false;
    bool seenRunning = false;
    bool seenGood = false;
    bool seenError = false;
    for (Folder *folder : folders) {
        // The first failed folder decides; those after it are not looked at.
        if (seenError)
            break;
        if (!folder)
            continue;
        const SyncResult result = folder->syncResult();
        if (folder->syncPaused()) {
            seenPaused = true;
        } else {
            // There is no default, so a status without a case would set no flag. A new status has
            // to join one of these groups to count.
            switch (result.status()) {
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                seenPaused = true;
                break;
            case SyncResult::Undefined:
            case SyncResult::NotYetStarted:
                seenVarious = true;
                break;
            case SyncResult::SyncPrepare:
            case SyncResult::SyncRunning:
                seenRunning = true;
                break;
            case SyncResult::Success:
            case SyncResult::Problem:
                seenGood = true;
                break;
            case SyncResult::Error:
            case SyncResult::SetupError:
                seenError = true;
                break;
            }
        }
        // This stands after the switch so that a failed or paused folder's own conflicts still
        // count.
        if (result.hasUnresolvedConflicts())
            *unresolvedConflicts = true;
    }
    // The order of the tests is the ranking, whatever the order of the list. Success, SyncRunning
    // and Paused together give Paused; Success with NotYetStarted gives Success, because
    // seenVarious counts only when nothing else was seen.
    if (seenError)
        *status = SyncResult::Error;
    else if (seenPaused)
        *status = SyncResult::Paused;
    else if (seenRunning)
        *status = SyncResult::SyncRunning;
    else if (seenGood)
        *status = SyncResult::Success;
    else if (seenVarious)
        *status = SyncResult::Undefined;
}

QString FolderMan::trayTooltipStatusString(
    SyncResult::Status syncStatus, bool hasUnresolvedConflicts, bool paused, ProgressInfo *progress)
{
    QString folderMessage;
    switch (syncStatus) {
    case SyncResult::Undefined:
        folderMessage = tr("Undefined state.");
        break;
    case SyncResult::NotYetStarted:
        folderMessage = tr("Waiting to start syncing.");
        break;
    case SyncResult::SyncPrepare:
        folderMessage = tr("Preparing for sync.");
        break;
    case SyncResult::SyncRunning:
        // Sizes and estimates are used only during propagation. In other phases, or with a null
        // progress, the general text below is used.
        if (progress && progress->status() == ProgressInfo::Propagation) {
            const auto estimate = progress->totalProgress();
            const bool trusted = progress->trustEta();
            const quint64 left = estimate.estimatedEta;
            // Bytes are preferred. With a total size of 0 the text counts files instead, which
            // avoids a message about syncing nothing.
            if (progress->totalSize() != 0) {
                const QString size = Utility::octetsToString(progress->totalSize());
                if (!trusted)
                    folderMessage = tr("Syncing %1").arg(size);
                else if (left != 0)
                    folderMessage = tr("Syncing %1 (%2 left)").arg(size, Utility::durationToDescriptiveString1(left));
                else
                    folderMessage = tr("Syncing %1 (A few seconds left)").arg(size);
            } else {
                const qint64 current = progress->currentFile();
                // The total is never shown below the current number: current 5 with a total of 4
                // reads "5 of 5".
                const qint64 total = std::max(progress->totalFiles(), current);
                if (!trusted)
                    folderMessage = tr("Syncing %1 of %2").arg(current).arg(total);
                else if (left != 0)
                    folderMessage = tr("Syncing %1 of %2 (%3 left)")
                                        .arg(current)
                                        .arg(total)
                                        .arg(Utility::durationToDescriptiveString1(left));
                else
                    folderMessage = tr("Syncing %1 of %2 (A few seconds left)").arg(current).arg(total);
            }
        } else {
            folderMessage = tr("Sync is running.");
        }
        break;
    case SyncResult::SyncAbortRequested:
        folderMessage = tr("Sync request was cancelled.");
        break;
    case SyncResult::Success:
    case SyncResult::Problem:
        folderMessage
            = hasUnresolvedConflicts ? tr("Sync finished with unresolved conflicts.") : tr("Last sync was successful.");
        break;
    // An error gets no text here, so the result is an empty string unless the pause note is added
    // below.
    case SyncResult::Error:
        break;
    case SyncResult::SetupError:
        folderMessage = tr("Setup error.");
        break;
    case SyncResult::Paused:
        folderMessage = tr("Sync is paused.");
        break;
    }
    // The note wraps the finished message, for example "Last sync was successful. (Sync is
    // paused)", so this has to come after the switch.
    if (paused)
        folderMessage = tr("%1 (Sync is paused)").arg(folderMessage);
    return folderMessage;
}

} // namespace TWC
