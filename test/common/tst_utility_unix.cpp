/*
 * Exercises the Utility functions and the Platform layer under them on a Unix system, against
 * folders inside a temporary directory. The set-up points the registry, the links folder and the
 * autostart folder there, so each case writes through Utility and then inspects the files, the
 * registry values or the log. Overrides simulate what a test machine cannot provide on demand,
 * such as a failed user name lookup or a full disk. They are process-wide state: cleanup() lifts
 * some of them, and the cases that set the others reset them on their own. Expected log messages
 * have to be announced before the call that logs them.
 */
#include "utility.h"
#include "platform/autostart.h"
#include "platform/diskspace.h"
#include "platform/fileattributes.h"
#include "platform/foldericon.h"
#include "platform/knownfolders.h"
#include "platform/registry.h"
#include "platform/username.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TWC;
using namespace TWC::TestFiles;
namespace Registry = TWC::Platform::Registry;
namespace Attr = TWC::Platform::FileAttributes;

namespace {
// The Run key holds the start-up values an earlier start may have written; launchOnStartup()
// checks that such a value neither counts nor survives.
const QString runKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// Builds the pattern for the log line of a failed soft assertion. Escaping matters because the
// conditions hold characters such as "||": taken as a pattern, that would be an alternation with
// an empty branch, which matches any message.
QRegularExpression softAssert(const char *condition)
{
    return QRegularExpression(QRegularExpression::escape(QStringLiteral("ASSERT: \"%1\"").arg(condition)));
}
}

class TestUtilityUnix : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Joins the name to the temporary directory without creating anything, so a case has to make
    // its own files and folders.
    QString path(const QString &name) const { return _dir.filePath(name); }
    QString links() const { return path("Links"); }

