/*
 * Runs an HTTP or HTTPS server on a loopback address for tests, and lets the test steer and
 * inspect it while it runs. The setters write into one ServerState, which the HttpServer made by
 * start() works on by reference, so a test prepares answers and reads back what requests left
 * there. Plain fields of that state are mostly guarded by its mutex, while the file tree, locks,
 * shares and end-to-end data live in stores that start() opens below the root folder and stop()
 * closes. Port, address, TLS, certificate, verbosity and limits belong before start(); calls that
 * work on a store need it to be open, so they come after.
 */
#include "testserver.h"

#include "certificates.h"
#include "httpserver.h"
#include "serverstate.h"

#include <QDir>
#include <QHostAddress>
#include <QJsonArray>

namespace TWC {

namespace {

// Turns away paths with empty, "." or ".." segments before Storage maps them to a place on disk.
bool isValidItemPath(const QString &path)
{
    return Storage::isValidPath(path);
}

} // namespace

class TestServer::Private
{
public:
    // Declared before http, so it is destroyed after it: HttpServer keeps working on this object
    // by reference.
    ServerState state;
    bool verbose = false;
    ConnectionLimits limits;
    std::unique_ptr<HttpServer> http;
    // Made by start() when TLS is on, and kept after stop().
    KeyAndCertificate ca;
    KeyAndCertificate serverCertificate; // empty: a leaf of ca
};

TestServer::TestServer(const QString &rootDir)
    : d(std::make_unique<Private>())
{
    // Made absolute here, so a later change of the working directory does not move the tree.
    d->state.root = QDir(rootDir).absolutePath();
    d->state.capabilities = defaultCapabilities();
    d->state.status = defaultStatusObject();
}

// Stops the server while the state and its stores still exist.
TestServer::~TestServer()
{
    stop();
}

// A wish for the next start(), which then overwrites it with the port that HttpServer reports.
void TestServer::setPort(quint16 port)
{
    d->state.port = port;
}

void TestServer::setListenAddress(const QString &address)
{
    d->state.listenAddress = address;
}

// start() looks at this to decide whether to make certificates, and pushCapability() to choose the
// scheme, so it should not change while the server runs.
void TestServer::setTls(bool tls)
{
    d->state.tls = tls;
}

// Used by the next start() with TLS. A pair that is not valid, such as two empty arrays, brings
// back the certificate signed by the test CA.
void TestServer::setServerCertificate(const QByteArray &certificatePem, const QByteArray &privateKeyPem)
{
    d->serverCertificate = {certificatePem, privateKeyPem};
}

void TestServer::setRequireClientCertificate(bool require)
{
    d->state.requireClientCertificate = require;
}

// Only adds to the list; start() makes the root folders of the users that are in it by then.
void TestServer::addUser(const QString &name, const QString &password, const QString &displayName)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.users.append({name, password, displayName, {}});
}

void TestServer::setVerbose(bool verbose)
{
    d->verbose = verbose;
}

// Handed to HttpServer in start(), so a change made while the server runs waits for the next
// start. The same holds for setVerbose().
void TestServer::setConnectionLimits(const ConnectionLimits &limits)
{
    d->limits = limits;
}

