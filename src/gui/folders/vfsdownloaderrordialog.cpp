/*
 * Builds the whole dialog in its constructor: two lines naming the file, a button that reveals the
 * error text, and OK. The widgets are children of the dialog, which deletes them; the members only
 * point at them. Clicking the details button swaps it for the text, with no way back while the
 * dialog is open.
 */
#include "folders/vfsdownloaderrordialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace TWC {

VfsDownloadErrorDialog::VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent)
    : QDialog(parent)
{
    // Drops the "?" that some platforms put in a dialog's title bar; there is no help text here
    // for it to show.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Download error"));
    resize(397, 155);

    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));

    // Plain text keeps markup characters in a file name visible as typed; without wrapping, a long
    // name asks for more width instead of a second line.
    auto plainLabel = [this](const QString &name, const QString &text) {
        auto *label = new QLabel(text, this);
        label->setObjectName(name);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(false);
        return label;
    };
    // These two texts are replaced at the end of the constructor, where the file name is filled
    // in.
    _descriptionLabel = plainLabel(QStringLiteral("descriptionLabel"), tr("Error downloading"));
    _explanationLabel = plainLabel(QStringLiteral("explanationLabel"), tr("could not be downloaded"));

    _moreDetailsButton = new QPushButton(tr("> More details"), this);
    _moreDetailsButton->setObjectName(QStringLiteral("moreDetailsButton"));
    _moreDetailsButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    _moreDetailsLabel = new QLabel(tr("More details"), this);
    _moreDetailsLabel->setObjectName(QStringLiteral("moreDetailsLabel"));
    _moreDetailsLabel->setWordWrap(true);

    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));

    _errorLabel = new QLabel(this);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setTextFormat(Qt::PlainText);
    QPalette palette = _errorLabel->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setColor(QPalette::Inactive, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
    _errorLabel->setPalette(palette);

    // The order of these calls, not the order of creation, decides what stands above what.
    layout->addWidget(_descriptionLabel);
    layout->addWidget(_explanationLabel);
    layout->addWidget(_moreDetailsButton);
    layout->addWidget(_moreDetailsLabel);
    layout->addWidget(_buttonBox);
    layout->addWidget(_errorLabel);

    connect(_moreDetailsButton, &QPushButton::clicked, this, [this] {
        _moreDetailsLabel->setVisible(true);
        _moreDetailsButton->setVisible(false);
    });

    _descriptionLabel->setText(tr("Error downloading %1").arg(fileName));
    _explanationLabel->setText(tr("%1 could not be downloaded.").arg(fileName));
    _moreDetailsLabel->setText(errorMessage);
    _moreDetailsLabel->setVisible(false);

    connect(_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

} // namespace TWC
