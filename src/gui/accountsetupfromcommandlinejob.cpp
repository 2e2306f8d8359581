#include "accountsetupfromcommandlinejob.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "creds/webflowcredentials.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "jsonapijob.h"
#include "networkjobs.h"
#include "utility.h"

#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineJob, "quillmere.gui.accountsetupcommandlinejob", QtInfoMsg)

namespace {

// The folder of a new account: the owner may read, write and enter it; a failure is only logged.
void setFolderMinimumPermissions(const QString &path)
{
    QFile folder(path);
    if (!folder.setPermissions(folder.permissions() | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        qCWarning(lcAccountSetupCommandLineJob) << "Could not set the permissions of" << path << folder.errorString();
}

} // namespace

AccountSetupFromCommandLineJob::AccountSetupFromCommandLineJob(QString appPassword, QString userId, QUrl serverUrl,
    QString localDirPath, bool isVfsEnabled, QString remoteDirPath, QObject *parent)
    : QObject(parent)
    , _appPassword(std::move(appPassword))
    , _userId(std::move(userId))
    , _serverUrl(std::move(serverUrl))
    , _localDirPath(std::move(localDirPath))
    , _isVfsEnabled(isVfsEnabled)
    , _remoteDirPath(std::move(remoteDirPath))
{
}

void AccountSetupFromCommandLineJob::handleAccountSetupFromCommandLine()
{
    const QString userIdAtHost = _userId + QLatin1Char('@') + _serverUrl.host(QUrl::FullyDecoded);
    if (AccountManager::instance()->accountFromUserId(userIdAtHost)) {
        printAccountSetupFromCommandLineStatusAndExit(tr("Account %1 already exists!").arg(_userId), true);
        return;
    }

    if (!_localDirPath.isEmpty()) {
        QDir folder(_localDirPath);
        const bool exists = folder.exists();
        if (!exists || folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            qCInfo(lcAccountSetupCommandLineJob) << "Creating folder" << _localDirPath;
            if (!exists && !folder.mkpath(QStringLiteral("."))) {
                printAccountSetupFromCommandLineStatusAndExit(
                    tr("Folder creation failed. Could not create local folder %1")
                        .arg(QDir::toNativeSeparators(_localDirPath)),
                    true);
                return;
            }
            setFolderMinimumPermissions(_localDirPath);
            Utility::setupFavLink(_localDirPath);
        } else {
            printAccountSetupFromCommandLineStatusAndExit(
                tr("Local folder %1 already exists and is non-empty!").arg(QDir::toNativeSeparators(_localDirPath)),
                true);
            return;
        }
    }

    auto *credentials = new WebFlowCredentials(_userId, _appPassword);
    // The credentials hold the app password from here on; this job keeps no copy.
    _appPassword.fill(QLatin1Char('\0'));
    _appPassword.clear();
    _account = AccountManager::createAccount();
    _account->setCredentials(credentials);
    _account->setUrl(_serverUrl);

    fetchUserName();
}

void AccountSetupFromCommandLineJob::fetchUserName()
{
    auto *job = new JsonApiJob(_account, QStringLiteral("/ocs/v1.php/cloud/user"), this);
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        sender()->deleteLater();
        if (statusCode != 100) {
            printAccountSetupFromCommandLineStatusAndExit(tr("Could not fetch username."), true);
            return;
        }
        const QJsonObject data
            = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
        _account->setDavUser(data.value(QLatin1String("id")).toString());
        _account->setDavDisplayName(data.value(QLatin1String("display-name")).toString());
        checkLastModifiedWithPropfind();
    });
    job->start();
}

void AccountSetupFromCommandLineJob::checkLastModifiedWithPropfind()
{
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // Redirects are told apart below: one to the same WebDAV path moves the server address.
    job->setFollowRedirects(false);
    job->setProperties({ QByteArrayLiteral("getlastmodified") });
    connect(job, &PropfindJob::result, this,
        &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess);
    connect(job, &PropfindJob::finishedWithError, this,
        &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure);
    job->start();
}

void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess()
{
    AccountState *accountState = AccountManager::instance()->addAccount(_account);
    finishWhenCredentialsStored(accountState);
    AccountManager::instance()->save(true);
}

void AccountSetupFromCommandLineJob::finishWhenCredentialsStored(AccountState *accountState)
{
    auto *credentials = qobject_cast<WebFlowCredentials *>(_account->credentials());
    connect(
        credentials, &WebFlowCredentials::persisted, this,
        [this, accountState](bool written, const QString &error) {
            if (!written) {
                const QString name = _account->displayName();
                AccountManager::instance()->deleteAccount(accountState);
                printAccountSetupFromCommandLineStatusAndExit(
                    tr("Account %1 setup from command line failed with error: %2.")
                        .arg(name, tr("The app password could not be stored in the keychain: %1").arg(error)),
                    true);
                return;
            }
            if (_localDirPath.isEmpty()) {
                qCInfo(lcAccountSetupCommandLineJob) << "Set up a new account without a folder.";
                printAccountSetupFromCommandLineStatusAndExit(
                    tr("Account %1 setup from command line success.").arg(_account->displayName()), false);
                return;
            }
            setupLocalSyncFolder(accountState);
        },
        Qt::SingleShotConnection);
}

