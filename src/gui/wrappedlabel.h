#pragma once

#include <QLabel>

namespace TWC {

// A word-wrapped label that keeps the heights it computed for each width until its text or looks
// change: layouts ask a rich-text label for the same widths several times while a window opens, and
// each answer lays the whole text out anew.
class WrappedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit WrappedLabel(QWidget *parent = nullptr);
    explicit WrappedLabel(const QString &text, QWidget *parent = nullptr);

    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;

private:
    struct Key {
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        Qt::Alignment alignment;
        int margin = 0;
        int indent = 0;
        int minimumHeight = 0;
        bool wordWrap = false;
        QMargins contents;
        bool operator==(const Key &other) const
        {
            return format == other.format && alignment == other.alignment && margin == other.margin && indent == other.indent
                && minimumHeight == other.minimumHeight && wordWrap == other.wordWrap && contents == other.contents && text == other.text;
        }
    };

    Key currentKey() const;

    mutable Key _key;
    mutable QList<std::pair<int, int>> _heights; // width, height
};

} // namespace TWC
