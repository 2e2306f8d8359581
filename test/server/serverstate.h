#pragma once

// The server's state and request dispatch, free of the HTTP library so that the
// protocol handlers compile quickly.

#include "e2estore.h"
#include "lockstore.h"
#include "pushserver.h"
#include "sharestore.h"
#include "storage.h"
#include "testserver.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QUrlQuery>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace TWC {

class ContentChecksums;

struct HttpRequest
{
    QByteArray method;
    QByteArray target;
    QString path; // decoded, without query and fragment
    QUrlQuery query;
    HeaderList headers;
    QByteArray body; // in-memory body
    QString bodyFile; // streamed body (PUT): a temporary file the handler may take over
    QByteArray bodyChecksums; // of bodyFile, summed while it streamed in (Storage::checksumsOf's form)
    bool bodyContinuedUploadSums = false; // a chunk streamed into its upload folder's run instead
    qint64 bodySize = 0;
    bool tls = false;
    QList<QPair<qint64, qint64>> bodyTimeline; // as LoggedRequest::bodyTimeline

    QByteArray header(const QByteArray &name) const;
    /** The first limit bytes of the body, also of one streamed to a file. */
    QByteArray content(qint64 limit) const;
};

struct HttpResponse
{
    int status = 200;
    HeaderList headers;
    QByteArray body;
    QString file; // when set, the body is this file's range [fileOffset, fileOffset + fileLength)
    qint64 fileOffset = 0;
    qint64 fileLength = 0;
    bool headOnly = false; // HEAD: headers with the entity's length, no body
    // When set, the body is sent chunked as it is made: each call gives the
    // next piece, an empty piece ends it. Long listings go out this way.
    std::function<QByteArray()> bodyStream;
    int delayMs = 0; // the handler's own wait before the answer goes out

    void setHeader(const QByteArray &name, const QByteArray &value);
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    qint64 contentLength() const { return file.isEmpty() ? body.size() : fileLength; }
};

// Not "User": the tray program has a TWC::User of its own, and tests link both.
struct ServerUser
{
    QString name;
    QString password;
    QString displayName;
    QStringList appPasswords;
};

/** The web-view login page's extras (PUT /__control/login-page). */
struct LoginPageOptions
{
    QString httpLink; // a link to this http address
    QString blankLink; // a target=_blank link to this address
    QString answerServer; // the server the qm answer names; empty: this server
    bool frameQm = false; // a sub-frame that navigates to a qm address
};

/** A login of login flow v2: granted once a user is set. */
struct LoginFlow
{
    QString loginId;
    QString user;
    QString appPassword;
};

// What PROPFIND lists in qm:tags and qm:system-tags, in this order.
struct FileTags
{
    QStringList tags;
    QStringList systemTags;
};

class ServerState
{
public:
    std::mutex mutex; // guards everything below but the storage
    QString root;
    bool tls = false;
    bool requireClientCertificate = false;
    quint16 port = 0;
    QString listenAddress = QStringLiteral("127.0.0.1");
    QList<ServerUser> users;
    QHash<QByteArray, QString> sessions; // cookie value -> user
    QJsonObject capabilities;
    QJsonObject status;
    bool errorStringHeader = true;
    QList<ScriptedReply> rules;
    QList<LoggedRequest> log;
    int redirectChains = 0;
    QByteArray caPem, caKeyPem;

    Storage storage;
    LockStore locks;
    E2eStore e2e; // e2ehandlers.cpp
    QJsonObject directEditing; // the data of the direct-editing list
    std::optional<QString> directEditingOpenUrl; // what opening a file answers; unset: an address on this server
    QHash<QString, qint64> quotaAvailable; // folder item path -> bytes free; unlimited (-3) elsewhere

    // Transfers (transferhandlers.cpp).
    struct DirectDownload
    {
        QString itemPath;
        QByteArray cookie;
    };
    struct UploadJob
    {
        QString user;
        QString itemPath;
        AsyncUploads outcome; // pendingPolls counts down
    };
    QHash<QByteArray, DirectDownload> directDownloads; // by token
    QHash<QString, QByteArray> directDownloadTokens; // the latest link of an item path
    QHash<QString, std::pair<QString, QString>> editLocallyTokens; // token -> user and "/"-led path, until used
    AsyncUploads asyncUploads;
    QHash<QByteArray, UploadJob> uploadJobs; // by id
    qint64 uploadJobCounter = 0;
    QList<QByteArray> checksumTypes;
    BulkUploadFaults bulkUploadFaults; // bulkhandler.cpp

