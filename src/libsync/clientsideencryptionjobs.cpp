/*
 * Builds and runs the network jobs of the end-to-end encryption API: folder metadata, folder
 * locks, the encrypted flag and the user's keys. A job fixes its path at construction, start()
 * assembles headers, query and body, and finished() reduces the reply to one status through
 * httpStatus() before emitting a signal. The API version of the account decides both the path and
 * where the lock token travels. The lock and unlock jobs also share the journal's entry for a
 * folder: a lock writes the token there encrypted, an unlock removes it, and a later lock uses
 * what is left to lift a stale lock first.
 */
#include "clientsideencryptionjobs.h"

#include "account.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

namespace TWC {

// The QtInfoMsg threshold keeps the qCDebug lines of these categories silent until a logging rule
// enables them.
Q_LOGGING_CATEGORY(lcCseJob, "quillmere.sync.networkjob.clientsideencrypt", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSignPublicKeyApiJob, "quillmere.sync.networkjob.sendcsr", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStorePublicKeyApiJob, "quillmere.sync.networkjob.storepublickey", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStorePrivateKeyApiJob, "quillmere.sync.networkjob.storeprivatekey", QtInfoMsg)

namespace {

// The HTTP status of a complete answer. A reply cut off after its header counts as no answer (0): its
// 200 would vouch for a body that never arrived whole.
int httpStatus(const QNetworkReply *reply)
{
    // No reply and a reply without a status attribute both give 0, the value that callers treat as
    // "the server did not answer".
    if (!reply)
        return 0;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only the 2xx range is checked against error(), because Qt also sets an error for ordinary
    // refusals. A 404 comes with a network error and must stay 404, while a 200 whose connection
    // broke during the body becomes 0.
    const bool cut = status >= 200 && status < 300 && reply->error() != QNetworkReply::NoError;
    return cut ? 0 : status;
}

QNetworkRequest ocsRequest()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    return request;
}

// The content type has to match the bodies that e2eeFormField() produces, so requests carrying
// such a body start from here.
QNetworkRequest formRequest()
{
    QNetworkRequest request = ocsRequest();
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    return request;
}

// A query value exactly as given: percent-encoded here, so that QUrlQuery leaves it alone.
QString encodedQueryValue(const QByteArray &value)
{
    // "a+b=" becomes "a%2Bb%3D". The bytes pass through UTF-8 text, so the value has to be valid
    // UTF-8 to survive unchanged.
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(value)));
}

// The reply parsers here read JSON only, so requests whose answer is parsed need this item.
QUrlQuery jsonFormatQuery()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    return query;
}

QString fileIdPath(const AccountPtr &account, const char *segment, const QByteArray &fileId)
{
    // Constructors call this before the job exists, which is why it takes the account as an
    // argument. The version segment is settled at that moment and start() does not recompute it.
    return e2eeBaseUrl(account) + QLatin1String(segment) + QString::fromUtf8(fileId);
}

// The metadata jobs keep their form body in a buffer of their own that lives as long as the job.
QBuffer *bodyBuffer(QObject *owner, const QByteArray &data)
{
    // The request reads the body after start() has returned, so the buffer cannot be a local. The
    // owner, the job itself, deletes it.
    auto *buffer = new QBuffer(owner);
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

} // namespace

// A null account is only logged: e2eeUsesApiVersion2() returns false for it, so the result is the
// v1 path. The path has no leading slash and is joined to the account URL by the callers.
QString e2eeBaseUrl(const AccountPtr &account)
{
    if (!account)
        qCWarning(lcCseJob) << "Account must be not null!";
    return QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/%1/")
        .arg(e2eeUsesApiVersion2(account) ? QStringLiteral("v2") : QStringLiteral("v1"));
}

// An announced version of 1.2 selects the first API, 2.0 and 2.1 the second. Path, headers and
// query all depend on this one test, so they agree as long as the capabilities do not change
// between construction and start.
bool e2eeUsesApiVersion2(const AccountPtr &account)
{
    return account && account->capabilities().clientSideEncryptionVersion() >= 2.0;
}

// For the name "metaData" and the value "ab+/=" the result is "metaData=ab%2B%2F%3D". The name is
// copied without encoding, so it must consist of characters that are plain in a form body.
QByteArray e2eeFormField(const char *name, const QByteArray &value)
{
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(QString::fromUtf8(value));
}

