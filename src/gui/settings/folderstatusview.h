#pragma once

#include <QTreeView>

namespace TWC {

// The folder list of an account's page: the add-folder row is an item only
// where its button is, so that hovering, tool tips and clicks beside the
// button reach nothing.
class FolderStatusView : public QTreeView
{
    Q_OBJECT
public:
    explicit FolderStatusView(QWidget *parent = nullptr);

    QRect visualRect(const QModelIndex &index) const override;
    QModelIndex indexAt(const QPoint &point) const override;
};

} // namespace TWC
