#pragma once

#include <QMimeDatabase>
#include <QString>

class QBoxLayout;
class QLabel;
class QToolButton;
class QWidget;

namespace TWC {

// One file of a conflict or case-clash dialog: a button with the file's icon beside its time,
// size and link. Button and link open the file the group was last filled with.
struct ConflictFileGroup {
    QToolButton *button = nullptr;
    QLabel *mtime = nullptr;
    QLabel *size = nullptr;
    QLabel *link = nullptr;
    QString path;

    // Makes the widgets, children of `parent`, laid out as a row in `into`, named `prefix` followed
    // by "Button", "Mtime", "Size" and "Link".
    void build(QWidget *parent, QBoxLayout *into, const QString &prefix, const QString &linkPlaceholder);
    // Shows `filePath` and opens it from now on.
    void fill(const QString &filePath, const QString &linkText, QMimeDatabase::MatchMode match);

    // Shows `filePath` in the widgets: its time, size, icon (its MIME type found by `match`) and
    // a link titled `linkText`.
    static void show(const QString &filePath, const QString &linkText, QMimeDatabase::MatchMode match, QLabel *mtime,
        QLabel *size, QLabel *link, QToolButton *button);
};

} // namespace TWC
