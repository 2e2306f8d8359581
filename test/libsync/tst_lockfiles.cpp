/*
 * Checks how FileSystem recognises office documents and lock files, and how it gets from a lock
 * file to the document it stands for. The tests on plain strings need no files; the others create
 * small files in a temporary folder and compare the paths that come back. A search takes two
 * calls: filePathLockFilePatternMatch gives the prefix of the lock file's name, and
 * lockFileTargetFilePath uses it to find the document and to tell locked from unlocked.
 */
#include "filesystem.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;
using namespace TWC::TestFiles;
using FileSystem::FileLockingInfo;

class TestLockFiles : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // The name must be relative: QTemporaryDir::filePath gives an empty string for an absolute
    // one.
    QString path(const QString &name) const { return _dir->filePath(name); }

    // Creates the files in the given order; a name ending in "/" is a folder.
    void create(const QStringList &names)
    {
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
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        // Qt Test calls init() before each test and each data row. Replacing the pointer destroys
        // the previous QTemporaryDir, which deletes its folder, so no row sees another's files.
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void officeExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("matches");
        QTest::newRow("docx") << "/a/Report.docx" << true;
        QTest::newRow("odp") << "talk.odp" << true;
        QTest::newRow("upper case") << "Report.DOCX" << false;
        QTest::newRow("last of several") << "archive.tar.xlsx" << true;
        // Only what follows the last dot counts, here "pdf".
        QTest::newRow("not last") << "Report.docx.pdf" << false;
        QTest::newRow("no dot") << "xlsx" << false;
        QTest::newRow("dot in folder only") << "/a.doc/readme" << false;
        QTest::newRow("empty") << "" << false;
    }

    void officeExtension()
    {
        QFETCH(QString, path);
        QFETCH(bool, matches);
        QCOMPARE(FileSystem::isMatchingOfficeFileExtension(path), matches);
    }

    void lockFilePrefix_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("libreoffice") << "/a/.~lock.Plan.odt#" << ".~lock.";
        QTest::newRow("microsoft") << "/a/~$port.docx" << "~$";
        QTest::newRow("relative") << "~$port.docx" << "~$";
        // "~$" occurs in this name as well, but ".~lock." stands at its start.
        QTest::newRow("first prefix wins") << ".~lock.~$x.odt#" << ".~lock.";
        QTest::newRow("prefix in folder only") << "/~$dir/Report.docx" << "";
        QTest::newRow("prefix inside the name") << "/a/x~$port.docx" << "";
        // The slash at the end is passed over, so the name looked at is still "~$port.docx".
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
        // Two of these must be left out although their names begin with a prefix: "~$folder/" is a
        // folder and "sub/~$deep.docx" lies one level down. Sorting puts "." before "~", hence the
        // order expected below.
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
        QCOMPARE(info.path, path("Plan.odt"));
        QCOMPARE(info.type, int(FileLockingInfo::Locked));

        // The prefix comes from the name alone, so it still serves once the lock file is gone; the
        // document's path stays the same and just the type changes.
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
        QTest::newRow("exact") << "~$Plan.docx" << QStringList { "A Plan.docx", "Plan.docx" } << "Plan.docx";
        QTest::newRow("exact before a suffix match") << "~$lan.docx" << QStringList { "Plan.docx", "lan.docx" } << "lan.docx";
        QTest::newRow("shortest ending, listed first") << "~$port.docx" << QStringList { "Report.docx", "Old Report.docx" } << "Report.docx";
        QTest::newRow("shortest ending, listed last") << "~$port.docx" << QStringList { "Old Report.docx", "Report.docx" } << "Report.docx";
        // Both names have two characters before "port.docx", so the alphabet decides: "Export"
        // before "Report".
        QTest::newRow("equally short: name order") << "~$port.docx" << QStringList { "Report.docx", "Export.docx" } << "Export.docx";
        QTest::newRow("contains is not enough") << "~$port.docx" << QStringList { "Report.docx.bak", "port.docx.old" } << "";
        // The lock file itself also ends in "port.docx" and must not be taken for its own
        // document.
        QTest::newRow("other lock files skipped") << "~$port.docx" << QStringList { ".~lock.Report.docx#", "x~$port.docx" } << "";
        QTest::newRow("no document") << ".~lock.Plan.odt#" << QStringList { "Other.odt" } << "";
        QTest::newRow("no extension") << "~$README" << QStringList { "README" } << "";
        QTest::newRow("folders are no documents") << "~$Plan.docx" << QStringList { "Plan.docx/" } << "";
        // Just the file name loses its prefix; "in/Plan.docx" is there to catch a removal in the
        // folder part.
        QTest::newRow("prefix in a folder name stays") << "~$in/~$Plan.docx" << QStringList { "~$in/Plan.docx", "in/Plan.docx" } << "~$in/Plan.docx";
    }

    void documentOfALockFile()
    {
        QFETCH(QString, lock);
        QFETCH(QStringList, files);
        QFETCH(QString, document);
        create(files);
        create({ lock });
        const auto info = FileSystem::lockFileTargetFilePath(path(lock), FileSystem::filePathLockFilePatternMatch(path(lock)));
        // path() of an empty name would not be empty, so the case of no document is compared with
        // QString().
        QCOMPARE(info.path, document.isEmpty() ? QString() : path(document));
        QCOMPARE(info.type, int(document.isEmpty() ? FileLockingInfo::Unset : FileLockingInfo::Locked));
    }

    void noSearchWithoutPrefixOrFolder()
    {
        create({ "Plan.docx", "~$Plan.docx" });
        FileLockingInfo info = FileSystem::lockFileTargetFilePath(path("~$Plan.docx"), QString());
        QVERIFY(info.path.isEmpty());
        QCOMPARE(info.type, int(FileLockingInfo::Unset));

        // A bare name says nothing about the folder to search.
        const QString previous = QDir::currentPath();
        // With the test folder as current folder, a search there would find Plan.docx; the result
        // must be empty all the same.
        QVERIFY(QDir::setCurrent(_dir->path()));
        info = FileSystem::lockFileTargetFilePath(QStringLiteral("~$Plan.docx"), QStringLiteral("~$"));
        // Restored before the checks, because a failing QVERIFY returns at once.
        QDir::setCurrent(previous);
        QVERIFY(info.path.isEmpty());
        QCOMPARE(info.type, int(FileLockingInfo::Unset));
    }
};

QTEST_GUILESS_MAIN(TestLockFiles)
#include "tst_lockfiles.moc"
