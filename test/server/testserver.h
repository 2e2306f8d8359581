#pragma once

#include <QByteArray>
#include <functional>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace TWC {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

/** One request as the server received it (the control log). */
struct LoggedRequest
{
    QByteArray method;
    QByteArray target; // raw request target, query included
    HeaderList headers;
    QByteArray body; // the first bodyLimit bytes; bodySize tells the full size
    qint64 bodySize = 0;
    bool tls = false;
    // How the body arrived, one point per burst of reads: when the burst began (ms, steady clock)
    // and the bytes received once it ended. Reads less than 20 ms apart make one burst.
    QList<QPair<qint64, qint64>> bodyTimeline;

    QByteArray header(const QByteArray &name) const; // case-insensitive, empty when absent
};

/**
 * A fault or canned answer for the next requests matching method and path.
 *
 * path is the decoded request path without query ("/remote.php/dav/files/u/a.txt");
 * a trailing "*" matches any path with that prefix. An empty method matches any.
 * With status 0 the real handler answers: the headers are set on its answer
 * and the delay, cut, malformed and transfer faults apply.
 */
struct ScriptedReply
{
    QByteArray method;
    QString path;
    int count = 1; // -1: every matching request from now on
    int status = 0;
    HeaderList headers;
    QByteArray body;
    int delayMs = 0; // before the reply is sent
    qint64 cutAfterBodyBytes = -1; // close the connection after this many reply body bytes
    qint64 cutRequestAfterBytes = -1; // close the connection after this many request body bytes
    bool malformed = false; // truncate the reply body in the middle of its markup
    bool chunked = false; // send the reply with Transfer-Encoding: chunked
    // Transfer faults.
    qint64 contentRangeStart = -1; // announce this start in Content-Range (added where no range was asked for)
    qint64 contentLengthHeader = -1; // announce this Content-Length: the body ends there or short of it, and the connection closes
    bool changeEtag = false; // the item gets a new etag before the request is handled, as if it changed since the last one
    QList<QByteArray> removeHeaders; // taken off the real answer before the headers above are set
    std::optional<QByteArray> replaceBody; // sent in place of the real answer's body, under its headers
};

/** A unified-search provider and every entry it finds, whatever the term. */
struct SearchProvider
{
    QString id;
    QString name;
    int order = 0;
    QJsonArray entries;
    int pageSize = 5; // entries per answer
    bool isPaginated = true; // the answers' "isPaginated"
    int delayMs = 0; // before each search answer
};

/** How PUTs are answered: at once, or with 202 and a job-status location to poll. */
struct AsyncUploads
{
    bool enabled = false;
    int pendingPolls = 1; // polls answered "started" before the outcome; -1: never done
    QByteArray finalStatus = "finished"; // any other value is a failure with errorCode and errorMessage
    int errorCode = 0;
    QString errorMessage;
};

/** The faults of the bulk endpoint; item paths as everywhere in this API. */
struct BulkUploadFaults
{
    QStringList omitted; // stored, but left out of the reply
    QHash<QString, QString> failures; // not stored; the reply's entry is an error with this message
    int replyStatus = 200; // the HTTP status of the reply, which keeps its JSON body
};

/** The refusals and odd answers of the sharing API. */
struct ShareFaults
{
    bool linkPasswordRequired = false; // a link without a password: OCS 403 "password required"
    QStringList refusedFields; // a change of one of these fields: OCS 400, nothing stored
    QString answeredExpiration; // a set expiry date is stored and answered as this text instead
};

/** How many connections are served at once and how long each may stall. */
struct ConnectionLimits
{
    int maxConnections = 128; // served at once; a connection beyond them is answered 503
    int headerTimeoutMs = 10000; // TLS handshake and request line plus headers, from the accept or the request's first byte
    int idleTimeoutMs = 60000; // a kept-alive connection waiting for its next request
    int transferTimeoutMs = 60000; // a request or reply body that makes no progress
};

/** A file lock as the server keeps it (the user lock extension of LOCK/UNLOCK). */
struct ServerLock
{
    int ownerType = 0; // 0 user, 1 app, 2 token
    QString owner; // the user id of the owner
    QString ownerDisplayName;
    QString editor; // the app holding an app lock
    qint64 time = 0; // seconds since the epoch; 0: the moment it is set
    qint64 timeout = 1800; // seconds after time at which it expires; 0: never
    QString token;
};

