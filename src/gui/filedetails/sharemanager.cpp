/*
 * Sends share requests for one account and turns the JSON answers into Share objects. Each public
 * call creates a job, connects its result to a slot and starts it; the slot parses the answer,
 * emits a signal with the shares and, after a creation, has the sync folders look at the path
 * again. Creating a share with a recipient takes two requests, and in an end-to-end encrypted
 * folder a metadata job runs before them. Errors from the jobs and answers without a usable share
 * come out as serverError.
 */
#include "sharemanager.h"

#include "account.h"
#include "accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "ocssharejob.h"
#include "updatee2eefolderusersmetadatajob.h"

#include <QJsonArray>
#include <QUrlQuery>

#include <cmath>
#include <optional>

namespace TWC {

Q_LOGGING_CATEGORY(lcSharing, "quillmere.gui.sharing", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUserGroupShare, "quillmere.gui.usergroupshare", QtInfoMsg)

namespace {

    // Names of the dynamic properties in which createE2eeShareJob leaves its arguments on the job.
    // slotCreateE2eeShareJobFinised reads them back, so both ends must use the same constants.
    const char shareeProperty[] = "sharee";
    const char permissionsProperty[] = "permissions";
    const char passwordProperty[] = "password";

    // Gives an undefined value when a level is missing; the callers' toArray and toObject turn
    // that into an empty container.
    QJsonValue ocsData(const QJsonDocument &reply)
    {
        return reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
    }

    // A whole number within [min, max]; anything else (a fraction, 1e300, a text) is none.
    std::optional<qint64> integerOf(const QJsonValue &value, double min, double max)
    {
        if (!value.isDouble())
            return std::nullopt;
        const double number = value.toDouble();
        // The range is tested before the cast, because converting a double that does not fit into
        // qint64 is undefined behaviour. A value of 3.5 differs from its floor 3 and is refused.
        if (!(number >= min && number <= max) || number != std::floor(number))
            return std::nullopt;
        return qint64(number);
    }

    // A whole number as its decimal text, a string as it stands; anything else is no text.
    QString textOf(const QJsonValue &value)
    {
        if (value.isString())
            return value.toString();
        // The limits are 2^53 on either side, the range in which a double holds every whole number
        // exactly. So 42 becomes the text 42, while 42.5 becomes an empty text.
        if (const auto number = integerOf(value, -9007199254740992.0, 9007199254740992.0))
            return QString::number(*number);
        if (value.isBool())
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return {};
    }

    // The fields every kind of share has; an entry without a usable id, type or permissions is left out.
    struct ShareBasics
    {
        QString id;
        Share::ShareType shareType = Share::TypeUser;
        Share::Permissions permissions;
        QString uidOwner;
        QString uidFileOwner;
        QString ownerDisplayName;
        QString path;
        QDate expireDate;
        QString note;
    };

    // A link reads its owners as strings only; other shares take a number as its decimal text.
    std::optional<ShareBasics> basicsOf(const QJsonObject &data, bool ownersAsText)
    {
        const QJsonValue id = data.value(QLatin1String("id"));
        const auto type = integerOf(data.value(QLatin1String("share_type")), -1000, 1000);
        const QJsonValue permissionsValue = data.value(QLatin1String("permissions"));
        // Missing or null permissions count as 0, but a value that is present and unusable, such
        // as 32 or a string, rejects the whole entry.
        const auto permissions = permissionsValue.isUndefined() || permissionsValue.isNull()
            ? std::optional<qint64>(0)
            : integerOf(permissionsValue, 0, Share::PermissionDefault);
        // Limits the id to strings and numbers first, since textOf would also turn a boolean into
        // text.
        const QString idText = id.isString() || id.isDouble() ? textOf(id) : QString();
        if (idText.isEmpty() || !type || !permissions) {
            qCWarning(lcSharing) << "Skipping a share entry without a usable id, type or permissions";
            return std::nullopt;
        }
        // A numeric owner of 42 becomes the text 42 when ownersAsText is set, and an empty string
        // for a link.
        auto owner = [&](const char *key) {
            const QJsonValue value = data.value(QLatin1String(key));
            return ownersAsText ? textOf(value) : value.toString();
        };
        const QJsonValue note = data.value(QLatin1String("note"));
        return ShareBasics{idText, Share::ShareType(int(*type)), Share::Permissions(int(*permissions)), owner("uid_owner"),
            owner("uid_file_owner"), owner("displayname_owner"), data.value(QLatin1String("path")).toString(),
            Share::parseExpireDate(data.value(QLatin1String("expiration"))), note.isString() ? note.toString() : QString()};
    }

