/*
 * Runs the FileSystem helpers on real files inside one temporary folder and checks the results
 * against mode bits, file contents and access lists read back separately. Failures that are hard
 * to provoke, such as a full trash error or a missing attribute store, come from the Platform test
 * switches, which outlive a single test and are reset in cleanup(). Since the folder is shared by
 * the whole run, tests use file names of their own, and "missing" is never created. Expected
 * warnings are registered before the call that logs them, because Qt Test fails a test whose
 * registered message does not arrive.
 */
#include "filesystembase.h"
#include "platform/accesslist.h"
#include "platform/filelock.h"
#include "platform/trash.h"
#include "platform/volume.h"
#include "platform/xattr.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TWC;
using namespace TWC::TestFiles;
namespace fs = std::filesystem;
namespace AccessList = TWC::Platform::AccessList;

namespace {
// A failed QCOMPARE in a helper marks the running test as failed but by default returns from the
// helper only, so the caller goes on with the old mode.
void setMode(const QString &path, mode_t mode)
{
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// The effective user id decides what open and unlink may do. Root is not held back by missing
// write bits, so a refusal that rests on mode bits alone cannot be expected when this is true.
bool runningAsRoot()
{
    return ::geteuid() == 0;
}
}

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row.
class TestFileSystemBase : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Builds a name inside the shared folder and creates nothing. QTemporaryDir expects a relative
    // name here; an absolute one gives an empty string.
    QString path(const QString &name) const { return _dir.filePath(name); }

private slots:
    void initTestCase()
    {
        // Test mode moves the standard writable locations to separate test folders, so nothing
        // here touches the user's own data.
        QStandardPaths::setTestModeEnabled(true);
        // A failure in initTestCase() stops the test functions from running, which is wanted
        // because their paths lie in this folder.
        QVERIFY(_dir.isValid());
    }

    // Runs after each test function and each data row, failed ones included. A test that stops
    // between switching a fault on and off again therefore does not pass the fault on to the next
    // one.
    void cleanup()
    {
        Platform::Xattr::setUnsupportedForTest(false);
        Platform::FileLock::setLockedPathsForTest({});
        Platform::Trash::setFailForTest(false);
        Platform::Volume::setOverrideForTest(std::nullopt);
    }

