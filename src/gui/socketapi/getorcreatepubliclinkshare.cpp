#include "socketapi/getorcreatepubliclinkshare.h"

#include "askhook.h"
#include "filedetails/sharemanager.h"

#include <QInputDialog>
#include <QMessageBox>

namespace TWC {

Q_LOGGING_CATEGORY(lcPublicLink, "quillmere.gui.socketapi.publiclink", QtInfoMsg)

GetOrCreatePublicLinkShare::GetOrCreatePublicLinkShare(
    const AccountPtr &account, const QString &serverPath, bool isSecureFileDropOnlyFolder, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _shareManager(new ShareManager(account, this))
    , _serverPath(serverPath)
    , _isSecureFileDropOnlyFolder(isSecureFileDropOnlyFolder)
{
    connect(_shareManager, &ShareManager::sharesFetched, this, &GetOrCreatePublicLinkShare::sharesFetched);
    connect(_shareManager, &ShareManager::linkShareCreated, this, &GetOrCreatePublicLinkShare::linkShareCreated);
    connect(_shareManager, &ShareManager::linkShareRequiresPassword, this,
        &GetOrCreatePublicLinkShare::linkShareRequiresPassword);
    connect(_shareManager, &ShareManager::serverError, this, &GetOrCreatePublicLinkShare::serverError);
}

void GetOrCreatePublicLinkShare::run()
{
    qCDebug(lcPublicLink) << "Fetching shares";
    _shareManager->fetchShares(_serverPath);
}

void GetOrCreatePublicLinkShare::sharesFetched(const QList<SharePtr> &shares)
{
    const QString shareName = tr("Context menu share");
    for (const SharePtr &share : shares) {
        const auto linkShare = share.objectCast<LinkShare>();
        if (linkShare && linkShare->getName() == shareName) {
            qCDebug(lcPublicLink) << "Found existing share, reusing";
            return success(linkShare->getLink().toString());
        }
    }
    qCDebug(lcPublicLink) << "Creating new share";
    if (_isSecureFileDropOnlyFolder)
        _shareManager->createSecureFileDropShare(_serverPath, shareName, QString());
    else
        _shareManager->createLinkShare(_serverPath, shareName, QString());
}

void GetOrCreatePublicLinkShare::linkShareCreated(const QSharedPointer<LinkShare> &share)
{
    qCDebug(lcPublicLink) << "New share created";
    success(share->getLink().toString());
}

void GetOrCreatePublicLinkShare::passwordRequired()
{
    QInputDialog dialog;
    dialog.setWindowTitle(tr("Password for share required"));
    dialog.setLabelText(tr("Please enter a password for your link share:"));
    dialog.setTextEchoMode(QLineEdit::Normal);
    if (AskHook::exec(dialog) == QDialog::Accepted)
        _shareManager->createLinkShare(_serverPath, QString(), dialog.textValue());
}

void GetOrCreatePublicLinkShare::linkShareRequiresPassword(const QString &message)
{
    qCInfo(lcPublicLink) << "Could not create link share:" << message;
    emit error(message);
    deleteLater();
}

void GetOrCreatePublicLinkShare::serverError(int code, const QString &message)
{
    qCWarning(lcPublicLink) << "Share fetch/create error" << code << message;
    // The server's words are shown as they are, never as markup.
    QMessageBox box(QMessageBox::Warning, tr("Sharing error"),
        tr("Could not retrieve or create the public link share. Error:\n\n%1").arg(message), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    AskHook::exec(box);
    emit error(message);
    deleteLater();
}

void GetOrCreatePublicLinkShare::success(const QString &link)
{
    emit done(link);
    deleteLater();
}

} // namespace TWC