// Opens the stores, makes the certificates and starts HTTP last, so that no request arrives before
// the data it needs. On failure it returns false with the reason in errorString, which may be
// null; stores opened by then stay open until the next stop(), which a new start() also calls.
bool TestServer::start(QString *errorString)
{
    QString error;
    // Makes a second start() a restart: the old HTTP server and the open stores go before the same
    // files are opened again.
    stop();
    // Tests talk to loopback only.
    const QHostAddress listenAddress(d->state.listenAddress);
    if (listenAddress.protocol() != QAbstractSocket::IPv4Protocol || !listenAddress.isLoopback()) {
        if (errorString)
            *errorString = QStringLiteral("not an IPv4 loopback address: %1").arg(d->state.listenAddress);
        return false;
    }
    // Storage comes first because the user folders below are made through it.
    if (!d->state.storage.open(d->state.root, &error)) {
        if (errorString)
            *errorString = error;
        return false;
    }
    // Needs the open storage. as_const keeps the loop from detaching the shared Qt list.
    for (const ServerUser &user : std::as_const(d->state.users))
        d->state.storage.ensureUserRoot(user.name);
    if (!d->state.locks.open(d->state.root, &error)) {
        if (errorString)
            *errorString = error;
        return false;
    }
    if (!d->state.e2e.open(d->state.root, &error) || !ensureE2eAuthority(d->state)) {
        // ensureE2eAuthority() does not get the error string, so when it fails the string is still
        // empty and a fixed text takes its place.
        if (errorString)
            *errorString = error.isEmpty() ? QStringLiteral("cannot make the end-to-end certificate authority") : error;
        return false;
    }
    if (!d->state.shareStore.open(d->state.root, &error)) {
        if (errorString)
            *errorString = error;
        return false;
    }
    // Stays empty without TLS, and HttpServer then gets no private key.
    KeyAndCertificate leaf;
    if (d->state.tls) {
        // Made even when the test brings its own server certificate, because
        // issueClientCertificate() signs with it. Each start with TLS makes the CA anew, so fetch
        // the CA certificate and issue client certificates after start().
        d->ca = Certificates::makeCa(QStringLiteral("Veldora test CA"));
        if (d->serverCertificate.isValid())
            leaf = d->serverCertificate;
        else if (d->ca.isValid())
            leaf = Certificates::makeLeaf(d->ca, QStringLiteral("localhost"), true, d->state.listenAddress);
        // Checks the leaf alone: a CA that could not be made ends the start only when the leaf had
        // to come from it.
        if (!leaf.isValid()) {
            if (errorString)
                *errorString = QStringLiteral("cannot make the certificates");
            return false;
        }
        // The lock ends with this block, so the mutex is free again when HttpServer is made and
        // started.
        std::lock_guard<std::mutex> lock(d->state.mutex);
        d->state.caPem = d->ca.certificatePem;
    }
    d->http = std::make_unique<HttpServer>(d->state);
    d->http->setVerbose(d->verbose);
    d->http->setLimits(d->limits);
    // The CA certificate follows the leaf it signed. A certificate set by the test was not signed
    // by this CA, so it goes out as given.
    const QByteArray chain = leaf.certificatePem + (d->serverCertificate.isValid() ? QByteArray() : d->ca.certificatePem);
    if (!d->http->start(chain, leaf.privateKeyPem, &error)) {
        // isRunning() looks only at this pointer, so a server that failed to start must not stay
        // in it.
        d->http.reset();
        if (errorString)
            *errorString = error;
        return false;
    }
    // Replaces the wished port with the one in use, which url() and davUrl() need. A later start()
    // finds this value unless setPort() is called again.
    d->state.port = d->http->port();
    return true;
}

// Can be called at any time, also twice or before the first start(), so each close() here must
// accept a store that is not open.
void TestServer::stop()
{
    if (d->http) {
        // HTTP ends before the stores close, because requests work on them.
        d->http->stop();
        d->http.reset();
    }
    d->state.e2e.close();
    d->state.shareStore.close();
    d->state.locks.close();
    d->state.storage.close();
}

bool TestServer::isRunning() const
{
    return d->http != nullptr;
}

quint16 TestServer::port() const
{
    return d->state.port;
}

QUrl TestServer::url() const
{
    return QUrl(d->state.baseUrl());
}

// For the user "alice" the path is /remote.php/dav/files/alice/. The final slash matters:
// QUrl::resolved() would otherwise replace the user's name with a relative path instead of
// appending to it.
QUrl TestServer::davUrl(const QString &user) const
{
    QUrl u = url();
    // setPath() takes decoded text, so a user name is passed as it is and a percent sign in it is
    // not read as an escape.
    u.setPath(QStringLiteral("/remote.php/dav/files/") + user + QLatin1Char('/'));
    return u;
}

QByteArray TestServer::caCertificatePem() const
{
    return d->ca.certificatePem;
}

// Signed by the CA of the last start with TLS; before there is one, the result is empty.
ClientCertificate TestServer::issueClientCertificate(const QString &commonName) const
{
    if (!d->ca.isValid())
        return {};
    const KeyAndCertificate leaf = Certificates::makeLeaf(d->ca, commonName, false);
    return {leaf.certificatePem, leaf.privateKeyPem};
}

