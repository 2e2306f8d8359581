// The end of the set-up: the local and the remote folder made sure of, then the account and
// its first sync folder handed to the account and folder registries.

#include "wizard/tarnwicksetupwizard.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "askhook.h"
#include "filesystembase.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "creds/abstractcredentials.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "integration/navigationpanehelper.h"
#include "networkjobs.h"
#include "theme.h"
#include "vfs.h"
#include "wizard/tarnwickwizard.h"

#include <QDir>
#include <QMessageBox>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QUuid>

namespace TWC {

namespace {
QString withoutSlashesAround(const QString &path)
{
    qsizetype start = 0;
    qsizetype end = path.size();
    while (start < end && path.at(start) == QLatin1Char('/'))
        ++start;
    while (end > start && path.at(end - 1) == QLatin1Char('/'))
        --end;
    return path.mid(start, end - start);
}

void prepareLocalFolder(const QString &localFolder)
{
    FileSystem::setFolderMinimumPermissions(localFolder);
    Utility::setupFavLink(localFolder);
}
} // namespace

void TarnwickSetupWizard::slotCreateLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder)
{
    qCInfo(lcWizard) << "Setup local sync folder for new tW connection " << localFolder;
    const QDir fi(localFolder);

    bool localFolderOk = true;
    if (fi.exists()) {
        prepareLocalFolder(localFolder);
        _tarnWickWizard->appendToConfigurationLog(
            tr("Local sync folder %1 already exists, setting it up for sync.<br/><br/>").arg(localFolder.toHtmlEscaped()));
    } else {
        QString res = tr("Creating local sync folder %1 …").arg(localFolder);
        if (fi.mkpath(localFolder)) {
            prepareLocalFolder(localFolder);
            res += tr("OK");
        } else {
            res += tr("failed.");
            qCWarning(lcWizard) << "Failed to create " << fi.path();
            localFolderOk = false;
            _tarnWickWizard->displayError(tr("Could not create local folder %1").arg(localFolder.toHtmlEscaped()), false);
        }
        _tarnWickWizard->appendToConfigurationLog(res);
    }
    if (!localFolderOk) {
        finalizeSetup(false);
        return;
    }

    const AccountPtr account = _tarnWickWizard->account();
    const QString accountUrl = account->url().toString();
    qCInfo(lcWizard) << "Sanitize got URL path:" << accountUrl + QLatin1Char('/') + account->davPath() + remoteFolder;
    const QString davPath = withoutSlashesAround(account->davPath());
    const QString folder = withoutSlashesAround(remoteFolder);
    const QString path = davPath + QLatin1Char('/') + folder;
    qCInfo(lcWizard) << "Sanitized to URL path:" << accountUrl + QLatin1Char('/') + path;

    auto *job = new EntityExistsJob(account, path, this);
    connect(job, &EntityExistsJob::exists, this, &TarnwickSetupWizard::slotRemoteFolderExists);
    job->start();
}

void TarnwickSetupWizard::slotRemoteFolderExists(QNetworkReply *reply)
{
    QString error;
    const QNetworkReply::NetworkError errId = reply->error();
    if (errId == QNetworkReply::NoError) {
        qCInfo(lcWizard) << "Remote folder found, all cool!";
        finalizeSetup(true);
        return;
    }
    if (errId == QNetworkReply::ContentNotFoundError) {
        if (_remoteFolder.isEmpty()) {
            error = tr("No remote folder specified!");
        } else {
            createRemoteFolder();
            return;
        }
    } else {
        auto *job = qobject_cast<AbstractNetworkJob *>(sender());
        error = tr("Error: %1").arg(job ? job->errorString() : reply->errorString());
    }
    _tarnWickWizard->displayError(error.toHtmlEscaped(), false);
    finalizeSetup(false);
}

