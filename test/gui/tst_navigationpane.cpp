// The sync folders' side-bar entries: the registry table of each folder, one
// update per burst, removal by marker, and the lines in GTK's bookmarks file,
// with the user's own lines and bytes kept.
#include "integration/navigationpanehelper.h"

#include "accountmanager.h"
#include "configfile.h"
#include "folderfixture.h"
#include "platform/registry.h"
#include "settings/generalsettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace TWC;
namespace Registry = TWC::Platform::Registry;

namespace {
// Each side-bar entry is a subkey here, named after its CLSID, and its ApplicationName value is
// the marker that tells whose entry it is.
const QString nameSpaceKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace");
// Holds one DWORD value per entry, named after its CLSID; 1 keeps the entry off the desktop.
const QString hideKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel");

Registry::Value read(const QString &key, const QString &name)
{
    Registry::Value value;
    // Preset so that a value that cannot be read comes back with type 0, which the tests below
    // take as "not there". The result of the call is deliberately not passed on.
    value.type = 0;
    Registry::readValue(Registry::Hive::CurrentUser, key, name, &value);
    return value;
}

bool hasKey(const QString &key)
{
    // Any other result, an error included, counts as "no such key".
    return Registry::keyExists(Registry::Hive::CurrentUser, key) == Registry::Ok;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one, which gives an empty
    // array. userBookmarksStay() depends on that difference.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // The directory may not exist yet under the test's own config home, and QFile does not create
    // it. WriteOnly empties a file that is already there.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray lineFor(const Folder &folder)
{
    return QUrl::fromLocalFile(folder.cleanPath()).toEncoded() + ' ' + folder.sidebarDisplayName().toUtf8();
}
} // namespace

class TestNavigationPane : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    FolderFixture _f;

    // Looked up anew on each call, because offOnAndRestart() replaces the folder manager; a helper
    // kept from before would be gone.
    NavigationPaneHelper &helper() { return _f.folderMan->navigationPaneHelper(); }
    QTimer *timer() { return helper().findChild<QTimer *>(QStringLiteral("updateCloudStorageRegistryTimer")); }

    // A folder of its own, with a CLSID while the entries are on, as the account page adds one.
    Folder *addFolder(const QString &name)
    {
        // The directory is made before the folder that syncs it is added.
        QDir(_f.localDir.path()).mkpath(name);
        FolderDefinition def = _f.definition(name);
        def.localPath = FolderDefinition::prepareLocalPath(_f.local(name));
        def.targetPath = QStringLiteral("/") + name;
        // While the entries are off the CLSID stays null, the same state that switching them off
        // gives existing folders.
        if (helper().showInExplorerNavigationPane())
            def.navigationPaneClsid = QUuid::createUuid();
        return _f.add(def);
    }

    // Runs the pending update at once, as its time-out would.
    void update()
    {
        // Stopped first, so that the pending time-out does not run a second update later, in the
        // middle of a check.
        timer()->stop();
        helper().updateCloudStorageRegistry();
    }

