/*
 * Runs the local directory reader against real temporary folders: a test creates entries on disk,
 * lists them and compares the result with lstat or with fixed values. Where a plain listing is
 * enough, list() drains a handle into a map and keeps the errno that ended the reading; tests
 * about failures or about timing call the reader functions themselves. A vfs passed to the reader
 * sees the entries on their way out and may change their type. Attribute bits in the memory table
 * and registered roots live outside the temporary folder, so tests that touch them undo it with
 * scope guards.
 */
#include "trelm_vio_local.h"

#include "filesystembase.h"
#include "platform/confinedpath.h"
#include "platform/fileattributes.h"
#include "platform/xattr.h"
#include "testfiles.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TWC;
using TWC::TestFiles::writeFile;
namespace Attr = TWC::Platform::FileAttributes;

namespace {
// Claims "*.placeholder" entries and records what the reader handed over.
class ClaimingVfs : public VfsOff
{
public:
    struct Seen
    {
        QByteArray name;
        ino_t ino;
        quint32 attributes;
    };
    QList<Seen> seen;

    bool statTypeVirtualFile(trelm_file_stat_s *stat, void *statData) override
    {
        // The hook gets its data as a void pointer; the cast fits because the handle being read
        // comes from trelm_vio_local_opendir.
        auto data = static_cast<trelm_vio_local_entry_data *>(statData);
        // Recorded before the suffix test, so that entries the hook declines are checked too.
        seen.append({ QByteArray(data->name), data->stat.st_ino, data->attributes });
        if (!stat->path.endsWith(".placeholder"))
            return false;
        stat->type = ItemTypeVirtualFile;
        stat->metadata_missing = true;
        return true;
    }
};

struct Listing
{
    // Sorted by name, so comparisons do not depend on the order in which the folder hands out its
    // entries.
    QMap<QByteArray, trelm_file_stat_s> entries;
    // Starts at a value that no test accepts as a clean end.
    int endErrno = -1;
};

// For folders that must open: a failure to open or close aborts the whole run through qFatal, so
// tests of failures call the reader directly.
Listing list(const QString &dir, Vfs *vfs = nullptr)
{
    Listing result;
    auto handle = trelm_vio_local_opendir(dir);
    if (!handle)
        qFatal("cannot open %s", qPrintable(dir));
    // A null entry ends the loop both at the end of the folder and on an error; only errno tells
    // the two apart.
    while (auto entry = trelm_vio_local_readdir(handle, vfs))
        result.entries.insert(entry->path, *entry);
    // Saved before the close below, which may set errno itself.
    result.endErrno = errno;
    if (trelm_vio_local_closedir(handle) != 0)
        qFatal("close failed");
    return result;
}
}

class TestVioLocal : public QObject
{
    Q_OBJECT
private slots:
    // Sends the standard locations to test folders, away from the user's own settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void emptyFolder()
    {
        QTemporaryDir dir;
        const auto listing = list(dir.path());
        QVERIFY(listing.entries.isEmpty());
        // No entries alone could also mean a failed read; errno 0 shows that the end was reached.
        QCOMPARE(listing.endErrno, 0);
    }

