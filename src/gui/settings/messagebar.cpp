#include "settings/messagebar.h"

#include <QAction>
#include <QEvent>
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
    return {};
}
} // namespace

MessageBar::MessageBar(QWidget *parent)
    : QFrame(parent)
    , _iconLabel(new QLabel(this))
    , _textLabel(new QLabel(this))
    , _buttonRow(new QHBoxLayout)
    , _closeButton(new QToolButton(this))
{
    _iconLabel->setObjectName(QStringLiteral("messageBarIcon"));
    _iconLabel->hide();
    _textLabel->setObjectName(QStringLiteral("messageBarText"));
    _textLabel->setTextFormat(Qt::RichText);
    _textLabel->setWordWrap(true);
    _textLabel->setOpenExternalLinks(true);
    _textLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    _textLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _closeButton->setObjectName(QStringLiteral("messageBarClose"));
    _closeButton->setAutoRaise(true);
    _closeButton->setToolTip(tr("Close"));
    _closeButton->setAccessibleName(tr("Close"));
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
    return _text;
}

void MessageBar::setText(const QString &text)
{
    _text = text;
    if (_built)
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
    if (!_built)
        return;
    if (icon.isNull()) {
        _iconLabel->clear();
        _iconLabel->hide();
        return;
    }
    const int extent = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    _iconLabel->setPixmap(icon.pixmap(QSize(extent, extent), devicePixelRatioF()));
    _iconLabel->show();
}

void MessageBar::addAction(QAction *action)
{
    if (!action || _actions.contains(action))
        return;
    _actions.append(action);
    if (_built)
        addButton(_actions.size() - 1);
    // An action deleted elsewhere leaves the bar with it.
    connect(action, &QObject::destroyed, this, [this, action] { removeAction(action); });
}

void MessageBar::addButton(qsizetype at)
{
    auto *button = new QToolButton(this);
    button->setDefaultAction(_actions.at(at));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _buttons.insert(at, button);
    _buttonRow->insertWidget(int(at), button);
}

void MessageBar::build()
{
    if (_built)
        return;
    _built = true;
    // The style's icon is drawn for the first time here; most bars never get that far.
    _closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    _textLabel->setText(_text);
    if (!_icon.isNull())
        setIcon(_icon);
    for (qsizetype at = 0; at < _actions.size(); ++at)
        addButton(at);
}

void MessageBar::setVisible(bool visible)
{
    if (visible)
        build();
    QFrame::setVisible(visible);
}

bool MessageBar::event(QEvent *event)
{
    // A bar never hidden shows with its window, which polishes it before laying it out.
    if (event->type() == QEvent::Polish && !isHidden())
        build();
    return QFrame::event(event);
}

void MessageBar::removeAction(QAction *action)
{
    const auto at = _actions.indexOf(action);
    if (at < 0)
        return;
    _actions.removeAt(at);
    disconnect(action, &QObject::destroyed, this, nullptr);
    if (!_built)
        return;
    QToolButton *button = _buttons.takeAt(at);
    _buttonRow->removeWidget(button);
    button->setDefaultAction(nullptr);
    button->deleteLater();
}

bool MessageBar::isCloseButtonVisible() const
{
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
    const QColor tint = QColor::fromRgbF(window.redF() * 0.8f + accent.redF() * 0.2f,
        window.greenF() * 0.8f + accent.greenF() * 0.2f, window.blueF() * 0.8f + accent.blueF() * 0.2f);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(accent, 1));
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

} // namespace TWC
