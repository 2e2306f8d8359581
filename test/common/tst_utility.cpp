/*
 * Exercises the helpers of TWC::Utility, mostly from tables: a _data slot fills typed columns,
 * QTest calls the matching slot once per row, and that slot fetches the columns and compares. Two
 * cases need a process of their own, a flag fixed at load time and a deliberate crash. For these
 * the slot starts this same executable again through ChildProcess, and main recognises the extra
 * argument and acts before a test object exists. The default locale set in initTestCase is shared
 * by the slots that follow, so a slot that changes it has to put it back.
 */
#include "utility.h"

#include "childprocess.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>

using namespace TWC;
using namespace TWC::Utility;
using TWC::TestFiles::writeFile;

namespace {
// Given without a time zone, so it is local time, and the expected names carry the same clock
// reading, 2024-05-01 134501, wherever the test runs.
const QDateTime conflictTime(QDate(2024, 5, 1), QTime(13, 45, 1));
}

class TestUtility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Expected texts such as "1,023 B" and "9.9 MB" use the American group and decimal signs,
        // so they hold only under this locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void slashHelpers_data()
    {
        // The first column picks the helper to call, which lets one table cover four functions. A
        // value that matches none of the first three ends up at noLeadingSlashPath.
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trailing empty") << "trailing" << "" << "/";
        QTest::newRow("trailing present") << "trailing" << "a/" << "a/";
        QTest::newRow("trailing added") << "trailing" << "a" << "a/";
        QTest::newRow("noTrailing root stays") << "noTrailing" << "/" << "/";
        // Only one slash is taken off, so "a//" keeps the other one. A lone "/" is left whole, as
        // removing it would turn the root into an empty path.
        QTest::newRow("noTrailing drops one") << "noTrailing" << "a//" << "a/";
        QTest::newRow("noTrailing empty") << "noTrailing" << "" << "";
        QTest::newRow("leading empty") << "leading" << "" << "/";
        QTest::newRow("leading added") << "leading" << "a" << "/a";
        QTest::newRow("leading present") << "leading" << "/a" << "/a";
        QTest::newRow("noLeading drops one") << "noLeading" << "//a" << "/a";
        QTest::newRow("noLeading root stays") << "noLeading" << "/" << "/";
        QTest::newRow("noLeading plain") << "noLeading" << "/a/b" << "a/b";
    }

    void slashHelpers()
    {
        QFETCH(QString, function);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QString result;
        if (function == QLatin1String("trailing"))
            result = trailingSlashPath(input);
        else if (function == QLatin1String("noTrailing"))
            result = noTrailingSlashPath(input);
        else if (function == QLatin1String("leading"))
            result = leadingSlashPath(input);
        else
            result = noLeadingSlashPath(input);
        QCOMPARE(result, expected);
    }

    // The quick answer for a clean path must never differ from QDir's.
    void cleanPathAsQDir_data()
    {
        QTest::addColumn<QString>("path");
        for (const char *path : { "/a/b.txt", "/", "//", "/a/", "/a//b", "/a/./b", "/a/../b", "/a/..", "/a/.", "/..", "/.", "/.x/..",
                 "/a/.b/..c/b..", "a/b", "./a", "../a", "", "/a\\b", "/a/b/" }) {
            // The path goes in as an argument of "%s" and not as the format itself, and the empty
            // path gets a readable row name.
            QTest::addRow("%s", *path ? path : "(empty)") << QString::fromLatin1(path);
        }
    }

    void cleanPathAsQDir()
    {
        QFETCH(QString, path);
        // QDir is the reference, so the table has no expected column and a new path can be added
        // without working out its clean form.
        QCOMPARE(Utility::cleanPath(path), QDir::cleanPath(path));
    }

    void concatUrlPath_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("both slashes") << "https://h/remote.php/dav/" << "/files/u" << "" << QByteArray("https://h/remote.php/dav/files/u");
        QTest::newRow("no slashes") << "https://h/dav" << "files" << "" << QByteArray("https://h/dav/files");
        QTest::newRow("url slash") << "https://h/dav/" << "files" << "" << QByteArray("https://h/dav/files");
        QTest::newRow("path slash") << "https://h/dav" << "/files" << "" << QByteArray("https://h/dav/files");
        // The query of the base URL is not kept, not even when there is no path to append. Only
        // the query passed as an argument reaches the result.
        QTest::newRow("empty path drops old query") << "https://h/dav?old=1" << "" << "" << QByteArray("https://h/dav");
        QTest::newRow("query replaced") << "https://h/dav?old=1" << "x" << "format=json" << QByteArray("https://h/dav/x?format=json");
        // The base is already encoded and the path is plain text. "my%20dir" must not become
        // "my%2520dir", while the blank in "sub dir" still has to be encoded.
        QTest::newRow("encoded joint") << "https://h/my%20dir" << "sub dir" << "" << QByteArray("https://h/my%20dir/sub%20dir");
        // A percent sign in the path is an ordinary character, so "100%" turns into "100%25". A
        // caller that passes an encoded path would get it encoded twice.
        QTest::newRow("percent is data") << "https://h/" << "100%" << "" << QByteArray("https://h/100%25");
        QTest::newRow("port kept") << "https://h:8443/a" << "b" << "" << QByteArray("https://h:8443/a/b");
    }

    void concatUrlPath()
    {
        QFETCH(QString, url);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QByteArray, expected);
        // The qualification is needed: inside the class the slot concatUrlPath hides the free
        // function of that name, using directive or not. The same holds for the other slots named
        // after the function they test.
        const QUrl result = Utility::concatUrlPath(QUrl(url), path, QUrlQuery(query));
        QCOMPARE(result.toEncoded(), expected);
        // With no query the URL must not even end in a bare question mark, which hasQuery would
        // report as a query.
        QCOMPARE(result.hasQuery(), !query.isEmpty());
    }

    void remoteSyncRootRelative_data()
    {
        QTest::addColumn<QString>("fullPath");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("expected");
        QTest::newRow("below root") << "/A/B/c.txt" << "/A/B" << "c.txt";
        QTest::newRow("root with slash") << "/A/B/c.txt" << "/A/B/" << "c.txt";
        QTest::newRow("slash root") << "/A/B/c.txt" << "/" << "A/B/c.txt";
        // An empty root behaves like "/". Both outer slashes go, so "/A/B/" gives "A/B".
        QTest::newRow("empty root") << "/A/B/" << "" << "A/B";
        QTest::newRow("the root itself") << "/A/B/" << "/A/B" << "";
        QTest::newRow("folder below root") << "/A/B/d/" << "/A/B" << "d";
        // A path outside the root comes back unchanged, with its leading slash. That slash is how
        // the result differs from a relative path, which starts without one.
        QTest::newRow("outside root") << "/X/c.txt" << "/A" << "/X/c.txt";
        QTest::newRow("case differs") << "/a/b/c" << "/A/B" << "/a/b/c";
        // The root has to match whole folder names. "/AB/c" begins with the letters of "/A" but
        // lies in another folder, so nothing is cut off.
        QTest::newRow("name prefix only") << "/AB/c" << "/A" << "/AB/c";
    }

    void remoteSyncRootRelative()
    {
        QFETCH(QString, fullPath);
        QFETCH(QString, root);
        QFETCH(QString, expected);
        QCOMPARE(fullRemotePathToRemoteSyncRootRelative(fullPath, root), expected);
    }

    void driveRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("root");
        QTest::newRow("C:") << "C:" << true;
        QTest::newRow("C:/") << "C:/" << true;
        QTest::newRow("c:\\") << "c:\\" << true;
        QTest::newRow("C:/Users") << "C:/Users" << false;
        // A colon in second place is not enough, the first character has to be a letter. After the
        // colon only a single slash or backslash may follow, which rules out "C:x".
        QTest::newRow("::") << "::" << false;
        QTest::newRow("1:") << "1:" << false;
        QTest::newRow("C") << "C" << false;
        QTest::newRow("C:x") << "C:x" << false;
        QTest::newRow("empty") << "" << false;
    }

    void driveRoot()
    {
        QFETCH(QString, path);
        QFETCH(bool, root);
        QCOMPARE(isPathWindowsDrivePartitionRoot(path), root);
    }

    void normalizeEtag_data()
    {
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("quoted gzip") << QByteArray("\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("bare gzip") << QByteArray("abc-gzip") << QByteArray("abc");
        QTest::newRow("bare") << QByteArray("abc") << QByteArray("abc");
        // Quotes are removed only as a pair around the whole value. This one begins with W, so its
        // quotes belong to the tag and stay.
        QTest::newRow("weak stays") << QByteArray("W/\"abc\"") << QByteArray("W/\"abc\"");
        QTest::newRow("weak loses outer gzip") << QByteArray("W/\"abc\"-gzip") << QByteArray("W/\"abc\"");
        // The suffix can sit outside or inside the quotes. Here it goes first, which leaves "abc"
        // in quotes to be stripped, whereas in "quoted gzip" it only comes to the end once the
        // quotes are gone.
        QTest::newRow("gzip after quotes") << QByteArray("\"abc\"-gzip") << QByteArray("abc");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // A single quote is both first and last character. Treating it as a pair would cut two
        // characters from a text of one.
        QTest::newRow("lone quote") << QByteArray("\"") << QByteArray("\"");
        QTest::newRow("only suffix") << QByteArray("\"-gzip\"") << QByteArray();
    }

    void normalizeEtag()
    {
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, expected);
        QCOMPARE(Utility::normalizeEtag(etag), expected);
    }

    void sanitizeForFileName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("reserved") << "a/b:c*?" << "abc";
        QTest::newRow("all nine") << "/?<>\\:*|\"x" << "x";
        QTest::newRow("tab") << "us\ter" << "user";
        // Characters that cannot be seen are dropped as well, not only the reserved ones: the tab,
        // this joiner and the delete character below.
        QTest::newRow("zero-width joiner") << QString::fromUtf8("us\u200Der") << "user";
        // The literal is split because a hex escape takes in every hex digit that follows. Written
        // in one piece, the "e" of "er" would become part of the escape.
        QTest::newRow("delete char") << QString::fromUtf8("us\x7f" "er") << "user";
        QTest::newRow("letters kept") << QString::fromUtf8("Jürgen (work) 1") << QString::fromUtf8("Jürgen (work) 1");
    }

    void sanitizeForFileName()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Utility::sanitizeForFileName(text), expected);
    }

    void sortFilenamesIsNumericAndCaseInsensitive_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
        QTest::newRow("C") << QLocale::c();
    }

    void sortFilenamesIsNumericAndCaseInsensitive()
    {
        QFETCH(QLocale, locale);
        // The default locale is replaced only for the sort and restored before the comparison,
        // because a failing QCOMPARE returns at once and would leave the wrong locale to the later
        // slots.
        QLocale::setDefault(locale);
        QStringList names { "file10", "File2", "file1", "a20", "A3" };
        sortFilenames(names);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Digits count as numbers and case is ignored, so 3 comes before 20 and File2 stands
        // between file1 and file10. Plain byte order would give A3, File2, a20, file1, file10.
        QCOMPARE(names, QStringList({ "A3", "a20", "file1", "File2", "file10" }));
    }

    void escapeHtml()
    {
        QCOMPARE(escape(QStringLiteral("<a href=\"x\">&</a>")), QStringLiteral("&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"));
    }

    void fileNamesEqualOnRealFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString a = dir.filePath("a");
        QVERIFY(writeFile(a, {}));
        QVERIFY(QFile::link(a, dir.filePath("link")));

        // Both sides are resolved before they are compared, so a "." step or a link still leads to
        // the same file.
        QVERIFY(fileNamesEqual(a, dir.path() + "/./a"));
        QVERIFY(fileNamesEqual(dir.filePath("link"), a));
        QVERIFY(!fileNamesEqual(dir.filePath("missing"), a));
        // A path that does not exist equals nothing, not even itself. Callers cannot use this
        // function to compare names of files that are yet to be created.
        QVERIFY(!fileNamesEqual(dir.filePath("missing"), dir.filePath("missing")));
        QVERIFY(!fileNamesEqual(a, dir.filePath("missing")));
        // The following check expects case to count, which holds only while the flag is off in
        // this process.
        QVERIFY(!fsCasePreserving());
        QVERIFY(!fileNamesEqual(a, dir.filePath("A")));
    }

    // The flag is fixed when the library loads, so each value needs its own process.
    void casePreservingFlag_data()
    {
        QTest::addColumn<QByteArray>("value");
        // A separate column is needed because an unset variable and an empty one are different
        // states of the environment, even though both leave the flag off.
        QTest::addColumn<bool>("unset");
        QTest::addColumn<QByteArray>("expected");
        // The expected text is the child's output: first the flag, then whether "x" and "X"
        // compare as equal. A non-zero number switches both on, and "yes", which is not a number,
        // counts as off.
        QTest::newRow("unset") << QByteArray() << true << QByteArray("0 0");
        QTest::newRow("0") << QByteArray("0") << false << QByteArray("0 0");
        QTest::newRow("1") << QByteArray("1") << false << QByteArray("1 1");
        QTest::newRow("2") << QByteArray("2") << false << QByteArray("1 1");
        QTest::newRow("not a number") << QByteArray("yes") << false << QByteArray("0 0");
        QTest::newRow("empty") << QByteArray("") << false << QByteArray("0 0");
    }

    void casePreservingFlag()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, unset);
        QFETCH(QByteArray, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Both files have to exist, since a missing one would compare as unequal whatever the flag
        // says.
        for (const char *name : { "x", "X" })
            QVERIFY(writeFile(dir.filePath(QString::fromLatin1(name)), {}));

        QString setting; // null: not set at all
        // The empty value must stay distinct from a null string. If it became null, the "empty"
        // row would only repeat the "unset" row.
        if (!unset)
            setting = value.isEmpty() ? QStringLiteral("") : QString::fromLatin1(value);
        const auto probe = ChildProcess::runSelf({ QStringLiteral("--case-probe"), dir.path() },
            { { QStringLiteral("TARNWICK_TEST_CASE_PRESERVING"), setting } });
        // Checked in this order so that a child that hung or failed is reported as such, and not
        // as a mismatch in its output.
        QVERIFY(probe.finished);
        QCOMPARE(probe.exitCode, 0);
        QCOMPARE(probe.output.trimmed(), expected);
    }

    void makeConflictFileName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");
        QTest::newRow("with user") << "Documents/report.txt" << "user1" << "Documents/report (conflicted copy user1 2024-05-01 134501).txt";
        QTest::newRow("without user") << "Documents/report.txt" << "" << "Documents/report (conflicted copy 2024-05-01 134501).txt";
        // Parentheses in the user name turn into underscores, while reserved characters are
        // dropped, as the next row shows. The brackets around the marker are then the only ones
        // the name adds.
        QTest::newRow("parentheses in user") << "a.txt" << "Sam (work)" << "a (conflicted copy Sam _work_ 2024-05-01 134501).txt";
        QTest::newRow("reserved chars in user") << "a.txt" << "a/b:c" << "a (conflicted copy abc 2024-05-01 134501).txt";
        // The user name shrinks to nothing, yet its place is kept, which leaves two blanks before
        // the date. Only a user that is empty from the start gives the shorter form.
        QTest::newRow("user made only of removed chars") << "a.txt" << "/:" << "a (conflicted copy  2024-05-01 134501).txt";
        QTest::newRow("no extension") << "Makefile" << "" << "Makefile (conflicted copy 2024-05-01 134501)";
        // A dot at the start of the name does not begin an extension, so the marker goes to the
        // end. A dot in a folder name is ignored in the same way.
        QTest::newRow("only leading dot") << ".bashrc" << "" << ".bashrc (conflicted copy 2024-05-01 134501)";
        QTest::newRow("dot in folder only") << "my.folder/notes" << "" << "my.folder/notes (conflicted copy 2024-05-01 134501)";
        QTest::newRow("hidden in folder") << "dir/.bashrc" << "" << "dir/.bashrc (conflicted copy 2024-05-01 134501)";
        // Only what follows the last dot is the extension, so the marker lands between
        // "archive.tar" and ".gz".
        QTest::newRow("last dot") << "archive.tar.gz" << "" << "archive.tar (conflicted copy 2024-05-01 134501).gz";
    }

    void makeConflictFileName()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        const QString conflict = Utility::makeConflictFileName(fileName, conflictTime, user);
        QCOMPARE(conflict, expected);
        QVERIFY(isConflictFile(conflict));
        QVERIFY(!isCaseClashConflictFile(conflict));
        // Making a name and reading its base are inverse to each other, and each row of the table
        // is checked both ways. A change to the marker, the date or the treatment of user names
        // has to keep this round trip.
        QCOMPARE(conflictFileBaseNameFromPattern(conflict.toUtf8()), fileName.toUtf8());
    }

    void makeCaseClashConflictFileName()
    {
        const QString name = Utility::makeCaseClashConflictFileName(QStringLiteral("Photo.JPG"), conflictTime);
        QCOMPARE(name, QStringLiteral("Photo (case clash from 2024-05-01 134501).JPG"));
        QVERIFY(isCaseClashConflictFile(name));
        // A case clash counts as a conflict file too, but an ordinary conflicted copy is not a
        // case clash. Code that treats the two differently has to ask for the case clash first.
        QVERIFY(isConflictFile(name));
        QCOMPARE(Utility::makeCaseClashConflictFileName(QStringLiteral("a.b/README"), conflictTime),
            QStringLiteral("a.b/README (case clash from 2024-05-01 134501)"));
    }

    void recogniseConflictFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<bool>("caseClash");
        QTest::newRow("conflicted copy") << "report (conflicted copy 2024-05-01 134501).txt" << true << false;
        // A second form of the marker, "_conflict-", is recognised next to the one that
        // makeConflictFileName writes.
        QTest::newRow("second naming") << "report_conflict-20240501-134501.txt" << true << false;
        QTest::newRow("case clash") << "Photo (case clash from 2024-05-01 134501).JPG" << true << true;
        // Only the last part of the path is searched. A folder that carries the marker does not
        // make the files in it conflicts.
        QTest::newRow("marker in folder") << "a/ (conflicted copy x)/b.txt" << false << false;
        QTest::newRow("clash marker in folder") << "a (case clash from x)/b.txt" << false << false;
        // The marker is matched with its exact case, so an upper-case copy of it is an ordinary
        // name.
        QTest::newRow("case matters") << "REPORT (CONFLICTED COPY 2024-05-01 134501).txt" << false << false;
        QTest::newRow("in a folder") << "x/y/report_conflict-1.txt" << true << false;
        QTest::newRow("plain") << "report.txt" << false << false;
    }

    void recogniseConflictFiles()
    {
        QFETCH(QString, name);
        QFETCH(bool, conflict);
        QFETCH(bool, caseClash);
        QCOMPARE(isConflictFile(name), conflict);
        QCOMPARE(isCaseClashConflictFile(name), caseClash);
    }

    void conflictBaseName_data()
    {
        QTest::addColumn<QByteArray>("conflictName");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("with user") << QByteArray("report (conflicted copy user1 2024-05-01 134501).txt") << QByteArray("report.txt");
        // This form has no closing bracket, so the cut runs from "_conflict-" to the last dot:
        // "report" and ".txt" are joined. Without a dot, as in the next row, everything from the
        // marker on is dropped.
        QTest::newRow("second naming") << QByteArray("report_conflict-20240501-134501.txt") << QByteArray("report.txt");
        QTest::newRow("second naming no dot") << QByteArray("report_conflict-20240501") << QByteArray("report");
        // Without a marker the result is empty and not the name itself, so a caller can tell that
        // there was nothing to strip.
        QTest::newRow("no marker") << QByteArray("report.txt") << QByteArray();
        QTest::newRow("starts with marker") << QByteArray("(conflicted copy 2024-05-01 134501).txt") << QByteArray(".txt");
        // The last marker is the one removed. A copy of a copy leads back to the first copy, one
        // step at a time, and not straight to the file "r.txt".
        QTest::newRow("copy of a copy") << QByteArray("r (conflicted copy 2024-05-01 134501) (conflicted copy 2024-05-02 101010).txt")
                                        << QByteArray("r (conflicted copy 2024-05-01 134501).txt");
        QTest::newRow("in folders") << QByteArray("a.b/c/d_conflict-1.txt") << QByteArray("a.b/c/d.txt");
        // When the bracket is never closed, the cut ends at the last dot, just as it does for the
        // second naming.
        QTest::newRow("no closing paren") << QByteArray("report (conflicted copy 2024.txt") << QByteArray("report.txt");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void conflictBaseName()
    {
        QFETCH(QByteArray, conflictName);
        QFETCH(QByteArray, expected);
        QCOMPARE(conflictFileBaseNameFromPattern(conflictName), expected);
    }

    void octetsToString_data()
    {
        QTest::addColumn<qint64>("octets");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1,023 B";
        QTest::newRow("1024") << qint64(1024) << "1 KB";
        // Sizes in KB are shown without decimals, so 1.5 KB is rounded up to 2 KB.
        QTest::newRow("1536 rounds up") << qint64(1536) << "2 KB";
        // The unit is chosen before rounding. 1048575 bytes are still below 1 MB, and 1023.999 KB
        // then rounds to "1,024 KB".
        QTest::newRow("just below 1 MB") << qint64(1048575) << "1,024 KB";
        QTest::newRow("1 MB") << qint64(1048576) << "1 MB";
        QTest::newRow("9.9 MB") << qint64(10380902) << "9.9 MB";
        // From MB on, one decimal is shown below 10. This value is 9.9500008 MB, which rounds to
        // 10.0 and loses its zero, whereas 10380902 bytes stay at 9.9.
        QTest::newRow("just above 9.95 MB") << qint64(10433332) << "10 MB";
        QTest::newRow("10 MB") << qint64(10485760) << "10 MB";
        QTest::newRow("1.5 GB") << qint64(1610612736) << "1.5 GB";
        QTest::newRow("1 TB") << qint64(1099511627776) << "1 TB";
        QTest::newRow("negative") << qint64(-5) << "-5 B";
    }

    void octetsToString()
    {
        QFETCH(qint64, octets);
        QFETCH(QString, expected);
        QCOMPARE(Utility::octetsToString(octets), expected);
    }

    void compactFormatDouble_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("prec");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("2.50") << 2.5 << 2 << "" << "2.5";
        QTest::newRow("2.0") << 2.0 << 1 << "" << "2";
        QTest::newRow("3.0 with unit") << 3.0 << 1 << "MB" << "3 MB";
        QTest::newRow("10.0") << 10.0 << 1 << "" << "10";
        // Zeros are trimmed only behind a decimal point. With no decimals there is no point, and
        // trimming anyway would turn 10 into 1 and 100 into 1 as well.
        QTest::newRow("10 without decimals") << 10.0 << 0 << "" << "10";
        QTest::newRow("100 without decimals") << 100.0 << 0 << "" << "100";
        QTest::newRow("0.0") << 0.0 << 1 << "" << "0";
        QTest::newRow("2.25") << 2.25 << 2 << "" << "2.25";
    }

    void compactFormatDouble()
    {
        QFETCH(double, value);
        QFETCH(int, prec);
        QFETCH(QString, unit);
        QFETCH(QString, expected);
        // The table is written with a dot, but the number is formatted with the system locale and
        // not with the default set in initTestCase, so the expected text has to be adapted to the
        // machine.
        expected.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
        QCOMPARE(Utility::compactFormatDouble(value, prec, unit), expected);
    }

    void durations_data()
    {
        QTest::addColumn<quint64>("msecs");
        QTest::addColumn<QString>("oneUnit");
        QTest::addColumn<QString>("twoUnits");
        QTest::newRow("0") << quint64(0) << "0 second(s)" << "0 second(s)";
        QTest::newRow("400 ms") << quint64(400) << "0 second(s)" << "0 second(s)";
        QTest::newRow("45 s") << quint64(45000) << "45 second(s)" << "45 second(s)";
        // The one-unit form rounds, and it stays in seconds even when that gives 60. The two-unit
        // form cuts its first unit down to whole numbers, hence 59.
        QTest::newRow("59999 ms") << quint64(59999) << "60 second(s)" << "59 second(s)";
        QTest::newRow("2.5 min") << quint64(150000) << "3 minute(s)" << "2 minute(s) 30 second(s)";
        // The second unit is always the next smaller one. There are 0 minutes here, so it is left
        // out, and the spare second is not shown in its place.
        QTest::newRow("hour and a second") << quint64(3601000) << "1 hour(s)" << "1 hour(s)";
        QTest::newRow("1 day") << quint64(86400000) << "1 day(s)" << "1 day(s)";
        QTest::newRow("day hour minute") << quint64(90061000) << "1 day(s)" << "1 day(s) 1 hour(s)";
        // After one day 5760 seconds are left, or 1.6 hours. The second unit is rounded, which
        // makes 2 hours.
        QTest::newRow("day 1.6 hours") << quint64(92160000) << "1 day(s)" << "1 day(s) 2 hour(s)";
        // Two months of 30 days take up 60 of the 89 days and leave 29. The one-unit form rounds
        // the same span up to 3 months.
        QTest::newRow("89 days") << quint64(89) * 86400000 << "3 month(s)" << "2 month(s) 29 day(s)";
        QTest::newRow("1 year") << quint64(31536000000) << "1 year(s)" << "1 year(s)";
    }

    void durations()
    {
        QFETCH(quint64, msecs);
        QFETCH(QString, oneUnit);
        QFETCH(QString, twoUnits);
        QCOMPARE(durationToDescriptiveString1(msecs), oneUnit);
        QCOMPARE(durationToDescriptiveString2(msecs), twoUnits);
    }

    void timeAgoInWords_data()
    {
        const QDateTime reference(QDate(2024, 5, 2), QTime(12, 0, 0), Qt::UTC);
        QTest::addColumn<QDateTime>("event");
        QTest::addColumn<QDateTime>("reference");
        QTest::addColumn<QString>("expected");
        const auto secondsBefore = [&](int s) { return reference.addSecs(-s); };
        QTest::newRow("0 s") << secondsBefore(0) << reference << "now";
        QTest::newRow("4 s") << secondsBefore(4) << reference << "now";
        // "now" covers less than five seconds. From there on at least one minute is shown, even
        // where rounding would give 0.
        QTest::newRow("5 s") << secondsBefore(5) << reference << "1m";
        QTest::newRow("29 s") << secondsBefore(29) << reference << "1m";
        QTest::newRow("30 s") << secondsBefore(30) << reference << "1m";
        QTest::newRow("89 s") << secondsBefore(89) << reference << "1m";
        // Minutes are rounded to the nearest: 89 seconds are still "1m", 90 seconds are 1.5
        // minutes and give "2m".
        QTest::newRow("90 s") << secondsBefore(90) << reference << "2m";
        QTest::newRow("3569 s") << secondsBefore(3569) << reference << "59m";
        // 59.5 minutes round to 60, but hours begin only at 3600 real seconds, so "60m" is a valid
        // text.
        QTest::newRow("3570 s") << secondsBefore(3570) << reference << "60m";
        QTest::newRow("3599 s") << secondsBefore(3599) << reference << "60m";
        QTest::newRow("3600 s") << secondsBefore(3600) << reference << "1h";
        // Hours are cut and not rounded: 42900 seconds are 11.9 hours and give "11h".
        QTest::newRow("11.9 h") << secondsBefore(42900) << reference << "11h";
        QTest::newRow("future") << reference.addSecs(1) << reference << "in the future";
        const QDateTime justAfterMidnight(QDate(2024, 5, 2), QTime(0, 1, 0), Qt::UTC);
        // Days follow the calendar. Two minutes that cross midnight already count as one day.
        QTest::newRow("calendar day, 2 minutes") << QDateTime(QDate(2024, 5, 1), QTime(23, 59, 0), Qt::UTC) << justAfterMidnight << "1d";
        // 22:30 at five hours behind UTC is 03:30 UTC on May 2, the same day as the reference.
        // Comparing the dates as written would wrongly give a day.
        QTest::newRow("other offset, same day") << QDateTime(QDate(2024, 5, 1), QTime(22, 30, 0), Qt::OffsetFromUTC, -5 * 3600)
                                                << QDateTime(QDate(2024, 5, 2), QTime(4, 0, 0), Qt::UTC) << "30m";
        // The opposite case: 01:45 at two hours ahead is 23:45 UTC on May 1, so the event falls on
        // the day before although both dates read May 2.
        QTest::newRow("other offset, day before") << QDateTime(QDate(2024, 5, 2), QTime(1, 45, 0), Qt::OffsetFromUTC, 2 * 3600)
                                                  << QDateTime(QDate(2024, 5, 2), QTime(0, 30, 0), Qt::UTC) << "1d";
        QTest::newRow("3 days") << reference.addDays(-3) << reference << "3d";
        // The event is fixed when the rows are built and the clock is read later. Ten seconds of
        // age leave over a minute before the text would change to "2m".
        QTest::newRow("invalid reference is now") << QDateTime::currentDateTimeUtc().addSecs(-10) << QDateTime() << "1m";
    }

    void timeAgoInWords()
    {
        QFETCH(QDateTime, event);
        QFETCH(QDateTime, reference);
        QFETCH(QString, expected);
        QCOMPARE(Utility::timeAgoInWords(event, reference), expected);
    }

    void formatFingerprint_data()
    {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<QString>("spaced");
        QTest::addColumn<QString>("colons");
        QTest::newRow("even") << QByteArray("aabbcc") << "aa bb cc" << "aa:bb:cc";
        // Digits are taken in pairs, and one left over at the end is dropped without leaving a
        // separator behind.
        QTest::newRow("odd digit dropped") << QByteArray("aabbc") << "aa bb" << "aa:bb";
        QTest::newRow("single digit") << QByteArray("a") << "" << "";
        QTest::newRow("empty") << QByteArray() << "" << "";
    }

    void formatFingerprint()
    {
        QFETCH(QByteArray, hex);
        QFETCH(QString, spaced);
        QFETCH(QString, colons);
        QCOMPARE(Utility::formatFingerprint(hex, false), spaced);
        QCOMPARE(Utility::formatFingerprint(hex, true), colons);
    }

    void convertSize_data()
    {
        QTest::addColumn<quint64>("size");
        QTest::addColumn<int>("asInt");
        QTest::addColumn<uint>("asUint");
        QTest::newRow("small") << quint64(100) << 100 << 100u;
        QTest::newRow("int max") << quint64(2147483647) << 2147483647 << 2147483647u;
        // One more than an int can hold: the int version stops at its maximum, while the unsigned
        // one still returns the exact value.
        QTest::newRow("int max + 1") << quint64(2147483648) << 2147483647 << 2147483648u;
        QTest::newRow("uint max") << quint64(4294967295) << 2147483647 << 4294967295u;
        QTest::newRow("5e9") << quint64(5000000000) << 2147483647 << 4294967295u;
    }

    void convertSize()
    {
        QFETCH(quint64, size);
        QFETCH(int, asInt);
        QFETCH(uint, asUint);
        quint64 forInt = size;
        QCOMPARE(convertSizeToInt(forInt), asInt);
        // The argument is passed by reference and is reduced to the returned value. For 5000000000
        // both end at 2147483647, so a caller that needs the full size has to keep a copy.
        QCOMPARE(forInt, qMin(size, quint64(asInt)));
        quint64 forUint = size;
        QCOMPARE(convertSizeToUint(forUint), asUint);
        QCOMPARE(forUint, qMin(size, quint64(asUint)));
        quint64 forDword = size;
        QCOMPARE(convertSizeToDWORD(forDword), asUint);
    }

    void unixTimeConversions()
    {
        // Milliseconds are cut towards zero: -1900 gives -1 and not -2, just as 1900 gives 1.
        QCOMPARE(qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(-1900, Qt::UTC)), qint64(-1));
        QCOMPARE(qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(1900, Qt::UTC)), qint64(1));
        const QDateTime epoch = qDateTimeFromTime_t(0);
        QCOMPARE(epoch.timeSpec(), Qt::LocalTime);
        QCOMPARE(epoch.toMSecsSinceEpoch(), qint64(0));
        QCOMPARE(qDateTimeToTime_t(qDateTimeFromTime_t(-86401)), qint64(-86401));
        // So many seconds do not fit once they are turned into milliseconds. The result has to be
        // an invalid time and not one that has wrapped around.
        QVERIFY(!qDateTimeFromTime_t(std::numeric_limits<qint64>::max()).isValid());
    }

    void stopWatch()
    {
        StopWatch watch;
        QVERIFY(watch.startTime().isNull());
        // An unknown lap gives 0 and no error, so a duration of 0 does not prove that the lap was
        // taken.
        QCOMPARE(watch.durationOfLap(QStringLiteral("unknown")), quint64(0));

        watch.start();
        const QDateTime started = watch.startTime();
        QCOMPARE(started.timeSpec(), Qt::UTC);
        // The sleep sets a lower bound for the lap. There is no upper bound, as a busy machine may
        // take much longer.
        QTest::qSleep(20);
        const quint64 lap = watch.addLapTime(QStringLiteral("discovery"));
        QVERIFY(lap >= 20);
        QCOMPARE(watch.durationOfLap(QStringLiteral("discovery")), lap);
        QCOMPARE(watch.timeOfLap(QStringLiteral("discovery")), started.addMSecs(qint64(lap)));
        QVERIFY(!watch.timeOfLap(QStringLiteral("unknown")).isValid());

        const quint64 total = watch.stop();
        QVERIFY(total >= lap);
        // Stopping stores the total as a lap under this reserved name, so it can be read later
        // like any other lap.
        QCOMPARE(watch.durationOfLap(QStringLiteral("_STOPWATCH_END")), total);

        // A later start keeps the laps.
        watch.start();
        QCOMPARE(watch.durationOfLap(QStringLiteral("discovery")), lap);

        // Only reset forgets the laps and the start time.
        watch.reset();
        QCOMPARE(watch.durationOfLap(QStringLiteral("discovery")), quint64(0));
        QCOMPARE(watch.startTime().toMSecsSinceEpoch(), qint64(0));

        // A lap taken at once has no time of its own.
        StopWatch fresh;
        fresh.addLapTime(QStringLiteral("immediate"));
        // The lap may be measured as 0 or as a few milliseconds, so the check applies only if it
        // came out as 0, the value that also stands for an unknown lap.
        if (fresh.durationOfLap(QStringLiteral("immediate")) == 0)
            QVERIFY(!fresh.timeOfLap(QStringLiteral("immediate")).isValid());
        // Nobody called start on this watch, so taking the first lap has to start it.
        QVERIFY(fresh.startTime().isValid());
    }

    void userAgents()
    {
        const QByteArray agent = userAgentString();
        // Only the beginning and the end of the agent are compared, which leaves the part after
        // the application name open. The version and build number are literal here and have to
        // change together with those of the library.
        const QString expectedStart = QStringLiteral("Mozilla/5.0 (Linux) dravik/3.17.5 (build 20260122) (%1, ").arg(QCoreApplication::applicationName());
        QVERIFY2(agent.startsWith(expectedStart.toLatin1()), agent.constData());
        const QByteArray architectures = QByteArray(" ClientArchitecture: ") + QSysInfo::buildCpuArchitecture().toLatin1() + " OsArchitecture: "
            + QSysInfo::currentCpuArchitecture().toLatin1() + ")";
        QVERIFY2(agent.endsWith(architectures), agent.constData());
        QCOMPARE(friendlyUserAgentString(), QString(QSysInfo::machineHostName() + " (Desktop Client - Linux)").toUtf8());
        QVERIFY(versionOfInstalledBinary().isEmpty());
    }

    void randomNumbersAndFiles()
    {
        // The upper limit, 32766, is included. Many draws make a value outside the range likely to
        // show up, though they cannot prove there is none.
        for (int i = 0; i < 2000; ++i) {
            const int r = Utility::rand();
            QVERIFY(r >= 0 && r <= 32766);
        }

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("random.txt");
        QVERIFY(writeRandomFile(path, 500));
        const QByteArray content = TWC::TestFiles::readFile(path);
        // Each line feed got a carriage return of its own in front.
        QCOMPARE(content.size() - content.count('\n'), 500);
        // The length asked for does not count the added carriage returns: 500 characters with 4
        // line feeds among them make a file of 504 bytes. This loop makes sure that the extra
        // bytes really stand before the line feeds.
        for (qsizetype i = 0; i < content.size(); ++i) {
            QVERIFY(uchar(content.at(i)) < 128);
            if (content.at(i) == '\n')
                QVERIFY(i > 0 && content.at(i - 1) == '\r');
        }
        QVERIFY(writeRandomFile(dir.filePath("random-length.txt")));
        // The parent folder is not created on the way, so writing into a missing one has to report
        // failure.
        QVERIFY(!writeRandomFile(dir.filePath("missing/x.txt"), 10));
    }

    void crashEndsTheProcess()
    {
        QTemporaryDir dir; // a core file, if any, lands here
        QVERIFY(dir.isValid());
        // The crash has to happen in a child, as it would otherwise end the test run. With
        // handle_segv=0 the address sanitizer leaves the signal alone, so that the child dies from
        // it and does not exit through a sanitizer report.
        const auto child = ChildProcess::runSelf({ QStringLiteral("--crash") },
            { { QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_segv=0") } }, 30000, dir.path());
        QVERIFY(child.finished);
        QVERIFY(child.crashed);
    }

    void errorText()
    {
        // ENOENT is 2 on Linux, which gives the number in the prefix. The checks on the rest ask
        // only for some text without a line feed at the end, because the system's wording depends
        // on its language.
        const QString text = formatWinError(ENOENT);
        QVERIFY2(text.startsWith(QStringLiteral("SystemError: 2: ")), qPrintable(text));
        QVERIFY(!text.endsWith(QLatin1Char('\n')));
        QVERIFY(text.size() > int(qstrlen("SystemError: 2: ")));
    }
};

// Written by hand in place of a QTest main macro, since the child modes have to be handled before
// QTest sees the arguments, which it would reject as unknown options.
int main(int argc, char *argv[])
{
    // Child mode of casePreservingFlag: report the flag and whether two
    // existing names that differ in case count as equal.
    if (argc == 3 && qstrcmp(argv[1], "--case-probe") == 0) {
        const QString dir = QString::fromLocal8Bit(argv[2]);
        // This line is all that casePreservingFlag reads from the child, so nothing else may be
        // printed in this mode.
        std::printf("%d %d\n", int(fsCasePreserving()), int(fileNamesEqual(dir + "/x", dir + "/X")));
        return 0;
    }
    // Child mode of crashEndsTheProcess, where the parent expects the process to die from a
    // signal.
    if (argc == 2 && qstrcmp(argv[1], "--crash") == 0)
        crash();
    // The application object has to exist before the tests run, as userAgents reads the
    // application name from it.
    QCoreApplication app(argc, argv);
    TestUtility test;
    // The result is the number of failed tests, so the process ends with 0 only if none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_utility.moc"
