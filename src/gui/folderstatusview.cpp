/*
 * A tree view that hands its two geometry lookups straight to QTreeView, changing neither
 * arguments nor results.
 */
#include "folderstatusview.h"

namespace TWC {

FolderStatusView::FolderStatusView(QWidget *parent)
    : QTreeView(parent)
{
}

QRect FolderStatusView::visualRect(const QModelIndex &index) const
{
    return QTreeView::visualRect(index);
}

QModelIndex FolderStatusView::indexAt(const QPoint &point) const
{
    return QTreeView::indexAt(point);
}

} // namespace TWC
