/*
 * Keeps the full text apart from the one QLabel shows, so each resize shortens the original again
 * and a label that grows gets its hidden characters back.
 */
#include "settings/elidedlabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace TWC {

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
}

void ElidedLabel::setText(const QString &text)
{
    _text = text;
    QLabel::setText(text);
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    _elideMode = mode;
    update();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    const QFontMetrics metrics(font());
    QLabel::setText(metrics.elidedText(_text, _elideMode, event->size().width()));
}

} // namespace TWC