    void pathtoUNC_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("drive") << "C:/dir/file" << "\\\\?\\C:\\dir\\file";
        QTest::newRow("unc") << "//server/share/x" << "\\\\server\\share\\x";
        QTest::newRow("long form") << "\\\\?\\C:\\x" << "\\\\?\\C:\\x";
        // A single leading backslash is not doubled: \dir\x gives \\?\dir\x, the same result as
        // the relative dir/x in the next row.
        QTest::newRow("one backslash") << "\\dir\\x" << "\\\\?\\dir\\x";
        QTest::newRow("relative") << "dir/x" << "\\\\?\\dir\\x";
    }

    void pathtoUNC()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(FileSystem::pathtoUNC(input), expected);
        // longWinPath() must hand back the same text for each row, even where pathtoUNC() adds the
        // prefix.
        QCOMPARE(FileSystem::longWinPath(input), input);
    }

    // One slash joins the parts whether or not the folder already ends in one. If either part is
    // empty the other comes back unchanged with a warning, so an empty folder does not turn x/y
    // into /x/y.
    void joinPath()
    {
        QCOMPARE(FileSystem::joinPath("/a/b", "c"), QStringLiteral("/a/b/c"));
        QCOMPARE(FileSystem::joinPath("/a/b/", "c"), QStringLiteral("/a/b/c"));
        QTest::ignoreMessage(QtWarningMsg, "joinPath called with an empty path; returning file=x/y");
        QCOMPARE(FileSystem::joinPath("", "x/y"), QStringLiteral("x/y"));
        QTest::ignoreMessage(QtWarningMsg, "joinPath called with an empty file; returning path=/a");
        QCOMPARE(FileSystem::joinPath("/a", ""), QStringLiteral("/a"));
    }

    void isExcludeFile_data()
    {
        // The rule behind the rows: the part after the last slash is compared as a whole and
        // without regard to case. "my.sync-exclude.lst" merely ends in a listed name and fails,
        // and a backslash is an ordinary character, so the last row is one long file name.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::newRow("upper") << ".SYNC-EXCLUDE.LST" << true;
        QTest::newRow("plain") << "exclude.lst" << true;
        QTest::newRow("in dir") << "dir/Exclude.lst" << true;
        QTest::newRow("deep") << "a/b/.sync-exclude.lst" << true;
        QTest::newRow("prefixed") << "my.sync-exclude.lst" << false;
        QTest::newRow("backslash") << "dir\\.sync-exclude.lst" << false;
    }

    void isExcludeFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        QCOMPARE(FileSystem::isExcludeFile(path), expected);
    }

    // Link files are looked at themselves; a missing one is neither file nor folder.
    void linkFiles()
    {
        // The suffix test looks at the name alone, as neither file exists, and it is
        // case-sensitive.
        QVERIFY(!FileSystem::isLnkFile("file.LNK"));
        QVERIFY(FileSystem::isLnkFile("file.lnk"));

        const QString missing = path("x.lnk");
        QVERIFY(!FileSystem::fileExists(missing));
        QVERIFY(!FileSystem::isFile(missing));
        QVERIFY(!FileSystem::isDir(missing));

        QVERIFY(writeFile(path("f.lnk")));
        QVERIFY(FileSystem::fileExists(path("f.lnk")));
        QVERIFY(FileSystem::isFile(path("f.lnk")));
        QVERIFY(!FileSystem::isDir(path("f.lnk")));
        QVERIFY(!FileSystem::isSymLink(path("f.lnk")));

        // The suffix does not decide the kind: a folder named d.lnk is still a folder.
        QVERIFY(QDir().mkpath(path("d.lnk")));
        QVERIFY(FileSystem::isDir(path("d.lnk")));
        QVERIFY(!FileSystem::isFile(path("d.lnk")));

        // A dangling soft link named .lnk still exists as a link file.
        QVERIFY(QFile::link(path("nowhere"), path("dangling.lnk")));
        QVERIFY(FileSystem::fileExists(path("dangling.lnk")));
        // QFileInfo::exists() follows the link and finds no target, which proves that fileExists()
        // answered for the link itself. The name without the suffix does not count as existing
        // either.
        QVERIFY(!FileSystem::fileExists(path("dangling")) && !QFileInfo::exists(path("dangling.lnk")));
    }

    void fileInfoIsUsedOnlyForTheSamePath()
    {
        QVERIFY(writeFile(path("info")));
        const QFileInfo stale(path("info"));
        // This call is needed: QFileInfo reads the disk on first use and then caches, so asking
        // before the removal is what makes the object stale.
        QVERIFY(stale.exists());
        QVERIFY(QFile::remove(path("info")));
        // The cached information answers for its own path only.
        QVERIFY(FileSystem::fileExists(path("info"), stale));
        // Without a QFileInfo passed in, the disk is asked and the removal is seen.
        QVERIFY(!FileSystem::fileExists(path("info")));
        QVERIFY(!FileSystem::fileExists(path("info"), QFileInfo(path("other"))));
    }

    void isFileLocked()
    {
        const QString file = path("lockme");
        QVERIFY(writeFile(file));
        QVERIFY(!FileSystem::isFileLocked(path("missing")));
        QVERIFY(!FileSystem::isFileLocked(file));

        // Read-only is no lock: only another program's lock counts.
        setMode(file, 0444);
        QVERIFY(!FileSystem::isFileLocked(file));
        // Write permission has to be back before the O_RDWR open below, which an ordinary user
        // would otherwise be refused.
        setMode(file, 0644);

        const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // Zeroed fields matter: start 0 and length 0 cover the whole file, and the
        // open-file-description commands require l_pid to be 0.
        struct flock fl = {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        // This kind of lock belongs to the open file description, so it conflicts with another
        // open of the file even within one process. A classic F_SETLK lock belongs to the process
        // and would not stand in for another program.
        QCOMPARE(::fcntl(fd, F_OFD_SETLK, &fl), 0);
        QVERIFY(FileSystem::isFileLocked(file));
        ::close(fd);
        // Closing the last descriptor of the description drops its lock.
        QVERIFY(!FileSystem::isFileLocked(file));

        Platform::FileLock::setLockedPathsForTest({ file });
        QVERIFY(FileSystem::isFileLocked(file));
    }

    void hidden_data()
    {
        QTest::addColumn<bool>("noXattr");
        QTest::newRow("xattr") << false;
        QTest::newRow("no xattr support") << true;
    }

    // Both rows expect the same answers: the hidden state must read back even when extended
    // attributes are reported as unsupported, at the price of a warning.
    void hidden()
    {
        QFETCH(bool, noXattr);
        Platform::Xattr::setUnsupportedForTest(noXattr);
        if (noXattr)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no extended attributes"));
        // The flag becomes part of the name, hideme-0 or hideme-1, so the second row does not find
        // the state left by the first.
        const QString file = path(QStringLiteral("hideme-%1").arg(noXattr));
        QVERIFY(writeFile(file));
        QVERIFY(!FileSystem::isFileHidden(file));
        FileSystem::setFileHidden(file, true);
        QVERIFY(FileSystem::isFileHidden(file));
        FileSystem::setFileHidden(file, false);
        QVERIFY(!FileSystem::isFileHidden(file));

        // Read-only files can be hidden too.
        setMode(file, 0444);
        // Setting a user attribute needs write permission on the file, which makes 0444 the hard
        // case. The mode must still read 0444 afterwards.
        FileSystem::setFileHidden(file, true);
        QVERIFY(FileSystem::isFileHidden(file));
        QCOMPARE(modeOf(file), mode_t(0444));

        // A leading dot hides a file without any stored flag.
        QVERIFY(writeFile(path(".dot")));
        QVERIFY(FileSystem::isFileHidden(path(".dot")));
        // Missing and empty paths are accepted quietly, and hiding a missing file must not leave a
        // hidden state behind for it.
        FileSystem::setFileHidden(path("missing"), true);
        FileSystem::setFileHidden(QString(), true);
        QVERIFY(!FileSystem::isFileHidden(path("missing")));
    }

    void removeReadOnlyFile()
    {
        const QString file = path("readonly-remove");
        QVERIFY(writeFile(file));
        setMode(file, 0444);
        // The file now carries both obstacles, no write bits and the client's own deny entry, and
        // remove() has to succeed in spite of them.
        QVERIFY(AccessList::write(file, { AccessList::clientDenyEntry() }));
        QString error;
        QVERIFY(FileSystem::remove(file, &error));
        QVERIFY(!QFileInfo::exists(file));
    }

    void removeMissingFile()
    {
        const QString file = path("never-there");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("has been already deleted"));
        // The path is escaped because it is matched as a regular expression, where characters such
        // as the dot would otherwise act as operators.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(".+ \"" + QRegularExpression::escape(file) + "\""));
        QString error;
        QVERIFY(!FileSystem::remove(file, &error));
        QVERIFY(!error.isEmpty());
    }

    void removeInReadOnlyFolder()
    {
        if (runningAsRoot())
            QSKIP("root may write into any folder");
        const QString folder = path("locked-folder");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + "/f"));
        // Deleting a file changes its folder, not the file, so the folder's missing write bit is
        // what makes remove() fail.
        setMode(folder, 0555);
        QString error;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Permission denied"));
        QVERIFY(!FileSystem::remove(folder + "/f", &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QFileInfo::exists(folder + "/f"));
        // Write permission is given back so that the temporary folder can be emptied at the end.
        setMode(folder, 0755);
    }

    void rename()
    {
        QVERIFY(writeFile(path("src"), "source"));
        QVERIFY(writeFile(path("dst"), "destination"));
        QString error;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error renaming file .* to .* failed: "));
        // The plain POSIX rename would silently replace "dst". This one must refuse, report an
        // error and leave both files with their contents.
        QVERIFY(!FileSystem::rename(path("src"), path("dst"), &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(path("src")), QByteArray("source"));
        QCOMPARE(readFile(path("dst")), QByteArray("destination"));

        // A read-only source stays read-only under its new name; link files move the same way.
        setMode(path("src"), 0444);
        QVERIFY(FileSystem::rename(path("src"), path("moved.lnk"), &error));
        QCOMPARE(readFile(path("moved.lnk")), QByteArray("source"));
        QCOMPARE(modeOf(path("moved.lnk")), mode_t(0444));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error renaming file"));
        // The refusal to replace an existing target holds for a link file as source too.
        QVERIFY(!FileSystem::rename(path("moved.lnk"), path("dst"), &error));
    }

    void moveToTrash()
    {
        QVERIFY(writeFile(path("trash-me")));
        QString error;
        Platform::Trash::setFailForTest(true);
        // The failed attempt must leave the file in place, since the second attempt below moves
        // the same one.
        QVERIFY(!FileSystem::moveToTrash(path("trash-me"), &error));
        QVERIFY(!error.isEmpty());
        Platform::Trash::setFailForTest(false);
        QVERIFY2(FileSystem::moveToTrash(path("trash-me"), &error), qPrintable(error));
        QVERIFY(!QFileInfo::exists(path("trash-me")));
    }

    void openAndSeek()
    {
        QVERIFY(writeFile(path("seek"), "0123456789"));
        QFile file(path("seek"));
        // Preset text shows that a successful call clears the error string.
        QString error = "stale";
        QVERIFY(FileSystem::openAndSeekFileSharedRead(&file, &error, 4));
        QVERIFY(error.isEmpty());
        // Offset 4 skips "0123", so reading on yields the remaining six bytes.
        QCOMPARE(file.readAll(), QByteArray("456789"));
        // Others may change and remove the file meanwhile.
        QVERIFY(QFile::remove(path("seek")));
        file.close();

        QFile missing(path("missing"));
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&missing, &error, 0));
        QVERIFY(!error.isEmpty());

        QVERIFY(writeFile(path("seek2"), "abc"));
        QFile badSeek(path("seek2"));
        // A seek to -5 fails after the file could be opened; the file must end up closed, and a
        // null error pointer is allowed.
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&badSeek, nullptr, -5));
        QVERIFY(!badSeek.isOpen());
    }

    void volumeFileSystemName()
    {
        QCOMPARE(FileSystem::volumeFileSystemName(_dir.path()), QStringLiteral("NTFS"));
        // Network paths and relative paths give an empty name, not a default one.
        QVERIFY(FileSystem::volumeFileSystemName("//server/share").isEmpty());
        QVERIFY(FileSystem::volumeFileSystemName("relative").isEmpty());
        Platform::Volume::setOverrideForTest(Platform::Volume::Info { QStringLiteral("exFAT"), false });
        QCOMPARE(FileSystem::volumeFileSystemName(_dir.path()), QStringLiteral("exFAT"));
    }

    void permissions()
    {
        const QString file = path("perms");
        QVERIFY(writeFile(file));
        // A missing file yields perms::unknown, which differs from perms::none, the value for a
        // file without permission bits.
        QCOMPARE(FileSystem::filePermissionsWin(path("missing")), fs::perms::unknown);

        FileSystem::setFilePermissionsWin(file, fs::perms(0444));
        QCOMPARE(FileSystem::filePermissionsWin(file), fs::perms(0444));
        QVERIFY(runningAsRoot() || !FileSystem::isWritable(file));
        QVERIFY(FileSystem::isReadable(file));
        FileSystem::setFilePermissionsWin(file, fs::perms(0644));
        QCOMPARE(modeOf(file), mode_t(0644));
        QVERIFY(FileSystem::isWritable(file));
        // Setting permissions on a missing path must not create the file.
        FileSystem::setFilePermissionsWin(path("missing"), fs::perms(0644));
        QVERIFY(!QFileInfo::exists(path("missing")));

        QVERIFY(QFile::link(file, path("perms-link")));
        // On Linux a symbolic link itself always shows 0777. The symlink-safe call reads the link,
        // while the plain one follows it to the 0644 file.
        QCOMPARE(FileSystem::filePermissionsWinSymlinkSafe(path("perms-link")), fs::perms(0777));
        QCOMPARE(FileSystem::filePermissionsWin(path("perms-link")), fs::perms(0644));
    }

    void linkPermissions()
    {
        // A link file that does not exist counts as writable and readable; one that exists is
        // judged by its mode, as the 0444 file below shows.
        QVERIFY(FileSystem::isWritable(path("gone.lnk")));
        QVERIFY(FileSystem::isReadable(path("gone.lnk")));
        QVERIFY(writeFile(path("ro.lnk")));
        setMode(path("ro.lnk"), 0444);
        QVERIFY(!FileSystem::isWritable(path("ro.lnk")));
    }

    void setFileReadOnly()
    {
        const QString file = path("ro-switch");
        QVERIFY(writeFile(file));
        setMode(file, 0664);
        // From here to the end of this test any warning is a failure, so the call on the missing
        // file must be silent.
        QTest::failOnWarning(QRegularExpression(".*"));
        FileSystem::setFileReadOnly(path("missing"), false);

        FileSystem::setFileReadOnly(file, true);
        QCOMPARE(modeOf(file), mode_t(0444));
        QCOMPARE(AccessList::read(file)->size(), 0);

        FileSystem::setFileReadOnly(file, false);
        // The mode goes 0664, 0444, 0644: read-only clears all three write bits, but the way back
        // sets the owner's alone, so the group does not regain write access.
        QCOMPARE(modeOf(file), mode_t(0644));
    }

    void setFileReadOnlyWeak_data()
    {
        // "acted" is the return value. It is false just for the file that is already writable;
        // asking for read-only reports true even if the mode was 0444 before.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("readonly");
        QTest::addColumn<bool>("acted");
        QTest::addColumn<int>("modeAfter");
        QTest::newRow("writable, make writable") << 0644 << false << false << 0644;
        QTest::newRow("read-only, make writable") << 0444 << false << true << 0644;
        QTest::newRow("writable, make read-only") << 0644 << true << true << 0444;
        QTest::newRow("read-only, make read-only") << 0444 << true << true << 0444;
    }

    void setFileReadOnlyWeak()
    {
        QFETCH(int, mode);
        QFETCH(bool, readonly);
        QFETCH(bool, acted);
        QFETCH(int, modeAfter);
        const QString file = path(QStringLiteral("weak-%1").arg(QTest::currentDataTag()));
        QVERIFY(writeFile(file));
        setMode(file, mode_t(mode));
        QCOMPARE(FileSystem::setFileReadOnlyWeak(file, readonly), acted);
        QCOMPARE(modeOf(file), mode_t(modeAfter));
    }

    // ReadOnly puts the client's entry first; ReadWrite takes out that entry
    // only, from the folder and its plain files.
    void aclReadOnlyAndBack()
    {
        const QString folder = path("acl");
        QVERIFY(QDir().mkpath(folder + "/sub"));
        setMode(folder, 0755);
        // An entry for a different identity. It is a deny entry like the client's, so removal by
        // type alone would wrongly take it out.
        const AccessList::Entry foreignDeny { AccessList::AccessDenied, 0, 0x2, QStringLiteral("S-1-5-21-7-7-7-1001") };
        const AccessList::Entry allow { AccessList::AccessAllowed, AccessList::Inherited, 0x1f01ff, QStringLiteral("S-1-5-18") };
        QVERIFY(AccessList::write(folder, { foreignDeny, allow }));

        QVERIFY(FileSystem::setAclPermission(folder, FileSystem::FolderPermissions::ReadOnly, false));
        auto list = *AccessList::read(folder);
        QCOMPARE(list.size(), 3);
        QVERIFY(list.at(0) == AccessList::clientDenyEntry());
        // The two inherit flags let the entry pass on to files and to folders inside.
        QCOMPARE(list.at(0).flags, quint8(AccessList::ObjectInherit | AccessList::ContainerInherit));
        QVERIFY(list.at(1) == foreignDeny);
        QVERIFY(list.at(2) == allow);
        QCOMPARE(modeOf(folder), mode_t(0555));
        // Applied twice, still one entry of ours.
        QVERIFY(FileSystem::setAclPermission(folder, FileSystem::FolderPermissions::ReadOnly, false));
        QCOMPARE(AccessList::read(folder)->size(), 3);
        if (!runningAsRoot())
            QVERIFY(!writeFile(folder + "/new"));

        // Plain files inside carry the client's entry too (a file the
        // client made read-only), next to an entry of their own.
        setMode(folder, 0755);
        QVERIFY(writeFile(folder + "/plain"));
        QVERIFY(writeFile(folder + "/.hidden"));
        QVERIFY(writeFile(folder + "/sub/deep"));
        // Puts back the mode that ReadOnly had left, so that ReadWrite starts from that state and
        // not from 0755.
        setMode(folder, 0555);
        for (const auto &f : { "/plain", "/.hidden", "/sub/deep" })
            QVERIFY(AccessList::write(folder + f, { AccessList::clientDenyEntry(), foreignDeny }));

        // One warning is expected for each removed entry: the folder's and that of "plain".
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("AceHeader .*acl\" 3 24 1"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("AceHeader .*plain\" 3 24 1"));
        QVERIFY(FileSystem::setAclPermission(folder, FileSystem::FolderPermissions::ReadWrite, true));
        list = *AccessList::read(folder);
        QCOMPARE(list.size(), 2);
        QVERIFY(list.at(0) == foreignDeny);
        QVERIFY(list.at(1) == allow);
        QCOMPARE(modeOf(folder), mode_t(0755));

        QCOMPARE(AccessList::read(folder + "/plain")->size(), 1);
        QVERIFY(AccessList::read(folder + "/plain")->at(0) == foreignDeny);
        // The hidden file and the file in the subfolder keep both entries, so the change reaches
        // the folder's direct, visible files and no further.
        QCOMPARE(AccessList::read(folder + "/.hidden")->size(), 2);
        QCOMPARE(AccessList::read(folder + "/sub/deep")->size(), 2);
    }

    // A file made writable gets back only the owner write bit the client took.
    void aclGivesBackOnlyWhatItTook()
    {
        const QString file = path("acl-file");
        QVERIFY(writeFile(file));
        // Worked through: 0640 loses its write bit and becomes 0440, and adding the owner bit 0200
        // gives 0640 again. Setting a fixed 0644 would let others read the file.
        setMode(file, 0640);
        QVERIFY(FileSystem::setAclPermission(file, FileSystem::FolderPermissions::ReadOnly, false));
        QCOMPARE(modeOf(file), mode_t(0440));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("AceHeader"));
        FileSystem::setFileReadOnly(file, false);
        QCOMPARE(modeOf(file), mode_t(0640));
        QCOMPARE(AccessList::read(file)->size(), 0);
    }

    void aclFailures()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("error when calling GetFileSecurityW .*missing"));
        QVERIFY(!FileSystem::setAclPermission(path("missing"), FileSystem::FolderPermissions::ReadOnly, false));

        const QString folder = path("acl-bad-child");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + "/bad"));
        // Stores text that cannot be read as an access list, so handling this child fails.
        QVERIFY(Platform::Xattr::set(folder + "/bad", "acl", "not a list") == Platform::Xattr::Status::Ok);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("access list of .* is damaged"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("error when calling SetFileSecurityW .*bad"));
        // One failing child makes the whole call return false.
        QVERIFY(!FileSystem::setAclPermission(folder, FileSystem::FolderPermissions::ReadWrite, true));
    }
};

// Creates a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestFileSystemBase)
#include "tst_filesystembase.moc"
