// Listing a row's sub-folders from the server, and writing the check states
// back to the journal's selective-sync lists.
#include "settings/folderstatusmodel.h"

#include "account.h"
#include "accountstate.h"
#include "asserts.h"
#include "clientsideencryption.h"
#include "davnamespaces.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "settings/folderstatusmodel_p.h"
#include "networkjobs.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QNetworkReply>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <set>

namespace TWC {

namespace {
    // Runs the sub-folder listings and stores the user's choice of folders. fetchMore starts a job
    // for one row; the two gather slots collect properties on that job, and then
    // slotUpdateDirectories turns the listed paths into child records, or
    // slotLscolFinishedWithError leaves a notice row. These last two find their row again through
    // a persistent index kept on the job. slotApplySelectiveSync and the two slots for pending big
    // folders change the lists in the journal and call resetFolders last, so that the tree is
    // rebuilt from what was stored.
    const char parentIndexProperty[] = "tw_parentIndex";
    // The gathered values are kept on the job and not in the model, so that listings running at
    // the same time do not mix.
    const char permissionMapProperty[] = "tw_permissionMap";
    const char encryptionMapProperty[] = "qm_encryptionMap";

    // Every entry below a folder; the sync folder itself ("/") holds them all.
    QStringList entriesBelow(const QStringList &list, const QString &relativePath)
    {
        // Entries such as "Photos/" have no leading slash and would fail the prefix test against
        // "/". For other folders the closing slash keeps the test exact: "Photos/" takes itself
        // and "Photos/2020/" but not "Photos2/".
        if (relativePath == QLatin1String("/"))
            return list;
        QStringList result;
        for (const QString &entry : list) {
            if (entry.startsWith(relativePath))
                result.append(entry);
        }
        return result;
    }

    QSet<QString> toSet(const QStringList &list) { return QSet<QString>(list.cbegin(), list.cend()); }

    // The letters the server uses for permissions.
    bool isPermissionText(const QString &text)
    {
        static const QString letters = QStringLiteral("GWDNVCKRSMm");
        // An empty text passes, which is what an entry without the property has.
        return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return letters.contains(c); });
    }

    // sender() is protected in QObject, so the slots pass its result in. The answer is null when
    // the slot was not called through a listing job's signal.
    LsColJob *senderJob(QObject *sender)
    {
        auto *job = qobject_cast<LsColJob *>(sender);
        TWC_ASSERT(job);
        return job;
    }
}

// Removes one slash at most, and turns "/" into an empty string.
QString FolderStatusModel::withoutTrailingSlash(const QString &path)
{
    if (path.endsWith(QLatin1Char('/')))
        return path.chopped(1);
    return path;
}

// Views ask this on their own, so a failed row has to say no, or they would repeat the request
// unasked. While rows are being removed the answer is no as well, even for an unlisted row.
bool FolderStatusModel::canFetchMore(const QModelIndex &parent) const
{
    if (!_ownerAccount || _ownerAccount->state() != AccountState::Connected || _removingRows)
        return false;
    const SubFolderInfo *record = recordForIndex(parent);
    return record && !record->_listed && !record->_fetchingJob && !record->_listingFailed;
}