    // Upload folders and quotas (uploadhandlers.cpp).
    struct UploadFolder
    {
        QByteArray destination;
        qint64 totalLength = -1; // as the MKCOL announced it
        QHash<QString, qint64> chunkOffsets; // chunk name -> its TW-Chunk-Offset
        // The chunks so far, when each started where the one before ended: they stream back
        // to back into one run file and are summed on the way, so that the MOVE neither reads
        // nor copies them again. Null once out of order; the run is then split into chunk files.
        std::shared_ptr<ContentChecksums> sums;
        QStringList summedChunks; // in order, all in the run file
        QList<qint64> summedSizes; // of each of summedChunks
        qint64 summedLength = 0;
        bool summing = false; // a chunk is streaming into sums and the run file
    };
    QHash<QString, UploadFolder> uploadFolders; // "<user>/<id>"
    // Old-style chunks that name their size (TW-Chunk-Size): each is written at its place in one
    // run file, so that the last one stores that file without a copy. The sums take the chunks in
    // order: the one that continues them while it streams in, a chunk that came early once those
    // before it are there (read back from the run).
    struct OldChunkRun
    {
        qint64 chunkSize = 0;
        int total = 0;
        QSet<int> stored; // complete in the run file
        QHash<int, bool> writing; // streaming in now -> summed on the way
        std::shared_ptr<ContentChecksums> sums;
        int summedChunks = 0; // chunks 0 .. summedChunks - 1 are in sums
        qint64 lastSize = -1; // of the last chunk, once stored
        bool summing = false; // a thread feeds sums, or writes over a chunk already stored
        bool assembling = false;
    };
    QHash<QString, OldChunkRun> oldChunkRuns; // by the chunks' key, "<file>#<transfer id>#<count>"
    QHash<QString, qint64> userQuota; // user -> bytes their files may take; unlimited where absent
    QHash<QString, std::pair<qint64, qint64>> reportedQuota; // user -> (total, used) cloud/user reports as they stand

    // Push, user status and the diagnostics report (servicehandlers.cpp).
    PushServer *push = nullptr; // while the server runs
    std::atomic<bool> pushIgnorePings{false};
    int pushRefusals = 0; // logins still to refuse; -1: all
    QList<PushLogin> pushLogins;
    QHash<QString, QJsonObject> userStatuses;
    QList<QByteArray> diagnosticsReports;
    // Terms of service: -1 no such app (the OCS path is unknown), 0 not signed, 1 signed.
    int termsOfService = -1;
    QJsonArray navigationApps; // each app's "icon" path is served as an SVG image
    QHash<QString, QByteArray> avatars; // user -> PNG at remote.php/dav/avatars/<user>/<size>.png
    // Unified search (searchhandlers.cpp): providers in the order they are listed, and images by path.
    QList<SearchProvider> searchProviders;
    QHash<QString, QPair<QByteArray, QByteArray>> images; // path -> body, Content-Type
    // The update server (updatehandlers.cpp): the feed with its status, none before it is set; files by name.
    std::optional<QPair<QByteArray, int>> updateFeed;
    QHash<QString, QByteArray> updateFiles;
    QByteArray navigationAppsEtag = "\"apps-1\"";
    // The notifications app and the group-folders app (notificationhandlers.cpp).
    QHash<QString, QJsonArray> notifications; // user -> notification objects, as the app lists them
    qint64 notificationsVersion = 1; // the list's ETag; every change moves it
    QJsonValue groupFolders = QJsonObject(); // ocs.data of the folder list, as it stands
    // The chat app (parlohandlers.cpp), by conversation token: the replies posted, the HTTP status
    // that refuses a reply, the user ids in the call.
    QHash<QString, QList<QJsonObject>> chatMessages;
    QHash<QString, int> chatFaults;
    QHash<QString, QStringList> callParticipants;
    // The activity app (activityhandlers.cpp): each user's activities, oldest first.
    QHash<QString, QList<QJsonObject>> activities;
    qint64 nextActivityId = 1;
    // The tags of items (taghandlers.cpp), by item path.
    QHash<QString, FileTags> fileTags;
    // Login flow v2 (loginflowhandlers.cpp): by poll token, and the tokens in the order they were given.
    QHash<QString, LoginFlow> loginFlows;
    QStringList loginFlowOrder;
    // The web-view login page (loginflowhandlers.cpp) and what the controls add to it.
    LoginPageOptions loginPage;
    // Remote wipe and strict transport security (wipehandlers.cpp).
    QSet<QString> wipeTokens; // app passwords whose device is to be wiped
    QStringList wipeSuccesses; // the tokens of the success reports, in order
    qint64 strictTransportSecurityMaxAge = -1; // -1: no Strict-Transport-Security header
    // The sharing API (sharehandlers.cpp): the shares, their faults, the sharee directory and its faults.
    ShareStore shareStore;
    ShareFaults shareFaults;
    // What PROPFIND answers as ocs:share-permissions, as text, by item path; and whether tw:privatelink is answered.
    QHash<QString, QString> sharePermissions;
    bool privateLinks = true;
    QJsonArray shareeDirectory;
    QHash<QString, int> shareeDelays; // search text -> ms before the answer
    int shareeErrorCode = 0;
    QString shareeErrorMessage;

