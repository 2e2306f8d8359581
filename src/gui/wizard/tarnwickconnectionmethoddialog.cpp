/*
 * Builds a small modal dialog that offers three ways on after a failed secure connection. Each
 * button ends the dialog through done() with its own Method value, which the caller gets as the
 * dialog's result. The text starts out general, and setUrl replaces it with one that names the
 * address, so call it before showing the dialog.
 */
#include "wizard/tarnwickconnectionmethoddialog.h"

#include "utility.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace TWC {

namespace {
// Whoever picks the plain connection must know what it costs.
QString insecureNote()
{
    // A free function has no tr() of its own; going through the class puts the text in the
    // dialog's translation context.
    return TarnwickConnectionMethodDialog::tr("Over HTTP your password travels unencrypted.");
}
} // namespace

TarnwickConnectionMethodDialog::TarnwickConnectionMethodDialog(QWidget *parent)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
              | Qt::MSWindowsFixedSizeDialogHint)
    , _label(new QLabel(this))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("TWC__TarnwickConnectionMethodDialog"));
    resize(367, 208);
    setModal(true);
    setWindowTitle(tr("Connection failed"));

    auto *outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_2"));
    auto *grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setContentsMargins(9, 9, 9, 9);
    _label->setObjectName(QStringLiteral("label"));
    _label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    _label->setWordWrap(true);
    // The note is escaped because the label renders its text as HTML. setUrl has to append it
    // again, as it replaces the whole text.
    _label->setText(tr("<html><head/><body><p>Failed to connect to the secure server address specified. How do you "
                       "wish to proceed?</p></body></html>")
        + QStringLiteral("<p>%1</p>").arg(insecureNote().toHtmlEscaped()));
    grid->addWidget(_label, 0, 0);

    auto *buttons = new QVBoxLayout;
    buttons->setObjectName(QStringLiteral("verticalLayout"));
    auto *btnBack = new QPushButton(tr("Select a different URL"), this);
    btnBack->setObjectName(QStringLiteral("btnBack"));
    auto *btnNoTLS = new QPushButton(tr("Retry unencrypted over HTTP (insecure)"), this);
    btnNoTLS->setObjectName(QStringLiteral("btnNoTLS"));
    auto *btnClientSideTLS = new QPushButton(tr("Configure client-side TLS certificate"), this);
    btnClientSideTLS->setObjectName(QStringLiteral("btnClientSideTLS"));
    buttons->addWidget(btnBack);
    buttons->addWidget(btnNoTLS);
    buttons->addWidget(btnClientSideTLS);
    grid->addLayout(buttons, 1, 0);
    outer->addLayout(grid, 0, 0);

    connect(btnBack, &QPushButton::clicked, this, &TarnwickConnectionMethodDialog::returnBack);
    connect(btnNoTLS, &QPushButton::clicked, this, &TarnwickConnectionMethodDialog::returnNoTLS);
    connect(btnClientSideTLS, &QPushButton::clicked, this, &TarnwickConnectionMethodDialog::returnClientSideTLS);
}

TarnwickConnectionMethodDialog::~TarnwickConnectionMethodDialog() = default;

// Puts the failed address into the message. toDisplayString leaves out a password held in the URL,
// and escaping keeps characters such as "&" or "<" in the address from being read as markup.
void TarnwickConnectionMethodDialog::setUrl(const QUrl &url)
{
    _label->setText(tr("<html><head/><body><p>Failed to connect to the secure server address <em>%1</em>. How do you "
                       "wish to proceed?</p></body></html>")
                        .arg(Utility::escape(url.toDisplayString()))
        + QStringLiteral("<p>%1</p>").arg(insecureNote().toHtmlEscaped()));
}

void TarnwickConnectionMethodDialog::returnNoTLS()
{
    // This value is 1, the same as QDialog::Accepted, while the other two buttons give 2 and 3.
    // Compare the result with the Method values, not with Accepted. Closing the window rejects the
    // dialog and gives 0, which is ConnectionMethodClosed.
    done(ConnectionMethodUnencrypted);
}

void TarnwickConnectionMethodDialog::returnClientSideTLS()
{
    done(ConnectionMethodClientCertificate);
}

void TarnwickConnectionMethodDialog::returnBack()
{
    done(ConnectionMethodOtherAddress);
}

} // namespace TWC
