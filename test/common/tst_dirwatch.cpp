// Change notifications of a folder tree on inotify: what one wait reports for
// each kind of change, new folders, renames, a full watch table, an overflowing
// queue and a stop from another thread.
#include "platform/dirwatch.h"
#include "testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace TWC;
using namespace TWC::Platform::DirWatch;

namespace {

// Stops the watch after a while, so a missing notification fails the test
// instead of hanging it.
class Watchdog {
public:
    // Calls stop() on the watch unless the watchdog is destroyed within the given time, so the
    // watch must outlive it. The predicate keeps a spurious wakeup from counting as the end, and a
    // flag set before the wait begins is still seen.
    explicit Watchdog(TreeWatch *watch, int ms = 10000)
        : _thread([this, watch, ms] {
            std::unique_lock lock(_mutex);
            if (!_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return _done; }))
                watch->stop();
        })
    {
    }
    ~Watchdog()
    {
        {
            // The inner scope frees the mutex before join(); the thread needs it to leave
            // wait_for(), so joining with it held would deadlock.
            std::lock_guard lock(_mutex);
            _done = true;
        }
        _cv.notify_all();
        _thread.join();
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _done = false;
    // Declared last on purpose: members are initialised in declaration order, and the thread uses
    // the mutex, the condition variable and the flag as soon as it starts.
    std::thread _thread;
};

// Waits until every path of `expected` was reported; the paths seen.
QSet<QString> collectUntil(TreeWatch *watch, const QSet<QString> &expected, bool *overflow = nullptr)
{
    // One time limit covers the whole loop, not each wait.
    Watchdog dog(watch);
    QSet<QString> seen;
    TreeWatch::Batch batch;
    // With `overflow` given, the loop also runs until a batch reports one, so the caller must set
    // it to false first. With an empty `expected`, the overflow alone ends it.
    while (!seen.contains(expected) || (overflow && !*overflow)) {
        // A stop by the watchdog ends up here and returns what was seen so far; callers therefore
        // check the result again.
        if (watch->wait(&batch) != TreeWatch::Wait::Changes)
            break;
        seen.unite(QSet<QString>(batch.paths.cbegin(), batch.paths.cend()));
        if (overflow)
            *overflow = *overflow || batch.overflow;
    }
    return seen;
}

bool mkdir(const QString &path)
{
    return QDir().mkpath(path);
}

} // namespace

// init() rebuilds the same tree for each test: a.txt and old/inner/f.txt below root, and
// outside/sub/g.txt beside it, from where a folder can be moved in. Root, old and old/inner are
// the three folders that the watch counts start from.
class TestDirWatch : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString root() const { return _dir.path() + QStringLiteral("/root"); }
    QString at(const QString &rel) const { return root() + QLatin1Char('/') + rel; }