    // The cast relies on Share::ShareType and Sharee::Type using the same numbers for the same
    // kinds of recipient.
    ShareePtr recipientOf(const QJsonObject &data, Share::ShareType type)
    {
        return ShareePtr::create(data.value(QLatin1String("share_with")).toString(),
            data.value(QLatin1String("share_with_displayname")).toString(), Sharee::Type(type));
    }

    bool hasPassword(const QJsonObject &data)
    {
        return !data.value(QLatin1String("password")).toString().isEmpty();
    }

    // Whether the folder's remote path holds the server path.
    bool folderHolds(const Folder *folder, const QString &path)
    {
        const QString remote = folder->remotePath();
        // A plain prefix test would let the folder /Doc claim /Documents, so the character after
        // the prefix must be a slash. That is not needed when the remote path itself ends in a
        // slash. The size comparison comes first because at() must not read past the end of an
        // equally long path.
        return path.startsWith(remote)
            && (path.size() == remote.size() || remote.endsWith(QLatin1Char('/')) || path.at(remote.size()) == QLatin1Char('/'));
    }

} // namespace

// Returns null without a folder manager or when no folder of this account holds the path. With
// folders at /A and /A/B, the path /A/B/x belongs to /A/B, whichever of the two the map lists
// first.
Folder *folderContaining(const AccountPtr &account, const QString &path)
{
    Folder *found = nullptr;
    if (!FolderMan::instance())
        return nullptr;
    for (Folder *folder : FolderMan::instance()->map()) {
        if (!folder->accountState() || folder->accountState()->account() != account || !folderHolds(folder, path))
            continue;
        // Of nested folders the innermost one is the path's own.
        if (!found || folder->remotePath().size() >= found->remotePath().size())
            found = folder;
    }
    return found;
}

// Marks the path for a fresh look at the server in every folder of the account that holds it, not
// only in the innermost one.
void updateFolder(const AccountPtr &account, const QString &path)
{
    if (!FolderMan::instance())
        return;
    for (Folder *folder : FolderMan::instance()->map()) {
        if (!folder->accountState() || folder->accountState()->account() != account || !folderHolds(folder, path))
            continue;
        // For the remote path /Docs six characters are cut, so /Docs/a/b.txt becomes a/b.txt. The
        // folder's own path is shorter than that and gives an empty string.
        const QString relative = path.mid(folder->remotePathTrailingSlash().size());
        // The path is entered in the journal before the sync is asked for, so that run already
        // finds it.
        folder->journalDb().schedulePathForRemoteDiscovery(relative);
        folder->scheduleThisFolderSoon();
    }
}

ShareManager::ShareManager(const AccountPtr &account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

OcsShareJob *ShareManager::createJob()
{
    // One job serves one request. Its errors are connected here, so callers of createJob only
    // connect the successful result.
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    return job;
}

void ShareManager::fetchShares(const QString &path)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharesFetched);
    // The request starts only after the result is connected, an order the other methods follow
    // too.
    job->getShares(path);
}

void ShareManager::fetchSharedWithMe(const QString &path)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharedWithMeFetched);
    job->getSharedWithMe(path);
}

void ShareManager::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    job->createLinkShare(path, name, password);
}

void ShareManager::createSecureFileDropShare(const QString &path, const QString &name, const QString &password)
{
    auto *job = createJob();
    // Uses the same slot as createLinkShare, so the result also arrives as linkShareCreated or
    // linkShareRequiresPassword.
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    job->createSecureFileDropLinkShare(path, name, password);
}

void ShareManager::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    Share::Permissions permissions, const QString &password)
{
    // A reshare gets no more rights than the share through which the user received the item.
    auto *lookup = createJob();
    // With this as the context object, the handler is dropped if the manager is destroyed before
    // the answer arrives.
    connect(lookup, &OcsShareJob::shareJobFinished, this,
        [this, path, shareType, shareWith, permissions, password](const QJsonDocument &reply) {
            // Stays at 31, meaning no restriction, when no received share has this path as its
            // target or its permissions are unusable. If several entries match, the last usable
            // one counts.
            int received = Share::PermissionDefault;
            for (const QJsonValue &entry : ocsData(reply).toArray()) {
                const QJsonObject object = entry.toObject();
                if (object.value(QLatin1String("file_target")).toString() != path)
                    continue;
                if (const auto value = integerOf(object.value(QLatin1String("permissions")), 0, Share::PermissionDefault))
                    received = int(*value);
            }
            Share::Permissions combined = permissions;
            // With 17 received (read and share), a request for 31 becomes 17 and a request for 3
            // (read and update) becomes 3 & 17 = 1. With 31 received the request goes out
            // unchanged.
            if (received != Share::PermissionDefault)
                combined = permissions.toInt() == Share::PermissionDefault ? Share::Permissions(received) : permissions & received;
            auto *job = createJob();
            connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotShareCreated);
            job->createShare(path, shareType, shareWith, password, combined);
        });
    lookup->getSharedWithMe(QString());
}