namespace {
// A missing or wrongly typed level turns into an empty object in Qt's JSON classes, so a malformed
// reply reads as one without members and the callers need no checks of their own.
QJsonObject ocsData(const QJsonDocument &json)
{
    return json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
}
} // namespace

QByteArray e2eeLockTokenFromReply(const QJsonDocument &json)
{
    return ocsData(json).value(QLatin1String("e2e-token")).toString().toUtf8();
}

QByteArray e2eeReplyData(const QJsonDocument &json, const char *member)
{
    return ocsData(json).value(QLatin1String(member)).toString().toLocal8Bit();
}

QByteArray e2eeUserCertificateFromReply(const QJsonDocument &json, const QString &userId)
{
    return ocsData(json).value(QLatin1String("public-keys")).toObject().value(userId).toString().toLocal8Bit();
}

// Ids without an entry in the reply are absent from the hash. An entry whose text is not valid PEM
// is still inserted, built from a null QSslCertificate, so finding an id does not prove that its
// certificate is usable.
QHash<QString, QuillmereSslCertificate> e2eeCertificatesFromReply(const QJsonDocument &json, const QStringList &userIds)
{
    QHash<QString, QuillmereSslCertificate> results;
    const QJsonObject keys = ocsData(json).value(QLatin1String("public-keys")).toObject();
    // Walking the reply rather than the requested ids means that duplicates in userIds have no
    // effect.
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
        if (userIds.contains(it.key(), Qt::CaseSensitive))
            results.insert(it.key(), QSslCertificate(it.value().toString().toLocal8Bit(), QSsl::Pem));
    }
    return results;
}

// Metadata.

GetMetadataApiJob::GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent)
    : AbstractNetworkJob(account, fileIdPath(account, "meta-data/", fileId), parent)
    , _fileId(fileId)
{
}

void GetMetadataApiJob::start()
{
    const QUrl url = Utility::concatUrlPath(account()->url(), path(), jsonFormatQuery());
    qCInfo(lcCseJob) << "Requesting the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest("GET", url, ocsRequest());
    AbstractNetworkJob::start();
}

// A 200 leads to jsonReceived even when the body is not valid JSON; the document is then null and
// the receiver has to notice. Every other status, 0 included, leads to error.
bool GetMetadataApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "error requesting the metadata" << path() << errorString() << status;
        Q_EMIT error(_fileId, status);
        return true;
    }
    // The signature is stored before jsonReceived is emitted, so that a slot connected to the
    // signal can already call signature().
    if (e2eeUsesApiVersion2(account()))
        _signature = reply()->rawHeader("X-QM-E2EE-SIGNATURE");
    Q_EMIT jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

StoreMetaDataApiJob::StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
    const QByteArray &b64Metadata, const QByteArray &signature, QObject *parent)
    : AbstractNetworkJob(account, fileIdPath(account, "meta-data/", fileId), parent)
    , _fileId(fileId)
    , _token(token)
    , _b64Metadata(b64Metadata)
    , _signature(signature)
{
}

namespace {

// The request of a metadata store or update: the token as query item (first API) or header with the signature.
QNetworkRequest metadataRequest(const AccountPtr &account, const QByteArray &token, const QByteArray &signature,
    QUrlQuery *query, const QByteArray &fileId, bool warnOnEmptySignature)
{
    QNetworkRequest request = formRequest();
    // The first API gets the token by changing the caller's query, so the URL must be built after
    // this function returns. No signature is sent in that case, even if one was given.
    if (!e2eeUsesApiVersion2(account)) {
        query->addQueryItem(QStringLiteral("e2e-token"), encodedQueryValue(token));
        return request;
    }
    // A header value needs no percent-encoding, so the token goes out as it is and the query stays
    // untouched.
    request.setRawHeader("e2e-token", token);
    if (!signature.isEmpty())
        request.setRawHeader("X-QM-E2EE-SIGNATURE", signature);
    else if (warnOnEmptySignature)
        qCWarning(lcCseJob) << "empty signature for" << fileId;
    return request;
}

} // namespace

