/*
 * Builds a sync case from files on the server's disk, files in a local folder and journal rows,
 * then runs discovery alone or a whole engine run on it and turns the outcome into text rows.
 * start() comes first, because it creates the journal and the exclude list that the later steps
 * work with. The setup methods return the scenario so that they chain, and a failed write or move
 * there only logs a warning. Journal rows are taken from what both sides hold at that moment, so
 * the order of setup calls matters. Engine runs get a propagator that hands out scripted statuses.
 */
#include "syncscenario.h"

#include "discovery.h"
#include "discoveryphase.h"
#include "filesystem.h"
#include "syncengine.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QMetaEnum>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace TWC {

namespace {
    const QString user = QStringLiteral("alice");

    // Cuts every trailing slash, so "d/" and "d" name the same entry and "/" becomes the empty
    // path, the sync root.
    QString plainPath(QString path)
    {
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return path;
    }

    bool writeFile(const QString &filePath, const QByteArray &content, qint64 mtime)
    {
        // The time is set last, since writing the content would itself change it; a failed write
        // skips this step.
        return TestFiles::writeFile(filePath, content) && TestFiles::setModificationTime(filePath, QDateTime::fromSecsSinceEpoch(mtime));
    }

    // A path that does not exist falls through to QFile::remove(), whose failure is ignored, so
    // removing twice does no harm.
    void removePath(const QString &filePath)
    {
        if (QFileInfo(filePath).isDir())
            QDir(filePath).removeRecursively();
        else
            QFile::remove(filePath);
    }

    // Gives the enum key without its prefix, so TRELM_INSTRUCTION_IGNORE reads "IGNORE". A value
    // without a key comes out as its number, and an empty prefix cuts nothing.
    QString enumKey(const QMetaEnum &metaEnum, int value, const char *prefix)
    {
        QString key = QString::fromLatin1(metaEnum.valueToKey(value));
        if (key.isEmpty())
            return QString::number(value);
        return key.startsWith(QLatin1String(prefix)) ? key.mid(int(qstrlen(prefix))) : key;
    }
}

ScriptedPropagator::ScriptedPropagator(AccountPtr account, const QString &localPath, const QString &remotePath,
    SyncJournalDb *journal, QSet<QString> &bulkUploadBlackList, Outcome outcome, bool hold)
    : TarnwickPropagator(account, localPath, remotePath, journal, bulkUploadBlackList)
    , _outcome(std::move(outcome))
    , _hold(hold)
{
}

void ScriptedPropagator::start(SyncFileItemVector &&items)
{
    _items = std::move(items);
    if (_hold)
        return;
    // Queued, so start() returns before the first itemCompleted() and the signals come from the
    // event loop. With this as the context, a call still waiting is dropped when the propagator is
    // destroyed.
    QMetaObject::invokeMethod(this, [this] {
        SyncFileItem::Status overall = SyncFileItem::Success;
        for (const SyncFileItemPtr &item : std::as_const(_items)) {
            // Ignored and failed items never reach the scripted outcome: they keep the status they
            // came with, and only a missing one is filled in.
            if (item->_instruction == TRELM_INSTRUCTION_IGNORE || item->_instruction == TRELM_INSTRUCTION_ERROR) {
                if (item->_status == SyncFileItem::NoStatus)
                    item->_status = SyncFileItem::FileIgnored;
            } else {
                item->_status = _outcome(*item);
            }
            // Ignored, blacklisted and conflict items leave the overall result a success, yet each
            // is still reported below with GenericError. One item with another status is enough to
            // make the run end in NormalError.
            if (item->_status != SyncFileItem::Success && item->_status != SyncFileItem::FileIgnored
                && item->_status != SyncFileItem::BlacklistedError && item->_status != SyncFileItem::Conflict)
                overall = SyncFileItem::NormalError;
            Q_EMIT itemCompleted(item, item->_status == SyncFileItem::Success ? ErrorCategory::NoError : ErrorCategory::GenericError);
        }
        Q_EMIT finished(overall);
    }, Qt::QueuedConnection);
}

