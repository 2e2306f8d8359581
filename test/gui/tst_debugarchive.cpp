// The debug archive, written for real and read back with QuaZip and with unzip.
#include "settings/debugarchive.h"

#include "account.h"
#include "accountmanager.h"
#include "askhook.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "settings/generalsettings.h"
#include "logger.h"
#include "serverfixture.h"
#include "syncjournaldb.h"
#include "testfiles.h"
#include "theme.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace TWC;

namespace {

// The archive ends with these two entries, in this order, after the configuration, the logs and
// the journals.
const QString parametersEntry = QStringLiteral("__quillmere_client_parameters.txt");
const QString buildInfoEntry = QStringLiteral("__quillmere_client_buildinfo.txt");

// One file of an archive, unpacked into memory.
struct ZipEntry {
    QString name;
    QByteArray data;
};

// Reads the entries in archive order. The list counts only when *ok is true: if an entry cannot be
// opened, the ones read so far are returned with *ok false.
QList<ZipEntry> readZip(const QString &file, bool *ok)
{
    QList<ZipEntry> entries;
    QuaZip zip(file);
    *ok = zip.open(QuaZip::mdUnzip);
    if (!*ok)
        return entries;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::ReadOnly)) {
            *ok = false;
            return entries;
        }
        entries.append({ zip.getCurrentFileName(), entry.readAll() });
        // Closing comes before the error check because the checksum is compared on close, so
        // damaged data shows up only then. The archive also has to have no open entry when it
        // moves to the next file.
        entry.close();
        *ok = *ok && entry.getZipError() == UNZ_OK;
    }
    return entries;
}

// Keeps order and duplicates, so comparing this list catches a misplaced, doubled or extra entry.
QStringList names(const QList<ZipEntry> &entries)
{
    QStringList list;
    for (const ZipEntry &e : entries)
        list.append(e.name);
    return list;
}

QByteArray entryData(const QList<ZipEntry> &entries, const QString &name)
{
    for (const ZipEntry &e : entries)
        if (e.name == name)
            return e.data;
    // Differs from an empty array, so an entry that is absent is not mistaken for one without
    // content.
    return "<missing>";
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The size is the seed, so the same size gives the same bytes in every run. Random bytes
    // hardly compress, which fullDisk() needs to get past its size limit.
    QRandomGenerator gen(size);
    for (char &c : bytes)
        c = char(gen.bounded(256));
    return bytes;
}

} // namespace

// The accounts, the logger and the dialog handler are shared by the whole process. cleanup()
// therefore resets them after each test and each data row, and a test that changes more than that
// must undo it itself.
class TestDebugArchive : public QObject {
    Q_OBJECT

    ServerFixture<> _f;
    QTemporaryDir _confDir;
    QTemporaryDir _local;
    QTemporaryDir _out;
    FolderMan *_folderMan = nullptr;
    // What the dialogs showed, in order. The default handler records "title|text"; tests with
    // their own handler record the title alone.
    QStringList _boxes;

    Folder *addFolder(const QString &name)
    {
        // The first folder creates the account and later ones share it, so two folders mean two
        // journals under one account. cleanup() removes the account again, and the next test
        // starts with a new one.
        AccountState *state = AccountManager::instance()->accounts().isEmpty()
            ? AccountManager::instance()->addAccount(makeAccount(_f.server.url(), new KnownCredentials(ServerFixture<>::user, ServerFixture<>::password)))
            : AccountManager::instance()->accounts().first().data();
        FolderDefinition definition;
        definition.alias = name;
        definition.localPath = _local.filePath(name) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/") + name;
        if (!QDir().mkpath(definition.localPath))
            return nullptr;
        Folder *folder = _folderMan->addFolder(state, definition);
        if (folder) {
            // Opening creates the database file on disk, and closing it again leaves no
            // write-ahead log behind. entries() checks both before it builds its expected list.
            folder->journalDb().open();
            folder->journalDb().close();
        }
        return folder;
    }

private slots:
    void initTestCase()
    {
        // Comes first, so that the configuration file below and everything the folder manager
        // reads or writes land in the temporary directory.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // The file has to exist, as it is the first entry expected in the archive.
        QVERIFY(TestFiles::writeFile(ConfigFile().configFile(), "[General]\nclientVersion=1\n"));
        QVERIFY(_f.start());
        _folderMan = new FolderMan(this);
        answerBoxesOk();
    }