// Creates metadata with POST, where the update job uses PUT on the same path. On the second API a
// missing signature is logged but does not stop the request.
void StoreMetaDataApiJob::start()
{
    QUrlQuery query = jsonFormatQuery();
    // This must come before the URL is built, since it may add the token to the query.
    const QNetworkRequest request = metadataRequest(account(), _token, _signature, &query, _fileId, true);
    const QUrl url = Utility::concatUrlPath(account()->url(), path(), query);
    qCInfo(lcCseJob) << "sending the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest("POST", url, request, bodyBuffer(this, e2eeFormField("metaData", _b64Metadata)));
    AbstractNetworkJob::start();
}

bool StoreMetaDataApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "error sending the metadata" << path() << errorString() << status;
        Q_EMIT error(_fileId, status);
        return true;
    }
    qCInfo(lcCseJob) << "Metadata submitted to the server successfully";
    Q_EMIT success(_fileId);
    return true;
}

UpdateMetadataApiJob::UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &b64Metadata, const QByteArray &lockedToken, const QByteArray &signature, QObject *parent)
    : AbstractNetworkJob(account, fileIdPath(account, "meta-data/", fileId), parent)
    , _fileId(fileId)
    , _b64Metadata(b64Metadata)
    , _token(lockedToken)
    , _signature(signature)
{
}

// Replaces existing metadata under a held lock. The token is placed as in the store job, but an
// empty signature is left out without a warning.
void UpdateMetadataApiJob::start()
{
    QUrlQuery query = jsonFormatQuery();
    const QNetworkRequest request = metadataRequest(account(), _token, _signature, &query, _fileId, false);
    const QUrl url = Utility::concatUrlPath(account()->url(), path(), query);
    // The same strict encoding as the store body: a "+" left as it is would reach the server as a space.
    sendRequest("PUT", url, request, bodyBuffer(this, e2eeFormField("metaData", _b64Metadata)));
    AbstractNetworkJob::start();
}

bool UpdateMetadataApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "error updating the metadata" << path() << errorString() << status;
        Q_EMIT error(_fileId, status);
        return true;
    }
    qCInfo(lcCseJob) << "Metadata submitted to the server successfully";
    Q_EMIT success(_fileId);
    return true;
}

DeleteMetadataApiJob::DeleteMetadataApiJob(
    const AccountPtr &account, const QByteArray &fileId, const QByteArray &token, QObject *parent)
    : AbstractNetworkJob(account, fileIdPath(account, "meta-data/", fileId), parent)
    , _fileId(fileId)
    , _token(token)
{
}

// Unlike the store and update jobs, the token is a header on both API versions. No JSON format is
// requested because the reply body is only read for the log when the request fails.
void DeleteMetadataApiJob::start()
{
    QNetworkRequest request = ocsRequest();
    request.setRawHeader("e2e-token", _token);
    sendRequest("DELETE", Utility::concatUrlPath(account()->url(), path()), request);
    AbstractNetworkJob::start();
}

bool DeleteMetadataApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "error removing metadata for" << path() << errorString() << status << "Full Error Log"
                            << reply()->readAll();
        Q_EMIT error(_fileId, status);
        return true;
    }
    qCInfo(lcCseJob) << "Metadata removed from the server";
    Q_EMIT success(_fileId);
    return true;
}

// Locks.

LockEncryptFolderApiJob::LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &certificateSha256Fingerprint, SyncJournalDb *journalDb, const QSslKey &publicKey, QObject *parent)
    : AbstractNetworkJob(account, fileIdPath(account, "lock/", fileId), parent)
    , _fileId(fileId)
    , _certificateSha256Fingerprint(certificateSha256Fingerprint)
    , _journalDb(journalDb)
{
    // The lock is the user's: the key the token is kept with comes from the account when needed.
    Q_UNUSED(publicKey)
}

// The value is read in sendLockRequest(), which can run later than start() when an old lock has to
// be lifted first.
void LockEncryptFolderApiJob::setCounter(quint64 counter)
{
    _counter = counter;
}

