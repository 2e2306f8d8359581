#pragma once

#include <QFrame>
#include <QIcon>
#include <QList>

class QAction;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace TWC {

// A coloured bar with an icon, a rich-text message and one button per action, in the
// place of a message widget from a desktop framework we do not have.
class MessageBar : public QFrame
{
    Q_OBJECT
public:
    enum MessageType {
        Positive = 0,
        Information = 1,
        Warning = 2,
        Error = 3,
    };
    Q_ENUM(MessageType)

    explicit MessageBar(QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    MessageType messageType() const { return _type; }
    void setMessageType(MessageType type);
    QIcon icon() const { return _icon; }
    void setIcon(const QIcon &icon);

    // The bar shows a button for each of its actions, in the order they were added.
    void addAction(QAction *action);
    void removeAction(QAction *action);
    QList<QAction *> actions() const { return _actions; }

    bool isCloseButtonVisible() const;
    void setCloseButtonVisible(bool visible);

protected:
    void paintEvent(QPaintEvent *event) override;

private:

    MessageType _type = Information;
    QIcon _icon;
    QList<QAction *> _actions;
    QList<QToolButton *> _buttons;
    QLabel *_iconLabel;
    QLabel *_textLabel;
    QHBoxLayout *_buttonRow;
    QToolButton *_closeButton;
};

} // namespace TWC