    QStringList ownEntries()
    {
        QStringList names;
        Registry::subKeys(Registry::Hive::CurrentUser, nameSpaceKey, &names);
        QStringList own;
        for (const QString &name : std::as_const(names))
            if (read(nameSpaceKey + '\\' + name, QStringLiteral("ApplicationName")).data.toString() == QLatin1String("Veldora"))
                own.append(name);
        return own;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_home.isValid());
        // Set before the fixture starts, so that the bookmarks file is looked for under the
        // temporary home and the user's own is left alone.
        qputenv("XDG_CONFIG_HOME", _home.filePath(QStringLiteral("config")).toUtf8());
        QVERIFY(ConfigFile::setConfDir(_home.filePath(QStringLiteral("veldora"))));
        // Sends the whole per-user hive to a file below the temporary home; cleanup() deletes the
        // "Software" tree and must not reach a real one.
        Registry::setRoot(Registry::Hive::CurrentUser, _home.filePath(QStringLiteral("registry")));
        QVERIFY(_f.start());
    }

    void init()
    {
        // Each test relies on the saved setting being on. generalPageBox() switches it off and
        // therefore back on again.
        QVERIFY(ConfigFile().showInExplorerNavigationPane()); // the default here
        helper().setShowInExplorerNavigationPane(true);
    }

    void cleanup()
    {
        // Folders go first, then the entries are switched off and the update runs, so the helper
        // removes its lines and keys itself. Deleting the file and the tree afterwards clears what
        // the tests wrote on their own.
        _f.folderMan->unloadAndDeleteAllFolders();
        helper().setShowInExplorerNavigationPane(false);
        update();
        QFile::remove(NavigationPaneHelper::bookmarksFile());
        Registry::deleteTree(Registry::Hive::CurrentUser, QStringLiteral("Software"));
    }

    void registryTable_data()
    {
        QTest::addColumn<QString>("key"); // K1, K2 or K3 for the CLSID keys, else the key itself
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("type");
        QTest::addColumn<QVariant>("data");
        const QString exe = QCoreApplication::applicationFilePath();
        // The same ten values are expected below both CLSID keys, so each row is made twice, as
        // "K1 icon" and "K2 icon" for example.
        for (const QString &k : { QStringLiteral("K1"), QStringLiteral("K2") }) {
            const auto row = [&](const char *what) { return QString(k + QLatin1Char(' ') + QLatin1String(what)).toLatin1(); };
            QTest::newRow(row("name").constData()) << k << "" << uint(REG_SZ) << QVariant(QStringLiteral("Docs"));
            QTest::newRow(row("icon").constData()) << QString(k + QLatin1String("\\DefaultIcon")) << "" << uint(REG_SZ) << QVariant(exe);
            QTest::newRow(row("pinned").constData()) << k << "System.IsPinnedToNameSpaceTree" << uint(REG_DWORD) << QVariant(1u);
            QTest::newRow(row("sort").constData()) << k << "SortOrderIndex" << uint(REG_DWORD) << QVariant(0x41u);
            QTest::newRow(row("server").constData()) << QString(k + QLatin1String("\\InProcServer32")) << "" << uint(REG_EXPAND_SZ)
                                         << QVariant(QStringLiteral("%systemroot%\\system32\\shell32.dll"));
            QTest::newRow(row("instance").constData()) << QString(k + QLatin1String("\\Instance")) << "CLSID" << uint(REG_SZ)
                                           << QVariant(QStringLiteral("{0E5AAE11-A475-4c5b-AB00-C66DE400274E}"));
            QTest::newRow(row("attributes").constData()) << QString(k + QLatin1String("\\Instance\\InitPropertyBag")) << "Attributes" << uint(REG_DWORD) << QVariant(0x11u);
            // The invalid QVariant stands for the folder's path, which is known only once the test
            // has added its folder.
            QTest::newRow(row("target").constData()) << QString(k + QLatin1String("\\Instance\\InitPropertyBag")) << "TargetFolderPath" << uint(REG_SZ) << QVariant();
            QTest::newRow(row("flags").constData()) << QString(k + QLatin1String("\\ShellFolder")) << "FolderValueFlags" << uint(REG_DWORD) << QVariant(0x28u);
            QTest::newRow(row("shell attributes").constData()) << QString(k + QLatin1String("\\ShellFolder")) << "Attributes" << uint(REG_DWORD) << QVariant(0xF080004Du);
        }
        QTest::newRow("K3 name") << "K3" << "" << uint(REG_SZ) << QVariant(QStringLiteral("Docs"));
        QTest::newRow("K3 marker") << "K3" << "ApplicationName" << uint(REG_SZ) << QVariant(QStringLiteral("Veldora"));
        // "CLSID" is a placeholder here, replaced by the folder's real one in the test. In the
        // instance rows the same word is the value's actual name.
        QTest::newRow("off the desktop") << hideKey << "CLSID" << uint(REG_DWORD) << QVariant(1u);
    }

    // Read back from the hive's file: a fresh read of the stored values.
    void registryTable()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(uint, type);
        QFETCH(QVariant, data);
        Folder *folder = addFolder(QStringLiteral("Docs"));
        QVERIFY(folder);
        update();
        QVERIFY(QFileInfo::exists(Registry::hiveFile(Registry::Hive::CurrentUser)));
        const QString clsid = folder->definition().navigationPaneClsid.toString();
        // The braced form: 32 hex digits, 4 hyphens and 2 braces make 38 characters.
        QCOMPARE(clsid.size(), 38);
        // "K1\DefaultIcon" becomes "Software\Classes\CLSID\{...}\DefaultIcon". None of the
        // inserted texts contains K2 or K3, so the replacements that follow cannot change them.
        key.replace(QLatin1String("K1"), QStringLiteral("Software\\Classes\\CLSID\\") + clsid);
        key.replace(QLatin1String("K2"), QStringLiteral("Software\\Classes\\Wow6432Node\\CLSID\\") + clsid);
        key.replace(QLatin1String("K3"), nameSpaceKey + '\\' + clsid);
        // The key is checked as well, so that the instance rows keep their literal "CLSID".
        if (name == QLatin1String("CLSID") && key == hideKey)
            name = clsid;
        if (!data.isValid())
            data = folder->cleanPath();
        const Registry::Value value = read(key, name);
        QCOMPARE(value.type, type);
        QCOMPARE(value.data, data);
    }

    // Three folders within 500 ms: one update, 500 ms after the first request.
    void coalescing()
    {
        // Runs the update that init() may have requested, so that the timer below is started by
        // the first folder.
        update();
        addFolder(QStringLiteral("A"));
        QVERIFY(timer()->isActive());
        // With 500 ms left here, about 200 remain after the pause of 300. The check further down
        // allows up to 250, which leaves some slack and still rules out a restarted timer.
        const int firstRemaining = timer()->remainingTime();
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(300);
        addFolder(QStringLiteral("B"));
        addFolder(QStringLiteral("C"));
        // Not restarted: a restart would leave about 500 ms.
        QVERIFY2(timer()->remainingTime() <= firstRemaining - 250, qPrintable(QString::number(timer()->remainingTime())));
        // Nothing is written ahead of time: the first folder has no entry yet either.
        QVERIFY(ownEntries().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(ownEntries().size(), 3, 1000);
        // The 20 ms allow for the timer's rounding. Much earlier would mean that one of the later
        // requests had triggered the update itself.
        QVERIFY(clock.elapsed() >= firstRemaining - 20);
        QVERIFY(!timer()->isActive());
    }

    // Off removes every entry with our exact marker, the desktop value too; a marker in
    // other letter case and a marked name that is no UUID stay; the older name's entries go.
    void offRemovesOurEntries()
    {
        // Writes entries that no folder stands behind, as an earlier run or another program might
        // have left them.
        const auto mark = [](const QString &name, const QString &marker) {
            Registry::writeValue(Registry::Hive::CurrentUser, nameSpaceKey + '\\' + name, QStringLiteral("ApplicationName"),
                { Registry::String, marker });
        };
        const QString stale = QUuid::createUuid().toString();
        const QString legacy = QUuid::createUuid().toString();
        const QString otherCase = QUuid::createUuid().toString();
        mark(stale, QStringLiteral("Veldora"));
        mark(legacy, QStringLiteral("Quillmere"));
        mark(otherCase, QStringLiteral("veldora"));
        mark(QStringLiteral("not-a-uuid"), QStringLiteral("Veldora"));
        Registry::writeValue(Registry::Hive::CurrentUser, hideKey, stale, { Registry::DWord, 1u });
        Folder *folder = addFolder(QStringLiteral("Docs"));
        // With the entries on, the update already drops marked ones that belong to no folder, and
        // their desktop values with them.
        update();
        // Copied now, because switching off clears the CLSID in the folder's definition and the
        // removed keys could not be named afterwards.
        const QString clsid = folder->definition().navigationPaneClsid.toString();
        QVERIFY(hasKey(nameSpaceKey + '\\' + clsid));
        QVERIFY(!hasKey(nameSpaceKey + '\\' + stale));
        QVERIFY(!hasKey(nameSpaceKey + '\\' + legacy));
        QCOMPARE(read(hideKey, stale).type, 0u);

        helper().setShowInExplorerNavigationPane(false);
        // Cleared by the switch itself, before the update has run; the update therefore has to
        // find the old entries by their marker.
        QVERIFY(folder->definition().navigationPaneClsid.isNull());
        update();
        for (const QString &key : { QStringLiteral("Software\\Classes\\CLSID\\"), QStringLiteral("Software\\Classes\\Wow6432Node\\CLSID\\"),
                 QString(nameSpaceKey + '\\') })
            QVERIFY2(!hasKey(key + clsid), qPrintable(key));
        QCOMPARE(read(hideKey, clsid).type, 0u);
        QVERIFY(hasKey(nameSpaceKey + '\\' + otherCase));
        QVERIFY(hasKey(nameSpaceKey + "\\not-a-uuid"));
        // The folder now has a null CLSID, and the update must not write an entry under that
        // all-zero name.
        QVERIFY(!hasKey(nameSpaceKey + '\\' + QUuid().toString()));
    }

    void userBookmarksStay_data()
    {
        QTest::addColumn<QByteArray>("before");
        // The same text that readFile() returns for an absent file; here it tells the test not to
        // create one.
        QTest::newRow("none") << QByteArray("<missing>");
        QTest::newRow("final newline") << QByteArray("file:///home/a/Music Music\nsftp://host/x\n");
        QTest::newRow("no final newline") << QByteArray("file:///home/a/Music Music\nsftp://host/x");
        // Bytes that are not valid UTF-8, a CR LF and an empty line: reading the file as text and
        // writing it back could change each of them.
        QTest::newRow("not UTF-8") << QByteArray("file:///home/a/%FF \xff\xfe name\r\n\nsmb://h/s\n");
    }

    // On, then off: the user's bytes come back exactly; while on, ours is one line among them.
    void userBookmarksStay()
    {
        QFETCH(QByteArray, before);
        const QString file = NavigationPaneHelper::bookmarksFile();
        if (before != "<missing>")
            QVERIFY(writeFile(file, before));
        Folder *folder = addFolder(QStringLiteral("Docs"));
        update();
        const QByteArray on = readFile(file);
        const QList<QByteArray> lines = on.split('\n');
        QCOMPARE(lines.count(lineFor(*folder)), 1);
        if (before != "<missing>")
            QVERIFY(on.startsWith(before.endsWith('\n') ? before : before + '\n'));
        update(); // nothing new
        // An update with nothing to change must leave the file as it is, without adding the line
        // again.
        QCOMPARE(readFile(file), on);

        helper().setShowInExplorerNavigationPane(false);
        update();
        // A newline that was added for our line has to go with it. Where there was no file before,
        // an empty one remains.
        QCOMPARE(readFile(file), before == "<missing>" ? QByteArray() : before);
    }

    // A user's line for the folder's address wins and is never ours to remove; a line that
    // differs from our record in one byte stays too; a linked file is left alone.
    void foreignLinesAndLinkedFile()
    {
        const QString file = NavigationPaneHelper::bookmarksFile();
        Folder *folder = addFolder(QStringLiteral("Docs"));
        const QByteArray uri = QUrl::fromLocalFile(folder->cleanPath()).toEncoded();
        // The same address as the folder's, but with a name the user chose, so the whole line
        // differs from the one we would write.
        QVERIFY(writeFile(file, uri + " My docs\n"));
        update();
        QCOMPARE(readFile(file), uri + " My docs\n");
        helper().setShowInExplorerNavigationPane(false);
        update();
        QCOMPARE(readFile(file), uri + " My docs\n");

        // Ours, then edited by the user: no longer byte-identical, so it stays.
        QVERIFY(writeFile(file, QByteArray()));
        helper().setShowInExplorerNavigationPane(true);
        update();
        // From an empty file the result is exactly our line and its newline, which is the starting
        // point for the edit that follows.
        QCOMPARE(readFile(file), lineFor(*folder) + '\n');
        // One space more at the end is enough for the line to count as the user's.
        QVERIFY(writeFile(file, lineFor(*folder) + " \n"));
        helper().setShowInExplorerNavigationPane(false);
        update();
        QCOMPARE(readFile(file), lineFor(*folder) + " \n");

        // QFile::link() does not overwrite, so the file has to go before a link can take its name.
        QVERIFY(QFile::remove(file));
        const QString target = _home.filePath(QStringLiteral("dotfiles-bookmarks"));
        QVERIFY(writeFile(target, "sftp://host/x\n"));
        QVERIFY(QFile::link(target, file));
        helper().setShowInExplorerNavigationPane(true);
        update();
        QCOMPARE(readFile(target), QByteArray("sftp://host/x\n"));
        // Writing a new file and renaming it over this name would have turned the link into a
        // plain file, even with the target untouched.
        QVERIFY(QFileInfo(file).isSymLink());
    }

    // Off, on and a restart of folder management (folders set up from the settings file):
    // one line per folder, one registry entry per folder.
    void offOnAndRestart()
    {
        // An empty key removes everything in the current group. Folders that earlier tests saved
        // would otherwise be set up again and spoil the counts.
        ConfigFile::settingsWithGroup(QStringLiteral("Accounts"))->remove(QString());
        AccountState *state = AccountManager::instance()->addAccount(_f.server.account);
        state->setState(AccountState::Connected);
        // A failed check returns from the function at once; the guard takes the account out of the
        // shared manager in that case too.
        const auto removeAccount = qScopeGuard([&] { AccountManager::instance()->deleteAccount(state); });
        FolderDefinition defs[2];
        for (int i = 0; i < 2; ++i) {
            const QString name = QStringLiteral("R%1").arg(i);
            QDir(_f.localDir.path()).mkpath(name);
            // Built by hand and not through addFolder(), because these folders must belong to the
            // account state registered above for setupFolders() to find them again.
            defs[i] = _f.definition(name);
            defs[i].localPath = FolderDefinition::prepareLocalPath(_f.local(name));
            defs[i].targetPath = QStringLiteral("/") + name;
            defs[i].navigationPaneClsid = QUuid::createUuid();
            QVERIFY(_f.folderMan->addFolder(state, defs[i]));
        }
        update();
        helper().setShowInExplorerNavigationPane(false);
        update();
        helper().setShowInExplorerNavigationPane(true);
        update();

        // Destroyed before the new one is made. Assigning alone would build the second manager
        // while the first still existed.
        _f.folderMan.reset();
        _f.folderMan = std::make_unique<FolderMan>();
        QCOMPARE(_f.folderMan->setupFolders(), 2);
        update();
        const QList<QByteArray> lines = readFile(NavigationPaneHelper::bookmarksFile()).split('\n');
        for (Folder *folder : _f.folderMan->map())
            QCOMPARE(lines.count(lineFor(*folder)), 1);
        // Each of the two lines ends in a newline, so splitting gives an empty third part. A
        // doubled or left-over line would make it more.
        QCOMPARE(lines.size(), 3); // two lines and the end
        QCOMPARE(ownEntries().size(), 2);
    }

    // The general page's box switches the entries.
    void generalPageBox()
    {
        Folder *folder = addFolder(QStringLiteral("Docs"));
        update();
        QCOMPARE(ownEntries().size(), 1);
        // Created after the entries are on, so the box has to start out checked.
        GeneralSettings page;
        auto *box = page.findChild<QCheckBox *>(QStringLiteral("showInExplorerNavigationPaneCheckBox"));
        QVERIFY(box && box->isChecked());
        box->click();
        // One click must reach both the saved setting and the running helper.
        QVERIFY(!ConfigFile().showInExplorerNavigationPane());
        QVERIFY(!helper().showInExplorerNavigationPane());
        // The click only requests the update; the entries go when it runs.
        QVERIFY(timer()->isActive());
        update();
        QVERIFY(ownEntries().isEmpty());
        QVERIFY(!readFile(NavigationPaneHelper::bookmarksFile()).contains(lineFor(*folder)));
        // Switches back on, which shows that the folder gets a new entry and also leaves the saved
        // setting as init() expects it.
        box->click();
        update();
        QCOMPARE(ownEntries().size(), 1);
        QVERIFY(ConfigFile().showInExplorerNavigationPane());
    }
};

QTEST_MAIN(TestNavigationPane)
#include "tst_navigationpane.moc"