void ScriptedPropagator::abort()
{
    // Ends the run without completing the items one by one. Queued like the end of start(), so the
    // caller of abort() is not re-entered by finished().
    QMetaObject::invokeMethod(this, [this] { Q_EMIT finished(SyncFileItem::NormalError); }, Qt::QueuedConnection);
}

SyncScenario::SyncScenario() = default;

SyncScenario::~SyncScenario()
{
    // Local listings still running on the pool must not outlive the folder.
    QThreadPool::globalInstance()->waitForDone();
}

bool SyncScenario::start()
{
    if (!_fixture.start() || !_local.isValid())
        return false;
    // An empty path stands for the sync root itself, so a nested remote folder exists on the
    // server before anything is put into it.
    QDir().mkpath(_fixture.server.localPath(serverItem(QString())));
    // The journal lies in the fixture's directory, not below localRoot(), so it is not part of the
    // tree to be synced.
    _journal = std::make_unique<SyncJournalDb>(_fixture.dir.filePath(QStringLiteral("journal.db")));
    _excludes = std::make_unique<ExcludedFiles>(localRoot());
    return _journal->open();
}

QString SyncScenario::serverItem(const QString &path) const
{
    // The slashes between the parts come from _remoteFolder, which must therefore start and end
    // with one: "/a/b/" and "d/" give "alice/a/b/d", while "/" and an empty path give "alice".
    return plainPath(user + _remoteFolder + plainPath(path));
}

QString SyncScenario::davPath(const QString &path)
{
    const QString plain = plainPath(path);
    // The root is a case of its own because appending an empty path would leave a trailing slash.
    return plain.isEmpty() ? QStringLiteral("/remote.php/dav/files/alice") : QStringLiteral("/remote.php/dav/files/alice/") + plain;
}

void SyncScenario::delayListing(const QString &path, int ms)
{
    ScriptedReply late;
    late.method = "PROPFIND";
    late.path = davPath(path);
    late.delayMs = ms;
    server().addScriptedReply(late);
}

// The returned etag is dropped; the call is made for its effect on the server. It has to follow
// the change on disk, not precede it.
void SyncScenario::serverNotices(const QString &path)
{
    // As after an upload: the server knows the change at once, its folders have new etags.
    _fixture.server.etag(serverItem(path));
}

SyncScenario &SyncScenario::serverFile(const QString &path, const QByteArray &content, qint64 mtime)
{
    // Written straight into the server's data folder, not through a request, which is why
    // serverNotices() has to follow.
    if (!writeFile(_fixture.server.localPath(serverItem(path)), content, mtime))
        qWarning("cannot write the server file %s", qPrintable(path));
    serverNotices(path);
    return *this;
}

SyncScenario &SyncScenario::serverDir(const QString &path)
{
    QDir().mkpath(_fixture.server.localPath(serverItem(path)));
    serverNotices(path);
    return *this;
}

SyncScenario &SyncScenario::serverPermissions(const QString &path, const QByteArray &letters)
{
    _fixture.server.setPermissions(serverItem(path), letters);
    // Remembered for recordSynced(), which puts the letters into the journal row. Called before
    // synced(), both sides agree; called after it, the row keeps the earlier letters and the
    // server differs from the journal.
    _serverPermissions.insert(plainPath(path), letters);
    return *this;
}

SyncScenario &SyncScenario::localFile(const QString &path, const QByteArray &content, qint64 mtime)
{
    if (!writeFile(localRoot() + plainPath(path), content, mtime))
        qWarning("cannot write the local file %s", qPrintable(path));
    return *this;
}

SyncScenario &SyncScenario::localDir(const QString &path)
{
    QDir().mkpath(localRoot() + plainPath(path));
    return *this;
}

SyncScenario &SyncScenario::removeLocal(const QString &path)
{
    removePath(localRoot() + plainPath(path));
    return *this;
}

SyncScenario &SyncScenario::removeServer(const QString &path)
{
    removePath(_fixture.server.localPath(serverItem(path)));
    serverNotices(path);
    return *this;
}

