#include "tooltipupdater.h"

#include <QTreeView>

namespace TWC {

ToolTipUpdater::ToolTipUpdater(QTreeView *treeView)
    : QObject(treeView)
    , _treeView(treeView)
{
}

bool ToolTipUpdater::eventFilter(QObject *obj, QEvent *ev)
{
    return QObject::eventFilter(obj, ev);
}

void ToolTipUpdater::dataChanged(const QModelIndex &, const QModelIndex &, const QList<int> &)
{
}

} // namespace TWC