    static constexpr qint64 logBodyLimit = 1024 * 1024;

    QString baseUrl() const;
    /** The name shown for a user: the display name where one is set. */
    QString displayName(const QString &user);
    /** The rule for this request (count consumed), if any. */
    std::optional<ScriptedReply> takeRule(const QByteArray &method, const QString &path);
    void record(const HttpRequest &request);
    void addRedirectChain(const QByteArray &method, const QString &path, const QList<int> &codes, const QUrl &finalTarget);
    void setUpdateFeed(const QByteArray &body, int status);
    void addUpdateFile(const QString &name, const QByteArray &bytes);
    HttpResponse handle(const HttpRequest &request);
    /** A push login with the user's password (any, without users), unless refusals are due; recorded. */
    bool pushLogin(const QString &user, const QString &password, bool tls);
    /** Appends an activity of the user; one without "activity_id" gets the next id. */
    void addActivity(const QString &user, QJsonObject activity);
    /** The item's tags, the user's and the system ones, in the order PROPFIND lists them; both empty: none. */
    void setTags(const QString &itemPath, const QStringList &tags, const QStringList &systemTags);
    /** What PROPFIND answers as the item's ocs:share-permissions, as it stands; empty: the default. */
    void setSharePermissions(const QString &itemPath, const QString &permissions);

private:
    std::optional<QString> authenticate(const HttpRequest &request, HttpResponse &response, bool *usedCookie);
};

// Shared reply helpers of the handlers.
HttpResponse errorResponse(const ServerState &state, int status, const QString &exception, const QString &message);
HttpResponse xmlResponse(int status, const QByteArray &xml);
HttpResponse jsonResponse(int status, const QJsonObject &object);
HttpResponse noContentResponse(); // 204, the answer of a control that worked
QByteArray xmlEscape(const QString &text);
/**
 * The fields of an application/x-www-form-urlencoded body, decoded as a web server decodes them: "+" is a
 * space. A client that leaves the "+" of base64 unencoded finds its value changed, as on a real server.
 */
QHash<QString, QByteArray> formFields(const QByteArray &body);
QByteArray httpDate(qint64 secsSinceEpoch);
/** Whether an If-Match or If-None-Match value names the item's etag (or is "*"). */
bool etagMatches(const QByteArray &header, const Item &item);