void AccountSetupFromCommandLineJob::setupLocalSyncFolder(AccountState *accountState)
{
    FolderMan *folderMan = FolderMan::instance();
    if (!folderMan) {
        refuseFolder(accountState);
        return;
    }
    FolderDefinition definition;
    definition.alias = QString::number(folderMan->map().size());
    definition.localPath = FolderDefinition::prepareLocalPath(_localDirPath);
    definition.targetPath
        = FolderDefinition::prepareTargetPath(_remoteDirPath.isEmpty() ? QStringLiteral("/") : _remoteDirPath);
    definition.paused = false;
    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    definition.virtualFilesMode = _isVfsEnabled ? bestAvailableVfsMode() : Vfs::Off;
    // The navigation pane shows sync folders only when the settings ask for it.
    if (ConfigFile().showInExplorerNavigationPane())
        definition.navigationPaneClsid = QUuid::createUuid();

    folderMan->setSyncEnabled(false);
    if (Folder *folder = folderMan->addFolder(accountState, definition)) {
        if (definition.virtualFilesMode != Vfs::Off)
            folder->setRootPinState(PinState::OnlineOnly);
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, { QStringLiteral("/") });
        qCInfo(lcAccountSetupCommandLineJob)
            << QStringLiteral("Folder %1 setup from command line success.").arg(definition.localPath);
        printAccountSetupFromCommandLineStatusAndExit(
            tr("Account %1 setup from command line success.").arg(_account->displayName()), false);
        return;
    }
    refuseFolder(accountState);
}

void AccountSetupFromCommandLineJob::refuseFolder(AccountState *accountState)
{
    const QString name = _account->displayName();
    AccountManager::instance()->deleteAccount(accountState);
    printAccountSetupFromCommandLineStatusAndExit(
        tr("Account %1 setup from command line failed, due to folder creation failure.").arg(name), true);
}

void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure()
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    if (!job) {
        printAccountSetupFromCommandLineStatusAndExit(
            tr("Cannot check for authed redirects. This slot should be invoked from PropfindJob!"), true);
        return;
    }
    QNetworkReply *reply = job->reply();

    QString errorMsg;
    const QUrl redirectTarget = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!redirectTarget.isEmpty()) {
        const QUrl target = reply->url().resolved(redirectTarget);
        qCInfo(lcAccountSetupCommandLineJob)
            << "Authed request was redirected to" << target.toString(QUrl::RemoveUserInfo);
        // The WebDAV path starts with "/" itself; it is this account's, not a first account's.
        const QString expectedPath = _account->davPath();
        QString path = target.path();
        if (path.endsWith(expectedPath)) {
            path.chop(expectedPath.size());
            QUrl serverUrl = target;
            serverUrl.setPath(path);
            serverUrl.setQuery(QString());
            qCInfo(lcAccountSetupCommandLineJob)
                << "Setting account url to" << serverUrl.toString(QUrl::RemoveUserInfo);
            _account->setUrl(serverUrl);
            checkLastModifiedWithPropfind();
            return;
        }
        errorMsg = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server "
                      "is misconfigured.")
                       .arg(Utility::escape(target.toString()));
    } else if (reply->error() != QNetworkReply::NoError) {
        // A 404 is a failure too: the user's WebDAV root is missing.
        if (_account->credentials()->stillValid(reply)) {
            errorMsg = job->errorStringParsingBody();
        } else {
            errorMsg = tr("Access forbidden by server. To verify that you have proper access, "
                          "<a href=\"%1\">click here</a> to access the service with your browser.")
                           .arg(Utility::escape(_account->url().toString()));
        }
    } else {
        errorMsg = tr("There was an invalid response to an authenticated WebDAV request");
    }
    printAccountSetupFromCommandLineStatusAndExit(
        tr("Account %1 setup from command line failed with error: %2.").arg(_account->displayName(), errorMsg), true);
}

void AccountSetupFromCommandLineJob::printAccountSetupFromCommandLineStatusAndExit(
    const QString &message, bool isFailure)
{
    if (isFailure)
        qCWarning(lcAccountSetupCommandLineJob) << message;
    else
        qCInfo(lcAccountSetupCommandLineJob) << message;

    QTimer::singleShot(0, this, [this, isFailure] {
        deleteLater();
        if (isFailure)
            qApp->exit(1);
        else
            qApp->quit();
    });
}

} // namespace TWC