SyncScenario &SyncScenario::moveServer(const QString &from, const QString &to)
{
    // The target's parent folders are created first, so an item can move into a folder the case
    // has not named.
    QDir().mkpath(QFileInfo(_fixture.server.localPath(serverItem(to))).absolutePath());
    if (!_fixture.server.move(serverItem(from), serverItem(to)))
        qWarning("cannot move the server item %s", qPrintable(from));
    serverNotices(to);
    return *this;
}

SyncScenario &SyncScenario::moveLocal(const QString &from, const QString &to)
{
    // A rename does not create missing parent folders, so they are made beforehand.
    QDir().mkpath(QFileInfo(localRoot() + plainPath(to)).absolutePath());
    if (!QDir().rename(localRoot() + plainPath(from), localRoot() + plainPath(to)))
        qWarning("cannot move the local item %s", qPrintable(from));
    return *this;
}

// Both sides are written before the row, because recordSynced() reads time, size, inode and etag
// back from them. For a folder the content is ignored.
SyncScenario &SyncScenario::synced(const QString &path, const QByteArray &content)
{
    if (path.endsWith(QLatin1Char('/')))
        serverDir(path).localDir(path);
    else
        serverFile(path, content).localFile(path, content);
    recordSynced(path);
    // The folders above got new etags on the server: the journal follows them.
    const QStringList parts = plainPath(path).split(QLatin1Char('/'));
    // Goes from the nearest folder up: "a/b/c" refreshes "a/b", then "a". The sync root is not
    // among them.
    for (qsizetype depth = parts.size() - 1; depth > 0; --depth) {
        const QString ancestor = parts.mid(0, depth).join(QLatin1Char('/'));
        SyncJournalFileRecord record;
        // Only folders that already have a row are refreshed, so a case can leave a parent out of
        // the journal on purpose.
        if (_journal->getFileRecord(ancestor, &record) && record.isValid())
            recordSynced(ancestor);
    }
    return *this;
}

SyncScenario &SyncScenario::recordSynced(const QString &path)
{
    const QString plain = plainPath(path);
    const QFileInfo local(localRoot() + plain);
    const QFileInfo remote(_fixture.server.localPath(serverItem(plain)));
    // The local entry decides type, time and size where it exists; the server's copy stands in
    // when the local side is missing.
    const QFileInfo &seen = local.exists() ? local : remote;

    SyncJournalFileRecord record;
    record._path = plain.toUtf8();
    record._type = seen.isDir() ? ItemTypeDirectory : ItemTypeFile;
    record._modtime = seen.lastModified().toSecsSinceEpoch();
    record._fileSize = seen.isDir() ? 0 : seen.size();
    // The inode can only come from the local side, so a row for a server-only entry keeps the
    // record's default.
    if (local.exists())
        FileSystem::getInode(local.filePath(), &record._inode);
    record._etag = _fixture.server.etag(serverItem(plain));
    record._fileId = _fixture.server.fileId(serverItem(plain));
    // Letters given through serverPermissions() win; otherwise folders and files each have their
    // own default set.
    const QByteArray letters = _serverPermissions.value(plain, seen.isDir() ? QByteArray("RGDNVCK") : QByteArray("RGDNVW"));
    record._remotePerm = RemotePermissions::fromServerString(QString::fromLatin1(letters),
        RemotePermissions::MountedPermissionAlgorithm::KeepMountedFlags, QMap<QString, QString>());
    if (!_journal->setFileRecord(record))
        qWarning("cannot store the journal row of %s", qPrintable(path));
    return *this;
}

QString SyncScenario::describe(const SyncFileItem &item)
{
    static const QMetaEnum instructions = QMetaEnum::fromType<SyncInstructions>();
    static const QMetaEnum directions = QMetaEnum::fromType<SyncFileItem::Direction>();
    static const QMetaEnum types = QMetaEnum::fromType<ItemType>();
    QString path = item._file;
    if (!item._renameTarget.isEmpty() && item._renameTarget != item._file)
        path += QStringLiteral(" -> ") + item._renameTarget;
    // One arg() call with all four values fills the places in a single pass, so a "%1" inside a
    // file name is not replaced in turn.
    return QStringLiteral("%1 %2 %3 %4")
        .arg(path, enumKey(instructions, item._instruction, "TRELM_INSTRUCTION_"),
            enumKey(directions, item._direction, ""), enumKey(types, item._type, "ItemType"));
}