    void cleanup()
    {
        // Folders go before the accounts, since each was created with an account state.
        _folderMan->unloadAndDeleteAllFolders();
        for (const AccountStatePtr &state : AccountManager::instance()->accounts())
            AccountManager::instance()->deleteAccount(state.data());
        Logger::instance()->setLogDir(QString());
        Logger::instance()->setLogFile(QString());
        _boxes.clear();
        // Tests may have put in a handler of their own; this one must be back before the next
        // test.
        answerBoxesOk();
    }

    // The order of the entries, their names and contents, and the two text entries' modes as unzip shows them.
    void entries_data()
    {
        QTest::addColumn<QString>("logs");
        QTest::addColumn<int>("folders");
        QTest::newRow("log directory, two folders") << "dir" << 2;
        QTest::newRow("single log file, no folder") << "file" << 0;
        QTest::newRow("no logs, one folder") << "none" << 1;
    }

    void entries()
    {
        QFETCH(QString, logs);
        QFETCH(int, folders);
        QTemporaryDir logDir;
        QStringList expected { QFileInfo(ConfigFile().configFile()).fileName() };
        QHash<QString, QByteArray> contents;
        if (logs == "dir") {
            QVERIFY(TestFiles::writeFile(logDir.filePath("a.log"), "first log\n"));
            QVERIFY(TestFiles::writeFile(logDir.filePath("b.log.gz"), randomBytes(5000)));
            // The subdirectory is never added to the expected names, so the exact comparison fails
            // if the archive takes it in.
            QVERIFY(QDir(logDir.path()).mkdir("sub"));
            Logger::instance()->setLogDir(logDir.path());
            // Listed after the logger has been given the directory, so a file it may have created
            // there is expected too. The order is the directory's own, unsorted, and the archive
            // must follow it.
            const auto listed = QDir(logDir.path()).entryInfoList(QDir::Files, QDir::Unsorted);
            for (const QFileInfo &info : listed) {
                expected.append("logs/" + info.fileName());
                contents.insert("logs/" + info.fileName(), TestFiles::readFile(info.absoluteFilePath()));
            }
        } else if (logs == "file") {
            QVERIFY(TestFiles::writeFile(logDir.filePath("single.log"), ""));
            Logger::instance()->setLogFile(logDir.filePath("single.log"));
            // Only the name is expected. The content is not compared, as the logger may write to
            // this file at any time.
            expected.append("single.log");
        }
        for (int i = 0; i < folders; ++i) {
            Folder *folder = addFolder(QStringLiteral("f%1").arg(i));
            QVERIFY(folder);
            const QString db = folder->journalDb().databaseFilePath();
            QVERIFY(QFile::exists(db));
            // Makes sure that the first folder really has no write-ahead log, so its absence from
            // the archive means something.
            QVERIFY(!QFile::exists(db + "-wal"));
            expected.append(QFileInfo(db).fileName());
            contents.insert(QFileInfo(db).fileName(), TestFiles::readFile(db));
            // With two folders, f0 gives one entry and f1 gives two. A missing companion file must
            // be left out silently, without an empty entry or a failure.
            if (i == 1) {
                // Only the second folder has a write-ahead log; neither has shared memory.
                QVERIFY(TestFiles::writeFile(db + "-wal", "wal bytes"));
                expected.append(QFileInfo(db).fileName() + "-wal");
                contents.insert(QFileInfo(db).fileName() + "-wal", "wal bytes");
            }
        }
        expected << parametersEntry << buildInfoEntry;
        // The first name is the configuration file. It is read only now, after the folders were
        // added, so that changes to the configuration made by adding them are included.
        contents.insert(expected.first(), TestFiles::readFile(ConfigFile().configFile()));

        // One archive per row, named after it: "no logs, one folder" becomes
        // no_logs,_one_folder.zip.
        const QString archive = _out.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".zip");
        QVERIFY(writeDebugArchive(archive));
        QVERIFY(_boxes.isEmpty());
        bool ok = false;
        const QList<ZipEntry> read = readZip(archive, &ok);
        QVERIFY(ok);
        QCOMPARE(names(read), expected);
        for (auto it = contents.cbegin(); it != contents.cend(); ++it)
            if (it.key() != "single.log")
                QCOMPARE(entryData(read, it.key()), it.value());
        // The test program was started without options: its path alone.
        QCOMPARE(entryData(read, parametersEntry), QCoreApplication::arguments().join(' ').toUtf8());
        QCOMPARE(entryData(read, buildInfoEntry), (Theme::instance()->aboutInfo() + "\n\n" + Theme::instance()->aboutDetails()).toUtf8());

