#include "activitylistmodel.h"

#include "accountstate.h"
#include "guiutility.h"

namespace TWC {

ActivityListModel::ActivityListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ActivityListModel::ActivityListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
}

AccountState *ActivityListModel::accountState() const
{
    return _accountState.data();
}

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_entries.size());
}

QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Activity &a = _entries.at(index.row());
    switch (role) {
    case ActivityRole:
        return QVariant::fromValue(a);
    case SubjectRole:
        return a._subject;
    case MessageRole:
        return a._messageText;
    case ObjectTypeRole:
        return a._objectType;
    case PathRole:
        return a._filePath;
    case LinkRole:
        return a._linkUrl;
    case AccountRole:
        return a._accountName;
    default:
        return {};
    }
}

QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    return {
        { ActivityRole, "activity" },
        { SubjectRole, "subject" },
        { MessageRole, "message" },
        { ObjectTypeRole, "objectType" },
        { PathRole, "path" },
        { LinkRole, "link" },
        { AccountRole, "account" },
    };
}

void ActivityListModel::addEntries(const ActivityList &entries)
{
    ActivityList fresh;
    for (const Activity &a : entries) {
        if (!_entries.contains(a) && !fresh.contains(a))
            fresh.append(a);
    }
    if (fresh.isEmpty())
        return;
    beginInsertRows({}, int(_entries.size()), int(_entries.size() + fresh.size() - 1));
    _entries.append(fresh);
    endInsertRows();
}

void ActivityListModel::clearActivities()
{
    if (_entries.isEmpty())
        return;
    beginResetModel();
    _entries.clear();
    endResetModel();
}

void ActivityListModel::slotTriggerDefaultAction(int activityIndex)
{
    if (activityIndex < 0 || activityIndex >= _entries.size())
        return;
    const QUrl link = _entries.at(activityIndex)._linkUrl;
    if (link.isValid())
        Utility::openBrowser(link);
}

} // namespace TWC