/** A login on the push web socket, as the server judged it. */
struct PushLogin
{
    QString user;
    bool accepted = false;
    bool tls = false;
};

/** The end-to-end encryption state of one folder. */
struct E2eFolderState
{
    bool encrypted = false;
    std::optional<QByteArray> metadata; // nullopt: none stored
    QByteArray signature; // of the metadata, as the second API sends it
    QByteArray lockToken; // empty: not locked
    quint64 counter = 0; // the highest counter a lock was taken with
};

/** A user's end-to-end keys on the server; empty members are absent. */
struct E2eKeys
{
    QByteArray certificatePem;
    QByteArray wrappedPrivateKey;
};

struct ClientCertificate
{
    QByteArray certificatePem;
    QByteArray privateKeyPem;
};

/**
 * The protocol test server: a real HTTP(S) peer on loopback that speaks what the
 * client expects (status, OCS, WebDAV) and offers fault controls to the tests.
 *
 * It serves on its own threads; every method here may be called from the test's
 * thread while it runs. Item paths in this API are "<user>/<path below the user's
 * files root>", for example "alice/Documents/a.txt"; "alice" is the user's root.
 */
class TestServer
{
public:
    explicit TestServer(const QString &rootDir);
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    // Set-up, before start().
    void setPort(quint16 port); // 0: any free port (default)
    /** An IPv4 loopback address to listen on, 127.0.0.1 by default; start() refuses any other. */
    void setListenAddress(const QString &address);
    void setTls(bool tls);
    void setRequireClientCertificate(bool require);
    /** TLS: serve this certificate (a self-signed one, say) in place of the leaf signed by the generated CA. */
    void setServerCertificate(const QByteArray &certificatePem, const QByteArray &privateKeyPem);
    void addUser(const QString &name, const QString &password, const QString &displayName = {});
    void setVerbose(bool verbose); // one line per request on standard error
    void setConnectionLimits(const ConnectionLimits &limits);

    bool start(QString *errorString = nullptr);
    void stop();
    bool isRunning() const;

    quint16 port() const;
    QUrl url() const; // "http(s)://<listen address>:<port>/" (the server address)
    QUrl davUrl(const QString &user) const; // the user's WebDAV files root, ending in "/"

    // TLS material, generated at start (valid once start() returned true with TLS on).
    QByteArray caCertificatePem() const;
    ClientCertificate issueClientCertificate(const QString &commonName) const;

    // Protocol documents.
    // Those of a current server: upload-folder chunking ("dav" / "chunking" "1.0") and the bulk endpoint.
    static QJsonObject defaultCapabilities();
    // A `status.php` answer of an installed server of that version, for `setStatus`.
    static QJsonObject statusWith(const QString &version, bool maintenance = false);
    // A server from before both: large files go up in old-style chunks.
    static QJsonObject olderServerCapabilities();
    void setCapabilities(const QJsonObject &capabilities);
    void setStatus(const QJsonObject &status); // the status.php object
    void setErrorStringHeader(bool on); // send TW-ErrorString on failures (default on)
    /** Answers over TLS carry "Strict-Transport-Security: max-age=<seconds>"; negative (default): none. */
    void setStrictTransportSecurity(qint64 maxAgeSeconds);

    // Controls.
    void addScriptedReply(const ScriptedReply &reply);
    void clearScriptedReplies();
    /** The next request on method+path is redirected through hops with the given
     *  codes (301, 302, 307, 308); the last hop points at finalTarget. */
    void addRedirectChain(const QByteArray &method, const QString &path, const QList<int> &codes,
        const QUrl &finalTarget);
    QList<LoggedRequest> requests() const;
    void clearRequests();

    // Transfers.
    /** A download link for a file, outside WebDAV and without a login, served only with this Cookie header entry. */
    QUrl addDirectDownload(const QString &itemPath, const QByteArray &cookie);
    void setAsyncUploads(const AsyncUploads &async);
    /** The checksum types GET lists in TW-Checksum, in order; empty (default): the file's first one. */
    void setChecksumTypes(const QList<QByteArray> &types);
    void setBulkUploadFaults(const BulkUploadFaults &faults);