// Transfers (transferhandlers.cpp): direct download links, asynchronous uploads with their job status,
// the checksums of GET and PUT, the per-request transfer faults and their controls.
/** A new download link of the file, empty where there is no such file. */
QString addDirectDownload(ServerState &state, const QString &itemPath, const QByteArray &cookie);
std::optional<HttpResponse> handleDirectDownload(ServerState &state, const HttpRequest &request);
/** The latest download link of an item and its cookie, as PROPFIND lists them. */
std::optional<QPair<QByteArray, QByteArray>> directDownloadOf(ServerState &state, const QString &itemPath);
std::optional<HttpResponse> handleJobStatus(ServerState &state, const HttpRequest &request, const QString &user);
/** The 202 that replaces a PUT's answer while asynchronous uploads are on. */
std::optional<HttpResponse> asyncUploadResponse(ServerState &state, const QString &user, const Item &stored);
/** The TW-Checksum value of a GET of the item. */
QByteArray servedChecksum(ServerState &state, const Item &item);
/** The item's checksums with the client's TW-Checksum first; nullopt where it names a known type but another value. */
std::optional<QByteArray> checksumsWithClientChecksum(const QByteArray &computed, const QByteArray &clientHeader);
void applyRequestFaults(ServerState &state, const HttpRequest &request, const ScriptedReply &rule);
void applyReplyFaults(const ScriptedReply &rule, HttpResponse &response);
std::optional<HttpResponse> handleTransferControl(ServerState &state, const HttpRequest &request, const QString &what);
/** PATCH with X-Recalculate-Hash (patchhandler.cpp): the checksum summed again, in TW-Checksum. */
HttpResponse handlePatch(ServerState &state, const HttpRequest &request, const QString &itemPath);

// The bulk upload (bulkhandler.cpp): POST /remote.php/dav/bulk and its faults' control.
HttpResponse handleBulkUpload(ServerState &state, const HttpRequest &request, const QString &user);
std::optional<HttpResponse> handleBulkControl(ServerState &state, const HttpRequest &request, const QString &what);
// Uploads (uploadhandlers.cpp): old-style chunks, upload folders, quotas, token locks.
/** A PUT of an old-style chunk ("<file>-chunking-<id>-<count>-<index>" with TW-Chunked: 1); nullopt for other PUTs. */
std::optional<HttpResponse> handleOldStyleChunk(ServerState &state, const HttpRequest &request, const QString &user,
    const QString &itemPath);
/** Where a chunk PUT that continues its upload folder's run streams its body; see UploadFolder::sums. */
struct UploadRunClaim
{
    std::shared_ptr<ContentChecksums> sums; // null: the body is summed later
    QString runFile;
    qint64 offset = 0; // the body starts here in runFile
    bool keepsWhatFollows = false; // old-style chunks: later chunks may be in the run already
};
/** The run a chunk PUT (upload folder or old-style) continues while its body streams in, or nothing. */
std::optional<UploadRunClaim> claimUploadRun(ServerState &state, const HttpRequest &request);
/** A claimed chunk was answered (or its body cut short, accepted false): the run gains it or ends. */
void settleUploadRun(ServerState &state, const HttpRequest &request, bool accepted);
/** Upload folders below /remote.php/dav/uploads/<user>/. */
HttpResponse handleUploads(ServerState &state, const HttpRequest &request, const QString &user);
/** 507 when writing newSize bytes over existing takes the user past their quota. */
std::optional<HttpResponse> refuseOverQuota(ServerState &state, const QString &user, const std::optional<Item> &existing,
    qint64 newSize);
/** 423 when the user's own token lock holds item and the If header does not name resourcePath with the token. */
std::optional<HttpResponse> refuseWithoutLockToken(ServerState &state, const HttpRequest &request, const QString &user,
    const std::optional<Item> &item, const QByteArray &resourcePath);

// Handlers (davhandler.cpp, apihandlers.cpp).
HttpResponse handleDav(ServerState &state, const HttpRequest &request, const QString &user, const QString &itemPath);
HttpResponse handleOcs(ServerState &state, const HttpRequest &request, const QString &user, int version, const QString &endpoint);
HttpResponse handleControl(ServerState &state, const HttpRequest &request);
HttpResponse handleStatus(ServerState &state);
/** The account services of OCS (direct editing, app passwords); nullopt for other endpoints. */
std::optional<HttpResponse> handleAccountOcs(ServerState &state, const HttpRequest &request, const QString &user, int version,
    const QString &endpoint);
std::optional<HttpResponse> handleAccountControl(ServerState &state, const HttpRequest &request, const QString &what);
/** The OCS envelope of an answer, JSON when the request asks for it, else XML. */
HttpResponse ocsResponse(const HttpRequest &request, int version, int httpStatus, int statusCode, const QString &message,
    const QJsonValue &data);
