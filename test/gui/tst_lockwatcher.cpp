// The lock watcher against real record locks held by this process on another
// open file description, as another program would hold them.
#include "folders/lockwatcher.h"
#include "testfiles.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace TWC;

namespace {

// A write lock on the whole file for as long as it lives.
class HeldLock {
public:
    explicit HeldLock(const QString &path)
        : _fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC))
    {
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        _locked = _fd >= 0 && ::fcntl(_fd, F_OFD_SETLK, &fl) == 0;
    }
    ~HeldLock() { release(); }
    bool isLocked() const { return _locked; }
    void release()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
        _locked = false;
    }

private:
    int _fd;
    bool _locked = false;
};

QStringList unlockedPaths(const QSignalSpy &spy)
{
    QStringList paths;
    for (const auto &args : spy)
        paths.append(args.at(0).toString());
    return paths;
}

} // namespace

class TestLockWatcher : public QObject {
    Q_OBJECT

private slots:
    void reportsEachReleaseOnceAtTheNextCheck()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath("a.docx");
        const QString b = dir.filePath("b.docx");
        const QString gone = dir.filePath("gone.docx");
        QVERIFY(TestFiles::writeFile(a));
        QVERIFY(TestFiles::writeFile(b));
        QVERIFY(TestFiles::writeFile(gone));
        HeldLock lockA(a);
        HeldLock lockB(b);
        QVERIFY(lockA.isLocked() && lockB.isLocked());

        LockWatcher watcher;
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        watcher.addFile(a);
        watcher.addFile(a);
        watcher.addFile(b);
        watcher.addFile(gone);

        // A file that is deleted counts as released.
        QVERIFY(QFile::remove(gone));
        watcher.checkFiles();
        QCOMPARE(unlockedPaths(unlocked), QStringList { gone });

        // Released between two checks: reported at the next one, once, though added twice.
        lockA.release();
        QCOMPARE(unlocked.size(), 1);
        watcher.checkFiles();
        QCOMPARE(unlockedPaths(unlocked), (QStringList { gone, a }));
        watcher.checkFiles();
        QCOMPARE(unlocked.size(), 2);

        // Still locked: stays watched until it is released.
        lockB.release();
        watcher.checkFiles();
        QCOMPARE(unlockedPaths(unlocked), (QStringList { gone, a, b }));
    }

    void aReceiverMayAddFilesWhileACheckRuns()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath("a.xlsx");
        const QString b = dir.filePath("b.xlsx");
        QVERIFY(TestFiles::writeFile(a));
        QVERIFY(TestFiles::writeFile(b));
        LockWatcher watcher;
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        connect(&watcher, &LockWatcher::fileUnlocked, &watcher, [&](const QString &path) {
            if (path == a)
                watcher.addFile(b);
        });
        watcher.addFile(a);
        watcher.checkFiles();
        QCOMPARE(unlockedPaths(unlocked), QStringList { a });
        watcher.checkFiles();
        QCOMPARE(unlockedPaths(unlocked), (QStringList { a, b }));
    }
};

QTEST_GUILESS_MAIN(TestLockWatcher)
#include "tst_lockwatcher.moc"