// This can run twice for one job. With a stored token the first pass only starts an unlock; the
// second pass, triggered by the unlock's outcome, finds the journal entry gone and sends the lock
// request.
void LockEncryptFolderApiJob::start()
{
    // The journal is held by a QPointer, so one destroyed in the meantime reads as null and counts
    // as having no stored token.
    const QByteArray storedToken = _journalDb ? _journalDb->e2EeLockedFolder(_fileId) : QByteArray();
    if (storedToken.isEmpty()) {
        sendLockRequest();
        return;
    }
    qCDebug(lcCseJob) << "lock folder started for:" << path() << " for fileId: " << _fileId
                      << " but we need to first lift the previous lock";
    ClientSideEncryption *e2e = account()->e2e();
    const auto decrypted = EncryptionHelper::decryptStringAsymmetric(
        e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, storedToken);
    // Starting over would read the same unreadable token again, so the job ends here. The -1 marks
    // a local failure, as opposed to an HTTP status or the 0 for no answer. No request was sent,
    // so finished() will not run and the job has to schedule its own deletion.
    if (!decrypted) {
        qCWarning(lcCseJob) << "decrypt failed";
        Q_EMIT error(_fileId, -1, tr("The earlier lock of the folder cannot be read with the current keys."));
        deleteLater();
        return;
    }
    unlockStoredToken(QByteArray::fromBase64(*decrypted));
}

void LockEncryptFolderApiJob::unlockStoredToken(const QByteArray &storedToken)
{
    auto *unlockJob = new UnlockEncryptFolderApiJob(account(), _fileId, storedToken, _journalDb, this);
    // Must be set before start(), which turns it into the "abort" query item. Changes made under
    // the old lock were left unfinished and are not to be kept.
    unlockJob->setShouldRollbackMetadataChanges(true);
    // The unlock job removes the journal entry before it emits success, so the restarted start()
    // sees no token. The queued connection lets the unlock job's finished() return before this job
    // sends its own request.
    connect(
        unlockJob, &UnlockEncryptFolderApiJob::success, this, &LockEncryptFolderApiJob::start, Qt::QueuedConnection);
    connect(unlockJob, &UnlockEncryptFolderApiJob::error, this,
        [this](const QByteArray &, int status, const QString &message) {
            // Without an answer the stored token stays, and starting over would unlock again at once.
            if (status == 0) {
                // The lock request was never sent, so this error is the job's only result and it
                // must delete itself afterwards.
                Q_EMIT error(_fileId, 0, message);
                deleteLater();
                return;
            }
            // Any real answer, such as a 404 for a lock that no longer exists, has already cleared
            // the journal entry. Restarting therefore goes straight to the lock request and cannot
            // loop.
            QMetaObject::invokeMethod(this, &LockEncryptFolderApiJob::start, Qt::QueuedConnection);
        });
    unlockJob->start();
}

void LockEncryptFolderApiJob::sendLockRequest()
{
    QNetworkRequest request = ocsRequest();
    // The counter belongs to the second API only, and 0 means that none was set, so the header is
    // left out in both other cases.
    if (e2eeUsesApiVersion2(account()) && _counter != 0)
        request.setRawHeader("X-QM-E2EE-COUNTER", QByteArray::number(_counter));
    // An empty body, not none: Qt sends the query of a POST without a body device as a form body instead.
    sendRequest("POST", Utility::concatUrlPath(account()->url(), path(), jsonFormatQuery()), request, QByteArray());
    AbstractNetworkJob::start();
}

// Success is emitted only with a non-empty token. Failing to encrypt or store that token does not
// turn a held lock into an error.
bool LockEncryptFolderApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "lock folder finished with code" << status << errorString() << " for:" << path()
                            << " for fileId: " << _fileId;
        Q_EMIT error(_fileId, status, errorString());
        return true;
    }
    const QByteArray token = e2eeLockTokenFromReply(QJsonDocument::fromJson(reply()->readAll()));
    if (token.isEmpty()) {
        // Nothing could be changed or unlocked under it: no lock the caller can use.
        qCWarning(lcCseJob) << "lock folder finished without a token for:" << path() << " for fileId: " << _fileId;
        Q_EMIT error(_fileId, -1, tr("The server's answer to the lock holds no lock token."));
        return true;
    }
    ClientSideEncryption *e2e = account()->e2e();
    // Without a public key the token cannot be encrypted, and it is not written to the journal in
    // plain form. The lock is valid for the caller, but a later run will not find it there.
    if (e2e->getPublicKey().isNull()) {
        Q_EMIT success(_fileId, token);
        return true;
    }
    const auto encrypted
        = EncryptionHelper::encryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, token);
    if (!encrypted) {
        // The lock is held: report it, it just cannot be lifted by a later run if this one fails to.
        qCWarning(lcCseJob) << "decrypt failed";
    } else if (_journalDb) {
        // Stored before success is emitted, so the token is already on record when the caller
        // begins to work under the lock. If the program stops before unlocking, the next lock of
        // this folder finds it in start().
        _journalDb->setE2EeLockedFolder(_fileId, *encrypted);
    }
    qCInfo(lcCseJob) << "lock folder finished with code" << status << " for:" << path() << " for fileId: " << _fileId;
    Q_EMIT success(_fileId, token);
    return true;
}