    // Storage, for seeding and assertions.
    QString localPath(const QString &itemPath) const; // the content on disk
    QByteArray etag(const QString &itemPath) const; // unquoted; empty when absent
    QByteArray fileId(const QString &itemPath) const; // "<number><instance>"; empty when absent
    QByteArray checksums(const QString &itemPath) const; // "SHA1:… MD5:… ADLER32:…", a stored client checksum first
    bool setEtag(const QString &itemPath, const QByteArray &etag); // the folders above get new etags, as on a change
    bool move(const QString &fromItemPath, const QString &toItemPath); // keeps the file id, as a MOVE does
    // Runs step while no request can change the files: what it reads and changes there is one moment
    // for every request, as a change another client makes at once.
    void whileRequestsWait(const std::function<void()> &step);
    bool setPermissions(const QString &itemPath, const QByteArray &letters);
    bool setShareTypes(const QString &itemPath, const QList<int> &shareTypes);
    bool setMountRoot(const QString &itemPath, bool mountRoot);
    /** The item's tags as PROPFIND lists them in qm:tags and qm:system-tags, each list in its order. */
    void setTags(const QString &itemPath, const QStringList &tags, const QStringList &systemTags);
    /** The item's ocs:share-permissions as PROPFIND answers it, any text; empty: 31 for folders, 19 for files. */
    void setSharePermissions(const QString &itemPath, const QString &permissions);
    /** Whether PROPFIND answers tw:privatelink (default true); without it a client falls back to index.php/f/<id>. */
    void setPrivateLinks(bool enabled);
    void setQuotaAvailable(const QString &itemPath, qint64 bytes); // what a folder's listing says is free
    void setUserQuota(const QString &user, qint64 bytes); // writes past it get 507; negative: unlimited (default)
    // What cloud/user reports as the user's quota total and used bytes, exactly (0, -1, -2 ... too); writes are not limited by it.
    void setUserQuota(const QString &user, qint64 total, qint64 used);
    int uploadFolderCount() const; // upload folders not yet assembled or deleted
    QByteArray dataFingerprint() const;
    void setDataFingerprint(const QByteArray &fingerprint);

    // File locks: a lock held by another user, an app or a token is set here; expired ones read as none.
    bool setLock(const QString &itemPath, const ServerLock &lock);
    bool clearLock(const QString &itemPath);
    std::optional<ServerLock> lock(const QString &itemPath) const;
    /** Seconds a lock taken by LOCK lasts (default 1800). */
    void setLockTimeout(qint64 seconds);

    // Account services.
    /** A further password of the user, as an app password; DELETE core/apppassword revokes it. */
    void addAppPassword(const QString &user, const QString &appPassword);
    QStringList appPasswords(const QString &user) const;
    /** Login flow v2: the user logs in, in the browser, on the latest login still waiting. Its poll then
     *  answers once with the server, the user and a new app password of theirs, which this returns;
     *  empty when no login waits (or no such user). */
    QString grantLoginFlow(const QString &user);
    // A one-time edit-locally token for the user and the path below their files (POST /__control/openlocaleditor).
    QString issueEditLocallyToken(const QString &user, const QString &path);
    /** The web-view login page (GET and POST /index.php/login/flow): its extra links and frame, and
     *  the server its qm answer names (empty: this one). */
    void setLoginPage(const QString &httpLink, const QString &blankLink, const QString &answerServer, bool frameQm);
    /** The data object of the direct-editing list ("editors", "creators"). */
    void setDirectEditing(const QJsonObject &data);
    /** What opening a file in the direct editor answers as data.url: empty for none; std::nullopt: an address on this server. */
    void setDirectEditingOpenUrl(const std::optional<QString> &url);
    /** Terms of service: -1 no such app on the server (default), 0 not signed yet, 1 signed. */
    void setTermsOfService(int state);
    /** The navigation apps ("id", "name", "href", "icon" each) and their ETag; an If-None-Match on it gets 304. */
    void setNavigationApps(const QJsonArray &apps, const QByteArray &etag);
    /** The user's avatar, served as it stands at remote.php/dav/avatars/<user>/<size>.png for any size; empty: none (404). */
    void setAvatar(const QString &user, const QByteArray &png);
    /** The user's notifications (the notification app's objects); every call gives the list a new ETag. */
    void setNotifications(const QString &user, const QJsonArray &notifications);
    /** The chat app: a reply posted to the conversation `token` is refused with this HTTP status (and OCS code); 0 accepts again. */
    void setChatFault(const QString &token, int httpStatus);
    /** The replies posted to a conversation, in order, each as {"message", "replyTo"}. */
    QList<QJsonObject> chatMessages(const QString &token) const;
    /** The user ids in the call of a conversation (api/v1 lists them as "userId", api/v4 as "actorId");
     *  nullopt: no such conversation (404). */
    void setCallParticipants(const QString &token, const std::optional<QStringList> &participants);
    /** The group-folders app's ocs.data, as it stands (an object of folders by id, or anything else). */
    void setGroupFolders(const QJsonValue &data);
    // Activities of a user, after those the user's changes made; one without "activity_id" gets the next id.
    void addActivities(const QString &user, const QJsonArray &activities);
    void clearActivities(); // every user's
    /** The unified-search providers, listed in this order; each answers pages of its entries for any term. */
    void setSearchProviders(const QList<SearchProvider> &providers);
    /** An image at a path of the server (signed-in users only), served with this Content-Type; an empty type
     *  takes the path away again. The body may be anything: an SVG, a PNG, empty, "[]". */
    void setImage(const QString &path, const QByteArray &body, const QByteArray &type);
    // The update server: GET /updates/client/ answers this body with this status (404 before it is set),
    // GET /updates/files/<name> the bytes added under the name.
    void setUpdateFeed(const QByteArray &body, int status = 200);
    void addUpdateFile(const QString &name, const QByteArray &bytes);
    /** The wipe check answers "wipe": true for this app password until a success report names it. */
    void setRemoteWipe(const QString &appPassword);
    /** The tokens of every wipe success report received, in order. */
    QStringList remoteWipeSuccesses() const;