QStringList SyncScenario::pending()
{
    QStringList out;
    for (const QString &item : discover().items) {
        // The spaces tie the match to the instruction column: a file called "NONE.txt" is still
        // listed.
        if (!item.contains(QLatin1String(" NONE ")))
            out << item;
    }
    return out;
}

SyncScenario::Result SyncScenario::discover()
{
    Result result;
    // A run starts as the engine starts one: the folders the last run asked to list again are
    // known by their etags, no longer by a filter on what that run wrote.
    _journal->clearEtagStorageFilter();
    auto phase = std::make_unique<DiscoveryPhase>();
    phase->_account = _fixture.account;
    phase->_excludedFiles = _excludes.get();
    phase->_journal = _journal.get();
    phase->_localRoot = localRoot();
    phase->_remoteFolder = _remoteFolder;
    phase->_syncOptions = _options;
    phase->_shouldDiscoverLocally = shouldDiscoverLocally;
    phase->_dataFingerprint = _journal->dataFingerprint();
    configurePhase(*phase);
    bool ok = false;
    phase->setSelectiveSyncExcludedList(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok));
    phase->setSelectiveSyncIncludedList(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok));

    // Declared after phase and so destroyed before it: the connections below use the loop as
    // context and are gone by the time the phase is torn down.
    QEventLoop loop;
    bool done = false;
    QObject::connect(phase.get(), &DiscoveryPhase::itemDiscovered, &loop,
        [&result](const SyncFileItemPtr &item) { result.itemPtrs.append(item); });
    QObject::connect(phase.get(), &DiscoveryPhase::fatalError, &loop, [&](const QString &message, ErrorCategory) {
        result.fatalError = message;
        done = true;
        loop.quit();
    });
    QObject::connect(phase.get(), &DiscoveryPhase::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QObject::connect(phase.get(), &DiscoveryPhase::newBigFolder, &loop, [&result](const QString &folder, bool external) {
        result.newBigFolders << (external ? folder + QStringLiteral(" (external)") : folder);
    });
    QObject::connect(phase.get(), &DiscoveryPhase::existingFolderNowBig, &loop,
        [&result](const QString &folder) { result.existingFoldersNowBig << folder; });
    QObject::connect(phase.get(), &DiscoveryPhase::silentlyExcluded, &loop,
        [&result](const QString &path) { result.silentlyExcluded << path; });
    QObject::connect(phase.get(), &DiscoveryPhase::addErrorToGui, &loop,
        [&result](SyncFileItem::Status, const QString &message, const QString &subject, ErrorCategory) {
            result.guiErrors << subject + QStringLiteral(": ") + message;
        });
    QObject::connect(phase.get(), &DiscoveryPhase::remnantReadOnlyFolderDiscovered, &loop,
        [&result](const SyncFileItemPtr &item) { result.readOnlyRemnants << item->_file; });
    // Sampled on every pass of the event loop: how many listings run at once.
    QTimer sampler;
    // A peak that comes and goes between two passes is not seen, so the value is a lower bound.
    QObject::connect(&sampler, &QTimer::timeout, &loop,
        [&] { result.maxListingsInFlight = std::max(result.maxListingsInFlight, phase->_runningJobCount); });
    sampler.start(0);
    // Stops a hung discovery after 60 seconds; done is then still false, which becomes the fatal
    // error below.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);

    auto root = new ProcessDirectoryJob(phase.get(), PinState::AlwaysLocal, _journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0),
        phase.get());
    phase->startRootJob(root);
    // The phase may end while startRootJob() still runs. A quit() before exec() has no effect, so
    // entering the loop then would wait for the whole timeout.
    if (!done)
        loop.exec();
    sampler.stop();
    if (!done)
        result.fatalError = QStringLiteral("discovery did not finish");

    // Copied out here because the phase is destroyed on return.
    result.delayedSyncPaths = phase->_delayedSyncPaths;
    result.anotherSyncNeeded = phase->_anotherSyncNeeded;
    // Sorted before the rows are described, so items and itemPtrs match index by index and do not
    // depend on the order of arrival.
    std::sort(result.itemPtrs.begin(), result.itemPtrs.end());
    for (const SyncFileItemPtr &item : std::as_const(result.itemPtrs))
        result.items << describe(*item);
    return result;
}

