// Engine runs over the scenario harness: the real test server, a real journal
// and local folder, and a scripted propagator in place of the real one where a
// case does not need real transfers.
#include "childprocess.h"
#include "configfile.h"
#include "discoveryphase.h"
#include "orphaneddownloads.h"
#include "serverhelpers.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "syncscenario.h"
#include "tarnsql.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <atomic>

namespace TWC {

// Holds the local listing inside its first call until the test opens the gate, and
// notes whether it was destroyed while a listing was still inside it.
class GatedVfs : public VfsOff
{
public:
    GatedVfs(QSemaphore &gate, std::atomic<bool> &listing, std::atomic<bool> &destroyedDuringListing)
        : _gate(gate)
        , _listing(listing)
        , _destroyedDuringListing(destroyedDuringListing)
    {
    }
    ~GatedVfs() override
    {
        if (_listing)
            _destroyedDuringListing = true;
    }
    bool statTypeVirtualFile(trelm_file_stat_s *, void *) override
    {
        std::atomic<bool> &listing = _listing;
        listing = true;
        _gate.acquire();
        listing = false;
        return false;
    }

private:
    QSemaphore &_gate;
    std::atomic<bool> &_listing;
    std::atomic<bool> &_destroyedDuringListing;
};

class TestSyncEngine : public QObject
{
    Q_OBJECT

    QTemporaryDir _confDir;

    // Waits for the engine's finished(); false on timeout.
    static bool waitFinished(QSignalSpy &finished, int count = 1)
    {
        return QTest::qWaitFor([&] { return finished.count() >= count; }, 30000);
    }

    // Path and content of every file below root.
    static QMap<QString, QByteArray> contents(const QString &root)
    {
        QMap<QString, QByteArray> out;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QString relative = QDir(root).relativeFilePath(it.filePath());
            QFile file(it.filePath());
            if (file.open(QIODevice::ReadOnly))
                out.insert(relative, file.readAll());
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Settings of its own: other suites running beside it write the shared settings file.
        QVERIFY(_confDir.isValid());
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
    }

    void init()
    {
        ConfigFile config;
        config.setPromptDeleteFiles(false);
        config.setDeleteFilesThreshold(100);
    }

    void runHandsItemsToPropagatorAndFinishes()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("keep.txt")).serverFile(QStringLiteral("new.txt")).localFile(QStringLiteral("up.txt"));
        auto engine = s.engine();
        QSignalSpy rootEtag(engine.get(), &SyncEngine::rootEtag);

        const auto first = s.sync(*engine);
        QVERIFY(first.finished);
        QVERIFY(first.success);
        QCOMPARE(first.started, 1);
        QCOMPARE(first.propagated,
            QStringList({ QStringLiteral("new.txt NEW Down File"), QStringLiteral("up.txt NEW Up File") }));
        QCOMPARE(first.completed, QStringList({ QStringLiteral("new.txt Success"), QStringLiteral("up.txt Success") }));
        QVERIFY(s.journal().keyValueStoreGetInt(QStringLiteral("last_sync"), 0) > 0);
        QVERIFY(!engine->isSyncRunning());
        QVERIFY(!SyncEngine::s_anySyncRunning);
        QVERIFY(!engine->getPropagator());

