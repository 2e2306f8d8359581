// The progress and status texts of the top rows, from the folders' progress
// reports and sync-state changes.
#include "settings/folderstatusmodel.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "progressdispatcher.h"
#include "utility.h"

#include <QWidget>

#include <cmath>

namespace TWC {

void FolderStatusModel::slotSetProgress(const ProgressInfo &progress)
{
    // A hidden page costs nothing.
    auto *page = qobject_cast<QWidget *>(QObject::parent());
    if (!page || !page->isVisible())
        return;
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder)
        return;
    const int row = topRowOf(folder);
    if (row < 0)
        return;

    if (progress.status() == ProgressInfo::Starting)
        _etaShown = false;

    static const QList<int> roles = { ItemTextRole, WarningCountRole, Qt::ToolTipRole };
    ProgressTexts &texts = _folders[row]->_progressTexts;
    // Reports come many times a second and most leave the texts as they were;
    // each announcement makes the view measure and repaint the card.
    const ProgressTexts before = texts;
    const auto announce = [&] {
        if (texts != before)
            announceTopRow(row, roles);
    };

    if (progress.status() == ProgressInfo::Discovery) {
        if (!progress._folderBeingListedOnServer.isEmpty()) {
            texts._overallText = tr("Checking for changes in remote \"%1\"").arg(progress._folderBeingListedOnServer);
            announce();
            return;
        }
        if (!progress._folderBeingListedLocally.isEmpty()) {
            texts._overallText = tr("Checking for changes in local \"%1\"").arg(progress._folderBeingListedLocally);
            announce();
            return;
        }
    }
    if (progress.status() == ProgressInfo::Reconcile) {
        texts._overallText = tr("Syncing local and remote changes");
        announce();
        return;
    }

    if (!progress._lastFinishedItem.isEmpty() && Progress::isWarningKind(progress._lastFinishedItem._status))
        texts._warnings++;

    // The biggest size-dependent item in flight is the one to show; at most two names.
    const SyncFileItem *current = &progress._lastFinishedItem;
    qint64 currentProgress = -1;
    qint64 biggestSize = 0;
    qint64 uploadRate = 0;
    qint64 downloadRate = 0;
    QStringList names;
    for (auto it = progress._itemsInFlight.cbegin(); it != progress._itemsInFlight.cend(); ++it) {
        const SyncFileItem &item = it->_item;
        if (currentProgress == -1 || (ProgressInfo::isSizeDependent(item) && item._size > biggestSize)) {
            current = &item;
            currentProgress = it->_progress.completed();
            biggestSize = item._size;
        }
        const qint64 rate = progress.fileProgress(item).estimatedBandwidth;
        if (item._direction == SyncFileItem::Up)
            uploadRate += rate;
        else
            downloadRate += rate;
        if (names.size() < 2) {
            const QStringView fileName = QStringView(item._file).mid(item._file.lastIndexOf(QLatin1Char('/')) + 1);
            names.append(QLatin1Char('"') + fileName + QLatin1Char('"'));
        }
    }

    const QString kind = Progress::asActionString(*current);
    QString itemText;
    if (!ProgressInfo::isSizeDependent(*current)) {
        if (!kind.isEmpty())
            itemText = tr("%1 %2").arg(kind, current->_file);
    } else if (uploadRate != 0 || downloadRate != 0) {
        itemText = tr("%1 %2 …").arg(kind, names.join(QStringLiteral(", ")));
        if (downloadRate > 0)
            itemText += tr(", ") + tr("Download %1/s").arg(Utility::octetsToString(downloadRate));
        if (uploadRate > 0)
            itemText += tr(", ") + tr("Upload %1/s").arg(Utility::octetsToString(uploadRate));
    } else {
        itemText = tr("%1 %2 (%3 of %4)")
                       .arg(kind, current->_file,
                           Utility::octetsToString(currentProgress == -1 ? current->_size : currentProgress),
                           Utility::octetsToString(current->_size));
    }
    texts._itemText = itemText;

    const qint64 completedSize = progress.completedSize();
    const qint64 currentFile = progress.currentFile();
    const qint64 totalFiles = qMax(currentFile, progress.totalFiles());
    const qint64 totalSize = qMax(completedSize, progress.totalSize());
    QString overallText;
    if (totalSize > 0 && completedSize > 0) {
        const QString s1 = Utility::octetsToString(completedSize);
        const QString s2 = Utility::octetsToString(totalSize);
        const quint64 eta = progress.totalProgress().estimatedEta;
        if (progress.trustEta() && (eta != 0 || _etaShown)) {
            _etaShown = true;
            if (eta != 0)
                overallText = tr("%5 left, %1 of %2, file %3 of %4")
                                  .arg(s1, s2, QString::number(currentFile), QString::number(totalFiles),
                                      Utility::durationToDescriptiveString1(eta));
            else
                overallText = tr("A few seconds left, %1 of %2, file %3 of %4")
                                  .arg(s1, s2, QString::number(currentFile), QString::number(totalFiles));
        } else {
            overallText = tr("%1 of %2, file %3 of %4")
                              .arg(s1, s2, QString::number(currentFile), QString::number(totalFiles));
        }
    } else if (totalFiles > 0 && currentFile > 0) {
        overallText = tr("File %1 of %2").arg(QString::number(currentFile), QString::number(totalFiles));
    }
    texts._overallText = overallText;

    // Each file counts as one byte, so that deletions and renames move the bar.
    int percent = 0;
    if (totalFiles >= 1) {
        const double done = double(progress.completedFiles() + completedSize);
        const double all = double(totalFiles + totalSize);
        percent = int(qBound(0.0, std::round(done / all * 100.0), 100.0));
    }
    texts._percent = percent;

    announce();
}

void FolderStatusModel::slotFolderSyncStateChange(Folder *f)
{
    if (!f)
        return;
    const int row = topRowOf(f);
    if (row < 0)
        return;

    _unsupportedConfiguration.remove(f);
    const SyncResult::Status status = f->syncResult().status();
    ProgressTexts &texts = _folders[row]->_progressTexts;
    if (!f->canSync() || status == SyncResult::Success || status == SyncResult::Problem
        || status == SyncResult::Error) {
        texts = {};
    } else if (status == SyncResult::NotYetStarted) {
        FolderMan *folderMan = FolderMan::instance();
        int pos = folderMan ? int(folderMan->scheduleQueue().indexOf(f)) : -1;
        if (folderMan) {
            for (Folder *other : folderMan->map()) {
                if (other != f && other->isBusy())
                    ++pos;
            }
        }
        texts = {};
        if (pos > 0)
            texts._overallText = tr("Waiting for %n other folder(s) …", "", pos);
        else
            texts._overallText = tr("About to start syncing");
    } else if (status == SyncResult::SyncPrepare) {
        texts = {};
        texts._overallText = tr("Preparing to sync …");
    }

    for (int r = 0; r < int(_folders.size()); ++r) {
        if (_folders[r]->_syncFolder == f)
            announceTopRow(r);
    }

    if (f->syncResult().folderStructureWasChanged() && (status == SyncResult::Success || status == SyncResult::Problem))
        reloadSubFolders(index(row));
}

void FolderStatusModel::slotFolderScheduleQueueChanged()
{
    FolderMan *folderMan = FolderMan::instance();
    if (!folderMan)
        return;
    for (Folder *folder : folderMan->map())
        slotFolderSyncStateChange(folder);
}

} // namespace TWC