// Replaces the whole object, defaults included, so a test that wants one more capability passes
// the complete set.
void TestServer::setCapabilities(const QJsonObject &capabilities)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.capabilities = capabilities;
}

void TestServer::setStatus(const QJsonObject &status)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.status = status;
}

void TestServer::setErrorStringHeader(bool on)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.errorStringHeader = on;
}

// Any negative age is stored as -1, so -5 becomes -1, while 0 stays 0 and is a value of its own.
void TestServer::setStrictTransportSecurity(qint64 maxAgeSeconds)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.strictTransportSecurityMaxAge = maxAgeSeconds < 0 ? -1 : maxAgeSeconds;
}

void TestServer::setRemoteWipe(const QString &appPassword)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.wipeTokens.insert(appPassword);
}

QStringList TestServer::remoteWipeSuccesses() const
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    return d->state.wipeSuccesses;
}

void TestServer::addScriptedReply(const ScriptedReply &reply)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.rules.append(reply);
}

void TestServer::clearScriptedReplies()
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.rules.clear();
}

void TestServer::addRedirectChain(const QByteArray &method, const QString &path, const QList<int> &codes, const QUrl &finalTarget)
{
    d->state.addRedirectChain(method, path, codes, finalTarget);
}

// Returns a copy taken under the lock; requests that arrive later do not show up in it.
QList<LoggedRequest> TestServer::requests() const
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    return d->state.log;
}

void TestServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.log.clear();
}

QUrl TestServer::addDirectDownload(const QString &itemPath, const QByteArray &cookie)
{
    // The qualifier is needed: inside the class the plain name finds this method and not the
    // function in the namespace.
    return QUrl(TWC::addDirectDownload(d->state, itemPath, cookie));
}

void TestServer::setAsyncUploads(const AsyncUploads &async)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.asyncUploads = async;
}

void TestServer::setChecksumTypes(const QList<QByteArray> &types)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.checksumTypes = types;
}

void TestServer::setBulkUploadFaults(const BulkUploadFaults &faults)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.bulkUploadFaults = faults;
}

// Gives the path for any valid item path, whether or not something exists there, so a test can
// create a file behind the server's back.
QString TestServer::localPath(const QString &itemPath) const
{
    return isValidItemPath(itemPath) ? d->state.storage.diskPath(itemPath) : QString();
}

// The lookup first brings the metadata in line with the disk, so after a change made directly on
// disk this gives the new etag. An invalid or unknown path gives an empty value.
QByteArray TestServer::etag(const QString &itemPath) const
{
    if (!isValidItemPath(itemPath))
        return {};
    const auto item = d->state.storage.item(itemPath);
    return item ? item->etag : QByteArray();
}

// Returns the id in the form that fileIdString() makes, not the bare number from the database.
QByteArray TestServer::fileId(const QString &itemPath) const
{
    if (!isValidItemPath(itemPath))
        return {};
    const auto item = d->state.storage.item(itemPath);
    return item ? d->state.storage.fileIdString(item->id) : QByteArray();
}

QByteArray TestServer::checksums(const QString &itemPath) const
{
    if (!isValidItemPath(itemPath))
        return {};
    const auto item = d->state.storage.item(itemPath);
    return item ? item->checksums : QByteArray();
}

bool TestServer::setEtag(const QString &itemPath, const QByteArray &etag)
{
    return isValidItemPath(itemPath) && d->state.storage.setEtag(itemPath, etag);
}

// The target must not exist yet; Storage gives new etags to the item and the folders above it.
bool TestServer::move(const QString &fromItemPath, const QString &toItemPath)
{
    return isValidItemPath(fromItemPath) && isValidItemPath(toItemPath) && d->state.storage.move(fromItemPath, toItemPath);
}

// Holds the storage mutex while step runs, so requests that need the metadata wait until it
// returns. The mutex is recursive, so step may itself call methods that use the storage on this
// thread. It must not wait for the reply to such a request, which could not come before step ends.
void TestServer::whileRequestsWait(const std::function<void()> &step)
{
    std::lock_guard<std::recursive_mutex> lock(d->state.storage.mutex);
    step();
}