// Starts the listing and returns; the children are added when the reply arrives. Unlike
// canFetchMore, it asks only for an account and not for a connected one.
void FolderStatusModel::fetchMore(const QModelIndex &parent)
{
    SubFolderInfo *record = recordForIndex(parent);
    // A failed row keeps its error until it is reset (reloadSubFolders clears it first).
    if (!record || record->_listed || record->_fetchingJob || record->_listingFailed || !_ownerAccount
        || !record->_syncFolder || _removingRows)
        return;
    // Takes away any row left below the parent, since slotUpdateDirectories expects a record
    // without children.
    record->clearChildren(this, parent);

    QString path = record->_syncFolder->remotePathTrailingSlash();
    // The server knows an encrypted folder by its mangled path. With the remote folder "/Docs/",
    // the request for "Photos/" goes to "/Docs/Photos/", while the one for the top row, whose path
    // is "/", stays at "/Docs/" without a second slash.
    const QString below = record->_encrypted && !record->_mangledPath.isEmpty() ? record->_mangledPath
                                                                                : record->_relativePath;
    if (below != QLatin1String("/"))
        path += below;

    auto *job = new LsColJob(_ownerAccount->account(), path);
    // Set before the job starts: from here on, another fetchMore for the same row does nothing.
    record->_fetchingJob = job;
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral(TW_DAV_NAMESPACE ":size"),
        QByteArrayLiteral(TW_DAV_NAMESPACE ":permissions"), QByteArrayLiteral(QM_DAV_NAMESPACE ":is-mount-root"),
        QByteArrayLiteral(TW_DAV_NAMESPACE ":fileid"), QByteArrayLiteral(QM_DAV_NAMESPACE ":is-encrypted") });
    job->setTimeout(_listingTimeoutMs);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderStatusModel::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderStatusModel::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherPermissions);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherEncryptionStatus);
    job->start();

    // Rows may change before the reply comes, so the job keeps a persistent index. It turns
    // invalid when its row is removed or the model is reset, and the slots then drop the reply.
    const QPersistentModelIndex persistent(parent);
    job->setProperty(parentIndexProperty, QVariant::fromValue(persistent));
    _listingStarts[persistent].start();
    QTimer::singleShot(_noticeDelayMs, this, &FolderStatusModel::slotShowFetchProgress);
}

// A listing arms one timer, but each call looks at all the listings noted. With the default delay
// of 1000 ms and threshold of 800 ms, if A starts at 0 and B at 500, the call at 1000 shows the
// notice for A and leaves B, which has run for 500 ms; the call at 1500 handles B.
void FolderStatusModel::slotShowFetchProgress()
{
    for (auto it = _listingStarts.begin(); it != _listingStarts.end();) {
        if (it.value().elapsed() <= _noticeThresholdMs) {
            ++it;
            continue;
        }
        const QModelIndex index = it.key();
        SubFolderInfo *record = recordForIndex(index);
        // A listing that has ended by now has no job any more and gets no notice, but its entry is
        // erased all the same.
        if (record && record->_fetchingJob) {
            // There is one notice row at most. If a label is already shown, another insertion
            // would announce a row that rowCount does not report.
            if (!record->hasLabel()) {
                beginInsertRows(index, 0, 0);
                record->_fetchingShown = true;
                endInsertRows();
            } else {
                record->_fetchingShown = true;
            }
        }
        it = _listingStarts.erase(it);
    }
}

void FolderStatusModel::gatherProperty(const char *mapName, const QString &href, const QString &value)
{
    QObject *job = sender();
    if (!job)
        return;
    // slotUpdateDirectories looks the values up by paths without a trailing slash, so a key that
    // ends in one would not be found.
    if (Q_UNLIKELY(href.endsWith(QLatin1Char('/'))))
        qCritical("ASSERT: \"%s\" in file %s, line %d with message: %s", "!href.endsWith(QLatin1Char('/'))", __FILE__,
            __LINE__, "LsColXMLParser::parse should remove the trailing slash before calling us.");
    QVariantMap map = job->property(mapName).toMap();
    // Dropping the stored copy leaves this map as the sole owner of its data. Qt containers share
    // data until one is written to, so the insertion would otherwise copy the whole map for each
    // entry.
    job->setProperty(mapName, QVariant());
    map.insert(href, value);
    job->setProperty(mapName, map);
}

// Entries without the property are left out, and slotUpdateDirectories then reads an empty text
// for them.
void FolderStatusModel::slotGatherPermissions(const QString &name, const QMap<QString, QString> &properties)
{
    const auto it = properties.constFind(QStringLiteral("permissions"));
    if (it != properties.cend())
        gatherProperty(permissionMapProperty, name, it.value());
}

void FolderStatusModel::slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties)
{
    const auto it = properties.constFind(QStringLiteral("is-encrypted"));
    if (it != properties.cend())
        gatherProperty(encryptionMapProperty, href, it.value());
}

