#pragma once

#include <QSortFilterProxyModel>

namespace TWC {

// The shares in the order the sharing view lists them; comes with sharing.
class SortedShareModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
};

} // namespace TWC
