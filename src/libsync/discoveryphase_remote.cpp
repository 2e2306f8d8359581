// The server listing of one folder for discovery.
#include "discoveryphase.h"

#include "accessmanager.h"
#include "account.h"
#include "checksums.h"
#include "davnamespaces.h"
#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "utility.h"

#include <QNetworkReply>

namespace TWC {

namespace {
// Text that is empty, not a whole decimal number or too large for 64 bits gives 0, which is what
// QString::toLongLong returns on failure: "12" gives 12, "12.5" gives 0. Negative numbers pass
// through, so a caller that cannot take one has to clamp it, as is done for getcontentlength
// below.
qint64 toLongLongOrZero(const QString &text)
{
    return text.toLongLong();
}

// Control characters shown as the replacement character, so that a message can show any name.
QString printable(QString name)
{
    // The name was taken by value, so the caller's text stays as it is. Each control character,
    // such as a tab or line feed, is replaced one for one, and the length does not change.
    for (QChar &c : name) {
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    }
    return name;
}

// The two overloads let the templates below call permissionsOf() with whichever container they
// were given; the compiler picks the matching one by the type of the last argument.
RemotePermissions permissionsOf(
    const QString &value, RemotePermissions::MountedPermissionAlgorithm algorithm, const QMap<QString, QString> &map)
{
    return RemotePermissions::fromServerString(value, algorithm, map);
}

RemotePermissions permissionsOf(
    const QString &value, RemotePermissions::MountedPermissionAlgorithm algorithm, const LsColProperties &properties)
{
    // An absent property becomes nullopt, while one that is present without text becomes an empty
    // string, so that fromServerString() can tell the two apart.
    const auto valueOf = [&properties](QLatin1String name) -> std::optional<QString> {
        const auto it = properties.constFind(name);
        if (it == properties.constEnd())
            return std::nullopt;
        return it.value();
    };
    return RemotePermissions::fromServerString(
        value, algorithm, valueOf(QLatin1String("share-attributes")), valueOf(QLatin1String("is-mount-root")));
}
} // namespace

// The map and the flat list give the same record: keys are walked in name order in both.
template <typename Properties>
static void fillRemoteInfo(
    const Properties &map, RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result)
{
    // A property that is absent leaves its field as it was, so the record passed in should be a
    // fresh one; otherwise values of an earlier entry would remain.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString &property = it.key();
        const QString &value = it.value();
        if (property == QLatin1String("resourcetype")) {
            result.isDirectory = value.contains(QLatin1String("collection"));
        } else if (property == QLatin1String("getlastmodified")) {
            // The value is const and replace() works in place, hence the copy. "Thu, 01 Jan 1970
            // 00:01:00 GMT" is parsed as "Thu, 01 Jan 1970 00:01:00 +0000" and gives a modtime of
            // 60.
            QString text = value;
            const QDateTime date
                = QDateTime::fromString(text.replace(QLatin1String("GMT"), QLatin1String("+0000")), Qt::RFC2822Date);
            const qint64 seconds = date.isValid() ? date.toSecsSinceEpoch() : 0;
            // A date that cannot be parsed and a date before 1970 both end as 0, so modtime is
            // never negative here.
            result.modtime = seconds > 0 ? seconds : 0;
        } else if (property == QLatin1String("getcontentlength")) {
            const qint64 size = toLongLongOrZero(value);
            // Unreadable text is 0 already; a negative length such as "-5" is raised to 0 as well.
            result.size = size < 0 ? 0 : size;
        } else if (property == QLatin1String("getetag")) {
            result.etag = Utility::normalizeEtag(value.toUtf8());
        } else if (property == QLatin1String("id")) {
            result.fileId = value.toUtf8();
        } else if (property == QLatin1String("downloadURL")) {
            result.downloadUrl = value;
        } else if (property == QLatin1String("dDC")) {
            result.downloadCookies = value;
        } else if (property == QLatin1String("permissions")) {
            result.remotePerm = permissionsOf(value, algorithm, map);
        } else if (property == QLatin1String("checksums")) {
            result.checksumHeader = findBestChecksum(value.toUtf8());
        } else if (property == QLatin1String("share-types") && !value.isEmpty()) {
            // The map is sorted: "permissions" has been read already.
            if (result.remotePerm.isNull()) {
                qCWarning(lcDiscovery) << "Server returned a share type, but no permissions?";
            } else {
                result.remotePerm.setPermission(RemotePermissions::IsShared);
                result.sharedByMe = true;
            }
        } else if (property == QLatin1String("is-encrypted") && value == QLatin1String("1")) {
            // Only the exact value "1" sets the flag. Any other value falls through the remaining
            // branches and leaves isEncrypted as it was.
            result.isEncrypted = true;
        } else if (property == QLatin1String("lock")) {
            // A value other than "1" means unlocked. When the server sends no lock property at
            // all, this branch is not reached and the record keeps its initial status.
            result.locked = value == QLatin1String("1") ? SyncFileItem::LockStatus::LockedItem
                                                        : SyncFileItem::LockStatus::UnlockedItem;
        } else if (property == QLatin1String("lock-owner-displayname")) {
            result.lockOwnerDisplayName = value;
        } else if (property == QLatin1String("lock-owner")) {
            result.lockOwnerId = value;
        } else if (property == QLatin1String("lock-owner-type")) {
            // Text that is not a number gives 0, the same value as a sent "0".
            result.lockOwnerType = int(value.toULongLong());
        } else if (property == QLatin1String("lock-owner-editor")) {
            result.lockOwnerEditor = value;
        } else if (property == QLatin1String("lock-time")) {
            result.lockTime = value.toULongLong();
        } else if (property == QLatin1String("lock-timeout")) {
            result.lockTimeout = qint64(value.toULongLong());
        } else if (property == QLatin1String("lock-token")) {
            result.lockToken = value;
        } else if (property == QLatin1String("metadata-files-live-photo")) {
            // The presence of the property makes the entry a live photo, even when its value is
            // empty.
            result.livePhotoFile = value;
            result.isLivePhoto = true;
        }
    }

