// The tree of the folder list: records, addressing, roles, flags and the
// tri-state check boxes. The listing is in folderstatusmodel_listing.cpp, the
// progress texts in folderstatusmodel_progress.cpp.
#include "settings/folderstatusmodel.h"

#include "account.h"
#include "accountstate.h"
#include "asserts.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "settings/folderstatusmodel_p.h"
#include "networkjobs.h"
#include "theme.h"
#include "utility.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QTextDocument>
#include <QScopedValueRollback>
#include <QStyle>

#include <algorithm>

namespace TWC {

// Serves a folder tree with check boxes to Qt views. An index carries a pointer to the record of
// its parent row, null for a top row, so recordForIndex finds a record as the parent's child at
// index.row(), and parent() finds the way back from the parent record's _pathIdx. data() and
// flags() first sort an index by rowKind and then read the record, while setData() spreads a tick
// up and down the tree. attachAccountState has to run first: it sets the account and fills
// _folders, and without an account fetchMore does nothing.
Q_LOGGING_CATEGORY(lcFolderStatus, "quillmere.gui.folder.model", QtInfoMsg)

FolderStatusModel::FolderStatusModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

FolderStatusModel::~FolderStatusModel() = default;

// Rebuilds the whole model for one account. resetFolders calls it again with the same account, so
// the connections are unique ones: otherwise each reset would add another, and the slots would run
// several times per signal.
void FolderStatusModel::attachAccountState(const AccountState *accountState)
{
    TWC_ASSERT_RETURN(accountState, );
    if (ClientSideEncryption *e2e = accountState->account()->e2e())
        connect(e2e, &ClientSideEncryption::initializationFinished, this, &FolderStatusModel::e2eInitializationFinished,
            Qt::UniqueConnection);

    // Clearing _folders frees the records that existing indexes point to, so it has to happen
    // inside a model reset, which makes views drop their indexes. Persistent indexes turn invalid
    // too, so the reply to a listing begun before the reset finds no record and is ignored.
    beginResetModel();
    _dirty = false;
    _folders.clear();
    _unsupportedConfiguration.clear();
    _ownerAccount = accountState;

    if (FolderMan *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &FolderStatusModel::slotFolderSyncStateChange,
            Qt::UniqueConnection);
        connect(folderMan, &FolderMan::scheduleQueueChanged, this, &FolderStatusModel::slotFolderScheduleQueueChanged,
            Qt::UniqueConnection);
        for (Folder *folder : folderMan->map()) {
            if (folder->accountState() != accountState)
                continue;
            // A top record stands for the sync folder itself, with the path "/". It starts
            // partially checked so that its listing looks up the children in the journal's
            // blacklist, and so that collectBlackList goes down into the children instead of
            // answering for the whole folder.
            auto record = std::make_unique<SubFolderInfo>();
            record->_displayName = folder->alias();
            record->_relativePath = QStringLiteral("/");
            record->_syncFolder = folder;
            record->_checkState = Qt::PartiallyChecked;
            _folders.push_back(std::move(record));
            connect(folder, &Folder::progressInfo, this, &FolderStatusModel::slotSetProgress, Qt::UniqueConnection);
            connect(folder, &Folder::newBigFolderDiscovered, this, &FolderStatusModel::slotNewBigFolder,
                Qt::UniqueConnection);
        }
    }

    std::sort(_folders.begin(), _folders.end(), [](const auto &a, const auto &b) {
        return a->_syncFolder->shortRemotePathForDisplay().compare(
                   b->_syncFolder->shortRemotePathForDisplay(), Qt::CaseInsensitive)
            < 0;
    });
    // Has to follow the sort, since _pathIdx holds row numbers: the folder that ends up third gets
    // { 2 }.
    for (int row = 0; row < int(_folders.size()); ++row)
        _folders[row]->_pathIdx = { row };

    endResetModel();
    Q_EMIT dirtyChanged();

    // Fetching waits for the end of the reset, because fetchMore stores a persistent index, which
    // the reset would invalidate. canFetchMore is asked first because it requires a connected
    // account, which fetchMore does not check.
    for (int row = 0; row < int(_folders.size()); ++row) {
        const QModelIndex top = index(row);
        if (canFetchMore(top))
            fetchMore(top);
    }
}

// Reads the folders and the journal's lists afresh. Check states that were not applied are lost,
// and _dirty goes back to false.
void FolderStatusModel::resetFolders()
{
    if (_ownerAccount)
        attachAccountState(_ownerAccount);
}

