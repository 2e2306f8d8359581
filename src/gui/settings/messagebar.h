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

    void setVisible(bool visible) override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // A bar that has never been shown keeps its text, icon and buttons to itself: many stay
    // hidden for good, and a rich text laid out or a button built for nothing is not cheap.
    void build();
    void addButton(qsizetype at);

    bool _built = false;
    QString _text;

    MessageType _type = Information;
    QIcon _icon;
    QList<QAction *> _actions;
    QList<QToolButton *> _buttons; // one per action once built
    QLabel *_iconLabel;
    QLabel *_textLabel;
    QHBoxLayout *_buttonRow;
    QToolButton *_closeButton;
};

} // namespace TWC
