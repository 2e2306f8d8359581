import QtQuick
import QtQuick.Controls

// A menu as wide as its widest entry.
Menu {
    width: {
        let widest = 0;
        let padding = 0;
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i);
            if (!item)
                continue;
            widest = Math.max(widest, item.implicitWidth);
            padding = Math.max(padding, item.padding);
        }
        return widest + 2 * padding;
    }
}