// Builds the child records aside in newSubs and inserts them in one step. The parent's state and
// the journal decide the check states, and undecided entries left over at the end are struck from
// the journal.
void FolderStatusModel::slotUpdateDirectories(const QStringList &list)
{
    LsColJob *job = senderJob(sender());
    if (!job)
        return;
    const QModelIndex index = job->property(parentIndexProperty).value<QPersistentModelIndex>();
    SubFolderInfo *parentInfo = recordForIndex(index);
    if (!parentInfo)
        return;
    TWC_ASSERT(parentInfo->_fetchingJob == job);
    TWC_ASSERT(parentInfo->_subs.empty());

    removeChildRows(*parentInfo, index); // the notice row, if one is shown
    parentInfo->_listingError.clear();
    parentInfo->_fetchingJob.clear();
    // The row counts as listed before the journal is read. If that read fails, the row stays
    // listed without children, and collectBlackList then keeps the old entries below it instead of
    // dropping them.
    parentInfo->_listed = true;

    Folder *folder = parentInfo->_syncFolder;
    const QString prefix = Utility::trailingSlashPath(folder->remoteUrl().path(QUrl::FullyDecoded));

    SyncJournalDb &journal = folder->journalDb();
    bool ok1 = true;
    bool ok2 = true;
    QStringList selectiveSyncBlackList;
    // Only a partial parent needs the blacklist; below a checked or unchecked one the children
    // take over its state.
    if (parentInfo->_checkState == Qt::PartiallyChecked)
        selectiveSyncBlackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok1);
    QStringList selectiveSyncUndecidedList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok2);
    if (!ok1 || !ok2) {
        qCWarning(lcFolderStatus) << "Could not retrieve selective sync info from journal";
        return;
    }

    // The entries below this folder; the folder's own entry is no child of it, and
    // listing its children must not take it off the list.
    std::set<QString> undecided;
    for (const QString &entry : std::as_const(selectiveSyncUndecidedList)) {
        if (parentInfo->_relativePath == QLatin1String("/")
            || (entry.startsWith(parentInfo->_relativePath) && entry != parentInfo->_relativePath))
            undecided.insert(entry);
    }

    const QVariantMap permissionMap = job->property(permissionMapProperty).toMap();
    const QVariantMap encryptionMap = job->property(encryptionMapProperty).toMap();

    QStringList sortedSubfolders = list;
    // A listing names the listed folder itself first. That entry has to go before the sort, which
    // could move it in among the children.
    if (!sortedSubfolders.isEmpty())
        sortedSubfolders.removeFirst();
    Utility::sortFilenames(sortedSubfolders);

    // Where the server keeps the listed folder's entries, relative to the sync folder:
    // a depth-1 listing holds direct children of it and nothing else.
    const QString listedPath = parentInfo->_encrypted && !parentInfo->_mangledPath.isEmpty()
        ? Utility::trailingSlashPath(parentInfo->_mangledPath)
        : parentInfo->_relativePath;
    // Paths relative to the sync folder have no leading slash, so the prefix for the top row has
    // to be empty and not "/".
    const QString childPrefix = listedPath == QLatin1String("/") ? QString() : listedPath;

    SubFolderList newSubs;
    QList<int> undecidedIndexes;
    QSet<QString> seen;
    ClientSideEncryption *e2e = _ownerAccount->account()->e2e();
    for (const QString &path : std::as_const(sortedSubfolders)) {
        if (!path.startsWith(prefix)) {
            qCWarning(lcFolderStatus) << "Skipping listed folder outside of" << prefix << ":" << path;
            continue;
        }
        // With the prefix "/dav/Docs/" and "Photos/" being listed, "/dav/Docs/Photos/2020/" gives
        // the relative path "Photos/2020/" and the name "2020". A deeper path would give a name
        // like "2020/May", and the slash in it gets the entry skipped.
        const QString relative = path.mid(prefix.size());
        const QString name = withoutTrailingSlash(relative).mid(childPrefix.size());
        if (relative.isEmpty() || !relative.startsWith(childPrefix) || name.isEmpty()
            || name.contains(QLatin1Char('/'))) {
            qCWarning(lcFolderStatus) << "Skipping listed folder that is no direct child of" << listedPath << ":"
                                      << path;
            continue;
        }
        if (seen.contains(withoutTrailingSlash(relative))) {
            qCWarning(lcFolderStatus) << "Skipping folder listed twice:" << path;
            continue;
        }
        seen.insert(withoutTrailingSlash(relative));
        if (folder->isFileExcludedRelative(relative))
            continue;

        auto info = std::make_unique<SubFolderInfo>();
        info->_syncFolder = folder;
        info->_pathIdx = parentInfo->_pathIdx;
        // The row number is the count of records accepted so far, not the position in the list:
        // skipped entries take no row, and parent() relies on these numbers matching _subs.
        info->_pathIdx.append(int(newSubs.size()));
        const QString entryKey = withoutTrailingSlash(path);
        const QString permissions = permissionMap.value(entryKey).toString();
        if (!isPermissionText(permissions))
            qCWarning(lcFolderStatus) << "Unexpected permissions" << permissions << "of" << path;
        info->_onExternalStorage = permissions.contains(QLatin1Char('M'));
        // A missing property counts as not encrypted and causes no warning; a value other than 0
        // or 1 does.
        const auto encryption = encryptionMap.constFind(entryKey);
        const QString encrypted = encryption != encryptionMap.cend() ? encryption->toString() : QString();
        if (encryption != encryptionMap.cend() && encrypted != QLatin1String("0") && encrypted != QLatin1String("1"))
            qCWarning(lcFolderStatus) << "Unexpected is-encrypted value" << encrypted << "of" << path;
        info->_encrypted = encrypted == QLatin1String("1");
        // True while the encryption is not initialized. e2eInitializationFinished lists the
        // folders again, which works the flag out anew.
        info->_undecryptable = info->_encrypted && e2e && !e2e->isInitialized();
        info->_relativePath = relative;
        info->_checkState = Qt::Checked;

        SyncJournalFileRecord rec;
        if (!journal.getFileRecordByE2eMangledName(withoutTrailingSlash(relative), &rec))
            qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB"
                                      << withoutTrailingSlash(relative);
        if (rec.isValid()) {
            info->_displayName = withoutTrailingSlash(rec.path()).section(QLatin1Char('/'), -1);
            // From here on the journal's readable path serves the selective-sync lists and the
            // local path, while the server's path is kept for listing this folder later.
            if (rec.isE2eEncrypted() && !rec.e2eMangledName().isEmpty()) {
                info->_mangledPath = relative;
                info->_relativePath = rec.path();
            }
        } else {
            info->_displayName = withoutTrailingSlash(relative).section(QLatin1Char('/'), -1);
        }
        // The closing slash keeps the prefix tests below exact: "Photos/" does not match
        // "Photos2/".
        info->_relativePath = Utility::trailingSlashPath(info->_relativePath);

        const auto extra = job->_folderInfos.constFind(path);
        if (extra != job->_folderInfos.cend()) {
            info->_remoteFileId = extra->fileId;
            info->_sizeBytes = extra->size;
            // The value -1 stands for an unknown size; anything below it is reduced to that.
            if (info->_sizeBytes < -1) {
                qCWarning(lcFolderStatus) << "Ignoring the negative size" << info->_sizeBytes << "of" << path;
                info->_sizeBytes = -1;
            }
        } else {
            info->_sizeBytes = -1;
        }

        const QString &own = info->_relativePath;
        if (parentInfo->_checkState == Qt::Unchecked) {
            info->_checkState = Qt::Unchecked;
        } else if (parentInfo->_checkState == Qt::Checked) {
            info->_checkState = Qt::Checked;
        } else {
            // An exact match ends the search, but an entry further down does not: for "A/" the
            // list "A/B/", "A/" gives partial first and then unchecked, so the order of the list
            // does not matter.
            for (const QString &entry : std::as_const(selectiveSyncBlackList)) {
                if (entry == own || entry == QLatin1String("/")) {
                    info->_checkState = Qt::Unchecked;
                    break;
                }
                if (entry.startsWith(own))
                    info->_checkState = Qt::PartiallyChecked;
            }
        }

        // The set is sorted, so this finds the folder's own entry or, without one, the first entry
        // below the folder if there is any.
        auto it = undecided.lower_bound(own);
        if (it != undecided.end()) {
            if (*it == own) {
                info->_undecided = true;
                undecided.erase(it);
            } else if (it->startsWith(own)) {
                undecidedIndexes.append(int(newSubs.size()));
                // Raising the last character gives the end of the range: for "Photos/" it is
                // "Photos0", since 0 is the character after the slash. Everything from "Photos/"
                // up to there starts with "Photos/".
                QString past = own;
                past.back() = QChar(past.back().unicode() + 1);
                undecided.erase(it, undecided.lower_bound(past));
            }
        }
        newSubs.push_back(std::move(info));
    }

    // An empty list must not reach beginInsertRows, as its last row would be -1.
    if (!newSubs.empty()) {
        beginInsertRows(index, 0, int(newSubs.size()) - 1);
        parentInfo->_subs = std::move(newSubs);
        endInsertRows();
    }

    // Sent after the insertion because the rows have no index before it. Each of these rows has an
    // undecided folder somewhere below it, which stays hidden until the row is expanded.
    for (const int row : std::as_const(undecidedIndexes))
        Q_EMIT suggestExpand(this->index(row, 0, index));

    // Entries below this folder that the server no longer lists are no longer undecided.
    if (!undecided.empty()) {
        // The loop above took its matches out of the set, so what is still in it is left out here,
        // and the other entries are written back in their old order.
        QStringList kept;
        for (const QString &entry : std::as_const(selectiveSyncUndecidedList)) {
            if (undecided.count(entry) == 0)
                kept.append(entry);
        }
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, kept);
        Q_EMIT dirtyChanged();
    }
}

