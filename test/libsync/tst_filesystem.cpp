/*
 * Exercises the FileSystem functions against real files in a temporary folder: folder permissions,
 * recursive removal, sizes and times, replacing files and office lock files. Qt Test runs the
 * private slots one by one, with init() making a fresh folder and cleanup() removing it around
 * each slot and each data row, so tests share no files. A slot ending in _data fills the table
 * that its namesake fetches row by row. Messages a call must log are announced before that call
 * with QTest::ignoreMessage, and the test fails if they don't come. The free helpers set up or
 * probe a state on disk.
 */
#include "filesystem.h"
#include "platform/accesslist.h"
#include "platform/xattr.h"
#include "testfiles.h"
#include "trelm.h"
#include "utility.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TWC;
using namespace TWC::TestFiles;
namespace AccessList = TWC::Platform::AccessList;
using FileSystem::FileLockingInfo;
using FileSystem::FolderPermissions;

namespace {
// Root passes over the mode bits, so a check that a write is refused only holds for other users.
// The effective user counts here, since the kernel checks that one.
bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// A failed QCOMPARE marks the test as failed but returns from this helper only; the calling slot
// runs on. The same goes for the other helpers that use these macros.
void setMode(const QString &path, mode_t mode)
{
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Sets the entry's own times, a soft link itself and not its target.
void setOwnMtime(const QString &path, time_t mtime)
{
    // The first entry is the access time, the second the modification time, both in whole seconds.
    // A time of 0 is set like any other value, and tests below depend on that.
    const struct timespec times[2] = { { mtime, 0 }, { mtime, 0 } };
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The target need not exist, which is how the dangling link is made. Its path is stored in the
// link as given, so the link's own size is the length of that path.
void makeLink(const QString &target, const QString &link)
{
    QVERIFY(QFile::link(target, link));
}

bool isReadOnly(const QString &folder)
{
    return FileSystem::isFolderReadOnly(std::filesystem::path(QFile::encodeName(folder).toStdString()));
}

// False covers two cases: no list could be read, or the list has no entry that the client put
// there to deny writing.
bool hasClientDeny(const QString &path)
{
    const auto list = AccessList::read(path);
    return list && std::any_of(list->cbegin(), list->cend(), AccessList::isClientDeny);
}

// Whether a new file can be made in `folder`, as the running user.
bool canCreateIn(const QString &folder)
{
    // Tries a real write instead of reading mode bits, so that it answers for whatever the system
    // enforces. The probe is removed again to leave the folder's content as it was.
    const QString probe = folder + QStringLiteral("/.probe");
    const bool created = writeFile(probe);
    QFile::remove(probe);
    return created;
}

// What a single removeRecursively() call reported through its two callbacks, its error list and
// its return value.
struct Removal
{
    // In the order reported, with "/" added to folders: a folder /t/a is kept as "/t/a/", a file
    // or link as "/t/a".
    QStringList deleted;
    QStringList failed;
    QStringList errors;
    bool result = false;
};

Removal removeTree(const QString &path)
{
    Removal r;
    // Makes one callback per list. The inner lambda refers to the list inside r, so r must outlive
    // the removal, which it does as a local of this function.
    const auto note = [](QStringList &list) {
        return [&list](const QString &p, bool isDir) { list.append(p + (isDir ? QStringLiteral("/") : QString())); };
    };
    r.result = FileSystem::removeRecursively(path, note(r.deleted), &r.errors, note(r.failed));
    return r;
}
}

class TestFileSystem : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    QString path(const QString &name) const { return _dir->filePath(name); }

    // Creates missing parents as well and accepts a folder that is already there.
    QString makeFolder(const QString &name)
    {
        const QString folder = path(name);
        // QVERIFY contains a plain return, which does not compile in a function returning a
        // QString; the lambda gives it a void function to return from. On failure the path is
        // still returned.
        [&] { QVERIFY(QDir().mkpath(folder)); }();
        return folder;
    }

    // Creates the files in the given order; a name ending in "/" is a folder.
    void create(const QStringList &names)
    {
        // Parent folders are made on the way: "sub/~$deep.docx" creates "sub" first. The first
        // failure ends the loop, so later names are then not created.
        for (const QString &name : names) {
            if (name.endsWith(QLatin1Char('/')))
                QVERIFY(QDir().mkpath(path(name)));
            else
                QVERIFY(QDir().mkpath(QFileInfo(path(name)).path()) && writeFile(path(name)));
        }
    }

private slots:
    void initTestCase()
    {
        // Sends the standard locations to test folders, so that nothing run from here reads or
        // writes the user's own settings or data.
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void cleanup()
    {
        // A test that fails halfway returns before its own reset, and the injected error would
        // then hit the tests after it.
        c_utimes_injectErrno(0);
        // Give back what tests took, so that the folder can go.
        QDirIterator it(_dir->path(), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
        ::chmod(QFile::encodeName(_dir->path()).constData(), 0700);
        // 0700 gives the owner back the right to list, enter and change a folder, which removal
        // needs. chmod follows links, so NoSymLinks in the filter keeps it away from folders that
        // links point to.
        while (it.hasNext())
            ::chmod(QFile::encodeName(it.next()).constData(), 0700);
        // Destroying the QTemporaryDir deletes the tree, so the modes have to be restored before
        // this.
        _dir.reset();
    }

    // Folder permissions

    void readOnlyFolderWritableWhileGuarded()
    {
        // Takes the folder through four states: read-only, opened by a guard, read-only again,
        // writable for good. In the read-only states the answer of the library, the deny entry and
        // the mode bits must agree.
        const QString folder = makeFolder("ro");
        QVERIFY(writeFile(folder + "/inside"));
        bool changed = false;
        QVERIFY(FileSystem::setFolderPermissions(folder, FolderPermissions::ReadOnly, &changed));
        QVERIFY(changed);
        QVERIFY(isReadOnly(folder));
        QVERIFY(hasClientDeny(folder));
        // 0222 covers the write bits of owner, group and others: 0755 & 0222 leaves 0200, 0555 &
        // 0222 leaves 0.
        QCOMPARE(modeOf(folder) & 0222, mode_t(0));
        if (!runningAsRoot())
            QVERIFY(!canCreateIn(folder));

        {
            // The guard changes the folder when constructed and puts it back when destroyed, so
            // the inner block sets how long the folder stays open.
            FileSystem::FilePermissionsRestore guard(folder, FolderPermissions::ReadWrite);
            QVERIFY(!isReadOnly(folder));
            QVERIFY(canCreateIn(folder));
            // Deleting a file needs write access to its folder, not to the file, so this tests the
            // guard too.
            QVERIFY(QFile::remove(folder + "/inside"));
        }
        QVERIFY(isReadOnly(folder));
        QVERIFY(hasClientDeny(folder));
        QCOMPARE(modeOf(folder) & 0222, mode_t(0));
        if (!runningAsRoot())
            QVERIFY(!canCreateIn(folder));

        QVERIFY(FileSystem::setFolderPermissions(folder, FolderPermissions::ReadWrite, &changed));
        QVERIFY(changed);
        QVERIFY(!isReadOnly(folder));
        QVERIFY(!hasClientDeny(folder));
        QVERIFY(canCreateIn(folder));
    }

    void guardLeavesAMatchingFolderAlone_data()
    {
        // Mode and permission travel through the table as int and are cast back in the test.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("clientReadOnly");
        QTest::addColumn<int>("guarded");
        QTest::newRow("writable, asked writable") << 0775 << false << int(FolderPermissions::ReadWrite);
        QTest::newRow("read-only, asked read-only") << 0555 << true << int(FolderPermissions::ReadOnly);
    }

    void guardLeavesAMatchingFolderAlone()
    {
        QFETCH(int, mode);
        QFETCH(bool, clientReadOnly);
        QFETCH(int, guarded);
        const QString folder = makeFolder("f");
        // The client's own function comes first, for its deny entry; setMode() follows because
        // that function changes the mode too, and the comparisons below need the exact value from
        // the row.
        if (clientReadOnly)
            QVERIFY(FileSystem::setFolderPermissions(folder, FolderPermissions::ReadOnly));
        setMode(folder, mode_t(mode));
        // Mode and list are both compared with their earlier state. With 0775 a guard that wrote
        // some usual mode such as 0755 would be noticed, as the group's write bit would be gone.
        const auto listBefore = AccessList::read(folder);
        {
            FileSystem::FilePermissionsRestore guard(folder, FolderPermissions(guarded));
            QCOMPARE(modeOf(folder), mode_t(mode));
        }
        QCOMPARE(modeOf(folder), mode_t(mode));
        QVERIFY(AccessList::read(folder) == listBefore);
    }

    void guardMakesAFolderReadOnlyForAWhile()
    {
        const QString folder = makeFolder("rw");
        setMode(folder, 0755);
        {
            FileSystem::FilePermissionsRestore guard(folder, FolderPermissions::ReadOnly);
            QVERIFY(isReadOnly(folder));
            if (!runningAsRoot())
                QVERIFY(!canCreateIn(folder));
        }
        // The way back has to undo both marks, the missing write bits and the deny entry; either
        // one left over would keep the folder read-only.
        QVERIFY(!isReadOnly(folder));
        QCOMPARE(modeOf(folder), mode_t(0755));
        QVERIFY(!hasClientDeny(folder));
    }

    // A folder without its write bit, made so by someone else, counts as
    // read-only too; the guard opens it for the step and closes it again.
    void folderWithoutWriteBit()
    {
        const QString folder = makeFolder("chmodded");
        setMode(folder, 0555);
        QVERIFY(isReadOnly(folder));
        {
            FileSystem::FilePermissionsRestore guard(folder, FolderPermissions::ReadWrite);
            QVERIFY(canCreateIn(folder));
        }
        // Compares the whole mode, as the guard must bring back the 0555 it found and not just
        // some mode without write bits.
        QCOMPARE(modeOf(folder), mode_t(0555));
        if (!runningAsRoot())
            QVERIFY(!canCreateIn(folder));
    }

    void readOnlyByAccessList_data()
    {
        // The mode is 0755 in every row, so the expected answer depends on the access list alone:
        // an allowing entry changes nothing, a denying one makes the folder read-only.
        QTest::addColumn<QList<AccessList::Entry>>("entries");
        QTest::addColumn<bool>("readOnly");
        const AccessList::Entry allow { AccessList::AccessAllowed, 0, 0x1f01ff, QStringLiteral("S-1-5-18") };
        const AccessList::Entry foreignDeny { AccessList::AccessDenied, 0, 0x2, QStringLiteral("S-1-5-21-7-7-7-1001") };
        QTest::newRow("no list") << QList<AccessList::Entry>() << false;
        QTest::newRow("allowed only") << QList<AccessList::Entry> { allow } << false;
        QTest::newRow("deny for anyone") << QList<AccessList::Entry> { allow, foreignDeny } << true;
    }

    void readOnlyByAccessList()
    {
        QFETCH(QList<AccessList::Entry>, entries);
        QFETCH(bool, readOnly);
        const QString folder = makeFolder("acl");
        setMode(folder, 0755);
        // For the "no list" row nothing is written, so the folder has no list at all rather than
        // an empty one.
        if (!entries.isEmpty())
            QVERIFY(AccessList::write(folder, entries));
        // Shows that writing the list left the mode alone; otherwise missing write bits could
        // explain a read-only answer.
        QCOMPARE(modeOf(folder), mode_t(0755));
        QCOMPARE(isReadOnly(folder), readOnly);
    }

    // Not knowing is not "writable"; and a guard whose change failed undoes
    // nothing, so a writable folder never ends up read-only.
    void unknownStateCountsAsReadOnly()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("error when calling GetFileSecurityW .*missing"));
        QVERIFY(isReadOnly(path("missing")));

        const QString folder = makeFolder("damaged");
        setMode(folder, 0755);
        // Puts text that does not parse as a list where the access list is stored. Reading it then
        // fails, which logs one warning about the list and one from the caller.
        QCOMPARE(Platform::Xattr::set(folder, "acl", "not a list"), Platform::Xattr::Status::Ok);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("access list of .* is damaged"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("error when calling GetFileSecurityW .*damaged"));
        QVERIFY(isReadOnly(folder));
        {
            // The folder is reported as read-only here, so the guard tries to open it and fails.
            // Had it "restored" read-only on leaving, the write bits of 0755 would be gone below.
            FileSystem::FilePermissionsRestore guard(folder, FolderPermissions::ReadWrite);
        }
        QCOMPARE(modeOf(folder), mode_t(0755));
        QVERIFY(canCreateIn(folder));
    }

    void setFolderPermissionsReportsFailure()
    {
        // Starts as true so that the check proves the failed call wrote false, not that nobody
        // touched the variable.
        bool changed = true;
        QVERIFY(!FileSystem::setFolderPermissions(path("missing"), FolderPermissions::ReadOnly, &changed));
        QVERIFY(!changed);
        QVERIFY(!QFileInfo::exists(path("missing")));

        const QString folder = makeFolder("damaged");
        QCOMPARE(Platform::Xattr::set(folder, "acl", "not a list"), Platform::Xattr::Status::Ok);
        changed = true;
        QVERIFY(!FileSystem::setFolderPermissions(folder, FolderPermissions::ReadOnly, &changed));
        QVERIFY(!changed);
        // With a damaged list both directions fail, and the output argument may be left out.
        QVERIFY(!FileSystem::setFolderPermissions(folder, FolderPermissions::ReadWrite));
    }

    // Recursive removal

    void removeTreeOfReadOnlyFolders()
    {
        // The files are written before the folders are closed, since a read-only folder takes no
        // new entries from an ordinary user.
        const QString root = makeFolder("tree");
        QVERIFY(QDir().mkpath(root + "/a/b"));
        QVERIFY(writeFile(root + "/top"));
        QVERIFY(writeFile(root + "/.hidden"));
        QVERIFY(writeFile(root + "/a/b/deep"));
        FileSystem::setFileReadOnly(root + "/a/b/deep", true);
        for (const auto &f : { "/a/b", "/a", "" })
            QVERIFY(FileSystem::setFolderPermissions(root + f, FolderPermissions::ReadOnly));
        // Removing the tree's root is a change to its parent, so the parent is closed too and has
        // to be opened for that last step.
        const QString parent = _dir->path();
        QVERIFY(FileSystem::setFolderPermissions(parent, FolderPermissions::ReadOnly));

        const Removal r = removeTree(root);
        QVERIFY(r.result);
        QVERIFY(!QFileInfo::exists(root));
        QVERIFY(r.failed.isEmpty());
        QVERIFY(r.errors.isEmpty());
        // Three files (top, .hidden, deep) and three folders (b, a and the root itself).
        QCOMPARE(r.deleted.size(), 6);
        // Children are reported before their folder, the tree's root last.
        QVERIFY(r.deleted.indexOf(root + "/a/b/deep") < r.deleted.indexOf(root + "/a/b/"));
        QVERIFY(r.deleted.indexOf(root + "/a/b/") < r.deleted.indexOf(root + "/a/"));
        QCOMPARE(r.deleted.last(), root + "/");
        // The parent was opened for the step only.
        QVERIFY(isReadOnly(parent));
        // Done with the library's function because it also takes off the deny entry, while
        // cleanup() resets only the mode.
        QVERIFY(FileSystem::setFolderPermissions(parent, FolderPermissions::ReadWrite));
    }

    void removeTreeWithOneUndeletableFile()
    {
        // As root the file in "locked" could be unlinked, and the failure expected below would not
        // come.
        if (runningAsRoot())
            QSKIP("root may delete anything");
        const QString root = makeFolder("tree");
        QVERIFY(QDir().mkpath(root + "/sub"));
        QVERIFY(QDir().mkpath(root + "/locked"));
        QVERIFY(writeFile(root + "/one"));
        QVERIFY(writeFile(root + "/sub/two"));
        QVERIFY(writeFile(root + "/locked/kept"));
        // Readable but not searchable: its entries are listed but cannot be unlinked.
        setMode(root + "/locked", 0400);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error removing .*locked/kept"));
        const Removal r = removeTree(root);
        QVERIFY(!r.result);
        // Only the file that could not be unlinked is reported. "locked" and the root stay because
        // they are not empty, and they appear in neither list.
        QCOMPARE(r.failed, QStringList { root + "/locked/kept" });
        QCOMPARE(r.errors.size(), 1);
        QVERIFY2(r.errors.first().startsWith("Error removing \"" + root + "/locked/kept\": "), qPrintable(r.errors.first()));
        // The message must be longer than its fixed beginning, so a reason has to follow the
        // colon. Its wording is left open.
        QVERIFY(r.errors.first().size() > QString("Error removing \"" + root + "/locked/kept\": ").size());
        // The order in which a folder lists its entries is not fixed, so a sorted copy is
        // compared.
        QStringList deleted = r.deleted;
        deleted.sort();
        QCOMPARE(deleted, (QStringList { root + "/one", root + "/sub/", root + "/sub/two" }));
        QVERIFY(QFileInfo::exists(root + "/locked"));
        QVERIFY(QFileInfo::exists(root));
    }

    // Links are removed as entries; nothing they point to is entered or changed.
    void removeTreeNeverFollowsLinks()
    {
        // The link target gets a file and a read-only state of its own, so that a removal going
        // through a link would leave a trace in either.
        const QString outside = makeFolder("outside");
        QVERIFY(writeFile(outside + "/precious"));
        QVERIFY(FileSystem::setFolderPermissions(outside, FolderPermissions::ReadOnly));
        QVERIFY(writeFile(path("outside-file"), "data"));

        // Covers a link to a folder, one to a file, one to nothing, and one to a folder whose name
        // ends in ".lnk".
        const QString root = makeFolder("tree");
        makeLink(outside, root + "/folder-link");
        makeLink(path("outside-file"), root + "/file-link");
        makeLink(path("nowhere"), root + "/dangling");
        makeLink(outside, root + "/trailing.lnk");

        const Removal r = removeTree(root);
        QVERIFY(r.result);
        QVERIFY(!QFileInfo::exists(root));
        QStringList deleted = r.deleted;
        deleted.sort();
        // Links to folders are listed without a slash: the callback must report them as entries,
        // not as folders.
        QCOMPARE(deleted, (QStringList { root + "/", root + "/dangling", root + "/file-link", root + "/folder-link", root + "/trailing.lnk" }));

        // "x" is what writeFile() puts into a file when no content is given.
        QCOMPARE(readFile(outside + "/precious"), QByteArray("x"));
        QVERIFY(isReadOnly(outside));
        QVERIFY(hasClientDeny(outside));
        QCOMPARE(readFile(path("outside-file")), QByteArray("data"));
    }

    void removeLinkInPlaceOfTheFolder_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("plain") << "";
        QTest::newRow("trailing slash") << "/";
    }

