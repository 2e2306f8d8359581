#pragma once

// Header-only: a test that includes it links Qt Quick itself.

#include <QQuickItem>
#include <QString>

namespace TestHelpers {

// By object name, also among items a repeater or a view made (they have a visual parent only).
inline QQuickItem *findVisualItem(QQuickItem *item, const QString &objectName)
{
    if (!item)
        return nullptr;
    if (item->objectName() == objectName)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findVisualItem(child, objectName))
            return found;
    }
    return nullptr;
}

} // namespace TestHelpers