        // A run without anything to do does not announce a start; the root etag is told once per engine.
        s.removeLocal(QStringLiteral("up.txt")).removeServer(QStringLiteral("new.txt"));
        const auto second = s.sync(*engine);
        QVERIFY(second.finished);
        QCOMPARE(second.started, 0);
        QCOMPARE(rootEtag.count(), 1);
    }

    // The upload folder an interrupted chunked upload left on the server goes, addressed
    // under the user id as one encoded path segment.
    void staleUploadFolderDeletedUnderTheEncodedUserId_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QByteArray>("segment");
        QTest::newRow("plain") << "alice" << QByteArray("alice");
        QTest::newRow("space and non-ASCII") << QString::fromUtf8("zo\xc3\xab k") << QByteArray("zo%C3%AB%20k");
        QTest::newRow("slash") << "team/alice" << QByteArray("team%2Falice");
        QTest::newRow("query and fragment") << "a?b#c" << QByteArray("a%3Fb%23c");
    }

    void staleUploadFolderDeletedUnderTheEncodedUserId()
    {
        QFETCH(QString, user);
        QFETCH(QByteArray, segment);
        SyncScenario s;
        QVERIFY(s.start());
        const QVariantMap chunking { { QStringLiteral("chunking"), QStringLiteral("1.0") } };
        s.account()->setCapabilities({ { QStringLiteral("dav"), chunking } });
        s.localFile(QStringLiteral("up.txt"));
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        info._transferid = 4000000000U;
        info._modtime = SyncScenario::defaultMtime;
        info._size = 1;
        s.journal().setUploadInfo(QStringLiteral("gone.bin"), info);
        auto engine = s.engine();
        // The listing goes to the login's folder; the clean-up after it takes the user id the account has then.
        connect(engine.get(), &SyncEngine::aboutToPropagate, this, [&s, &user] { s.account()->setDavUser(user); });
        QVERIFY(s.sync(*engine).finished);
        QVERIFY(!s.journal().getUploadInfo(QStringLiteral("gone.bin"))._valid);
        const QByteArray expected = "/remote.php/dav/uploads/" + segment + "/4000000000";
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const LoggedRequest &request : s.server().requests()) {
                    if (request.method == "DELETE" && request.target.startsWith("/remote.php/dav/uploads/"))
                        return true;
                }
                return false;
            },
            10000));
        QStringList deletes;
        for (const LoggedRequest &request : s.server().requests()) {
            if (request.method == "DELETE")
                deletes << QString::fromUtf8(request.target);
        }
        QCOMPARE(deletes, QStringList { QString::fromUtf8(expected) });
    }

    // Local move detection trusts this end only when no run was cut short after it.
    void lastRunEndKnownOnlyOnceARunFinished()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("keep.txt")).localFile(QStringLiteral("up.txt"));
        s.journal().keyValueStoreSet(SyncEngine::lastSyncEndKey(), 5);
        auto engine = s.engine();
        qint64 duringRun = -1;
        connect(engine.get(), &SyncEngine::aboutToPropagate, this,
            [&] { duringRun = s.journal().keyValueStoreGetInt(SyncEngine::lastSyncEndKey(), 0); });
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const auto run = s.sync(*engine);
        QVERIFY(run.finished);
        QCOMPARE(duringRun, 0);
        QVERIFY(s.journal().keyValueStoreGetInt(SyncEngine::lastSyncEndKey(), 0) >= before);
    }

    void failedPropagationFinishesUnsuccessfully()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.localFile(QStringLiteral("up.txt"));
        s.propagationOutcome = [](const SyncFileItem &) { return SyncFileItem::NormalError; };
        const auto run = s.sync();
        QVERIFY(run.finished);
        QVERIFY(!run.success);
    }

    void startChecks_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("followUp");
        QTest::newRow("local folder missing") << "missing" << "Unable to find local sync folder." << int(SyncEngine::FollowUpLater);
        QTest::newRow("undecryptable unlock token") << "locked" << "An encrypted folder left locked by an earlier run could not be unlocked."
                                                    << int(SyncEngine::NoFollowUp);
    }

    void startChecks()
    {
        QFETCH(QString, what);
        QFETCH(QString, error);
        QFETCH(int, followUp);
        SyncScenario s;
        QVERIFY(s.start());
        std::unique_ptr<SyncEngine> engine;
        if (what == QLatin1String("missing")) {
            engine = std::make_unique<SyncEngine>(s.account(), s.localRoot() + QStringLiteral("gone/"), s.options(),
                QStringLiteral("/"), &s.journal());
        } else {
            s.journal().setE2EeLockedFolder("42", "not-a-token");
            engine = s.engine();
        }
        const auto run = s.sync(*engine);
        QVERIFY(run.finished);
        QVERIFY(!run.success);
        QCOMPARE(run.errors, QStringList(error));
        QCOMPARE(int(engine->isAnotherSyncNeeded()), followUp);
        QVERIFY(!SyncEngine::s_anySyncRunning);
        if (what == QLatin1String("locked"))
            QCOMPARE(s.journal().e2EeLockedFolder("42"), QByteArray("not-a-token"));
    }

    // The free-space limits are read once per process: each row runs in a child.
    void freeSpaceCheck_data()
    {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<bool>("runs");
        QTest::newRow("no limit") << "0" << true;
        QTest::newRow("more than any disk holds") << "1152921504606846976" << false;
    }

    void freeSpaceCheck()
    {
        QFETCH(QString, limit);
        QFETCH(bool, runs);
        if (!ChildProcess::isChild()) {
            ChildProcess::runCurrentTestInChild({ { QStringLiteral("TARNWICK_CRITICAL_FREE_SPACE_BYTES"), limit },
                { QStringLiteral("TARNWICK_FREE_SPACE_BYTES"), limit } });
            return;
        }
        SyncScenario s;
        QVERIFY(s.start());
        s.localFile(QStringLiteral("up.txt"));
        auto engine = s.engine();
        const auto run = s.sync(*engine);
        QVERIFY(run.finished);
        QCOMPARE(run.success, runs);
        QCOMPARE(run.started, runs ? 1 : 0);
        if (!runs) {
            QCOMPARE(run.errors.size(), 1);
            QVERIFY(run.errors.first().startsWith(QStringLiteral("Only ")));
            QVERIFY(run.errors.first().endsWith(QStringLiteral(" to start")));
            QCOMPARE(engine->isAnotherSyncNeeded(), SyncEngine::FollowUpLater);
        }
    }

    // One run at a time per process: a second engine returns silently, and one
    // that fails before it took the guard leaves the running engine's guard set.
    void onlyOneRunPerProcess()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.localFile(QStringLiteral("up.txt"));
        s.holdPropagation = true;
        auto running = s.engine();
        QSignalSpy runningFinished(running.get(), &SyncEngine::finished);
        QSignalSpy started(running.get(), &SyncEngine::started);
        running->startSync();
        QVERIFY(QTest::qWaitFor([&] { return started.count() == 1; }, 30000));

        SyncScenario other;
        QVERIFY(other.start());
        auto second = other.engine();
        QSignalSpy secondFinished(second.get(), &SyncEngine::finished);
        QSignalSpy secondError(second.get(), &SyncEngine::syncError);
        second->startSync();
        QVERIFY(secondFinished.isEmpty());
        QVERIFY(secondError.isEmpty());
        QVERIFY(!second->isSyncRunning());

        SyncJournalDb::PollInfo poll;
        poll._file = QStringLiteral("x");
        poll._url = QStringLiteral("/poll/2");
        other.journal().setPollInfo(poll);
        second->startSync();
        // The stored poll is settled first (the server knows it not: it goes); the start after it waits its turn too.
        QVERIFY(QTest::qWaitFor([&] { return other.journal().getPollInfos().isEmpty(); }, 30000));
        QTest::qWait(50);
        QVERIFY(secondFinished.isEmpty());
        QVERIFY(!second->isSyncRunning());
        QVERIFY(SyncEngine::s_anySyncRunning);

        running->abort();
        QVERIFY(waitFinished(runningFinished));
        QVERIFY(!SyncEngine::s_anySyncRunning);
    }

    // One run per folder across journal objects, and so across processes: an engine whose journal
    // file another journal holds says so and ends before it reads the journal or asks the server.
    void journalHeldElsewhereStopsTheRun()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.localFile(QStringLiteral("up.txt"));
        SyncJournalDb otherJournal(s.journal().databaseFilePath());
        SyncEngine engine(s.account(), s.localRoot(), s.options(), QStringLiteral("/"), &otherJournal);
        s.server().clearRequests();
        QTest::failOnWarning(QRegularExpression(QStringLiteral("database is locked|SQL Error")));

        const auto refused = s.sync(engine);
        QVERIFY(refused.finished);
        QVERIFY(!refused.success);
        QCOMPARE(refused.errors,
            QStringList(QStringLiteral("The folder %1 is being synchronised by another process.").arg(s.localRoot())));
        QCOMPARE(refused.started, 0);
        QVERIFY(refused.propagated.isEmpty());
        QVERIFY(s.server().requests().isEmpty());
        QCOMPARE(engine.isAnotherSyncNeeded(), SyncEngine::NoFollowUp);
        QVERIFY(!SyncEngine::s_anySyncRunning);
        QVERIFY(!otherJournal.isOpen());
        QCOMPARE(s.journal().keyValueStoreGetInt(QStringLiteral("last_sync"), 0), 0);

        // Once the holder is closed the folder is free.
        s.journal().close();
        const auto later = s.sync(engine);
        QVERIFY(later.finished);
        QVERIFY(later.success);
        QCOMPARE(later.propagated, QStringList(QStringLiteral("up.txt NEW Up File")));
        QVERIFY(QFileInfo::exists(s.server().localPath(QStringLiteral("alice/up.txt"))));
    }

    // An engine that goes away during its propagation leaves the guard free for later runs.
    void destroyedDuringRunFreesTheGuard()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.localFile(QStringLiteral("up.txt"));
        s.holdPropagation = true;
        auto running = s.engine();
        running->startSync();
        QVERIFY(QTest::qWaitFor([&] { return s.lastPropagator != nullptr; }, 30000));
        QVERIFY(SyncEngine::s_anySyncRunning);
        running.reset();
        QVERIFY(!SyncEngine::s_anySyncRunning);
        // What the engine left to delete later goes before the scenario's account does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void abortDuringDiscovery()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.serverFile(QStringLiteral("a.txt")).serverDir(QStringLiteral("d/")).serverFile(QStringLiteral("d/b.txt"));
        auto engine = s.engine();
        QSignalSpy finished(engine.get(), &SyncEngine::finished);
        QSignalSpy discovered(engine.get(), &SyncEngine::itemDiscovered);
        QSignalSpy started(engine.get(), &SyncEngine::started);
        engine->startSync();
        QVERIFY(engine->isSyncRunning());
        engine->abort();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(!engine->isSyncRunning());
        // Nothing of the dropped discovery reaches the engine later.
        QTest::qWait(300);
        QCOMPARE(discovered.count(), 0);
        QCOMPARE(started.count(), 0);
        QCOMPARE(finished.count(), 1);

        // Abort while idle does nothing.
        engine->abort();
        QCOMPARE(finished.count(), 1);
    }

    void abortDuringPropagation()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.localFile(QStringLiteral("up.txt"));
        s.holdPropagation = true;
        auto engine = s.engine();
        QSignalSpy finished(engine.get(), &SyncEngine::finished);
        QSignalSpy started(engine.get(), &SyncEngine::started);
        engine->startSync();
        QVERIFY(QTest::qWaitFor([&] { return started.count() == 1; }, 30000));
        QVERIFY(engine->getPropagator());
        engine->abort();
        // The run ends only when the propagator reports back.
        QCOMPARE(finished.count(), 0);
        QVERIFY(waitFinished(finished));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(!engine->getPropagator());
    }

    // A folder of 101 files, most of them deep inside, disappears on the server.
    void massDeletionQuestion_data()
    {
        QTest::addColumn<int>("threshold");
        QTest::addColumn<bool>("asked");
        QTest::newRow("threshold 100 asks") << 100 << true;
        QTest::newRow("threshold 101 goes on") << 101 << false;
    }

    void massDeletionQuestion()
    {
        QFETCH(int, threshold);
        QFETCH(bool, asked);
        ConfigFile config;
        config.setPromptDeleteFiles(true);
        config.setDeleteFilesThreshold(threshold);

        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("keep.txt")).synced(QStringLiteral("d/")).synced(QStringLiteral("d/top.txt"));
        s.synced(QStringLiteral("d/deep/")).synced(QStringLiteral("d/deep/er/"));
        for (int i = 0; i < 100; ++i)
            s.synced(QStringLiteral("d/deep/er/f%1.txt").arg(i));
        s.removeServer(QStringLiteral("d/"));

        auto engine = s.engine();
        int questions = 0;
        QObject::connect(engine.get(), &SyncEngine::aboutToRemoveAllFiles, engine.get(),
            [&questions](SyncFileItem::Direction direction, std::function<void(bool)> f) {
                ++questions;
                QCOMPARE(direction, SyncFileItem::Down);
                QMetaObject::invokeMethod(QCoreApplication::instance(), [f] { f(false); }, Qt::QueuedConnection);
            });
        const auto run = s.sync(*engine);
        QVERIFY(run.finished);
        QCOMPARE(questions, asked ? 1 : 0);
        QVERIFY(run.success);
        QVERIFY(run.propagated.contains(QStringLiteral("d REMOVE Down Directory")));
    }

    void cancelledMassDeletionKeepsEveryLocalFile()
    {
        ConfigFile().setPromptDeleteFiles(true);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("a.txt")).synced(QStringLiteral("d/")).synced(QStringLiteral("d/b.txt"));
        s.removeServer(QStringLiteral("a.txt")).removeServer(QStringLiteral("d/"));
        const QStringList before = s.localTree();

        auto engine = s.engine();
        std::function<void(bool)> answer;
        QObject::connect(engine.get(), &SyncEngine::aboutToRemoveAllFiles, engine.get(),
            [&](SyncFileItem::Direction, std::function<void(bool)> f) {
                answer = f;
                QMetaObject::invokeMethod(QCoreApplication::instance(), [f] { f(true); }, Qt::QueuedConnection);
            });
        const auto run = s.sync(*engine);
        QVERIFY(run.finished);
        QVERIFY(!run.success);
        QCOMPARE(run.started, 0);
        QVERIFY(s.lastPropagator == nullptr);
        QCOMPARE(s.localTree(), before);

        // A second answer to the same question, or one after an abort, does nothing.
        QSignalSpy finished(engine.get(), &SyncEngine::finished);
        answer(false);
        engine->startSync();
        std::function<void(bool)> secondAnswer;
        QObject::connect(engine.get(), &SyncEngine::aboutToRemoveAllFiles, engine.get(),
            [&](SyncFileItem::Direction, std::function<void(bool)> f) { secondAnswer = f; });
        QVERIFY(QTest::qWaitFor([&] { return bool(secondAnswer); }, 30000));
        engine->abort();
        QCOMPARE(finished.count(), 1);
        secondAnswer(false);
        answer(false);
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        QVERIFY(s.lastPropagator == nullptr);
        QCOMPARE(s.localTree(), before);
    }

    // A run the server listing stops at once ends while the local listing still runs on
    // its pool thread. The folder's virtual-files object must outlive that listing even
    // when the engine and the options were its last holders (the console client drops
    // both after each pass).
    void virtualFilesOutliveALocalListingCutShort()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.localFile(QStringLiteral("a.txt"));
        ScriptedReply reply = scripted("PROPFIND", SyncScenario::davPath(QString()), 404);
        reply.count = -1;
        s.server().addScriptedReply(reply);

        QSemaphore gate;
        std::atomic<bool> listing { false };
        std::atomic<bool> destroyedDuringListing { false };
        auto engine = [&] {
            SyncOptions options = s.options();
            options._vfs = QSharedPointer<GatedVfs>::create(gate, listing, destroyedDuringListing);
            return std::make_unique<SyncEngine>(s.account(), s.localRoot(), options, QStringLiteral("/"), &s.journal());
        }();
        QSignalSpy finished(engine.get(), &SyncEngine::finished);
        engine->startSync();
        QVERIFY(waitFinished(finished));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(listing);
        engine.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        gate.release();
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(!destroyedDuringListing);
    }

    // The folder closes while the question is open: the run ends with the engine, a
    // later answer does nothing, and the next engine runs and asks again.
    void engineGoneBeforeTheAnswer()
    {
        ConfigFile().setPromptDeleteFiles(true);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("a.txt")).synced(QStringLiteral("b.txt"));
        s.removeServer(QStringLiteral("a.txt")).removeServer(QStringLiteral("b.txt"));
        const QStringList before = s.localTree();

        auto engine = s.engine();
        std::function<void(bool)> answer;
        QObject::connect(engine.get(), &SyncEngine::aboutToRemoveAllFiles, this,
            [&answer](SyncFileItem::Direction, std::function<void(bool)> f) { answer = f; });
        engine->startSync();
        QVERIFY(QTest::qWaitFor([&] { return bool(answer); }, 30000));
        QVERIFY(SyncEngine::s_anySyncRunning);
        engine.reset();
        QVERIFY(!SyncEngine::s_anySyncRunning);
        answer(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(s.lastPropagator == nullptr);
        QCOMPARE(s.localTree(), before);

        auto next = s.engine();
        int questions = 0;
        QObject::connect(next.get(), &SyncEngine::aboutToRemoveAllFiles, this,
            [&questions](SyncFileItem::Direction, std::function<void(bool)> f) {
                ++questions;
                f(true);
            });
        QVERIFY(!s.sync(*next).success);
        QCOMPARE(questions, 1);
    }

    // One side of a synced folder turns up empty: the question is asked however few
    // files go. Cancelling leaves both sides and the journal as they were, so the next
    // run asks again, or, once the file table is cleared (the user's choice to restore),
    // brings the emptied side back; going on removes the files on the other side too.
    void emptiedFolderAsksFirst_data()
    {
        QTest::addColumn<bool>("serverEmptied");
        QTest::addColumn<QString>("answer");
        for (const bool serverEmptied : { true, false }) {
            for (const char *answer : { "cancel", "restore", "accept" }) {
                QTest::addRow("%s emptied, %s", serverEmptied ? "server" : "local", answer)
                    << serverEmptied << QString::fromLatin1(answer);
            }
        }
    }

    void emptiedFolderAsksFirst()
    {
        QFETCH(bool, serverEmptied);
        QFETCH(QString, answer);
        const bool cancel = answer != QLatin1String("accept");
        ConfigFile().setPromptDeleteFiles(true);
        SyncScenario s;
        QVERIFY(s.start());
        s.serverFile(QStringLiteral("a.txt"), "a").serverFile(QStringLiteral("d/b.txt"), "b");
        s.serverFile(QStringLiteral("d/e/c.txt"), "c");
        SyncEngine engine(s.account(), s.localRoot(), s.options(), QStringLiteral("/"), &s.journal());
        QList<SyncFileItem::Direction> questions;
        connect(&engine, &SyncEngine::aboutToRemoveAllFiles, this,
            [&questions, cancel](SyncFileItem::Direction direction, std::function<void(bool)> f) {
                questions << direction;
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [f, cancel] { f(cancel); }, Qt::QueuedConnection);
            });
        QVERIFY(s.sync(engine).success);
        QVERIFY(questions.isEmpty());
        const QString serverRoot = s.server().localPath(s.serverItem(QString()));
        const auto synced = contents(s.localRoot());

        for (const QString &path : { QStringLiteral("a.txt"), QStringLiteral("d/") }) {
            if (serverEmptied)
                s.removeServer(path);
            else
                s.removeLocal(path);
        }
        const auto localBefore = contents(s.localRoot());
        const auto serverBefore = contents(serverRoot);
        const QStringList journalBefore = s.journalRows();
        const auto direction = serverEmptied ? SyncFileItem::Down : SyncFileItem::Up;

        const auto run = s.sync(engine);
        QVERIFY(run.finished);
        QCOMPARE(questions, QList<SyncFileItem::Direction>({ direction }));
        if (cancel) {
            QVERIFY(!run.success);
            QCOMPARE(run.started, 0);
            QCOMPARE(contents(s.localRoot()), localBefore);
            QCOMPARE(contents(serverRoot), serverBefore);
            QCOMPARE(s.journalRows(), journalBefore);
        }
        if (answer == QLatin1String("cancel")) {
            QVERIFY(!s.sync(engine).success);
            QCOMPARE(questions, QList<SyncFileItem::Direction>({ direction, direction }));
            QCOMPARE(contents(s.localRoot()), localBefore);
            QCOMPARE(contents(serverRoot), serverBefore);
        } else if (answer == QLatin1String("restore")) {
            s.journal().clearFileTable();
            QVERIFY(s.sync(engine).success);
            QCOMPARE(questions.size(), 1);
            QCOMPARE(contents(s.localRoot()), synced);
            QCOMPARE(contents(serverRoot), synced);
        } else {
            QVERIFY(run.success);
            QCOMPARE(s.localTree(), QStringList());
            QVERIFY(QDir(serverRoot).isEmpty());
            QCOMPARE(s.journalRows(), QStringList());
        }
    }

    // The server came back from a backup: its data fingerprint changed and its tree
    // went back to an older state. Nothing the local side holds is lost to it: a file
    // the restore would overwrite stays as a conflict copy, and files and folders the
    // restore removed are uploaded again. Without the change of fingerprint the same
    // server changes are taken as edits and deletions.
    void serverRestoredFromBackup_data()
    {
        QTest::addColumn<bool>("restored");
        QTest::newRow("fingerprint changed") << true;
        QTest::newRow("fingerprint unchanged") << false;
    }

    void serverRestoredFromBackup()
    {
        QFETCH(bool, restored);
        SyncScenario s;
        QVERIFY(s.start());
        s.server().setDataFingerprint("before");
        s.serverFile(QStringLiteral("a.txt"), "newer").serverFile(QStringLiteral("gone.txt"), "g");
        s.serverFile(QStringLiteral("keep.txt"), "k").serverFile(QStringLiteral("d/b.txt"), "b");
        s.serverFile(QStringLiteral("d/e/c.txt"), "c").serverFile(QStringLiteral("k/f.txt"), "newer f");
        s.serverFile(QStringLiteral("sel/s.txt"), "s");
        // Real propagation: the first run brings the tree down and stores the fingerprint.
        SyncEngine engine(s.account(), s.localRoot(), s.options(), QStringLiteral("/"), &s.journal());
        const auto first = s.sync(engine);
        QVERIFY(first.finished);
        QVERIFY(first.success);
        QCOMPARE(s.journal().dataFingerprint(), QByteArray("before"));

        s.serverFile(QStringLiteral("a.txt"), "old", SyncScenario::defaultMtime - 3600);
        s.serverFile(QStringLiteral("k/f.txt"), "old f", SyncScenario::defaultMtime - 3600);
        s.removeServer(QStringLiteral("gone.txt")).removeServer(QStringLiteral("d/"));
        if (restored)
            s.server().setDataFingerprint("after");
        // A folder left out by selective sync at the same time goes locally in any case.
        s.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("sel/") });
        const auto second = s.sync(engine);
        QVERIFY(second.finished);
        QVERIFY2(second.success, qPrintable(second.errors.join(QLatin1Char('\n'))));

        const auto local = contents(s.localRoot());
        const QList<QByteArray> localValues = local.values();
        if (restored) {
            QVERIFY(second.propagated.contains(QStringLiteral("a.txt CONFLICT Down File")));
            QVERIFY(second.propagated.contains(QStringLiteral("gone.txt NEW Up File")));
            QCOMPARE(local.value(QStringLiteral("a.txt")), QByteArray("old"));
            QVERIFY2(localValues.contains("newer"), qPrintable(QStringList(local.keys()).join(QLatin1String(", "))));
            QCOMPARE(local.value(QStringLiteral("k/f.txt")), QByteArray("old f"));
            QVERIFY(localValues.contains("newer f"));
            QCOMPARE(local.value(QStringLiteral("gone.txt")), QByteArray("g"));
            QCOMPARE(local.value(QStringLiteral("d/b.txt")), QByteArray("b"));
            QCOMPARE(local.value(QStringLiteral("d/e/c.txt")), QByteArray("c"));
        } else {
            QCOMPARE(local.value(QStringLiteral("a.txt")), QByteArray("old"));
            QVERIFY(!localValues.contains("newer"));
            QVERIFY(!local.contains(QStringLiteral("gone.txt")));
            QVERIFY(!local.contains(QStringLiteral("d/b.txt")));
        }
        QVERIFY(!QFileInfo::exists(s.localRoot() + QStringLiteral("sel")));
        QCOMPARE(contents(s.server().localPath(s.serverItem(QStringLiteral("sel")))).value(QStringLiteral("s.txt")),
            QByteArray("s"));
        QCOMPARE(s.journal().dataFingerprint(), restored ? QByteArray("after") : QByteArray("before"));

        // A run after it loses nothing more and agrees with the server, the local conflict copy aside.
        const auto third = s.sync(engine);
        QVERIFY(third.finished);
        QVERIFY(third.success);
        auto settled = contents(s.localRoot());
        QCOMPARE(settled, local);
        settled.removeIf([](const auto &entry) { return entry.key().contains(QLatin1String("(conflicted copy")); });
        settled.insert(QStringLiteral("sel/s.txt"), "s");
        QCOMPARE(contents(s.server().localPath(s.serverItem(QString()))), settled);
    }

    // What a run killed midway leaves: b.txt moved onto the name of a.txt, moved away, both of one
    // size and time, while the server changed a.txt; the removal of b.txt went up and left the
    // journal before the kill. Nothing tells the file at a.txt from a.txt saved anew but its
    // inode: it must not be replaced by the server's file. Where it holds the server's content
    // there is nothing to keep aside.
    void fileOnMovedAwayNameAfterItsSourceWent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("conflictCopy");
        QTest::newRow("another file's content") << QByteArray("2") << true;
        QTest::newRow("the server's new content") << QByteArray("3") << false;
    }

    void fileOnMovedAwayNameAfterItsSourceWent()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, conflictCopy);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("a.txt"), "1").synced(QStringLiteral("b.txt"), content);
        s.moveLocal(QStringLiteral("a.txt"), QStringLiteral("c.txt")).moveLocal(QStringLiteral("b.txt"), QStringLiteral("a.txt"));
        s.serverFile(QStringLiteral("a.txt"), "3", SyncScenario::defaultMtime + 60);
        s.removeServer(QStringLiteral("b.txt"));
        QVERIFY(s.journal().deleteFileRecord(QStringLiteral("b.txt")));

        SyncEngine engine(s.account(), s.localRoot(), s.options(), QStringLiteral("/"), &s.journal());
        const auto first = s.sync(engine);
        QVERIFY(first.finished);
        QVERIFY2(first.success, qPrintable(first.errors.join(QLatin1Char('\n'))));
        const auto second = s.sync(engine);
        QVERIFY(second.finished);
        QVERIFY(second.success);

        const auto local = contents(s.localRoot());
        QCOMPARE(local.value(QStringLiteral("a.txt")), QByteArray("3"));
        QCOMPARE(local.value(QStringLiteral("c.txt")), QByteArray("1"));
        qsizetype copies = 0;
        for (auto it = local.cbegin(); it != local.cend(); ++it) {
            if (it.key().contains(QLatin1String("(conflicted copy"))) {
                ++copies;
                QCOMPARE(it.value(), content);
            }
        }
        QCOMPARE(copies, conflictCopy ? 1 : 0);
        auto synced = local;
        synced.removeIf([](const auto &entry) { return entry.key().contains(QLatin1String("(conflicted copy")); });
        QCOMPARE(contents(s.server().localPath(s.serverItem(QString()))), synced);
    }

    // The server moved a folder out of one it moved as well and removed a file in the inner one:
    // the removal comes down, whichever move discovery meets first, and the file does not go up again.
    void removalInAFolderMovedOutOfAMovedFolder_data()
    {
        QTest::addColumn<QString>("lateListing"); // answered late, so that the other move is met first
        QTest::newRow("the inner move met first") << "A/sub";
        QTest::newRow("the outer move met first") << "d";
    }

    void removalInAFolderMovedOutOfAMovedFolder()
    {
        QFETCH(QString, lateListing);
        SyncScenario s;
        QVERIFY(s.start());
        for (const char *folder : { "A/", "A/sub/", "sub/", "sub/docs/", "sub/inner/" })
            s.synced(QString::fromLatin1(folder));
        s.synced(QStringLiteral("sub/inner/old.txt"), "old").synced(QStringLiteral("sub/inner/kept.txt"), "kept");
        s.removeServer(QStringLiteral("sub/inner/old.txt"));
        s.moveServer(QStringLiteral("sub/inner"), QStringLiteral("d"));
        s.moveServer(QStringLiteral("sub"), QStringLiteral("A/sub/x"));
        s.delayListing(lateListing, 300);

        SyncEngine engine(s.account(), s.localRoot(), s.options(), QStringLiteral("/"), &s.journal());
        for (int run = 0; run < 3; ++run) {
            const auto done = s.sync(engine);
            QVERIFY(done.finished);
            QVERIFY2(done.success, qPrintable(done.errors.join(QLatin1Char('\n'))));
            QVERIFY(!QFileInfo::exists(s.localRoot() + QStringLiteral("d/old.txt")));
        }
        QCOMPARE(s.pending(), QStringList());
        QCOMPARE(s.localTree(),
            QStringList({ QStringLiteral("A/"), QStringLiteral("A/sub/"), QStringLiteral("A/sub/x/"),
                QStringLiteral("A/sub/x/docs/"), QStringLiteral("d/"), QStringLiteral("d/kept.txt 4") }));
        const QMap<QString, QByteArray> expected{ { QStringLiteral("d/kept.txt"), "kept" } };
        QCOMPARE(contents(s.localRoot()), expected);
        QCOMPARE(contents(s.server().localPath(s.serverItem(QString()))), expected);
    }

    // A folder the server removed stays here while it holds a file never synced; what the user
    // does with it later is weighed against that removal, and an untouched one asks for nothing.
    void folderKeptForAFileNeverSynced_data()
    {
        QTest::addColumn<QString>("later"); // what the user does after the first run
        QTest::newRow("nothing") << "";
        QTest::newRow("the file never synced removed") << "remove";
        QTest::newRow("a new file written beside it") << "write";
    }

    void folderKeptForAFileNeverSynced()
    {
        QFETCH(QString, later);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("A/")).synced(QStringLiteral("A/d/")).synced(QStringLiteral("A/d/f.txt"), "f");
        s.removeServer(QStringLiteral("A/d/")).localFile(QStringLiteral("A/d/desktop.ini"), "ini");

        SyncEngine engine(s.account(), s.localRoot(), s.options(), QStringLiteral("/"), &s.journal());
        const auto first = s.sync(engine);
        QVERIFY2(first.success, qPrintable(first.errors.join(QLatin1Char('\n'))));
        QCOMPARE(s.localTree(),
            QStringList({ QStringLiteral("A/"), QStringLiteral("A/d/"), QStringLiteral("A/d/desktop.ini 3") }));

        if (later == QLatin1String("remove"))
            s.removeLocal(QStringLiteral("A/d/desktop.ini"));
        else if (later == QLatin1String("write"))
            s.localFile(QStringLiteral("A/d/new.txt"), "new");
        for (int run = 0; run < 3; ++run) {
            const auto done = s.sync(engine);
            QVERIFY2(done.success, qPrintable(done.errors.join(QLatin1Char('\n'))));
        }
        QCOMPARE(s.pending(), QStringList());
        QMap<QString, QByteArray> onServer;
        if (later.isEmpty()) {
            QCOMPARE(s.localTree(),
                QStringList({ QStringLiteral("A/"), QStringLiteral("A/d/"), QStringLiteral("A/d/desktop.ini 3") }));
        } else if (later == QLatin1String("remove")) {
            QCOMPARE(s.localTree(), QStringList({ QStringLiteral("A/") }));
            QCOMPARE(s.journalRows().size(), 1);
        } else {
            onServer.insert(QStringLiteral("A/d/new.txt"), "new");
            QVERIFY(s.localTree().contains(QStringLiteral("A/d/new.txt 3")));
        }
        QCOMPARE(contents(s.server().localPath(s.serverItem(QString()))), onServer);

        // Nothing left to do.
        const auto quiet = s.sync(engine);
        QVERIFY(quiet.success);
        QCOMPARE(quiet.propagated, QStringList());
    }

    // A local folder new where the server has a file the journal lost: its folder above is taken
    // from the journal, so only the MKCOL finds the file. That folder is listed again, and once the
    // error's back-off is over the two meet as a conflict instead of failing every run.
    void folderMadeWhereTheServerHasAFileNotRecorded()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("A/")).synced(QStringLiteral("A/x.txt"), "the server's file");
        QVERIFY(s.journal().deleteFileRecord(QStringLiteral("A/x.txt")));
        s.removeLocal(QStringLiteral("A/x.txt")).localFile(QStringLiteral("A/x.txt/f.md"), "new");

        SyncEngine engine(s.account(), s.localRoot(), s.options(), QStringLiteral("/"), &s.journal());
        const auto first = s.sync(engine);
        QVERIFY(first.finished && !first.success);
        s.journal().wipeErrorBlacklist();
        QVERIFY(s.sync(engine).finished);
        const auto local = contents(s.localRoot());
        QCOMPARE(local.value(QStringLiteral("A/x.txt")), QByteArray("the server's file"));
        QVERIFY2(local.keys().filter(QStringLiteral("conflicted copy")).filter(QStringLiteral("/f.md")).size() == 1,
            qPrintable(s.localTree().join(QLatin1Char('\n'))));
    }

    // A change of metadata only is stored at once and completed without the
    // propagator; a journal that refuses the record makes it an item error.
    void metadataOnlyUpdate_data()
    {
        QTest::addColumn<bool>("journalRefuses");
        QTest::newRow("stored") << false;
        QTest::newRow("journal refuses the record") << true;
    }

    void metadataOnlyUpdate()
    {
        QFETCH(bool, journalRefuses);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("a.txt"));
        const QByteArray serverId = s.server().fileId(s.serverItem(QStringLiteral("a.txt")));
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("a.txt"), &record));
        record._fileId = "other";
        QVERIFY(s.journal().setFileRecord(record));
        if (journalRefuses) {
            // The journal holds its file exclusively while open; the run opens it again.
            s.journal().close();
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(s.journal().databaseFilePath()));
            {
                SqlQuery trigger(db);
                QCOMPARE(trigger.prepare("CREATE TRIGGER refuse BEFORE INSERT ON metadata WHEN NEW.path = 'a.txt' "
                                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;"), 0);
                QVERIFY(trigger.exec());
            }
            db.close();
        }

        auto engine = s.engine();
        QList<ErrorCategory> categories;
        SyncFileItemPtr completed;
        QObject::connect(engine.get(), &SyncEngine::itemCompleted, engine.get(),
            [&](const SyncFileItemPtr &item, ErrorCategory category) {
                completed = item;
                categories << category;
            });
        const auto run = s.sync(*engine);
        QVERIFY(run.finished);
        QVERIFY(run.propagated.isEmpty());
        QCOMPARE(categories.size(), 1);
        QVERIFY(s.journal().getFileRecord(QStringLiteral("a.txt"), &record));
        if (journalRefuses) {
            QCOMPARE(categories.first(), ErrorCategory::GenericError);
            QCOMPARE(completed->_status, SyncFileItem::NormalError);
            QCOMPARE(completed->_instruction, TRELM_INSTRUCTION_ERROR);
            QCOMPARE(completed->_errorString, QStringLiteral("Could not set file record to local DB: a.txt"));
            QCOMPARE(record._fileId, QByteArray("other"));
        } else {
            QCOMPARE(categories.first(), ErrorCategory::NoError);
            QCOMPARE(record._fileId, serverId);
        }
    }

    void errorBlacklist_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<qint64>("mtime");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("noServerSpace");
        const qint64 m = SyncScenario::defaultMtime;
        QTest::newRow("active") << qint64(10) << m << "up.txt IGNORE Up File" << false;
        QTest::newRow("active, server out of space") << qint64(10) << m << "up.txt IGNORE Up File" << true;
        QTest::newRow("ends exactly now") << qint64(3600) << m << "up.txt NEW Up File" << false;
        QTest::newRow("file changed since") << qint64(10) << m + 5 << "up.txt NEW Up File" << false;
        QTest::newRow("unknown last mtime") << qint64(10) << qint64(0) << "up.txt NEW Up File" << false;
    }

    void errorBlacklist()
    {
        QFETCH(qint64, age);
        QFETCH(qint64, mtime);
        QFETCH(QString, expected);
        QFETCH(bool, noServerSpace);
        SyncScenario s;
        QVERIFY(s.start());
        s.localFile(QStringLiteral("up.txt"));
        if (noServerSpace) {
            // Two entries of the category: the run reports the lack of space once.
            s.localFile(QStringLiteral("up2.txt"));
            SyncJournalErrorBlacklistRecord second;
            second._file = QStringLiteral("up2.txt");
            second._lastTryModtime = SyncScenario::defaultMtime;
            second._lastTryTime = QDateTime::currentSecsSinceEpoch();
            second._ignoreDuration = 3600;
            second._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
            QVERIFY(s.journal().setErrorBlacklistEntry(second));
        }
        SyncJournalErrorBlacklistRecord entry;
        entry._file = QStringLiteral("up.txt");
        entry._errorString = QStringLiteral("Server said no");
        entry._retryCount = 1;
        entry._lastTryModtime = mtime;
        entry._lastTryEtag = "e1";
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch() - age;
        entry._ignoreDuration = 3600;
        if (noServerSpace)
            entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
        QVERIFY(s.journal().setErrorBlacklistEntry(entry));

        SyncFileItemPtr seen;
        auto engine = s.engine();
        QObject::connect(engine.get(), &SyncEngine::aboutToPropagate, engine.get(),
            [&seen](SyncFileItemVector &items) { seen = items.value(0); });
        const auto run = s.sync(*engine);
        QCOMPARE(run.propagated.value(0), expected);
        QCOMPARE(run.errors, noServerSpace ? QStringList(QStringLiteral("There is insufficient space available on the server for some uploads."))
                                           : QStringList());
        QVERIFY(seen);
        if (seen->_instruction == TRELM_INSTRUCTION_IGNORE) {
            QCOMPARE(seen->_status, SyncFileItem::BlacklistedError);
            QVERIFY(seen->_errorString.startsWith(QStringLiteral("Server said no (skipped due to earlier error, trying again in")));
        }
        // An entry survives only while the run still meets its path.
        QVERIFY(s.journal().errorBlacklistEntry(QStringLiteral("up.txt")).isValid());
    }

    // After the run the conflict records follow the conflict copies on disk.
    void conflictRecords()
    {
        SyncScenario s;
        QVERIFY(s.start());
        const QString copy = QStringLiteral("d/a (conflicted copy 2024-01-01 120000).txt");
        s.synced(QStringLiteral("d/")).synced(QStringLiteral("d/a.txt")).localFile(copy);
        ConflictRecord stale;
        stale.path = "gone (conflicted copy 2024-01-01 120000).txt";
        stale.basePath = "gone.txt";
        s.journal().setConflictRecord(stale);

        const auto run = s.sync();
        QVERIFY(run.finished);
        QVERIFY(!s.journal().conflictRecord(stale.path).isValid());
        const ConflictRecord record = s.journal().conflictRecord(copy.toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record.basePath, QByteArray("d/a.txt"));
        SyncJournalFileRecord base;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("d/a.txt"), &base));
        QCOMPARE(record.baseFileId, base._fileId);
    }

    // Rows that no folder row leads to are dropped before discovery can take them for synced
    // files, unless their folder is still on disk (its own row may not be written yet).
    void staleFileRecords()
    {
        SyncScenario s;
        QVERIFY(s.start());
        const auto row = [](const QString &path) {
            SyncJournalFileRecord record;
            record._path = path.toUtf8();
            record._type = ItemTypeFile;
            record._etag = "old";
            record._fileId = "00000001ocid";
            record._modtime = SyncScenario::defaultMtime;
            return record;
        };
        // Below a file that replaced a folder.
        s.synced(QStringLiteral("f.txt"));
        QVERIFY(s.journal().setFileRecord(row(QStringLiteral("f.txt/old"))));
        // Below the old path of a moved folder, which the server has again: its file is no deletion.
        s.serverDir(QStringLiteral("gone/"))
            .serverFile(QStringLiteral("gone/x"))
            .recordSynced(QStringLiteral("gone/x"));
        // Below a folder on both sides that has no row yet.
        s.localDir(QStringLiteral("new/")).serverDir(QStringLiteral("new/"));
        s.localFile(QStringLiteral("new/y")).serverFile(QStringLiteral("new/y")).recordSynced(QStringLiteral("new/y"));

        const auto run = s.sync();
        QVERIFY(run.finished);
        QVERIFY2(run.propagated.contains(QStringLiteral("gone/x NEW Down File")),
            qPrintable(run.propagated.join(QLatin1Char(','))));
        const QString rows = s.journalRows().join(QLatin1Char(','));
        QVERIFY2(
            !rows.contains(QStringLiteral("f.txt/old")) && !rows.contains(QStringLiteral("gone/x")), qPrintable(rows));
        QVERIFY2(rows.contains(QStringLiteral("new/y ")), qPrintable(rows));
    }

    // Wiping virtual files drops their records only; a local file that is not a
    // dehydrated placeholder stays, plain records stay.
    void wipeVirtualFiles()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("plain.txt")).synced(QStringLiteral("virtual.txt"));
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("virtual.txt"), &record));
        record._type = ItemTypeVirtualFile;
        QVERIFY(s.journal().setFileRecord(record));
        const QStringList before = s.localTree();

        VfsOff vfs;
        SyncEngine::wipeVirtualFiles(s.localRoot(), s.journal(), vfs);
        QVERIFY(!s.journal().getFileRecord(QStringLiteral("virtual.txt"), &record) || !record.isValid());
        QVERIFY(s.journal().getFileRecord(QStringLiteral("plain.txt"), &record) && record.isValid());
        QCOMPARE(s.localTree(), before);
    }

    void localDiscoveryPaths_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("discover");
        const QStringList listed { QStringLiteral("a/b"), QStringLiteral("a/b/c"), QStringLiteral("a/b.x"), QStringLiteral("e/") };
        QTest::newRow("root") << listed << "" << true;
        QTest::newRow("listed") << listed << "a/b" << true;
        QTest::newRow("ancestor") << listed << "a" << true;
        QTest::newRow("inside listed") << listed << "a/b/z" << true;
        QTest::newRow("inside slash entry") << listed << "e/f" << true;
        QTest::newRow("sibling with same start") << listed << "a/bc" << false;
        QTest::newRow("unrelated") << listed << "q" << false;
    }

    void localDiscoveryPaths()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, path);
        QFETCH(bool, discover);
        SyncScenario s;
        QVERIFY(s.start());
        auto engine = s.engine();
        engine->setLocalDiscoveryOptions(LocalDiscoveryStyle::DatabaseAndFilesystem, std::set<QString>(paths.begin(), paths.end()));
        // Entries inside another one, also after a dot, are dropped.
        QCOMPARE(QStringList(engine->_localDiscoveryPaths.begin(), engine->_localDiscoveryPaths.end()),
            QStringList({ QStringLiteral("a/b"), QStringLiteral("e/") }));
        QCOMPARE(engine->shouldDiscoverLocally(path), discover);
        engine->setLocalDiscoveryOptions(LocalDiscoveryStyle::FilesystemOnly);
        QVERIFY(engine->shouldDiscoverLocally(path));
    }

    void delayedSyncBuckets()
    {
        SyncScenario s;
        QVERIFY(s.start());
        auto engine = s.engine();
        auto phase = std::make_unique<DiscoveryPhase>();
        engine->_discoveryPhase = phase.get();
        phase->_delayedSyncPaths = { { QStringLiteral("a"), 30 }, { QStringLiteral("b"), 59 }, { QStringLiteral("c"), 60 } };
        auto buckets = engine->groupNeededScheduledSyncRuns(60);
        QCOMPARE(buckets.size(), 2);
        QCOMPARE(buckets.value(0).scheduledSyncTimerSecs, 59);
        QStringList firstBucket = buckets.value(0).files;
        firstBucket.sort();
        QCOMPARE(firstBucket, QStringList({ QStringLiteral("a"), QStringLiteral("b") }));
        QCOMPARE(buckets.value(1).files, QStringList(QStringLiteral("c")));

        // A path already covered by a longer timer is skipped.
        auto longTimer = QSharedPointer<SyncEngine::ScheduledSyncTimer>::create();
        longTimer->setInterval(120000);
        engine->_delayedSyncTimerOfPath.insert(QStringLiteral("x"), longTimer);
        phase->_delayedSyncPaths = { { QStringLiteral("x"), 90 } };
        QVERIFY(engine->groupNeededScheduledSyncRuns(60).isEmpty());

        // Nearby timers: reused within ±30 s (excluded), moved later when they would fire early.
        struct Case { int remainingSecs; qint64 wanted; bool reused; int afterSecs; };
        const Case cases[] = { { 50, 70, true, 70 }, { 95, 70, true, 95 }, { 101, 70, false, 0 }, { 40, 70, false, 0 } };
        for (const Case &c : cases) {
            engine->_scheduledSyncTimers.clear();
            auto timer = QSharedPointer<SyncEngine::ScheduledSyncTimer>::create();
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            timer->start(c.remainingSecs * 1000);
            engine->_scheduledSyncTimers.append(timer);
            const auto found = engine->nearbyScheduledSyncTimer(c.wanted, 60);
            QVERIFY2(bool(found) == c.reused, qPrintable(QStringLiteral("%1 s left").arg(c.remainingSecs)));
            if (c.reused)
                QVERIFY(qAbs(found->remainingTime() - c.afterSecs * 1000) < 1000);
        }
        auto stopped = QSharedPointer<SyncEngine::ScheduledSyncTimer>::create();
        engine->_scheduledSyncTimers = { stopped };
        QVERIFY(!engine->nearbyScheduledSyncTimer(10, 60));

        // Unscheduling the last file of a timer stops and drops it.
        engine->_scheduledSyncTimers.clear();
        engine->_delayedSyncTimerOfPath.clear();
        phase->_delayedSyncPaths = { { QStringLiteral("a"), 30 } };
        engine->slotScheduleFilesDelayedSync();
        QCOMPARE(engine->_scheduledSyncTimers.size(), 1);
        QVERIFY(engine->_scheduledSyncTimers.first()->isActive());
        phase->_delayedSyncCancelPaths = { QStringLiteral("a") };
        engine->slotUnscheduleFilesDelayedSync();
        QVERIFY(engine->_scheduledSyncTimers.isEmpty());
        engine->_discoveryPhase = nullptr;
    }

    void touchedFiles()
    {
        SyncScenario s;
        QVERIFY(s.start());
        auto engine = s.engine();
        engine->slotAddTouchedFile(QStringLiteral("/x/./a.txt"));
        QVERIFY(engine->wasFileTouched(QStringLiteral("/x/a.txt")));
        QVERIFY(!engine->wasFileTouched(QStringLiteral("/x/./a.txt")));
        QVERIFY(!engine->wasFileTouched(QStringLiteral("/x/A.txt")));
        engine->slotClearTouchedFiles();
        QVERIFY(!engine->wasFileTouched(QStringLiteral("/x/a.txt")));
    }

    void statusAnnouncedUpTheAncestors()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("a/")).synced(QStringLiteral("a/b/")).localFile(QStringLiteral("a/b/new.txt"));
        s.localFile(QStringLiteral("a/bad.txt"));
        s.propagationOutcome = [](const SyncFileItem &item) {
            return item._file == QLatin1String("a/bad.txt") ? SyncFileItem::NormalError : SyncFileItem::Success;
        };
        auto engine = s.engine();
        const QString root = s.localRoot();
        QStringList announced;
        QObject::connect(&engine->syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, engine.get(),
            [&](const QString &path, SyncFileStatus status) {
                announced << path.mid(root.size() - 1) + QLatin1Char(' ') + status.toSocketAPIString();
            });
        QObject::connect(engine.get(), &SyncEngine::started, engine.get(), [&announced] { announced << QStringLiteral("--"); });
        const auto run = s.sync(*engine);
        QVERIFY(run.finished);
        // Before propagation starts, the first propagated item below a folder marks
        // every ancestor as syncing, once, from the item upwards; the start of the
        // run announces the sync folder again.
        QCOMPARE(announced.mid(0, announced.indexOf(QStringLiteral("--"))),
            QStringList({ QStringLiteral("/a/b/new.txt SYNC"), QStringLiteral("/a/b SYNC"), QStringLiteral("/a SYNC"),
                QStringLiteral(" SYNC"), QStringLiteral("/a/bad.txt SYNC"), QStringLiteral(" SYNC") }));
        // After the run an error below a folder shows as a warning on its ancestors.
        auto &tracker = engine->syncFileStatusTracker();
        QCOMPARE(tracker.fileStatus(QStringLiteral("a/bad.txt")).tag(), SyncFileStatus::StatusError);
        QCOMPARE(tracker.fileStatus(QStringLiteral("a")).tag(), SyncFileStatus::StatusWarning);
        QCOMPARE(tracker.fileStatus(QString()).tag(), SyncFileStatus::StatusWarning);
        QCOMPARE(tracker.fileStatus(QStringLiteral("a/b")).tag(), SyncFileStatus::StatusUpToDate);
    }

    // Only partial downloads of our own name, a day old, that no record names go.
    void orphanedDownloads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("ageHours");
        QTest::addColumn<bool>("named");
        QTest::addColumn<bool>("removed");
        QTest::newRow("a day old") << ".a.txt.~1f" << 25 << false << true;
        QTest::newRow("in a folder") << "sub/.b.bin.~abc12345" << 48 << false << true;
        QTest::newRow("recent") << ".c.txt.~2e" << 23 << false << false;
        QTest::newRow("named by a record") << ".d.txt.~3d" << 48 << true << false;
        QTest::newRow("not our name") << ".notes.~draft" << 48 << false << false;
        QTest::newRow("no leading dot") << "e.txt.~4c" << 48 << false << false;
        QTest::newRow("too many digits") << ".f.txt.~123456789" << 48 << false << false;
    }
    void orphanedDownloads()
    {
        QFETCH(QString, path);
        QFETCH(int, ageHours);
        QFETCH(bool, named);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const QString root = dir.path() + QLatin1Char('/');
        SyncJournalDb journal(root + QStringLiteral(".sync_test.db"));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QVERIFY(QDir().mkpath(QFileInfo(root + path).path()));
        QFile file(root + path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("part") == 4 && file.flush());
        QVERIFY(file.setFileTime(now.addSecs(-ageHours * 3600), QFileDevice::FileModificationTime));
        file.close();
        QSet<QString> resumable;
        if (named) {
            SyncJournalDb::DownloadInfo info;
            info._tmpfile = path;
            info._etag = "etag";
            info._valid = true;
            journal.setDownloadInfo(QStringLiteral("target.txt"), info);
            resumable.insert(QStringLiteral("target.txt"));
        }

        const QStringList gone = removeOrphanedDownloads(journal, root, resumable, now);
        QCOMPARE(gone, removed ? QStringList(path) : QStringList());
        QCOMPARE(QFileInfo::exists(root + path), !removed);
    }

    // The walk runs once a day per journal.
    void orphanedDownloadsLookedForOnceADay()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QLatin1Char('/');
        SyncJournalDb journal(root + QStringLiteral(".sync_test.db"));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QVERIFY(removeOrphanedDownloads(journal, root, {}, now).isEmpty());
        QFile file(root + QStringLiteral(".a.txt.~1f"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.setFileTime(now.addDays(-2), QFileDevice::FileModificationTime));
        file.close();
        QVERIFY(removeOrphanedDownloads(journal, root, {}, now.addSecs(23 * 3600)).isEmpty());
        QCOMPARE(removeOrphanedDownloads(journal, root, {}, now.addSecs(24 * 3600)),
            QStringList(QStringLiteral(".a.txt.~1f")));
    }
};

} // namespace TWC

QTEST_GUILESS_MAIN(TWC::TestSyncEngine)
#include "tst_syncengine.moc"
