// The context menu's actions that open something: activity and sharing views, private links,
// the server's editor, the clipboard, the default application; pin states and the account list.

#include "socketapi/socketapi.h"

#include "socketapi/getorcreatepubliclinkshare.h"
#include "socketapi/socketapijobv2.h"
#include "socketapi/socketlistener.h"
#include "socketapi/socketuploadjob.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "capabilities.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "jsonapijob.h"
#include "privatelink.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace TWC {

namespace {
// The packed server version from which user and group shares are offered.
constexpr int sharingServerVersion = 0x080200;
} // namespace

void SocketApi::command_ACTIVITY(const QString &argument, SocketListener *)
{
    emit fileActivityCommandReceived(FileData::forPath(argument).localPath);
}

void SocketApi::command_SHARE(const QString &argument, SocketListener *listener)
{
    const auto answer = [&](const QString &word) {
        listener->sendMessage(QStringLiteral("SHARE:") + word + QLatin1Char(':') + QDir::toNativeSeparators(argument));
    };
    const FileData fileData = FileData::forPath(argument);
    if (!fileData.folder)
        return answer(QStringLiteral("NOP"));
    AccountState *state = fileData.folder->accountState();
    if (!state || !state->isConnected())
        return answer(QStringLiteral("NOTCONNECTED"));
    const Theme *theme = Theme::instance();
    const bool canShare = theme->linkSharing()
        || (theme->userGroupSharing() && state->account()->serverVersionInt() >= sharingServerVersion);
    if (!canShare)
        return answer(QStringLiteral("NOP"));
    // The journal keeps no record of a folder's root: the server root is told apart first.
    if (fileData.serverPath == QLatin1String("/"))
        return answer(QStringLiteral("CANNOTSHAREROOT"));
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (!record.isValid())
        return answer(QStringLiteral("NOTSYNCED"));
    if (!record._e2eMangledName.isEmpty())
        return answer(QStringLiteral("NOP"));
    answer(QStringLiteral("OK"));
    emit shareCommandReceived(fileData.localPath);
}

void SocketApi::command_COPY_SECUREFILEDROP_LINK(const QString &argument, SocketListener *)
{
    const FileData fileData = FileData::forPath(argument);
    if (!fileData.folder)
        return;
    auto *getOrCreate = new GetOrCreatePublicLinkShare(
        fileData.folder->accountState()->account(), fileData.serverPath, true, this);
    connect(getOrCreate, &GetOrCreatePublicLinkShare::done, this, &SocketApi::copyUrlToClipboard);
    // Without a link the user makes one in the sharing view.
    connect(getOrCreate, &GetOrCreatePublicLinkShare::error, this,
        [this, localPath = fileData.localPath] { emit shareCommandReceived(localPath); });
    getOrCreate->run();
}

void SocketApi::command_LEAVESHARE(const QString &argument, SocketListener *)
{
    if (auto *folderMan = FolderMan::instance())
        folderMan->leaveShare(QDir::fromNativeSeparators(argument));
}

