#pragma once

#include "accountfwd.h"

#include <QDialog>
#include <QPointer>

namespace TWC {

class Folder;

// Lets the user rename one of two files whose names differ only in case. So far the plain
// form: the two files and the choice to go on; renaming on the server comes with the dialog.
class CaseClashFilenameDialog : public QDialog {
    Q_OBJECT
public:
    CaseClashFilenameDialog(AccountPtr account, Folder *folder, QString conflictFilePath, QString conflictTaggedPath,
        QWidget *parent = nullptr);

    QString conflictFilePath() const { return _conflictFilePath; }
    QString conflictTaggedPath() const { return _conflictTaggedPath; }

signals:
    void successfulRename(const QString &newPath);

private:
    AccountPtr _account;
    QPointer<Folder> _folder;
    QString _conflictFilePath;
    QString _conflictTaggedPath;
};

} // namespace TWC
