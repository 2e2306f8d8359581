/*
 * Asks the server whether an account is to be wiped, has that done and reports back. An app
 * password starts the check; without a confirmed wipe the account goes to the handling of invalid
 * credentials. With a FolderMan, authorized() has the local data cleaned and slotWipeDone() then
 * deletes the account; without one it is deleted right away. The success report waits for
 * accountRemoved and reuses the password kept from the check.
 */
#include "remotewipe.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "folders/folderman.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace TWC {

Q_LOGGING_CATEGORY(lcRemoteWipe, "quillmere.gui.remotewipe", QtInfoMsg)

RemoteWipe::RemoteWipe(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _networkManager(new QNetworkAccessManager(this))
{
    // Accounts are also removed for other reasons; the flag limits the report to a removal that
    // this object started after a wipe.
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, [this](AccountState *state) {
        if (state->account() == _account && _removingAfterWipe)
            notifyServerSuccess();
    });
    // Decided once, here: a FolderMan created later is not connected, and the account would be
    // deleted without waiting for local data.
    if (FolderMan *folderMan = FolderMan::instance()) {
        _cleansLocalData = true;
        qCDebug(lcRemoteWipe) << "FolderMan instance is present, a remote wipe will clean up local data first";
        connect(this, &RemoteWipe::authorized, folderMan, &FolderMan::slotWipeFolderForAccount);
        connect(folderMan, &FolderMan::wipeDone, this, &RemoteWipe::slotWipeDone);
    }
    connect(_account.data(), &Account::appPasswordRetrieved, this, &RemoteWipe::startCheckJobWithAppPassword);
}

RemoteWipe::~RemoteWipe() = default;

void RemoteWipe::deleteWhenDone()
{
    // The network manager is a child of this object, so deleting it now would take the running
    // success report along.
    if (_networkReplySuccess && _networkReplySuccess->isRunning())
        _deleteWhenDone = true;
    else
        deleteLater();
}

AccountState *RemoteWipe::accountState() const
{
    // By identity: two accounts may show the same name.
    const auto states = AccountManager::instance()->accounts();
    for (const AccountStatePtr &state : states) {
        if (state->account() == _account)
            return state.data();
    }
    return nullptr;
}

