/*
 * Uploads one local folder into a server folder that it creates first, on behalf of a single
 * request. The constructor checks the arguments and builds a sync engine on a temporary journal;
 * start then creates the remote folder, and its success starts the engine. Outcomes pass through
 * finishWithResult or finishWithError, where _replied lets just the first one reach the client.
 * That reply makes the request emit finished, which leads to finish and the end of the job.
 */
#include "socketapi/socketuploadjob.h"

#include "socketapi/socketapijobv2.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "networkjobs.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncoptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRegularExpression>

namespace TWC {

Q_LOGGING_CATEGORY(lcSocketUpload, "quillmere.gui.socketupload", QtInfoMsg)

namespace {
QString withLeadingSlash(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}
} // namespace

QString SocketUploadJob::argumentError(const QString &localPath, const QString &remotePath)
{
    // Qt counts a resource path (":/…") as absolute too: only a path of the file system goes.
    if (!localPath.startsWith(QLatin1Char('/')))
        return QStringLiteral("Local path must be a an absolute path");
    // A step up would lead the folder and its uploads out of the user's files.
    const QStringList segments = withLeadingSlash(remotePath).split(QLatin1Char('/'));
    // Whole segments are compared, so "/a/../b" is refused while "/a..b" passes. An empty remote
    // path has become "/" by now and is refused too.
    if (segments.contains(QStringLiteral(".")) || segments.contains(QStringLiteral("..")) || withLeadingSlash(remotePath) == QLatin1String("/"))
        return QStringLiteral("Invalid remote path %1").arg(withLeadingSlash(remotePath));
    return {};
}

SocketUploadJob::SocketUploadJob(const QSharedPointer<SocketApiJobV2> &job)
    : _apiJob(job)
    , _tmp(QDir::tempPath() + QStringLiteral("/veldora-upload-XXXXXX.db"))
{
    // Connected before the checks, because an error below replies from inside the constructor, and
    // this connection is what then schedules the deletion.
    connect(_apiJob.data(), &SocketApiJobV2::finished, this, &SocketUploadJob::finish);
    const QJsonObject arguments = _apiJob->arguments();
    _localPath = arguments.value(QStringLiteral("localPath")).toString();
    _remotePath = withLeadingSlash(arguments.value(QStringLiteral("remotePath")).toString());
    _pattern = arguments.value(QStringLiteral("pattern")).toString();
    const QString accountName =
        arguments.value(QStringLiteral("account")).toObject().value(QStringLiteral("name")).toString();
    const AccountManager *manager = AccountManager::instance();
    const AccountStatePtr accountState = manager ? manager->account(accountName) : AccountStatePtr();

    // The first error wins and skips the later checks, so the temporary database is opened only
    // when the rest has passed.
    QString error = argumentError(_localPath, _remotePath);
    if (error.isEmpty() && !QFileInfo(_localPath).isDir())
        error = QStringLiteral("Local path %1 is no folder").arg(_localPath);
    if (error.isEmpty() && !accountState)
        error = QStringLiteral("No account named %1").arg(accountName);
    if (error.isEmpty() && !_tmp.open())
        error = QStringLiteral("Failed to create temporary database");
    // No engine is built then: start sends nothing further.
    if (!error.isEmpty()) {
        finishWithError(error);
        return;
    }

    _db = new SyncJournalDb(_tmp.fileName(), this);
    SyncOptions options;
    options.fillFromEnvironmentVariables();
    options.verifyChunkSizes();
    const QString localRoot = _localPath.endsWith(QLatin1Char('/')) ? _localPath : _localPath + QLatin1Char('/');
    _engine = new SyncEngine(accountState->account(), localRoot, options, _remotePath, _db);
    _engine->setParent(_db);
    connect(_engine, &SyncEngine::itemCompleted, this,
        [this](const SyncFileItemPtr &item) { _syncedFiles.append(item->destination()); });
    connect(_engine, &SyncEngine::finished, this, [this](bool success) {
        // Set before replying: the reply runs finish while the engine may still count as running,
        // and finish would then wait for a signal that has already been sent.
        _engineDone = true;
        if (success)
            finishWithResult();
        else
            finishWithError(tr("The upload to %1 did not complete").arg(_remotePath));
    });
    connect(_engine, &SyncEngine::syncError, this, [this](const QString &message) { finishWithError(message); });
}

SocketUploadJob::~SocketUploadJob()
{
    // The journal lets go of its database before the database and its side files go.
    const QString database = _tmp.fileName();
    // Deleted by hand because _tmp, a member, is destroyed before the QObject base deletes its
    // children; the journal would otherwise outlive its file.
    delete _engine;
    if (_db) {
        _db->close();
        delete _db;
    }
    _tmp.close();
    for (const char *suffix : { "", "-wal", "-shm", "-journal", "-lock" })
        QFile::remove(database + QLatin1String(suffix));
}

void SocketUploadJob::start()
{
    // The constructor has already replied with an error; the object still exists because
    // deleteLater waits for the event loop.
    if (!_engine)
        return;
    SyncOptions options = _engine->syncOptions();
    options.setFilePattern(_pattern);
    // Checked before the folder is requested, so that a malformed pattern leaves no empty folder
    // on the server.
    if (!options.fileRegex().isValid())
        return finishWithError(options.fileRegex().errorString());
    _engine->setSyncOptions(options);

    auto *mkcol = new MkColJob(_engine->account(), _remotePath, this);
    connect(mkcol, &MkColJob::finishedWithoutError, _engine.data(), &SyncEngine::startSync);
    connect(mkcol, &MkColJob::finishedWithError, this, [this](QNetworkReply *reply) {
        // Servers answer MKCOL on an existing path with status 405, which Qt reports as this
        // error.
        if (reply->error() == QNetworkReply::ContentOperationNotPermittedError)
            finishWithError(QStringLiteral("Destination %1 already exists").arg(_remotePath));
        else
            finishWithError(reply->errorString());
    });
    mkcol->start();
}

void SocketUploadJob::finishWithResult()
{
    if (std::exchange(_replied, true))
        return;
    _apiJob->finishWithResult({ { QStringLiteral("localPath"), _localPath },
        { QStringLiteral("syncedFiles"), QJsonArray::fromStringList(_syncedFiles) } });
}

void SocketUploadJob::finishWithError(const QString &text)
{
    // A sync error can be followed by the engine's own finished signal, and that second outcome
    // must not send another reply.
    if (std::exchange(_replied, true))
        return;
    qCInfo(lcSocketUpload) << "Upload to" << _remotePath << "failed:" << text;
    _apiJob->finishWithError(text);
}

void SocketUploadJob::finish()
{
    // After an error in mid-run the engine is still working on the journal, so deletion waits for
    // its finished signal. The connection is made before abort, in case abort emits that signal
    // directly, and is queued so that the emission ends first.
    if (_engine && _engine->isSyncRunning() && !_engineDone) {
        connect(_engine, &SyncEngine::finished, this, &QObject::deleteLater, Qt::QueuedConnection);
        _engine->abort();
        return;
    }
    deleteLater();
}

} // namespace TWC
