#pragma once

#include <QTreeView>

namespace TWC {

// The tree of an account page's folder list.
class FolderStatusView : public QTreeView
{
    Q_OBJECT
public:
    explicit FolderStatusView(QWidget *parent = nullptr);

    QRect visualRect(const QModelIndex &index) const override;
    QModelIndex indexAt(const QPoint &point) const override;
};

} // namespace TWC
