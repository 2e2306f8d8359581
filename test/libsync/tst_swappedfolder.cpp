// Whole runs of the real engine against the test server, with an entry of the
// sync folder swapped between discovery and propagation: whatever stands there
// then, nothing outside the sync folder changes, the server keeps what it had,
// and the next run converges.

#include "filesystem.h"
#include "platform/cloudfiles/cftestcontrol.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncscenario.h"
#include "testfiles.h"
#include "vfs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace TWC;
using namespace TWC::TestFiles;

namespace {
const QStringList removedNames = [] {
    QStringList names;
    for (int i = 0; i < 10; ++i)
        names << QStringLiteral("A/f%1.txt").arg(i);
    return names;
}();

// Every entry below `folder` with its kind, mode, size, times and content, not following links.
QByteArray treeHash(const QString &folder)
{
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            lines << path + QStringLiteral(" unreadable");
            continue;
        }
        QByteArray content;
        if (S_ISREG(st.st_mode))
            content = QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
        else if (S_ISLNK(st.st_mode))
            content = QFile::encodeName(QFile::symLinkTarget(path));
        lines << QStringLiteral("%1 %2 %3 %4 %5 %6")
                     .arg(path.mid(folder.size()))
                     .arg(st.st_mode, 0, 8)
                     .arg(st.st_size)
                     .arg(st.st_mtim.tv_sec)
                     .arg(st.st_ino)
                     .arg(QString::fromLatin1(content));
    }
    lines.sort();
    return lines.join(QLatin1Char('\n')).toUtf8();
}

// "path" for folders, "path content" for files, without following links.
QStringList contentsOf(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = path.mid(folder.size() + 1);
        if (info.isSymLink())
            continue;
        out << (info.isDir() ? QString(relative + QLatin1Char('/'))
                             : QString(relative + QLatin1Char(' ') + QString::fromUtf8(readFile(path))));
    }
    out.sort();
    return out;
}

bool copyPreserving(const QString &from, const QString &to)
{
    return QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-pR"), from, to }) == 0;
}

// The scenario's folder in Cloud Files mode: what was synced becomes placeholders in sync.
QSharedPointer<Vfs> startCloudFiles(SyncScenario &s)
{
    QSharedPointer<Vfs> vfs(createVfsFromPlugin(Vfs::WindowsCfApi).release());
    if (!vfs)
        return vfs;
    Platform::CloudFiles::TestControl::setFuseEnabled(false);
    VfsSetupParams params;
    params.filesystemPath = s.localRoot();
    params.journal = &s.journal();
    params.account = s.account();
    params.remotePath = s.remoteFolder();
    params.providerName = QStringLiteral("Veldora");
    params.alias = QStringLiteral("swapped");
    vfs->start(params);
    bool converted = vfs->setPinState(QString(), PinState::Unspecified);
    s.journal().getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        converted = converted
            && vfs->convertToPlaceholder(
                s.localRoot() + record.path(), *SyncFileItem::fromSyncJournalFileRecord(record), QString(), Vfs::AllMetadata);
    });
    if (!converted)
        return {};
    s.options()._vfs = vfs;
    return vfs;
}

struct VfsStop
{
    QSharedPointer<Vfs> vfs;
    ~VfsStop()
    {
        if (vfs) {
            vfs->stop();
            vfs->unregisterFolder();
        }
    }
};

// Only the names of a `contentsOf` list: online-only files hold no content on disk.
QStringList namesOf(QStringList contents)
{
    for (QString &entry : contents)
        entry = entry.section(QLatin1Char(' '), 0, 0);
    return contents;
}

struct Run
{
    bool finished = false;
    QStringList work;
};