    // Push notifications on the web socket at pushCapability()'s address.
    QJsonObject pushCapability() const; // the "notify_push" capability of the running server
    /** Sends the text to the user's logged-in push sessions (everyone's when empty); how many it went to. */
    int pushNotify(const QByteArray &message, const QString &user = {});
    void setPushRefusals(int count); // refuse the next count logins ("err: Invalid credentials"); -1: all
    void setPushIgnorePings(bool ignore); // stop answering pings
    void dropPushConnections(); // end every push connection at once, without a close frame
    int pushSessionCount() const;
    QList<PushLogin> pushLogins() const;

    // End-to-end encryption: the API of the given version is announced by e2eCapability(version) as the
    // capability "end-to-end-encryption". Folders are item paths; their state follows the file id.
    static QJsonObject e2eCapability(const QString &apiVersion);
    /** The encrypted flag of a folder, as PUT/DELETE encrypted/<id> set it; false for no folder. */
    bool setEncrypted(const QString &itemPath, bool encrypted);
    bool isEncrypted(const QString &itemPath) const;
    E2eFolderState e2eFolder(const QString &itemPath) const;
    /** Replaces the folder's whole state: a lock token set here is one held by another client. */
    bool setE2eFolder(const QString &itemPath, const E2eFolderState &folder);
    E2eKeys e2eKeys(const QString &user) const;
    void setE2eKeys(const QString &user, const E2eKeys &keys);
    /** The authority that signs the users' requests; its public key is the server key. Valid once started. */
    QByteArray e2eAuthorityCertificatePem() const;
    /** A certificate for the user's PEM request, valid for notAfterSeconds from now (negative: already expired). */
    QByteArray e2eIssueCertificate(const QString &user, const QByteArray &requestPem, long notAfterSeconds) const;

    // User status and the diagnostics report.
    QJsonObject userStatus(const QString &user) const; // the data of the user-status answer
    void setUserStatus(const QString &user, const QJsonObject &status);
    QList<QByteArray> diagnosticsReports() const; // the bodies of the reports received, in order

    // Sharing: the shares (kept in DIR/metadata.sqlite) and the sharee search.
    /** Stores share objects as they stand (another owner, string ids, no url...); one without "id" gets the next number. */
    void addShares(const QJsonArray &shares);
    QList<QJsonObject> shares() const;
    void clearShares();
    void setShareFaults(const ShareFaults &faults);
    /** The sharees the search finds: objects with label, shareWith, shareType, shareWithAdditionalInfo and
     *  lookup (true: found only by a search of the global lookup server). */
    void setShareeDirectory(const QJsonArray &sharees);
    void setShareeDelay(const QString &search, int delayMs); // the answer to this search text waits
    void setShareeError(int statusCode, const QString &message); // every sharee search fails so; 0: none

    class Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace TWC