void TarnwickSetupWizard::createRemoteFolder()
{
    _tarnWickWizard->appendToConfigurationLog(tr("creating folder on Quillmere: %1").arg(_remoteFolder));

    auto *job = new MkColJob(_tarnWickWizard->account(), _remoteFolder, this);
    connect(job, &MkColJob::finishedWithError, this, &TarnwickSetupWizard::slotCreateRemoteFolderFinished);
    connect(job, &MkColJob::finishedWithoutError, this, [this, job] {
        // A redirect or an odd success status made no folder: only "Created" is one.
        const int status = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 201) {
            const QString text = tr("Remote folder %1 creation failed with error <tt>%2</tt>.")
                                     .arg(_remoteFolder.toHtmlEscaped(), QString::number(status));
            _tarnWickWizard->appendToConfigurationLog(text);
            _tarnWickWizard->displayError(text, false);
            finalizeSetup(false);
            return;
        }
        _tarnWickWizard->appendToConfigurationLog(tr("Remote folder %1 created successfully.").arg(_remoteFolder));
        finalizeSetup(true);
    });
    job->start();
}

void TarnwickSetupWizard::slotCreateRemoteFolderFinished(QNetworkReply *reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    qCWarning(lcWizard) << "** webdav mkdir request finished "
                        << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);

    if (error == QNetworkReply::ContentOperationNotPermittedError) {
        _tarnWickWizard->appendToConfigurationLog(
            tr("The remote folder %1 already exists. Connecting it for syncing.").arg(_remoteFolder));
        finalizeSetup(true);
    } else if (error > QNetworkReply::ContentOperationNotPermittedError && error <= QNetworkReply::UnknownContentError) {
        // The folder was not made: handing it off would sync to a folder that is not there.
        // The server's status, not the network library's number for the class of error.
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString text = tr("The folder creation resulted in HTTP error code %1").arg(httpStatus);
        _tarnWickWizard->displayError(text, false);
        _tarnWickWizard->appendToConfigurationLog(text);
        finalizeSetup(false);
    } else if (error == QNetworkReply::OperationCanceledError) {
        _tarnWickWizard->displayError(tr("The remote folder creation failed because the provided credentials "
                                         "are wrong!<br/>Please go back and check your credentials.</p>"),
            false);
        _tarnWickWizard->appendToConfigurationLog(
            tr("<p><font color=\"red\">Remote folder creation failed probably because the provided credentials "
               "are wrong.</font><br/>Please go back and check your credentials.</p>"));
        _remoteFolder.clear();
        finalizeSetup(false);
    } else {
        const QString text = tr("Remote folder %1 creation failed with error <tt>%2</tt>.")
                                 .arg(_remoteFolder.toHtmlEscaped(), QString::number(int(error)));
        _tarnWickWizard->appendToConfigurationLog(text);
        _tarnWickWizard->displayError(text, false);
        _remoteFolder.clear();
        finalizeSetup(false);
    }
}

void TarnwickSetupWizard::finalizeSetup(bool success)
{
    const QString localFolder = _tarnWickWizard->property("localFolder").toString();
    if (success) {
        if (!localFolder.isEmpty() && !_remoteFolder.isEmpty()) {
            _tarnWickWizard->appendToConfigurationLog(
                tr("A sync connection from %1 to remote directory %2 was set up.").arg(localFolder, _remoteFolder));
        }
        _tarnWickWizard->appendToConfigurationLog(QStringLiteral(" "));
        _tarnWickWizard->appendToConfigurationLog(QLatin1String("<p><font color=\"green\"><b>")
            + tr("Successfully connected to %1!").arg(Theme::instance()->appNameGUI()) + QLatin1String("</b></font></p>"));
        _tarnWickWizard->successfulStep();
    } else {
        _tarnWickWizard->appendToConfigurationLog(QLatin1String("<p><font color=\"red\">")
            + tr("Connection to %1 could not be established. Please check again.").arg(Theme::instance()->appNameGUI())
            + QLatin1String("</font></p>"));
    }
}

AccountState *TarnwickSetupWizard::applyAccountChanges()
{
    const AccountPtr newAccount = _tarnWickWizard->account();
    // Whatever the wizard does from here on touches another account.
    _tarnWickWizard->setAccount(AccountManager::createAccount());

    AccountManager *manager = AccountManager::instance();
    AccountState *newState = manager->addAccount(newAccount);
    manager->saveAccount(newAccount);
    // The login goes to the keychain now, and only for an account that was added.
    if (AbstractCredentials *credentials = newAccount->credentials())
        credentials->persist();
    return newState;
}