bool TestServer::setPermissions(const QString &itemPath, const QByteArray &letters)
{
    return isValidItemPath(itemPath) && d->state.storage.setPermissions(itemPath, letters);
}

// Stored as comma-separated numbers: the types 0 and 3 become "0,3", and an empty list becomes an
// empty value.
bool TestServer::setShareTypes(const QString &itemPath, const QList<int> &shareTypes)
{
    QByteArrayList types;
    for (int type : shareTypes)
        types.append(QByteArray::number(type));
    return isValidItemPath(itemPath) && d->state.storage.setShareTypes(itemPath, types.join(','));
}

// Takes no lock here, because ServerState::setTags() locks the state mutex itself and a std::mutex
// must not be locked twice by one thread.
void TestServer::setTags(const QString &itemPath, const QStringList &tags, const QStringList &systemTags)
{
    d->state.setTags(itemPath, tags, systemTags);
}

void TestServer::setSharePermissions(const QString &itemPath, const QString &permissions)
{
    d->state.setSharePermissions(itemPath, permissions);
}

void TestServer::setPrivateLinks(bool enabled)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.privateLinks = enabled;
}

bool TestServer::setMountRoot(const QString &itemPath, bool mountRoot)
{
    return isValidItemPath(itemPath) && d->state.storage.setMountRoot(itemPath, mountRoot);
}

QByteArray TestServer::dataFingerprint() const
{
    return d->state.storage.dataFingerprint();
}

void TestServer::setDataFingerprint(const QByteArray &fingerprint)
{
    d->state.storage.setDataFingerprint(fingerprint);
}

namespace {

// The file id of a file (not a folder), or 0.
qint64 lockableFileId(ServerState &state, const QString &itemPath)
{
    if (!isValidItemPath(itemPath))
        return 0;
    const auto item = state.storage.item(itemPath);
    // 0 stands for an invalid path, an unknown item and a folder alike, so the lock methods need a
    // single test.
    return item && !item->isDir ? item->id : 0;
}

} // namespace

// Locks are kept by file id, not by path. False means that there is no such file, and nothing was
// locked.
bool TestServer::setLock(const QString &itemPath, const ServerLock &lock)
{
    const qint64 id = lockableFileId(d->state, itemPath);
    if (id)
        d->state.locks.setLock(id, lock);
    return id != 0;
}

bool TestServer::clearLock(const QString &itemPath)
{
    const qint64 id = lockableFileId(d->state, itemPath);
    if (id)
        d->state.locks.clearLock(id);
    return id != 0;
}

// nullopt also for a folder or an unknown path, not only for a file without a lock.
std::optional<ServerLock> TestServer::lock(const QString &itemPath) const
{
    const qint64 id = lockableFileId(d->state, itemPath);
    return id ? d->state.locks.lock(id) : std::nullopt;
}

void TestServer::setQuotaAvailable(const QString &itemPath, qint64 bytes)
{
    // Looked up before the state mutex is taken, so the storage mutex is not locked while holding
    // it. An invalid or unknown path is ignored.
    const auto item = isValidItemPath(itemPath) ? d->state.storage.item(itemPath) : std::nullopt;
    if (!item)
        return;
    std::lock_guard<std::mutex> guard(d->state.mutex);
    d->state.quotaAvailable.insert(item->path, bytes);
}

// A negative number removes the user's entry, while 0 is kept as a quota of zero bytes.
void TestServer::setUserQuota(const QString &user, qint64 bytes)
{
    std::lock_guard<std::mutex> guard(d->state.mutex);
    if (bytes < 0)
        d->state.userQuota.remove(user);
    else
        d->state.userQuota.insert(user, bytes);
}

// Fills a separate table with the total and used figures; the entry set by the overload with one
// number stays as it is.
void TestServer::setUserQuota(const QString &user, qint64 total, qint64 used)
{
    std::lock_guard<std::mutex> guard(d->state.mutex);
    d->state.reportedQuota.insert(user, {total, used});
}

int TestServer::uploadFolderCount() const
{
    std::lock_guard<std::mutex> guard(d->state.mutex);
    return int(d->state.uploadFolders.size());
}