private slots:
    // Qt Test runs this once before the cases. If a check fails here, the cases are not run, which
    // keeps them from working on folders that were not redirected.
    void initTestCase()
    {
        // Moves the QStandardPaths locations to test folders, so the user's own settings and data
        // are not touched. It has to come before code that asks for such a location.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
        // Both hives get the same root folder, so the cases keep their key paths apart:
        // Software\Sync is used with HKEY_LOCAL_MACHINE, the other keys with HKEY_CURRENT_USER.
        Registry::setRoot(Registry::Hive::CurrentUser, path("registry"));
        Registry::setRoot(Registry::Hive::LocalMachine, path("registry"));
        Platform::KnownFolders::setOverrideForTest(Platform::KnownFolders::Folder::Links, links());
        Platform::Autostart::setFolderForTest(path("autostart"));
        // No folder icon through the desktop's own gio, except where a case gives its recording one.
        Platform::FolderIcon::setProgramForTest(QString());
        // Confirms that Utility sees the override, since the link cases delete files in the folder
        // it returns.
        QCOMPARE(Utility::systemPathToLinks(), links());
    }

    // Runs after each test function and each data row, also after a failed one, so a check that
    // returns early cannot pass its simulated failure on to the next case.
    void cleanup()
    {
        Registry::setMachineWritesFailForTest(false);
        Registry::setUnreadableKeysForTest(Registry::Hive::CurrentUser, {});
        // nullopt removes the override. An empty string would not do, as it is an override itself:
        // currentUserName() uses it to simulate a failed lookup.
        Platform::UserName::setOverrideForTest(std::nullopt);
        Platform::DiskSpace::setOverrideForTest(std::nullopt);
    }

    // "type" is what the caller asks for and "storedType" what ends up in the registry. They
    // differ for REG_QWORD and REG_BINARY, which are both stored as REG_DWORD.
    void registryValues_data()
    {
        QTest::addColumn<DWORD>("type");
        QTest::addColumn<QVariant>("written");
        QTest::addColumn<QVariant>("read");
        QTest::addColumn<DWORD>("storedType");
        QTest::newRow("string") << REG_SZ << QVariant("C:\\Program Files\\x") << QVariant("C:\\Program Files\\x") << REG_SZ;
        // QString compares null and empty as equal, so this row tells a stored empty string from
        // an invalid QVariant, not null from empty.
        QTest::newRow("empty string") << REG_SZ << QVariant(QString()) << QVariant(QString("")) << REG_SZ;
        QTest::newRow("expandable") << REG_EXPAND_SZ << QVariant("%TEMP%\\y") << QVariant("%TEMP%\\y") << REG_EXPAND_SZ;
        QTest::newRow("dword") << REG_DWORD << QVariant(42) << QVariant(42) << REG_DWORD;
        // A DWORD is unsigned, so -2 is held as 0xFFFFFFFE; reading has to turn it back into a
        // signed int to give -2 and not 4294967294.
        QTest::newRow("dword, negative") << REG_DWORD << QVariant(-2) << QVariant(-2) << REG_DWORD;
        QTest::newRow("qword is stored as dword") << REG_QWORD << QVariant(qint64(7)) << QVariant(7) << REG_DWORD;
        QTest::newRow("binary is stored as dword") << REG_BINARY << QVariant(3) << QVariant(3) << REG_DWORD;
    }

    // Writes through Utility, then reads twice: through Utility for the value, and through
    // Registry::readValue for the stored type, which the QVariant does not show.
    void registryValues()
    {
        QFETCH(DWORD, type);
        QFETCH(QVariant, written);
        QFETCH(QVariant, read);
        QFETCH(DWORD, storedType);
        const QString key = QStringLiteral("Software\\Veldora\\Values");
        // The row's own name serves as the value name, so the rows share one key without
        // overwriting each other.
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(Utility::registrySetKeyValue(HKEY_CURRENT_USER, key, name, type, written));
        const QVariant value = Utility::registryGetKeyValue(HKEY_CURRENT_USER, key, name);
        QCOMPARE(value, read);
        Registry::Value stored;
        QCOMPARE(Registry::readValue(Registry::Hive::CurrentUser, key, name, &stored), Registry::Ok);
        QCOMPARE(stored.type, storedType);
    }

    // Writes with Registry::writeValue directly. Utility would turn binary and QWORD data into a
    // DWORD, so these stored forms can't be produced through it.
    void registryValuesWrittenElsewhere()
    {
        const auto hive = Registry::Hive::CurrentUser;
        const QString key = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StuckRects3");
        QByteArray record(48, '\0');
        // A binary value is read as the number in its byte at index 12. The other 47 bytes are
        // zero, so a result of 3 can come from this byte alone.
        record[12] = 3;
        QCOMPARE(Registry::writeValue(hive, key, "Settings", { Registry::Binary, record }), Registry::Ok);
        QCOMPARE(Utility::registryGetKeyValue(HKEY_CURRENT_USER, key, "Settings"), QVariant(3));

        // Twelve bytes end at index 11, one short of the byte that is read. The result is a
        // warning and an invalid QVariant, not a number.
        QCOMPARE(Registry::writeValue(hive, key, "Short", { Registry::Binary, QByteArray(12, '\x01') }), Registry::Ok);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("shorter than 13 bytes"));
        QVERIFY(!Utility::registryGetKeyValue(HKEY_CURRENT_USER, key, "Short").isValid());

        // Integers are read in four bytes; a QWORD does not fit.
        QCOMPARE(Registry::writeValue(hive, key, "Big", { Registry::QWord, quint64(1) }), Registry::Ok);
        // ignoreMessage also fails the case if the message never comes, so it checks that the
        // assertion fires as well as keeping it out of the output.
        QTest::ignoreMessage(QtCriticalMsg, softAssert("result == 0L || result == 2L"));
        QVERIFY(!Utility::registryGetKeyValue(HKEY_CURRENT_USER, key, "Big").isValid());

        // The stored string has five characters, the last one a NUL. Reading drops it and gives
        // the four characters of "text".
        QCOMPARE(Registry::writeValue(hive, key, "Nul", { Registry::String, QString(QString("text") + QChar(0)) }), Registry::Ok);
        QCOMPARE(Utility::registryGetKeyValue(HKEY_CURRENT_USER, key, "Nul"), QVariant("text"));

        // From here to the end of the function a warning is a failure: a missing value or key is
        // an ordinary answer and must stay quiet. It stands after the short record, which warns on
        // purpose.
        QTest::failOnWarning(QRegularExpression(".*"));
        QVERIFY(!Utility::registryGetKeyValue(HKEY_CURRENT_USER, key, "Missing").isValid());
        QVERIFY(!Utility::registryGetKeyValue(HKEY_CURRENT_USER, "No\\Such\\Key", "x").isValid());
    }

    // Takes one key through its whole life: sub keys, values, an unreadable key and finally
    // deletion. The steps build on each other, so their order matters.
    void registryKeysAndWalks()
    {
        const QString base = QStringLiteral("Software\\Walk");
        // Created out of alphabetical order on purpose. The walk below has to report one, three,
        // two, so the order comes from sorting and not from creation.
        for (const auto &sub : { "two", "one", "three" })
            QVERIFY(Utility::registrySetKeyValue(HKEY_CURRENT_USER, base + "\\" + sub, "name", REG_SZ, QString(sub).toUpper()));

        QStringList seen;
        QStringList values;
        // The callback gets a key handle and a sub key name that is resolved against that handle,
        // so it can read the value without knowing the full path.
        QVERIFY(Utility::registryWalkSubKeys(HKEY_CURRENT_USER, base, [&](HKEY key, const QString &name) {
            seen.append(name);
            values.append(Utility::registryGetKeyValue(key, name, "name").toString());
        }));
        QCOMPARE(seen, QStringList({ "one", "three", "two" }));
        QCOMPARE(values, QStringList({ "ONE", "THREE", "TWO" }));

        // Walking a missing key trips an assertion that accepts just 0, while reading a missing
        // value stays quiet because that assertion accepts 2 (not found) as well.
        QTest::ignoreMessage(QtCriticalMsg, softAssert("result == 0L"));
        QVERIFY(!Utility::registryWalkSubKeys(HKEY_CURRENT_USER, "Software\\Nothing", [&](HKEY, const QString &) { QFAIL("called"); }));

        for (const auto &v : { "a", "b", "c" })
            QVERIFY(Utility::registrySetKeyValue(HKEY_CURRENT_USER, base, v, REG_DWORD, 1));
        QStringList walked;
        // Setting *done stops the walk after the current value: "b" is still recorded, and "c" is
        // not visited.
        QVERIFY(Utility::registryWalkValues(HKEY_CURRENT_USER, base, [&](const QString &name, bool *done) {
            walked.append(name);
            *done = name == "b";
        }));
        QCOMPARE(walked, QStringList({ "a", "b" }));

        QVERIFY(Utility::registryKeyExists(HKEY_CURRENT_USER, base + "\\one"));
        QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, base + "\\four"));
        // An unreadable key still exists. Telling the two apart matters: reading from it gives an
        // error other than 2 and so trips the assertion, where a missing key would be quiet.
        Registry::setUnreadableKeysForTest(Registry::Hive::CurrentUser, { base + "\\one" });
        QVERIFY(Utility::registryKeyExists(HKEY_CURRENT_USER, base + "\\one"));
        QTest::ignoreMessage(QtCriticalMsg, softAssert("result == 0L || result == 2L"));
        QVERIFY(!Utility::registryGetKeyValue(HKEY_CURRENT_USER, base + "\\one", "name").isValid());
        // Lifted here and not left to cleanup(), so that the deletions below work on an ordinary
        // tree.
        Registry::setUnreadableKeysForTest(Registry::Hive::CurrentUser, {});

        // Deleting is not idempotent: the first call succeeds, and the second one finds no value,
        // asserts and returns false.
        QVERIFY(Utility::registryDeleteKeyValue(HKEY_CURRENT_USER, base, "a"));
        QTest::ignoreMessage(QtCriticalMsg, softAssert("result == 0L"));
        QVERIFY(!Utility::registryDeleteKeyValue(HKEY_CURRENT_USER, base, "a"));

        // At this point the key holds the values "b" and "c" and three sub keys; one call has to
        // remove all of it. A second call on the missing tree fails.
        QVERIFY(Utility::registryDeleteKeyTree(HKEY_CURRENT_USER, base));
        QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, base));
        QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, base + "\\one"));
        QTest::ignoreMessage(QtCriticalMsg, softAssert("result == 0L"));
        QVERIFY(!Utility::registryDeleteKeyTree(HKEY_CURRENT_USER, base));
    }

    // Simulates a user without the right to change machine-wide keys. The value "v" is written
    // before the switch, so the last read shows both that reading still works and that the refused
    // deletion left it in place.
    void machineWritesFail()
    {
        QVERIFY(Utility::registrySetKeyValue(HKEY_LOCAL_MACHINE, "Software\\Sync", "v", REG_SZ, "1"));
        Registry::setMachineWritesFailForTest(true);
        QTest::ignoreMessage(QtCriticalMsg, softAssert("result == 0L"));
        QVERIFY(!Utility::registrySetKeyValue(HKEY_LOCAL_MACHINE, "Software\\Sync", "w", REG_SZ, "1"));
        QTest::ignoreMessage(QtCriticalMsg, softAssert("result == 0L"));
        QVERIFY(!Utility::registryDeleteKeyTree(HKEY_LOCAL_MACHINE, "Software\\Sync"));
        QCOMPARE(Utility::registryGetKeyValue(HKEY_LOCAL_MACHINE, "Software\\Sync", "v"), QVariant("1"));
    }

    // Follows the autostart entry through switching on, switching off and switching off again,
    // then checks that a system-wide entry is reported separately from the user's own.
    void launchOnStartup()
    {
        const QString app = QStringLiteral("veldora-test-app");
        // A Run value an earlier start kept goes with the next change; only the XDG entry counts.
        QVERIFY(Utility::registrySetKeyValue(HKEY_CURRENT_USER, runKey, app, REG_SZ, "\"/old/veldora\""));
        QVERIFY(!Utility::hasLaunchOnStartup(app));
        Utility::setLaunchOnStartup(app, "Veldora Test", true);
        QVERIFY(Utility::hasLaunchOnStartup(app));
        QVERIFY(!Utility::hasSystemLaunchOnStartup(app));
        QVERIFY(!Utility::registryGetKeyValue(HKEY_CURRENT_USER, runKey, app).isValid());

        const QString exe = QCoreApplication::applicationFilePath();
        const QByteArray entry = readFile(Platform::Autostart::entryPath(app));
        // The newlines on both sides make these whole-line matches: Exec has to be the quoted path
        // of the running program with nothing after it.
        QVERIFY(entry.contains(QByteArray("\nExec=\"" + exe.toUtf8() + "\"\n")));
        QVERIFY(entry.contains("\nName=Veldora Test\n"));

        Utility::setLaunchOnStartup(app, "Veldora Test", false);
        QVERIFY(!Utility::hasLaunchOnStartup(app));
        QVERIFY(!QFile::exists(Platform::Autostart::entryPath(app)));
        // Unsetting twice is harmless.
        Utility::setLaunchOnStartup(app, "Veldora Test", false);
        // Either outcome is accepted: the Run key may be gone altogether, or still be there
        // without a value for this program.
        QVERIFY(!Utility::registryKeyExists(HKEY_CURRENT_USER, runKey) || !Utility::registryGetKeyValue(HKEY_CURRENT_USER, runKey, app).isValid());

        // The machine's own start: an entry in the system's autostart folder.
        Platform::Autostart::setSystemFoldersForTest(QStringList { path("xdg") });
        QVERIFY(writeFile(path("xdg/autostart/" + app + ".desktop"), "[Desktop Entry]\nType=Application\n"));
        QVERIFY(Utility::hasSystemLaunchOnStartup(app));
        QVERIFY(!Utility::hasLaunchOnStartup(app));
        // cleanup() does not reset this override, so the case lifts it itself.
        Platform::Autostart::setSystemFoldersForTest(std::nullopt);
    }

    // A file is removed if two things hold together: its text is ours and it carries the
    // attributes. The last two rows each break one of these, and the file stays.
    void explorerLeftovers_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("removed");
        const QByteArray ours = "[.ShellClassInfo]\r\nIconResource=/usr/bin/veldora,0\r\n";
        QTest::newRow("ours, marked") << ours << true << true;
        QTest::newRow("ours with a display name") << (ours + "LocalizedResourceName=Veldora2\r\n") << true << true;
        QTest::newRow("same text, never marked") << ours << false << false;
        QTest::newRow("marked, another program's") << QByteArray("[.ShellClassInfo]\r\nIconFile=x.ico\r\n") << true << false;
    }

    // Explorer's icon file is never written here; one an earlier start left, system and hidden,
    // goes with its mark on the folder. A file the user or another program keeps stays.
    void explorerLeftovers()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, marked);
        QFETCH(bool, removed);
        // Each row gets a folder of its own, named after the row, so what one row leaves behind
        // cannot influence the next.
        const QString folder = path(QStringLiteral("Leftover-") + QTest::currentDataTag());
        QVERIFY(QDir().mkpath(folder));
        const QString ini = folder + "/Desktop.ini";
        QVERIFY(writeFile(ini, content));
        if (marked) {
            QVERIFY(Attr::set(ini, Attr::System | Attr::Hidden));
            // Attr::set is given the complete set of attributes, so the System bit is added to
            // those the folder already has.
            QVERIFY(Attr::set(folder, *Attr::get(folder) | Attr::System));
        }
        Utility::migrateFavLink(folder);
        QCOMPARE(QFile::exists(ini), !removed);
        if (removed)
            QVERIFY(!(*Attr::get(folder) & Attr::System));
        else
            QCOMPARE(readFile(ini), content);

        // A fresh folder gets none.
        const QString fresh = folder + "-new";
        QVERIFY(QDir().mkpath(fresh));
        // An icon file would be system and hidden, so the listing below asks for such entries
        // explicitly; without these flags the check could pass with the file present.
        Utility::setupFavLink(fresh);
        Utility::setupDesktopIni(fresh, "Veldora2");
        QCOMPARE(QDir(fresh).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    }

    // The side-bar link of earlier starts goes too, only where it names this folder; none is made.
    void favouriteLinks()
    {
        // Two link names matter for this folder: its own name, Quillmere2, and the display name
        // derived from it, Veldora2.
        const QString folder = path("Quillmere2");
        const QString other = path("Elsewhere");
        QVERIFY(QDir().mkpath(folder));
        Utility::setupFavLink(folder);
        QVERIFY(!QFile::exists(links() + "/Quillmere2.lnk"));
        QVERIFY(!QFile::exists(links() + "/Veldora2.lnk"));

        auto link = [](const QString &target) -> QByteArray {
            return "[Desktop Entry]\nType=Link\nName=x\nURL=" + QUrl::fromLocalFile(target).toEncoded() + "\nIcon=folder\n";
        };
        QVERIFY(writeFile(links() + "/Quillmere2.lnk", link(folder)));
        QVERIFY(writeFile(links() + "/Veldora2.lnk", link(other)));
        // Veldora2.lnk has a matching name but points elsewhere, so it must survive unchanged: the
        // target decides, not the name.
        Utility::migrateFavLink(folder);
        QVERIFY(!QFile::exists(links() + "/Quillmere2.lnk"));
        QCOMPARE(readFile(links() + "/Veldora2.lnk"), link(other));

        QVERIFY(writeFile(links() + "/Veldora2.lnk", link(folder)));
        Utility::removeFavLink(folder);
        QVERIFY(!QFile::exists(links() + "/Veldora2.lnk"));
        // The emptied folder of links goes with its last one.
        QVERIFY(!QFileInfo::exists(links()));
        // The override still points at this folder, so it is put back after its removal was
        // checked.
        QVERIFY(QDir().mkpath(links()));
    }

    void folderIcon_data()
    {
        QTest::addColumn<bool>("installedIcon");
        QTest::newRow("installed icon") << true;
        QTest::newRow("build tree, no icon") << false;
    }

    // The folder icon is GIO's custom-icon attribute, set through `gio` with the installed program
    // icon, and unset when the folder goes; without that icon gio is never started.
    void folderIcon()
    {
        QFETCH(bool, installedIcon);
        const QString root = path(QStringLiteral("install-") + QTest::currentDataTag());
        const QString record = root + "/gio-calls";
        const QString gio = root + "/gio";
        // The calls are detached and may run at once: each writes its line in one piece.
        QVERIFY(writeFile(gio, "#!/bin/sh\nline=$(printf '%s|' \"$@\")\nprintf '%s\\n' \"$line\" >> '" + record.toUtf8() + "'\n"));
        QVERIFY(::chmod(QFile::encodeName(gio).constData(), 0755) == 0);
        const QString icon = root + "/share/icons/hicolor/scalable/apps/org.quillmere.Veldora.svg";
        if (installedIcon)
            QVERIFY(writeFile(icon, "<svg/>"));
        // The icon is found relative to the program folder: from root/bin it is ../share/icons and
        // so on, which is why both lie below the same root.
        Platform::KnownFolders::setOverrideForTest(Platform::KnownFolders::Folder::Program, root + "/bin");
        Platform::FolderIcon::setProgramForTest(gio);
        // A failed check returns from the function at once, and cleanup() does not cover these two
        // overrides. The guard resets them on each way out; the empty program is the state
        // initTestCase() set.
        auto restore = qScopeGuard([] {
            Platform::KnownFolders::setOverrideForTest(Platform::KnownFolders::Folder::Program, std::nullopt);
            Platform::FolderIcon::setProgramForTest(QString());
        });
        const QString folder = root + "/My Sync";
        QVERIFY(QDir().mkpath(folder));

        Utility::setupFavLink(folder);
        Utility::removeFavLink(folder);
        const QByteArray set = "set|" + folder.toUtf8() + "|metadata::custom-icon|" + QUrl::fromLocalFile(icon).toEncoded() + "|\n";
        const QByteArray unset = "set|-d|" + folder.toUtf8() + "|metadata::custom-icon|\n";
        if (installedIcon) {
            // The calls run detached, so their lines may arrive late and in either order. Hence
            // the polling, and a search for each line instead of a comparison of the whole file.
            QTRY_VERIFY_WITH_TIMEOUT(readFile(record).contains(set) && readFile(record).contains(unset), 20000);
        } else {
            // Nothing ran before this call of our own, whose line tells that the calls have come in.
            QVERIFY(Platform::FolderIcon::unset(folder + "/marker"));
            QTRY_VERIFY_WITH_TIMEOUT(readFile(record).contains("|metadata::custom-icon|"), 20000);
            // Compares the whole file, so an extra line from setupFavLink() or removeFavLink()
            // would fail here.
            QCOMPARE(readFile(record), "set|-d|" + folder.toUtf8() + "/marker|metadata::custom-icon|\n");
        }
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    }

    // The prefix is replaced and the digits are kept, while text between them is dropped:
    // "Quillmere Files 3" becomes "Veldora3". The prefix is case-sensitive, so "quillmere2" comes
    // back unchanged.
    void syncFolderDisplayName_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Quillmere" << "Veldora";
        QTest::newRow("digits") << "Quillmere2" << "Veldora2";
        QTest::newRow("words and digits") << "Quillmere Files 3" << "Veldora3";
        QTest::newRow("no digits") << "Quillmere-Archive" << "Veldora";
        QTest::newRow("other") << "Documents" << "Documents";
        QTest::newRow("case") << "quillmere2" << "quillmere2";
    }

    void syncFolderDisplayName()
    {
        QFETCH(QString, folder);
        QFETCH(QString, expected);
        // Names without the prefix are returned with a warning. It is announced for those rows
        // alone, as an expected message that never comes fails the case.
        if (!folder.startsWith("Quillmere"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Nothings needs to be rename for"));
        QCOMPARE(Utility::syncFolderDisplayName(folder, "Veldora"), expected);
    }

    void processesKeepingFileOpen()
    {
        const QString file = path("held");
        QVERIFY(writeFile(file));
        // Also shows that the test process itself no longer holds the file after writing it;
        // otherwise the count of 1 below would be wrong.
        QVERIFY(Utility::queryProcessInfosKeepingFileOpen(file).isEmpty());
        QVERIFY(Utility::queryProcessInfosKeepingFileOpen(path("missing")).isEmpty());

        QProcess child;
        // Using the file as standard input makes the child keep it open for as long as it runs,
        // without having to read from it.
        child.setStandardInputFile(file);
        child.start("sleep", { "30" });
        QVERIFY(child.waitForStarted());
        QList<Utility::ProcessInfosForOpenFile> found;
        // The assignment inside the macro runs on each poll, so "found" holds the list that
        // satisfied the check when the next lines use it.
        QTRY_COMPARE((found = Utility::queryProcessInfosKeepingFileOpen(file)).size(), 1);
        QCOMPARE(found.at(0).processId, quint32(child.processId()));
        QCOMPARE(found.at(0).processName, QStringLiteral("sleep"));
        child.kill();
        child.waitForFinished();
    }

    void currentUserName()
    {
        QVERIFY(!Utility::getCurrentUserName().isEmpty());
        Platform::UserName::setOverrideForTest(QString());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not retrieve Windows user name."));
        QVERIFY(Utility::getCurrentUserName().isEmpty());
    }

    void canCreateFileInPath()
    {
        QVERIFY(Utility::canCreateFileInPath(_dir.path()));
        QVERIFY(Utility::canCreateFileInPath(_dir.path() + "/"));
        // The check works by creating a file, so after two successes none may be left over. Hidden
        // files are included in the search.
        QVERIFY(QDir(_dir.path()).entryList({ "~$write-test-file-*" }, QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(!Utility::canCreateFileInPath(path("missing")));
        // Permission bits do not stop root, so the read-only check would fail there. The skip
        // comes late so that the checks before it still run as root.
        if (::geteuid() == 0)
            QSKIP("root may write into any folder");
        QVERIFY(QDir().mkpath(path("readonly")));
        // Mode 0555 allows listing and entering but not creating files. The parent stays writable,
        // so the empty folder can still be removed at the end.
        QCOMPARE(::chmod(QFile::encodeName(path("readonly")).constData(), 0555), 0);
        QVERIFY(!Utility::canCreateFileInPath(path("readonly")));
    }

    void freeDiskSpace()
    {
        QVERIFY(Utility::freeDiskSpace(_dir.path()) > 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("statvfs failed"));
        // -1 marks a failed query, which keeps it apart from a full disk with 0 bytes free.
        QCOMPARE(Utility::freeDiskSpace(path("missing")), qint64(-1));
        Platform::DiskSpace::setOverrideForTest(qint64(5));
        QCOMPARE(Utility::freeDiskSpace(_dir.path()), qint64(5));
    }

    void smallHelpers()
    {
        qint64 filetime = 0;
        // A FILETIME counts units of 100 ns from 1601. The Unix epoch lies 11644473600 seconds
        // later, times 10,000,000 units gives the first number; one more second adds 10,000,000.
        Utility::UnixTimeToLargeIntegerFiletime(0, &filetime);
        QCOMPARE(filetime, Q_INT64_C(116444736000000000));
        Utility::UnixTimeToLargeIntegerFiletime(1, &filetime);
        QCOMPARE(filetime, Q_INT64_C(116444736010000000));

        QVERIFY(Utility::getTaskbarDimensions().isNull());

        const QString personalize = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
        // Read before the value is written, so this covers the missing value, which counts as
        // dark. After that 1 means light and 0 means dark.
        QVERIFY(Utility::hasDarkSystray());
        QVERIFY(Utility::registrySetKeyValue(HKEY_CURRENT_USER, personalize, "SystemUsesLightTheme", REG_DWORD, 1));
        QVERIFY(!Utility::hasDarkSystray());
        QVERIFY(Utility::registrySetKeyValue(HKEY_CURRENT_USER, personalize, "SystemUsesLightTheme", REG_DWORD, 0));
        QVERIFY(Utility::hasDarkSystray());
    }
};

// Creates a QCoreApplication, so the test needs no display. The .moc file has to be included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUtilityUnix)
#include "tst_utility_unix.moc"
