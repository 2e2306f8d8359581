/*
 * Puts a small cache in front of QLabel::heightForWidth(). Changes to the properties in the key
 * are noticed at the next query by comparison, while event() reports the rest.
 */
#include "wrappedlabel.h"

#include <QEvent>

namespace TWC {

namespace {
// A window opening asks for a few widths only; more are not worth keeping.
constexpr qsizetype keptWidths = 4;
} // namespace

WrappedLabel::WrappedLabel(QWidget *parent)
    : QLabel(parent)
{
}

WrappedLabel::WrappedLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
}

WrappedLabel::Key WrappedLabel::currentKey() const
{
    return Key { text(), textFormat(), alignment(), margin(), indent(), minimumHeight(), wordWrap(), contentsMargins() };
}

int WrappedLabel::heightForWidth(int width) const
{
    Key key = currentKey();
    if (!(key == _key)) {
        _key = std::move(key);
        _heights.clear();
    }
    for (const auto &[w, h] : _heights) {
        if (w == width)
            return h;
    }
    const int height = QLabel::heightForWidth(width);
    // The oldest entry goes first, not the least used: after widths 100, 200, 300 and 400, asking
    // for 500 drops 100.
    if (_heights.size() >= keptWidths)
        _heights.removeFirst();
    _heights.append({ width, height });
    return height;
}

bool WrappedLabel::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::PolishRequest:
    case QEvent::Polish:
    case QEvent::LayoutDirectionChange:
    case QEvent::ContentsRectChange:
    case QEvent::ScreenChangeInternal:
        // Font, style and screen are not in the key, so without this a stale height would be
        // returned.
        _heights.clear();
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

} // namespace TWC