void TestServer::setLockTimeout(qint64 seconds)
{
    d->state.locks.setDefaultTimeout(seconds);
}

// Appends without looking for duplicates, and does nothing when no user has this name.
void TestServer::addAppPassword(const QString &user, const QString &appPassword)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    for (ServerUser &u : d->state.users) {
        if (u.name == user)
            u.appPasswords.append(appPassword);
    }
}

QStringList TestServer::appPasswords(const QString &user) const
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    for (const ServerUser &u : std::as_const(d->state.users)) {
        if (u.name == user)
            return u.appPasswords;
    }
    return {};
}

void TestServer::setLoginPage(const QString &httpLink, const QString &blankLink, const QString &answerServer, bool frameQm)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.loginPage = { httpLink, blankLink, answerServer, frameQm };
}

QString TestServer::grantLoginFlow(const QString &user)
{
    return TWC::grantLoginFlow(d->state, user);
}

QString TestServer::issueEditLocallyToken(const QString &user, const QString &path)
{
    return TWC::issueEditLocallyToken(d->state, user, path);
}

void TestServer::setDirectEditing(const QJsonObject &data)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.directEditing = data;
}

void TestServer::setDirectEditingOpenUrl(const std::optional<QString> &url)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.directEditingOpenUrl = url;
}

void TestServer::setTermsOfService(int state)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.termsOfService = state;
}

// List and etag change under one lock, so a reader holding the mutex sees a pair that belongs
// together.
void TestServer::setNavigationApps(const QJsonArray &apps, const QByteArray &etag)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.navigationApps = apps;
    d->state.navigationAppsEtag = etag;
}

// An empty image removes the user's avatar entry.
void TestServer::setAvatar(const QString &user, const QByteArray &png)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    if (png.isEmpty())
        d->state.avatars.remove(user);
    else
        d->state.avatars.insert(user, png);
}

void TestServer::setNotifications(const QString &user, const QJsonArray &notifications)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.notifications.insert(user, notifications);
    // Goes up on each call, even when the new list equals the old one.
    ++d->state.notificationsVersion;
}

// A status of 0 removes the fault for this token; other values replace the one set before.
void TestServer::setChatFault(const QString &token, int httpStatus)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    if (httpStatus == 0)
        d->state.chatFaults.remove(token);
    else
        d->state.chatFaults.insert(token, httpStatus);
}

QList<QJsonObject> TestServer::chatMessages(const QString &token) const
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    return d->state.chatMessages.value(token);
}

// nullopt removes the entry for the token, whereas an empty list keeps an entry with nobody in it.
void TestServer::setCallParticipants(const QString &token, const std::optional<QStringList> &participants)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    if (participants)
        d->state.callParticipants.insert(token, *participants);
    else
        d->state.callParticipants.remove(token);
}

void TestServer::setGroupFolders(const QJsonValue &data)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.groupFolders = data;
}

// The mutex is not held across the loop, so a request may see the first activities before the last
// one is added.
void TestServer::addActivities(const QString &user, const QJsonArray &activities)
{
    for (const QJsonValue &activity : activities)
        d->state.addActivity(user, activity.toObject());
}

void TestServer::clearActivities()
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.activities.clear();
}

void TestServer::setSearchProviders(const QList<SearchProvider> &providers)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.searchProviders = providers;
}

// It is the empty type that removes an image; an empty body with a type is stored as an image
// without content.
void TestServer::setImage(const QString &path, const QByteArray &body, const QByteArray &type)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    if (type.isEmpty())
        d->state.images.remove(path);
    else
        d->state.images.insert(path, {body, type});
}

void TestServer::setUpdateFeed(const QByteArray &body, int status)
{
    d->state.setUpdateFeed(body, status);
}

void TestServer::addUpdateFile(const QString &name, const QByteArray &bytes)
{
    d->state.addUpdateFile(name, bytes);
}

