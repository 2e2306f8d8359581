/*
 * Runs the platform layer against real files, processes, locks, sockets and signals in a temporary
 * folder, and switches to the layer's test overrides where a state cannot be produced on demand.
 * Qt Test calls the slots one after another, feeds those that have a matching `_data` slot once
 * per row, and calls `cleanup()` after each run. The overrides and registry roots outlive the slot
 * that sets them, so one left set would change the tests after it. Expected warnings are announced
 * before the call that logs them, because Qt Test fails a test whose announced message never
 * comes.
 */
#include "platform/accesslist.h"
#include "platform/autostart.h"
#include "platform/confinedpath.h"
#include "platform/diskspace.h"
#include "platform/fileattributes.h"
#include "platform/filelock.h"
#include "platform/knownfolders.h"
#include "platform/localipc.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/sessionend.h"
#include "platform/trash.h"
#include "platform/username.h"
#include "platform/volume.h"
#include "platform/xattr.h"
#include "testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TWC::Platform;
using namespace TWC::TestFiles;

// All slots share one temporary folder, so each test picks file names of its own or makes a
// further QTemporaryDir. The folder and what is left in it go when the test object is destroyed.
class TestPlatform : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Only joins the names: nothing is created and nothing has to exist. That is why the tests can
    // use it for missing files, and for roots the code under test has to create itself.
    QString path(const QString &name) const { return _dir.filePath(name); }

