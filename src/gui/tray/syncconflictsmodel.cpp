/*
 * Serves the conflict list to a view and carries out the choices made in it. Setting a new list
 * reads the facts of both files of each conflict into _conflictData, and data() formats from those
 * entries without going back to the disk. Ticks reach the entries through setData() for one row or
 * selectAll() for all rows, and applySolution() turns the ticks of each row into a ConflictSolver
 * run. _conflictData must hold one entry per activity in _data, in the same order, since
 * rowCount() counts the one and data() reads the other.
 */
#include "tray/syncconflictsmodel.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "tray/conflictsolver.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaEnum>

namespace TWC {

// With QtInfoMsg as the threshold, the choices logged in applySolution() show without any extra
// logging rule.
Q_LOGGING_CATEGORY(lcSyncConflictsModel, "quillmere.syncconflictsmodel", QtInfoMsg)

namespace {

// The type icon of a local file from the tray's image provider; the path is one encoded source.
QUrl filePreviewUrl(const QString &path)
{
    // Slashes are encoded too, so the path stays one segment of the URL: "/a b.txt" becomes
    // "%3A%2Ffileicon%2Fa%20b.txt" after the provider's name.
    return QUrl(QStringLiteral("image://tray-image-provider/")
            + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral(":/fileicon") + path)),
        QUrl::TolerantMode);
}

} // namespace

SyncConflictsModel::SyncConflictsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int SyncConflictsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so any valid parent has none to count.
    return parent.isValid() ? 0 : int(_data.size());
}

QVariant SyncConflictsModel::data(const QModelIndex &index, int role) const
{
    // Guards the at() below, which needs a row inside the list; indexes with a parent are turned
    // away as well.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ConflictEntry &entry = _conflictData.at(index.row());
    const auto size = [this, &entry](qint64 bytes) {
        // A row whose folder was not found shows an empty text, not a size of zero. Otherwise
        // units are binary with two decimals: 1536 bytes reads "1.50 KiB" in an English locale.
        return entry.found ? _locale.formattedDataSize(bytes, 2, QLocale::DataSizeIecFormat) : QString();
    };
    const auto preview = [&entry](const QString &path) { return entry.found ? filePreviewUrl(path) : QUrl(); };
    switch (static_cast<SyncConflictRoles>(role)) {
    case SyncConflictRoles::ExistingFileName:
        return entry.existingFileName;
    case SyncConflictRoles::ExistingSize:
        return size(entry.existingSize);
    case SyncConflictRoles::ConflictSize:
        return size(entry.conflictSize);
    case SyncConflictRoles::ExistingDate:
        // The date of a missing file is invalid, and toString() makes an empty text of it.
        return entry.existingDate.toString(Qt::TextDate);
    case SyncConflictRoles::ConflictDate:
        return entry.conflictDate.toString(Qt::TextDate);
    case SyncConflictRoles::ExistingSelected:
        return entry.existingSelected;
    case SyncConflictRoles::ConflictSelected:
        return entry.conflictSelected;
    case SyncConflictRoles::ExistingPreviewUrl:
        return preview(entry.existingFilePath);
    case SyncConflictRoles::ConflictPreviewUrl:
        return preview(entry.conflictFilePath);
    }
    // Roles not listed above end here, Qt::DisplayRole among them, so a delegate has to use the
    // named roles.
    return {};
}

bool SyncConflictsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    const auto which = static_cast<SyncConflictRoles>(role);
    // Only the two ticks can be written; the other roles mirror what was read from disk.
    if (which != SyncConflictRoles::ExistingSelected && which != SyncConflictRoles::ConflictSelected)
        return false;
    const bool existing = which == SyncConflictRoles::ExistingSelected;
    const bool selected = value.toBool();
    ConflictEntry &entry = _conflictData[index.row()];
    (existing ? entry.existingSelected : entry.conflictSelected) = selected;
    emit dataChanged(index, index, { role });

    bool &all = existing ? _allExistingsSelected : _allConflictingSelected;
    const auto changed = existing ? &SyncConflictsModel::allExistingsSelectedChanged
                                  : &SyncConflictsModel::allConflictingSelectedChanged;
    // One cleared tick is enough to drop the flag, but a set tick raises it only if it was the
    // last one lacking, hence the scan. With three rows and two ticked, ticking the third raises
    // the flag; clearing any one then drops it without a scan.
    if (!selected && all) {
        all = false;
        emit(this->*changed)();
    } else if (selected && !all) {
        const bool every = std::all_of(_conflictData.cbegin(), _conflictData.cend(),
            [existing](const ConflictEntry &e) { return existing ? e.existingSelected : e.conflictSelected; });
        if (every) {
            all = true;
            emit(this->*changed)();
        }
    }
    return true;
}

QHash<int, QByteArray> SyncConflictsModel::roleNames() const
{
    // Starts from the base names so that the standard roles stay usable; the names added are what
    // delegates bind to.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert({
        { int(SyncConflictRoles::ExistingFileName), "existingFileName" },
        { int(SyncConflictRoles::ExistingSize), "existingSize" },
        { int(SyncConflictRoles::ConflictSize), "conflictSize" },
        { int(SyncConflictRoles::ExistingDate), "existingDate" },
        { int(SyncConflictRoles::ConflictDate), "conflictDate" },
        { int(SyncConflictRoles::ExistingSelected), "existingSelected" },
        { int(SyncConflictRoles::ConflictSelected), "conflictSelected" },
        { int(SyncConflictRoles::ExistingPreviewUrl), "existingPreviewUrl" },
        { int(SyncConflictRoles::ConflictPreviewUrl), "conflictPreviewUrl" },
    });
    return names;
}