    // These values wait until the loop is over because they depend on isDirectory. In name order
    // "quota-used-bytes" and "quota-available-bytes" come before "resourcetype", so inside the
    // loop it would not yet be known whether the entry is a folder.
    if (result.isDirectory) {
        // 64-bit: an encrypted folder of 2 GiB or more keeps its size.
        if (map.contains(QLatin1String("size")))
            result.folderSize = toLongLongOrZero(map.value(QLatin1String("size")));
        // Each quota value is taken on its own here: with only quota-used-bytes sent, bytesUsed is
        // set and bytesAvailable keeps what the record held.
        if (map.contains(QLatin1String("quota-used-bytes")))
            result.folderQuota.bytesUsed = toLongLongOrZero(map.value(QLatin1String("quota-used-bytes")));
        if (map.contains(QLatin1String("quota-available-bytes")))
            result.folderQuota.bytesAvailable = toLongLongOrZero(map.value(QLatin1String("quota-available-bytes")));
    }
}

// The template is local to this source file, so these two plain overloads are how code elsewhere
// reaches it, one for each container.
void propertyMapToRemoteInfo(
    const QMap<QString, QString> &map, RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result)
{
    fillRemoteInfo(map, algorithm, result);
}

void propertyMapToRemoteInfo(
    const LsColProperties &properties, RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result)
{
    fillRemoteInfo(properties, algorithm, result);
}

// The listed path is a plain concatenation with no separator added: "/" and "Docs" give "/Docs".
// It has to begin with a slash, since metadataReceived() drops its first character. The encryption
// status starts as the parent's, so a folder inside an encrypted one counts as encrypted even if
// its own listing does not say so.
DiscoverySingleDirectoryJob::DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path,
    const QString &remoteRootFolderPath, const QSet<QString> &topLevelE2eeFolderPaths,
    EncryptionStatusEnums::ItemEncryptionStatus parentEncryptionStatus, QObject *parent)
    : QObject(parent)
    , _listedPath(remoteRootFolderPath + path)
    , _serverRootPath(remoteRootFolderPath)
    , _account(account)
    , _folderEncryptionStatus(parentEncryptionStatus)
    , _encryptedTopFolderPaths(topLevelE2eeFolderPaths)
{
}

// Destroying the metadata handler held by the unique_ptr needs its complete type, which this
// source file includes.
DiscoverySingleDirectoryJob::~DiscoverySingleDirectoryJob() = default;