// The kind follows from the index's pointer and row number, so it also works for rows without a
// record. With two folders, top rows 0 and 1 are folders and row 2 is the add row; below a record
// with a label, the single row is the notice.
FolderStatusModel::RowKind FolderStatusModel::rowKind(const QModelIndex &index) const
{
    if (auto *parentRecord = static_cast<SubFolderInfo *>(index.internalPointer()))
        return parentRecord->hasLabel() ? NoticeRow : SubFolderRow;
    return index.row() < int(_folders.size()) ? RootFolderRow : AddFolderRow;
}

// Gives null for the notice row, the add row, a row out of range and an index of another model, so
// callers have to test the result. The record stays owned by the tree and is gone after a reset or
// once its parent's rows are removed.
FolderStatusModel::SubFolderInfo *FolderStatusModel::recordForIndex(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    if (auto *parentRecord = static_cast<SubFolderInfo *>(index.internalPointer())) {
        if (parentRecord->hasLabel() || index.row() < 0 || index.row() >= int(parentRecord->_subs.size()))
            return nullptr;
        return parentRecord->_subs[index.row()].get();
    }
    if (index.row() < 0 || index.row() >= int(_folders.size()))
        return nullptr;
    return _folders[index.row()].get();
}

QModelIndex FolderStatusModel::index(int row, int column, const QModelIndex &parent) const
{
    // Top rows are not range-checked here: the add row lies one past the last folder and still
    // needs an index. recordForIndex sorts out the rows that have no record.
    if (!parent.isValid())
        return createIndex(row, column, nullptr);
    // A parent below the top level carries the record of its own parent, so the record wanted here
    // is one step further down, at parent.row().
    if (auto *grandParent = static_cast<SubFolderInfo *>(parent.internalPointer())) {
        if (grandParent->hasLabel() || parent.row() >= int(grandParent->_subs.size()))
            return {};
        SubFolderInfo *record = grandParent->_subs[parent.row()].get();
        // A record with a label has nothing in _subs, yet its notice row needs an index, so the
        // range test does not apply to it.
        if (!record->hasLabel() && row >= int(record->_subs.size()))
            return {};
        return createIndex(row, column, record);
    }
    if (parent.row() >= int(_folders.size()))
        return {};
    return createIndex(row, column, _folders[parent.row()].get());
}

// The child's pointer is already its parent's record; what is missing is that parent's row and the
// record above it. Both come from _pathIdx: for { 2, 0, 3 } the walk goes from _folders[2] to its
// child 0, and the result is row 3 with that child as its pointer.
QModelIndex FolderStatusModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    const auto *record = static_cast<const SubFolderInfo *>(child.internalPointer());
    if (!record)
        return {};
    const QList<int> &pathIdx = record->_pathIdx;
    if (pathIdx.isEmpty())
        return {};
    // The conditions are logged as the invariants read, so that a log names the broken one.
    if (pathIdx.at(0) >= int(_folders.size())) {
        qCritical("ASSERT: \"%s\" in file %s, line %d", "pathIdx.at(0) < _folders.count()", __FILE__, __LINE__);
        return {};
    }
    // The parent is a top row here, and top rows carry a null pointer.
    if (pathIdx.size() == 1)
        return createIndex(pathIdx.at(0), 0, nullptr);
    SubFolderInfo *info = _folders[pathIdx.at(0)].get();
    for (int i = 1; i < pathIdx.size() - 1; ++i) {
        if (pathIdx.at(i) >= int(info->_subs.size())) {
            qCritical("ASSERT: \"%s\" in file %s, line %d", "pathIdx.at(i) < info->_subs.count()", __FILE__, __LINE__);
            return {};
        }
        info = info->_subs[pathIdx.at(i)].get();
    }
    return createIndex(pathIdx.last(), 0, info);
}

int FolderStatusModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        // The add row makes the count one higher than the number of folders. A theme with a single
        // sync folder loses that row as soon as a folder exists; with no folder the count is still
        // 1, so that one can be added.
        const int count = int(_folders.size());
        if (Theme::instance()->singleSyncFolder() && count > 0)
            return count;
        return count + 1;
    }
    const SubFolderInfo *record = recordForIndex(parent);
    if (!record)
        return 0;
    if (record->hasLabel())
        return 1;
    return int(record->_subs.size());
}

int FolderStatusModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool FolderStatusModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return true;
    const SubFolderInfo *record = recordForIndex(parent);
    if (!record)
        return false;
    // A row not listed yet claims to have children, so that the view offers to expand it, which is
    // what leads to fetchMore. A listing that finds nothing then turns the answer to false.
    if (!record->_listed)
        return true;
    return !record->_subs.empty() || record->hasLabel();
}

Qt::ItemFlags FolderStatusModel::flags(const QModelIndex &index) const
{
    if (!_ownerAccount || !index.isValid())
        return {};
    switch (rowKind(index)) {
    case NoticeRow:
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    case SubFolderRow: {
        const SubFolderInfo *record = recordForIndex(index);
        if (!record)
            return {};
        if (record->_syncFolder && record->_syncFolder->supportsSelectiveSync()) {
            // When the account's capabilities lack client-side encryption, an encrypted folder
            // keeps its check box but is not enabled, so the user cannot change it.
            if (record->_encrypted && !_ownerAccount->account()->capabilities().clientSideEncryptionAvailable())
                return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
            return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
        }
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    }
    case RootFolderRow:
        return Qt::ItemIsEnabled;
    case AddFolderRow:
        // The add row stays in place while disconnected and is merely disabled; its tool tip in
        // data() says why.
        if (_ownerAccount->isConnected())
            return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
        return Qt::ItemNeverHasChildren;
    }
    return {};
}

QVariant FolderStatusModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() < 0 || !index.model() || role == Qt::EditRole)
        return {};

    switch (rowKind(index)) {
    case AddFolderRow:
        if (role == AddButtonRole)
            return true;
        if (role == Qt::ToolTipRole) {
            if (_ownerAccount && _ownerAccount->isConnected())
                return tr("Click this button to add a folder to synchronize.");
            return tr("You need to be connected to add a folder");
        }
        return {};
    case NoticeRow: {
        // A notice has no record of its own: its index points to the record whose children it
        // replaces. Failure is tested first, so it wins if the fetching flag is set as well.
        const auto *parentRecord = static_cast<const SubFolderInfo *>(index.internalPointer());
        if (role != Qt::DisplayRole)
            return {};
        if (parentRecord->_listingFailed)
            return QString(tr("Error while loading the list of folders from the server.") + QLatin1Char('\n')
                + parentRecord->_listingError);
        return tr("Fetching folder list from server …");
    }
    case SubFolderRow: {
        const SubFolderInfo *record = recordForIndex(index);
        return record ? subFolderData(index, *record, role) : QVariant();
    }
    case RootFolderRow: {
        const SubFolderInfo *record = recordForIndex(index);
        if (!record || !record->_syncFolder)
            return {};
        return topRowData(*record, role);
    }
    }
    return {};
}

namespace {
    // A tool tip reads text that merely looks like markup as rich text: such a text (a name from
    // the server or the disk in it) goes over escaped; any other stays as it is.
    QString plainToolTip(const QString &text)
    {
        return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
    }

    QString nameAndSize(const FolderStatusModel::SubFolderInfo &record)
    {
        // The listing stores -1 for an unknown size, and the name then stands alone. A size of 0
        // is known and is shown.
        if (record._sizeBytes < 0)
            return record._displayName;
        return FolderStatusModel::tr("%1 (%2)").arg(record._displayName, Utility::octetsToString(record._sizeBytes));
    }

    // The standard folder icons; a system without an icon theme gives null ones.
    QIcon providerIcon(const QFileIconProvider &provider, QFileIconProvider::IconType type)
    {
        QIcon icon = provider.icon(type);
        if (icon.isNull())
            icon = QApplication::style()->standardIcon(
                type == QFileIconProvider::Network ? QStyle::SP_DriveNetIcon : QStyle::SP_DirIcon);
        return icon;
    }
}