void FolderStatusModel::slotLscolFinishedWithError(QNetworkReply *r)
{
    LsColJob *job = senderJob(sender());
    if (!job)
        return;
    const QModelIndex index = job->property(parentIndexProperty).value<QPersistentModelIndex>();
    SubFolderInfo *parentInfo = recordForIndex(index);
    if (!parentInfo)
        return;
    qCWarning(lcFolderStatus) << "Listing of sub-folders failed:" << r->errorString() << job->errorString();
    parentInfo->_listingError = job->errorString();
    // As clearChildren, but the job stays the record's until the rows are in place:
    // nobody starts another listing of the row meanwhile.
    removeChildRows(*parentInfo, index);
    // A folder missing on the server counts as listed and empty, with no error shown. The flag is
    // set before the job is dropped, so there is no moment in which fetchMore would accept the
    // row.
    if (r->error() == QNetworkReply::ContentNotFoundError) {
        parentInfo->_listed = true;
        abandonListing(*parentInfo);
        return;
    }
    parentInfo->_listed = false;
    TWC_ASSERT(!parentInfo->hasLabel());
    beginInsertRows(index, 0, 0);
    // This flag takes over from the running job as the thing that stops fetchMore, so it has to be
    // set before the job is dropped.
    parentInfo->_listingFailed = true;
    endInsertRows();
    abandonListing(*parentInfo);
}

