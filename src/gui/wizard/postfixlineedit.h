#pragma once

#include <QLineEdit>

namespace TWC {

// A line edit that shows a fixed suffix after the typed text, greyed and not editable.
class PostfixLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit PostfixLineEdit(QWidget *parent = nullptr);

    void setPostfix(const QString &postfix);
    // The text followed by the suffix.
    QString fullText() const;
    // Takes the suffix off the end when it is there; the rest becomes the text.
    void setFullText(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _postfix;
};

} // namespace TWC