QVariant FolderStatusModel::subFolderData(const QModelIndex &index, const SubFolderInfo &record, int role) const
{
    switch (role) {
    case Qt::DisplayRole: {
        QString text = nameAndSize(record);
        const auto *parentRecord = static_cast<const SubFolderInfo *>(index.internalPointer());
        // The text goes on the topmost encrypted row only: a row with an encrypted parent leaves
        // it to that parent. Unchecked rows do not report it, since the user has excluded them.
        if (record._undecryptable && record._checkState != Qt::Unchecked && !parentRecord->_encrypted)
            text += QStringLiteral(" - ") + tr("Could not decrypt!");
        return text;
    }
    case Qt::ToolTipRole:
        // The surrounding tag makes Qt treat the text as rich text whatever it holds, so the name
        // has to be escaped or markup in it would take effect.
        return QString(QStringLiteral("<qt>") + Utility::escape(nameAndSize(record)) + QStringLiteral("</qt>"));
    case Qt::CheckStateRole:
        if (record._syncFolder && record._syncFolder->supportsSelectiveSync())
            return record._checkState;
        return {};
    case Qt::DecorationRole:
        // The order matters: an undecryptable folder is also flagged as encrypted, so the broken
        // lock has to be tested before the closed one. The third test catches a folder with
        // content that lies below an encrypted one without being encrypted itself.
        if (record._undecryptable && record._checkState != Qt::Unchecked)
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        if (record._encrypted)
            return QIcon(QStringLiteral(":/client/theme/lock-https.svg"));
        if (record._sizeBytes > 0 && hasEncryptedAncestor(index))
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        return providerIcon(
            _iconProvider, record._onExternalStorage ? QFileIconProvider::Network : QFileIconProvider::Folder);
    case Qt::ForegroundRole:
        if (record._undecided || (record._undecryptable && record._checkState != Qt::Unchecked))
            return QColor(Qt::red);
        return {};
    case RemoteFileIdRole:
        return record._remoteFileId;
    case LocalPathRole:
        if (!record._syncFolder)
            return {};
        // For an encrypted folder known to the journal, _relativePath is the readable path; the
        // server's own name for it is kept in _mangledPath and serves the listing requests.
        return QString(record._syncFolder->path() + record._relativePath);
    default:
        return {};
    }
}

// Being offline outranks a pause, and a pause outranks the result of the last sync.
QIcon FolderStatusModel::statusIcon(const Folder *folder) const
{
    const Theme *theme = Theme::instance();
    if (!_ownerAccount || !_ownerAccount->isConnected())
        return theme->folderOfflineIcon();
    if (folder->syncPaused())
        return theme->folderDisabledIcon();
    const SyncResult result = folder->syncResult();
    switch (result.status()) {
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        return theme->syncStateIcon(SyncResult::SyncRunning);
    // These two are told apart by unresolved conflicts alone: a Problem without any gets the
    // success icon, and a Success with some gets the problem icon.
    case SyncResult::Success:
    case SyncResult::Problem:
        return theme->syncStateIcon(result.hasUnresolvedConflicts() ? SyncResult::Problem : SyncResult::Success);
    default:
        return theme->syncStateIcon(result.status());
    }
}

// data() calls this only for a record that has a _syncFolder, so the folder is used without a
// test.
QVariant FolderStatusModel::topRowData(const SubFolderInfo &record, int role) const
{
    Folder *folder = record._syncFolder;
    const bool connected = _ownerAccount && _ownerAccount->isConnected();
    switch (role) {
    case AliasRole:
        return folder->alias();
    case DisplayRemotePathRole:
        return folder->shortRemotePathForDisplay();
    case LocalPathRole:
        return folder->shortLocalPathForDisplay();
    case RemotePathRole:
        return folder->remotePath();
    case ConflictMessagesRole:
        if (folder->syncResult().hasUnresolvedConflicts())
            return QStringList { tr("There are unresolved conflicts. Click for details.") };
        return QStringList();
    case ErrorMessagesRole:
        // The errors of the last sync come first, followed by the configuration lines, which are
        // cached until slotUpdateFolderState drops them.
        return QStringList(folder->syncResult().errorStrings() + unsupportedConfigurationLines(folder));
    case InfoMessagesRole:
        if (folder->virtualFilesEnabled() && folder->vfs().mode() != Vfs::WindowsCfApi)
            return QStringList { tr("Virtual file support is enabled.") };
        return QStringList();
    case PausedRole:
        return folder->syncPaused();
    case StatusIconRole:
        return statusIcon(folder);
    case ConnectedRole:
        return connected;
    case OverallPercentRole:
        return record._progressTexts._percent;
    case OverallTextRole:
        return record._progressTexts._overallText;
    case ItemTextRole:
        return record._progressTexts._itemText;
    case WarningCountRole:
        return record._progressTexts._warnings;
    case SyncRunningRole:
        return folder->syncResult().status() == SyncResult::SyncRunning;
    case LastSyncTimeRole:
        return folder->syncResult().syncTime();
    case SyncModeTextRole:
        if (folder->virtualFilesEnabled())
            return tr("Synchronizing virtual files in local folder");
        return tr("Synchronizing files in local folder");
    case Qt::ToolTipRole: {
        // File and folder names come from the server and the disk: a tool tip would read
        // markup in them, so the text is handed over escaped, as rich text of our own.
        if (!record._progressTexts.isEmpty())
            return plainToolTip(record._progressTexts._overallText);
        const QString status = connected ? Theme::instance()->statusHeaderText(folder->syncResult().status())
                                         : tr("Signed out");
        return plainToolTip(status + QLatin1Char('\n') + folder->path());
    }
    default:
        return {};
    }
}

