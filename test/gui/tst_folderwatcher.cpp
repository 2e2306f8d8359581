// The folder watcher: its reports, lock files and self-test driven through a
// backend the test controls, and the same against real notifications.
#include "folders/folderwatcher.h"
#include "testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// Tests emit the inherited signals on this object directly, so reports come exactly when a test
// wants them and without touching the file system. Readiness is the one step that needs a method
// of its own.
class FakeBackend : public FolderWatcherBackend {
    Q_OBJECT
public:
    void makeReady() { setReady(); }
};

// Gathers the first argument of each recorded signal. Order and repeats are lost in the set, so a
// test that cares about duplicates must also compare the spy's size.
QSet<QString> reported(const QSignalSpy &spy)
{
    QSet<QString> paths;
    for (const auto &args : spy)
        paths.insert(args.at(0).toString());
    return paths;
}

// With no signal recorded this gives an empty set, so the comparison fails cleanly where first()
// on an empty list would assert.
QSet<QString> firstSet(const QSignalSpy &spy)
{
    return spy.isEmpty() ? QSet<QString>() : spy.first().at(0).value<QSet<QString>>();
}

} // namespace

class TestFolderWatcher : public QObject {
    Q_OBJECT

private:
    // One folder serves all tests; init() empties it before each test function and each data row.
    QTemporaryDir _dir;
    QString at(const QString &rel) const { return _dir.path() + QLatin1Char('/') + rel; }

    // A watcher on the temporary folder with a fake backend it owns.
    FakeBackend *watchWithFake(FolderWatcher *watcher)
    {
        // The raw pointer has to be taken before the move, which leaves `backend` null. It does
        // not own the fake and must not be used once the watcher is gone.
        auto backend = std::make_unique<FakeBackend>();
        FakeBackend *fake = backend.get();
        watcher->init(_dir.path(), std::move(backend));
        return fake;
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        // Hidden is needed because the lock files and the self-test file start with a dot and
        // would otherwise survive into the next test.
        for (const QString &name :
            QDir(_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            const QFileInfo info(at(name));
            // isDir() follows links, so a link to a folder is told apart here and removed as a
            // file, leaving its target alone.
            if (info.isDir() && !info.isSymLink())
                QVERIFY(QDir(at(name)).removeRecursively());
            else
                QVERIFY(QFile::remove(at(name)));
        }
    }

    void aNewFolderIsExpandedWithoutHiddenEntriesNorLinks()
    {
        QVERIFY(TestFiles::writeFile(at("d/x.txt")));
        QVERIFY(TestFiles::writeFile(at("d/.hidden")));
        QVERIFY(TestFiles::writeFile(at("d/sub/y.txt")));
        QVERIFY(TestFiles::writeFile(at("d/sub/.h/z.txt")));
        // A link to an ancestor is reported but not entered.
        QVERIFY(QFile::link(_dir.path(), at("d/sub/up")));
        FolderWatcher watcher;
        FakeBackend *fake = watchWithFake(&watcher);
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        // A single report for the folder has to yield all five expected paths before emit returns,
        // as nothing waits for them.
        emit fake->changed(at("d"));
        const QSet<QString> expected { at("d"), at("d/x.txt"), at("d/sub"), at("d/sub/y.txt"), at("d/sub/up") };
        QCOMPARE(reported(changed), expected);
        // The set above would hide a path reported twice; the count shows that each came once.
        QCOMPARE(changed.size(), expected.size());
    }

    void theSameReportWithinASecondIsDropped()
    {
        QVERIFY(TestFiles::writeFile(at("a.txt")));
        FolderWatcher watcher;
        FakeBackend *fake = watchWithFake(&watcher);
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        emit fake->changed(at("a.txt"));
        emit fake->changed(at("a.txt"));
        QCOMPARE(changed.size(), 1);
        // A report is held only against the one just before it: "b.txt" passes as the second
        // signal, and "a.txt" then passes again as the third although less than a second has gone
        // by.
        emit fake->changed(at("b.txt"));
        emit fake->changed(at("a.txt"));
        QCOMPARE(changed.size(), 3);
        // The last report was "a.txt" as well, so only the elapsed second lets the next one
        // through.
        QTest::qWait(1100);
        emit fake->changed(at("a.txt"));
        QCOMPARE(changed.size(), 4);
    }

    void lockFilesAreDebounced()
    {
        QVERIFY(TestFiles::writeFile(at("doc.odt")));
        const QString lock = at(".~lock.doc.odt#");
        FolderWatcher watcher;
        FakeBackend *fake = watchWithFake(&watcher);
        QSignalSpy imposed(&watcher, &FolderWatcher::filesLockImposed);
        QSignalSpy found(&watcher, &FolderWatcher::lockedFilesFound);
        QSignalSpy released(&watcher, &FolderWatcher::filesLockReleased);
        QVERIFY(TestFiles::writeFile(lock));
        emit fake->changed(lock);
        // The lock must not be announced at once: after 300 ms there is still no signal, and the
        // check below then polls until it comes.
        QTest::qWait(300);
        QVERIFY(imposed.isEmpty());
        QTRY_COMPARE(imposed.size(), 1);
        // The signals carry the path of the document, not of its lock file: ".~lock.doc.odt#"
        // gives "doc.odt".
        QCOMPARE(firstSet(imposed), QSet<QString> { at("doc.odt") });
        QCOMPARE(found.size(), 1);
        QCOMPARE(firstSet(found), QSet<QString> { at("doc.odt") });

        // Without file locking on the account an unlock is no news.
        QVERIFY(QFile::remove(lock));
        emit fake->changed(lock);
        QTest::qWait(700);
        QVERIFY(released.isEmpty());
        QCOMPARE(imposed.size(), 1);
    }

    void selfTest_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("fileThere");
        QTest::addColumn<bool>("reportArrives");
        QTest::addColumn<bool>("unreliable");
        // Only a watcher that is ready and gets no report is given a bad verdict. In the last row
        // the test has not begun, so the missing report counts for nothing.
        QTest::newRow("no report: unreliable") << true << false << false << true;
        QTest::newRow("report: reliable") << true << false << true << false;
        QTest::newRow("file there, report: reliable") << true << true << true << false;
        QTest::newRow("never ready: waits, no verdict") << false << false << false << false;
    }

