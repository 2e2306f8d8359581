#include "unifiedsearchresultslistmodel.h"

#include "accountstate.h"

namespace TWC {

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
}

int UnifiedSearchResultsListModel::rowCount(const QModelIndex &) const
{
    return 0;
}

QVariant UnifiedSearchResultsListModel::data(const QModelIndex &, int) const
{
    return {};
}

QHash<int, QByteArray> UnifiedSearchResultsListModel::roleNames() const
{
    return { { Qt::UserRole + 1, "providerName" } };
}

void UnifiedSearchResultsListModel::setSearchTerm(const QString &term)
{
    if (term == _searchTerm)
        return;
    _searchTerm = term;
    emit searchTermChanged();
}

} // namespace TWC