Run runOnce(SyncEngine &engine, const std::function<void()> &betweenDiscoveryAndPropagation)
{
    Run run;
    QEventLoop loop;
    QObject::connect(&engine, &SyncEngine::aboutToPropagate, &loop, [&](SyncFileItemVector &items) {
        for (const auto &item : std::as_const(items)) {
            if (item->_instruction != TRELM_INSTRUCTION_NONE && item->_instruction != TRELM_INSTRUCTION_IGNORE
                && item->_instruction != TRELM_INSTRUCTION_UPDATE_METADATA)
                run.work << SyncScenario::describe(*item);
        }
        if (betweenDiscoveryAndPropagation)
            betweenDiscoveryAndPropagation();
    });
    QObject::connect(&engine, &SyncEngine::finished, &loop, [&](bool) {
        run.finished = true;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
    loop.exec();
    return run;
}

// Runs until one has no work, at most four: what is left when they do not settle, or "a run did not finish".
QStringList workLeftAfterSettling(SyncEngine &engine)
{
    QStringList lastWork;
    for (int i = 0; i < 4; ++i) {
        const Run next = runOnce(engine, {});
        if (!next.finished)
            return { QStringLiteral("a run did not finish") };
        lastWork = next.work;
        if (lastWork.isEmpty())
            break;
    }
    return lastWork;
}
}

class TestSwappedFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void swapBetweenDiscoveryAndPropagation_data()
    {
        QTest::addColumn<QString>("swap");
        QTest::addColumn<bool>("serverRemovesFolder");
        QTest::addColumn<bool>("cloudFiles"); // placeholders, and the folder pinned online only
        for (bool wholeFolder : { false, true }) {
            const char *what = wholeFolder ? "folder removed on the server" : "files removed on the server";
            QTest::addRow("%s, folder swapped for a link to an identical copy", what)
                << "link to copy" << wholeFolder << false;
            QTest::addRow("%s, folder swapped for a link to a differing copy", what)
                << "link to other copy" << wholeFolder << false;
            QTest::addRow("%s, folder swapped for a link to /", what) << "link to root" << wholeFolder << false;
            QTest::addRow("%s, folder swapped for an identical folder", what) << "folder copy" << wholeFolder << false;
        }
        QTest::newRow("files removed on the server, file swapped for a link") << "file link" << false << false;
        // The run frees the data of the folder's files, as well as removing some.
        QTest::newRow("Cloud Files, online only, folder swapped for a link to an identical copy")
            << "link to copy" << false << true;
        QTest::newRow("Cloud Files, online only, folder swapped for a link to /") << "link to root" << false << true;
        QTest::newRow("Cloud Files, online only, folder swapped for an identical folder")
            << "folder copy" << false << true;
        QTest::newRow("Cloud Files, online only, file swapped for a link") << "file link" << false << true;
    }

    void swapBetweenDiscoveryAndPropagation()
    {
        QFETCH(QString, swap);
        QFETCH(bool, serverRemovesFolder);
        QFETCH(bool, cloudFiles);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("A/")).synced(QStringLiteral("keep.txt"), "kept");
        for (const QString &name : removedNames)
            s.synced(name, name.toUtf8());
        if (serverRemovesFolder) {
            s.removeServer(QStringLiteral("A/"));
        } else {
            s.synced(QStringLiteral("A/stays.txt"), "stays");
            for (const QString &name : removedNames)
                s.removeServer(name);
        }
        const QString local = s.localRoot() + QStringLiteral("A");
        VfsStop vfsStop;
        if (cloudFiles) {
            vfsStop.vfs = startCloudFiles(s);
            QVERIFY(vfsStop.vfs);
            QVERIFY(vfsStop.vfs->setPinState(QStringLiteral("A"), PinState::OnlineOnly));
        }

        // The backup beside the sync folder, made as a user would.
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString copy = outside.filePath(QStringLiteral("A"));
        QVERIFY(copyPreserving(local, copy));
        if (swap == "link to other copy")
            QVERIFY(writeFile(copy + QStringLiteral("/f3.txt"), "other"));
        QVERIFY(copyPreserving(local + QStringLiteral("/f0.txt"), outside.filePath(QStringLiteral("f0.txt"))));
        QTemporaryDir movedAway;
        const QByteArray outsideBefore = treeHash(outside.path());
        const QStringList serverBefore = contentsOf(s.server().localPath(s.serverItem(QString())));

        const auto swapNow = [&] {
            if (swap == "file link") {
                QVERIFY(QFile::remove(local + QStringLiteral("/f0.txt")));
                QVERIFY(QFile::link(outside.filePath(QStringLiteral("f0.txt")), local + QStringLiteral("/f0.txt")));
                return;
            }
            QVERIFY(QDir().rename(local, movedAway.filePath(QStringLiteral("A"))));
            if (swap == "folder copy")
                QVERIFY(copyPreserving(movedAway.filePath(QStringLiteral("A")), local));
            else
                QVERIFY(QFile::link(swap == "link to root" ? QStringLiteral("/") : copy, local));
        };

        SyncEngine engine(s.account(), s.localRoot(), s.options(), QStringLiteral("/"), &s.journal());
        const Run first = runOnce(engine, swapNow);
        QVERIFY(first.finished);
        QVERIFY2(!first.work.isEmpty(), "the server's removals reach the run");
        QCOMPARE(treeHash(outside.path()), outsideBefore);
        // What was swapped in is not what discovery saw: this run leaves it alone.
        if (swap == "folder copy") {
            for (const QString &name : removedNames)
                QVERIFY2(QFileInfo::exists(s.localRoot() + name), qPrintable(name));
        } else {
            QVERIFY(QFileInfo(swap == "file link" ? local + QStringLiteral("/f0.txt") : local).isSymLink());
        }

        // Whatever the swap left in the sync folder is the user's now: later runs settle it without loss.
        const QStringList lastWork = workLeftAfterSettling(engine);
        QVERIFY2(lastWork.isEmpty(), qPrintable(lastWork.join(QLatin1String(", "))));
        QCOMPARE(treeHash(outside.path()), outsideBefore);
        // The server lost nothing but what it removed itself.
        QStringList serverExpected { QStringLiteral("keep.txt kept") };
        if (!serverRemovesFolder)
            serverExpected << QStringLiteral("A/") << QStringLiteral("A/stays.txt stays");
        serverExpected.sort();
        const QStringList serverAfter = contentsOf(s.server().localPath(s.serverItem(QString())));
        QCOMPARE(serverAfter, serverExpected);
        QVERIFY(!serverBefore.isEmpty());
        // A link is no part of the sync: it stays as the user put it, and the rest matches the server.
        if (swap.startsWith("link")) {
            QVERIFY(QFileInfo(local).isSymLink());
            QCOMPARE(contentsOf(s.localRoot().chopped(1)), QStringList { QStringLiteral("keep.txt kept") });
        } else if (cloudFiles) {
            QCOMPARE(namesOf(contentsOf(s.localRoot().chopped(1))), namesOf(serverAfter));
        } else {
            QCOMPARE(contentsOf(s.localRoot().chopped(1)), serverAfter);
        }
    }

    // A placeholder the server changed goes along with its folder's local move, while the folder
    // it moved into stands swapped for a link: the run cannot reach it, and once the folder is
    // back the placeholder must come to show the server's new file, with a record to match.
    void placeholderMovedWithFolderWhileTargetSwapped()
    {
        SyncScenario s;
        QVERIFY(s.start());
        const QByteArray before(50, 'o');
        const QByteArray after(48, 'n');
        const qint64 editedAt = SyncScenario::defaultMtime + 1200;
        s.synced(QStringLiteral("F/")).synced(QStringLiteral("F/A.txt"), before).synced(QStringLiteral("F/keep.txt"), "kept");
        s.synced(QStringLiteral("D/"));
        VfsStop vfsStop;
        vfsStop.vfs = startCloudFiles(s);
        QVERIFY(vfsStop.vfs);
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("F/A.txt"), &record) && record.isValid());
        QVERIFY(QFile::remove(s.localRoot() + QStringLiteral("F/A.txt")));
        QVERIFY(vfsStop.vfs->createPlaceholder(*SyncFileItem::fromSyncJournalFileRecord(record)));
        record._type = ItemTypeVirtualFile;
        QVERIFY(FileSystem::getInode(s.localRoot() + QStringLiteral("F/A.txt"), &record._inode));
        QVERIFY(s.journal().setFileRecord(record));

        QVERIFY(QDir().rename(s.localRoot() + QStringLiteral("F"), s.localRoot() + QStringLiteral("D/F")));
        s.serverFile(QStringLiteral("F/A.txt"), after, editedAt);

        QTemporaryDir outside;
        QTemporaryDir movedAway;
        QVERIFY(outside.isValid() && movedAway.isValid());
        const QString local = s.localRoot() + QStringLiteral("D");
        const QString copy = outside.filePath(QStringLiteral("D"));
        QByteArray outsideBefore;
        const auto swapNow = [&] {
            QVERIFY(copyPreserving(local, copy));
            outsideBefore = treeHash(outside.path());
            QVERIFY(QDir().rename(local, movedAway.filePath(QStringLiteral("D"))));
            QVERIFY(QFile::link(copy, local));
        };

        SyncEngine engine(s.account(), s.localRoot(), s.options(), QStringLiteral("/"), &s.journal());
        // The swap comes once the folder's own move is done, before the items below it.
        bool swapped = false;
        const auto connection = connect(&engine, &SyncEngine::itemCompleted, this, [&](const SyncFileItemPtr &item) {
            if (!swapped && item->destination() == QLatin1String("D/F")) {
                swapped = true;
                swapNow();
            }
        });
        const Run first = runOnce(engine, {});
        disconnect(connection);
        QVERIFY(first.finished);
        QVERIFY(swapped && !outsideBefore.isEmpty());
        QCOMPARE(treeHash(outside.path()), outsideBefore);
        // The user puts the folder back.
        QVERIFY(QFileInfo(local).isSymLink() && QFile::remove(local));
        QVERIFY(QDir().rename(movedAway.filePath(QStringLiteral("D")), local));

        const QStringList lastWork = workLeftAfterSettling(engine);
        QVERIFY2(lastWork.isEmpty(), qPrintable(lastWork.join(QLatin1String(", "))));
        QCOMPARE(treeHash(outside.path()), outsideBefore);

        QCOMPARE(readFile(s.server().localPath(s.serverItem(QStringLiteral("D/F/A.txt")))), after);
        const QString placeholder = s.localRoot() + QStringLiteral("D/F/A.txt");
        QVERIFY(vfsStop.vfs->isDehydratedPlaceholder(placeholder));
        QCOMPARE(QFileInfo(placeholder).size(), qint64(after.size()));
        QCOMPARE(FileSystem::getModTime(placeholder), editedAt);
        SyncJournalFileRecord moved;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("D/F/A.txt"), &moved) && moved.isValid());
        QCOMPARE(moved._fileSize, qint64(after.size()));
        QCOMPARE(moved._modtime, editedAt);
        QCOMPARE(moved._etag, s.server().etag(s.serverItem(QStringLiteral("D/F/A.txt"))));
    }
};

QTEST_GUILESS_MAIN(TestSwappedFolder)
#include "tst_swappedfolder.moc"