// Calls itself for the parent and the children to keep the three states consistent. This ends
// because a call stores its own state before it looks around, and goes on only to records whose
// state still has to change.
bool FolderStatusModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole)
        return QAbstractItemModel::setData(index, value, role);

    SubFolderInfo *record = recordForIndex(index);
    if (!record)
        return false;
    const int state = value.toInt();
    if (state != record->_checkState) {
        record->_checkState = state;
        const QModelIndex parentIndex = index.parent();
        const SubFolderInfo *parentRecord = recordForIndex(parentIndex);
        if (state == Qt::Checked) {
            if (parentRecord && parentRecord->_checkState != Qt::Checked) {
                // The new state is already stored, so the row itself counts here. If A is checked
                // and its only sibling B has just been checked, the parent becomes checked too;
                // with a third child still unchecked, a partial parent stays partial.
                const bool allChecked = std::all_of(parentRecord->_subs.cbegin(), parentRecord->_subs.cend(),
                    [](const auto &sibling) { return sibling->_checkState == Qt::Checked; });
                if (allChecked)
                    setData(parentIndex, Qt::Checked, Qt::CheckStateRole);
                else if (parentRecord->_checkState == Qt::Unchecked)
                    setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            }
            // The children find their parent already checked, so their calls go further down and
            // not back up.
            for (int row = 0; row < int(record->_subs.size()); ++row) {
                if (record->_subs[row]->_checkState != Qt::Checked)
                    setData(this->index(row, 0, index), Qt::Checked, Qt::CheckStateRole);
            }
        } else if (state == Qt::Unchecked) {
            // The parent drops to partial and no further, even when its last checked child goes.
            // If A and B are unchecked one after the other, the parent stays partial, and
            // collectBlackList later names A and B singly.
            if (parentRecord && parentRecord->_checkState == Qt::Checked)
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            for (int row = 0; row < int(record->_subs.size()); ++row) {
                if (record->_subs[row]->_checkState != Qt::Unchecked)
                    setData(this->index(row, 0, index), Qt::Unchecked, Qt::CheckStateRole);
            }
        } else if (state == Qt::PartiallyChecked) {
            // Climbs until an ancestor is already partial or there is no record above; siblings
            // and children are not touched.
            if (parentRecord && parentRecord->_checkState != Qt::PartiallyChecked)
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
        }
    }
    // Reached for an unchanged state too, and once per record the recursion visits, so one click
    // may emit dirtyChanged several times.
    _dirty = true;
    Q_EMIT dirtyChanged();
    Q_EMIT dataChanged(index, index, { Qt::CheckStateRole });
    return true;
}

// Finds a row by display names, working from the last slash towards the front: for "A/B" it looks
// up "A" among the children of the top row, then "B" among those of "A". An empty path means the
// top row itself. Rows that are not listed yet cannot be found and give an invalid index.
QModelIndex FolderStatusModel::indexOfPath(Folder *folder, const QString &path) const
{
    if (!folder)
        return {};
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash == -1) {
        const int row = topRowOf(folder);
        if (row < 0)
            return {};
        const QModelIndex top = index(row);
        if (path.isEmpty())
            return top;
        const SubFolderInfo &record = *_folders[row];
        for (int i = 0; i < int(record._subs.size()); ++i) {
            if (record._subs[i]->_displayName == path)
                return index(i, 0, top);
        }
        return {};
    }

    const QModelIndex parentIndex = indexOfPath(folder, path.left(slash));
    // A trailing slash adds no name, so "A/" gives the same row as "A".
    if (!parentIndex.isValid() || slash == path.size() - 1)
        return parentIndex;
    const SubFolderInfo *parentRecord = recordForIndex(parentIndex);
    if (!parentRecord)
        return {};
    const QString name = path.mid(slash + 1);
    for (int i = 0; i < int(parentRecord->_subs.size()); ++i) {
        if (parentRecord->_subs[i]->_displayName == name)
            return index(i, 0, parentIndex);
    }
    return {};
}