// Only builds the object; the test puts it into the capabilities it sets. Call it after start(),
// when the port in url() is the real one. Host and port stay those of url(), and only the scheme
// and the path change, to wss with TLS and ws without.
QJsonObject TestServer::pushCapability() const
{
    QUrl webSocket = url();
    webSocket.setScheme(d->state.tls ? QStringLiteral("wss") : QStringLiteral("ws"));
    webSocket.setPath(PushServer::path());
    return {{QStringLiteral("type"), QJsonArray{QStringLiteral("files"), QStringLiteral("activities"), QStringLiteral("notifications")}},
        {QStringLiteral("endpoints"), QJsonObject{{QStringLiteral("websocket"), webSocket.toString()}}}};
}

// Gives 0 when there is no push server, otherwise the number that its notify() returns.
int TestServer::pushNotify(const QByteArray &message, const QString &user)
{
    return d->state.push ? d->state.push->notify(user, message) : 0;
}

void TestServer::setPushRefusals(int count)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.pushRefusals = count;
}

void TestServer::setPushIgnorePings(bool ignore)
{
    d->state.pushIgnorePings = ignore;
}

void TestServer::dropPushConnections()
{
    if (d->state.push)
        d->state.push->dropConnections();
}

int TestServer::pushSessionCount() const
{
    return d->state.push ? d->state.push->sessionCount() : 0;
}

QList<PushLogin> TestServer::pushLogins() const
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    return d->state.pushLogins;
}

// A user without a stored status gives an empty object.
QJsonObject TestServer::userStatus(const QString &user) const
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    return d->state.userStatuses.value(user);
}

void TestServer::setUserStatus(const QString &user, const QJsonObject &status)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.userStatuses.insert(user, status);
}

QList<QByteArray> TestServer::diagnosticsReports() const
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    return d->state.diagnosticsReports;
}

// Builds the object alone and changes no state, so it can be used while putting together the
// argument of setCapabilities().
QJsonObject TestServer::e2eCapability(const QString &apiVersion)
{
    return {{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), apiVersion}};
}

bool TestServer::setEncrypted(const QString &itemPath, bool encrypted)
{
    return setE2eEncrypted(d->state, itemPath, encrypted);
}

bool TestServer::isEncrypted(const QString &itemPath) const
{
    return isE2eEncrypted(d->state, itemPath);
}

E2eFolderState TestServer::e2eFolder(const QString &itemPath) const
{
    return e2eFolderState(d->state, itemPath);
}

bool TestServer::setE2eFolder(const QString &itemPath, const E2eFolderState &folder)
{
    return setE2eFolderState(d->state, itemPath, folder);
}

E2eKeys TestServer::e2eKeys(const QString &user) const
{
    return e2eKeysOf(d->state, user);
}

void TestServer::setE2eKeys(const QString &user, const E2eKeys &keys)
{
    setE2eKeysOf(d->state, user, keys);
}

QByteArray TestServer::e2eAuthorityCertificatePem() const
{
    return e2eAuthorityPem(d->state);
}

QByteArray TestServer::e2eIssueCertificate(const QString &user, const QByteArray &requestPem, long notAfterSeconds) const
{
    return issueE2eCertificate(d->state, user, requestPem, notAfterSeconds);
}

// Goes straight to the share store, so the server must have been started. An element that is not a
// JSON object is passed on as an empty object.
void TestServer::addShares(const QJsonArray &shares)
{
    for (const QJsonValue &share : shares)
        d->state.shareStore.insert(share.toObject());
}

QList<QJsonObject> TestServer::shares() const
{
    return d->state.shareStore.all();
}

void TestServer::clearShares()
{
    d->state.shareStore.clear();
}

void TestServer::setShareFaults(const ShareFaults &faults)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.shareFaults = faults;
}

void TestServer::setShareeDirectory(const QJsonArray &sharees)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.shareeDirectory = sharees;
}

// Kept by search text: a second call with the same text replaces the delay, and other searches
// keep theirs.
void TestServer::setShareeDelay(const QString &search, int delayMs)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.shareeDelays.insert(search, delayMs);
}

// Code and message are set under one lock, so a reader holding the mutex does not see a new code
// with an old message.
void TestServer::setShareeError(int statusCode, const QString &message)
{
    std::lock_guard<std::mutex> lock(d->state.mutex);
    d->state.shareeErrorCode = statusCode;
    d->state.shareeErrorMessage = message;
}

} // namespace TWC
