#pragma once

#include "accountfwd.h"
#include "caseclashconflictsolver.h"
#include "tray/conflictfilegroup.h"

#include <QDialog>
#include <QPointer>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace TWC {

class Folder;

// Lets the user rename on the server the one of two files whose names differ only in case that
// this system could not keep under its name; the solver then drops the tagged local copy.
class CaseClashFilenameDialog : public QDialog {
    Q_OBJECT
public:
    CaseClashFilenameDialog(AccountPtr account, Folder *folder, QString conflictFilePath, QString conflictTaggedPath,
        QWidget *parent = nullptr);

    QString conflictFilePath() const { return _filePath; }
    QString conflictTaggedPath() const { return _conflictTaggedPath; }

    // The existing file of the folder of `path` whose name equals its name but for letter case.
    QString caseClashConflictFile(const QString &path) const;

public slots:
    void updateFileWidgetGroup(const QString &filePath, const QString &linkText, QLabel *filenameLabel,
        QLabel *linkLabel, QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) const;
    void accept() override;

signals:
    void successfulRename(const QString &filePath);

private:
    void checkName(const QString &text);
    void onAllowedToRenameChanged();
    void removeNoButton();
    QPushButton *okButton() const;

    CaseClashConflictSolver _conflictSolver;
    AccountPtr _account;
    QPointer<Folder> _folder;
    QString _filePath;
    QString _conflictTaggedPath;
    QString _relativeFolder;
    QString _relativePath;
    QString _newRelativePath;

    QLabel *_descriptionLabel;
    QLabel *_explanationLabel;
    QLabel *_localVersionFilename;
    QLabel *_remoteVersionFilename;
    ConflictFileGroup _local;
    ConflictFileGroup _remote;
    QLineEdit *_filenameLineEdit;
    QLabel *_errorLabel;
    QDialogButtonBox *_buttonBox;
};

} // namespace TWC