// The search starts at the parent, so the row's own flag does not count.
bool FolderStatusModel::hasEncryptedAncestor(const QModelIndex &index) const
{
    for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        const SubFolderInfo *record = recordForIndex(ancestor);
        if (record && record->_encrypted)
            return true;
    }
    return false;
}

// fetchMore refuses a row that is listed, failed or being listed, so the row has to be cleared
// first. Ticks below it that were not applied are lost, because the children are built anew.
void FolderStatusModel::reloadSubFolders(const QModelIndex &index)
{
    SubFolderInfo *record = recordForIndex(index);
    if (!record)
        return;
    record->clearChildren(this, index);
    fetchMore(index);
}

// Puts the record back into the state of a row never listed: no rows below it, no label and no
// running job.
void FolderStatusModel::SubFolderInfo::clearChildren(FolderStatusModel *model, const QModelIndex &index)
{
    // The rows go first: whoever hears of their removal must not see a record that
    // could be fetched again while its old children are still there.
    model->removeChildRows(*this, index);
    _listed = false;
    model->abandonListing(*this);
}

void FolderStatusModel::removeChildRows(SubFolderInfo &record, const QModelIndex &index)
{
    // Views and testers ask to fetch while they hear of the removal; the caller decides that.
    const QScopedValueRollback<bool> removing(_removingRows, true);
    // A notice row and real children do not exist together, so one branch is enough. The flags and
    // the children change between the begin and end calls because rowCount is computed from them.
    if (record.hasLabel()) {
        beginRemoveRows(index, 0, 0);
        record._fetchingShown = false;
        record._listingFailed = false;
        endRemoveRows();
    } else if (!record._subs.empty()) {
        beginRemoveRows(index, 0, int(record._subs.size()) - 1);
        record._subs.clear();
        endRemoveRows();
    }
}

void FolderStatusModel::abandonListing(SubFolderInfo &record)
{
    if (!record._fetchingJob)
        return;
    // Disconnecting keeps a late answer from reaching this model. The deletion is deferred because
    // slotLscolFinishedWithError gets here while the job is still emitting its signal.
    QObject::disconnect(record._fetchingJob, nullptr, this, nullptr);
    record._fetchingJob->deleteLater();
    record._fetchingJob.clear();
}

QStringList FolderStatusModel::unsupportedConfigurationLines(const Folder *folder) const
{
    // The check reads the folder's directory; views ask for the messages on every paint.
    auto it = _unsupportedConfiguration.find(folder);
    if (it == _unsupportedConfiguration.end()) {
        QStringList lines;
        if (FolderMan *folderMan = FolderMan::instance()) {
            const auto unsupported = folderMan->unsupportedConfigurationError(folder->path());
            // Only a result that tests false carries an error text. An empty list is cached as
            // well, so a folder without such an error is not checked again on each call.
            if (!unsupported)
                lines = unsupported.error().split(QLatin1Char('\n'));
        }
        it = _unsupportedConfiguration.insert(folder, lines);
    }
    return it.value();
}

int FolderStatusModel::topRowOf(const Folder *folder) const
{
    for (int row = 0; row < int(_folders.size()); ++row) {
        if (_folders[row]->_syncFolder == folder)
            return row;
    }
    return -1;
}

// With no roles given, dataChanged tells the views that any role of the row may have changed.
void FolderStatusModel::announceTopRow(int row, const QList<int> &roles)
{
    const QModelIndex top = index(row);
    Q_EMIT dataChanged(top, top, roles);
}

void FolderStatusModel::slotUpdateFolderState(Folder *folder)
{
    if (!folder)
        return;
    // The cached lines go before the rows are announced, since views react to dataChanged by
    // reading the data again and would otherwise get the old text.
    _unsupportedConfiguration.remove(folder);
    for (int row = 0; row < int(_folders.size()); ++row) {
        if (_folders[row]->_syncFolder == folder)
            announceTopRow(row);
    }
}

} // namespace TWC