    void selfTest()
    {
        QFETCH(bool, ready);
        QFETCH(bool, fileThere);
        QFETCH(bool, reportArrives);
        QFETCH(bool, unreliable);
        const QString testFile = at(".quillmeresync.log");
        // A time well in the past tells a step of one second from a file written anew, which would
        // carry the current time.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-100);
        if (fileThere) {
            QVERIFY(TestFiles::writeFile(testFile, QByteArray()));
            QVERIFY(TestFiles::setModificationTime(testFile, before));
        }
        FolderWatcher watcher;
        FakeBackend *fake = watchWithFake(&watcher);
        QSignalSpy becameUnreliable(&watcher, &FolderWatcher::becameUnreliable);
        if (ready)
            fake->makeReady();
        watcher.startNotificationTest(testFile);
        // A ready watcher creates the file during the call; one that is not ready leaves the
        // folder as it was.
        QCOMPARE(QFileInfo::exists(testFile), ready || fileThere);
        if (fileThere)
            QCOMPARE(QFileInfo(testFile).lastModified().toSecsSinceEpoch(), before.toSecsSinceEpoch() + 1);
        if (reportArrives)
            emit fake->changed(testFile);
        // The verdict comes from a timeout, so the rows that expect none must wait just as long.
        QTest::qWait(5300);
        QCOMPARE(becameUnreliable.size(), unreliable ? 1 : 0);
        QCOMPARE(watcher.isReliable(), !unreliable);
        if (unreliable)
            QCOMPARE(becameUnreliable.first().at(0).toString(), "The watcher did not receive a test notification.");
    }