void SocketApi::fetchPrivateLinkUrlHelper(const QString &localFile, const std::function<void(const QString &)> &callback)
{
    const FileData fileData = FileData::forPath(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (!record.isValid())
        return;
    fetchPrivateLinkUrl(fileData.folder->accountState()->account(), fileData.serverPath, record._fileId, this, callback);
}

void SocketApi::copyUrlToClipboard(const QString &link)
{
    QGuiApplication::clipboard()->setText(link);
}

void SocketApi::emailPrivateLink(const QString &link)
{
    Utility::openEmailComposer(tr("I shared something with you"), link, nullptr);
}

void SocketApi::openPrivateLink(const QString &link)
{
    Utility::openBrowser(QUrl(link, QUrl::TolerantMode), nullptr);
}

void SocketApi::command_COPY_PRIVATE_LINK(const QString &argument, SocketListener *)
{
    fetchPrivateLinkUrlHelper(argument, [this](const QString &link) { copyUrlToClipboard(link); });
}

void SocketApi::command_EMAIL_PRIVATE_LINK(const QString &argument, SocketListener *)
{
    fetchPrivateLinkUrlHelper(argument, [this](const QString &link) { emailPrivateLink(link); });
}

void SocketApi::command_OPEN_PRIVATE_LINK(const QString &argument, SocketListener *)
{
    fetchPrivateLinkUrlHelper(argument, [this](const QString &link) { openPrivateLink(link); });
}

void SocketApi::command_EDIT(const QString &argument, SocketListener *)
{
    const FileData fileData = FileData::forPath(argument);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << argument;
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    DirectEditor *editor = record.isValid() ? directEditorForLocalFile(fileData.localPath) : nullptr;
    if (!editor)
        return;
    auto *job = new JsonApiJob(fileData.folder->accountState()->account(),
        QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing/open"), this);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), fileData.serverPath);
    query.addQueryItem(QStringLiteral("editorId"), editor->id());
    job->addQueryParams(query);
    job->setVerb(SimpleApiJob::Post);
    job->addRawHeader("Content-Type", "application/x-www-form-urlencoded");
    connect(job, &JsonApiJob::jsonReceived, this, [](const QJsonDocument &json) {
        const QString url = directEditingUrl(json);
        // The server's link opens only as a web page.
        if (!url.isEmpty())
            Utility::openBrowser(QUrl(url), nullptr);
    });
    job->start();
}

QString SocketApi::directEditingUrl(const QJsonDocument &json)
{
    return json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
        .value(QStringLiteral("url")).toString();
}

void SocketApi::setPinStates(const QString &argument, PinState state)
{
    const QString stateText = state == PinState::AlwaysLocal ? QStringLiteral("to always local") : QStringLiteral("to online only");
    const QStringList paths = argument.split(QChar(0x1E), Qt::KeepEmptyParts);
    for (const QString &path : paths) {
        const FileData fileData = FileData::forPath(path);
        if (!fileData.folder)
            continue;
        // A placeholder's wish is kept under the name of the file it stands for.
        QString pinPath = fileData.relativePath;
        const QString suffix = fileData.folder->vfs().fileSuffix();
        if (!suffix.isEmpty() && pinPath.endsWith(suffix))
            pinPath.chop(suffix.size());
        if (!fileData.folder->vfs().setPinState(pinPath, state))
            qCWarning(lcSocketApi) << "Could not set pin state of" << pinPath << stateText;
        // The next run hydrates or dehydrates the items, whether the state changed or not.
        fileData.folder->schedulePathForLocalDiscovery(fileData.relativePath);
        fileData.folder->scheduleThisFolderSoon();
    }
}

void SocketApi::command_MAKE_AVAILABLE_LOCALLY(const QString &argument, SocketListener *)
{
    setPinStates(argument, PinState::AlwaysLocal);
}

void SocketApi::command_MAKE_ONLINE_ONLY(const QString &argument, SocketListener *)
{
    setPinStates(argument, PinState::OnlineOnly);
}

void SocketApi::command_COPYASPATH(const QString &argument, SocketListener *)
{
    QGuiApplication::clipboard()->setText(argument);
}

void SocketApi::command_OPEN(const QString &argument, SocketListener *)
{
    // Only what lies in a sync folder, also after its links: a peer must not start any program of the disk.
    const FileData fileData = FileData::forPathInFolder(argument);
    const QString canonical = QFileInfo(fileData.localPath).canonicalFilePath();
    if (!fileData.folder || canonical.isEmpty() || FileData::forPathInFolder(canonical).folder != fileData.folder) {
        qCWarning(lcSocketApi) << "Not opening" << argument << ": not in a sync folder";
        return;
    }
    Utility::openLocalPath(fileData.localPath);
}

void SocketApi::command_OPENNEWWINDOW(const QString &argument, SocketListener *listener)
{
    command_OPEN(argument, listener);
}

void SocketApi::command_V2_LIST_ACCOUNTS(const QSharedPointer<SocketApiJobV2> &job)
{
    QJsonArray accounts;
    const auto *manager = AccountManager::instance();
    for (const AccountStatePtr &state : manager ? manager->accounts() : QList<AccountStatePtr>()) {
        accounts.append(QJsonObject { { QStringLiteral("name"), state->account()->displayName() },
            { QStringLiteral("id"), state->account()->id() } });
    }
    job->finishWithResult({ { QStringLiteral("accounts"), accounts } });
}

void SocketApi::command_V2_UPLOAD_FILES_FROM(const QSharedPointer<SocketApiJobV2> &job)
{
    // It goes by itself after its reply.
    auto *uploadJob = new SocketUploadJob(job);
    uploadJob->start();
}

} // namespace TWC
