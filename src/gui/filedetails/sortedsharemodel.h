#pragma once

#include <QLoggingCategory>
#include <QSortFilterProxyModel>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcSortedShareModel)

/**
 * The shares in the order the sharing view lists them: the new-link placeholder,
 * the links by label, the secure-file-drop placeholder, the other shares grouped
 * by type and sorted by recipient, and the internal link last.
 */
class SortedShareModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedShareModel(QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;
};

} // namespace TWC