    void kindsAndValues()
    {
        QTemporaryDir dir;
        const QString d = dir.path() + '/';
        QVERIFY(writeFile(d + "file", "12345"));
        QVERIFY(QDir().mkdir(d + "folder"));
        QVERIFY(QFile::link(d + "file", d + "filelink"));
        QVERIFY(QFile::link(d + "folder", d + "folderlink"));
        // The target does not exist, so this entry can be described only if the reader does not
        // follow the link.
        QVERIFY(QFile::link(d + "nowhere", d + "dangling"));
        QCOMPARE(::mkfifo(QFile::encodeName(d + "fifo").constData(), 0600), 0);
        QVERIFY(writeFile(d + "offline", {}));
        QVERIFY(Attr::set(d + "offline", Attr::Offline));
        QVERIFY(QDir().mkdir(d + "offlinefolder"));
        QVERIFY(Attr::set(d + "offlinefolder", Attr::Offline));
        QVERIFY(writeFile(d + "marked", {}));
        QVERIFY(Attr::set(d + "marked", Attr::Hidden));
        QVERIFY(writeFile(d + ".dotted", {}));
        // Times before 1970 count down from it.
        const struct timespec old[2] = { { -1, 0 }, { -1, 0 } };
        // Set after the content is written, because writing would move the modification time to
        // now.
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(d + "file").constData(), old, 0), 0);

        const auto listing = list(d);
        QCOMPARE(listing.endErrno, 0);
        // Offline turns a file into a skipped entry but leaves a folder a directory, so its
        // content can still be visited.
        const QMap<QByteArray, int> expectedTypes {
            { "file", ItemTypeFile }, { "folder", ItemTypeDirectory }, { "filelink", ItemTypeSoftLink },
            { "folderlink", ItemTypeSoftLink }, { "dangling", ItemTypeSoftLink }, { "fifo", ItemTypeSkip },
            { "offline", ItemTypeSkip }, { "offlinefolder", ItemTypeDirectory }, { "marked", ItemTypeFile },
            { ".dotted", ItemTypeFile },
        };
        // Both lists are sorted, so this catches missing as well as surplus entries before the
        // loop looks them up.
        QCOMPARE(listing.entries.keys(), expectedTypes.keys());
        for (auto it = expectedTypes.cbegin(); it != expectedTypes.cend(); ++it) {
            const auto &entry = listing.entries[it.key()];
            QVERIFY2(entry.type == it.value(), it.key().constData());
            // Two sources make an entry hidden: the stored bit, as on "marked", and a leading dot,
            // as on ".dotted".
            QCOMPARE(bool(entry.hidden), it.key() == "marked" || it.key() == ".dotted");
            QVERIFY(!entry.metadata_missing);

            // The link itself is described, not its target.
            struct stat st;
            QCOMPARE(::lstat(QFile::encodeName(d).append(it.key()).constData(), &st), 0);
            QCOMPARE(entry.inode, uint64_t(st.st_ino));
            // Folders report 0 whatever lstat says; a soft link has the length of its target path.
            QCOMPARE(entry.size, S_ISDIR(st.st_mode) ? 0 : int64_t(st.st_size));
            QCOMPARE(entry.modtime, int64_t(st.st_mtim.tv_sec));

            // The single stat fills in inode, size and time but leaves the path to its caller and
            // does not work out a type: even the folder comes back as ItemTypeSkip.
            trelm_file_stat_s single;
            single.path = "untouched";
            QCOMPARE(trelm_vio_local_stat(d + QString::fromUtf8(it.key()), &single), 0);
            QCOMPARE(single.inode, entry.inode);
            QCOMPARE(single.size, entry.size);
            QCOMPARE(single.modtime, entry.modtime);
            QCOMPARE(single.path, QByteArray("untouched"));
            QCOMPARE(single.type, ItemTypeSkip);
        }
        // The loop compares with lstat only; these two are pinned to literals. An unsigned time
        // would turn -1 into a huge number.
        QCOMPARE(listing.entries["file"].size, int64_t(5));
        QCOMPARE(listing.entries["file"].modtime, int64_t(-1));
    }

    // Bits stored through the layer reach the reader, also after the client
    // moved the entry into a folder that held none, or moved their folder.
    void storedAttributesFollowMoves_data()
    {
        QTest::addColumn<bool>("noXattr");
        QTest::newRow("extended attributes") << false;
        QTest::newRow("memory table") << true;
    }
    void storedAttributesFollowMoves()
    {
        QFETCH(bool, noXattr);
        // Has to come before the first Attr::set, since it decides where the bits are stored.
        Platform::Xattr::setUnsupportedForTest(noXattr);
        QTemporaryDir dir;
        const QString d = dir.path() + '/';
        // The memory table outlives the files (soft links use it always): clear
        // it, or a later file with a reused inode would inherit the bits.
        const auto restore = qScopeGuard([&] {
            // These are the places where the entries end up: the secret goes from a to b and then
            // along with b into c. The guard is declared after dir, so it runs while the files
            // still exist, and also when a check fails and leaves the test early.
            for (const char *path : { "a/link", "c/b/secret", "c/b/other" })
                Platform::Xattr::forget(d + path);
            Platform::Xattr::setUnsupportedForTest(false);
        });
        QVERIFY(QDir().mkdir(d + "a"));
        QVERIFY(QDir().mkdir(d + "b"));
        QVERIFY(QDir().mkdir(d + "c"));
        QVERIFY(writeFile(d + "a/secret", {}));
        QVERIFY(writeFile(d + "a/plain", {}));
        QVERIFY(writeFile(d + "b/other", {}));
        QVERIFY(QFile::link(d + "a/plain", d + "a/link"));
        QVERIFY(Attr::set(d + "a/secret", Attr::Hidden));
        // Set on the link itself; the checks below make sure that its target "plain" stays
        // visible.
        QVERIFY(Attr::set(d + "a/link", Attr::Hidden));
        auto a = list(d + "a");
        QVERIFY(a.entries["secret"].hidden);
        QVERIFY(a.entries["link"].hidden);
        QVERIFY(!a.entries["plain"].hidden);

        // Folder b has held no entry with bits so far, so the reader must notice them arriving
        // with a move.
        QVERIFY(FileSystem::rename(d + "a/secret", d + "b/secret"));
        auto b = list(d + "b");
        QVERIFY(b.entries["secret"].hidden);
        QVERIFY(!b.entries["other"].hidden);

        QVERIFY(Attr::set(d + "b/other", Attr::Offline));
        // Both files get a new path here without being touched themselves.
        QVERIFY(FileSystem::rename(d + "b", d + "c/b"));
        b = list(d + "c/b");
        QVERIFY(b.entries["secret"].hidden);
        QCOMPARE(b.entries["other"].type, ItemTypeSkip);
        // Bits of the entries inside must not show up on the folder that holds them.
        QVERIFY(!list(d + "c").entries["b"].hidden);

        // Bits taken away leave the marker; the entry reads as plain.
        QVERIFY(Attr::set(d + "c/b/secret", 0));
        QVERIFY(!list(d + "c/b").entries["secret"].hidden);
    }

    void virtualFilesHook()
    {
        QTemporaryDir dir;
        const QString d = dir.path() + '/';
        QVERIFY(writeFile(d + ".hidden.placeholder", {}));
        QVERIFY(writeFile(d + "plain", {}));
        ClaimingVfs vfs;
        const auto listing = list(d, &vfs);
        const auto &claimed = listing.entries[".hidden.placeholder"];
        QCOMPARE(claimed.type, ItemTypeVirtualFile);
        QVERIFY(claimed.metadata_missing);
        // The hook claimed the entry and did not set this flag, so it comes from the reader and
        // survives the claim.
        QVERIFY(claimed.hidden);
        QCOMPARE(listing.entries["plain"].type, ItemTypeFile);

        // One call for each real entry; "." and ".." are not offered.
        QCOMPARE(vfs.seen.size(), 2);
        for (const auto &seen : vfs.seen) {
            struct stat st;
            QCOMPARE(::lstat(QFile::encodeName(d).append(seen.name).constData(), &st), 0);
            QCOMPARE(seen.ino, st.st_ino);
            // The attributes handed over include Hidden for a dotted name, though nothing was
            // stored for it.
            QCOMPARE(bool(seen.attributes & Attr::Hidden), seen.name.startsWith('.'));
        }
    }

    // Names go out as the folder holds them; decoding them is the caller's business.
    void nonUtf8NameIsKept()
    {
        QTemporaryDir dir;
        // The byte e9 at the end is not valid UTF-8. The file is created with open() from raw
        // bytes, because a QString could not carry the name unchanged.
        const QByteArray raw = QFile::encodeName(dir.path()) + "/caf\xe9";
        const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        const auto listing = list(dir.path());
        QCOMPARE(listing.entries.keys(), QList<QByteArray> { QByteArray("caf\xe9") });
        QCOMPARE(listing.entries.first().type, ItemTypeFile);
    }

    void vanishedEntriesAreSkipped()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 50; ++i)
            QVERIFY(writeFile(dir.filePath(QString::number(i)), {}));
        auto handle = trelm_vio_local_opendir(dir.path());
        QVERIFY(handle);
        auto first = trelm_vio_local_readdir(handle, nullptr);
        QVERIFY(first);
        QCOMPARE(first->type, ItemTypeFile);
        // Removes all but the entry already returned, while the handle is still open.
        for (int i = 0; i < 50; ++i) {
            if (QByteArray::number(i) != first->path)
                QVERIFY(QFile::remove(dir.filePath(QString::number(i))));
        }
        int skipped = 0;
        while (auto entry = trelm_vio_local_readdir(handle, nullptr)) {
            QCOMPARE(entry->type, ItemTypeSkip);
            // ENOENT comes with a valid entry here, so a set errno does not mean the end of the
            // listing; a null return does.
            QCOMPARE(errno, ENOENT);
            ++skipped;
        }
        // The end must clear the ENOENT of the skipped entries, or a complete listing would look
        // like a failed one.
        QCOMPARE(errno, 0);
        QVERIFY(skipped > 0); // the listing had already read them
        QCOMPARE(trelm_vio_local_closedir(handle), 0);
    }

    void openFailures()
    {
        QTemporaryDir dir;
        // Cleared first, so that the value checked next can only come from the call.
        errno = 0;
        QVERIFY(!trelm_vio_local_opendir(dir.filePath("missing/deeper")));
        QCOMPARE(errno, EACCES);
        QVERIFY(!trelm_vio_local_opendir(dir.filePath("missing")));
        QCOMPARE(errno, EACCES);
        QVERIFY(writeFile(dir.filePath("file"), {}));
        QVERIFY(!trelm_vio_local_opendir(dir.filePath("file")));
        QCOMPARE(errno, EACCES);
        // Root is not held back by permissions, so the folder would open and the check would fail.
        if (::geteuid() != 0) {
            QVERIFY(QDir().mkdir(dir.filePath("closed")));
            QVERIFY(QFile::setPermissions(dir.filePath("closed"), QFileDevice::Permissions()));
            QVERIFY(!trelm_vio_local_opendir(dir.filePath("closed")));
            QCOMPARE(errno, EACCES);
            // Gives the access back, so that the temporary folder can be cleaned up.
            QFile::setPermissions(dir.filePath("closed"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        QCOMPARE(trelm_vio_local_closedir(nullptr), -1);
        QCOMPARE(errno, EBADF);

        trelm_file_stat_s buf;
        // A marker value: a failed stat must leave the buffer as it was.
        buf.size = 42;
        // Must be announced before the call; the test also fails if the message does not come.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^lstat failed on"));
        QCOMPARE(trelm_vio_local_stat(dir.filePath("missing"), &buf), -1);
        QCOMPARE(errno, ENOENT);
        QCOMPARE(buf.size, int64_t(42));
    }

    // Move detection leans on it: a move keeps the birth time, a soft link is not followed.
    // Below a sync root a link that took a folder's place, or one on the way, is not listed
    // through; the root itself is the user's and is followed.
    void linksBelowRootAreNotFollowed_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addRow("link in the folder's place") << QStringLiteral("root/swapped");
        QTest::addRow("link above the folder") << QStringLiteral("root/swapped/deeper");
    }

    void linksBelowRootAreNotFollowed()
    {
        QFETCH(QString, folder);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("outside/deeper")));
        QVERIFY(QDir().mkpath(dir.filePath("root")));
        QVERIFY(QFile::link(dir.filePath("outside"), dir.filePath("root/swapped")));
        // The root is registered through a link, so the test covers both rules at once: this link
        // is followed, the one inside is not.
        QVERIFY(QFile::link(dir.filePath("root"), dir.filePath("rootlink")));
        const QString root = dir.filePath("rootlink");
        Platform::ConfinedPath::registerRoot(root);
        const auto unregister = qScopeGuard([&] { Platform::ConfinedPath::unregisterRoot(root); });
        errno = 0;
        // Cuts off the leading "root", so "root/swapped/deeper" is opened as
        // "rootlink/swapped/deeper".
        QVERIFY(!trelm_vio_local_opendir(dir.filePath("rootlink") + folder.mid(4)));
        QCOMPARE(errno, ELOOP);
        auto *handle = trelm_vio_local_opendir(root);
        QVERIFY(handle);
        trelm_vio_local_closedir(handle);
    }

    void birthTime()
    {
        QTemporaryDir dir;
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(writeFile(dir.filePath("file"), "x"));
        QVERIFY(QDir().mkdir(dir.filePath("folder")));
        // With no target behind the link, a time other than 0 can only be that of the link itself.
        QVERIFY(QFile::link(dir.filePath("missing"), dir.filePath("link")));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        const int64_t born = trelm_vio_local_birthtime(dir.filePath("file"));
        // 0 stands for an unknown birth time, so the test is skipped here instead of failing.
        if (born == 0)
            QSKIP("the file system keeps no birth times");
        // The lower bound has a second of slack, as file times can be coarser than the clock read
        // above.
        QVERIFY2(born >= before - 1000 && born <= after, qPrintable(QString::number(born - before)));
        QVERIFY(QDir().rename(dir.filePath("file"), dir.filePath("folder/moved")));
        QCOMPARE(trelm_vio_local_birthtime(dir.filePath("folder/moved")), born);
        QVERIFY(trelm_vio_local_birthtime(dir.filePath("link")) >= before - 1000);
        QCOMPARE(trelm_vio_local_birthtime(dir.filePath("missing")), int64_t(0));
        QCOMPARE(trelm_vio_local_birthtime(QString()), int64_t(0));
    }
};

QTEST_GUILESS_MAIN(TestVioLocal)
#include "tst_vio_local.moc"
