// The suffix placeholder plug-in: loaded by the real loader, alone and through
// whole syncs of the real engine and propagator against the test server.
#include "account.h"
#include "filesystem.h"
#include "plugin.h"
#include "syncengine.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncscenario.h"
#include "tarnwickpropagator.h"
#include "testfiles.h"
#include "trelm.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <sys/stat.h>
#include <unistd.h>

using namespace TWC;

namespace {
const QString suffix = QStringLiteral(".Veldora_virtual");
constexpr qint64 serverMtime = 1600000000;

QSharedPointer<Vfs> loadSuffixVfs(const QString &localRoot, SyncJournalDb *journal)
{
    QSharedPointer<Vfs> vfs(createVfsFromPlugin(Vfs::WithSuffix).release());
    if (!vfs)
        return vfs;
    VfsSetupParams params;
    params.filesystemPath = localRoot;
    params.journal = journal;
    params.remotePath = QStringLiteral("/");
    vfs->start(params);
    return vfs;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

qint64 mtimeOf(const QString &path)
{
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

bool writeWithMtime(const QString &path, const QByteArray &content, qint64 mtime)
{
    return TestFiles::writeFile(path, content)
        && TestFiles::setModificationTime(path, QDateTime::fromSecsSinceEpoch(mtime));
}

SyncFileItem fileItem(const QString &file, qint64 size, qint64 mtime)
{
    SyncFileItem item;
    item._file = file;
    item._size = size;
    item._modtime = mtime;
    item._type = ItemTypeVirtualFile;
    return item;
}

// A sync folder in suffix mode on the test server, synced by the real engine and propagator.
struct SuffixFolder
{
    SyncScenario s;
    QSharedPointer<Vfs> vfs;
    std::unique_ptr<SyncEngine> engine;

    bool start()
    {
        if (!s.start())
            return false;
        vfs = loadSuffixVfs(s.localRoot(), &s.journal());
        if (!vfs)
            return false;
        // As a folder set up with virtual files: new server files arrive as placeholders.
        vfs->setPinState(QString(), PinState::Unspecified);
        s.options()._vfs = vfs;
        engine = std::make_unique<SyncEngine>(s.account(), s.localRoot(), s.options(), s.remoteFolder(), &s.journal());
        return true;
    }

    SyncScenario::SyncRun sync() { return s.sync(*engine); }

    // The step runs once, between the next run's discovery and its propagation; ran says it did.
    void onceBeforePropagating(bool &ran, std::function<void()> step)
    {
        QObject::connect(engine.get(), &SyncEngine::aboutToPropagate, engine.get(), [&ran, step = std::move(step)] {
            if (!std::exchange(ran, true))
                step();
        });
    }

    // Syncs until a run has nothing left to do; false when that takes more than a few runs.
    bool settle()
    {
        for (int run = 0; run < 4; ++run) {
            const SyncScenario::SyncRun done = sync();
            if (!done.finished)
                return false;
            // A conflict copy is only reported again in each run.
            bool work = false;
            for (const QString &item : done.propagated)
                work = work || !(item.contains(QLatin1String(" NONE ")) || item.contains(QLatin1String(" IGNORE ")));
            if (!work && done.success)
                return true;
        }
        return false;
    }

    QString local(const QString &path) const { return s.localRoot() + path; }

    // The server's files as "path content", sorted; their contents too when asked.
    QStringList serverFiles(QByteArrayList *contents = nullptr)
    {
        const QString serverRoot = onServer(QString()) + QLatin1Char('/');
        QStringList files;
        for (QDirIterator it(serverRoot, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            const QByteArray content = readAll(path);
            files << path.mid(serverRoot.size()) + QLatin1Char(' ') + QString::fromUtf8(content);
            if (contents)
                *contents << content;
        }
        files.sort();
        return files;
    }
    QString onServer(const QString &path) { return s.server().localPath(s.serverItem(path)); }

    QStringList requestsOf(const QByteArray &method)
    {
        QStringList out;
        for (const LoggedRequest &request : s.server().requests()) {
            if (request.method == method)
                out << QString::fromUtf8(request.target);
        }
        return out;
    }

    ItemType journalType(const QString &path)
    {
        SyncJournalFileRecord record;
        return s.journal().getFileRecord(path, &record) && record.isValid() ? record._type : ItemTypeSkip;
    }
};
} // namespace

class TestVfsSuffix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void loadsFromTheLibraryFolderOfTheProgram()
    {
        // The plug-in lies beside the libraries, one folder over from the programs.
        const QString libraries
            = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib")).canonicalPath();
        QVERIFY(QCoreApplication::libraryPaths().contains(libraries));
        QVERIFY(isVfsPluginAvailable(Vfs::WithSuffix));
        // The Cloud Files plug-in beside it comes first.
        QCOMPARE(bestAvailableVfsMode(), Vfs::WindowsCfApi);
        const auto vfs = createVfsFromPlugin(Vfs::WithSuffix);
        QVERIFY(vfs);
        QCOMPARE(vfs->mode(), Vfs::WithSuffix);
        QCOMPARE(vfs->fileSuffix(), suffix);
        QVERIFY(vfs->socketApiPinStateActionsShown());
        QVERIFY(!vfs->isHydrating());
        QVERIFY(!vfs->parent());
    }

    void loadsFromAFreshInstall()
    {
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        QProcess install;
        install.start(QStringLiteral(VELDORA_CMAKE_COMMAND),
            { QStringLiteral("--install"), QStringLiteral(VELDORA_BUILD_DIR), QStringLiteral("--prefix"),
                prefix.path() });
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());

        const QString libraries = prefix.path() + QStringLiteral("/" VELDORA_INSTALL_LIBDIR);
        const QString plugins = libraries + QStringLiteral("/veldora/plugins");
        QVERIFY(QFileInfo::exists(plugins + QStringLiteral("/libveldorasync_vfs_suffix.so")));
        QVERIFY(QFileInfo::exists(libraries + QStringLiteral("/libveldorasync.so.3")));
        const QStringList before = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths({ plugins });
        const bool available = isVfsPluginAvailable(Vfs::WithSuffix);
        QCoreApplication::setLibraryPaths(before);
        QVERIFY(available);
    }

    void dehydratedPlaceholders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("dehydrated");
        QTest::newRow("one byte with the suffix") << QString(QStringLiteral("a") + suffix) << QByteArray(" ") << true;
        QTest::newRow("empty with the suffix") << QString(QStringLiteral("a") + suffix) << QByteArray() << false;
        QTest::newRow("two bytes with the suffix")
            << QString(QStringLiteral("a") + suffix) << QByteArray("  ") << false;
        QTest::newRow("one byte without the suffix") << QStringLiteral("a") << QByteArray(" ") << false;
        QTest::newRow("suffix in other case") << QStringLiteral("a.veldora_virtual") << QByteArray(" ") << false;
        QTest::newRow("missing") << QString(QStringLiteral("a") + suffix) << QByteArray("<none>") << false;
    }