// The undecryptable flags were worked out before the encryption was ready, so the top rows are
// listed again, whatever the argument says.
void FolderStatusModel::e2eInitializationFinished(bool)
{
    for (int row = 0; row < int(_folders.size()); ++row) {
        const QModelIndex top = index(row);
        _folders[row]->clearChildren(this, top);
        fetchMore(top);
    }
}

void FolderStatusModel::slotNewBigFolder()
{
    auto *folder = qobject_cast<Folder *>(sender());
    TWC_ASSERT_RETURN(folder, );
    const int row = topRowOf(folder);
    if (row < 0)
        return;
    const QModelIndex top = index(row);
    // Undecided marks are set only while listing, so the folder has to be listed anew for a new
    // one to show.
    reloadSubFolders(top);
    Q_EMIT suggestExpand(top);
    Q_EMIT dirtyChanged();
}

// Goes down through partial rows only, since an unchecked folder speaks for everything below it.
// With A unchecked, B partial with X unchecked inside it, and C checked, the result is "A/" and
// "B/X/".
QStringList FolderStatusModel::collectBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const
{
    if (root._checkState == Qt::Unchecked)
        return { root._relativePath };
    if (root._checkState == Qt::Checked)
        return {};
    // A row whose children are not known (never listed, gone, or the journal could not
    // be read while listing) keeps what was excluded below it.
    if (!root._listed || root._subs.empty())
        return entriesBelow(oldBlackList, root._relativePath);
    QStringList result;
    for (const auto &sub : root._subs)
        result += collectBlackList(*sub, oldBlackList);
    return result;
}

