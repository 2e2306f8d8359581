#include "creds/httpcredentialsgui.h"

#include "account.h"
#include "askhook.h"
#include "determineauthtypejob.h"
#include "guiutility.h"
#include "theme.h"
#include "utility.h"

#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTimer>

namespace TWC {

Q_LOGGING_CATEGORY(lcHttpCredentialsGui, "quillmere.sync.credentials.http.gui", QtInfoMsg)

void HttpCredentialsGui::askFromUser()
{
    // The caller is usually in the middle of handling a reply: ask from a clean stack.
    QTimer::singleShot(100, this, &HttpCredentialsGui::askFromUserAsync);
}

void HttpCredentialsGui::askFromUserAsync()
{
    // The server may have moved to another way of logging in since the password was stored.
    // Not a child of these credentials: the job holds the account, which owns them.
    auto *job = new DetermineAuthTypeJob(_account->sharedFromThis());
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        if (type == DetermineAuthTypeJob::Basic) {
            showDialog();
            return;
        }
        qCWarning(lcHttpCredentialsGui) << "Bad http auth type:" << type;
        emit asked();
    });
    job->start();
}

void HttpCredentialsGui::showDialog()
{
    QString msg = tr("Please enter %1 password:<br>"
                     "<br>"
                     "Username: %2<br>"
                     "Account: %3<br>")
                      .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(_user),
                          Utility::escape(_account->displayName()));

    const QString requestToken = requestAppPasswordText(_account);
    if (!requestToken.isEmpty())
        msg += QLatin1String("<br>") + requestToken + QLatin1String("<br>");

    if (!fetchErrorString().isEmpty()) {
        msg += QLatin1String("<br>")
            + tr("Reading from keychain failed with error: \"%1\"").arg(Utility::escape(fetchErrorString()))
            + QLatin1String("<br>");
    }

    auto *dialog = new QInputDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    dialog->setWindowTitle(tr("Enter Password"));
    dialog->setLabelText(msg);
    dialog->setTextValue(previousPassword());
    dialog->setTextEchoMode(QLineEdit::Password);
    if (auto *label = dialog->findChild<QLabel *>()) {
        label->setTextFormat(Qt::RichText);
        // Links go through the one browser opener, which takes http and https only.
        label->setOpenExternalLinks(false);
        connect(label, &QLabel::linkActivated, dialog,
            [dialog](const QString &link) { Utility::openBrowser(QUrl(link), dialog); });
    }

    connect(
        dialog, &QDialog::finished, this,
        [this, dialog](int result) {
            if (result == QDialog::Accepted) {
                _password = dialog->textValue();
                _ready = true;
                persist();
            }
            emit asked();
        },
        Qt::SingleShotConnection);
    AskHook::open(*dialog);
}

QString HttpCredentialsGui::requestAppPasswordText(const Account *account)
{
    const int version = account->serverVersionInt();
    QString path;
    if (version >= Account::makeServerVersion(13, 0, 0))
        path = QStringLiteral("/index.php/settings/user/security");
    else if (version >= Account::makeServerVersion(12, 0, 0))
        path = QStringLiteral("/index.php/settings/personal#security");
    else if (version >= Account::makeServerVersion(11, 0, 0))
        path = QStringLiteral("/index.php/settings/user/security#security");
    else
        return QString();

    QString url = account->url().toString();
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return tr("<a href=\"%1\">Click here</a> to request an app password from the web interface.").arg(Utility::escape(url + path));
}

} // namespace TWC