QNetworkReply *RemoteWipe::post(const QString &path)
{
    QNetworkRequest request(Utility::concatUrlPath(_account->url(), path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(_account->getOrCreateSslConfig());
    // Percent-encoding keeps the form body intact: a password "a+b" is sent as "token=a%2Bb", as a
    // bare plus would be read as a space.
    return _networkManager->post(request, "token=" + QUrl::toPercentEncoding(_appPassword));
}

void RemoteWipe::startCheckJobWithAppPassword(QString appPassword)
{
    if (appPassword.isEmpty()) {
        qCDebug(lcRemoteWipe) << "not checking remote wipe status: app password is empty";
        // Nothing to ask the server with: as good as no wipe, so the user is asked to sign in.
        if (AccountState *state = accountState())
            state->handleInvalidCredentials();
        return;
    }
    // Kept beyond the check, because the success report is sent with it too.
    _appPassword = appPassword;
    if (_networkReplyCheck)
        _networkReplyCheck->deleteLater();
    _networkReplyCheck = post(QStringLiteral("/index.php/core/wipe/check"));
    // The manager outlives each check, so a repeated check must not add a second connection.
    connect(_networkManager, &QNetworkAccessManager::sslErrors, _account.data(), &Account::slotHandleSslErrors,
        Qt::UniqueConnection);
    connect(_networkReplyCheck, &QNetworkReply::finished, this, &RemoteWipe::slotCheckJob);
}

void RemoteWipe::slotCheckJob()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (reply != _networkReplyCheck)
        return; // replaced by a newer check

    QJsonParseError jsonError;
    const QJsonObject json = QJsonDocument::fromJson(reply->readAll(), &jsonError).object();
    bool wipe = false;
    // Either failure counts as no wipe. The log prefers the server's own error text, then the
    // network error, then the parse error; after a parse error the object is empty, so its error
    // text is empty too.
    if (reply->error() != QNetworkReply::NoError || jsonError.error != QJsonParseError::NoError) {
        const QString errorFromJson = json.value(QStringLiteral("error")).toString();
        if (!errorFromJson.isEmpty()) {
            qCWarning(lcRemoteWipe)
                << QStringLiteral("Error returned from the server: <em>%1<em>").arg(errorFromJson.toHtmlEscaped());
        } else if (reply->error() != QNetworkReply::NoError) {
            qCWarning(lcRemoteWipe) << QStringLiteral(
                "There was an error accessing the 'token' endpoint: <br><em>%1</em>")
                                           .arg(reply->errorString().toHtmlEscaped());
        } else {
            qCWarning(lcRemoteWipe) << QStringLiteral(
                "Could not parse the JSON returned from the server: <br><em>%1</em>")
                                           .arg(jsonError.errorString());
        }
    } else {
        // Only a JSON true starts a wipe; a missing field or the string "true" gives false.
        wipe = json.value(QStringLiteral("wipe")).toBool(false);
    }

    // The account may have been removed while the request was running; there is nothing left to
    // act on then.
    AccountState *state = accountState();
    if (!state)
        return;
    if (!wipe) {
        state->handleInvalidCredentials();
        return;
    }
    qCInfo(lcRemoteWipe) << "Starting remote wipe for" << _account->displayName();
    // Must come before the signal: slotWipeDone() checks this mark and may be reached before emit
    // returns.
    _account->setRemoteWipeRequested_HACK();
    emit authorized(state);
    if (!_cleansLocalData)
        deleteAccountAfterWipe(state);
}

void RemoteWipe::slotWipeDone(AccountState *accountState, bool dataWiped)
{
    // The FolderMan's signal reaches the RemoteWipe of each account, so those of other accounts
    // are filtered out here. If the data was not wiped, the account stays and the server hears
    // nothing.
    const bool isCurrentAccount = accountState && accountState->account() == _account;
    if (dataWiped && isCurrentAccount && _account->isRemoteWipeRequested_HACK()) {
        deleteAccountAfterWipe(accountState);
        return;
    }
    qCWarning(lcRemoteWipe).nospace() << "will not notify server about wipe success dataWiped=" << dataWiped
                                      << " isCurrentAccount=" << isCurrentAccount;
}

void RemoteWipe::deleteAccountAfterWipe(AccountState *accountState)
{
    qCInfo(lcRemoteWipe) << "Deleting account" << _account->displayName();
    // Raised before the deletion, since accountRemoved is ignored while it is down and no report
    // would go out.
    _removingAfterWipe = true;
    AccountManager::instance()->deleteAccount(accountState);
    AccountManager::instance()->save(true);
}

void RemoteWipe::notifyServerSuccess()
{
    if (_successSent)
        return;
    // Set before sending and not taken back, so a failed report is not repeated by a later signal.
    _successSent = true;
    qCInfo(lcRemoteWipe) << "Notifying server about successful remote wipe for" << _account->displayName();
    // The account has left the manager by now, but _account still supplies its address and SSL
    // configuration.
    _networkReplySuccess = post(QStringLiteral("/index.php/core/wipe/success"));
    connect(_networkReplySuccess, &QNetworkReply::finished, this, &RemoteWipe::slotNotifyServerSuccessFinished);
}

void RemoteWipe::slotNotifyServerSuccessFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    QJsonParseError jsonError;
    const QJsonObject json = QJsonDocument::fromJson(reply->readAll(), &jsonError).object();
    // A failure here is only logged; the account is already gone and nothing is undone.
    if (reply->error() != QNetworkReply::NoError || jsonError.error != QJsonParseError::NoError) {
        const QString errorFromJson = json.value(QStringLiteral("error")).toString();
        if (!errorFromJson.isEmpty()) {
            qCWarning(lcRemoteWipe)
                << QStringLiteral("Error returned from the server: <em>%1</em>").arg(errorFromJson.toHtmlEscaped());
        } else if (reply->error() != QNetworkReply::NoError) {
            qCWarning(lcRemoteWipe) << QStringLiteral(
                "There was an error accessing the 'success' endpoint: <br><em>%1</em>")
                                           .arg(reply->errorString().toHtmlEscaped());
        } else {
            qCWarning(lcRemoteWipe) << QStringLiteral(
                "Could not parse the JSON returned from the server: <br><em>%1</em>")
                                           .arg(jsonError.errorString());
        }
    }
    // Makes up for the deletion that deleteWhenDone() put off while this reply was running.
    if (_deleteWhenDone)
        deleteLater();
}

} // namespace TWC