UnlockEncryptFolderApiJob::UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &token, SyncJournalDb *journalDb, QObject *parent)
    : AbstractNetworkJob(account, fileIdPath(account, "lock/", fileId), parent)
    , _fileId(fileId)
    , _token(token)
    , _journalDb(journalDb)
{
}

void UnlockEncryptFolderApiJob::setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges)
{
    _shouldRollbackMetadataChanges = shouldRollbackMetadataChanges;
}

// The token is a header on both API versions. The "abort" item is added only for a rollback; a
// plain unlock sends no query at all.
void UnlockEncryptFolderApiJob::start()
{
    QNetworkRequest request = ocsRequest();
    request.setRawHeader("e2e-token", _token);
    QUrlQuery query;
    if (_shouldRollbackMetadataChanges)
        query.addQueryItem(QStringLiteral("abort"), QStringLiteral("true"));
    sendRequest("DELETE", Utility::concatUrlPath(account()->url(), path(), query), request);
    AbstractNetworkJob::start();
    qCInfo(lcCseJob) << "Starting the request to unlock.";
}

bool UnlockEncryptFolderApiJob::finished()
{
    const int status = httpStatus(reply());
    // An answer of any kind, even a refusal, drops the stored token, which keeps a following lock
    // from trying it again. With status 0 the server may still hold the lock, so the token stays
    // for a later attempt.
    if (status != 0 && _journalDb)
        _journalDb->deleteE2EeLockedFolder(_fileId);
    // Emitted after the journal is updated and before success or error, so listeners of all three
    // signals see the same journal state.
    Q_EMIT done();
    if (status != 200) {
        qCWarning(lcCseJob) << "error unlocking file" << path() << errorString() << status << "Full Error Log"
                            << reply()->readAll();
        Q_EMIT error(_fileId, status, errorString());
        return true;
    }
    Q_EMIT success(_fileId);
    return true;
}

// The encrypted flag.

SetEncryptionFlagApiJob::SetEncryptionFlagApiJob(
    const AccountPtr &account, const QByteArray &fileId, FlagAction flagAction, QObject *parent)
    : AbstractNetworkJob(account, fileIdPath(account, "encrypted/", fileId), parent)
    , _fileId(fileId)
    , _flagAction(flagAction)
{
}

// Setting and clearing use the same path and differ only in the verb. No JSON is requested, since
// finished() looks at the status alone.
void SetEncryptionFlagApiJob::start()
{
    qCDebug(lcCseJob) << "marking the file with id" << _fileId << "as"
                      << (_flagAction == Set ? "encrypted" : "non-encrypted") << ".";
    sendRequest(_flagAction == Set ? "PUT" : "DELETE", Utility::concatUrlPath(account()->url(), path()), ocsRequest());
    AbstractNetworkJob::start();
}

bool SetEncryptionFlagApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "Setting the encrypted flag failed with" << path() << errorString() << status;
        Q_EMIT error(_fileId, status, errorString());
        return true;
    }
    Q_EMIT success(_fileId);
    return true;
}

// Keys.

E2eeKeyApiJob::E2eeKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

// QBuffer ignores setData() while it is open, so it is closed first. A second call replaces the
// earlier field; the body holds one field at a time.
void E2eeKeyApiJob::setFormField(const char *name, const QByteArray &value)
{
    _body.close();
    _body.setData(e2eeFormField(name, value));
    _body.open(QIODevice::ReadOnly);
}

// The setter of the derived job has to be called first, because it fills and opens _body. The
// request reads from that member, so the job must outlive the transfer.
void E2eeKeyApiJob::start()
{
    sendRequest(verb(), Utility::concatUrlPath(account()->url(), path(), jsonFormatQuery()), formRequest(), &_body);
    AbstractNetworkJob::start();
}

// There is no error signal here: failures reach jsonReceived too, with their status and whatever
// the body parsed to, possibly a null document. Receivers must check the status before using the
// JSON.
bool E2eeKeyApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200)
        qCInfo(category()) << failureText() << path() << errorString() << status;
    Q_EMIT jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

} // namespace TWC