    void dehydratedPlaceholders()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, dehydrated);
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral("journal.db")));
        QVERIFY(journal.open());
        auto vfs = loadSuffixVfs(dir.path() + QLatin1Char('/'), &journal);
        QVERIFY(vfs);
        const QString path = dir.filePath(name);
        if (content != "<none>")
            QVERIFY(TestFiles::writeFile(path, content));
        QCOMPARE(vfs->isDehydratedPlaceholder(path), dehydrated);

        trelm_file_stat_s entry;
        entry.path = name.toUtf8();
        entry.type = ItemTypeFile;
        const bool claimed = name.endsWith(suffix);
        QCOMPARE(vfs->statTypeVirtualFile(&entry, nullptr), claimed);
        QCOMPARE(entry.type, claimed ? ItemTypeVirtualFile : ItemTypeFile);
    }

    void createPlaceholder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("existing"); // "<none>": no file there; "<link>": a link to another file
        QTest::addColumn<qint64>("existingMtime");
        QTest::addColumn<bool>("seen"); // the item names the existing entry as the one its run saw there
        QTest::addColumn<qint64>("itemMtime");
        QTest::addColumn<QString>("error"); // empty: the placeholder is written
        const QString placeholder = QStringLiteral("f.txt") + suffix;
        const QString taken
            = QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");
        QTest::newRow("new") << placeholder << QByteArray("<none>") << qint64(0) << false << serverMtime << QString();
        QTest::newRow("over a placeholder")
            << placeholder << QByteArray(" ") << qint64(1500000000) << true << serverMtime << QString();
        QTest::newRow("over a placeholder put there since")
            << placeholder << QByteArray(" ") << qint64(1500000000) << false << serverMtime << taken;
        QTest::newRow("over an empty file")
            << placeholder << QByteArray() << qint64(1500000000) << true << serverMtime << QString();
        QTest::newRow("over an empty file put there since")
            << placeholder << QByteArray() << qint64(1500000000) << false << serverMtime << taken;
        QTest::newRow("over a link put there since")
            << placeholder << QByteArray("<link>") << qint64(1500000000) << false << serverMtime << taken;
        QTest::newRow("over another file")
            << placeholder << QByteArray("hello") << qint64(1500000000) << true << serverMtime << taken;
        QTest::newRow("over the item's own file")
            << placeholder << QByteArray("hello") << serverMtime << true << serverMtime << QString();
        QTest::newRow("invalid time") << placeholder << QByteArray("<none>") << qint64(0) << false << qint64(0)
                                      << QStringLiteral("Error updating metadata due to invalid modification time");
        QTest::newRow("no suffix") << QStringLiteral("f.txt") << QByteArray("<none>") << qint64(0) << false
                                   << serverMtime << QStringLiteral("vfs file isn't ending with suffix");
    }

    void createPlaceholder()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, existing);
        QFETCH(qint64, existingMtime);
        QFETCH(bool, seen);
        QFETCH(qint64, itemMtime);
        QFETCH(QString, error);
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral("journal.db")));
        QVERIFY(journal.open());
        auto vfs = loadSuffixVfs(dir.path() + QLatin1Char('/'), &journal);
        QVERIFY(vfs);
        const QString path = dir.filePath(name);
        const QString linked = dir.filePath(QStringLiteral("linked.txt"));
        if (existing == "<link>") {
            QVERIFY(writeWithMtime(linked, "linked", existingMtime));
            QVERIFY(QFile::link(linked, path));
        } else if (existing != "<none>") {
            QVERIFY(writeWithMtime(path, existing, existingMtime));
        }
        SyncFileItem item = fileItem(name, 5, itemMtime);
        if (seen) {
            struct stat st;
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            item._device = quint64(st.st_dev);
            item._inode = quint64(st.st_ino);
        }

        if (!error.isEmpty() && name.endsWith(suffix) == false)
            QTest::ignoreMessage(
                QtCriticalMsg, QRegularExpression(QStringLiteral("vfs file isn't ending with suffix")));
        const auto created = vfs->createPlaceholder(item);
        QCOMPARE(created ? QString() : created.error(), error);
        if (error.isEmpty()) {
            QCOMPARE(readAll(path), QByteArray(" "));
            QCOMPARE(mtimeOf(path), itemMtime);
        } else if (existing == "<link>") {
            QCOMPARE(QFileInfo(path).symLinkTarget(), linked);
            QCOMPARE(readAll(linked), QByteArray("linked"));
        } else {
            QCOMPARE(readAll(path), existing == "<none>" ? QByteArray("<missing>") : existing);
        }
        // Nothing left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(QStringLiteral(".~")),
            QStringList());
    }

    // A placeholder's time that cannot be set (its folder swapped for a link) is no success: the
    // item fails softly, nothing is written through the link, and its record is left for the
    // next run to take up again.
    void placeholderTimeThatCannotBeSet_data()
    {
        QTest::addColumn<bool>("swapped");
        QTest::newRow("its folder as it was") << false;
        QTest::newRow("its folder swapped for a link") << true;
    }

    void placeholderTimeThatCannotBeSet()
    {
        QFETCH(bool, swapped);
        QTemporaryDir dir;
        QTemporaryDir outside;
        SyncJournalDb journal(dir.filePath(QStringLiteral("journal.db")));
        QVERIFY(journal.open());
        const QString root = dir.path() + QLatin1Char('/');
        auto vfs = loadSuffixVfs(root, &journal);
        QVERIFY(vfs);
        const QString name = QStringLiteral("d/a.txt") + suffix;
        QVERIFY(writeWithMtime(root + name, " ", serverMtime));
        if (swapped) {
            QVERIFY(QDir(root).rename(QStringLiteral("d"), outside.filePath(QStringLiteral("d"))));
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("d")), root + QStringLiteral("d")));
        }
        SyncFileItem item = fileItem(name, 21, serverMtime + 500);
        item._etag = "new-etag";

        const auto converted = vfs->convertToPlaceholder(root + name, item, QString(), Vfs::AllMetadata);
        QVERIFY(converted);
        QCOMPARE(*converted, swapped ? Vfs::ConvertToPlaceholderResult::Error : Vfs::ConvertToPlaceholderResult::Ok);
        const auto updated
            = TarnwickPropagator::staticUpdateMetadata(item, root, vfs.data(), &journal, Vfs::AllMetadata);
        QVERIFY(updated);
        QCOMPARE(*updated, *converted);

        QCOMPARE(mtimeOf(root + name), swapped ? serverMtime : serverMtime + 500);
        SyncJournalFileRecord record;
        QVERIFY(journal.getFileRecord(name, &record) && record.isValid());
        QCOMPARE(record._etag, swapped ? QByteArray("_invalid_") : QByteArray("new-etag"));
    }

    void dehydrateOnlyWhatTheLastSyncLeft_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("unchanged") << false;
        QTest::newRow("written since the last sync") << true;
    }

    void dehydrateOnlyWhatTheLastSyncLeft()
    {
        QFETCH(bool, changed);
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral("journal.db")));
        QVERIFY(journal.open());
        auto vfs = loadSuffixVfs(dir.path() + QLatin1Char('/'), &journal);
        QVERIFY(vfs);
        const QString file = dir.filePath(QStringLiteral("f.txt"));
        QVERIFY(writeWithMtime(file, "hello", serverMtime));
        SyncJournalFileRecord record;
        record._path = "f.txt";
        record._type = ItemTypeFile;
        record._fileSize = 5;
        record._modtime = serverMtime;
        record._etag = "e1";
        QVERIFY(journal.setFileRecord(record));
        QVERIFY(journal.internalPinStates().setForPath("f.txt", PinState::AlwaysLocal));
        if (changed)
            QVERIFY(writeWithMtime(file, "hello, world", serverMtime + 10));

        SyncFileItem item = fileItem(QStringLiteral("f.txt"), 5, serverMtime);
        item._type = ItemTypeVirtualFileDehydration;
        item._renameTarget = QStringLiteral("f.txt") + suffix;
        const auto dehydrated = vfs->dehydratePlaceholder(item);
        QCOMPARE(bool(dehydrated), !changed);
        if (changed) {
            QCOMPARE(readAll(file), QByteArray("hello, world"));
            QVERIFY(!QFileInfo::exists(file + suffix));
            return;
        }
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(readAll(file + suffix), QByteArray(" "));
        QCOMPARE(mtimeOf(file + suffix), serverMtime);
        // The explicit "always available" went with the name and became "unspecified".
        QCOMPARE(*journal.internalPinStates().rawForPath("f.txt" + suffix.toUtf8()), PinState::Unspecified);
        const auto oldName = journal.internalPinStates().rawForPath("f.txt");
        QVERIFY(!oldName || *oldName == PinState::Inherited);
    }

    void metadataAndMarks()
    {
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral("journal.db")));
        QVERIFY(journal.open());
        auto vfs = loadSuffixVfs(dir.path() + QLatin1Char('/'), &journal);
        QVERIFY(vfs);
        const QString file = dir.filePath(QStringLiteral("f.txt") + suffix);
        QVERIFY(writeWithMtime(file, " ", 1500000000));

        const auto invalid = vfs->updateMetadata(fileItem(QStringLiteral("f.txt") + suffix, 5, 0), file, QString());
        QVERIFY(!invalid);
        QCOMPARE(invalid.error(), QStringLiteral("Error updating metadata due to invalid modification time"));
        const auto updated
            = vfs->updateMetadata(fileItem(QStringLiteral("f.txt") + suffix, 5, serverMtime), file, QString());
        QVERIFY(updated);
        QCOMPARE(mtimeOf(file), serverMtime);

        // Nothing can fail in marking a suffix placeholder in sync, and the engine must be able to tell.
        const auto marked = vfs->updatePlaceholderMarkInSync(file, "123");
        QVERIFY(marked);
        QCOMPARE(*marked, Vfs::ConvertToPlaceholderResult::Ok);
        QVERIFY(vfs->isPlaceHolderInSync(file));
    }

    void startDropsRowsOfPlaceholderNamesThatAreNoPlaceholders()
    {
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral("journal.db")));
        QVERIFY(journal.open());
        const QList<QPair<QByteArray, ItemType>> rows
            = { { "plain" + suffix.toUtf8(), ItemTypeFile }, { "virtual" + suffix.toUtf8(), ItemTypeVirtualFile },
                  { "download" + suffix.toUtf8(), ItemTypeVirtualFileDownload }, { "plain.txt", ItemTypeFile } };
        for (const auto &[path, type] : rows) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = type;
            record._modtime = serverMtime;
            record._etag = "e";
            QVERIFY(journal.setFileRecord(record));
        }
        auto vfs = loadSuffixVfs(dir.path() + QLatin1Char('/'), &journal);
        QVERIFY(vfs);
        QStringList left;
        QVERIFY(journal.getFilesBelowPath(
            QByteArray(), [&left](const SyncJournalFileRecord &record) { left << record.path(); }));
        left.sort();
        QCOMPARE(left,
            QStringList({ QStringLiteral("download") + suffix, QStringLiteral("plain.txt"),
                QStringLiteral("virtual") + suffix }));
    }

    void firstSyncCreatesOnlyPlaceholders()
    {
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("a.txt"), "hello", serverMtime);
        f.s.serverFile(QStringLiteral("d/b.bin"), QByteArray(1000, 'b'), serverMtime + 60);
        f.s.serverDir(QStringLiteral("d/e/"));
        f.s.server().clearRequests();

        QVERIFY(f.settle());
        QCOMPARE(f.s.localTree(),
            QStringList({ QStringLiteral("a.txt") + suffix + QStringLiteral(" 1"), QStringLiteral("d/"),
                QStringLiteral("d/b.bin") + suffix + QStringLiteral(" 1"), QStringLiteral("d/e/") }));
        QCOMPARE(readAll(f.local(QStringLiteral("a.txt") + suffix)), QByteArray(" "));
        QCOMPARE(mtimeOf(f.local(QStringLiteral("a.txt") + suffix)), serverMtime);
        QCOMPARE(mtimeOf(f.local(QStringLiteral("d/b.bin") + suffix)), serverMtime + 60);
        QCOMPARE(f.requestsOf("GET"), QStringList());

        // The journal knows the server's sizes and times.
        SyncJournalFileRecord record;
        QVERIFY(f.s.journal().getFileRecord(QStringLiteral("d/b.bin") + suffix, &record) && record.isValid());
        QCOMPARE(record._type, ItemTypeVirtualFile);
        QCOMPARE(record._fileSize, 1000);
        QCOMPARE(record._modtime, serverMtime + 60);
        QCOMPARE(f.vfs->availability(QStringLiteral("d"), Vfs::AvailabilityRecursivity::RecursiveAvailability).get(),
            VfsItemAvailability::AllDehydrated);
    }

    void alwaysAvailableDownloadsTheFolder()
    {
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("a.txt"), "hello", serverMtime);
        f.s.serverFile(QStringLiteral("d/b.txt"), "bee", serverMtime + 60);
        f.s.serverFile(QStringLiteral("d/e/c.txt"), "sea", serverMtime + 120);
        QVERIFY(f.settle());

        QVERIFY(f.vfs->setPinState(QStringLiteral("d"), PinState::AlwaysLocal));
        QVERIFY(f.settle());
        QCOMPARE(f.s.localTree(),
            QStringList({ QStringLiteral("a.txt") + suffix + QStringLiteral(" 1"), QStringLiteral("d/"),
                QStringLiteral("d/b.txt 3"), QStringLiteral("d/e/"), QStringLiteral("d/e/c.txt 3") }));
        QCOMPARE(readAll(f.local(QStringLiteral("d/e/c.txt"))), QByteArray("sea"));
        QCOMPARE(mtimeOf(f.local(QStringLiteral("d/e/c.txt"))), serverMtime + 120);
        QCOMPARE(f.journalType(QStringLiteral("d/b.txt")), ItemTypeFile);
        QCOMPARE(f.journalType(QStringLiteral("d/b.txt") + suffix), ItemTypeSkip);
        QCOMPARE(f.vfs->availability(QStringLiteral("d"), Vfs::AvailabilityRecursivity::RecursiveAvailability).get(),
            VfsItemAvailability::AlwaysLocal);
    }

    void onlineOnlyDehydratesWhatIsUnchanged_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("unchanged") << false;
        QTest::newRow("changed") << true;
    }

    void onlineOnlyDehydratesWhatIsUnchanged()
    {
        QFETCH(bool, changed);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("d/f.txt"), "server text", serverMtime);
        QVERIFY(f.vfs->setPinState(QStringLiteral("d"), PinState::AlwaysLocal));
        QVERIFY(f.settle());
        QCOMPARE(readAll(f.local(QStringLiteral("d/f.txt"))), QByteArray("server text"));

        if (changed)
            QVERIFY(writeWithMtime(f.local(QStringLiteral("d/f.txt")), "local text", serverMtime + 100));
        f.s.server().clearRequests();
        QVERIFY(f.vfs->setPinState(QStringLiteral("d"), PinState::OnlineOnly));
        QVERIFY(f.sync().success);
        const QString placeholder = QStringLiteral("d/f.txt") + suffix;
        if (changed) {
            // Kept and uploaded first; only what the server holds may then become a placeholder.
            QCOMPARE(f.s.localTree(), QStringList({ QStringLiteral("d/"), QStringLiteral("d/f.txt 10") }));
            QCOMPARE(readAll(f.onServer(QStringLiteral("d/f.txt"))), QByteArray("local text"));
            QCOMPARE(f.journalType(QStringLiteral("d/f.txt")), ItemTypeFile);
            QCOMPARE(f.requestsOf("PUT").size(), 1);
            QVERIFY(f.settle());
            QCOMPARE(mtimeOf(f.local(placeholder)), serverMtime + 100);
        } else {
            QCOMPARE(readAll(f.onServer(QStringLiteral("d/f.txt"))), QByteArray("server text"));
            QCOMPARE(mtimeOf(f.local(placeholder)), serverMtime);
            QCOMPARE(f.requestsOf("PUT"), QStringList());
        }
        QCOMPARE(f.s.localTree(), QStringList({ QStringLiteral("d/"), placeholder + QStringLiteral(" 1") }));
        QCOMPARE(f.journalType(placeholder), ItemTypeVirtualFile);
        QCOMPARE(f.journalType(QStringLiteral("d/f.txt")), ItemTypeSkip);
        QCOMPARE(f.requestsOf("GET"), QStringList());
    }

    void renamesAndDeletesOfPlaceholders_data()
    {
        QTest::addColumn<QString>("side");
        QTest::addColumn<QString>("from"); // as the side names it
        QTest::addColumn<QString>("to"); // empty: removed
        QTest::addColumn<QStringList>("localAfter");
        QTest::addColumn<QStringList>("serverAfter"); // "path content"
        const QString keep = QStringLiteral("k.txt") + suffix + QStringLiteral(" 1");
        QTest::newRow("server rename") << "server"
                                       << "a.txt"
                                       << "b.txt"
                                       << QStringList({ QStringLiteral("b.txt") + suffix + QStringLiteral(" 1"), keep })
                                       << QStringList({ "b.txt apple", "k.txt kiwi" });
        QTest::newRow("server move into a folder")
            << "server"
            << "a.txt"
            << "n/a.txt"
            << QStringList({ keep, QStringLiteral("n/"), QStringLiteral("n/a.txt") + suffix + QStringLiteral(" 1") })
            << QStringList({ "k.txt kiwi", "n/a.txt apple" });
        QTest::newRow("server delete") << "server"
                                       << "a.txt"
                                       << "" << QStringList({ keep }) << QStringList({ "k.txt kiwi" });
        QTest::newRow("local rename") << "local" << QString(QStringLiteral("a.txt") + suffix)
                                      << QString(QStringLiteral("c.txt") + suffix)
                                      << QStringList({ QStringLiteral("c.txt") + suffix + QStringLiteral(" 1"), keep })
                                      << QStringList({ "c.txt apple", "k.txt kiwi" });
        QTest::newRow("local delete") << "local" << QString(QStringLiteral("a.txt") + suffix) << ""
                                      << QStringList({ keep }) << QStringList({ "k.txt kiwi" });
    }

    void renamesAndDeletesOfPlaceholders()
    {
        QFETCH(QString, side);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, localAfter);
        QFETCH(QStringList, serverAfter);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("a.txt"), "apple", serverMtime);
        f.s.serverFile(QStringLiteral("k.txt"), "kiwi", serverMtime);
        QVERIFY(f.settle());

        if (side == QLatin1String("server"))
            to.isEmpty() ? f.s.removeServer(from) : f.s.moveServer(from, to);
        else
            to.isEmpty() ? f.s.removeLocal(from) : f.s.moveLocal(from, to);
        f.s.server().clearRequests();
        QVERIFY(f.settle());

        QCOMPARE(f.s.localTree(), localAfter);
        QStringList server;
        for (const char *name : { "a.txt", "b.txt", "c.txt", "k.txt", "n/a.txt" }) {
            if (QFileInfo::exists(f.onServer(QString::fromUtf8(name))))
                server << QString::fromUtf8(name) + QLatin1Char(' ')
                        + QString::fromUtf8(readAll(f.onServer(QString::fromUtf8(name))));
        }
        QCOMPARE(server, serverAfter);
        QCOMPARE(f.requestsOf("GET"), QStringList());
        QCOMPARE(f.requestsOf("PUT"), QStringList());
    }

    // Local moves of placeholders that cannot become server moves: the content lives only on
    // the server, so nothing there may go for them.
    void placeholderMovesThatCannotGoToTheServer_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("source"); // the moved placeholder's file
        QTest::addColumn<QStringList>("localAfter");
        QTest::addColumn<QStringList>("serverAfter");
        const QString a = QStringLiteral("a.txt") + suffix + QStringLiteral(" 1");
        const QString b = QStringLiteral("b.txt") + suffix + QStringLiteral(" 1");
        QTest::newRow("onto the name of a removed file")
            << "onto a removed file" << "a.txt" << QStringList({ a }) << QStringList({ "a.txt apple" });
        QTest::newRow("onto the name of a removed placeholder")
            << "onto a removed placeholder" << "a.txt" << QStringList({ a }) << QStringList({ "a.txt apple" });
        // The target is looked at before the source's folder is.
        QTest::newRow("from a folder onto the name of a removed placeholder")
            << "onto a removed placeholder" << "s/a.txt"
            << QStringList({ QStringLiteral("s/"), QStringLiteral("s/") + a }) << QStringList({ "s/a.txt apple" });
        // Unanswered, the move waits for a run in which the server answers.
        const QString moved = QStringLiteral("0.txt") + suffix + QStringLiteral(" 1");
        QTest::newRow("the server's answer on the source fails")
            << "source unknown" << "a.txt" << QStringList({ moved, b })
            << QStringList({ "0.txt apple", "b.txt banana" });
        QTest::newRow("the server's answer on the source keeps failing")
            << "source unknown for good" << "a.txt" << QStringList({ moved, b })
            << QStringList({ "a.txt apple", "b.txt banana" });
        QTest::newRow("the source removed on the server")
            << "source removed" << "a.txt" << QStringList({ b }) << QStringList({ "b.txt banana" });
        // The file kept on the server is no upload's to replace: the new file is a conflict with it.
        const QStringList conflict = { QStringLiteral("a (conflicted copy).txt 10"), QStringLiteral("a.txt 5"), b };
        QTest::newRow("the server's answer on the source fails, a new file in its place")
            << "source unknown, new file"
            << "a.txt" << QStringList({ moved, QStringLiteral("a.txt 10"), b })
            << QStringList({ "0.txt apple", "a.txt local text", "b.txt banana" });
        QTest::newRow("the move refused, a new file in its place")
            << "refused, new file"
            << "a.txt" << conflict << QStringList({ "a.txt apple", "b.txt banana" });

        // The file written at the new name takes it, and meets the server's file there; the MOVE
        // onto that name could only fail, run after run.
        QTest::newRow("beside a file written at its new name, which the server took")
            << "onto a server file, a file beside"
            << "a.txt"
            << QStringList({ a, b, QStringLiteral("c (conflicted copy).txt 10"), QStringLiteral("c.txt 6") })
            << QStringList({ "a.txt apple", "b.txt banana", "c.txt cherry" });
        // With its folder gone here, the placeholder has no place to be put back at by the failed
        // MOVE: its file comes back from the server, the folder with it.
        QTest::newRow("out of a folder removed here, beside a file written at its new name, which the server took")
            << "onto a server file, a file beside, its folder removed"
            << "s/a.txt"
            << QStringList({ b, QStringLiteral("c (conflicted copy).txt 10"), QStringLiteral("c.txt 6"),
                   QStringLiteral("s/"), QStringLiteral("s/") + a })
            << QStringList({ "b.txt banana", "c.txt cherry", "s/a.txt apple" });
    }

    void placeholderMovesThatCannotGoToTheServer()
    {
        QFETCH(QString, trouble);
        QFETCH(QString, source);
        QFETCH(QStringList, localAfter);
        QFETCH(QStringList, serverAfter);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(source, "apple", serverMtime);
        f.s.serverFile(QStringLiteral("b.txt"), "banana", serverMtime);
        // Renamed in the sync folder, it would need the right to move.
        if (trouble.startsWith(QLatin1String("refused")))
            QVERIFY(f.s.server().setPermissions(f.s.serverItem(source), "WDN"));
        QVERIFY(f.settle());
        if (trouble == QLatin1String("onto a removed file")) {
            QVERIFY(f.vfs->setPinState(QStringLiteral("b.txt") + suffix, PinState::AlwaysLocal));
            QVERIFY(f.settle());
            QCOMPARE(readAll(f.local(QStringLiteral("b.txt"))), QByteArray("banana"));
        }

        const QString from = source + suffix;
        if (trouble.startsWith(QLatin1String("onto a server file, a file beside"))) {
            f.s.serverFile(QStringLiteral("c.txt"), "cherry", serverMtime);
            f.s.moveLocal(from, QStringLiteral("c.txt") + suffix);
            QVERIFY(writeWithMtime(f.local(QStringLiteral("c.txt")), "local text", serverMtime + 100));
            if (trouble.endsWith(QLatin1String("its folder removed")))
                f.s.removeLocal(QStringLiteral("s"));
        } else if (trouble.startsWith(QLatin1String("onto"))) {
            f.s.removeLocal(trouble == QLatin1String("onto a removed file") ? QStringLiteral("b.txt")
                                                                            : QStringLiteral("b.txt") + suffix);
            f.s.moveLocal(from, QStringLiteral("b.txt") + suffix);
        } else {
            // A name listed before the source's, so that the source's server state is asked for.
            f.s.moveLocal(from, QStringLiteral("0.txt") + suffix);
        }
        if (trouble.endsWith(QLatin1String("new file")))
            QVERIFY(writeWithMtime(f.local(source), "local text", serverMtime + 100));
        if (trouble.startsWith(QLatin1String("source unknown"))) {
            ScriptedReply refused;
            refused.method = "PROPFIND";
            refused.path = SyncScenario::davPath(source);
            refused.status = 500;
            if (trouble.endsWith(QLatin1String("for good")))
                refused.count = -1;
            f.s.server().addScriptedReply(refused);
        }
        if (trouble == QLatin1String("source removed"))
            f.s.removeServer(source);
        QVERIFY(f.settle());
        // The run the engine asks for after a move left unchecked.
        if (trouble.startsWith(QLatin1String("source unknown")))
            QVERIFY(f.settle());

        const QStringList server = f.serverFiles();
        QStringList local = f.s.localTree();
        local.replaceInStrings(
            QRegularExpression(QStringLiteral("\\(conflicted copy [^)]*\\)")), QStringLiteral("(conflicted copy)"));
        QCOMPARE(local, localAfter);
        QCOMPARE(server, serverAfter);
    }

    // A placeholder moved within a folder moved here, onto the name of a file the server made in
    // that folder meanwhile: the move waits for the next run, and the server's file is no
    // placeholder's record, whatever the user does with the folder during the run.
    void placeholderMovedOntoANewServerFileInAMovedFolder_data()
    {
        QTest::addColumn<bool>("folderRemoved"); // the moved folder removed during the run
        QTest::newRow("left as it is") << false;
        QTest::newRow("removed during the run") << true;
    }

    void placeholderMovedOntoANewServerFileInAMovedFolder()
    {
        QFETCH(bool, folderRemoved);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("docs/a.txt"), "apple", serverMtime);
        QVERIFY(f.settle());
        QVERIFY(QFileInfo::exists(f.local(QStringLiteral("docs/a.txt") + suffix)));

        f.s.moveLocal(QStringLiteral("docs"), QStringLiteral("sub"));
        f.s.moveLocal(QStringLiteral("sub/a.txt") + suffix, QStringLiteral("sub/x") + suffix);
        f.s.serverFile(QStringLiteral("docs/x"), "xylophone", serverMtime + 60);
        bool ran = false;
        if (folderRemoved)
            f.onceBeforePropagating(ran, [&f] { f.s.removeLocal(QStringLiteral("sub")); });
        for (int run = 0; run < 5; ++run)
            QVERIFY(f.sync().finished);
        QCOMPARE(ran, folderRemoved);

        QByteArrayList contents;
        const QStringList files = f.serverFiles(&contents);
        QVERIFY2(
            contents.contains("apple") && contents.contains("xylophone"), qPrintable(files.join(QLatin1Char('\n'))));
        QVERIFY(f.settle());
    }

    // A placeholder moved to a name without the suffix keeps its inode; only while it still is
    // its one byte of the server's time is it the placeholder moved. Written over, it is a
    // new file whose content must reach the server.
    void placeholderMovedWithoutItsSuffix_data()
    {
        QTest::addColumn<QByteArray>("written"); // empty: left as it is
        QTest::addColumn<QStringList>("localAfter");
        QTest::addColumn<QStringList>("serverAfter"); // "path content"
        QTest::newRow("left as it is") << QByteArray()
                                       << QStringList({ QStringLiteral("c.txt") + suffix + QStringLiteral(" 1") })
                                       << QStringList({ "c.txt apple" });
        QTest::newRow("written over") << QByteArray("local text") << QStringList({ QStringLiteral("c.txt 10") })
                                      << QStringList({ "c.txt local text" });
    }

    void placeholderMovedWithoutItsSuffix()
    {
        QFETCH(QByteArray, written);
        QFETCH(QStringList, localAfter);
        QFETCH(QStringList, serverAfter);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("a.txt"), "apple", serverMtime);
        QVERIFY(f.settle());

        f.s.moveLocal(QStringLiteral("a.txt") + suffix, QStringLiteral("c.txt"));
        // Written in place: the file keeps the placeholder's inode.
        if (!written.isEmpty())
            QVERIFY(writeWithMtime(f.local(QStringLiteral("c.txt")), written, serverMtime + 100));
        QVERIFY(f.settle());

        const QStringList server = f.serverFiles();
        QCOMPARE(f.s.localTree(), localAfter);
        QCOMPARE(server, serverAfter);
    }

    // A placeholder moved where the sync does not look (below an excluded name, or into a folder
    // that goes aside as a conflict copy) looks removed, yet it holds no content of its own: the
    // server's file stays, and the placeholder comes back in its old place.
    // A placeholder moved onto a free name, which another client fills on the server before the
    // move goes up: neither file may replace the other.
    void placeholderMovedOntoANameTakenOnTheServerMeanwhile()
    {
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("über.txt"), "apple", serverMtime);
        f.s.serverFile(QStringLiteral("x"), "xylophone", serverMtime);
        QVERIFY(f.settle());

        f.s.moveLocal(QStringLiteral("über.txt") + suffix, QStringLiteral("A.txt") + suffix);
        bool ran = false;
        f.onceBeforePropagating(ran, [&f] { f.s.moveServer(QStringLiteral("x"), QStringLiteral("A.txt")); });
        QVERIFY(f.settle());
        QVERIFY(ran);

        QByteArrayList contents;
        const QString server = f.serverFiles(&contents).join(QLatin1Char('\n'));
        QVERIFY2(contents.contains("apple"), qPrintable(server));
        QVERIFY2(contents.contains("xylophone"), qPrintable(server));
        QCOMPARE(readAll(f.onServer(QStringLiteral("A.txt"))), QByteArray("xylophone"));
        const QString tree = f.s.localTree().join(QLatin1Char('\n'));
        QVERIFY2(QFileInfo::exists(f.local(QStringLiteral("A.txt") + suffix)), qPrintable(tree));
        QVERIFY2(f.s.localTree().size() == 2, qPrintable(tree + QStringLiteral("\n--\n") + server));
    }

    void placeholderMovedWhereTheSyncDoesNotLook_data()
    {
        QTest::addColumn<QString>("from"); // the placeholder's file
        QTest::addColumn<QString>("moved"); // what moves: the placeholder or its folder
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("touched"); // its time changed there: still the placeholder
        QTest::addColumn<bool>("fileInItsPlace"); // a new local file then takes the moved name
        QTest::newRow("into an excluded folder") << "a.txt"
                                                 << "a.txt" + suffix << "ignored/a.txt" + suffix << false << false;
        QTest::newRow("into an excluded folder, touched there") << "a.txt"
                                                                << "a.txt" + suffix << "ignored/a.txt" + suffix << true << false;
        QTest::newRow("renamed to an excluded name") << "a.txt"
                                                     << "a.txt" + suffix << "a.txt.tmp" << false << false;
        QTest::newRow("renamed to an excluded name, touched there") << "a.txt"
                                                                    << "a.txt" + suffix << "a.txt.tmp" << true << false;
        QTest::newRow("with its folder into an excluded folder") << "d/a.txt"
                                                                 << "d"
                                                                 << "ignored/d" << false << false;
        QTest::newRow("into a folder that goes aside as a conflict copy")
            << "a.txt"
            << "a.txt" + suffix << "x/a.txt" + suffix << false << false;
        // The file would replace the server's folder, and the placeholder's file with it.
        QTest::newRow("with its folder into a folder that goes aside, a file in the folder's place")
            << "d/a.txt"
            << "d"
            << "x/d" << false << true;
    }

    void placeholderMovedWhereTheSyncDoesNotLook()
    {
        QFETCH(QString, from);
        QFETCH(QString, moved);
        QFETCH(QString, to);
        QFETCH(bool, touched);
        QFETCH(bool, fileInItsPlace);
        SuffixFolder f;
        QVERIFY(f.start());
        f.engine->excludedFiles().addManualExclude(QStringLiteral("ignored"));
        f.engine->excludedFiles().addManualExclude(QStringLiteral("*.tmp"));
        f.s.serverFile(from, "apple", serverMtime);
        f.s.serverFile(QStringLiteral("x"), "xylophone", serverMtime);
        QVERIFY(f.settle());

        const QString folder = to.section(QLatin1Char('/'), 0, -2);
        if (folder == QLatin1String("x")) {
            // A local folder in the place of a file the server changed: a conflict.
            f.s.removeLocal(QStringLiteral("x") + suffix);
            f.s.serverFile(QStringLiteral("x"), "xylophone, edited", serverMtime + 50);
        }
        if (!folder.isEmpty())
            QVERIFY(QDir().mkpath(f.local(folder)));
        f.s.moveLocal(moved, to);
        if (touched)
            QVERIFY(TestFiles::setModificationTime(f.local(to), QDateTime::fromSecsSinceEpoch(serverMtime + 500)));
        if (fileInItsPlace)
            f.s.localFile(moved, "banana");
        // The removal is dropped, and the placeholder comes back in the follow-up run.
        QVERIFY(f.settle());
        QVERIFY(f.settle());

        QCOMPARE(readAll(f.onServer(from)), QByteArray("apple"));
        QVERIFY(QFileInfo::exists(f.local(from + suffix)));
        // The new file meets the server's folder there and goes aside as a conflict copy.
        if (fileInItsPlace) {
            const QString tree = f.s.localTree().join(QLatin1Char('\n'));
            QVERIFY2(QFileInfo(f.local(moved)).isDir(), qPrintable(tree));
            QByteArrayList conflicts;
            for (QDirIterator it(f.s.localRoot(), { moved + QStringLiteral(" (conflicted copy*") }, QDir::Files);
                 it.hasNext();)
                conflicts << readAll(it.next());
            QVERIFY2(conflicts == QByteArrayList { "banana" }, qPrintable(tree));
        }
    }

    // A folder holding a placeholder moved into another folder, which the run then cannot read: the
    // move is not seen, and the moved folder looks removed. Its removal must not go up, as it would
    // take the server's file along, the only copy of the placeholder's content.
    void aFolderWithAPlaceholderMovedIntoAFolderNotReadKeepsItsFile_data()
    {
        QTest::addColumn<bool>("link"); // swapped for a link to a copy outside, or made unreadable
        QTest::addColumn<bool>("serverMadeAFile"); // the server turned the folder moved into into a file
        QTest::newRow("unreadable") << false << false;
        QTest::newRow("a link") << true << false;
        QTest::newRow("unreadable, the server made it a file") << false << true;
        QTest::newRow("a link, the server made it a file") << true << true;
    }

    void aFolderWithAPlaceholderMovedIntoAFolderNotReadKeepsItsFile()
    {
        QFETCH(bool, link);
        QFETCH(bool, serverMadeAFile);
        if (!link && ::geteuid() == 0)
            QSKIP("a folder's permissions do not keep the superuser out");
        SuffixFolder f;
        QVERIFY(f.start());
        const QByteArray original = "the server's only copy";
        f.s.serverFile(QStringLiteral("d/über.txt"), original, serverMtime);
        f.s.serverFile(QStringLiteral("docs/sub/x.txt"), "x", serverMtime);
        QVERIFY(f.settle());
        QVERIFY(QFileInfo::exists(f.local(QStringLiteral("d/über.txt") + suffix)));

        f.s.moveLocal(QStringLiteral("d"), QStringLiteral("docs/sub/目录"));
        if (serverMadeAFile) {
            f.s.removeServer(QStringLiteral("docs/sub"));
            f.s.serverFile(QStringLiteral("docs/sub"), "now a file", serverMtime + 50);
        }
        // Its item comes with its folder's listing, before the folder below is read.
        const QString before = QStringLiteral("docs/n.txt");
        f.s.localFile(before, "new");
        const QString folder = f.local(QStringLiteral("docs/sub"));
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString aside = outside.filePath(QStringLiteral("aside"));
        const QString copy = outside.filePath(QStringLiteral("copy"));
        const auto readable = QFile::permissions(folder);
        bool swapped = false;
        QObject::connect(f.engine.get(), &SyncEngine::itemDiscovered, f.engine.get(), [&](const SyncFileItemPtr &item) {
            if (swapped || item->_file != before)
                return;
            swapped = true;
            if (link) {
                QVERIFY(QDir().mkpath(copy));
                QVERIFY(QDir().rename(folder, aside));
                QVERIFY(QFile::link(copy, folder));
            } else {
                QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions()));
            }
        });
        f.sync();
        QObject::disconnect(f.engine.get(), &SyncEngine::itemDiscovered, f.engine.get(), nullptr);
        QVERIFY(swapped);
        const auto keptOnServer = [&f, &original] {
            QByteArrayList contents;
            const QStringList server = f.serverFiles(&contents);
            return contents.contains(original) ? QString() : server.join(QLatin1Char('\n'));
        };
        QString lost = keptOnServer();
        QVERIFY2(lost.isEmpty(), qPrintable(lost));

        // Put back, the move is seen, and the runs come to an end without losing the content.
        if (link)
            QVERIFY(QFile::remove(folder) && QDir().rename(aside, folder));
        else
            QVERIFY(QFile::setPermissions(folder, readable));
        QVERIFY(f.settle());
        lost = keptOnServer();
        QVERIFY2(lost.isEmpty(), qPrintable(lost));
    }

    // A placeholder moved into a folder whose server listing then fails, a new file at its old
    // name: the run meets the placeholder nowhere, and the new file must not go up over the server's
    // file, the only copy of the placeholder's content. It waits a run and meets that file as a
    // conflict, whether the folder can be listed again or not.
    void aPlaceholderMovedIntoAFolderTheServerDidNotListKeepsItsFile_data()
    {
        QTest::addColumn<QString>("to"); // where the placeholder's file moves; "sub" cannot be listed
        QTest::addColumn<int>("failures"); // of the listing of "sub"; -1: for good
        QTest::newRow("into the folder, listed next run") << "sub/A.txt" << 1;
        QTest::newRow("below the folder, listed next run") << "sub/sub/A.txt" << 1;
        QTest::newRow("below the folder, never listed") << "sub/sub/A.txt" << -1;
    }

    void aPlaceholderMovedIntoAFolderTheServerDidNotListKeepsItsFile()
    {
        QFETCH(QString, to);
        QFETCH(int, failures);
        SuffixFolder f;
        QVERIFY(f.start());
        const QString from = QStringLiteral("über.txt");
        const QByteArray original = "the server's only copy";
        f.s.serverFile(from, original, serverMtime);
        f.s.serverFile(QStringLiteral("sub/sub/x.txt"), "x", serverMtime);
        QVERIFY(f.settle());
        QVERIFY(QFileInfo::exists(f.local(from + suffix)));

        f.s.moveLocal(from + suffix, to + suffix);
        // A change there has the folder listed, and the listing fails.
        f.s.serverFile(QStringLiteral("sub/new.txt"), "new", serverMtime + 50);
        const QByteArray newcomer = "a new file at the old name";
        QVERIFY(writeWithMtime(f.local(from), newcomer, serverMtime + 100));
        ScriptedReply refused;
        refused.method = "PROPFIND";
        refused.path = SyncScenario::davPath(QStringLiteral("sub"));
        refused.status = 500;
        refused.count = failures;
        f.s.server().addScriptedReply(refused);
        f.sync();
        QByteArrayList onServer;
        QString server = f.serverFiles(&onServer).join(QLatin1Char('\n'));
        QVERIFY2(onServer.contains(original), qPrintable(server));

        for (int run = 0; run < 4; ++run)
            f.sync();
        // The placeholder's content on the server, the new file's there or kept here as a
        // conflict copy, whatever their names.
        onServer.clear();
        server = f.serverFiles(&onServer).join(QLatin1Char('\n'));
        const QString tree = f.s.localTree().join(QLatin1Char('\n'));
        QVERIFY2(onServer.contains(original), qPrintable(server));
        QByteArrayList conflicts;
        for (QDirIterator it(f.s.localRoot(), { QStringLiteral("*conflicted copy*") }, QDir::Files,
                 QDirIterator::Subdirectories);
             it.hasNext();)
            conflicts << readAll(it.next());
        QVERIFY2(onServer.contains(newcomer) || conflicts.contains(newcomer), qPrintable(server + QStringLiteral("\n--\n") + tree));
        QVERIFY2(conflicts.size() <= 1, qPrintable(tree));
        if (failures > 0)
            QVERIFY2(f.settle(), qPrintable(tree));
    }

    // A folder whose name ends with the suffix is the user's, not a placeholder: it stays here with
    // what it holds, reported, as a server item of such a name stays there.
    void aFolderNamedWithTheSuffixStaysLocal_data()
    {
        QTest::addColumn<bool>("replacesPlaceholder");
        QTest::addColumn<bool>("serverRemoves"); // the file the placeholder stood for
        QTest::newRow("new") << false << false;
        QTest::newRow("in a placeholder's place") << true << false;
        QTest::newRow("in a placeholder's place, the server's file removed") << true << true;
    }

    void aFolderNamedWithTheSuffixStaysLocal()
    {
        QFETCH(bool, replacesPlaceholder);
        QFETCH(bool, serverRemoves);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("n.txt"), "apple", serverMtime);
        QVERIFY(f.settle());

        const QString folder = (replacesPlaceholder ? QStringLiteral("n.txt") : QStringLiteral("o.txt")) + suffix;
        if (replacesPlaceholder)
            f.s.removeLocal(folder);
        QVERIFY(QDir().mkpath(f.local(folder)));
        QVERIFY(writeWithMtime(f.local(folder + QStringLiteral("/inner.txt")), "local text", serverMtime + 100));
        if (serverRemoves)
            f.s.removeServer(QStringLiteral("n.txt"));
        QVERIFY(f.settle());
        const SyncScenario::SyncRun again = f.sync();
        QVERIFY2(again.propagated.join(QLatin1Char('\n')).contains(folder + QStringLiteral(" IGNORE")),
            qPrintable(again.propagated.join(QLatin1Char('\n'))));

        QCOMPARE(readAll(f.local(folder + QStringLiteral("/inner.txt"))), QByteArray("local text"));
        for (const QString &file : f.serverFiles())
            QVERIFY2(!file.startsWith(folder), qPrintable(file));
    }

    void localChangesWherePlaceholdersStood_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("serverAfter"); // "path content"
        QTest::addColumn<QStringList>("localOnly"); // contents of local files the server does not hold
        QTest::newRow("a folder in its place, the server's file removed")
            << "folder" << QStringList({ "a.txt/n.txt local text" }) << QStringList();
        // The new file replaces the placeholder: it goes up once the move has taken the server's file away.
        QTest::newRow("a new file in its place, the placeholder moved away")
            << "new file" << QStringList({ "a.txt local text", "d/moved.txt apple" }) << QStringList();
        // The server no longer has the placeholder's file: the new one is a file of its own.
        QTest::newRow("a new file in its place, the server's file removed")
            << "new file, server removed" << QStringList({ "a.txt local text" }) << QStringList();
        QTest::newRow("a new file in its place, the server's file moved")
            << "new file, server moved" << QStringList({ "a.txt local text", "d/b.txt apple" }) << QStringList();
        // The placeholder moved onto the name of another one removed here, whose freed inode the new
        // file got: it is no move of that placeholder, whose removal goes up and frees the name.
        QTest::newRow("a new file in its place, the placeholder moved onto a removed one whose inode it got")
            << "new file, inode of the removed one" << QStringList({ "a.txt local text", "notes.md apple" })
            << QStringList();
        // The placeholder is still there, at its folder's new place: a conflict, kept here.
        QTest::newRow("a file written beside one, their folder moved")
            << "beside, folder moved" << QStringList({ "a.txt apple", "e/b.txt banana" })
            << QStringList({ "local text" });
    }

    void localChangesWherePlaceholdersStood()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, serverAfter);
        QFETCH(QStringList, localOnly);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("a.txt"), "apple", serverMtime);
        f.s.serverDir(QStringLiteral("d/"));
        const bool beside = change == QLatin1String("beside, folder moved");
        if (beside)
            f.s.serverFile(QStringLiteral("d/b.txt"), "banana", serverMtime);
        const bool inodeReused = change == QLatin1String("new file, inode of the removed one");
        if (inodeReused)
            f.s.serverFile(QStringLiteral("notes.md"), "pear", serverMtime);
        QVERIFY(f.settle());

        if (beside) {
            QVERIFY(writeWithMtime(f.local(QStringLiteral("d/b.txt")), "local text", serverMtime + 100));
            f.s.moveLocal(QStringLiteral("d"), QStringLiteral("e"));
        } else if (change == QLatin1String("folder")) {
            f.s.removeLocal(QStringLiteral("a.txt") + suffix);
            f.s.removeServer(QStringLiteral("a.txt"));
            QVERIFY(writeWithMtime(f.local(QStringLiteral("a.txt/n.txt")), "local text", serverMtime + 100));
        } else if (inodeReused) {
            // Written over in place, the removed placeholder's file hands its inode to the new one
            // for sure, as a file system reusing freed inodes may do.
            f.s.moveLocal(QStringLiteral("notes.md") + suffix, QStringLiteral("new.tmp"));
            f.s.moveLocal(QStringLiteral("a.txt") + suffix, QStringLiteral("notes.md") + suffix);
            QVERIFY(writeWithMtime(f.local(QStringLiteral("new.tmp")), "local text", serverMtime + 100));
            f.s.moveLocal(QStringLiteral("new.tmp"), QStringLiteral("a.txt"));
        } else if (change == QLatin1String("new file")) {
            f.s.moveLocal(QStringLiteral("a.txt") + suffix, QStringLiteral("d/moved.txt") + suffix);
            QVERIFY(writeWithMtime(f.local(QStringLiteral("a.txt")), "local text", serverMtime + 100));
        } else {
            f.s.removeLocal(QStringLiteral("a.txt") + suffix);
            if (change.endsWith(QLatin1String("removed")))
                f.s.removeServer(QStringLiteral("a.txt"));
            else
                f.s.moveServer(QStringLiteral("a.txt"), QStringLiteral("d/b.txt"));
            QVERIFY(writeWithMtime(f.local(QStringLiteral("a.txt")), "local text", serverMtime + 100));
        }
        QVERIFY(f.settle());

        QByteArrayList serverContents;
        const QStringList server = f.serverFiles(&serverContents);
        QCOMPARE(server, serverAfter);
        QStringList local;
        for (QDirIterator it(f.local(QString()), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QByteArray content = readAll(it.next());
            if (!it.fileName().endsWith(suffix) && !serverContents.contains(content))
                local << QString::fromUtf8(content);
        }
        QCOMPARE(local, localOnly);
        // A placeholder's row goes with the placeholder: left behind, it would pass for the row of
        // the file of its name.
        QCOMPARE(f.journalType(QStringLiteral("a.txt") + suffix) != ItemTypeSkip,
            QFileInfo::exists(f.local(QStringLiteral("a.txt") + suffix)));
        // The moved placeholder's row has the server's size, not its own.
        SyncJournalFileRecord moved;
        if (f.s.journal().getFileRecord(QStringLiteral("d/moved.txt") + suffix, &moved) && moved.isValid())
            QCOMPARE(moved._fileSize, 5);
    }

    void serverEditUpdatesThePlaceholder_data()
    {
        QTest::addColumn<QString>("folderMove"); // "": none, else the side that renames the folder
        QTest::newRow("in place") << "";
        QTest::newRow("its folder renamed locally") << "local";
        QTest::newRow("its folder renamed on the server") << "server";
    }

    void serverEditUpdatesThePlaceholder()
    {
        QFETCH(QString, folderMove);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("d/a.txt"), "hello", serverMtime);
        QVERIFY(f.settle());
        QString folder = QStringLiteral("d");
        if (!folderMove.isEmpty()) {
            folder = QStringLiteral("e");
            folderMove == QLatin1String("local") ? f.s.moveLocal(QStringLiteral("d"), folder)
                                                 : f.s.moveServer(QStringLiteral("d"), folder);
        }
        const QString serverFolder = folderMove == QLatin1String("server") ? folder : QStringLiteral("d");
        f.s.serverFile(serverFolder + QStringLiteral("/a.txt"), "hello, world and more", serverMtime + 500);
        f.s.server().clearRequests();
        QVERIFY(f.settle());

        const QString placeholder = folder + QStringLiteral("/a.txt") + suffix;
        QCOMPARE(f.s.localTree(), QStringList({ folder + QLatin1Char('/'), placeholder + QStringLiteral(" 1") }));
        QCOMPARE(mtimeOf(f.local(placeholder)), serverMtime + 500);
        SyncJournalFileRecord record;
        QVERIFY(f.s.journal().getFileRecord(placeholder, &record) && record.isValid());
        QCOMPARE(record._fileSize, 21);
        QCOMPARE(record._type, ItemTypeVirtualFile);
        QCOMPARE(record._etag, f.s.server().etag(f.s.serverItem(folder + QStringLiteral("/a.txt"))));
        QCOMPARE(f.requestsOf("GET"), QStringList());
    }

    // The user moves a placeholder during a run onto the name where that run puts a new
    // placeholder, or moves away one that the run updates: what stands there is the user's, and
    // the next run sees the move. The file the moved placeholder stood for stays on the server.
    void placeholderMovedDuringTheRun_data()
    {
        QTest::addColumn<QString>("serverChange"); // what else the server did to b.txt
        QTest::newRow("onto a new placeholder's name") << "";
        QTest::newRow("onto a new placeholder's name, its own file edited on the server") << "edit";
    }

    void placeholderMovedDuringTheRun()
    {
        QFETCH(QString, serverChange);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("a.txt"), "apple", serverMtime);
        f.s.serverFile(QStringLiteral("b.txt"), "banana", serverMtime);
        QVERIFY(f.settle());

        f.s.moveServer(QStringLiteral("a.txt"), QStringLiteral("c.txt"));
        if (serverChange == QLatin1String("edit"))
            f.s.serverFile(QStringLiteral("b.txt"), "banana, edited", serverMtime + 50);
        bool moved = false;
        f.onceBeforePropagating(
            moved, [&f] { f.s.moveLocal(QStringLiteral("b.txt") + suffix, QStringLiteral("c.txt") + suffix); });
        QVERIFY(f.settle());
        QVERIFY(f.settle());

        QVERIFY(moved);
        QCOMPARE(f.serverFiles(),
            QStringList({ QStringLiteral("b.txt ") + (serverChange.isEmpty() ? "banana" : "banana, edited"),
                QStringLiteral("c.txt apple") }));
        QCOMPARE(f.s.localTree(),
            QStringList({ QStringLiteral("b.txt") + suffix + QStringLiteral(" 1"),
                QStringLiteral("c.txt") + suffix + QStringLiteral(" 1") }));
    }

    // During a run that updates a placeholder for a server edit, the user removes it and moves
    // another placeholder onto its name, whose own file the server does away with in that run.
    // What stands there holds nothing and stands for the edited file: it shows that file's time.
    void placeholderMovedOntoAnUpdatedOneDuringTheRun_data()
    {
        QTest::addColumn<QString>("serverChange"); // what the server did to b.txt
        QTest::newRow("its own file made a folder") << "folder";
        QTest::newRow("its own file removed") << "remove";
    }

    void placeholderMovedOntoAnUpdatedOneDuringTheRun()
    {
        QFETCH(QString, serverChange);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("a.txt"), "apple", serverMtime);
        f.s.serverFile(QStringLiteral("b.txt"), "banana", serverMtime - 100);
        QVERIFY(f.settle());

        f.s.serverFile(QStringLiteral("a.txt"), "apple, edited", serverMtime + 50);
        f.s.removeServer(QStringLiteral("b.txt"));
        if (serverChange == QLatin1String("folder"))
            f.s.serverDir(QStringLiteral("b.txt")).serverFile(QStringLiteral("b.txt/c.txt"), "cherry", serverMtime);
        bool moved = false;
        f.onceBeforePropagating(moved, [&f] {
            f.s.removeLocal(QStringLiteral("a.txt") + suffix);
            f.s.moveLocal(QStringLiteral("b.txt") + suffix, QStringLiteral("a.txt") + suffix);
        });
        QVERIFY(f.settle());
        QVERIFY(f.settle());

        QVERIFY(moved);
        QCOMPARE(mtimeOf(f.local(QStringLiteral("a.txt") + suffix)), serverMtime + 50);
        QStringList server{ QStringLiteral("a.txt apple, edited") };
        if (serverChange == QLatin1String("folder"))
            server << QStringLiteral("b.txt/c.txt cherry");
        QCOMPARE(f.serverFiles(), server);
        SyncJournalFileRecord record;
        QVERIFY(f.s.journal().getFileRecord(QStringLiteral("a.txt") + suffix, &record) && record.isValid());
        quint64 inode = 0;
        QVERIFY(FileSystem::getInode(f.local(QStringLiteral("a.txt") + suffix), &inode));
        QCOMPARE(record._inode, inode);
    }

    // A placeholder whose move discovery has met, moved on into a folder listed after it: seen
    // again there without a record of its own, it is the same placeholder, not a stray one to
    // wipe. The next run takes the second move up, and its file is nowhere lost.
    void placeholderMovedOnWhileDiscoveryReadsTheTree_data()
    {
        QTest::addColumn<QStringList>("movedBefore"); // the moves made before the run, "from to"
        QTest::addColumn<QString>("endsAt"); // where it is moved on to, in a folder not listed yet
        QTest::newRow("into a folder that was there") << QStringList({ "d f" }) << "f/sub/notes.md";
        QTest::newRow("into a folder moved in as well") << QStringList({ "e d/in", "d f" }) << "f/in/notes.md";
    }

    void placeholderMovedOnWhileDiscoveryReadsTheTree()
    {
        QFETCH(QStringList, movedBefore);
        QFETCH(QString, endsAt);
        SuffixFolder f;
        QVERIFY(f.start());
        const QByteArray original = "the server's only copy";
        f.s.serverFile(QStringLiteral("d/notes.md"), original, serverMtime);
        f.s.serverFile(QStringLiteral("d/sub/other"), "other", serverMtime);
        f.s.serverFile(QStringLiteral("e/other"), "other", serverMtime);
        QVERIFY(f.settle());

        for (const QString &move : movedBefore)
            f.s.moveLocal(move.section(QLatin1Char(' '), 0, 0), move.section(QLatin1Char(' '), 1));
        // Met first where its folder's move takes it.
        const QString metAt = QStringLiteral("f/notes.md");
        bool moved = false;
        connect(f.engine.get(), &SyncEngine::itemDiscovered, this, [&](const SyncFileItemPtr &item) {
            if (moved || item->destination() != metAt + suffix)
                return;
            moved = true;
            f.s.moveLocal(metAt + suffix, endsAt + suffix);
        });
        QVERIFY(f.sync().finished);
        disconnect(f.engine.get(), &SyncEngine::itemDiscovered, this, nullptr);
        QVERIFY(moved);
        QVERIFY(f.settle());

        QCOMPARE(f.serverFiles().filter(QString::fromUtf8(original)), QStringList(endsAt + ' ' + original));
        const QStringList placeholders = f.s.localTree().filter(suffix);
        QCOMPARE(placeholders.size(), 3);
        QVERIFY2(placeholders.contains(endsAt + suffix + QStringLiteral(" 1")), qPrintable(placeholders.join(", ")));
        QCOMPARE(f.journalType(endsAt + suffix), ItemTypeVirtualFile);
    }

    // The user removes a placeholder during a run that carries out the server's move of its
    // folder. A file the server edited comes back as a placeholder of the edit; one it left as it
    // was goes from the server, as any removed placeholder does.
    void placeholderRemovedWhileItsFolderMoves_data()
    {
        QTest::addColumn<bool>("edited"); // whether the server also edited the file
        QTest::newRow("its file edited on the server") << true;
        QTest::newRow("its file unchanged") << false;
    }

    void placeholderRemovedWhileItsFolderMoves()
    {
        QFETCH(bool, edited);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("d/a.txt"), "apple", serverMtime);
        f.s.serverFile(QStringLiteral("d/b.txt"), "banana", serverMtime);
        QVERIFY(f.settle());

        f.s.moveServer(QStringLiteral("d"), QStringLiteral("e"));
        if (edited)
            f.s.serverFile(QStringLiteral("e/a.txt"), "apple, edited", serverMtime + 50);
        bool removed = false;
        f.onceBeforePropagating(removed, [&f] { QVERIFY(QFile::remove(f.local(QStringLiteral("d/a.txt") + suffix))); });
        // The run that meets the removal reports it; a removal up waits a run for its moved folder.
        QVERIFY(f.sync().finished);
        QVERIFY(removed);
        QVERIFY(f.settle());

        if (edited) {
            QCOMPARE(f.serverFiles(), QStringList({ QStringLiteral("e/a.txt apple, edited"), QStringLiteral("e/b.txt banana") }));
            QCOMPARE(f.s.localTree(),
                QStringList({ QStringLiteral("e/"), QStringLiteral("e/a.txt") + suffix + QStringLiteral(" 1"),
                    QStringLiteral("e/b.txt") + suffix + QStringLiteral(" 1") }));
            SyncJournalFileRecord record;
            QVERIFY(f.s.journal().getFileRecord(QStringLiteral("e/a.txt") + suffix, &record) && record.isValid());
            QCOMPARE(record._etag, f.s.server().etag(f.s.serverItem(QStringLiteral("e/a.txt"))));
        } else {
            QCOMPARE(f.serverFiles(), QStringList({ QStringLiteral("e/b.txt banana") }));
            QCOMPARE(f.s.localTree(),
                QStringList({ QStringLiteral("e/"), QStringLiteral("e/b.txt") + suffix + QStringLiteral(" 1") }));
        }
    }

    // The server moved a folder out of one it moved as well and added a file to the inner one:
    // the new file arrives in the first run, whichever of the two moves discovery meets first.
    void aFolderMovedOutOfAMovedFolderKeepsItsNewFile_data()
    {
        QTest::addColumn<QString>("lateListing"); // answered late, so that the other move is met first
        QTest::addColumn<bool>("added"); // a file added to the inner folder, else one removed from it
        QTest::newRow("added, the inner move met first") << "A/sub" << true;
        QTest::newRow("added, the outer move met first") << "d" << true;
        QTest::newRow("removed, the inner move met first") << "A/sub" << false;
        QTest::newRow("removed, the outer move met first") << "d" << false;
    }

    void aFolderMovedOutOfAMovedFolderKeepsItsNewFile()
    {
        QFETCH(QString, lateListing);
        QFETCH(bool, added);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverDir(QStringLiteral("A/sub"));
        f.s.serverDir(QStringLiteral("sub/docs"));
        f.s.serverFile(QStringLiteral("sub/inner/old.txt"), "old", serverMtime);
        QVERIFY(f.settle());

        if (added)
            f.s.serverFile(QStringLiteral("sub/inner/notes.md"), "new notes", serverMtime);
        else
            f.s.removeServer(QStringLiteral("sub/inner/old.txt"));
        f.s.moveServer(QStringLiteral("sub/inner"), QStringLiteral("d"));
        f.s.moveServer(QStringLiteral("sub"), QStringLiteral("A/sub/x"));
        f.s.delayListing(lateListing, 300);

        const SyncScenario::SyncRun first = f.sync();
        QVERIFY2(first.success, qPrintable(first.errors.join(QLatin1Char('\n'))));
        QCOMPARE(QFileInfo::exists(f.local(QStringLiteral("d/notes.md") + suffix)), added);
        QCOMPARE(QFileInfo::exists(f.local(QStringLiteral("d/old.txt") + suffix)), added);
        QVERIFY(f.settle());
        QStringList tree({ QStringLiteral("A/"), QStringLiteral("A/sub/"), QStringLiteral("A/sub/x/"),
            QStringLiteral("A/sub/x/docs/"), QStringLiteral("d/") });
        QStringList onServer;
        if (added) {
            tree << QStringLiteral("d/notes.md") + suffix + QStringLiteral(" 1")
                 << QStringLiteral("d/old.txt") + suffix + QStringLiteral(" 1");
            onServer << QStringLiteral("d/notes.md new notes") << QStringLiteral("d/old.txt old");
        }
        QCOMPARE(f.s.localTree(), tree);
        QCOMPARE(f.s.pending(), QStringList());
        QCOMPARE(f.serverFiles(), onServer);
    }

    // A file written beside a placeholder goes up against the server's file as a conflict; moved
    // away during the run before its conflict copy is made, it fails, while the placeholder's
    // removal (the file was to take its place) goes through. The server's file must come back as
    // a placeholder, and the moved file go up under its new name.
    void fileBesideAPlaceholderMovedAwayDuringTheRun()
    {
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("d/a.txt"), "apple", serverMtime);
        QVERIFY(f.settle());

        QVERIFY(writeWithMtime(f.local(QStringLiteral("d/a.txt")), "local text", serverMtime + 100));
        bool moved = false;
        f.onceBeforePropagating(moved, [&f] { f.s.moveLocal(QStringLiteral("d/a.txt"), QStringLiteral("b.txt")); });
        const SyncScenario::SyncRun first = f.sync();
        QVERIFY(first.finished);
        QVERIFY(moved);
        QVERIFY2(!first.success, qPrintable(first.propagated.join(QLatin1Char('\n'))));
        QVERIFY(f.settle());

        QCOMPARE(f.serverFiles(), QStringList({ QStringLiteral("b.txt local text"), QStringLiteral("d/a.txt apple") }));
        QCOMPARE(f.s.localTree(),
            QStringList({ QStringLiteral("b.txt 10"), QStringLiteral("d/"), QStringLiteral("d/a.txt") + suffix + QStringLiteral(" 1") }));
    }

    // A moved placeholder that the user replaces by a new file of its name before its move goes
    // up: the move still goes up, but the new file is no placeholder and keeps its name (the
    // freed inode may well be handed to it, so only the placeholder's own marks tell); the next
    // run sends it up in place of the file whose placeholder the user removed.
    void placeholderReplacedWhileItsMoveGoesUp_data()
    {
        QTest::addColumn<QString>("movedTo"); // where the user moved a.txt's placeholder
        QTest::addColumn<QByteArray>("written"); // what the user then wrote at c.txt
        QTest::newRow("moved with its suffix") << QStringLiteral("c.txt") + suffix << QByteArray("local text");
        QTest::newRow("moved without its suffix") << QStringLiteral("c.txt") << QByteArray("local text");
    }

    void placeholderReplacedWhileItsMoveGoesUp()
    {
        QFETCH(QString, movedTo);
        QFETCH(QByteArray, written);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("a.txt"), "apple", serverMtime);
        QVERIFY(f.settle());

        f.s.moveLocal(QStringLiteral("a.txt") + suffix, movedTo);
        bool replaced = false;
        f.onceBeforePropagating(replaced, [&] {
            QVERIFY(QFile::remove(f.local(movedTo)));
            QVERIFY(writeWithMtime(f.local(QStringLiteral("c.txt")), written, serverMtime));
        });
        QVERIFY(f.settle());
        QVERIFY(replaced);

        // Removing the placeholder removed its file; the new file goes up in its place.
        QCOMPARE(f.serverFiles(), QStringList({ QStringLiteral("c.txt ") + QString::fromUtf8(written) }));
        QCOMPARE(f.s.localTree(), QStringList({ QStringLiteral("c.txt %1").arg(written.size()) }));
        QCOMPARE(readAll(f.local(QStringLiteral("c.txt"))), written);
        QCOMPARE(f.journalType(QStringLiteral("c.txt") + suffix), ItemTypeSkip);
        QCOMPARE(f.journalType(QStringLiteral("c.txt")), ItemTypeFile);
    }

    // Placeholders moved one after another onto names the move before had just left, a synced
    // file last onto the name of the last placeholder. Each move goes up once the name it takes is
    // free on the server, one a run: nothing is fetched or sent, and only the removed file goes.
    void placeholderMoveChainsThroughNamesJustLeft_data()
    {
        QTest::addColumn<QStringList>("moves"); // "from to", in order, as the local folder names them
        QTest::addColumn<QStringList>("serverAfter");
        QTest::addColumn<QStringList>("localAfter");
        QTest::addColumn<QString>("syncedFileAfter"); // where the synced file "x" ends
        QTest::newRow("two placeholders, then a file")
            << QStringList({ "u.txt.Veldora_virtual b.dat.Veldora_virtual", "a.txt.Veldora_virtual u.txt.Veldora_virtual",
                   "x a.txt" })
            << QStringList({ "a.txt xray", "b.dat umbrella", "u.txt apple" })
            << QStringList({ "a.txt 4", "b.dat.Veldora_virtual 1", "u.txt.Veldora_virtual 1" }) << "a.txt";
    }

    void placeholderMoveChainsThroughNamesJustLeft()
    {
        QFETCH(QStringList, moves);
        QFETCH(QStringList, serverAfter);
        QFETCH(QStringList, localAfter);
        QFETCH(QString, syncedFileAfter);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("a.txt"), "apple", serverMtime);
        f.s.serverFile(QStringLiteral("u.txt"), "umbrella", serverMtime);
        QVERIFY(writeWithMtime(f.local(QStringLiteral("b.dat")), "banana", serverMtime));
        QVERIFY(writeWithMtime(f.local(QStringLiteral("x")), "xray", serverMtime));
        QVERIFY(f.settle());
        QCOMPARE(f.s.localTree(),
            QStringList({ "a.txt.Veldora_virtual 1", "b.dat 6", "u.txt.Veldora_virtual 1", "x 4" }));

        f.s.removeLocal(QStringLiteral("b.dat"));
        for (const QString &move : moves)
            f.s.moveLocal(move.section(QLatin1Char(' '), 0, 0), move.section(QLatin1Char(' '), 1));
        f.s.server().clearRequests();
        for (int run = 0; run < moves.size(); ++run)
            QVERIFY(f.sync().finished);
        QVERIFY(f.settle());

        QCOMPARE(f.serverFiles(), serverAfter);
        QCOMPARE(f.s.localTree(), localAfter);
        QCOMPARE(readAll(f.local(syncedFileAfter)), QByteArray("xray"));
        QCOMPARE(f.requestsOf("GET"), QStringList());
        QCOMPARE(f.requestsOf("PUT"), QStringList());
    }

    // The same chain started by a placeholder moved into a folder the server removed: as a lone
    // placeholder's, its move brings the folder back and goes up there, and the moves after it
    // follow, an edit of the synced file going up with it; no conflict copy.
    void placeholderMoveChainFromAFolderTheServerRemoved_data()
    {
        QTest::addColumn<QByteArray>("edit"); // written into the synced file before it moves
        QTest::newRow("synced file unchanged") << QByteArray();
        QTest::newRow("synced file edited") << QByteArray("notes, written over at length");
    }

    void placeholderMoveChainFromAFolderTheServerRemoved()
    {
        QFETCH(QByteArray, edit);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("b.dat"), "banana", serverMtime);
        f.s.serverFile(QStringLiteral("o.bin"), "omega", serverMtime);
        QVERIFY(QDir().mkpath(f.local(QStringLiteral("d"))));
        QVERIFY(writeWithMtime(f.local(QStringLiteral("n.md")), "notes", serverMtime));
        QVERIFY(f.settle());
        QCOMPARE(f.s.localTree(),
            QStringList({ "b.dat.Veldora_virtual 1", "d/", "n.md 5", "o.bin.Veldora_virtual 1" }));

        f.s.moveLocal(QStringLiteral("o.bin") + suffix, QStringLiteral("d/o.bin") + suffix);
        if (!edit.isEmpty())
            QVERIFY(writeWithMtime(f.local(QStringLiteral("n.md")), edit, serverMtime + 60));
        f.s.moveLocal(QStringLiteral("b.dat") + suffix, QStringLiteral("o.bin") + suffix);
        f.s.moveLocal(QStringLiteral("n.md"), QStringLiteral("b.dat"));
        f.s.removeServer(QStringLiteral("d"));
        for (int run = 0; run < 3; ++run)
            QVERIFY(f.sync().finished);
        QVERIFY(f.settle());

        const QByteArray notes = edit.isEmpty() ? QByteArray("notes") : edit;
        QCOMPARE(f.serverFiles(), QStringList({ "b.dat " + QString::fromUtf8(notes), "d/o.bin omega", "o.bin banana" }));
        QCOMPARE(f.s.localTree(),
            QStringList({ QStringLiteral("b.dat %1").arg(notes.size()), "d/", "d/o.bin.Veldora_virtual 1",
                "o.bin.Veldora_virtual 1" }));
        QCOMPARE(readAll(f.local(QStringLiteral("b.dat"))), notes);
    }

    // The server removed a folder in which a placeholder was moved locally. A placeholder holds
    // no content: it goes with the folder unless its file is outside and stays on the server.
    void placeholderMovedInAFolderTheServerRemoved_data()
    {
        QTest::addColumn<QStringList>("moves"); // "from to", in order, as the local folder names them
        QTest::addColumn<QStringList>("serverAfter");
        QTest::addColumn<QStringList>("localAfter");
        QTest::newRow("onto the name of a file removed locally")
            << QStringList({ "d/p.txt.Veldora_virtual d/h.txt.Veldora_virtual" }) << QStringList({ "o.txt orange" })
            << QStringList({ "o.txt.Veldora_virtual 1" });
        QTest::newRow("onto the name of a file moved into a folder removed locally")
            << QStringList({ "d/h.txt d/s/b.dat", "d/p.txt.Veldora_virtual d/h.txt.Veldora_virtual" })
            << QStringList({ "o.txt orange" }) << QStringList({ "o.txt.Veldora_virtual 1" });
        // Its move goes up into the folder again: the user's last word on the file.
        QTest::newRow("moved in from outside")
            << QStringList({ "o.txt.Veldora_virtual d/o.txt.Veldora_virtual" }) << QStringList({ "d/o.txt orange" })
            << QStringList({ "d/", "d/o.txt.Veldora_virtual 1" });
    }

    void placeholderMovedInAFolderTheServerRemoved()
    {
        QFETCH(QStringList, moves);
        QFETCH(QStringList, serverAfter);
        QFETCH(QStringList, localAfter);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("d/p.txt"), "pear", serverMtime);
        f.s.serverFile(QStringLiteral("o.txt"), "orange", serverMtime);
        QVERIFY(QDir().mkpath(f.local(QStringLiteral("d/s"))));
        QVERIFY(writeWithMtime(f.local(QStringLiteral("d/h.txt")), "hello", serverMtime));
        QVERIFY(f.settle());
        QCOMPARE(f.s.localTree(),
            QStringList({ "d/", "d/h.txt 5", "d/p.txt.Veldora_virtual 1", "d/s/", "o.txt.Veldora_virtual 1" }));

        for (const QString &move : moves)
            f.s.moveLocal(move.section(QLatin1Char(' '), 0, 0), move.section(QLatin1Char(' '), 1));
        if (moves.size() > 1)
            f.s.removeLocal(QStringLiteral("d/s"));
        else if (moves.first().startsWith(QLatin1String("d/")))
            f.s.removeLocal(QStringLiteral("d/h.txt"));
        f.s.removeServer(QStringLiteral("d"));
        QVERIFY(f.settle());

        QCOMPARE(f.serverFiles(), serverAfter);
        QCOMPARE(f.s.localTree(), localAfter);
        SyncJournalFileRecord record;
        QVERIFY(!f.s.journal().getFileRecord(QStringLiteral("d/h.txt"), &record) || !record.isValid());
    }

    // A placeholder removed locally leaves its row, with its inode, until the next run; a placeholder
    // made meanwhile in a folder may get that inode. When the server makes the folder a file again,
    // the new placeholder goes with the folder: it is no move of the removed one back to its place.
    void placeholderWithTheInodeOfARemovedOneGoesWithItsFolder()
    {
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("a.txt"), "apple", serverMtime);
        f.s.serverFile(QStringLiteral("x"), "xray", serverMtime);
        QVERIFY(f.settle());
        f.s.removeServer(QStringLiteral("x"));
        f.s.serverFile(QStringLiteral("x/A.txt"), "apricot", serverMtime);
        QVERIFY(f.settle());
        QCOMPARE(f.s.localTree(), QStringList({ "a.txt.Veldora_virtual 1", "x/", "x/A.txt.Veldora_virtual 1" }));

        f.s.removeLocal(QStringLiteral("a.txt") + suffix);
        quint64 inode = 0;
        QVERIFY(FileSystem::getInode(f.local(QStringLiteral("x/A.txt") + suffix), &inode));
        SyncJournalFileRecord removed;
        SyncJournalFileRecord made;
        QVERIFY(f.s.journal().getFileRecord(QStringLiteral("a.txt") + suffix, &removed) && removed.isValid());
        QVERIFY(f.s.journal().getFileRecord(QStringLiteral("x/A.txt") + suffix, &made) && made.isValid());
        removed._inode = inode;
        QVERIFY(f.s.journal().setFileRecord(removed));
        QVERIFY(f.s.journal().setFileRecord(made));
        f.s.removeServer(QStringLiteral("x"));
        f.s.serverFile(QStringLiteral("x"), "xray again", serverMtime + 10);
        QVERIFY(f.settle());

        QCOMPARE(f.serverFiles(), QStringList({ "x xray again" }));
        QCOMPARE(f.s.localTree(), QStringList({ "x 10" }));
    }

    // A placeholder moved onto the name of a folder moved away, another placeholder onto its old
    // name, a new file onto that one's. Whether the folder's rename is found before its old place is
    // listed or after depends on which answer comes first: either way the moves go up one a run, the
    // new file goes up as new, and nothing is fetched or set aside.
    void placeholderMoveChainOntoAMovedFolderInEitherOrder_data()
    {
        QTest::addColumn<bool>("renameFoundFirst");
        QTest::newRow("old place listed first") << false;
        QTest::newRow("rename found first") << true;
    }

    void placeholderMoveChainOntoAMovedFolderInEitherOrder()
    {
        QFETCH(bool, renameFoundFirst);
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("a.txt"), "apple", serverMtime);
        f.s.serverFile(QStringLiteral("u.txt"), "umbrella", serverMtime);
        f.s.serverDir(QStringLiteral("docs/old"));
        QVERIFY(f.settle());
        QCOMPARE(f.s.localTree(),
            QStringList({ "a.txt.Veldora_virtual 1", "docs/", "docs/old/", "u.txt.Veldora_virtual 1" }));

        f.s.moveLocal(QStringLiteral("docs/old"), QStringLiteral("sub"));
        f.s.moveLocal(QStringLiteral("a.txt") + suffix, QStringLiteral("docs/old") + suffix);
        f.s.moveLocal(QStringLiteral("u.txt") + suffix, QStringLiteral("a.txt") + suffix);
        QVERIFY(writeWithMtime(f.local(QStringLiteral("u.txt")), "new text", serverMtime));
        f.s.server().clearRequests();

        // The old place's listing waits in the pool's one thread until the server has answered
        // for the rename's source, or the server holds that answer back.
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        const auto restoreThreads = qScopeGuard([threads] { QThreadPool::globalInstance()->setMaxThreadCount(threads); });
        QSemaphore gate;
        if (renameFoundFirst) {
            QThreadPool::globalInstance()->setMaxThreadCount(1);
            QObject::connect(f.s.account()->networkAccessManager(), &QNetworkAccessManager::finished, f.engine.get(),
                [&gate, started = false](QNetworkReply *reply) mutable {
                    const QString path = reply->url().path();
                    if (path == SyncScenario::davPath(QString()) + QLatin1Char('/') && !std::exchange(started, true))
                        QThreadPool::globalInstance()->start([&gate] { gate.tryAcquire(1, 10000); });
                    else if (path == SyncScenario::davPath(QStringLiteral("docs/old")))
                        gate.release();
                });
        } else {
            f.s.delayListing(QStringLiteral("docs/old"), 300);
        }
        QVERIFY(f.sync().finished);
        gate.release();
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(f.settle());

        QCOMPARE(f.serverFiles(), QStringList({ "a.txt umbrella", "docs/old apple", "u.txt new text" }));
        QCOMPARE(f.s.localTree(),
            QStringList({ "a.txt.Veldora_virtual 1", "docs/", "docs/old.Veldora_virtual 1", "sub/", "u.txt 8" }));
        QCOMPARE(f.requestsOf("GET"), QStringList());
    }

    void localFileBesideItsPlaceholderIsAConflict()
    {
        SuffixFolder f;
        QVERIFY(f.start());
        f.s.serverFile(QStringLiteral("a.txt"), "server text", serverMtime);
        QVERIFY(f.settle());
        QVERIFY(writeWithMtime(f.local(QStringLiteral("a.txt")), "local text", serverMtime + 100));
        QVERIFY(f.settle());

        // The server's file comes down in its place, the local one is kept as a conflict copy.
        QCOMPARE(readAll(f.local(QStringLiteral("a.txt"))), QByteArray("server text"));
        QCOMPARE(readAll(f.onServer(QStringLiteral("a.txt"))), QByteArray("server text"));
        const QStringList names = QDir(f.local(QString())).entryList(QDir::Files);
        QCOMPARE(names.size(), 2);
        const QString copy = names.first() == QLatin1String("a.txt") ? names.last() : names.first();
        QVERIFY2(copy.startsWith(QLatin1String("a (conflicted copy")), qPrintable(copy));
        QCOMPARE(readAll(f.local(copy)), QByteArray("local text"));
        QCOMPARE(f.journalType(QStringLiteral("a.txt") + suffix), ItemTypeSkip);
    }
};

QTEST_GUILESS_MAIN(TestVfsSuffix)
#include "tst_vfssuffix.moc"