        // A second reader, independent of QuaZip. With -Z, unzip lists the entries with their
        // permissions instead of unpacking them.
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), { QStringLiteral("-Z"), archive });
        QVERIFY(unzip.waitForFinished(10000));
        QCOMPARE(unzip.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(unzip.readAllStandardOutput()).split('\n');
        for (const QString &entry : { parametersEntry, buildInfoEntry }) {
            // The space before the name makes sure that the whole name column matches, not just
            // the end of a longer name.
            const auto line = std::find_if(lines.begin(), lines.end(), [&](const QString &l) { return l.endsWith(' ' + entry); });
            QVERIFY2(line != lines.end(), qPrintable(entry));
            QVERIFY2(line->startsWith(QStringLiteral("-rw-r--r--")), qPrintable(*line));
        }
    }

    void appPasswordMasked_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("recorded");
        QTest::newRow("none") << QStringList { "/usr/bin/veldora" } << "/usr/bin/veldora";
        // Only the argument after the option is masked, and the options that follow stay readable.
        // The mask has eight characters for a password of six, so it does not give away the
        // length.
        QTest::newRow("separate value") << QStringList { "/usr/bin/veldora", "--userid", "bob", "--apppassword", "s3cret", "--serverurl", "https://h" }
                                        << "/usr/bin/veldora --userid bob --apppassword ******** --serverurl https://h";
        QTest::newRow("joined value") << QStringList { "veldora", "--apppassword=s3cret" } << "veldora --apppassword=********";
        // With nothing after the option there is nothing to mask, and the code must not reach past
        // the end of the list.
        QTest::newRow("last without value") << QStringList { "veldora", "--apppassword" } << "veldora --apppassword";
    }

    void appPasswordMasked()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, recorded);
        QCOMPARE(debugArchiveParameters(arguments), recorded);
        QVERIFY(!debugArchiveParameters(arguments).contains("s3cret"));
    }

    void readOnlyDirectory()
    {
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders; vtest runs this as the test user");
        QTemporaryDir dir;
        // The directory can be entered and listed, but no file can be created in it.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QVERIFY(!writeDebugArchive(dir.filePath("out.zip")));
        QCOMPARE(_boxes, QStringList { "Failed to create debug archive|Could not create debug archive in selected location!" });
        QVERIFY(!QFile::exists(dir.filePath("out.zip")));
        // Writing is allowed again so that the temporary directory can be removed.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // A disk that fills up half-way: the failure box, no success box, no archive left that looks complete.
    void fullDisk()
    {
        QTemporaryDir logDir;
        // 2 << 20 is 2097152 bytes, eight times the limit of 262144 set below. As the bytes do not
        // compress, the archive is bound to hit that limit.
        QVERIFY(TestFiles::writeFile(logDir.filePath("big.log"), randomBytes(2 << 20)));
        Logger::instance()->setLogDir(logDir.path());
        // By default this signal ends the process when a file grows past the limit. Ignored, it
        // lets the write fail with an error, which the archive code then sees much as it would on
        // a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        // Only the soft limit is lowered. The hard one stays, so an ordinary user can raise the
        // limit again afterwards.
        small.rlim_cur = 256 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);

        // Plays the user: picks the target in the file dialog and confirms each box. The file
        // dialog is not recorded, so _boxes holds just the outcome.
        AskHook::setHandler([this](QDialog &d) {
            if (auto *files = qobject_cast<QFileDialog *>(&d)) {
                files->selectFile(_out.filePath("full.zip"));
                return int(QDialog::Accepted);
            }
            _boxes.append(d.windowTitle());
            return int(QMessageBox::Ok);
        });
        GeneralSettings page;
        page.findChild<QPushButton *>(QStringLiteral("debugArchiveButton"))->click();
        // Lifted before the checks, because a failing QCOMPARE returns at once and would leave the
        // limit in force for the following tests.
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);
        QCOMPARE(_boxes, QStringList { "Failed to create debug archive" });
        QVERIFY(!QFile::exists(_out.filePath("full.zip")));

        // The same through the page with room enough: the success box.
        _boxes.clear();
        // The log directory is still set, so the same 2 MiB now go through. It also shows that the
        // page can be used again after a failure.
        page.findChild<QPushButton *>(QStringLiteral("debugArchiveButton"))->click();
        QCOMPARE(_boxes, QStringList { "Debug Archive Created" });
        QVERIFY(QFile::exists(_out.filePath("full.zip")));
    }

    void unreadableJournalSkipped()
    {
        if (geteuid() == 0)
            QSKIP("root reads unreadable files; vtest runs this as the test user");
        Folder *folder = addFolder("locked");
        QVERIFY(folder);
        const QString db = folder->journalDb().databaseFilePath();
        // No permission bits at all, so even the owner cannot open the journal.
        QVERIFY(QFile::setPermissions(db, QFileDevice::Permissions()));
        const QString archive = _out.filePath("unreadable.zip");
        QVERIFY(writeDebugArchive(archive));
        // Restored before the checks, so that a failed one does not leave the locked file behind.
        QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        bool ok = false;
        const QStringList read = names(readZip(archive, &ok));
        QVERIFY(ok);
        QVERIFY(!read.contains(QFileInfo(db).fileName()));
        // The build information comes after the journals, so finding it last shows that writing
        // went on past the skipped one.
        QCOMPARE(read.last(), buildInfoEntry);
        QVERIFY(_boxes.isEmpty());
    }

    void cancelledDialogDoesNothing()
    {
        AskHook::setHandler([this](QDialog &d) {
            // Records the file dialog as well, so the single entry expected below proves that no
            // success or failure box followed.
            _boxes.append(d.windowTitle());
            return int(QDialog::Rejected);
        });
        GeneralSettings page;
        page.findChild<QPushButton *>(QStringLiteral("debugArchiveButton"))->click();
        QCOMPARE(_boxes, QStringList { "Create Debug Archive" });
    }

private:
    // Expects message boxes only, as the cast to QMessageBox is unchecked. A test that opens a
    // file dialog must put in its own handler first.
    void answerBoxesOk()
    {
        AskHook::setHandler([this](QDialog &d) {
            _boxes.append(d.windowTitle() + QLatin1Char('|') + static_cast<QMessageBox &>(d).text());
            return int(QMessageBox::Ok);
        });
    }
};

// Needs a full QApplication, because the tests create the settings page and dialogs, which are
// widgets.
QTEST_MAIN(TestDebugArchive)
#include "tst_debugarchive.moc"