// The account is asked once, at the first need, and the answer is kept for the life of the job.
// The folder and its children are therefore read by the same rule, even if what the account
// reports changes while the listing is coming in.
RemotePermissions::MountedPermissionAlgorithm DiscoverySingleDirectoryJob::mountAlgorithm()
{
    if (!_mountAlgorithm) {
        _mountAlgorithm = _account->serverHasMountRootProperty()
            ? RemotePermissions::MountedPermissionAlgorithm::FromMountRootProperty
            : RemotePermissions::MountedPermissionAlgorithm::KeepMountedFlags;
    }
    return *_mountAlgorithm;
}

void DiscoverySingleDirectoryJob::start()
{
    auto lsColJob = new LsColJob(_account, _listedPath);

    // Several names are requested with a namespace prefix, but takeListedEntry() and
    // fillRemoteInfo() look them up without it, as in "permissions". A property added here needs
    // its bare name there to have an effect.
    QList<QByteArray> props { "resourcetype", "getlastmodified", "getcontentlength", "getetag", "quota-available-bytes",
        "quota-used-bytes", TW_DAV_NAMESPACE ":size", TW_DAV_NAMESPACE ":id", TW_DAV_NAMESPACE ":fileid",
        TW_DAV_NAMESPACE ":downloadURL", TW_DAV_NAMESPACE ":dDC", TW_DAV_NAMESPACE ":permissions",
        TW_DAV_NAMESPACE ":checksums", QM_DAV_NAMESPACE ":is-encrypted", QM_DAV_NAMESPACE ":metadata-files-live-photo",
        QM_DAV_NAMESPACE ":share-attributes" };
    // Asked for at the sync root only, so _listingSyncRoot has to be set before start() is called;
    // later changes do not reach the request.
    if (_listingSyncRoot)
        props << TW_DAV_NAMESPACE ":data-fingerprint";
    if (_account->serverVersionInt() >= Account::makeServerVersion(10, 0, 0))
        props << TW_DAV_NAMESPACE ":share-types";
    // Without file locking on the server none of the lock properties is requested, and the lock
    // fields of the records keep their initial values.
    if (_account->capabilities().filesLockAvailable()) {
        props << QM_DAV_NAMESPACE ":lock" << QM_DAV_NAMESPACE ":lock-owner-displayname"
              << QM_DAV_NAMESPACE ":lock-owner" << QM_DAV_NAMESPACE ":lock-owner-type"
              << QM_DAV_NAMESPACE ":lock-owner-editor" << QM_DAV_NAMESPACE ":lock-time"
              << QM_DAV_NAMESPACE ":lock-timeout" << QM_DAV_NAMESPACE ":lock-token";
    }
    props << QM_DAV_NAMESPACE ":is-mount-root";
    lsColJob->setProperties(props);

    // All three connections are made before the job starts, so that no entry or result can be
    // missed. Entries arrive one at a time and are collected; one of the two finishing signals
    // then decides what becomes of them.
    connect(lsColJob, &LsColJob::directoryListingEntry, this, &DiscoverySingleDirectoryJob::directoryListingEntry);
    connect(lsColJob, &LsColJob::finishedWithError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot);
    connect(
        lsColJob, &LsColJob::finishedWithoutError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot);
    lsColJob->start();
    _listingRequest = lsColJob;
}

// Does nothing before start() or while the request has no reply yet. It emits no result itself:
// the outcome still has to come through the finishing slots, which also delete the job.
void DiscoverySingleDirectoryJob::abort()
{
    if (_listingRequest && _listingRequest->reply())
        _listingRequest->reply()->abort();
}

// Takes an entry in map form and treats it exactly as the flat form that start() connects, through
// the same template and the same state.
void DiscoverySingleDirectoryJob::directoryListingIteratedSlot(const QString &path, const QMap<QString, QString> &map)
{
    takeListedEntry(path, map);
}

void DiscoverySingleDirectoryJob::directoryListingEntry(const QString &path, const LsColProperties &properties)
{
    takeListedEntry(path, properties);
}

