/*
 * Keeps a fixed suffix out of the editable text: setPostfix reserves room for it in the right text
 * margin, paintEvent draws it there, and fullText and setFullText add or remove it when the whole
 * string is exchanged.
 */
#include "wizard/postfixlineedit.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <cmath>

namespace TWC {

namespace {
// Room between the typed text and the suffix.
constexpr int horizontalMargin = 4;
constexpr int verticalMargin = 3;
} // namespace

PostfixLineEdit::PostfixLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
}

void PostfixLineEdit::setPostfix(const QString &postfix)
{
    _postfix = postfix;
    const int advance = int(std::lround(fontMetrics().horizontalAdvance(postfix)));
    QMargins margins = textMargins();
    margins.setRight(margins.right() + advance + horizontalMargin);
    setTextMargins(margins);
}

QString PostfixLineEdit::fullText() const
{
    return text() + _postfix;
}

void PostfixLineEdit::setFullText(const QString &text)
{
    QString prefix = text;
    // With the suffix ".org", "files.org" becomes "files"; text that lacks the suffix is kept
    // whole.
    if (!_postfix.isEmpty() && prefix.endsWith(_postfix))
        prefix.chop(_postfix.length());
    setText(prefix);
}

void PostfixLineEdit::paintEvent(QPaintEvent *event)
{
    // The base class has to paint first, or its background would cover the suffix.
    QLineEdit::paintEvent(event);
    if (_postfix.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    r.setTop(r.top() + verticalMargin);
    r.setLeft(rect().right() - int(std::lround(fontMetrics().horizontalAdvance(_postfix))) - horizontalMargin);
    painter.drawText(r, _postfix);
}

} // namespace TWC
