#pragma once

#include "accountfwd.h"

#include <QDialog>
#include <QPointer>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QNetworkReply;
class QPushButton;

namespace TWC {

class Folder;

// Offers to rename a file whose name this system or the server refuses: on the server with a
// MOVE when the file is there, else on disk; never over an existing name.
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

    void accept() override;

public slots:
    void useInvalidName();

signals:
    void acceptedInvalidName(const QString &filePath);

private:
    void checkPermissions(const QVariantMap &values, QNetworkReply *reply);
    void allowRenaming();
    void checkName(const QString &text);
    void onNewNameChecked(bool exists, int status);
    void onFileChecked(bool exists, bool nameFree);
    void renameLocally();
    QPushButton *okButton() const;
    QString serverPathOf(const QString &relativePath) const;

    AccountPtr _account;
    QPointer<Folder> _folder;
    QString _filePath;
    QString _relativeFolder;
    QString _relativePath;
    QString _newRelativePath;
    FileOrigin _fileOrigin;
    InvalidOn _invalidOn;

    QLabel *_descriptionLabel;
    QLabel *_explanationLabel;
    QLineEdit *_filenameLineEdit;
    QLabel *_errorLabel;
    QDialogButtonBox *_buttonBox;
};

} // namespace TWC