private slots:
    // Runs once, before the first test. Both settings have to be in place before anything asks for
    // a standard folder or touches a hive, or the tests would work on the user's own data.
    void initTestCase()
    {
        // Moves the QStandardPaths locations below a `.qttest` folder. The known-folder and
        // autostart tests look for that name in the default paths.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
        // Neither folder exists yet; the first successful write to a hive creates it. Tests that
        // move a root elsewhere set it back to these two paths.
        Registry::setRoot(Registry::Hive::CurrentUser, path("registry-user"));
        Registry::setRoot(Registry::Hive::LocalMachine, path("registry-machine"));
    }

    // Qt Test calls this after each test function and after each data row, also when a failed
    // check has left the test early. Overrides not reset here, such as those for disk space, known
    // folders, autostart, trash and user name, have to be put back by the test that sets them.
    void cleanup()
    {
        Xattr::setUnsupportedForTest(false);
        Registry::setMachineWritesFailForTest(false);
        Registry::setUnreadableKeysForTest(Registry::Hive::CurrentUser, {});
        Processes::setProcRootForTest(QString());
        FileLock::setLockedPathsForTest({});
        Volume::setOverrideForTest(std::nullopt);
        ConfinedPath::setBeforeLastStepForTest({});
        LocalIpc::setPeerUidForTest(std::nullopt);
    }

    // Every file below `folder` with its content.
    static QStringList treeOf(const QString &folder)
    {
        // An entry is its path below `folder`, an equals sign and the content: `/tmp/o/f` holding
        // `outside` becomes `/f=outside` for the folder `/tmp/o`. Comparing two such lists shows
        // added, removed, renamed and rewritten entries at once, but no change of time or mode.
        // Having a parameter, this helper is not run as a test.
        QStringList out;
        // Hidden and System bring in dotfiles and dangling links, which a plain listing leaves
        // out. Without the flag for following links, a linked folder is listed but not entered.
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            out << entry.mid(folder.size()) + QLatin1Char('=') + QString::fromUtf8(readFile(entry));
        }
        // QDirIterator promises no order, so two lists of the same tree could differ without
        // sorting.
        out.sort();
        return out;
    }

    // Attributes survive in the in-memory table when the file system has none.
    void attributes_data()
    {
        QTest::addColumn<bool>("unsupported");
        QTest::newRow("xattr") << false;
        QTest::newRow("memory table") << true;
    }

    void attributes()
    {
        QFETCH(bool, unsupported);
        // Has to come before the first attribute call on the file, so that the whole row works on
        // one kind of store.
        Xattr::setUnsupportedForTest(unsupported);
        // The flag becomes 0 or 1 in the name, giving each row a fresh file without attributes
        // left by the other.
        const QString file = path(QStringLiteral("attr-%1").arg(unsupported));
        QVERIFY(writeFile(file));
        if (unsupported)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no extended attributes"));

        auto attrs = FileAttributes::get(file);
        QVERIFY(attrs);
        // Masked to the three settable bits under test, since `get` may report others that come
        // from the entry itself, such as Directory or Sparse.
        QCOMPARE(*attrs & (FileAttributes::Hidden | FileAttributes::System | FileAttributes::ReadOnly), 0u);

        QVERIFY(FileAttributes::set(file, FileAttributes::Hidden | FileAttributes::System | FileAttributes::ReadOnly));
        attrs = FileAttributes::get(file);
        QCOMPARE(*attrs & (FileAttributes::Hidden | FileAttributes::System | FileAttributes::ReadOnly),
            quint32(FileAttributes::Hidden | FileAttributes::System | FileAttributes::ReadOnly));
        // ReadOnly shows in the mode as well: 0222 covers the write bits of owner, group and
        // others, and none may be left.
        QCOMPARE(modeOf(file) & 0222, 0u);

        // A read-only file we own can still have its attributes changed.
        QVERIFY(FileAttributes::set(file, FileAttributes::Hidden));
        // `set` replaces the attributes and does not add to them: passing Hidden alone drops
        // System and ReadOnly, and with ReadOnly gone the owner can write again.
        attrs = FileAttributes::get(file);
        QCOMPARE(*attrs & (FileAttributes::Hidden | FileAttributes::System | FileAttributes::ReadOnly), quint32(FileAttributes::Hidden));
        QVERIFY(modeOf(file) & 0200);

        // A missing file is an error in both rows; the memory table must not answer for a path
        // that does not exist.
        QVERIFY(!FileAttributes::get(path("missing")));
        QVERIFY(!FileAttributes::set(path("missing"), FileAttributes::Hidden));
    }

    void attributesFromTheEntry()
    {
        // Nothing is stored for these entries first. The bits checked here follow from the leading
        // dot, the kind of entry and, further down, the allocated blocks.
        QVERIFY(writeFile(path(".dotfile")));
        QVERIFY(*FileAttributes::get(path(".dotfile")) & FileAttributes::Hidden);
        QVERIFY(*FileAttributes::get(_dir.path()) & FileAttributes::Directory);
        QVERIFY(QFile::link(path(".dotfile"), path("softlink")));
        // Asks about the link itself, not about the dotfile it points to.
        QVERIFY(*FileAttributes::get(path("softlink")) & FileAttributes::ReparsePoint);
        // Soft links keep their attributes in the table, quietly.
        QTest::failOnWarning(QRegularExpression(".*"));
        // Linux takes user extended attributes on regular files and folders but not on symbolic
        // links, so the table is the place left for them. From the line above on, a warning fails
        // this test, which is how "quietly" is checked.
        QVERIFY(FileAttributes::set(path("softlink"), FileAttributes::Hidden));
        QVERIFY(*FileAttributes::get(path("softlink")) & FileAttributes::Hidden);

        QFile sparse(path("sparse"));
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        // Growing the file sets its length to 8 MiB without writing data, so the file system need
        // not allocate blocks for it. A length well above the allocated space is what marks a
        // sparse file.
        QVERIFY(sparse.resize(8 * 1024 * 1024));
        sparse.close();
        QVERIFY(*FileAttributes::get(path("sparse")) & FileAttributes::Sparse);
        QVERIFY(!(*FileAttributes::get(path(".dotfile")) & FileAttributes::Sparse));
    }

    // A link put where a file or folder was, or in place of a folder above it
    // below a sync root: changing attributes, the access list or an extended
    // attribute leaves what the link points to alone.
    void linkAtThePlaceIsLeftAlone_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("toFolder");
        QTest::addColumn<bool>("above");
        // Two places, two kinds of target and four calls make 16 rows, with tags such as "deny,
        // link at the place, to a file".
        for (const bool above : { false, true }) {
            for (const bool toFolder : { false, true }) {
                const char *where = above ? "a folder above" : "the place";
                const char *kind = toFolder ? "folder" : "file";
                for (const char *call : { "deny", "read-only", "hidden", "attribute" })
                    QTest::addRow("%s, link at %s, to a %s", call, where, kind)
                        << QString::fromLatin1(call) << toFolder << above;
            }
        }
    }

    void linkAtThePlaceIsLeftAlone()
    {
        QFETCH(QString, call);
        QFETCH(bool, toFolder);
        QFETCH(bool, above);
        // A second temporary folder, so that the target lies outside the registered root and also
        // outside the folder shared by the tests.
        QTemporaryDir outside;
        const QString target = outside.filePath(QStringLiteral("target"));
        QVERIFY(toFolder ? QDir().mkpath(target) : writeFile(target, "outside"));
        const QString root = path(QStringLiteral("root-%1-%2-%3").arg(call).arg(toFolder).arg(above));
        QVERIFY(QDir().mkpath(root));
        // For the rows with a link above, confinement depends on the layer knowing the root. The
        // guard takes the registration back on an early return too; it refers to `root`, so it has
        // to be declared after it.
        ConfinedPath::registerRoot(root);
        const auto unregister = qScopeGuard([&] { ConfinedPath::unregisterRoot(root); });
        QString place = root + QStringLiteral("/target");
        // With `above`, `root/d` is the link and `root/d/target` reaches the target through it.
        // Otherwise `root/target` is itself the link. The target has the same name in both cases,
        // so following the link would always find it.
        if (above) {
            QVERIFY(QFile::link(outside.path(), root + QStringLiteral("/d")));
            place = root + QStringLiteral("/d/target");
        } else {
            QVERIFY(QFile::link(target, place));
        }
        // Read from the fresh target and not assumed, because the umask has a say in the mode a
        // new entry gets.
        const mode_t mode = modeOf(target);
        // Writing the deny entry has to be refused. The other three calls may report either
        // result, since what counts is the state of the target checked below.
        if (call == "deny")
            QVERIFY(!AccessList::write(place, { AccessList::clientDenyEntry() }));
        else if (call == "read-only")
            FileAttributes::set(place, FileAttributes::ReadOnly);
        else if (call == "hidden")
            FileAttributes::set(place, FileAttributes::Hidden);
        else
            Xattr::set(place, "test", "x");
        QCOMPARE(modeOf(target), mode);
        // The access list, the attributes and the extended attribute are read through the target's
        // real path, so a change that slipped through the link would show here.
        QCOMPARE(AccessList::read(target)->size(), 0);
        QVERIFY(!(*FileAttributes::get(target) & (FileAttributes::ReadOnly | FileAttributes::Hidden)));
        QByteArray value;
        QCOMPARE(Xattr::get(target, "test", &value), Xattr::Status::NoAttribute);
    }

    // The client's deny entry takes the owner write bit and gives back only what it took.
    void accessList()
    {
        const QString folder = path("acl-folder");
        QVERIFY(QDir().mkpath(folder));
        // Sets the mode outright, since `mkpath` is subject to the umask and the checks below
        // compare exact modes.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0775) == 0);
        // A folder without a stored list gives an empty list, not a missing one; no value at all
        // is kept for errors, as with the missing path at the end.
        QCOMPARE(AccessList::read(folder)->size(), 0);

        // A deny entry that is not the client's, and an inherited allow entry. Both must come back
        // unchanged and in the same order, and neither may be taken for the client's own entry.
        const AccessList::Entry userDeny { AccessList::AccessDenied, 0, 0x2, QStringLiteral("S-1-5-21-1-2-3-1001") };
        const AccessList::Entry allow { AccessList::AccessAllowed, AccessList::Inherited, 0x1f01ff, QStringLiteral("S-1-5-18") };
        QVERIFY(AccessList::write(folder, { AccessList::clientDenyEntry(), userDeny, allow }));
        // The owner digit 7 loses the write bit 2 and becomes 5, while group and others keep 7 and
        // 5: 0775 turns into 0575.
        QCOMPARE(modeOf(folder), mode_t(0575));
        const auto list = AccessList::read(folder);
        QVERIFY(list);
        QCOMPARE(list->size(), 3);
        QVERIFY(AccessList::isClientDeny(list->at(0)));
        QVERIFY(list->at(1) == userDeny);
        QVERIFY(list->at(2) == allow);

        // Leaving the client's entry out of the new list is what gives the bit back, 0575 to 0775.
        // The user's own deny entry is still there and does not hold the bit.
        QVERIFY(AccessList::write(folder, { userDeny, allow }));
        QCOMPARE(modeOf(folder), mode_t(0775));

        // Bit already gone: the layer took nothing, so it gives nothing back.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
        // The list has to be stored, and removed again, although the owner has no write permission
        // on the folder at this point.
        QVERIFY(AccessList::write(folder, { AccessList::clientDenyEntry() }));
        QVERIFY(AccessList::write(folder, {}));
        QCOMPARE(modeOf(folder), mode_t(0555));
        ::chmod(QFile::encodeName(folder).constData(), 0755);

        int error = 0;
        // Without a value, the caller learns the reason from the error number, here ENOENT.
        QVERIFY(!AccessList::read(path("missing"), &error));
        QCOMPARE(error, ENOENT);
        QVERIFY(!AccessList::write(path("missing"), {}, &error));
    }

    void damagedAccessList()
    {
        const QString file = path("acl-damaged");
        QVERIFY(writeFile(file));
        // The access list is kept in the extended attribute named `acl`, so text planted there is
        // what the next read has to parse.
        QCOMPARE(Xattr::set(file, "acl", "garbage"), Xattr::Status::Ok);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("access list of .* is damaged"));
        int error = 0;
        // A list that cannot be parsed is an error and must not look like an empty list; a caller
        // that took it for empty could write back a list with the entries lost.
        QVERIFY(!AccessList::read(file, &error));
        QCOMPARE(error, EINVAL);
    }

    void volume()
    {
        const auto info = Volume::info(_dir.path());
        QVERIFY(info);
        QVERIFY(!info->fileSystemName.isEmpty());
        // A path whose folders do not exist yet still gets an answer, so a caller can ask about a
        // place before creating it. A relative path is refused.
        QVERIFY(Volume::info(path("not/yet/there")));
        QVERIFY(!Volume::info(QStringLiteral("relative/path")));

        // The override answers in place of the real volume, which lets a FAT32 network drive be
        // tested without one. `cleanup()` takes it away.
        Volume::setOverrideForTest(Volume::Info { QStringLiteral("FAT32"), true });
        QCOMPARE(Volume::info(_dir.path())->fileSystemName, QStringLiteral("FAT32"));
        QVERIFY(Volume::info(_dir.path())->remote);
    }

    void lockProbe()
    {
        const QString file = path("locked");
        QVERIFY(writeFile(file));
        // Neither an ordinary file nor a missing one counts as locked.
        QVERIFY(!FileLock::isLockedByOtherProgram(file));
        QVERIFY(!FileLock::isLockedByOtherProgram(path("missing")));

        // A lock on another open file description is a lock by someone else.
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // Zeroing the structure matters twice: start and length 0 make the lock cover the whole
        // file, and the open-file-description commands demand a process id of 0.
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // An F_OFD_SETLK lock belongs to the open file description, so it conflicts with another
        // opening of the file by this same process. A classic F_SETLK lock belongs to the process
        // and would not be seen by a probe running here.
        QCOMPARE(::fcntl(fd, F_OFD_SETLK, &fl), 0);
        QVERIFY(FileLock::isLockedByOtherProgram(file));
        ::close(fd);
        // Closing the one descriptor of that description released the lock.
        QVERIFY(!FileLock::isLockedByOtherProgram(file));

        // Read-only is not locked.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0444) == 0);
        QVERIFY(!FileLock::isLockedByOtherProgram(file));

        // Forces the answer for a path that no one has locked, so other tests can act out a locked
        // file. `cleanup()` empties the list.
        FileLock::setLockedPathsForTest({ file });
        QVERIFY(FileLock::isLockedByOtherProgram(file));
    }

    // The lock is refused to a second holder, in this process as in another (flock(1) as the
    // witness), and given back by unlock; a link in its place is not followed.
    void exclusiveLock()
    {
        const QString file = path("journal-lock");
        const auto otherProcessGetsIt = [&] {
            const QStringList arguments { QStringLiteral("--nonblock"), file, QStringLiteral("true") };
            return QProcess::execute(QStringLiteral("flock"), arguments) == 0;
        };
        FileLock::ExclusiveLock first;
        FileLock::ExclusiveLock second;
        // Taking the lock creates the file if it is not there, which the next check confirms.
        QCOMPARE(first.tryLock(file), FileLock::ExclusiveLock::Result::Acquired);
        QVERIFY(QFileInfo(file).isFile());
        // Asking again as the holder succeeds and must not be reported as held by another.
        QCOMPARE(first.tryLock(file), FileLock::ExclusiveLock::Result::Acquired);
        QCOMPARE(second.tryLock(file), FileLock::ExclusiveLock::Result::HeldByOther);
        QVERIFY(!second.isLocked());
        QVERIFY(!otherProcessGetsIt());
        first.unlock();
        QVERIFY(!first.isLocked());
        QVERIFY(otherProcessGetsIt());
        // The two objects change roles: one that was refused or has unlocked can be used again,
        // and the lock really moved.
        QCOMPARE(second.tryLock(file), FileLock::ExclusiveLock::Result::Acquired);
        QCOMPARE(first.tryLock(file), FileLock::ExclusiveLock::Result::HeldByOther);
        second.unlock();
        // Unlocking leaves the file in place. Were it deleted, one program could hold a lock on
        // the removed file while another locked a new file of the same name.
        QVERIFY(QFileInfo(file).isFile());

        // The link dangles on purpose: an open that followed it with permission to create would
        // bring the target into being, so its absence at the end shows that the link was refused.
        const QString outside = path("outside-target");
        QVERIFY(QFile::link(outside, path("linked-lock")));
        FileLock::ExclusiveLock linked;
        // A link gives Failed with an error text, not HeldByOther, since waiting for another
        // holder to finish would not help.
        QCOMPARE(linked.tryLock(path("linked-lock")), FileLock::ExclusiveLock::Result::Failed);
        QVERIFY(!linked.errorString().isEmpty());
        QVERIFY(!QFileInfo::exists(outside));
    }

    void childHoldingFile()
    {
        const QString file = path("held");
        QVERIFY(writeFile(file));
        QVERIFY(Processes::holdingFile(file).isEmpty());

        QProcess child;
        // The child gets the file as its standard input and so keeps a descriptor on it for as
        // long as it sleeps.
        child.setStandardInputFile(file);
        child.start(QStringLiteral("sleep"), { QStringLiteral("30") });
        QVERIFY(child.waitForStarted());
        QList<Processes::Info> found;
        // Scans again until exactly one holder is found or the time runs out; the assignment keeps
        // the last scan for the checks that follow.
        QTRY_VERIFY((found = Processes::holdingFile(file)).size() == 1);
        QCOMPARE(found.at(0).pid, quint32(child.processId()));
        QCOMPARE(found.at(0).name, QStringLiteral("sleep"));
        // Process ids are used again after a process ends; together with the start time an id
        // names one process.
        QVERIFY(found.at(0).startTime > 0);
        child.kill();
        // Waits until the child is gone, because the scan right after must not find it any more.
        child.waitForFinished();
        QVERIFY(Processes::holdingFile(file).isEmpty());
        QVERIFY(Processes::holdingFile(path("missing")).isEmpty());
    }

    // A process that ends between reading its descriptors and its name is left out.
    void processVanishesMidScan()
    {
        const QString file = path("held-fake");
        QVERIFY(writeFile(file));
        const QString proc = path("fakeproc");
        // Imitates /proc: numbered folders stand for processes and links in `fd` for their open
        // files. `self` is not a number and must not be taken for a process.
        QVERIFY(QDir().mkpath(proc + "/100/fd") && QDir().mkpath(proc + "/200/fd") && QDir().mkpath(proc + "/self"));
        QVERIFY(QFile::link(file, proc + "/100/fd/3"));
        QVERIFY(QFile::link(file, proc + "/200/fd/7"));
        // The name may contain blanks and brackets, so the fields have to be counted from the last
        // closing bracket. The state S is field 3 and the start time, field 22, is 4242. Splitting
        // the whole line at blanks would cut the name into three words, and the 22nd word would be
        // 1.
        QVERIFY(writeFile(proc + "/100/stat", "100 (my (odd) name) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 4242 0 0\n"));
        QVERIFY(writeFile(proc + "/100/comm", "my (odd) name\n"));
        // Process 200 has a `stat` file but no `comm`, which is how a process looks that ended
        // after its descriptors were read.
        QVERIFY(writeFile(proc + "/200/stat", "200 (gone) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 77 0 0\n"));
        Processes::setProcRootForTest(proc);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("process 200 went away"));
        const auto found = Processes::holdingFile(file);
        // Both processes have a link to the file, yet 200 is dropped with a warning and 100 is
        // still reported: one vanished process does not spoil the scan.
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.at(0).pid, 100u);
        // The line break at the end of `comm` is not part of the name.
        QCOMPARE(found.at(0).name, QStringLiteral("my (odd) name"));
        QCOMPARE(found.at(0).startTime, 4242u);
    }

    void trash()
    {
        const QString file = path("to-trash");
        QVERIFY(writeFile(file));
        QString error;
        // The forced failure has to give false and an error text and leave the file where it was.
        // It is switched off here, as `cleanup()` does not do it.
        Trash::setFailForTest(true);
        QVERIFY(!Trash::moveToTrash(file, &error));
        QVERIFY(!error.isEmpty());
        Trash::setFailForTest(false);
        QVERIFY(QFile::exists(file));
        QVERIFY2(Trash::moveToTrash(file, &error), qPrintable(error));
        QVERIFY(!QFile::exists(file));
        // A file that is not there is a failure, not something already done.
        QVERIFY(!Trash::moveToTrash(path("missing"), &error));
    }

    void diskSpace()
    {
        QVERIFY(DiskSpace::freeBytes(_dir.path()) > 0);
        // A failed query gives -1, which a caller can tell from 0 bytes free on a full disk.
        // Unlike the volume query, this one does not accept a path that does not exist.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("statvfs failed"));
        QCOMPARE(DiskSpace::freeBytes(path("missing/deeper")), qint64(-1));
        DiskSpace::setOverrideForTest(qint64(1234));
        QCOMPARE(DiskSpace::freeBytes(_dir.path()), qint64(1234));
        DiskSpace::setOverrideForTest(std::nullopt);
    }

    void registryRoundTrip_data()
    {
        QTest::addColumn<quint32>("type");
        QTest::addColumn<QVariant>("data");
        // Holds characters with a meaning in the hive's text file: the equals sign parts name from
        // data, square brackets mark a key, and a line break ends an entry. The blanks at both
        // ends would be lost to a reader that trims its lines.
        QTest::newRow("string") << quint32(Registry::String) << QVariant(QStringLiteral(" a=b [c]; 50% \"é\"\r\nnext "));
        QTest::newRow("empty string") << quint32(Registry::String) << QVariant(QString());
        // The variable between percent signs has to come back as written, not expanded.
        QTest::newRow("expandable") << quint32(Registry::ExpandString) << QVariant(QStringLiteral("%APPDATA%\\x"));
        // Above 0x7fffffff, so a detour through a signed 32-bit number would turn 4294967294 into
        // -2. The next row needs more than 32 bits for a like reason.
        QTest::newRow("dword") << quint32(Registry::DWord) << QVariant(quint32(0xfffffffe));
        QTest::newRow("qword") << quint32(Registry::QWord) << QVariant(quint64(0x123456789abcdefULL));
        // The length is given because the data starts with a zero byte, which would end a C string
        // at once. 0xff is not valid UTF-8 and the last byte is a line break, so the bytes cannot
        // be stored as plain text.
        QTest::newRow("binary") << quint32(Registry::Binary) << QVariant(QByteArray("\0\x01\xff\n", 4));
    }

    void registryRoundTrip()
    {
        QFETCH(quint32, type);
        QFETCH(QVariant, data);
        // Key and value name are as awkward as the data: brackets, an equals sign at the start of
        // a part, and blanks at the ends. The row's tag in the name gives each row its own value
        // under the shared key.
        const QString key = QStringLiteral("Software\\Round [trip]\\=Key");
        const QString name = QStringLiteral(" value=%1; ").arg(QTest::currentDataTag());
        QCOMPARE(Registry::writeValue(Registry::Hive::CurrentUser, key, name, { type, data }), Registry::Ok);
        Registry::Value read;
        // Names and paths match without regard to case.
        QCOMPARE(Registry::readValue(Registry::Hive::CurrentUser, key.toUpper(), name.toUpper(), &read), Registry::Ok);
        QCOMPARE(read.type, type);
        QCOMPARE(read.data, data);
        // Only the key below it was written, so `Software` exists as a parent made along the way.
        QCOMPARE(Registry::keyExists(Registry::Hive::CurrentUser, "software"), Registry::Ok);
    }

    void registryTree()
    {
        const auto hive = Registry::Hive::CurrentUser;
        // Written out of order and in mixed case. `Straße` is never written itself and exists
        // through `x` below it; its upper-case form is one character longer, so positions in a
        // folded path need not fit the original path.
        for (const auto &sub : { "b", "C", "a", "a\\deeper", "Straße\\x" })
            QCOMPARE(Registry::writeValue(hive, QStringLiteral("Tree\\") + sub, "v", { Registry::DWord, 1u }), Registry::Ok);
        QCOMPARE(Registry::writeValue(hive, "Tree", "second", { Registry::DWord, 2u }), Registry::Ok);
        QCOMPARE(Registry::writeValue(hive, "Tree", "first", { Registry::DWord, 3u }), Registry::Ok);
        // Starts with the same letters as `Tree` but is not below it. A deletion that compared
        // bare prefixes without the separator would take it along.
        QCOMPARE(Registry::writeValue(hive, "Treehouse", "v", { Registry::DWord, 1u }), Registry::Ok);

        QStringList names;
        QCOMPARE(Registry::subKeys(hive, "Tree", &names), Registry::Ok);
        // Subkeys come sorted without regard to case: by character code, `C` would stand before
        // `a`. `a` appears once although two writes went through it, and `deeper` is not listed
        // because it is one level further down.
        QCOMPARE(names, QStringList({ "a", "b", "C", "Straße" }));
        QCOMPARE(Registry::valueNames(hive, "Tree", &names), Registry::Ok);
        // Value names keep the order in which they were written, unlike the subkeys.
        QCOMPARE(names, QStringList({ "second", "first" }));

        // Deletes whatever the case; the second try finds nothing and says so instead of reporting
        // success.
        QCOMPARE(Registry::deleteValue(hive, "Tree", "SECOND"), Registry::Ok);
        QCOMPARE(Registry::deleteValue(hive, "Tree", "second"), Registry::NotFound);
        QCOMPARE(Registry::deleteTree(hive, "tree"), Registry::Ok);
        QCOMPARE(Registry::keyExists(hive, "Tree"), Registry::NotFound);
        QCOMPARE(Registry::keyExists(hive, "Tree\\a\\deeper"), Registry::NotFound);
        QCOMPARE(Registry::keyExists(hive, "Treehouse"), Registry::Ok);
        QCOMPARE(Registry::deleteTree(hive, "Tree"), Registry::NotFound);
        QCOMPARE(Registry::subKeys(hive, "Tree", &names), Registry::NotFound);
    }

    void registryFaults()
    {
        // Written before the fault is switched on, so that there is something to read and to fail
        // to delete.
        QCOMPARE(Registry::writeValue(Registry::Hive::LocalMachine, "Software\\Policies", "x", { Registry::DWord, 1u }), Registry::Ok);
        Registry::setMachineWritesFailForTest(true);
        QCOMPARE(Registry::writeValue(Registry::Hive::LocalMachine, "Software\\Policies", "y", { Registry::DWord, 1u }), Registry::AccessDenied);
        QCOMPARE(Registry::deleteTree(Registry::Hive::LocalMachine, "Software"), Registry::AccessDenied);
        Registry::Value value;
        // Machine reads go on working, and the value is still there, so the refused deletion took
        // nothing. Writes to the user's hive are not affected either.
        QCOMPARE(Registry::readValue(Registry::Hive::LocalMachine, "Software\\Policies", "x", &value), Registry::Ok);
        QCOMPARE(Registry::writeValue(Registry::Hive::CurrentUser, "Software", "y", { Registry::DWord, 1u }), Registry::Ok);

        Registry::setUnreadableKeysForTest(Registry::Hive::CurrentUser, { "Software\\Secret" });
        // The key was never created, yet the answer is AccessDenied and not NotFound: a caller
        // must be able to tell "cannot look" from "is not there". The forced path matches without
        // regard to case.
        QCOMPARE(Registry::keyExists(Registry::Hive::CurrentUser, "software\\secret"), Registry::AccessDenied);
        QCOMPARE(Registry::readValue(Registry::Hive::CurrentUser, "Software\\Secret", "x", &value), Registry::AccessDenied);
        QCOMPARE(Registry::writeValue(Registry::Hive::CurrentUser, "Software\\Secret", "x", { Registry::DWord, 1u }), Registry::AccessDenied);
        // 7 is not a type the store accepts. `Software` itself stays writable, as just the key
        // below it is marked unreadable, so the refusal is due to the type.
        QCOMPARE(Registry::writeValue(Registry::Hive::CurrentUser, "Software", "z", { 7u, 1u }), Registry::InvalidData);
    }

    // A damaged line is skipped; the rest of the hive still reads.
    void registryDamagedFile()
    {
        const QString root = path("registry-damaged");
        QVERIFY(QDir().mkpath(root));
        Registry::setRoot(Registry::Hive::CurrentUser, root);
        QVERIFY(writeFile(Registry::hiveFile(Registry::Hive::CurrentUser),
            "[Good]\nok=dword:7\nbroken=dword:seven\nno separator\nbin=binary:zz\n[Also\\Good]\ntext=sz:fine\n"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("skipping damaged line 3"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("skipping damaged line 4"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("skipping damaged line 5"));
        Registry::Value value;
        QCOMPARE(Registry::readValue(Registry::Hive::CurrentUser, "Good", "ok", &value), Registry::Ok);
        QCOMPARE(value.data.toUInt(), 7u);
        // The second read reports the same three lines again, although they have nothing to do
        // with the key asked for.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("skipping damaged line"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("skipping damaged line"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("skipping damaged line"));
        QCOMPARE(Registry::readValue(Registry::Hive::CurrentUser, "Also\\Good", "text", &value), Registry::Ok);
        QCOMPARE(value.data.toString(), QStringLiteral("fine"));
        // `cleanup()` does not touch the roots, so the shared one is set back here.
        Registry::setRoot(Registry::Hive::CurrentUser, path("registry-user"));
    }

    // A hive read once is read again when its file changed, however it changed.
    void registryChangedFile_data()
    {
        QTest::addColumn<QString>("how");
        // Each row leaves the reader a different trace: another length, another file under the
        // same name, a write through the store itself, or no file at all.
        QTest::newRow("rewritten in place, other length") << "in place";
        QTest::newRow("replaced, same length") << "replaced";
        QTest::newRow("written by this process, same length") << "written";
        QTest::newRow("removed") << "removed";
    }

    void registryChangedFile()
    {
        QFETCH(QString, how);
        const QString root = path("registry-changed");
        QVERIFY(QDir().mkpath(root));
        Registry::setRoot(Registry::Hive::CurrentUser, root);
        // A guard, because the row that removes the file returns early, as does a failed check.
        const auto restoreRoot = qScopeGuard([this] { Registry::setRoot(Registry::Hive::CurrentUser, path("registry-user")); });
        const QString file = Registry::hiveFile(Registry::Hive::CurrentUser);
        QVERIFY(writeFile(file, "[K]\nv=dword:1\n"));
        Registry::Value value;
        // Loads the hive before it is changed; a copy kept from this read without a look at the
        // file would answer 1 again below.
        QCOMPARE(Registry::readValue(Registry::Hive::CurrentUser, "K", "v", &value), Registry::Ok);
        QCOMPARE(value.data.toUInt(), 1u);

        if (how == "in place") {
            // One digit more makes the file 15 bytes long instead of 14.
            QVERIFY(writeFile(file, "[K]\nv=dword:22\n"));
        } else if (how == "replaced") {
            QVERIFY(writeFile(file + ".new", "[K]\nv=dword:2\n"));
            // The new file has the same 14 bytes of length as the old one, but it is another inode
            // moved over the name.
            QCOMPARE(::rename(QFile::encodeName(file + ".new").constData(), QFile::encodeName(file).constData()), 0);
        } else if (how == "written") {
            QCOMPARE(Registry::writeValue(Registry::Hive::CurrentUser, "K", "v", { Registry::DWord, 2u }), Registry::Ok);
        } else {
            QVERIFY(QFile::remove(file));
            // With the file gone the value is gone too; a kept copy must not go on answering.
            QCOMPARE(Registry::readValue(Registry::Hive::CurrentUser, "K", "v", &value), Registry::NotFound);
            return;
        }
        QCOMPARE(Registry::readValue(Registry::Hive::CurrentUser, "K", "v", &value), Registry::Ok);
        // The number in the file is decimal: `dword:22` reads as 22 and not as 0x22.
        QCOMPARE(value.data.toUInt(), how == "in place" ? 22u : 2u);
    }

    // A file naming a key without its parents still has them; the first spelling of a key stays its name.
    void registryParentsFromFile()
    {
        const QString root = path("registry-parents");
        QVERIFY(QDir().mkpath(root));
        Registry::setRoot(Registry::Hive::CurrentUser, root);
        // `Top` and `Mid` have no line of their own before `Leaf` names them. The later `[top]` is
        // the same key in another spelling: its value is added to the key, whose name stays `Top`.
        QVERIFY(writeFile(Registry::hiveFile(Registry::Hive::CurrentUser), "[Top\\Mid\\Leaf]\nx=dword:1\n[top]\ny=dword:2\n"));
        QStringList names;
        // An empty path stands for the hive itself, so this lists its top-level keys, and `Top`
        // must be there once.
        QCOMPARE(Registry::subKeys(Registry::Hive::CurrentUser, QString(), &names), Registry::Ok);
        QCOMPARE(names, QStringList { "Top" });
        QCOMPARE(Registry::subKeys(Registry::Hive::CurrentUser, "top\\MID", &names), Registry::Ok);
        QCOMPARE(names, QStringList { "Leaf" });
        QCOMPARE(Registry::keyExists(Registry::Hive::CurrentUser, "Top\\Mid"), Registry::Ok);
        Registry::Value value;
        QCOMPARE(Registry::readValue(Registry::Hive::CurrentUser, "TOP", "y", &value), Registry::Ok);
        QCOMPARE(value.data.toUInt(), 2u);
        QCOMPARE(Registry::readValue(Registry::Hive::CurrentUser, "top\\mid\\leaf", "x", &value), Registry::Ok);
        QCOMPARE(value.data.toUInt(), 1u);
        Registry::setRoot(Registry::Hive::CurrentUser, path("registry-user"));
    }

    // A hive file read before and unchanged since is not parsed again, yet every read
    // still reports its damage, and a rewrite that keeps the size and the modification time is still seen.
    void registryKeptFile()
    {
        const QString root = path("registry-kept");
        QVERIFY(QDir().mkpath(root));
        Registry::setRoot(Registry::Hive::CurrentUser, root);
        const auto restore = qScopeGuard([this] { Registry::setRoot(Registry::Hive::CurrentUser, path("registry-user")); });
        const QString file = Registry::hiveFile(Registry::Hive::CurrentUser);
        // Sets access and modification time to one fixed second. Two contents of equal length then
        // have the same size and modification time; what still moves is the inode's change time,
        // which the kernel sets and a program cannot choose.
        const auto writeOld = [&](const QByteArray &content) {
            const timespec times[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
            return writeFile(file, content) && ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0) == 0;
        };
        // True only if the read succeeded and gave the expected number, so a missing value and an
        // outdated one both count as a failure.
        const auto read = [](quint32 expected) {
            Registry::Value value;
            return Registry::readValue(Registry::Hive::CurrentUser, "K", "v", &value) == Registry::Ok && value.data.toUInt() == expected;
        };
        QVERIFY(writeOld("[K]\nv=dword:1\nbroken\n"));
        QTest::qSleep(2100); // a file changed within the last second is read afresh each time
        // An announced message is used up by one warning. Announcing it again in each turn makes
        // the test fail if a kept copy answered without reporting the damage.
        for (int i = 0; i < 3; ++i) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("skipping damaged line 3"));
            QVERIFY(read(1));
        }
        // Same length and same modification time as before, 1 replaced by 2; comparing those two
        // alone would give the old value.
        QVERIFY(writeOld("[K]\nv=dword:2\nbroken\n"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("skipping damaged line 3"));
        QVERIFY(read(2));
        // A write through the store leaves out the damaged line and is read back at once.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("skipping damaged line 3"));
        // Changing one value means reading the file first, hence the warning once more.
        QCOMPARE(Registry::writeValue(Registry::Hive::CurrentUser, "K", "v", { Registry::DWord, 3u }), Registry::Ok);
        QVERIFY(read(3));
        // A kept copy is not used after its file has gone.
        QVERIFY(QFile::remove(file));
        QCOMPARE(Registry::keyExists(Registry::Hive::CurrentUser, "K"), Registry::NotFound);
    }

    void registryUnreadableFile()
    {
        // Root is not bound by the file's mode, so the unreadable file could not be produced.
        if (::geteuid() == 0)
            QSKIP("root reads any file");
        const QString root = path("registry-unreadable");
        Registry::setRoot(Registry::Hive::LocalMachine, root);
        // The root folder does not exist yet; this write creates it along with the file that then
        // loses all its permissions.
        QCOMPARE(Registry::writeValue(Registry::Hive::LocalMachine, "k", "v", { Registry::DWord, 1u }), Registry::Ok);
        QCOMPARE(::chmod(QFile::encodeName(Registry::hiveFile(Registry::Hive::LocalMachine)).constData(), 0), 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot read the registry file"));
        // The file is there but cannot be read, so the key may exist: the answer is AccessDenied,
        // not NotFound.
        QCOMPARE(Registry::keyExists(Registry::Hive::LocalMachine, "k"), Registry::AccessDenied);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot read the registry file"));
        // A write has to know the old content first. Going on without it would replace the file
        // with one that holds `w` and has lost `v`.
        QCOMPARE(Registry::writeValue(Registry::Hive::LocalMachine, "k", "w", { Registry::DWord, 1u }), Registry::AccessDenied);
        Registry::setRoot(Registry::Hive::LocalMachine, path("registry-machine"));
    }

    void registryUnwritableRoot()
    {
        // A root below a plain file cannot be made: a clean failure.
        QVERIFY(writeFile(path("plainfile")));
        Registry::setRoot(Registry::Hive::LocalMachine, path("plainfile/registry"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot create the folder of the registry file"));
        QCOMPARE(Registry::writeValue(Registry::Hive::LocalMachine, "k", "v", { Registry::DWord, 1u }), Registry::AccessDenied);
        // Nothing was written and there is no file, which for a read is simply an absent key, not
        // an error.
        QCOMPARE(Registry::keyExists(Registry::Hive::LocalMachine, "k"), Registry::NotFound);
        Registry::setRoot(Registry::Hive::LocalMachine, path("registry-machine"));
    }

    void knownFolders()
    {
        const QString links = KnownFolders::path(KnownFolders::Folder::Links);
        // Without an override the path comes from the standard locations, moved by the test mode.
        QVERIFY(links.endsWith("/veldora/Links"));
        QVERIFY(links.contains(".qttest"));
        KnownFolders::setOverrideForTest(KnownFolders::Folder::Links, path("links"));
        QCOMPARE(KnownFolders::path(KnownFolders::Folder::Links), path("links"));
        // The override has three states: a path, an empty string for a folder that has no place,
        // and nullopt for the default. Empty and nullopt must not be mixed up.
        KnownFolders::setOverrideForTest(KnownFolders::Folder::Links, QString());
        QVERIFY(KnownFolders::path(KnownFolders::Folder::Links).isEmpty());
        KnownFolders::setOverrideForTest(KnownFolders::Folder::Links, std::nullopt);
    }

    void autostartQuoting_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/veldora" << "\"/usr/bin/veldora\"";
        QTest::newRow("blanks") << "/opt/My Apps/veldora" << "\"/opt/My Apps/veldora\"";
        // Escaping happens twice, once for the quoted argument and once for the text of the entry.
        // A quote becomes \" and then \\", so it ends up behind two backslashes, as do the dollar
        // sign and the backtick. The single backslash becomes two and then four. The percent sign
        // is doubled, because alone it would start a field code.
        QTest::newRow("specials") << "/opt/a\"b$c`d%e\\f" << "\"/opt/a\\\\\"b\\\\$c\\\\`d%%e\\\\\\\\f\"";
    }

    void autostartQuoting()
    {
        QFETCH(QString, executable);
        QFETCH(QString, exec);
        QCOMPARE(Autostart::execValue(executable), exec);
    }

    void autostartEntry()
    {
        Autostart::setFolderForTest(path("autostart"));
        // The folder set above does not exist yet and has to be made along the way.
        QVERIFY(Autostart::setEntry("veldora", "Veldora", "/opt/My Apps/veldora"));
        const QString entry = Autostart::entryPath("veldora");
        // The first argument of `setEntry` makes the file name, the second the `Name` line.
        QCOMPARE(entry, path("autostart/veldora.desktop"));
        const QByteArray content = readFile(entry);
        QVERIFY(content.startsWith("[Desktop Entry]\nType=Application\nName=Veldora\n"));
        QVERIFY(content.contains("\nExec=\"/opt/My Apps/veldora\"\n"));
        QVERIFY(Autostart::removeEntry("veldora"));
        QVERIFY(!QFile::exists(entry));
        // Removing an entry that is already gone counts as success, so a caller can switch
        // autostart off without asking first.
        QVERIFY(Autostart::removeEntry("veldora"));
        Autostart::setFolderForTest(std::nullopt);
        QVERIFY(Autostart::entryPath("veldora").contains(".qttest"));

        // The machine's entry is looked for in each configuration folder, in order.
        Autostart::setSystemFoldersForTest(QStringList { path("xdg1"), path("xdg2") });
        QVERIFY(Autostart::systemEntryPath("veldora").isEmpty());
        // A folder with the name of the entry is not an entry. It has to be removed again before
        // the file can take its name.
        QVERIFY(QDir().mkpath(path("xdg2/autostart/veldora.desktop")));
        QVERIFY(Autostart::systemEntryPath("veldora").isEmpty());
        QVERIFY(QDir().rmdir(path("xdg2/autostart/veldora.desktop")));
        QVERIFY(writeFile(path("xdg2/autostart/veldora.desktop"), "[Desktop Entry]\n"));
        // The first folder has no entry and does not end the search.
        QCOMPARE(Autostart::systemEntryPath("veldora"), path("xdg2/autostart/veldora.desktop"));
        Autostart::setSystemFoldersForTest(std::nullopt);
    }

    // A folder below the root swapped for a link to a folder outside, before a write or after its folders
    // were opened: the write never lands outside, and before it starts it is refused.
    void confinedWrites_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("duringCall");
        // Ten operations at two moments make 20 rows.
        for (const char *operation : { "create", "append", "mkpath", "rename in", "rename out", "replace", "remove file",
                 "remove tree", "remove empty folder", "set time" }) {
            QTest::addRow("%s, link put before", operation) << operation << false;
            QTest::addRow("%s, link put during", operation) << operation << true;
        }
    }

    void confinedWrites()
    {
        QFETCH(QString, operation);
        QFETCH(bool, duringCall);
        // Each row gets its own folder, since the swap and most of the operations rearrange it.
        QTemporaryDir dir;
        const QString root = dir.filePath("root");
        const QString outside = dir.filePath("outside");
        // Inside and outside hold the same names, so an operation that followed the link would
        // find a fitting file or folder there and do visible harm.
        QVERIFY(writeFile(root + "/d/f", "inside"));
        QVERIFY(writeFile(root + "/d/sub/g", "inside"));
        QVERIFY(writeFile(root + "/a", "a"));
        QVERIFY(writeFile(outside + "/f", "outside"));
        QVERIFY(writeFile(outside + "/sub/g", "outside"));
        QVERIFY(QDir().mkpath(root + "/d/empty"));
        QVERIFY(QDir().mkpath(outside + "/empty"));
        const QStringList outsideBefore = treeOf(outside);
        // `treeOf` sees names and contents but no times, so the time is kept separately, above all
        // for the "set time" rows.
        const QDateTime outsideTime = QFileInfo(outside + "/f").lastModified();
        // Moves the real folder aside and puts a link to the outside in its place. The function
        // refers to locals of this test, so it must not be called after the test returns;
        // `cleanup()` clears it from the layer. A failed check in here leaves just this function.
        const auto swap = [&] {
            QVERIFY(QDir(root).rename("d", "d.old"));
            QVERIFY(QFile::link(outside, root + "/d"));
        };
        // "During" hands the swap to the layer, which calls it after opening the folders and
        // before the last step. "Before" has the link in place when the operation starts.
        if (duringCall)
            ConfinedPath::setBeforeLastStepForTest(swap);
        else
            swap();

        QString error;
        bool done = false;
        if (operation == "create" || operation == "append") {
            // Creating uses a name found on neither side, so a stray file would show up outside.
            // Appending uses a file that exists on both sides.
            QFile file(root + (operation == "create" ? "/d/new" : "/d/f"));
            const QIODevice::OpenMode mode = operation == "create" ? QIODevice::WriteOnly | QIODevice::NewOnly
                                                                   : QIODevice::WriteOnly | QIODevice::Append;
            done = ConfinedPath::openForWriting(root, &file, mode, &error);
            // With the swap during the call the open file may belong to the folder that was moved
            // aside; the seven bytes must go there and not to the file of that name outside.
            if (done)
                QCOMPARE(file.write("written"), qint64(7));
        } else if (operation == "mkpath") {
            done = ConfinedPath::makePath(root, root + "/d/e/f", &error);
        } else if (operation == "rename in") {
            done = ConfinedPath::rename(root, root + "/a", root + "/d/a", ConfinedPath::Existing::Keep, &error);
        } else if (operation == "rename out") {
            done = ConfinedPath::rename(root, root + "/d/f", root + "/b", ConfinedPath::Existing::Keep, &error);
        } else if (operation == "replace") {
            done = ConfinedPath::rename(root, root + "/a", root + "/d/f", ConfinedPath::Existing::Replace, &error);
        } else if (operation == "remove file") {
            done = ConfinedPath::removeFile(root, root + "/d/f", nullptr, &error) == ConfinedPath::Outcome::Done;
        } else if (operation == "remove tree") {
            // This call reports a list of errors; joining them lets one check at the end serve all
            // operations.
            QStringList errors;
            done = ConfinedPath::removeTree(root, root + "/d/sub", nullptr, {}, {}, &errors) == ConfinedPath::Outcome::Done;
            error = errors.join(QLatin1Char('\n'));
        } else if (operation == "remove empty folder") {
            done = ConfinedPath::removeEmptyFolder(root, root + "/d/empty", &error) == ConfinedPath::Outcome::Done;
        } else {
            // A time far from that of the freshly written outside file, so a change to the wrong
            // file could not go unnoticed.
            done = ConfinedPath::setModTime(root, root + "/d/f", 1000000000, &error);
        }

        QCOMPARE(treeOf(outside), outsideBefore);
        QCOMPARE(QFileInfo(outside + "/f").lastModified(), outsideTime);
        // With the link there from the start the operation must be refused and name the reason.
        // With the swap during the call it may succeed on the moved folder or fail; only the
        // outside tree is checked.
        if (!duringCall) {
            QVERIFY(!done);
            QVERIFY2(error.contains("symbolic link"), qPrintable(error));
        }
    }

    // Without links the writes do what they say; an existing destination is kept unless replacing.
    void confinedWritesPlain()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(ConfinedPath::makePath(root, root + "/x/y", nullptr));
        QVERIFY(QFileInfo(root + "/x/y").isDir());
        QFile file(root + "/x/y/f");
        QVERIFY(ConfinedPath::openForWriting(root, &file, QIODevice::WriteOnly | QIODevice::NewOnly, nullptr));
        QCOMPARE(file.write("new"), qint64(3));
        file.close();
        // The file exists by now, so NewOnly has to fail and leave its content alone. The same
        // QFile can be opened again after that, here for appending: "new" and "er" give "newer".
        QVERIFY(!ConfinedPath::openForWriting(root, &file, QIODevice::WriteOnly | QIODevice::NewOnly, nullptr));
        QVERIFY(ConfinedPath::openForWriting(root, &file, QIODevice::WriteOnly | QIODevice::Append, nullptr));
        QCOMPARE(file.write("er"), qint64(2));
        file.close();
        QCOMPARE(readFile(root + "/x/y/f"), QByteArray("newer"));

        QVERIFY(writeFile(root + "/g", "g"));
        QString error;
        // Keep refuses an existing destination and reports it; both files stay, so the same rename
        // can be repeated with Replace.
        QVERIFY(!ConfinedPath::rename(root, root + "/g", root + "/x/y/f", ConfinedPath::Existing::Keep, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(root + "/x/y/f"), QByteArray("newer"));
        QVERIFY(ConfinedPath::rename(root, root + "/g", root + "/x/y/f", ConfinedPath::Existing::Replace, nullptr));
        QCOMPARE(readFile(root + "/x/y/f"), QByteArray("g"));
        // A folder moves with all that is in it.
        QVERIFY(ConfinedPath::rename(root, root + "/x", root + "/z", ConfinedPath::Existing::Keep, nullptr));
        QCOMPARE(readFile(root + "/z/y/f"), QByteArray("g"));
        // The path climbs out of the root through `..` and has to be refused.
        QVERIFY(!ConfinedPath::makePath(root, dir.filePath("../elsewhere"), &error));
    }

    // A removal or a replacing rename takes only the entry that was seen: another one with the same name,
    // however alike, stays, and so does everything when a link stands on the way.
    void confinedRemovalOfTheSeenEntryOnly_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("difference");
        QTest::addColumn<bool>("removed");
        for (const char *operation : { "remove file", "remove tree", "replace" }) {
            QTest::addRow("%s, same entry", operation) << operation << "" << true;
            QTest::addRow("%s, identical copy", operation) << operation << "copy" << false;
            QTest::addRow("%s, other device", operation) << operation << "device" << false;
            QTest::addRow("%s, folder above is a link", operation) << operation << "link above" << false;
        }
        // Size and time are varied for files only; for a folder the recorded size is just a
        // negative marker.
        for (const char *operation : { "remove file", "replace" }) {
            QTest::addRow("%s, other size", operation) << operation << "size" << false;
            QTest::addRow("%s, other time", operation) << operation << "time" << false;
        }
        QTest::newRow("remove tree, link in place of the folder") << "remove tree" << "link" << false;
    }

    void confinedRemovalOfTheSeenEntryOnly()
    {
        QFETCH(QString, operation);
        QFETCH(QString, difference);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const QString root = dir.filePath("root");
        const QString outside = dir.filePath("outside");
        const bool tree = operation == "remove tree";
        const QString target = root + "/d/" + (tree ? "t" : "f");
        // The outside folder repeats the names and contents, so in the link rows names and
        // contents alone would not give the swap away.
        QVERIFY(writeFile(root + "/d/t/inner", "inner"));
        QVERIFY(writeFile(root + "/d/f", "file"));
        QVERIFY(writeFile(root + "/new", "new"));
        QVERIFY(writeFile(outside + "/t/inner", "inner"));
        QVERIFY(writeFile(outside + "/f", "file"));

        ConfinedPath::Seen seen;
        // Records what stands at the target now. The operations below compare this record with
        // what they find and act only if it is still the same entry.
        QCOMPARE(ConfinedPath::look(root, target, &seen, nullptr, nullptr), ConfinedPath::Outcome::Done);
        // A negative size in the record marks a folder.
        QCOMPARE(seen.size < 0, tree);
        if (difference == "copy") {
            // What `cp -p` leaves: same names, sizes and times, another inode.
            QVERIFY(QDir(root + "/d").rename(QFileInfo(target).fileName(), "old"));
            QCOMPARE(QProcess::execute("cp", { "-pR", root + "/d/old", target }), 0);
        } else if (difference == "device") {
            // Here and in the next two cases the record is altered and not the file, so one field
            // at a time differs and each comparison is tested alone.
            seen.device += 1;
        } else if (difference == "size") {
            seen.size += 1;
        } else if (difference == "time") {
            seen.modtime += 1;
        } else if (difference == "link above") {
            QVERIFY(QDir(root).rename("d", "d.old"));
            QVERIFY(QFile::link(outside, root + "/d"));
        } else if (difference == "link") {
            QVERIFY(QDir(root + "/d").rename("t", "old"));
            QVERIFY(QFile::link(outside + "/t", target));
        }
        // Taken after the difference was set up, so that what is compared later is the effect of
        // the operation alone.
        const QStringList outsideBefore = treeOf(outside);
        const QStringList targetBefore = treeOf(target);

        QString error;
        QStringList errors;
        ConfinedPath::Outcome outcome;
        if (operation == "remove file")
            outcome = ConfinedPath::removeFile(root, target, &seen, &error);
        else if (tree)
            outcome = ConfinedPath::removeTree(root, target, &seen, {}, {}, &errors);
        else
            outcome = ConfinedPath::renameChecked(
                root, root + "/new", target, ConfinedPath::Existing::Replace, nullptr, &seen, &error);

        QCOMPARE(treeOf(outside), outsideBefore);
        // An entry that is no longer the one seen gives Changed, which is kept apart from a plain
        // failure.
        QCOMPARE(outcome, removed ? ConfinedPath::Outcome::Done : ConfinedPath::Outcome::Changed);
        if (removed) {
            // After a replacing rename something stands at the target again, namely the new file;
            // after a removal nothing does.
            QCOMPARE(QFileInfo::exists(target), operation == "replace");
        } else {
            QVERIFY(QFileInfo::exists(target));
            QCOMPARE(treeOf(target), targetBefore);
            // A refused replacement must leave its source in place too.
            QVERIFY(QFileInfo::exists(root + "/new"));
        }
    }

    // A tree goes depth-first without entering a link; write-protected folders open up, and one that
    // stays keeps its mode.
    void confinedTreeRemoval()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath("root");
        const QString outside = dir.filePath("outside");
        QVERIFY(writeFile(outside + "/kept", "x"));
        QVERIFY(writeFile(root + "/t/a/b/file", "x"));
        QVERIFY(QFile::link(outside, root + "/t/a/link"));
        QVERIFY(QFile::link(outside + "/kept", root + "/t/file-link"));
        // Deleting an entry needs write permission on the folder holding it, not on the entry. So
        // `b` and `t` have to be opened up before their contents can go. They are protected after
        // everything inside them was created, for the same reason.
        QVERIFY(QFile::setPermissions(root + "/t/a/b", QFile::ReadOwner | QFile::ExeOwner));
        QVERIFY(QFile::setPermissions(root + "/t", QFile::ReadOwner | QFile::ExeOwner));
        const QStringList outsideBefore = treeOf(outside);

        QStringList removed;
        // The callback gets the path and whether it was a folder; the added slash lets the checks
        // below tell folders from files and links.
        const auto outcome = ConfinedPath::removeTree(root, root + "/t", nullptr,
            [&removed](const QString &p, bool isFolder) { removed << p + (isFolder ? "/" : ""); }, {}, nullptr);
        QCOMPARE(outcome, ConfinedPath::Outcome::Done);
        QVERIFY(!QFileInfo::exists(root + "/t"));
        QCOMPARE(treeOf(outside), outsideBefore);
        // The top folder comes last and a file before the folder it is in, since a folder can only
        // be removed once it is empty.
        QCOMPARE(removed.last(), root + "/t/");
        QVERIFY(removed.indexOf(root + "/t/a/b/file") < removed.indexOf(root + "/t/a/b/"));
        // The link to a folder is reported without a slash, as an entry to delete and not as a
        // folder to enter.
        QVERIFY(removed.contains(root + "/t/a/link"));

        if (::geteuid() == 0)
            return; // root may remove from any folder
        QVERIFY(writeFile(root + "/u/locked/kept", "x"));
        QVERIFY(writeFile(root + "/u/gone", "x"));
        QVERIFY(QFile::setPermissions(root + "/u", QFile::ReadOwner | QFile::ExeOwner));
        // Read permission alone lets the names be listed but not the entries be reached, so `kept`
        // is found and cannot be removed.
        QVERIFY(QFile::setPermissions(root + "/u/locked", QFile::ReadOwner)); // listed, not searchable
        QStringList failed;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error removing .*locked/kept"));
        const auto partial = ConfinedPath::removeTree(root, root + "/u", nullptr, {},
            [&failed](const QString &p, bool) { failed << p; }, nullptr);
        QCOMPARE(partial, ConfinedPath::Outcome::Failed);
        // Only the entry that could not be removed is reported, not the folders that stay because
        // it is in them.
        QCOMPARE(failed, QStringList { root + "/u/locked/kept" });
        // One failure does not stop the rest of the tree from going.
        QVERIFY(!QFileInfo::exists(root + "/u/gone"));
        // `u` had to be made writable to delete `gone`. As it stays after all, that write bit must
        // be taken away again.
        QCOMPARE(QFileInfo(root + "/u").permissions() & QFile::WriteOwner, QFile::Permissions());
        QCOMPARE(QFileInfo(root + "/u/locked").permissions() & QFile::WriteOwner, QFile::Permissions());
        // Gives the permissions back so that the temporary folder can be deleted at the end.
        QVERIFY(QFile::setPermissions(root + "/u/locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QFile::setPermissions(root + "/u", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void localIpcRuntimeFolder()
    {
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        QTemporaryDir xdg;
        QVERIFY(QFile::setPermissions(xdg.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(xdg.path()));
        // Asking for the folder also creates it, closed to everyone but its owner.
        QCOMPARE(LocalIpc::runtimeFolder(), xdg.path() + QStringLiteral("/veldora"));
        QCOMPARE(modeOf(LocalIpc::runtimeFolder()) & 0777, 0700u);

        // A runtime folder others may enter is not used; nor is a folder of ours open to others.
        QVERIFY(QFile::setPermissions(xdg.path(), QFile::permissions(xdg.path()) | QFile::ReadOther | QFile::ExeOther));
        const QString fallback = QDir::tempPath() + QStringLiteral("/veldora-") + QString::number(::geteuid());
        QCOMPARE(LocalIpc::runtimeFolder(), fallback);
        QVERIFY(QFile::setPermissions(xdg.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The outer folder is private again, but the inner one is now 0755, which is reason enough
        // for the fallback.
        QVERIFY(::chmod(QFile::encodeName(xdg.path() + QStringLiteral("/veldora")).constData(), 0755) == 0);
        QCOMPARE(LocalIpc::runtimeFolder(), fallback);
        qputenv("XDG_RUNTIME_DIR", saved);

        // The suffix has the user number in hexadecimal, while the fallback folder above has it in
        // decimal: user 1000 gives `-3e8` here.
        QCOMPARE(LocalIpc::userSuffix(), QLatin1Char('-') + QString::number(::geteuid(), 16));
    }

    void localIpcPeerUser()
    {
        int pair[2];
        // Both ends belong to this process, so the peer is the current user without a second
        // program.
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        QVERIFY(LocalIpc::peerIsCurrentUser(pair[0]));
        LocalIpc::setPeerUidForTest(::geteuid() + 1);
        QVERIFY(!LocalIpc::peerIsCurrentUser(pair[0]));
        ::close(pair[0]);
        ::close(pair[1]);
        // Taken away before the last check, so that the real query runs. It fails on the invalid
        // descriptor, and a peer that cannot be determined does not count as the current user.
        LocalIpc::setPeerUidForTest(std::nullopt);
        QVERIFY(!LocalIpc::peerIsCurrentUser(-1));
    }

    // Record locks exclude each other within one process as across processes,
    // and the kernel drops a killed holder's lock.
    void localIpcRecordLocks()
    {
        const QByteArray file = QFile::encodeName(path("record-lock"));
        // The file is opened twice on purpose: the locks belong to the open file description, and
        // a duplicated descriptor would share the first one's lock.
        const int first = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const int second = ::open(file.constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(first >= 0 && second >= 0);
        // The second argument asks for an exclusive lock; without it the lock is shared, and both
        // descriptors can hold one. The third is false throughout, and a busy lock is refused at
        // once.
        QVERIFY(LocalIpc::lockRecord(first, false, false));
        QVERIFY(LocalIpc::lockRecord(second, false, false));
        int error = 0;
        // The second holder wants to turn its shared lock into an exclusive one, which the first
        // one's shared lock prevents. Once that is released, the same request succeeds.
        QVERIFY(!LocalIpc::lockRecord(second, true, false, &error));
        QCOMPARE(error, EAGAIN);
        QVERIFY(LocalIpc::unlockRecord(first));
        QVERIFY(LocalIpc::lockRecord(second, true, false));
        QVERIFY(LocalIpc::unlockRecord(second));
        // Tells whether the path still leads to the file that is open, which holding a lock does
        // not guarantee.
        QVERIFY(LocalIpc::isSameFile(first, path("record-lock")));

        // The child uses the pipe to say that it has the lock; without it the parent might try
        // first and get the lock itself.
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // The child opens the file anew, because the descriptors it inherited share their
            // description, and so their locks, with the parent. It leaves through `_exit`, so it
            // neither returns into the test run nor runs the parent's exit handlers.
            const int fd = ::open(file.constData(), O_RDWR);
            if (fd < 0 || !LocalIpc::lockRecord(fd, true, false))
                ::_exit(1);
            const char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            ::pause();
            ::_exit(0);
        }
        // Reading blocks until the child has written its byte, which it does after taking the
        // lock.
        char byte = 0;
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
        QVERIFY(!LocalIpc::lockRecord(first, false, false));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Waiting for the killed child first makes sure that its descriptors are closed; it never
        // unlocked, so the kernel must have released the lock.
        QVERIFY(LocalIpc::lockRecord(first, true, false));
        ::close(ready[0]);
        ::close(ready[1]);
        ::close(first);
        ::close(second);

        QVERIFY(QFile::remove(path("record-lock")));
        QVERIFY(!LocalIpc::isSameFile(first, path("record-lock")));
    }

    void userName()
    {
        // Starts at -1 so that the check for 0 proves that the call sets it on success as well.
        int error = -1;
        const QString name = UserName::current(&error);
        QVERIFY(!name.isEmpty());
        QCOMPARE(error, 0);
        // An empty override acts out a name that cannot be found, with an error number other than
        // 0; nullopt brings the real name back.
        UserName::setOverrideForTest(QString());
        QVERIFY(UserName::current(&error).isEmpty());
        QVERIFY(error != 0);
        UserName::setOverrideForTest(std::nullopt);
        QCOMPARE(UserName::current(), name);
    }

    // The end-of-session signals come through the event loop, the first one only; the watcher's
    // end gives the signals their default action back.
    void testSessionEndSignals_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void testSessionEndSignals()
    {
        QFETCH(int, signalNumber);
        // There is one watcher per process: installing again returns the same object.
        SessionEnd *watcher = SessionEnd::install();
        QVERIFY(watcher);
        QCOMPARE(SessionEnd::install(), watcher);
        QSignalSpy requested(watcher, &SessionEnd::requested);
        // `raise` returns only after the handler has run, so the count checked next shows that the
        // handler itself emits nothing. Little is allowed inside a signal handler, and emitting a
        // Qt signal is not part of it.
        QVERIFY(::raise(signalNumber) == 0);
        QCOMPARE(requested.count(), 0); // nothing from inside the handler
        // Runs the event loop for up to five seconds, which is where the watcher passes the signal
        // on.
        QVERIFY(requested.wait(5000));
        QCOMPARE(requested.first().first().toInt(), signalNumber);
        QCOMPARE(watcher->signalTaken(), signalNumber);
        // Ends the watcher here, which lets the next row install a new one and the check below see
        // the default action restored.
        delete watcher;
        struct sigaction action = {};
        // Without a new action `sigaction` only reports the current one.
        QCOMPARE(::sigaction(signalNumber, nullptr, &action), 0);
        QVERIFY(action.sa_handler == SIG_DFL);
    }
};

// Provides a QCoreApplication without a display: the event loop it brings is needed by the waiting
// checks. The class is declared in this source file, so its moc output has to be included after
// it.
QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
