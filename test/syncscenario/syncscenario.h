#pragma once

#include "serverfixture.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncoptions.h"
#include "tarnwickpropagator.h"
#include "trelm_exclude.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace TWC {

class DiscoveryPhase;
class SyncEngine;

// Stands in for the real propagator: completes each item with the status the
// test scripts (Success by default) and touches neither disk nor server. While
// `hold` is set the items wait until abort().
class ScriptedPropagator : public TarnwickPropagator
{
public:
    using Outcome = std::function<SyncFileItem::Status(const SyncFileItem &)>;
    ScriptedPropagator(AccountPtr account, const QString &localPath, const QString &remotePath, SyncJournalDb *journal,
        QSet<QString> &bulkUploadBlackList, Outcome outcome, bool hold);
    void start(SyncFileItemVector &&items) override;
    void abort() override;
    SyncFileItemVector _items;

private:
    Outcome _outcome;
    bool _hold;
};

/**
 * One sync case stated as data: a server tree on the real test server, a local
 * tree on disk and journal rows. discover() runs the discovery against the
 * server and gives the items as text rows "path INSTRUCTION Direction Type" in
 * destination order, to compare with a table of expected rows.
 *
 * Paths are relative to the sync folder (the user's root on the server, or
 * the folder setRemoteFolder names); a path ending in "/" names a folder. Files get the same modification time on
 * both sides unless a case says otherwise.
 */
class SyncScenario
{
public:
    static constexpr qint64 defaultMtime = 1700000000;

    SyncScenario();
    ~SyncScenario();
    SyncScenario(const SyncScenario &) = delete;
    SyncScenario &operator=(const SyncScenario &) = delete;

    bool start();
    // The server folder the sync folder stands for, "/" or "/a/b/"; before start().
    void setRemoteFolder(const QString &folder) { _remoteFolder = folder; }
    const QString &remoteFolder() const { return _remoteFolder; }

    // One side of the tree. Writing a file again with other content or another time is a change.
    SyncScenario &serverFile(const QString &path, const QByteArray &content = "x", qint64 mtime = defaultMtime);
    SyncScenario &serverDir(const QString &path);
    SyncScenario &serverPermissions(const QString &path, const QByteArray &letters);
    SyncScenario &localFile(const QString &path, const QByteArray &content = "x", qint64 mtime = defaultMtime);
    SyncScenario &localDir(const QString &path);
    SyncScenario &removeLocal(const QString &path);
    SyncScenario &removeServer(const QString &path);
    // A move that keeps the identity: the file id on the server, the inode locally.
    SyncScenario &moveServer(const QString &from, const QString &to);
    SyncScenario &moveLocal(const QString &from, const QString &to);

    // Both sides alike, with the journal row the last sync left for them ("d/" is a folder).
    SyncScenario &synced(const QString &path, const QByteArray &content = "x");
    // The journal row of an entry as both sides stand now; a side may be missing.
    SyncScenario &recordSynced(const QString &path);

    struct Result
    {
        QStringList items; // described, in destination order
        SyncFileItemVector itemPtrs;
        QString fatalError;
        QStringList newBigFolders; // "path" or "path (external)"
        QStringList existingFoldersNowBig;
        QStringList silentlyExcluded;
        QStringList guiErrors; // "subject: message"
        QStringList readOnlyRemnants;
        QHash<QString, long long> delayedSyncPaths; // path: seconds until another sync
        bool anotherSyncNeeded = false;
        int maxListingsInFlight = 0;
    };
    // One discovery run, as the engine sets it up; waits for its end.
    Result discover();
    // The rows of a further discovery that would still change something.
    QStringList pending();

    // What one engine run did, in the order it happened.
    struct SyncRun
    {
        bool finished = false;
        bool success = false;
        int started = 0;
        QStringList propagated; // described, as handed to the propagator
        QStringList completed; // "path status" per itemCompleted
        QStringList errors; // syncError texts
    };
    // An engine on this case whose runs go through a ScriptedPropagator.
    std::unique_ptr<SyncEngine> engine();
    // Starts a run as the program does (a queued call) and waits for finished().
    SyncRun sync(SyncEngine &engine);
    SyncRun sync();
    ScriptedPropagator::Outcome propagationOutcome = [](const SyncFileItem &) { return SyncFileItem::Success; };
    bool holdPropagation = false;
    ScriptedPropagator *lastPropagator = nullptr;

    // "path" for folders ("d/"), "path size" for files: what the local folder holds, the journal aside.
    QStringList localTree() const;
    // "path type etag": the journal's file records.
    QStringList journalRows();
    // The decoded path, without a trailing "/", at which a request for `path` arrives on the server.
    static QString davPath(const QString &path);
    // The server answers the next listing of `path` only after `ms`, to fix the order of two answers.
    void delayListing(const QString &path, int ms);
    static QString describe(const SyncFileItem &item);

    TestServer &server() { return _fixture.server; }
    AccountPtr account() const { return _fixture.account; }
    SyncJournalDb &journal() { return *_journal; }
    SyncOptions &options() { return _options; }
    // Which local folders the run reads; the others are taken from the journal. All by default.
    std::function<bool(const QString &)> shouldDiscoverLocally = [](const QString &) { return true; };
    // Settings of the run beyond the sync options (name rules, editor programs).
    std::function<void(DiscoveryPhase &)> configurePhase = [](DiscoveryPhase &) {};
    ExcludedFiles &excludes() { return *_excludes; }
    QString localRoot() const { return _local.path() + QLatin1Char('/'); }
    // Where path lies on the server, relative to the server's data folder ("alice/…").
    QString serverItem(const QString &path) const;

private:
    void serverNotices(const QString &path);

    ServerFixture<> _fixture;
    QTemporaryDir _local;
    std::unique_ptr<SyncJournalDb> _journal;
    std::unique_ptr<ExcludedFiles> _excludes;
    SyncOptions _options;
    QMap<QString, QByteArray> _serverPermissions;
    QString _remoteFolder = QStringLiteral("/");
};

} // namespace TWC