// Adds the recipient to the folder's encryption metadata first. The share itself is requested only
// after that job has finished with status 200, in slotCreateE2eeShareJobFinised.
void ShareManager::createE2eeShareJob(const QString &fullRemotePath, const ShareePtr &sharee,
    Share::Permissions permissions, const QString &password)
{
    Folder *folder = folderContaining(_account, fullRemotePath);
    if (!folder) {
        qCWarning(lcUserGroupShare) << "No sync folder of the account holds" << fullRemotePath;
        // A code of 0 marks a failure found on the client, with no status from a server.
        Q_EMIT serverError(0, QStringLiteral("Failed creating share"));
        return;
    }
    auto *job = new UpdateE2eeFolderUsersMetadataJob(_account, &folder->journalDb(), folder->remotePath(),
        UpdateE2eeFolderUsersMetadataJob::Add, fullRemotePath, sharee ? sharee->shareWith() : QString(),
        QSslCertificate(), this);
    // The finished signal brings only a status and a message, so what createShare will need
    // travels on the job.
    job->setProperty(shareeProperty, QVariant::fromValue(sharee));
    job->setProperty(permissionsProperty, permissions.toInt());
    job->setProperty(passwordProperty, password);
    connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, &ShareManager::slotCreateE2eeShareJobFinised);
    job->start(false);
}

void ShareManager::slotCreateE2eeShareJobFinised(int statusCode, const QString &message)
{
    // The job is known only through sender(), so this slot works only when a signal of the job
    // invokes it; a direct call ends in the warning below.
    auto *job = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    if (!job) {
        qCWarning(lcUserGroupShare)
            << "slotCreateE2eeShareJobFinised must be called by UpdateE2eeShareMetadataJob::finished signal!";
        return;
    }
    // Cuts every connection from the job to this manager, so a further signal from it cannot
    // create a second share.
    disconnect(job, nullptr, this, nullptr);
    const auto sharee = job->property(shareeProperty).value<ShareePtr>();
    if (!sharee) {
        qCWarning(lcUserGroupShare) << "missing userData Map in UpdateE2eeShareMetadataJob instance!";
        Q_EMIT serverError(-1, tr("Error"));
        return;
    }
    if (statusCode != 200) {
        Q_EMIT serverError(statusCode, message);
        return;
    }
    // The job keeps its path without the leading slash; the share and the shared-with-me lookup need it.
    const QString path = job->path().startsWith(QLatin1Char('/')) ? job->path() : QLatin1Char('/') + job->path();
    // The share type can be cast from the sharee's type because both enums use the same numbers.
    // From here on the share is created like an unencrypted one, including the check of received
    // rights.
    createShare(path, Share::ShareType(sharee->type()), sharee->shareWith(),
        Share::Permissions(job->property(permissionsProperty).toInt()), job->property(passwordProperty).toString());
}

void ShareManager::slotSharesFetched(const QJsonDocument &reply)
{
    Q_EMIT sharesFetched(parseShares(reply));
}

void ShareManager::slotSharedWithMeFetched(const QJsonDocument &reply)
{
    Q_EMIT sharedWithMeFetched(parseShares(reply));
}

void ShareManager::slotLinkShareCreated(const QJsonDocument &reply)
{
    QString message;
    // Looked at before parsing, so that a demand for a password reaches the caller as such and not
    // as an answer without a share.
    if (OcsJob::getJsonReturnCode(reply, message) == 403) {
        Q_EMIT linkShareRequiresPassword(message);
        return;
    }
    const QSharedPointer<LinkShare> share = parseLinkShare(ocsData(reply).toObject());
    if (!share) {
        Q_EMIT serverError(0, tr("The server's answer holds no share"));
        return;
    }
    // Listeners get the share first; the folders are told afterwards, using the path the server
    // returned and not the one that was requested.
    Q_EMIT linkShareCreated(share);
    updateFolder(_account, share->getPath());
}

void ShareManager::slotShareCreated(const QJsonDocument &reply)
{
    // A missing or mistyped data object becomes an empty one, which has no id, so parseShare gives
    // null and the error below is sent.
    const SharePtr share = parseShare(ocsData(reply).toObject());
    if (!share) {
        Q_EMIT serverError(0, tr("The server's answer holds no share"));
        return;
    }
    Q_EMIT shareCreated(share);
    updateFolder(_account, share->getPath());
}

