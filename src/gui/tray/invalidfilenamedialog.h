#pragma once

#include "accountfwd.h"

#include <QDialog>
#include <QPointer>

namespace TWC {

class Folder;

// Offers to rename a file whose name this system or the server refuses. So far the plain
// form: the name and the choice to go on; renaming comes with the dialog.
class InvalidFilenameDialog : public QDialog {
    Q_OBJECT
public:
    enum class FileOrigin {
        ServerFile,
        LocalOnlyFile,
    };
    Q_ENUM(FileOrigin)
    enum class InvalidOn {
        InvalidOnSystem,
        InvalidOnServer,
    };
    Q_ENUM(InvalidOn)

    InvalidFilenameDialog(AccountPtr account, Folder *folder, QString filePath, FileOrigin fileOrigin,
        InvalidOn invalidOn, QWidget *parent = nullptr);

    QString filePath() const { return _filePath; }
    FileOrigin fileOrigin() const { return _fileOrigin; }
    InvalidOn invalidOn() const { return _invalidOn; }

public slots:
    void useInvalidName();

signals:
    void acceptedInvalidName(const QString &filePath);

private:
    AccountPtr _account;
    QPointer<Folder> _folder;
    QString _filePath;
    FileOrigin _fileOrigin;
    InvalidOn _invalidOn;
};

} // namespace TWC