void FolderStatusModel::slotApplySelectiveSync()
{
    for (const auto &root : _folders) {
        // An unlisted folder was not shown to the user: its pending big folders stay pending.
        if (!root->_listed)
            continue;
        Folder *folder = root->_syncFolder;
        SyncJournalDb &journal = folder->journalDb();

        bool ok = false;
        const QStringList oldBlackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            continue;
        }
        const QStringList blackList = collectBlackList(*root, oldBlackList);
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);

        bool undecidedOk = false;
        const QStringList undecided = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &undecidedOk);
        const QSet<QString> oldSet = toSet(oldBlackList);
        const QSet<QString> newSet = toSet(blackList);
        // What was excluded or pending and is not excluded now goes to the white list. Old entries
        // "A/" and "B/", undecided "C/" and new entries "B/" and "D/" give "A/" and "C/".
        QSet<QString> additions = oldSet;
        additions.unite(toSet(undecided));
        additions.subtract(newSet);
        if (!additions.isEmpty()) {
            bool whiteOk = false;
            QStringList whiteList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &whiteOk);
            if (whiteOk) {
                // A QSet has no fixed order; sorting makes the stored order repeatable.
                QStringList sorted = additions.values();
                sorted.sort();
                whiteList += sorted;
                journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whiteList);
            }
        }
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});

        // Keeps what is in just one of the two lists: old "A/", "B/" and new "B/", "D/" give "A/"
        // and "D/". If both lists agree, no sync is started.
        QSet<QString> changes = (oldSet - newSet) + (newSet - oldSet);
        if (!changes.isEmpty()) {
            // A sync already running began before the new lists were stored, so it is stopped and
            // another one is scheduled below.
            if (folder->isBusy())
                folder->slotTerminateSync();
            QStringList sortedChanges = changes.values();
            sortedChanges.sort();
            for (const QString &path : std::as_const(sortedChanges)) {
                journal.schedulePathForRemoteDiscovery(path);
                folder->schedulePathForLocalDiscovery(path);
            }
            if (FolderMan *folderMan = FolderMan::instance())
                folderMan->scheduleFolderForImmediateSync(folder);
        }
    }
    // Must come after the loop, because it clears and refills the _folders that the loop walks
    // through. It also sets _dirty back to false.
    resetFolders();
}

// Accepts the pending folders: with "A/" and "B/" on the blacklist and "B/" undecided, "A/" stays
// excluded, "B/" moves to the white list and the undecided list ends up empty. Unlike
// slotApplySelectiveSync, it works from the journal and ignores the ticks in the tree.
void FolderStatusModel::slotSyncAllPendingBigFolders()
{
    for (const auto &root : _folders) {
        Folder *folder = root->_syncFolder;
        SyncJournalDb &journal = folder->journalDb();

        bool ok = false;
        const QStringList undecided = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        // With nothing pending, the folder's lists stay as they are and its running sync is left
        // alone.
        if (undecided.isEmpty())
            continue;

        QStringList blackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        for (const QString &entry : undecided)
            blackList.removeAll(entry);
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);

        QStringList whiteList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        whiteList += undecided;
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whiteList);
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});

        if (folder->isBusy())
            folder->slotTerminateSync();
        for (const QString &path : undecided) {
            journal.schedulePathForRemoteDiscovery(path);
            folder->schedulePathForLocalDiscovery(path);
        }
        if (FolderMan *folderMan = FolderMan::instance())
            folderMan->scheduleFolder(folder);
    }
    resetFolders();
}

// Empties the undecided list and leaves the blacklist as it is, so what is excluded there stays
// excluded. No sync is stopped or scheduled.
void FolderStatusModel::slotSyncNoPendingBigFolders()
{
    for (const auto &root : _folders)
        root->_syncFolder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
    resetFolders();
}

} // namespace TWC