void ShareManager::slotOcsError(int statusCode, const QString &message)
{
    Q_EMIT serverError(statusCode, message);
}

QList<SharePtr> ShareManager::parseShares(const QJsonDocument &reply) const
{
    const QJsonArray entries = ocsData(reply).toArray();
    qCDebug(lcSharing) << _account->serverVersion() << "Fetched" << entries.count() << "shares";
    QList<SharePtr> shares;
    for (const QJsonValue &entry : entries) {
        const QJsonObject data = entry.toObject();
        // Only picks the parser. A missing or fractional type gives -1 and leads to parseShare,
        // where basicsOf reads the type again and rejects the entry.
        const auto type = Share::ShareType(data.value(QLatin1String("share_type")).toInt(-1));
        SharePtr share;
        if (type == Share::TypeLink)
            share = parseLinkShare(data);
        else if (Share::isUserGroupLikeShareType(type))
            share = parseUserGroupShare(data);
        else
            share = parseShare(data);
        // An unusable entry is left out without costing the rest of the list.
        if (share)
            shares.append(share);
    }
    qCDebug(lcSharing) << "Sending " << shares.count() << "shares";
    return shares;
}

// Builds the public address of a link from its token. For an account at /cloud and the token a/b
// the path is /cloud/index.php/s/a%2Fb, or for servers before 8.0.0 /cloud/public.php with the
// token in the query.
QUrl ShareManager::fallbackLink(const QString &token) const
{
    QUrl url = _account->url();
    // Read fully encoded to match TolerantMode below, which keeps existing percent sequences; a
    // space in the account's path stays %20 and is not encoded a second time.
    QString base = url.path(QUrl::FullyEncoded);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    if (_account->serverVersionInt() < Account::makeServerVersion(8, 0, 0)) {
        url.setPath(base + QStringLiteral("public.php"), QUrl::TolerantMode);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("service"), QStringLiteral("files"));
        // Encoded beforehand because QUrlQuery takes percent sequences as already encoded; a raw
        // token holding %41 would otherwise be read as A.
        query.addQueryItem(QStringLiteral("t"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
        url.setQuery(query);
    } else {
        // The token is one path segment, whatever it holds.
        url.setPath(base + QStringLiteral("index.php/s/") + QString::fromLatin1(QUrl::toPercentEncoding(token)),
            QUrl::TolerantMode);
    }
    return url;
}

QSharedPointer<LinkShare> ShareManager::parseLinkShare(const QJsonObject &data) const
{
    const auto b = basicsOf(data, false);
    if (!b)
        return {};
    auto string = [&data](const char *key) { return data.value(QLatin1String(key)).toString(); };
    const QString token = string("token");
    const QJsonValue url = data.value(QLatin1String("url"));
    // For a link, a string in share_with marks a set password, whereas the other parsers look for
    // a non-empty password field. The fallback address is used only when url is not a string, and
    // hide_download counts only as the number 1, so a JSON true leaves it off.
    return QSharedPointer<LinkShare>::create(_account, b->id, b->uidOwner, b->uidFileOwner, b->ownerDisplayName, b->path,
        string("name"), token, b->permissions, data.value(QLatin1String("share_with")).isString(),
        url.isString() ? QUrl(url.toString()) : fallbackLink(token), b->expireDate, b->note, string("label"),
        data.value(QLatin1String("hide_download")).toInt() == 1);
}

QSharedPointer<UserGroupShare> ShareManager::parseUserGroupShare(const QJsonObject &data) const
{
    const auto b = basicsOf(data, true);
    if (!b)
        return {};
    // Passes on the expiry date and the note that basicsOf has read, which parseShare leaves out
    // because a plain Share has no fields for them.
    return QSharedPointer<UserGroupShare>::create(_account, b->id, b->uidOwner, b->uidFileOwner, b->ownerDisplayName,
        b->path, b->shareType, hasPassword(data), b->permissions, recipientOf(data, b->shareType), b->expireDate, b->note);
}

// Takes the types that are neither a link nor user-like, and every answer to createShare. Such a
// new share is therefore a plain Share even for a user or group; only a later fetch gives a
// UserGroupShare.
SharePtr ShareManager::parseShare(const QJsonObject &data) const
{
    const auto b = basicsOf(data, true);
    if (!b)
        return {};
    return SharePtr::create(_account, b->id, b->uidOwner, b->uidFileOwner, b->ownerDisplayName, b->path, b->shareType,
        hasPassword(data), b->permissions, recipientOf(data, b->shareType));
}

} // namespace TWC