    void removeLinkInPlaceOfTheFolder()
    {
        QFETCH(QString, suffix);
        const QString outside = makeFolder("outside");
        QVERIFY(writeFile(outside + "/precious"));
        makeLink(outside, path("link"));

        // With a slash at the end the system resolves the path to the folder behind the link. Both
        // rows must still remove just the link and report its name without the slash.
        const Removal r = removeTree(path("link") + suffix);
        QVERIFY(r.result);
        QCOMPARE(r.deleted, QStringList { path("link") });
        // isSymLink() looks at the entry itself, whereas exists() follows the link and would tell
        // about its target.
        QVERIFY(!QFileInfo(path("link")).isSymLink());
        QCOMPARE(readFile(outside + "/precious"), QByteArray("x"));
    }

    void removeMissingTree()
    {
        // A tree that is already gone counts as removed: the call warns but returns true. The
        // callbacks and the error list are optional.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("File is already deleted"));
        QVERIFY(FileSystem::removeRecursively(path("missing")));
    }

    // Sizes and times

    void sizeOfShortcutFromTheEntryItself()
    {
        QVERIFY(writeFile(path("target"), QByteArray(100, 'x')));
        makeLink(path("target"), path("shortcut.lnk"));
        makeLink(path("target"), path("plain-link"));
        // For a name ending in ".lnk" the size is that of the link, which is the length of the
        // target path in bytes: 13 for "/tmp/t/target". A link with another name gives the 100
        // bytes of its target.
        QCOMPARE(FileSystem::getSize(path("shortcut.lnk")), qint64(QFile::encodeName(path("target")).size()));
        QCOMPARE(FileSystem::getSize(path("plain-link")), qint64(100));
        QCOMPARE(FileSystem::getSize(path("target")), qint64(100));

        // Failure is told by two messages and a size of 0, not by a negative value.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("lstat failed"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not get size for .*missing.lnk.* with trelm"));
        QCOMPARE(FileSystem::getSize(path("missing.lnk")), qint64(0));
    }