bool SyncConflictsModel::sameList(const ActivityList &other) const
{
    // An activity's equality sees its type, id and account only; the rows also depend on these.
    if (other.size() != _data.size())
        return false;
    // Compares position by position, so the same conflicts in another order count as a different
    // list.
    for (qsizetype i = 0; i < other.size(); ++i) {
        const Activity &a = _data.at(i);
        const Activity &b = other.at(i);
        if (!(a == b) || a._folderAlias != b._folderAlias || a._filePath != b._filePath)
            return false;
    }
    return true;
}

void SyncConflictsModel::setConflictActivities(const ActivityList &conflicts)
{
    // An equal list leaves the entries alone and so keeps the user's ticks; a different one is
    // read afresh with every row unticked.
    if (sameList(conflicts))
        return;
    // The entries are rebuilt inside the reset, so that row count and entries agree again by the
    // time views re-read the model at endResetModel().
    beginResetModel();
    _data = conflicts;
    emit conflictActivitiesChanged();
    updateConflictsData();
    endResetModel();
}

void SyncConflictsModel::updateConflictsData()
{
    _conflictData.clear();
    _conflictData.reserve(_data.size());
    FolderMan *folderMan = FolderMan::instance();
    // Conflicts come in runs of one folder: look it up once per run.
    QString alias;
    Folder *folder = nullptr;
    for (const Activity &activity : std::as_const(_data)) {
        // Folders in the order A, A, B cost two lookups. A failed lookup leaves folder null, so
        // the next row tries again even with the same alias.
        if (!folder || activity._folderAlias != alias) {
            alias = activity._folderAlias;
            folder = folderMan ? folderMan->folder(alias) : nullptr;
        }
        if (!folder) {
            qCWarning(lcSyncConflictsModel) << "no Folder instance for" << activity._folderAlias;
            // The blank entry holds the row's place; skipping it would shift all later entries
            // against _data.
            _conflictData.append(ConflictEntry());
            continue;
        }
        const QString &conflictRelative = activity._filePath;
        // The activity names the conflict copy; the journal gives the name of the file it
        // conflicts with.
        const QString existingRelative =
            QString::fromUtf8(folder->journalDb().conflictFileBaseName(conflictRelative.toUtf8()));
        // The folder's path ends with "/"; the relative paths are the journal's.
        const QFileInfo conflictInfo(folder->path() + conflictRelative);
        const QFileInfo existingInfo(folder->path() + existingRelative);

        ConflictEntry entry;
        entry.found = true;
        entry.existingFileName = existingInfo.fileName();
        // Either file may have vanished since the conflict was reported, in which case its size
        // counts as 0.
        entry.existingSize = existingInfo.exists() ? existingInfo.size() : 0;
        entry.conflictSize = conflictInfo.exists() ? conflictInfo.size() : 0;
        entry.existingDate = existingInfo.lastModified();
        entry.conflictDate = conflictInfo.lastModified();
        entry.existingFilePath = existingInfo.filePath();
        entry.conflictFilePath = conflictInfo.filePath();
        _conflictData.append(entry);
    }
}

void SyncConflictsModel::selectAll(bool selected, SyncConflictRoles role)
{
    const bool existing = role == SyncConflictRoles::ExistingSelected;
    for (ConflictEntry &entry : _conflictData)
        (existing ? entry.existingSelected : entry.conflictSelected) = selected;
    // An empty list has no first or last index to report, but the flag below is still updated.
    if (!_conflictData.isEmpty())
        emit dataChanged(index(0), index(int(_conflictData.size()) - 1), { int(role) });
    bool &all = existing ? _allExistingsSelected : _allConflictingSelected;
    // The flag's signal is sent only on a real change, while the rows are announced each time.
    if (all == selected)
        return;
    all = selected;
    if (existing)
        emit allExistingsSelectedChanged();
    else
        emit allConflictingSelectedChanged();
}

void SyncConflictsModel::selectAllExisting(bool selected)
{
    selectAll(selected, SyncConflictRoles::ExistingSelected);
}

void SyncConflictsModel::selectAllConflicting(bool selected)
{
    selectAll(selected, SyncConflictRoles::ConflictSelected);
}

void SyncConflictsModel::applySolution()
{
    // Counts all rows of the list, not just the ticked ones: one tick among three rows still makes
    // it a bulk solution.
    const bool bulk = _conflictData.size() > 1;
    bool yesToAll = false;
    for (const ConflictEntry &entry : std::as_const(_conflictData)) {
        // A row without a tick is left undecided and its files are not touched here.
        if (!entry.existingSelected && !entry.conflictSelected)
            continue;
        // The conflict copy is the local version and the existing file the remote one, so a lone
        // tick on the conflict copy keeps local, a lone tick on the existing file keeps remote,
        // and two ticks keep both.
        const auto solution = entry.existingSelected && entry.conflictSelected ? ConflictSolver::KeepBothVersions
            : entry.conflictSelected                                           ? ConflictSolver::KeepLocalVersion
                                                                               : ConflictSolver::KeepRemoteVersion;
        qCInfo(lcSyncConflictsModel) << entry.existingFilePath << entry.conflictFilePath
                                     << QMetaEnum::fromType<ConflictSolver::Solution>().valueToKey(solution);
        ConflictSolver solver;
        solver.setIsBulkSolution(bulk);
        // Each row has its own solver, so the "yes to all" state is handed in here and read back
        // after solve(); without that, it would be forgotten from one row to the next.
        solver.setYesToAllRequested(yesToAll);
        solver.setLocalVersionFilename(entry.conflictFilePath);
        solver.setRemoteVersionFilename(entry.existingFilePath);
        solver.solve(solution);
        yesToAll = solver.yesToAllRequested();
    }
}

} // namespace TWC