QJsonObject defaultStatusObject();
/** User status, hovercards, the diagnostics report; nullopt for other endpoints. */
std::optional<HttpResponse> handleServiceOcs(ServerState &state, const HttpRequest &request, const QString &user,
    int version, const QString &endpoint);
std::optional<HttpResponse> handleServiceControl(ServerState &state, const HttpRequest &request, const QString &what);
/** The action icons a hovercard links to. */
HttpResponse handleIcon(ServerState &state, const QString &path);
/** GET ocs/v2.php/apps/activity/api/v2/activity (since, limit, previews), newest first; 304 when none is left. */
std::optional<HttpResponse> handleActivityOcs(ServerState &state, const HttpRequest &request, const QString &user,
    int version, const QString &endpoint);
/** PUT /__control/activities (user, activities). */
std::optional<HttpResponse> handleActivityControl(ServerState &state, const HttpRequest &request, const QString &what);
/** One activity for a successful PUT, MKCOL, DELETE or MOVE of the user's item, whose file id it names. */
void recordDavActivity(ServerState &state, const HttpRequest &request, const QString &user, const QString &itemPath, qint64 fileId);
/** The inner XML of qm:tags (or qm:system-tags) of the item. */
std::optional<QByteArray> tagPropertyValue(ServerState &state, bool systemTags, const Item &item);
/** PUT /__control/tags (path, tags, systemTags). */
std::optional<HttpResponse> handleTagControl(ServerState &state, const HttpRequest &request, const QString &what);
/** index.php/apps/theming/img/core/filetypes/<name>.svg; nullopt for other paths. */
std::optional<HttpResponse> handleFiletypeIcon(ServerState &state, const HttpRequest &request);
/** index.php/core/preview: a PNG of the asked size (x, y; 64 by default) for any file; nullopt for other paths. */
std::optional<HttpResponse> handlePreview(const HttpRequest &request);
/** GET and DELETE of apps/notifications/api/v2/notifications (ETag, 304); nullopt for other endpoints. */
std::optional<HttpResponse> handleNotificationOcs(ServerState &state, const HttpRequest &request, const QString &user,
    int version, const QString &endpoint);
/** GET index.php/apps/groupfolders/folders (after the login check; needs OCS-APIREQUEST); nullopt for other paths. */
std::optional<HttpResponse> handleGroupFolders(ServerState &state, const HttpRequest &request);
/** POST of a chat reply, GET of a call's participants (v1 userId, v4 actorId); nullopt for other requests. */
std::optional<HttpResponse> handleParloOcs(ServerState &state, const HttpRequest &request);
/** PUT|GET /__control/chat (token, status; the GET lists a token's messages), PUT /__control/call (token, participants). */
std::optional<HttpResponse> handleParloControl(ServerState &state, const HttpRequest &request, const QString &what);
/** GET index.php/avatar/<user>/<size>, the avatar path before version 10; nullopt for other paths. */
std::optional<HttpResponse> handleOldAvatar(ServerState &state, const HttpRequest &request);
/** GET remote.php/dav/avatars/<user>/<size>.png (after the login check); nullopt for other paths. */
std::optional<HttpResponse> handleAvatar(ServerState &state, const HttpRequest &request);
// Unified search and images (searchhandlers.cpp).
/** ocs/v2.php/search/providers and …/providers/<id>/search; nullopt for other endpoints. */
std::optional<HttpResponse> handleSearchOcs(ServerState &state, const HttpRequest &request, int version, const QString &endpoint);
// sharehandlers.cpp
std::optional<HttpResponse> handleShareOcs(ServerState &state, const HttpRequest &request, const QString &user,
    int version, const QString &endpoint);
std::optional<HttpResponse> handleShareControl(ServerState &state, const HttpRequest &request, const QString &what);
/** The text of ocs:share-permissions of the item: as set by the control, else what its owner may grant. */
std::optional<QByteArray> sharePermissionsPropertyValue(ServerState &state, const Item &item);
/** Whether PROPFIND answers tw:privatelink. */
bool privateLinksEnabled(ServerState &state);
// Opening a file in the direct editor (directeditinghandlers.cpp).
std::optional<HttpResponse> handleDirectEditingOcs(ServerState &state, const HttpRequest &request, const QString &user,
    int version, const QString &endpoint);