    void modTime()
    {
        QVERIFY(writeFile(path("f")));
        QVERIFY(FileSystem::setModTime(path("f"), 1700000000));
        QCOMPARE(FileSystem::getModTime(path("f")), time_t(1700000000));

        // A link whose own time is 0 falls back to QFileInfo, which looks at the target.
        makeLink(path("f"), path("link"));
        setOwnMtime(path("link"), 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not get modification time for .* using QFileInfo: 1700000000"));
        QCOMPARE(FileSystem::getModTime(path("link")), time_t(1700000000));
    }

    void setModTimeFailures()
    {
        QVERIFY(writeFile(path("f")));
        // Makes the next attempt to set a time fail as if access were denied; the 13 in the
        // expected message is EACCES on Linux.
        c_utimes_injectErrno(EACCES);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error setting mtime for .* failed: rc -1 , errno: 13"));
        QVERIFY(!FileSystem::setModTime(path("f"), 1700000000));
        // Has to be reset before the next case, whose failure must come from the missing file and
        // not from the injected error.
        c_utimes_injectErrno(0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error setting mtime for .*missing"));
        QVERIFY(!FileSystem::setModTime(path("missing"), 1700000000));
    }

    void inode()
    {
        QVERIFY(writeFile(path("f")));
        makeLink(path("f"), path("link"));
        // lstat gives the link's own inode as the reference, so an answer with the inode of "f"
        // would fail.
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(path("link")).constData(), &st), 0);
        quint64 inode = 0;
        QVERIFY(FileSystem::getInode(path("link"), &inode));
        QCOMPARE(inode, quint64(st.st_ino));

        // 42 is a marker: a failed call must leave the caller's value untouched.
        inode = 42;
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("lstat failed"));
        QVERIFY(!FileSystem::getInode(path("missing"), &inode));
        QCOMPARE(inode, quint64(42));
    }

    // The file on disk has 5 bytes and the time 1700000000; a time of -1
    // stands for a file whose current time is 0.
    void changeChecks_data()
    {
        QTest::addColumn<qint64>("previousSize");
        QTest::addColumn<qint64>("previousMtime");
        QTest::addColumn<qint64>("currentMtime");
        QTest::addColumn<bool>("unchanged");
        QTest::addColumn<bool>("changed");
        QTest::newRow("same") << qint64(5) << qint64(1700000000) << qint64(1700000000) << true << false;
        QTest::newRow("other size") << qint64(6) << qint64(1700000000) << qint64(1700000000) << false << true;
        QTest::newRow("other time") << qint64(5) << qint64(1700000001) << qint64(1700000000) << false << true;
        // The two functions are not opposites. With a time of 0 on either side only the size can
        // be compared: here 5 equals 5, so verifyFileUnchanged() accepts the file, while
        // fileChanged() sees 0 against 1700000000 and reports a change. Both give true.
        QTest::newRow("no previous time") << qint64(5) << qint64(0) << qint64(1700000000) << true << true;
        QTest::newRow("no previous time, other size") << qint64(4) << qint64(0) << qint64(1700000000) << false << true;
        QTest::newRow("current time 0") << qint64(5) << qint64(1700000000) << qint64(0) << true << true;
        QTest::newRow("current time 0, other size") << qint64(4) << qint64(1700000000) << qint64(0) << false << true;
    }

    void changeChecks()
    {
        QFETCH(qint64, previousSize);
        QFETCH(qint64, previousMtime);
        QFETCH(qint64, currentMtime);
        QFETCH(bool, unchanged);
        QFETCH(bool, changed);
        // Five bytes, to match or miss the previousSize of the row.
        QVERIFY(writeFile(path("f"), "12345"));
        setOwnMtime(path("f"), time_t(currentMtime));
        QCOMPARE(FileSystem::verifyFileUnchanged(path("f"), previousSize, time_t(previousMtime)), unchanged);
        QCOMPARE(FileSystem::fileChanged(path("f"), previousSize, time_t(previousMtime)), changed);
    }

    // It guards an overwrite: a file that is gone is not "unchanged".
    void vanishedFileCountsAsChanged()
    {
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("lstat failed"));
        // Size 0 and time 0 are what a missing file could be taken for, so even these must not
        // match.
        QVERIFY(!FileSystem::verifyFileUnchanged(path("missing"), 0, 0));
    }

    // Another file of the same size and time moved onto the name is not the one seen before.
    void fileMovedOntoTheNameCountsAsChanged()
    {
        QVERIFY(writeFile(path("f"), "12345"));
        // Made while "f" still exists, so the two must have different inodes. Created after the
        // removal of "f", it could be given the freed number again.
        QVERIFY(writeFile(path("g"), "54321"));
        setOwnMtime(path("f"), 1700000000);
        setOwnMtime(path("g"), 1700000000);
        quint64 seen = 0;
        QVERIFY(FileSystem::getInode(path("f"), &seen));
        QVERIFY(FileSystem::verifyFileUnchanged(path("f"), 5, 1700000000, seen));
        QVERIFY(QFile::remove(path("f")));
        QVERIFY(QFile::rename(path("g"), path("f")));
        // Size 5 and the time both match, so without an inode the swapped file passes; only the
        // call with the remembered inode notices it.
        QVERIFY(FileSystem::verifyFileUnchanged(path("f"), 5, 1700000000));
        QVERIFY(!FileSystem::verifyFileUnchanged(path("f"), 5, 1700000000, seen));
    }

    void fileEquals_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        const QByteArray big(40000, 'q');
        // QByteArray shares its data until written to; the assignments below detach the copy, and
        // "big" stays as it was.
        QByteArray lastDiffers = big;
        lastDiffers[lastDiffers.size() - 1] = 'r';
        QByteArray secondBlockDiffers = big;
        // Offset 20000 of 40000 lies far from both ends, so a comparison of just the start or the
        // end would miss it.
        secondBlockDiffers[20000] = 'r';
        QTest::newRow("same, several blocks") << big << big << true;
        QTest::newRow("last byte differs") << big << lastDiffers << false;
        QTest::newRow("second block differs") << big << secondBlockDiffers << false;
        QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
        QTest::newRow("other size") << QByteArray("abc") << QByteArray("abcd") << false;
    }

    void fileEquals()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        QVERIFY(writeFile(path("a"), a));
        QVERIFY(writeFile(path("b"), b));
        QCOMPARE(FileSystem::fileEquals(path("a"), path("b")), equal);
    }

    void fileEqualsWithAMissingFile()
    {
        QVERIFY(writeFile(path("a")));
        // A file that cannot be opened makes the two unequal; there is no separate error result.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("fileEquals: Failed to open"));
        QVERIFY(!FileSystem::fileEquals(path("a"), path("missing")));
    }

    // Replacing

    void replaceReadOnlyFileInReadOnlyFolder()
    {
        // Both files lie in the read-only folder, so the rename works only if the folder is opened
        // for the step, and the old file's read-only state must not stop it.
        const QString folder = makeFolder("ro");
        QVERIFY(writeFile(folder + "/.tmp", "new"));
        QVERIFY(writeFile(folder + "/target", "old"));
        FileSystem::setFileReadOnly(folder + "/target", true);
        QVERIFY(FileSystem::setFolderPermissions(folder, FolderPermissions::ReadOnly));

        QString error;
        QVERIFY2(FileSystem::uncheckedRenameReplace(_dir->path(), folder + "/.tmp", folder + "/target", &error),
            qPrintable(error));
        QCOMPARE(readFile(folder + "/target"), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(folder + "/.tmp"));
        // The folder has to be closed again afterwards, deny entry included.
        QVERIFY(isReadOnly(folder));
        QVERIFY(hasClientDeny(folder));

        // Without a file in the way it is a plain rename.
        QVERIFY(writeFile(path("a"), "a"));
        QVERIFY(FileSystem::uncheckedRenameReplace(_dir->path(), path("a"), path("b"), &error));
        QCOMPARE(readFile(path("b")), QByteArray("a"));
    }

    void replaceFailures()
    {
        QString error;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Renaming temp file to final failed: "));
        QVERIFY(!FileSystem::uncheckedRenameReplace(_dir->path(), path("missing"), path("b"), &error));
        // Formats the code with the same function, so the comparison does not depend on the
        // system's language.
        QCOMPARE(error, Utility::formatWinError(ENOENT));

        QVERIFY(writeFile(path("a"), "a"));
        // A file cannot be renamed onto a folder. Neither side may be lost by the attempt: the
        // source and the folder's content are both checked.
        const QString folder = makeFolder("folder");
        QVERIFY(writeFile(folder + "/x"));
        // Emptied so that text found below must come from the second call.
        error.clear();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Renaming temp file to final failed: "));
        QVERIFY(!FileSystem::uncheckedRenameReplace(_dir->path(), path("a"), folder, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(path("a")), QByteArray("a"));
        QCOMPARE(readFile(folder + "/x"), QByteArray("x"));
    }

    // Office lock files

    void officeExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("matches");
        QTest::newRow("docx") << "/a/Report.docx" << true;
        QTest::newRow("odp") << "talk.odp" << true;
        // The comparison is case-sensitive.
        QTest::newRow("upper case") << "Report.DOCX" << false;
        QTest::newRow("last of several") << "archive.tar.xlsx" << true;
        QTest::newRow("not last") << "Report.docx.pdf" << false;
        QTest::newRow("no dot") << "xlsx" << false;
        // Cutting at the last dot alone would give "doc/readme"; a dot in a folder's name is no
        // extension of the file.
        QTest::newRow("dot in folder only") << "/a.doc/readme" << false;
        QTest::newRow("empty") << "" << false;
    }

    void officeExtension()
    {
        // This local hides the member function path() within the slot, so the helper cannot be
        // called here. The same happens in lockFilePrefix().
        QFETCH(QString, path);
        QFETCH(bool, matches);
        QCOMPARE(FileSystem::isMatchingOfficeFileExtension(path), matches);
    }

    void lockFilePrefix_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("prefix");
        // The expected value is the prefix that the last part of the path begins with, or an empty
        // string if there is none.
        QTest::newRow("libreoffice") << "/a/.~lock.Plan.odt#" << ".~lock.";
        QTest::newRow("microsoft") << "/a/~$port.docx" << "~$";
        QTest::newRow("relative") << "~$port.docx" << "~$";
        // Both prefixes occur in the name, but the name starts with just one of them.
        QTest::newRow("first prefix wins") << ".~lock.~$x.odt#" << ".~lock.";
        QTest::newRow("prefix in folder only") << "/~$dir/Report.docx" << "";
        QTest::newRow("prefix inside the name") << "/a/x~$port.docx" << "";
        // Slashes at the end are passed over, so the last part is still "~$port.docx".
        QTest::newRow("trailing slash") << "/a/~$port.docx/" << "~$";
        QTest::newRow("only slashes") << "//" << "";
        QTest::newRow("empty") << "" << "";
    }

    void lockFilePrefix()
    {
        QFETCH(QString, path);
        QFETCH(QString, prefix);
        QCOMPARE(FileSystem::filePathLockFilePatternMatch(path), prefix);
    }

    void findLockFiles()
    {
        // The search takes files directly in the folder: "~$folder" is left out as a folder, the
        // file in "sub" for lying deeper. The name starting with a dot must be found although it
        // counts as hidden.
        create({ ".~lock.Plan.odt#", "~$port.docx", "Report.docx", "Plan.odt", "~$folder/", "sub/~$deep.docx" });
        QStringList found = FileSystem::findAllLockFilesInDir(_dir->path());
        found.sort();
        QCOMPARE(found, (QStringList { path(".~lock.Plan.odt#"), path("~$port.docx") }));
        QVERIFY(FileSystem::findAllLockFilesInDir(path("missing")).isEmpty());
    }

    void libreOfficeLockFollowsItsFile()
    {
        create({ "Plan.odt", ".~lock.Plan.odt#" });
        const QString lock = path(".~lock.Plan.odt#");
        const QString prefix = FileSystem::filePathLockFilePatternMatch(lock);
        auto info = FileSystem::lockFileTargetFilePath(lock, prefix);
        // The document's name stands whole inside the lock's name: ".~lock.Plan.odt#" without
        // prefix and "#" is "Plan.odt".
        QCOMPARE(info.path, path("Plan.odt"));
        QCOMPARE(info.type, int(FileLockingInfo::Locked));

        // Whether the lock file exists decides between Locked and Unlocked; the document is found
        // from the name either way.
        QVERIFY(QFile::remove(lock));
        info = FileSystem::lockFileTargetFilePath(lock, prefix);
        QCOMPARE(info.path, path("Plan.odt"));
        QCOMPARE(info.type, int(FileLockingInfo::Unlocked));
    }

    // The lock file's name, the files in the order they are created, and the
    // document expected (empty for none).
    void documentOfALockFile_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("document");
        // "~$Plan.docx" without its prefix is "Plan.docx". "A Plan.docx" ends the same way, but an
        // exact name wins.
        QTest::newRow("exact") << "~$Plan.docx" << QStringList { "A Plan.docx", "Plan.docx" } << "Plan.docx";
        QTest::newRow("exact before a suffix match") << "~$lan.docx" << QStringList { "Plan.docx", "lan.docx" } << "lan.docx";
        // Here the rest, "port.docx", is only the end of the document's name. Both files end with
        // it, and the shorter name wins: 11 characters against 15. The next row swaps the creation
        // order to show that it has no influence.
        QTest::newRow("shortest ending, listed first") << "~$port.docx" << QStringList { "Report.docx", "Old Report.docx" } << "Report.docx";
        QTest::newRow("shortest ending, listed last") << "~$port.docx" << QStringList { "Old Report.docx", "Report.docx" } << "Report.docx";
        // Both names have 11 characters, so the alphabet decides: "Export.docx" comes before
        // "Report.docx".
        QTest::newRow("equally short: name order") << "~$port.docx" << QStringList { "Report.docx", "Export.docx" } << "Export.docx";
        QTest::newRow("contains is not enough") << "~$port.docx" << QStringList { "Report.docx.bak", "port.docx.old" } << "";
        // "x~$port.docx" does end in "port.docx" and still must not be taken for the document.
        QTest::newRow("other lock files skipped") << "~$port.docx" << QStringList { ".~lock.Report.docx#", "x~$port.docx" } << "";
        QTest::newRow("no document") << ".~lock.Plan.odt#" << QStringList { "Other.odt" } << "";
        QTest::newRow("no extension") << "~$README" << QStringList { "README" } << "";
        QTest::newRow("folders are no documents") << "~$Plan.docx" << QStringList { "Plan.docx/" } << "";
        // The prefix may be cut from the last part only. Taking it out everywhere would lead to
        // "in/Plan.docx", which is there to catch that.
        QTest::newRow("prefix in a folder name stays") << "~$in/~$Plan.docx" << QStringList { "~$in/Plan.docx", "in/Plan.docx" } << "~$in/Plan.docx";
    }

    void documentOfALockFile()
    {
        QFETCH(QString, lock);
        QFETCH(QStringList, files);
        QFETCH(QString, document);
        create(files);
        create({ lock });
        // The lock file exists in every row, so Unset below means that no document was found, not
        // that the lock is gone.
        const auto info = FileSystem::lockFileTargetFilePath(path(lock), FileSystem::filePathLockFilePatternMatch(path(lock)));
        QCOMPARE(info.path, document.isEmpty() ? QString() : path(document));
        QCOMPARE(info.type, int(document.isEmpty() ? FileLockingInfo::Unset : FileLockingInfo::Locked));
    }

    void noSearchWithoutPrefixOrFolder()
    {
        create({ "Plan.docx", "~$Plan.docx" });
        // Lock and document both exist, but without a prefix nothing is searched and the state
        // stays Unset.
        FileLockingInfo info = FileSystem::lockFileTargetFilePath(path("~$Plan.docx"), QString());
        QVERIFY(info.path.isEmpty());
        QCOMPARE(info.type, int(FileLockingInfo::Unset));

        // A bare name says nothing about the folder to search.
        const QString previous = QDir::currentPath();
        // The current folder is made the one holding both files, so a search there would succeed
        // and the empty result proves that none was made.
        QVERIFY(QDir::setCurrent(_dir->path()));
        info = FileSystem::lockFileTargetFilePath(QStringLiteral("~$Plan.docx"), QStringLiteral("~$"));
        // Goes back before the checks, because a failed QVERIFY returns at once and would leave
        // the process in a folder that cleanup() deletes.
        QDir::setCurrent(previous);
        QVERIFY(info.path.isEmpty());
        QCOMPARE(info.type, int(FileLockingInfo::Unset));
    }
};

// Creates a main() with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is declared in a source file rather than a header.
QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
