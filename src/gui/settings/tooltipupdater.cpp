#include "settings/tooltipupdater.h"

#include <QAbstractItemModel>
#include <QCursor>
#include <QHelpEvent>
#include <QToolTip>
#include <QTreeView>

namespace TWC {

ToolTipUpdater::ToolTipUpdater(QTreeView *treeView)
    : QObject(treeView)
    , _view(treeView)
{
    if (QAbstractItemModel *model = _view->model())
        connect(model, &QAbstractItemModel::dataChanged, this, &ToolTipUpdater::dataChanged);
    _view->viewport()->installEventFilter(this);
}

bool ToolTipUpdater::eventFilter(QObject * /*obj*/, QEvent *ev)
{
    if (ev->type() == QEvent::ToolTip)
        _lastToolTipPos = static_cast<QHelpEvent *>(ev)->globalPos();
    return false;
}

void ToolTipUpdater::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (!QToolTip::isVisible() || !roles.contains(Qt::ToolTipRole) || _lastToolTipPos.isNull())
        return;

    const QModelIndex underMouse = _view->indexAt(_view->mapFromGlobal(QCursor::pos()));
    // A change of one other row leaves the shown tip alone; a range may hold the row.
    if (topLeft == bottomRight && topLeft != underMouse)
        return;

    QToolTip::showText(_lastToolTipPos, underMouse.data(Qt::ToolTipRole).toString());
}

} // namespace TWC
