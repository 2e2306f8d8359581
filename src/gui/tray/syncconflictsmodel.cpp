#include "syncconflictsmodel.h"

namespace TWC {

SyncConflictsModel::SyncConflictsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int SyncConflictsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_data.size());
}

QVariant SyncConflictsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Activity &conflict = _data.at(index.row());
    switch (static_cast<SyncConflictRoles>(role)) {
    case SyncConflictRoles::ExistingFileName:
        return conflict._filePath;
    case SyncConflictRoles::ConflictFileName:
        return conflict._subject;
    }
    return {};
}

QHash<int, QByteArray> SyncConflictsModel::roleNames() const
{
    return {
        { int(SyncConflictRoles::ExistingFileName), "existingFileName" },
        { int(SyncConflictRoles::ConflictFileName), "conflictFileName" },
    };
}

void SyncConflictsModel::setConflictActivities(const ActivityList &conflicts)
{
    beginResetModel();
    _data = conflicts;
    endResetModel();
    emit conflictActivitiesChanged();
}

} // namespace TWC
