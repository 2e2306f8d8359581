#pragma once

#include <QString>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace TWC {

// What the two rename dialogs share: the check of a typed name, the paths, the error line.

// The verdict on a new name typed into a rename dialog.
struct FileNameCheck {
    bool valid = false;
    // What to tell the user; empty when there is nothing to say.
    QString message;
};

// Judges `text` as the new name of the file now called `currentName`. The name is used trimmed,
// so it is judged trimmed: unchanged, empty, "." or ".." and names with one of \ / : ? * " < > |
// or a final "." are invalid; leading or trailing spaces only warn.
FileNameCheck checkNewFileName(const QString &text, const QString &currentName);

// The warning "Filename contains leading/trailing spaces.", or empty.
QString spacesWarning(const QString &name);

// The folder of `filePath` relative to the sync folder `folderPath` (which ends with "/"):
// empty at its root, ending with "/" below it.
QString relativeFolderOf(const QString &filePath, const QString &folderPath);

// Whether `path` lies below the sync folder `folderPath` (which ends with "/"), without a ".." step.
bool liesBelowFolder(const QString &path, const QString &folderPath);

// A server path: a folder's remote path and a path below it joined by one "/", cleaned.
QString serverPath(const QString &remotePath, const QString &relativePath);

// The lower part of a rename dialog, added to `layout`: the prompt, the name field, the error line
// (red text, faded white when disabled) and OK and Cancel, OK labelled "Rename file" and disabled.
void addRenameFields(QWidget *dialog, QVBoxLayout *layout, const QString &prompt, QLineEdit *field, QLabel *errorLabel,
    QDialogButtonBox *buttonBox);

} // namespace TWC