// The first call describes the listed folder and each later one a child, so the order in which the
// server's entries arrive matters. The folder's own values go into members and signals, the
// children into _entries or _rejectedEntries.
template <typename Properties>
void DiscoverySingleDirectoryJob::takeListedEntry(const QString &path, const Properties &map)
{
    if (!_selfEntrySeen) {
        // The first entry is the listed folder itself.
        _selfEntrySeen = true;
        // Children are compared with this text from the server, not with _listedPath, because both
        // then have the same form. It must have no trailing slash, or the length test below would
        // turn every child away.
        _selfPath = path;
        if (map.contains(QLatin1String("permissions"))) {
            Q_EMIT firstDirectoryPermissions(
                permissionsOf(map.value(QLatin1String("permissions")), mountAlgorithm(), map));
        }
        // An empty fingerprint is stored as "[empty]", so that a server which sent the property
        // without a value differs from one that did not send it, where _dataFingerprint stays
        // empty.
        if (map.contains(QLatin1String("data-fingerprint"))) {
            _dataFingerprint = map.value(QLatin1String("data-fingerprint")).toUtf8();
            if (_dataFingerprint.isEmpty())
                _dataFingerprint = "[empty]";
        }
        if (map.contains(QLatin1String("fileid")))
            _folderFileId = map.value(QLatin1String("fileid")).toUtf8();
        // This can only turn encryption on. Without the flag the status inherited from the parent
        // remains. The version set here is provisional: metadataReceived() replaces it with the
        // one found in the metadata.
        if (map.value(QLatin1String("is-encrypted")) == QLatin1String("1"))
            _folderEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        // A missing resourcetype does not make the folder a file; the property has to be there and
        // lack "collection".
        _selfIsFile = map.contains(QLatin1String("resourcetype"))
            && !map.value(QLatin1String("resourcetype")).contains(QLatin1String("collection"));
        // Both values are required before anything is stored or signalled, so a receiver never
        // gets a quota of which one half was not sent.
        if (map.contains(QLatin1String("quota-used-bytes")) && map.contains(QLatin1String("quota-available-bytes"))) {
            _folderQuota.bytesUsed = toLongLongOrZero(map.value(QLatin1String("quota-used-bytes")));
            _folderQuota.bytesAvailable = toLongLongOrZero(map.value(QLatin1String("quota-available-bytes")));
            qCWarning(lcDiscovery) << "Setting quota for" << path << "bytesUsed:" << _folderQuota.bytesUsed
                                   << "bytesAvailable:" << _folderQuota.bytesAvailable;
            Q_EMIT setfolderQuota(_folderQuota);
        }
    } else {
        // The server's text decides the item path: only a plain name directly in
        // the listed folder may become one, never a path that leaves it.
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        // With "/dav/a" listed, "/dav/a/b.txt" has 12 characters, which is 6 + 1 + 5, and is
        // accepted. "/dav/a/x/b.txt" has 14 where the same sum is 12, and is refused. The length
        // is tested first, which guarantees that at() has a character to read.
        const bool directChild = path.size() == _selfPath.size() + 1 + name.size() && path.startsWith(_selfPath)
            && path.at(_selfPath.size()) == QLatin1Char('/');
        // The length test alone is not enough: "/dav/a/" passes it with an empty name, as 7 is 6 +
        // 1 + 0.
        if (!directChild || name.isEmpty() || isDotSegment(name) || name.contains(QChar(0))) {
            // The folder's own path is cut off where it is a prefix, so "/dav/a/x/b.txt" is shown
            // as "/x/b.txt"; any other path is shown whole.
            const QString shown = printable(path.startsWith(_selfPath) ? path.mid(_selfPath.size()) : path);
            qCWarning(lcDiscovery) << "Skipping a server entry that is not a name in" << _listedPath << ":" << shown;
            // A refused entry is remembered with a message while the rest of the listing goes on,
            // so one bad name does not fail the whole folder.
            _rejectedEntries.append(tr("The server listed an entry that cannot be synced in \"%1\": \"%2\"")
                                        .arg(printable(_listedPath), shown));
        } else {
            RemoteInfo result;
            result.name = name;
            // This fills the quota for files too, provided both values were sent;
            // propertyMapToRemoteInfo() sets it for folders only.
            if (map.contains(QLatin1String("quota-used-bytes"))
                && map.contains(QLatin1String("quota-available-bytes"))) {
                result.folderQuota.bytesUsed = toLongLongOrZero(map.value(QLatin1String("quota-used-bytes")));
                result.folderQuota.bytesAvailable = toLongLongOrZero(map.value(QLatin1String("quota-available-bytes")));
                qCDebug(lcDiscovery) << "Setting quota for" << path << "bytesUsed:" << result.folderQuota.bytesUsed
                                     << "bytesAvailable:" << result.folderQuota.bytesAvailable;
            }
            propertyMapToRemoteInfo(map, mountAlgorithm(), result);
            // This has to follow propertyMapToRemoteInfo(), which sets size from getcontentlength
            // before it has seen the resource type. The size the server gives for a folder's
            // content stays available in folderSize.
            if (result.isDirectory)
                result.size = 0;
            _entries.append(std::move(result));
        }
    }

    // The first etag that is not empty is kept, and the etags of later entries do not overwrite
    // it. As the folder is listed first, its own etag wins whenever it has one.
    if (_folderEtag.isEmpty() && map.contains(QLatin1String("getetag")))
        _folderEtag = parseEtag(map.value(QLatin1String("getetag")).toUtf8().constData());
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot()
{
    // A reply can end without error and still hold no entry. That is reported as a failure with
    // code 0, since an empty list would read as a folder without content.
    if (!_selfEntrySeen) {
        finish(HttpError { 0, tr("Server error: PROPFIND reply is not XML formatted!") });
        return;
    }

    // The request may be gone by now; the signal then carries an invalid date. The etag is emitted
    // before the result, because finish() schedules the deletion of this job.
    const QDateTime serverTime = _listingRequest
        ? QDateTime::fromString(QString::fromUtf8(_listingRequest->responseTimestamp()), Qt::RFC2822Date)
        : QDateTime();
    Q_EMIT etag(_folderEtag, serverTime);

    // A file that took the folder's place lists nothing below it, and has no folder metadata to read.
    if (_folderEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted && !_selfIsFile
        && _account->capabilities().clientSideEncryptionAvailable()) {
        // The result is held back until metadataReceived() has put the real names in place.
        // Returning here keeps finish() from running twice.
        fetchE2eMetadata();
        return;
    }
    finish(_entries);
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot(QNetworkReply *reply)
{
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    // The comparison is literal, charset included: "text/xml" on its own does not count as XML
    // here.
    const bool xmlContent = contentType.contains(QLatin1String("application/xml; charset=utf-8"))
        || contentType.contains(QLatin1String("application/xml; charset=\"utf-8\""))
        || contentType.contains(QLatin1String("text/xml; charset=utf-8"))
        || contentType.contains(QLatin1String("text/xml; charset=\"utf-8\""));
    // Without an HTTP answer the attribute is missing and the code is 0, the value the branches
    // below also use for a broken connection.
    int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString message = _listingRequest ? _listingRequest->errorString() : reply->errorString();
    qCWarning(lcDiscovery) << "LSCOL job error" << reply->errorString() << httpCode << reply->error();

    // The order of the branches matters. A reply that is not XML is sorted out first, and a body
    // cut short has to be tested before the general 207 case, which would otherwise match it too.
    // A 207 whose transfer failed ends as code 0, while a 404 keeps its code and the request's own
    // message.
    if (reply->error() == QNetworkReply::NoError && !xmlContent) {
        message = tr("The server returned an unexpected response that couldn’t be read. Please reach out to your "
                     "server administrator.”");
        qCWarning(lcDiscovery) << "Server error: PROPFIND reply is not XML formatted!";
    } else if (reply->error() == QNetworkReply::NoError && httpCode == 207 && _listingRequest
        && _listingRequest->bodyCutShort()) {
        // The connection ended inside the body: a network failure, not a refused listing.
        httpCode = 0;
        message = tr("The connection to the server closed before the folder's listing was complete.");
    } else if (reply->error() == QNetworkReply::NoError && httpCode == 207) {
        // A listing whose text was refused: malformed, or naming entries outside the folder.
        message = tr(
            "The server's listing of this folder cannot be used: it is malformed or names items outside the folder.");
    } else if (reply->error() != QNetworkReply::NoError && httpCode >= 200 && httpCode < 300) {
        // The transfer broke off after a good status: a network failure, not an answer.
        httpCode = 0;
    }
    // Qt reports an HTTP 403 as ContentAccessDenied. The account is told in addition to the normal
    // error result, which still follows.
    if (reply->error() == QNetworkReply::ContentAccessDenied)
        Q_EMIT _account->termsOfServiceNeedToBeChecked();

    finish(HttpError { httpCode, message });
}

void DiscoverySingleDirectoryJob::fetchE2eMetadata()
{
    // The top-level encrypted folder above this one holds the keys of a nested folder's metadata.
    QString topLevelPath = _listedPath;
    // The slash is appended so that only real descendants match: with "/Sec" in the set, "/Sec/in"
    // finds it and "/Secret" does not. The paths in the set must therefore have no trailing slash.
    // With no match the folder counts as its own top-level folder.
    for (const QString &path : std::as_const(_encryptedTopFolderPaths)) {
        if (_listedPath.startsWith(path + QLatin1Char('/'))) {
            topLevelPath = path;
            break;
        }
    }
    // No journal is passed, as this handler only reads; the journal is used for locking and
    // unlocking. The handler is a member because its answer arrives after this method has
    // returned.
    _metadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_account, _listedPath, _serverRootPath, nullptr,
        Utility::fullRemotePathToRemoteSyncRootRelative(topLevelPath, _serverRootPath));
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &DiscoverySingleDirectoryJob::metadataReceived);
    // A folder whose metadata was never written holds nothing that needs it yet.
    _metadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::AllowEmptyMetadata);
}