    void lostAndUnwatchedChanges()
    {
        FolderWatcher watcher;
        FakeBackend *fake = watchWithFake(&watcher);
        QSignalSpy lost(&watcher, &FolderWatcher::lostChanges);
        QSignalSpy becameUnreliable(&watcher, &FolderWatcher::becameUnreliable);
        emit fake->lostChanges();
        QCOMPARE(lost.size(), 1);
        QVERIFY(watcher.isReliable());
        // Folders that cannot be watched: from now on only full scans are trusted.
        emit fake->watchIncomplete(QStringLiteral("table full"));
        emit fake->watchIncomplete(QStringLiteral("table full"));
        // One from the direct signal and one for each watchIncomplete make three, while
        // becameUnreliable is sent only on the first loss of reliability.
        QCOMPARE(lost.size(), 3);
        QCOMPARE(becameUnreliable.size(), 1);
        QVERIFY(!watcher.isReliable());
    }

    void realNotifications()
    {
        QVERIFY(TestFiles::writeFile(at("doc.odt")));
        FolderWatcher watcher;
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        QSignalSpy imposed(&watcher, &FolderWatcher::filesLockImposed);
        QSignalSpy becameUnreliable(&watcher, &FolderWatcher::becameUnreliable);
        watcher.init(_dir.path());
        const QString testFile = at(".quillmeresync.log");
        watcher.startNotificationTest(testFile);
        // Seeing the self-test file reported also proves that notifications are running before the
        // changes below are made.
        QTRY_VERIFY_WITH_TIMEOUT(reported(changed).contains(testFile), 5000);

        // A folder made with files and a subfolder in one go.
        QVERIFY(TestFiles::writeFile(at("n/m/x.txt")));
        QVERIFY(TestFiles::writeFile(at("n/y.txt")));
        const QSet<QString> expected { at("n"), at("n/m"), at("n/m/x.txt"), at("n/y.txt") };
        // Real notifications may bring further paths, so the expected ones need only be among
        // those reported.
        QTRY_VERIFY_WITH_TIMEOUT(reported(changed).contains(expected), 5000);

        QVERIFY(QFile::rename(at("n/y.txt"), at("n/z.txt")));
        QTRY_VERIFY_WITH_TIMEOUT(reported(changed).contains(at("n/z.txt")), 5000);
        // No wait here: the old name must have been reported by the time the new one is.
        QVERIFY(reported(changed).contains(at("n/y.txt")));

        QVERIFY(TestFiles::writeFile(at(".~lock.doc.odt#")));
        QTRY_COMPARE_WITH_TIMEOUT(imposed.size(), 1, 5000);
        QCOMPARE(firstSet(imposed), QSet<QString> { at("doc.odt") });

        // Together with the time already spent, this outlasts the self-test, so a late bad verdict
        // would show.
        QTest::qWait(5000);
        QVERIFY(becameUnreliable.isEmpty());
        QVERIFY(watcher.isReliable());
    }

    void destructionReturnsPromptly()
    {
        auto watcher = std::make_unique<FolderWatcher>();
        QSignalSpy changed(watcher.get(), &FolderWatcher::pathChanged);
        watcher->init(_dir.path());
        watcher->startNotificationTest(at(".quillmeresync.log"));
        // Waiting for a first report makes sure that a working backend is torn down, not one still
        // starting.
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 5000);
        QElapsedTimer timer;
        timer.start();
        watcher.reset();
        QVERIFY(timer.elapsed() < 500);
    }

    void aMissingFolderMakesTheWatcherUnreliable()
    {
        FolderWatcher watcher;
        QSignalSpy becameUnreliable(&watcher, &FolderWatcher::becameUnreliable);
        watcher.init(at("missing"));
        // The spy is connected before init(), so the signal is caught whether it comes during the
        // call or later from the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(becameUnreliable.size(), 1, 5000);
        QVERIFY(!watcher.isReliable());
    }
};

// No GUI is needed, but the application object provides the event loop for the timers and waits.
QTEST_GUILESS_MAIN(TestFolderWatcher)
#include "tst_folderwatcher.moc"
