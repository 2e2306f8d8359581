#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QPushButton;

namespace TWC {

// Names a virtual file whose content could not be downloaded; the error text stays hidden
// until the user asks for it.
class VfsDownloadErrorDialog : public QDialog {
    Q_OBJECT
public:
    VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent = nullptr);

private:
    QLabel *_descriptionLabel;
    QLabel *_explanationLabel;
    QPushButton *_moreDetailsButton;
    QLabel *_moreDetailsLabel;
    QDialogButtonBox *_buttonBox;
    QLabel *_errorLabel;
};

} // namespace TWC
