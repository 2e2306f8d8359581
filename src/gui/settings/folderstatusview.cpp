#include "settings/folderstatusview.h"

#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"

namespace TWC {

FolderStatusView::FolderStatusView(QWidget *parent)
    : QTreeView(parent)
{
}

QRect FolderStatusView::visualRect(const QModelIndex &index) const
{
    const QRect rect = QTreeView::visualRect(index);
    if (index.data(FolderStatusModel::AddButtonRole).toBool())
        return FolderStatusDelegate::addFolderButtonRect(rect, layoutDirection());
    return rect;
}

QModelIndex FolderStatusView::indexAt(const QPoint &point) const
{
    const QModelIndex index = QTreeView::indexAt(point);
    if (index.data(FolderStatusModel::AddButtonRole).toBool() && !visualRect(index).contains(point))
        return {};
    return index;
}

} // namespace TWC
