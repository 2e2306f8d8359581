/*
 * Draws a tinted bar around an icon, a text label, a row of action buttons and a close button.
 * _actions and _buttons run in parallel: the button at an index belongs to the action at that
 * index, so addAction() and removeAction() must change both lists together. The message type only
 * matters to paintEvent(), which is why setting it just requests a repaint.
 */
#include "messagebar.h"

#include "wrappedlabel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QToolButton>

namespace TWC {

namespace {
QColor colourFor(MessageBar::MessageType type)
{
    switch (type) {
    case MessageBar::Positive:
        return QColor(0x2e, 0x7d, 0x32);
    case MessageBar::Information:
        return QColor(0x1e, 0x6f, 0xb5);
    case MessageBar::Warning:
        return QColor(0xc7, 0x7c, 0x02);
    case MessageBar::Error:
        return QColor(0xc6, 0x28, 0x28);
    }
    // Reached only by a value outside the enumeration, which gives an invalid colour.
    return {};
}
} // namespace

MessageBar::MessageBar(QWidget *parent)
    : QFrame(parent)
    , _iconLabel(new QLabel(this))
    , _textLabel(new WrappedLabel(this))
    , _buttonRow(new QHBoxLayout)
    , _closeButton(new QToolButton(this))
{
    _iconLabel->setObjectName(QStringLiteral("messageBarIcon"));
    _iconLabel->hide();
    _textLabel->setObjectName(QStringLiteral("messageBarText"));
    // The text is always read as markup, so a caller that inserts plain text has to escape it
    // first.
    _textLabel->setTextFormat(Qt::RichText);
    _textLabel->setWordWrap(true);
    _textLabel->setOpenExternalLinks(true);
    _textLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    _textLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _closeButton->setObjectName(QStringLiteral("messageBarClose"));
    _closeButton->setAutoRaise(true);
    _closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    _closeButton->setToolTip(tr("Close"));
    _closeButton->setAccessibleName(tr("Close"));
    // Closing only hides the bar; its text and actions stay, and it can be shown again.
    connect(_closeButton, &QToolButton::clicked, this, &QWidget::hide);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(_iconLabel, 0, Qt::AlignTop);
    layout->addWidget(_textLabel, 1);
    _buttonRow->setSpacing(4);
    layout->addLayout(_buttonRow);
    layout->addWidget(_closeButton, 0, Qt::AlignTop);
}

QString MessageBar::text() const
{
    return _textLabel->text();
}

void MessageBar::setText(const QString &text)
{
    _textLabel->setText(text);
}

void MessageBar::setMessageType(MessageType type)
{
    _type = type;
    update();
}

void MessageBar::setIcon(const QIcon &icon)
{
    _icon = icon;
    if (icon.isNull()) {
        _iconLabel->clear();
        _iconLabel->hide();
        return;
    }
    const int extent = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    // The size is in logical pixels and the ratio adds the detail: an extent of 16 at ratio 2 asks
    // for 32 by 32 device pixels.
    _iconLabel->setPixmap(icon.pixmap(QSize(extent, extent), devicePixelRatioF()));
    _iconLabel->show();
}

void MessageBar::addAction(QAction *action)
{
    if (!action || _actions.contains(action))
        return;
    auto *button = new QToolButton(this);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _actions.append(action);
    _buttons.append(button);
    _buttonRow->addWidget(button);
    // An action deleted elsewhere leaves the bar with it.
    connect(action, &QObject::destroyed, this, [this, action] { removeAction(action); });
}

void MessageBar::removeAction(QAction *action)
{
    const auto at = _actions.indexOf(action);
    if (at < 0)
        return;
    _actions.removeAt(at);
    QToolButton *button = _buttons.takeAt(at);
    // Without this, an action removed and added again would be connected twice.
    disconnect(action, &QObject::destroyed, this, nullptr);
    _buttonRow->removeWidget(button);
    button->setDefaultAction(nullptr);
    // The removal may come from the action's own trigger while the button is still handling the
    // click, so it must not be deleted on the spot.
    button->deleteLater();
}

bool MessageBar::isCloseButtonVisible() const
{
    // isVisible() would be false as long as the bar itself is not shown; this tells only whether
    // the button was hidden explicitly.
    return !_closeButton->isHidden();
}

void MessageBar::setCloseButtonVisible(bool visible)
{
    _closeButton->setVisible(visible);
}

void MessageBar::paintEvent(QPaintEvent *)
{
    // A light tint of the type's colour on the palette's window colour, and a border in that
    // colour, so that the text keeps the palette's own text colour.
    const QColor accent = colourFor(_type);
    const QColor window = palette().color(QPalette::Window);
    // Four parts window to one part accent. On white, the Error red 198, 40, 40 gives about 244,
    // 212, 212.
    const QColor tint = QColor::fromRgbF(window.redF() * 0.8f + accent.redF() * 0.2f,
        window.greenF() * 0.8f + accent.greenF() * 0.2f, window.blueF() * 0.8f + accent.blueF() * 0.2f);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(accent, 1));
    painter.setBrush(tint);
    // The pen is centred on the outline, so half a pixel of inset keeps the one-pixel border
    // inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

} // namespace TWC