// The engine gets a bare pointer to the journal and its factory captures this, so the scenario
// must outlive the engine.
std::unique_ptr<SyncEngine> SyncScenario::engine()
{
    auto engine = std::make_unique<SyncEngine>(_fixture.account, localRoot(), _options, _remoteFolder, _journal.get());
    engine->setPropagatorFactory([this](AccountPtr account, const QString &local, const QString &remote, SyncJournalDb *journal,
                                     QSet<QString> &bulk) {
        // Outcome and hold are read when the propagator is made: changing them affects the next
        // run, not one already under way.
        auto propagator = QSharedPointer<ScriptedPropagator>::create(account, local, remote, journal, bulk, propagationOutcome,
            holdPropagation);
        // Not an owning pointer: it is valid only as long as someone holds the shared pointer
        // returned here, and the next run replaces it.
        lastPropagator = propagator.data();
        return propagator.staticCast<TarnwickPropagator>();
    });
    return engine;
}

// The connections use the local loop as context and end with this call, so one engine can be run
// several times and each SyncRun holds only its own events.
SyncScenario::SyncRun SyncScenario::sync(SyncEngine &engine)
{
    SyncRun run;
    QEventLoop loop;
    QObject::connect(&engine, &SyncEngine::started, &loop, [&run] { ++run.started; });
    QObject::connect(&engine, &SyncEngine::aboutToPropagate, &loop, [&run](SyncFileItemVector &items) {
        for (const SyncFileItemPtr &item : std::as_const(items))
            run.propagated << describe(*item);
    });
    QObject::connect(&engine, &SyncEngine::itemCompleted, &loop, [&run](const SyncFileItemPtr &item, ErrorCategory) {
        run.completed << item->destination() + QLatin1Char(' ')
                + QString::fromLatin1(QMetaEnum::fromType<SyncFileItem::Status>().valueToKey(item->_status));
    });
    QObject::connect(&engine, &SyncEngine::syncError, &loop,
        [&run](const QString &message, ErrorCategory) { run.errors << message; });
    QObject::connect(&engine, &SyncEngine::finished, &loop, [&](bool success) {
        run.finished = true;
        run.success = success;
        loop.quit();
    });
    // After a timeout the run comes back with finished still false, which tells it from a run that
    // failed.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    // The queued call is only delivered inside exec(), so finished() cannot come too early and no
    // done flag is needed as in discover().
    QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
    loop.exec();
    return run;
}

// The engine is destroyed on return. To run twice on one engine, or to look at lastPropagator
// afterwards, keep the result of engine() and pass it to the other overload.
SyncScenario::SyncRun SyncScenario::sync()
{
    auto oneRun = engine();
    return sync(*oneRun);
}

QStringList SyncScenario::localTree() const
{
    QStringList out;
    QDirIterator it(_local.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // localRoot() ends in a slash, so the cut takes the separator too and "d/a" is left, in
        // the form the setup methods accept.
        const QString relative = it.filePath().mid(localRoot().size());
        out << (it.fileInfo().isDir() ? relative + QLatin1Char('/') : QStringLiteral("%1 %2").arg(relative).arg(it.fileInfo().size()));
    }
    // QDirIterator promises no order, so the rows are sorted to be comparable.
    out.sort();
    return out;
}

QStringList SyncScenario::journalRows()
{
    QStringList out;
    _journal->getFilesBelowPath(QByteArray(), [&out](const SyncJournalFileRecord &record) {
        // The type is the enum's number here, not its key as in describe().
        out << QStringLiteral("%1 %2 %3").arg(record.path()).arg(int(record._type)).arg(QString::fromUtf8(record._etag));
    });
    out.sort();
    return out;
}

} // namespace TWC
