/*
 * Checks the default record, the enumerations and c_utimes of trelm.h, the last of these against
 * real files. The slots that touch files share one temporary directory for the life of the test
 * object and keep apart by using different file names. A function ending in _data builds rows, and
 * QTest then runs the slot of the matching name once per row, with QFETCH reading the columns.
 * Times are read back through statOf, and the error rows steer c_utimes through an injected errno
 * that has to be cleared after the call.
 */
#include "trelm.h"

#include "testfiles.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <sys/stat.h>

class TestTrelm : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Straight from stat: Qt's file times go through local time and lose the epoch itself.
    static struct stat statOf(const QString &path)
    {
        // If stat fails, the zeroed struct is returned, so an absent path reads as time 0. That
        // equals the expected value of the "epoch" row, which is why the tests check that c_utimes
        // returned 0 before they look at the time.
        struct stat st = {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return st;
    }

    static qint64 modTime(const QString &path) { return statOf(path).st_mtime; }

private slots:
    void initTestCase()
    {
        // Test mode points QStandardPaths at separate test locations, so nothing run here touches
        // the user's own settings or data.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    void defaultRecord()
    {
        const trelm_file_stat_s st;
        QCOMPARE(st.type, ItemTypeSkip);
        QVERIFY(!st.hidden);
        QVERIFY(!st.metadata_missing);
        QCOMPARE(st.modtime, int64_t(0));
        QCOMPARE(st.size, int64_t(0));
        QCOMPARE(st.inode, uint64_t(0));
        QVERIFY(st.path.isEmpty());
    }

    void copyAndMove()
    {
        trelm_file_stat_s st;
        // The values need the full field width: a time before 1970 needs a sign, 1 << 40 does not
        // fit in 32 bits, and the inode has all of its low 48 bits set. A narrower or unsigned
        // field would change them.
        st.modtime = -42;
        st.size = 1ll << 40;
        st.inode = (1ull << 48) - 1;
        st.type = ItemTypeVirtualFileDehydration;
        st.hidden = true;
        st.metadata_missing = true;
        st.path = QByteArrayLiteral("Ünï.txt");

        const trelm_file_stat_s copy = st;
        QCOMPARE(copy.modtime, st.modtime);
        QCOMPARE(copy.size, st.size);
        QCOMPARE(copy.inode, st.inode);
        QCOMPARE(copy.type, ItemTypeVirtualFileDehydration);
        QCOMPARE(copy.hidden, true);
        QCOMPARE(copy.metadata_missing, true);
        QCOMPARE(copy.path, st.path);

        // After the move st holds no value to rely on, so it is read again only once the copy has
        // been assigned back to it.
        trelm_file_stat_s moved = std::move(st);
        QCOMPARE(moved.path, copy.path);
        st = copy;
        QCOMPARE(st.path, copy.path);
        QCOMPARE(st.type, copy.type);
    }

    void enumerationsPrintByName()
    {
        QCOMPARE(QMetaEnum::fromType<TrelmEnums::ItemType>().valueToKey(ItemTypeVirtualFileDownload), "ItemTypeVirtualFileDownload");
        QCOMPARE(QMetaEnum::fromType<TrelmEnums::SyncInstructions>().valueToKey(TRELM_INSTRUCTION_EVAL_RENAME), "TRELM_INSTRUCTION_EVAL_RENAME");
        QCOMPARE(QMetaEnum::fromType<TrelmEnums::trelm_status_codes_e>().valueToKey(TRELM_STATUS_INDIVIDUAL_CANNOT_ENCODE),
            "TRELM_STATUS_INDIVIDUAL_CANNOT_ENCODE");
        QString text;
        QDebug(&text) << TRELM_STATUS_FORBIDDEN;
        QVERIFY2(text.contains(QLatin1String("TRELM_STATUS_FORBIDDEN")), qPrintable(text));
        QCOMPARE(&TrelmEnums::staticMetaObject, QMetaEnum::fromType<TrelmEnums::ItemType>().enclosingMetaObject());
    }

    // The journal stores these numbers; they must never move.
    void storedValues()
    {
        QCOMPARE(int(ItemTypeVirtualFileDehydration), 6);
        QCOMPARE(int(TRELM_INSTRUCTION_EVAL_RENAME), 2048);
        QCOMPARE(int(TRELM_INSTRUCTION_UPDATE_ENCRYPTION_METADATA), 16384);
        QCOMPARE(int(TRELM_STATUS_INDIVIDUAL_CANNOT_ENCODE), 1052);
        const QMetaEnum instructions = QMetaEnum::fromType<TrelmEnums::SyncInstructions>();
        int seen = 0;
        for (int i = 0; i < instructions.keyCount(); ++i) {
            const int v = instructions.value(i);
            // A single bit passes, as 2048 & 2047 is 0, while 6 & 5 is 4 and would fail. Zero
            // passes too.
            QVERIFY2((v & (v - 1)) == 0, instructions.key(i));
            // Catches two keys that share a bit, which includes two names for the same non-zero
            // value, since keyCount counts both.
            QVERIFY2((seen & v) == 0, instructions.key(i));
            seen |= v;
        }
    }

    void utimesSetsTime_data()
    {
        QTest::addColumn<qint64>("time");
        QTest::newRow("recent") << qint64(1714563901);
        QTest::newRow("epoch") << qint64(0);
        QTest::newRow("before 1970") << qint64(-86400 * 365);
    }

    void utimesSetsTime()
    {
        QFETCH(qint64, time);
        // The time is part of the name, so each row works on a new file and not on one already
        // stamped by an earlier row.
        const QString file = _dir.filePath(QStringLiteral("file-%1").arg(time));
        QVERIFY(TWC::TestFiles::writeFile(file));
        QCOMPARE(c_utimes(file, time), 0);
        QCOMPARE(modTime(file), time);
        QCOMPARE(qint64(statOf(file).st_atime), time);
    }

    void utimesOnDirectoryAndReadOnlyFile()
    {
        const QString dir = _dir.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(dir));
        QCOMPARE(c_utimes(dir, 1000000000), 0);
        QCOMPARE(modTime(dir), qint64(1000000000));

        const QString readOnly = _dir.filePath(QStringLiteral("readonly"));
        QVERIFY(TWC::TestFiles::writeFile(readOnly));
        // Setting explicit times takes ownership of the file, not write permission, so a file that
        // can only be read must still be accepted.
        QVERIFY(QFile::setPermissions(readOnly, QFileDevice::ReadOwner));
        QCOMPARE(c_utimes(readOnly, 1000000001), 0);
        QCOMPARE(modTime(readOnly), qint64(1000000001));
    }

    void utimesFollowsLinks()
    {
        const QString target = _dir.filePath(QStringLiteral("target"));
        QVERIFY(TWC::TestFiles::writeFile(target));
        const QString link = _dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(target, link));
        QCOMPARE(c_utimes(link, 1200000000), 0);
        // The time is read from the target itself. Stamping only the link would leave the target
        // at its creation time and fail here.
        QCOMPARE(modTime(target), qint64(1200000000));
    }

    void utimesErrno_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("injected");
        QTest::addColumn<int>("expectedErrno");
        // An injected value of 0 leaves the real system call to produce the error. Linux reports
        // ENOENT for a missing parent as well as for a missing file, so c_utimes has to tell the
        // two apart to give ENOTDIR here.
        QTest::newRow("missing parent") << "nodir/file" << 0 << ENOTDIR;
        QTest::newRow("missing file") << "nofile" << 0 << ENOENT;
        QTest::newRow("file as folder") << "plain/child" << 0 << ENOTDIR;
        QTest::newRow("access denied") << "plain" << EACCES << EACCES;
        // Errors are folded into a few codes: EPERM is reported as EACCES, while EROFS and EIO
        // come back as ENOENT.
        QTest::newRow("not owner") << "plain" << EPERM << EACCES;
        QTest::newRow("read-only file system") << "plain" << EROFS << ENOENT;
        QTest::newRow("I/O error") << "plain" << EIO << ENOENT;
        QTest::newRow("injected missing parent") << "nodir/file" << ENOENT << ENOTDIR;
    }

    void utimesErrno()
    {
        QFETCH(QString, path);
        QFETCH(int, injected);
        QFETCH(int, expectedErrno);
        QVERIFY(TWC::TestFiles::writeFile(_dir.filePath(QStringLiteral("plain"))));
        const QString full = _dir.filePath(path);
        c_utimes_injectErrno(injected);
        errno = 0;
        const int rc = c_utimes(full, 1000);
        // errno is saved at once, because any later call may overwrite it. The injection is then
        // cleared before the comparisons, since a failing QCOMPARE leaves the function and would
        // carry the error into the following tests.
        const int err = errno;
        c_utimes_injectErrno(0);
        QCOMPARE(rc, -1);
        QCOMPARE(err, expectedErrno);
    }
};

QTEST_GUILESS_MAIN(TestTrelm)
#include "tst_trelm.moc"