void DiscoverySingleDirectoryJob::metadataReceived(int statusCode)
{
    qCDebug(lcDiscovery) << "Metadata received, applying it to the result list";
    const QSharedPointer<FolderMetadata> metadata = _metadataHandler->folderMetadata();
    // Example: -1 becomes 501, while 0 and 404 stay as they are. The pointer is tested as well, so
    // a status of 200 without metadata also takes this path.
    if (statusCode != 200 || !metadata) {
        // Not readable (-1) skips this folder; a network failure (0) or an HTTP status is passed on as it is.
        metadataError(_metadataHandler->folderId(), statusCode < 0 ? 501 : statusCode);
        return;
    }
    _isFileDropDetected = metadata->isFileDropPresent();
    _encryptedMetadataNeedsUpdate = metadata->encryptedMetadataNeedUpdate();
    _neededEncryptionStatus
        = EncryptionStatusEnums::statusForEncryptionApiVersion(_account->capabilities().clientSideEncryptionVersion());
    // The status read from the metadata replaces the one assumed from the parent or the
    // is-encrypted flag.
    _folderEncryptionStatus = metadata->existingMetadataEncryptionStatus();

    // The leading slash is dropped: for "/Sec/in" and an encrypted name "ab12" the mangled name is
    // "Sec/in/ab12".
    const QString folder = _listedPath.mid(1);
    const auto files = metadata->files();
    for (RemoteInfo &entry : _entries) {
        for (const FolderMetadata::EncryptedFile &file : files) {
            if (file.encryptedFilename == entry.name) {
                // This reads the flag the server sent, so it has to come before the next line
                // overwrites it. It marks a folder that the metadata knows but the server does not
                // list as encrypted.
                entry.encryptionSetUpMissing = entry.isDirectory && !entry.isEncrypted;
                entry.isEncrypted = true;
                entry.e2eMangledName = folder + QLatin1Char('/') + file.encryptedFilename;
                // The name is replaced last, after the comparison and the mangled name have used
                // the encrypted one. The break that follows keeps the new name from being matched
                // against the remaining files. Entries without a match keep the server's name.
                entry.name = file.originalFilename;
                break;
            }
        }
    }
    finish(_entries);
}

void DiscoverySingleDirectoryJob::metadataError(const QByteArray &fileId, int httpReturnCode)
{
    // Encrypted names would make every known file look deleted and every name
    // look new: the listing fails instead, so that nothing is changed.
    qCWarning(lcDiscovery) << "E2EE Metadata job error." << fileId << httpReturnCode;
    finish(HttpError { httpReturnCode, tr("Encrypted metadata setup error!") });
}

// Every outcome goes through here, and it must be reached once for each job. Deletion is deferred
// because this runs inside signals of objects the job still uses, among them the metadata handler
// it owns.
void DiscoverySingleDirectoryJob::finish(const HttpResult<QVector<RemoteInfo>> &result)
{
    Q_EMIT finished(result);
    deleteLater();
}

} // namespace TWC