std::optional<HttpResponse> handleDirectEditingControl(ServerState &state, const HttpRequest &request, const QString &what);
/** An image set with setImage at its path (after the login check); nullopt for other paths. */
std::optional<HttpResponse> handleImage(ServerState &state, const HttpRequest &request);

// The update feed and installer files (updatehandlers.cpp), no login needed; their controls.
std::optional<HttpResponse> handleUpdates(ServerState &state, const HttpRequest &request);
std::optional<HttpResponse> handleUpdateControl(ServerState &state, const HttpRequest &request, const QString &what);
/** The SVG image at a navigation app's icon path, no login needed; nullopt for other paths. */
std::optional<HttpResponse> handleAppIcon(ServerState &state, const HttpRequest &request);

// Login flow v2 (loginflowhandlers.cpp): below /index.php/login/v2; nullopt for other paths.
std::optional<HttpResponse> handleLoginFlow(ServerState &state, const HttpRequest &request);
/** Logs the user in on the latest login still waiting; its new app password, empty when none waits. */
QString grantLoginFlow(ServerState &state, const QString &user);
std::optional<HttpResponse> handleLoginFlowControl(ServerState &state, const HttpRequest &request, const QString &what);

// The end-to-end encryption API (e2ehandlers.cpp).
/** Makes the certificate authority of the API once; it is kept with the state. */
bool ensureE2eAuthority(ServerState &state);
/** The API below apps/end_to_end_encryption/api/v1/ and /v2/; nullopt for other endpoints. */
std::optional<HttpResponse> handleE2eOcs(ServerState &state, const HttpRequest &request, const QString &user, int version,
    const QString &endpoint);
std::optional<HttpResponse> handleE2eControl(ServerState &state, const HttpRequest &request, const QString &what);
bool isE2eEncrypted(ServerState &state, qint64 fileId);
/** 423 when one of the items lies in an encrypted folder and the request lacks that folder's lock token (e2e-token). */
std::optional<HttpResponse> refuseWithoutE2eToken(ServerState &state, const HttpRequest &request, const QStringList &itemPaths);
bool setE2eEncrypted(ServerState &state, const QString &itemPath, bool encrypted);
bool isE2eEncrypted(ServerState &state, const QString &itemPath);
E2eFolderState e2eFolderState(ServerState &state, const QString &itemPath);
bool setE2eFolderState(ServerState &state, const QString &itemPath, const E2eFolderState &folder);
E2eKeys e2eKeysOf(ServerState &state, const QString &user);
void setE2eKeysOf(ServerState &state, const QString &user, const E2eKeys &keys);
QByteArray e2eAuthorityPem(ServerState &state);
QByteArray issueE2eCertificate(ServerState &state, const QString &user, const QByteArray &requestPem, long notAfterSeconds);

// Edit locally (editlocallyhandlers.cpp).
/** A one-time token of 128 letters and digits for the user and the path below the user's files. */
QString issueEditLocallyToken(ServerState &state, const QString &user, const QString &path);
/** POST apps/files/api/v1/openlocaleditor/<token>?path=; nullopt for other endpoints. */
std::optional<HttpResponse> handleEditLocallyOcs(ServerState &state, const HttpRequest &request, const QString &user,
    int version, const QString &endpoint);
/** POST /__control/openlocaleditor (user, path): the token. */
std::optional<HttpResponse> handleEditLocallyControl(ServerState &state, const HttpRequest &request, const QString &what);

/** POST index.php/core/wipe/check and wipe/success; nullopt for other paths. */
std::optional<HttpResponse> handleRemoteWipe(ServerState &state, const HttpRequest &request);
/** The Strict-Transport-Security header on answers over TLS, when it is switched on. */
void addStrictTransportSecurity(ServerState &state, const HttpRequest &request, HttpResponse &response);

/** A decoded, checked request path: nullopt when it holds "." or ".." segments or a NUL. */
std::optional<QString> decodePath(const QByteArray &rawPath);

} // namespace TWC
