#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace TWC {

// Asks for the name of a new sub-folder of a local folder and creates it.
class FolderCreationDialog : public QDialog
{
    Q_OBJECT
public:
    FolderCreationDialog(const QString &destination, QWidget *parent = nullptr);
    ~FolderCreationDialog() override;

    // A name that stays one level inside the destination: no separator, not "." or "..".
    static bool isValidFolderName(const QString &name);

signals:
    void folderCreated(const QString &fullPath);

public slots:
    void accept() override;

private slots:
    void slotNewFolderNameEditTextEdited();

private:
    struct Form;
    void showError(const QString &message);

    Form *_ui;
    QString _destination;
};

} // namespace TWC