private slots:
    void init()
    {
        QVERIFY(QDir(root()).removeRecursively());
        QVERIFY(mkdir(at(QStringLiteral("old/inner"))));
        QVERIFY(TestFiles::writeFile(at(QStringLiteral("a.txt"))));
        QVERIFY(TestFiles::writeFile(at(QStringLiteral("old/inner/f.txt"))));
        QVERIFY(mkdir(_dir.path() + QStringLiteral("/outside/sub")));
        QVERIFY(TestFiles::writeFile(_dir.path() + QStringLiteral("/outside/sub/g.txt")));
        // Undoes the limit that fullWatchTableLeavesTreeIncomplete() sets, which would otherwise
        // reach later tests.
        setWatchLimitForTest(-1);
    }

    void reports_data()
    {
        // A change is a list of steps separated by "; ", each a verb and its paths. Paths are
        // relative to root, except the source of mvin and the target of mvout, which lie beside
        // it.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("file written") << "write a.txt" << QStringList { "a.txt" };
        QTest::newRow("file created in a folder below")
            << "write old/inner/new.txt" << QStringList { "old/inner/new.txt" };
        QTest::newRow("file removed") << "rm a.txt" << QStringList { "a.txt" };
        QTest::newRow("file renamed: both names") << "mv a.txt b.txt" << QStringList { "a.txt", "b.txt" };
        QTest::newRow("folder renamed, then a file in it under its new name")
            << "mv old new; write new/inner/h.txt" << QStringList { "old", "new", "new/inner/h.txt" };
        QTest::newRow("new folder with files made before its watch")
            << "mkdir n/m; write n/m/x.txt; write n/y.txt" << QStringList { "n", "n/m", "n/m/x.txt", "n/y.txt" };
        QTest::newRow("folder moved in, with what it holds")
            << "mvin outside in" << QStringList { "in", "in/sub", "in/sub/g.txt" };
        QTest::newRow("folder moved out") << "mvout old gone" << QStringList { "old" };
    }

    void reports()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, expected);
        TreeWatch watch(root());
        QString error, incomplete;
        QVERIFY2(watch.arm(&error, &incomplete), qPrintable(error));
        QVERIFY(incomplete.isEmpty());
        QCOMPARE(watch.watchCount(), 3);

        // All steps run before the first wait, so their events are read late. In "mkdir n/m; write
        // n/m/x.txt" the file exists before n/m can be watched, and must be found by looking into
        // the new folder.
        for (const QString &step : change.split(QStringLiteral("; "))) {
            const QStringList w = step.split(QLatin1Char(' '));
            if (w[0] == QLatin1String("write")) {
                QVERIFY(TestFiles::writeFile(at(w[1]), "changed"));
            } else if (w[0] == QLatin1String("rm")) {
                QVERIFY(QFile::remove(at(w[1])));
            } else if (w[0] == QLatin1String("mv")) {
                QVERIFY(QFile::rename(at(w[1]), at(w[2])));
            } else if (w[0] == QLatin1String("mkdir")) {
                QVERIFY(mkdir(at(w[1])));
            } else if (w[0] == QLatin1String("mvin")) {
                QVERIFY(QFile::rename(_dir.path() + QLatin1Char('/') + w[1], at(w[2])));
            } else if (w[0] == QLatin1String("mvout")) {
                QVERIFY(QFile::rename(at(w[1]), _dir.path() + QLatin1Char('/') + w[2]));
            }
        }
        QSet<QString> want;
        for (const QString &rel : expected)
            want.insert(at(rel));
        // The wanted paths must be among those seen; further ones are allowed, so a test does not
        // depend on extra reports.
        const QSet<QString> seen = collectUntil(&watch, want);
        QVERIFY2(seen.contains(want), qPrintable(QStringList(seen.cbegin(), seen.cend()).join(", ")));

        // Of the three watches only root's is left once old and old/inner have moved out.
        if (change.startsWith(QLatin1String("mvout"))) {
            // The moved-out folders are no longer watched: their changes are not ours.
            QCOMPARE(watch.watchCount(), 1);
        }
    }

    void linksAreNotFollowed()
    {
        // The link leads back to root, so a walk that followed it would go round in circles.
        QVERIFY(QFile::link(root(), at(QStringLiteral("old/loop"))));
        TreeWatch watch(root());
        QString error, incomplete;
        QVERIFY(watch.arm(&error, &incomplete));
        QCOMPARE(watch.watchCount(), 3);
        // A folder made with a link to its ancestor inside is watched once.
        QVERIFY(mkdir(at(QStringLiteral("n"))));
        QVERIFY(QFile::link(root(), at(QStringLiteral("n/up"))));
        const QSet<QString> seen = collectUntil(&watch, { at(QStringLiteral("n")), at(QStringLiteral("n/up")) });
        QVERIFY(seen.contains(at(QStringLiteral("n/up"))));
        // The three folders from init() and n make four; the link n/up adds none.
        QCOMPARE(watch.watchCount(), 4);
    }

    void fullWatchTableLeavesTreeIncomplete()
    {
        // Two watches for three folders: arm() still succeeds, and the gap is told only through
        // `incomplete`.
        setWatchLimitForTest(2);
        TreeWatch watch(root());
        QString error, incomplete;
        QVERIFY(watch.arm(&error, &incomplete));
        QVERIFY(incomplete.contains(QLatin1String("full")));
        QCOMPARE(watch.watchCount(), 2);

        // A second arm() on the same object adds the watch that was missing. The limit is then
        // used up, so the folder n made below cannot get one.
        setWatchLimitForTest(3);
        QString again;
        QVERIFY(watch.arm(&error, &again));
        QVERIFY(again.isEmpty());
        // A new folder that cannot be watched is reported, and so is the gap.
        QVERIFY(mkdir(at(QStringLiteral("n"))));
        Watchdog dog(&watch);
        TreeWatch::Batch batch;
        QCOMPARE(watch.wait(&batch), TreeWatch::Wait::Changes);
        QVERIFY(batch.paths.contains(at(QStringLiteral("n"))));
        QVERIFY(batch.incomplete.contains(at(QStringLiteral("n"))));
    }

    void missingRootIsAnError()
    {
        TreeWatch watch(root() + QStringLiteral("/nothing"));
        QString error, incomplete;
        // Without its root the watch cannot work at all, so this is a failure, unlike a full
        // table.
        QVERIFY(!watch.arm(&error, &incomplete));
        QVERIFY(!error.isEmpty());
    }

    void overflowIsReportedAndWatchesAreCompleted()
    {
        QVERIFY(mkdir(at(QStringLiteral("many"))));
        TreeWatch watch(root());
        QString error, incomplete;
        QVERIFY(watch.arm(&error, &incomplete));
        // More events than the kernel queues (16384 by default) while nobody reads.
        for (int i = 0; i < 12000; ++i)
            QVERIFY(TestFiles::writeFile(at(QStringLiteral("many/f%1").arg(i))));
        // Made last, when the queue should already be full, so that its own event is lost and only
        // a new look at the tree can find it.
        QVERIFY(mkdir(at(QStringLiteral("many/late"))));
        bool overflow = false;
        // Nothing is expected by name, since which events were dropped is not known. The five
        // watches afterwards are root, old, old/inner, many and many/late.
        collectUntil(&watch, {}, &overflow);
        QVERIFY(overflow);
        // The folders made meanwhile are watched again.
        QCOMPARE(watch.watchCount(), 5);
        // A change inside the late folder shows that its watch really delivers, beyond being
        // counted.
        QVERIFY(TestFiles::writeFile(at(QStringLiteral("many/late/z.txt"))));
        const QSet<QString> seen = collectUntil(&watch, { at(QStringLiteral("many/late/z.txt")) });
        QVERIFY(seen.contains(at(QStringLiteral("many/late/z.txt"))));
    }

    void stopWakesAWaitPromptly()
    {
        TreeWatch watch(root());
        QString error, incomplete;
        QVERIFY(watch.arm(&error, &incomplete));
        std::atomic<int> result { -1 };
        QElapsedTimer timer;
        timer.start();
        std::thread waiter([&] {
            TreeWatch::Batch batch;
            result = static_cast<int>(watch.wait(&batch));
        });
        // Gives the other thread time to enter wait(), so that stop() has to wake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        watch.stop();
        waiter.join();
        QCOMPARE(result.load(), static_cast<int>(TreeWatch::Wait::Stopped));
        // The limit includes the 50 ms sleep above.
        QVERIFY(timer.elapsed() < 1000);
    }
};

QTEST_GUILESS_MAIN(TestDirWatch)
#include "tst_dirwatch.moc"