void TarnwickSetupWizard::slotAssistantFinished(int result)
{
    // Closing the wizard below reports nothing a second time.
    disconnect(_tarnWickWizard, &TarnwickWizard::basicSetupFinished, this, &TarnwickSetupWizard::slotAssistantFinished);
    FolderMan *folderMan = FolderMan::instance();

    if (result == QDialog::Rejected) {
        qCInfo(lcWizard) << "Rejected the new config, use the old!";
    } else if (result == QDialog::Accepted) {
        AccountState *accountState = applyAccountChanges();
        const QString localFolder = FolderDefinition::prepareLocalPath(_tarnWickWizard->localFolder());

        bool addFolder = folderMan != nullptr;
        if (addFolder && _tarnWickWizard->field(QStringLiteral("TWSyncFromScratch")).toBool()) {
            while (!folderMan->startFromScratch(localFolder)) {
                QMessageBox box(QMessageBox::Question, tr("Folder rename failed"),
                    tr("Cannot remove and back up the folder because the folder or a file in it is open in another "
                       "program. Please close the folder or file and hit retry or cancel the setup."),
                    QMessageBox::Retry | QMessageBox::Abort);
                box.setDefaultButton(QMessageBox::Retry);
                if (AskHook::exec(box) != QMessageBox::Retry) {
                    addFolder = false;
                    break;
                }
            }
        }

        if (addFolder) {
            qCInfo(lcWizard) << "Adding folder definition for" << localFolder << _remoteFolder;
            FolderDefinition definition;
            definition.localPath = localFolder;
            definition.targetPath = FolderDefinition::prepareTargetPath(_remoteFolder);
            definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
            // The mode the page offered and checked the folder for.
            definition.virtualFilesMode = _tarnWickWizard->useVirtualFileSync() ? TarnwickWizard::bestVfsMode() : Vfs::Off;
            if (folderMan->navigationPaneHelper().showInExplorerNavigationPane())
                definition.navigationPaneClsid = QUuid::createUuid();
            definition.paused = false;

            if (Folder *folder = folderMan->addFolder(accountState, definition)) {
                if (folder->virtualFilesEnabled() && _tarnWickWizard->useVirtualFileSync())
                    folder->setRootPinState(PinState::OnlineOnly);
                folder->journalDb().setSelectiveSyncList(
                    SyncJournalDb::SelectiveSyncBlackList, _tarnWickWizard->selectiveSyncBlacklist());
                if (!_tarnWickWizard->isConfirmBigFolderChecked()) {
                    // Every folder counts as confirmed: none is held back later as too big.
                    folder->journalDb().setSelectiveSyncList(
                        SyncJournalDb::SelectiveSyncWhiteList, QStringList { QStringLiteral("/") });
                }
                _tarnWickWizard->appendToConfigurationLog(
                    tr("<font color=\"green\"><b>Local sync folder %1 successfully created!</b></font>").arg(localFolder));
            } else {
                // The account stays; the user adds the folder from its settings page.
                qCWarning(lcWizard) << "Could not add the sync folder" << localFolder;
                const QString text = tr("The sync folder %1 could not be added. You can add it later in the "
                                        "account settings.")
                                         .arg(localFolder);
                _tarnWickWizard->appendToConfigurationLog(
                    QLatin1String("<font color=\"red\">") + text.toHtmlEscaped() + QLatin1String("</font>"));
                auto *box = new QMessageBox(QMessageBox::Warning, tr("Sync folder not added"), text, QMessageBox::Ok);
                box->setAttribute(Qt::WA_DeleteOnClose);
                AskHook::open(*box);
            }
        }
    }

    // A rejected wizard is closed already; closing it again would report its result twice.
    if (_tarnWickWizard->isVisible())
        static_cast<QDialog *>(_tarnWickWizard)->done(result);
    emit tarnWickWizardDone(result);
}

void TarnwickSetupWizard::slotSkipFolderConfiguration()
{
    applyAccountChanges();
    disconnect(_tarnWickWizard, &TarnwickWizard::basicSetupFinished, this, &TarnwickSetupWizard::slotAssistantFinished);
    static_cast<QDialog *>(_tarnWickWizard)->done(QDialog::Rejected);
    emit tarnWickWizardDone(QDialog::Accepted);
}

} // namespace TWC
