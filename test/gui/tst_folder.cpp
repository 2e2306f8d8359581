// One sync folder of the tray program: its definition in the settings file, the object and its
// paths, pausing, the sync run against the test server, and the reports between runs.

#include "configfile.h"
#include "connectionvalidator.h"
#include "folderfixture.h"
#include "localdiscoverytracker.h"
#include "logcapture.h"
#include "logger.h"
#include "memoryvfs.h"
#include "syncjournalfilerecord.h"
#include "syncscenario.h"
#include "serverhelpers.h"
#include "testfiles.h"
#include "theme.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// Every notice the folder posts to the tray, as "title|text".
struct Notices {
    // The receiver is the context of the connection, so the lambda, which holds a bare `this`, is
    // disconnected when the struct goes. Notices sent before construction are missed, which is why
    // tests build one right before the step they watch.
    Notices()
    {
        QObject::connect(Logger::instance(), &Logger::guiLog, &receiver,
            [this](const QString &title, const QString &text) { texts.append(title + QLatin1Char('|') + text); });
    }
    // As a QObject member it also makes the struct impossible to copy, so the `this` captured
    // above cannot end up pointing at another instance.
    QObject receiver;
    // In order of arrival. Tests compare the whole list, so a notice too many fails them just as a
    // missing one does.
    QStringList texts;
};

// The path is asked for on each call and so follows the directory set in initTestCase(). Tests
// open this file with a QSettings of their own to see what was stored, not what the folder object
// holds in memory.
QString settingsFile()
{
    return ConfigFile().configFile();
}

} // namespace

// The tests share one configuration directory, but each that needs a folder builds its own
// FolderFixture with a server and a folder registry. Most runs replace the engine's propagation by
// a ScriptedPropagator, so that the outcome of an item is chosen by the test. Cases with a `_data`
// slot run once for each row.
class TestFolder : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;

private slots:
    // Qt Test calls this before the other slots. If one of its checks fails, none of the tests
    // run, so no test works with a configuration directory that is not valid.
    void initTestCase()
    {
        // Sends the standard locations to test directories, so that a run leaves the settings of
        // the user who starts it alone.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        // Has to come before the first fixture: settingsFile() and the code under test both find
        // the settings through ConfigFile, and must agree on this directory.
        ConfigFile::setConfDir(_confDir.path());
    }

    // Each row gives the stored keys and the definition that must come out of them. The "legacy"
    // column is true only where the old placeholder key is stored.
    void testDefinitionLoad_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("targetPath");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("ignoreHidden");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("legacy");

        // Only the local path is stored here, so the other expected values of a row built on it
        // are the defaults: target "/", not paused, hidden files ignored, virtual files off.
        const QVariantMap base { { QStringLiteral("localPath"), QStringLiteral("/home/me/Sync/") } };
        // Copies the base map and adds one key, so a row made with it differs from the defaults by
        // that key alone. The base itself is never changed.
        auto with = [&base](const QString &key, const QVariant &value) {
            QVariantMap map = base;
            map.insert(key, value);
            return map;
        };
        QTest::newRow("defaults") << base << "/home/me/Sync/"
                                  << "/" << false << true << int(Vfs::Off) << false;
        // An empty target has to load like a missing one, as the root of the account, and not as
        // an empty path.
        QTest::newRow("empty target") << with(QStringLiteral("targetPath"), QString()) << "/home/me/Sync/"
                                      << "/" << false << true << int(Vfs::Off) << false;
        QTest::newRow("root target") << with(QStringLiteral("targetPath"), QStringLiteral("/")) << "/home/me/Sync/"
                                     << "/" << false << true << int(Vfs::Off) << false;
        // The stored target gains a leading slash and loses its trailing one: "Photos/2024/"
        // becomes "/Photos/2024".
        QTest::newRow("relative target") << with(QStringLiteral("targetPath"), QStringLiteral("Photos/2024/"))
                                         << "/home/me/Sync/"
                                         << "/Photos/2024" << false << true << int(Vfs::Off) << false;
        // Backslashes become slashes and a trailing slash is added: C:\Users\me\Sync loads as
        // C:/Users/me/Sync/. The row has no platform guard, so this is expected on each system the
        // test runs on.
        QTest::newRow("windows local path")
            << QVariantMap { { QStringLiteral("localPath"), QStringLiteral("C:\\Users\\me\\Sync") } }
            << "C:/Users/me/Sync/"
            << "/" << false << true << int(Vfs::Off) << false;
        // Both flags are stored with the opposite of their default, so a key that load() ignored
        // would show up here.
        QTest::newRow("paused, hidden synced") << QVariantMap { { QStringLiteral("localPath"), QStringLiteral("/s/") },
            { QStringLiteral("paused"), true }, { QStringLiteral("ignoreHiddenFiles"), false } }
                                               << "/s/"
                                               << "/" << true << false << int(Vfs::Off) << false;
        QTest::newRow("suffix") << with(QStringLiteral("virtualFilesMode"), QStringLiteral("suffix"))
                                << "/home/me/Sync/"
                                << "/" << false << true << int(Vfs::WithSuffix) << false;
        QTest::newRow("cloud files") << with(QStringLiteral("virtualFilesMode"), QStringLiteral("wincfapi"))
                                     << "/home/me/Sync/"
                                     << "/" << false << true << int(Vfs::WindowsCfApi) << false;
        // A mode name that cannot be read turns virtual files off instead of failing the load. The
        // value "cloud" is also what the test looks for when it decides whether a warning must
        // have been logged.
        QTest::newRow("unknown mode") << with(QStringLiteral("virtualFilesMode"), QStringLiteral("cloud"))
                                      << "/home/me/Sync/"
                                      << "/" << false << true << int(Vfs::Off) << false;
        // The old key carries no mode name. It stands for the suffix mode and sets the upgrade
        // flag; testLegacyPlaceholdersAreStored() covers what a folder does with that flag.
        QTest::newRow("legacy placeholders") << with(QStringLiteral("usePlaceholders"), true) << "/home/me/Sync/"
                                             << "/" << false << true << int(Vfs::WithSuffix) << true;
    }

    void testDefinitionLoad()
    {
        QFETCH(QVariantMap, stored);
        QSettings settings(_confDir.filePath(QStringLiteral("load.ini")), QSettings::IniFormat);
        // The rows share one file. Without this, keys written by an earlier row, such as "paused",
        // would still be there for the next.
        settings.clear();
        // load() reads from the group that is open at the time, so the group stays open until
        // after the call. The group name is the escaped alias, and load() turns "my__SLASH__alias"
        // back into "my/alias".
        settings.beginGroup(QStringLiteral("my__SLASH__alias"));
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            settings.setValue(it.key(), it.value());

        FolderDefinition def;
        // Must exist before load() is called, because only messages logged during its lifetime can
        // be found in it.
        LogCapture log(QStringLiteral("quillmere.gui.folder"));
        QVERIFY(FolderDefinition::load(settings, QStringLiteral("my__SLASH__alias"), &def));
        QCOMPARE(def.alias, QStringLiteral("my/alias"));
        // QTEST compares the value with the column of the current row that has the given name.
        QTEST(def.localPath, "localPath");
        QTEST(def.targetPath, "targetPath");
        QTEST(def.paused, "paused");
        QTEST(def.ignoreHiddenFiles, "ignoreHidden");
        QTEST(int(def.virtualFilesMode), "mode");
        QTEST(def.upgradeFromLegacyPlaceholders, "legacy");
        // Checks both directions: the "cloud" row has to log the warning, and the other rows must
        // not. Where the key is not stored, value() gives an invalid variant, which is not equal
        // to "cloud".
        QCOMPARE(log.contains(QStringLiteral("Unknown virtualFilesMode:")),
            stored.value(QStringLiteral("virtualFilesMode")) == QStringLiteral("cloud"));
    }

    // The stored version depends on the mode: 3 for "wincfapi" and 2 for the other two. A change
    // to what save() writes has to be matched here.
    void testDefinitionSave_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("modeName");
        QTest::addColumn<int>("version");
        QTest::newRow("off") << int(Vfs::Off) << "off" << 2;
        QTest::newRow("suffix") << int(Vfs::WithSuffix) << "suffix" << 2;
        QTest::newRow("cloud files") << int(Vfs::WindowsCfApi) << "wincfapi" << 3;
    }

    void testDefinitionSave()
    {
        QFETCH(int, mode);
        QSettings settings(_confDir.filePath(QStringLiteral("save.ini")), QSettings::IniFormat);
        settings.clear();
        // A leftover id from an earlier save. The definition below has none, so save() must remove
        // the key and not merely leave it unwritten.
        settings.setValue(QStringLiteral("navigationPaneClsid"), QUuid::createUuid());

        FolderDefinition def;
        def.localPath = QStringLiteral("/s/");
        def.targetPath = QStringLiteral("/t");
        def.virtualFilesMode = Vfs::Mode(mode);
        // No group has been opened, so save() writes its keys at the top level of the file, where
        // the checks below read them.
        FolderDefinition::save(settings, def);
        QTEST(settings.value(QStringLiteral("virtualFilesMode")).toString(), "modeName");
        QTEST(settings.value(QStringLiteral("version")).toInt(), "version");
        QVERIFY(!settings.contains(QStringLiteral("navigationPaneClsid")));

        // The same definition saved again, now with an id: the key that was just removed has to
        // come back with this value.
        def.navigationPaneClsid = QUuid::createUuid();
        FolderDefinition::save(settings, def);
        QCOMPARE(settings.value(QStringLiteral("navigationPaneClsid")).toUuid(), def.navigationPaneClsid);

        // The round trip through load(). The alias "x" matches no group in the file and the values
        // are still found, since load() reads the group that is open, here the top level.
        FolderDefinition back;
        FolderDefinition::load(settings, QStringLiteral("x"), &back);
        QCOMPARE(int(back.virtualFilesMode), mode);
        QCOMPARE(back.targetPath, def.targetPath);
    }

    // A folder lives in exactly one group; switching virtual files on moves it.
    void testSettingsGroups()
    {
        FolderFixture f;
        QVERIFY(f.start());
        Folder &folder = f.make();
        // Names the groups that hold an entry for folder 0. A new QSettings is made for each call
        // so that the answer reflects what is stored now. An entry left behind in a second group
        // makes the list longer and fails the comparison.
        auto groupsHolding = [&] {
            QSettings settings(settingsFile(), QSettings::IniFormat);
            QStringList groups;
            // The order of the names here is the order of the result, so the comparisons need no
            // sorting.
            for (const auto *group : { "Folders", "Multifolders", "FoldersWithPlaceholders" }) {
                if (settings.contains(f.accountGroup() + QStringLiteral("%1/0/localPath").arg(QLatin1String(group))))
                    groups.append(QLatin1String(group));
            }
            return groups;
        };
        folder.saveToSettings();
        QCOMPARE(groupsHolding(), QStringList { QStringLiteral("Folders") });

        // The same folder entry with virtual files on. Saving it must write the new group and also
        // clear "Folders", and the comparison with a list of one checks both.
        FolderDefinition placeholders = f.definition();
        placeholders.virtualFilesMode = Vfs::WithSuffix;
        f.make(placeholders, std::make_unique<MemoryVfs>()).saveToSettings();
        QCOMPARE(groupsHolding(), QStringList { QStringLiteral("FoldersWithPlaceholders") });

        // The folder is not told where its entry lies; the empty list shows that no group is left
        // with one.
        f.folder->removeSettingsEntries();
        QCOMPARE(groupsHolding(), QStringList());
    }

    // The second folder on a local path goes to "Multifolders"; the first stays in "Folders".
    void testSharedLocalPath()
    {
        FolderFixture f;
        QVERIFY(f.start());
        // With the scheduler off, the two added folders start no run of their own and only their
        // settings are at stake.
        f.folderMan->setSyncEnabled(false);
        // Writing the file also gives the server a directory "sub", which the second folder takes
        // as its target.
        QVERIFY(f.server.writeFile(QStringLiteral("alice/sub/x.txt"), "x"));
        // The two definitions come from the same fixture and so share the local path. They differ
        // in alias and, below, in target.
        Folder *first = f.add(f.definition(QStringLiteral("0")));
        FolderDefinition second = f.definition(QStringLiteral("1"));
        second.targetPath = QStringLiteral("/sub");
        Folder *other = f.add(second);
        QVERIFY(first && other);
        first->saveToSettings();
        QSettings settings(settingsFile(), QSettings::IniFormat);
        QVERIFY(settings.contains(f.accountGroup() + QStringLiteral("Folders/0/localPath")));
        // The alias is read from the folder that was added, not assumed to be the "1" that was
        // asked for. The next check makes sure the entry is not in "Folders" as well.
        QVERIFY(settings.contains(f.accountGroup() + QStringLiteral("Multifolders/%1/localPath").arg(other->alias())));
        QVERIFY(!settings.contains(f.accountGroup() + QStringLiteral("Folders/%1/localPath").arg(other->alias())));

        // The preference only takes effect with the next save, which writes the entry to "Folders"
        // and removes it from "Multifolders".
        other->setPreferFoldersGroup(true);
        other->saveToSettings();
        // This QSettings object has been open since the first checks and has to take in the stored
        // changes before it is asked again. testSettingsGroups() gets the same by opening a new
        // object each time.
        settings.sync();
        QVERIFY(settings.contains(f.accountGroup() + QStringLiteral("Folders/%1/localPath").arg(other->alias())));
        QVERIFY(!settings.contains(f.accountGroup() + QStringLiteral("Multifolders/%1/localPath").arg(other->alias())));
    }

    // A folder of the old placeholder key is stored at once; without the Cloud Files plug-in
    // it keeps the suffix mode.
    void testLegacyPlaceholdersAreStored()
    {
        FolderFixture f;
        QVERIFY(f.start());
        FolderDefinition def = f.definition();
        def.virtualFilesMode = Vfs::WithSuffix;
        // Set by hand here; in use it comes from FolderDefinition::load() when the old
        // "usePlaceholders" key is found.
        def.upgradeFromLegacyPlaceholders = true;
        Folder &folder = f.make(def, std::make_unique<MemoryVfs>());
        // The expected mode follows what is installed where the test runs, so the test holds with
        // the plug-in and without it.
        QCOMPARE(folder.definition().virtualFilesMode,
            isVfsPluginAvailable(Vfs::WindowsCfApi) ? Vfs::WindowsCfApi : Vfs::WithSuffix);
        // The test does not call saveToSettings(), so the entry read here has to come from setting
        // up the folder itself.
        QSettings settings(settingsFile(), QSettings::IniFormat);
        QCOMPARE(
            settings.value(f.accountGroup() + QStringLiteral("FoldersWithPlaceholders/0/virtualFilesMode")).toString(),
            Vfs::modeToString(folder.definition().virtualFilesMode));
    }

    void testPathAccessors()
    {
        FolderFixture f;
        QVERIFY(f.start());
        FolderDefinition def = f.definition();
        def.targetPath = QStringLiteral("/Photos/2024");
        Folder &folder = f.make(def);
        // The temporary directory may be reached through a symbolic link. The folder reports the
        // resolved path, so the expected values have to be built from the resolved path too.
        const QString canonical = QFileInfo(f.localDir.path()).canonicalFilePath();
        // path() ends in a slash and cleanPath() does not. Code that joins a name to path() relies
        // on that, as several tests below do.
        QCOMPARE(folder.path(), canonical + QLatin1Char('/'));
        QCOMPARE(folder.cleanPath(), canonical);
        QCOMPARE(folder.remotePathTrailingSlash(), QStringLiteral("/Photos/2024/"));
        // The form shown to the user drops the leading slash. For the target "/" nothing would be
        // left, so the application's name is shown instead, which the last check of this test
        // covers.
        QCOMPARE(folder.shortRemotePathForDisplay(), QStringLiteral("Photos/2024"));
        QCOMPARE(folder.filePath(QStringLiteral("a/b.txt")), canonical + QStringLiteral("/a/b.txt"));
        // The target is appended to the DAV root of the user's files, here that of "alice",
        // without a doubled or a trailing slash.
        QCOMPARE(folder.remoteUrl().path(), QStringLiteral("/remote.php/dav/files/alice/Photos/2024"));

        def.targetPath = QStringLiteral("/");
        QCOMPARE(f.make(def).shortRemotePathForDisplay(), Theme::instance()->appNameGUI());
    }

    void testBrokenLocalPath_data()
    {
        // Tells the test what to put at the local path: nothing, or a plain file. "%1" in the
        // message is filled with that path later, as it is only known once the fixture exists.
        QTest::addColumn<QString>("make");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << ""
                                 << "Please choose a different location. The folder %1 doesn't exist.";
        QTest::newRow("a file") << "file"
                                << "Please choose a different location. %1 isn't a valid folder.";
    }

    void testBrokenLocalPath()
    {
        QFETCH(QString, make);
        QFETCH(QString, message);
        FolderFixture f;
        QVERIFY(f.start());
        // Nothing has been created at this path yet, so the "missing" row needs no preparation.
        const QString where = f.local(QStringLiteral("place"));
        if (make == QLatin1String("file"))
            QVERIFY(TestFiles::writeFile(where));
        FolderDefinition def = f.definition();
        // The path is set as it is, without prepareLocalPath() and its trailing slash, so that the
        // message is expected to quote just this string.
        def.localPath = where;
        Folder &folder = f.make(def);
        // The error is there as soon as the folder is made, with no run started. The list of
        // errors must hold this one message and no other.
        QCOMPARE(folder.syncResult().status(), SyncResult::SetupError);
        QCOMPARE(folder.syncResult().errorStrings(), QStringList { message.arg(where) });
        QVERIFY(!folder.canSync());
    }

    void testWatcherOnlyForAnExistingDirectory()
    {
        FolderFixture f;
        QVERIFY(f.start());
        FolderDefinition def = f.definition();
        // prepareLocalPath() works on the text of the path, so it can be used before the directory
        // exists.
        def.localPath = FolderDefinition::prepareLocalPath(f.local(QStringLiteral("later")));
        Folder &folder = f.make(def);
        // Asking for a watcher while the directory is missing must do nothing and must not spoil a
        // later attempt: the same call succeeds once the directory has been made.
        folder.ensureFolderWatcher();
        QVERIFY(!folder.folderWatcher());
        QVERIFY(QDir().mkpath(f.local(QStringLiteral("later"))));
        folder.ensureFolderWatcher();
        QVERIFY(folder.folderWatcher());
    }

    void testPauseSignalsOnce()
    {
        FolderFixture f;
        QVERIFY(f.start());
        Folder &folder = f.make();
        QVERIFY(folder.canSync());
        // The spies are set up after the folder is made, so signals sent while it was being built
        // are not counted.
        QSignalSpy paused(&folder, &Folder::syncPausedChanged);
        QSignalSpy state(&folder, &Folder::syncStateChange);
        QSignalSpy canSync(&folder, &Folder::canSyncChanged);
        folder.setSyncPaused(true);
        // Repeats the value already set. Each of the three signals must have come once, from the
        // first call; a second round would show as a count of 2.
        folder.setSyncPaused(true);
        QCOMPARE(paused.size(), 1);
        QCOMPARE(state.size(), 1);
        QCOMPARE(canSync.size(), 1);
        QCOMPARE(folder.syncResult().status(), SyncResult::Paused);
        QVERIFY(!folder.canSync());
        // Pausing is stored at once: the test makes no call to save the folder before it reads the
        // file.
        QSettings settings(settingsFile(), QSettings::IniFormat);
        QVERIFY(settings.value(f.accountGroup() + QStringLiteral("Folders/0/paused")).toBool());
    }

    // The terms of service hold a folder while they wait for signing, and never lift a pause
    // the user chose.
    void testTermsOfServiceKeepTheUsersPause_data()
    {
        QTest::addColumn<bool>("userPaused");
        QTest::newRow("running folder") << false;
        QTest::newRow("paused by the user") << true;
    }

    void testTermsOfServiceKeepTheUsersPause()
    {
        QFETCH(bool, userPaused);
        FolderFixture f;
        QVERIFY(f.start());
        Folder &folder = f.make();
        // For the row with false this changes nothing, as a new folder is not paused.
        folder.setSyncPaused(userPaused);

        // The signal is emitted by hand in place of a server that asks for a signature. canSync()
        // must turn false while syncPaused() keeps the user's value, so the hold has to be kept
        // apart from the pause.
        emit f.state->termsOfServiceChanged(f.server.account, AccountState::NeedToSignTermsOfService);
        QVERIFY(!folder.canSync());
        QCOMPARE(folder.syncPaused(), userPaused);

        emit f.state->termsOfServiceChanged(f.server.account, AccountState::Connected);
        QCOMPARE(folder.syncPaused(), userPaused);
        // Once the terms are signed, a folder the user had paused still cannot sync, and the other
        // one can again.
        QCOMPARE(folder.canSync(), !userPaused);
        QSettings settings(settingsFile(), QSettings::IniFormat);
        // The default of false covers a folder whose pause never changed, for which the key may
        // not have been written.
        QCOMPARE(settings.value(f.accountGroup() + QStringLiteral("Folders/0/paused"), false).toBool(), userPaused);
    }

    void testSelectiveSyncEdits()
    {
        FolderFixture f;
        QVERIFY(f.start());
        Folder &folder = f.make();
        SyncJournalDb &journal = folder.journalDb();
        // Sorted, because the tests are about which entries the journal holds and not about their
        // order.
        auto list = [&journal](SyncJournalDb::SelectiveSyncListType type) {
            bool ok = false;
            QStringList entries = journal.getSelectiveSyncList(type, &ok);
            entries.sort();
            return entries;
        };
        // Both spellings are stored as "A/", and the second call adds a second entry instead of
        // merging them. Removing "A" further down therefore has to take out both.
        folder.appendPathToSelectiveSyncList(QStringLiteral("A"), SyncJournalDb::SelectiveSyncBlackList);
        folder.appendPathToSelectiveSyncList(QStringLiteral("A/"), SyncJournalDb::SelectiveSyncBlackList);
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), (QStringList { "A/", "A/" }));
        folder.removePathFromSelectiveSyncList(QStringLiteral("A"), SyncJournalDb::SelectiveSyncBlackList);
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList());

        // Sets up an entry that stands in two other lists: the white list through the folder, the
        // undecided list directly in the journal.
        folder.whitelistPath(QStringLiteral("Photos"));
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, { QStringLiteral("Photos/") });
        folder.appendPathToSelectiveSyncList(QStringLiteral("/Photos"), SyncJournalDb::SelectiveSyncBlackList);
        // After this the path must be in the black list alone. The leading slash of "/Photos" is
        // dropped, so it matches the "Photos/" entries in the other lists.
        folder.takeOverLegacyBlacklistEntry(QStringLiteral("/Photos"));
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList { "Photos/" });
        QCOMPARE(list(SyncJournalDb::SelectiveSyncWhiteList), QStringList());
        QCOMPARE(list(SyncJournalDb::SelectiveSyncUndecidedList), QStringList());

        // "Music" is not in the black list, so there is nothing to take over, and the call must
        // not add it.
        folder.takeOverLegacyBlacklistEntry(QStringLiteral("Music"));
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList { "Photos/" });
    }

    void testLocalDiscoveryChoice_data()
    {
        QTest::addColumn<bool>("singleItem");
        QTest::addColumn<bool>("reliable");
        QTest::addColumn<qint64>("sinceFullScan");
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<Folder::LocalDiscovery>("choice");
        using D = Folder::LocalDiscovery;
        // Times here are in milliseconds. A value of -1 means that no full scan has been made when
        // it stands in "sinceFullScan", and that no periodic scan is wanted when it stands in
        // "interval".
        const qint64 hour = 3600000;
        QTest::newRow("single item") << true << false << qint64(-1) << hour << D::SingleItem;
        // The request for a single item wins even where the other values would allow reading from
        // the journal.
        QTest::newRow("single item beats a recent scan") << true << true << qint64(10) << hour << D::SingleItem;
        QTest::newRow("reliable, recent scan") << false << true << qint64(10) << hour << D::JournalAndReportedPaths;
        QTest::newRow("reliable, no scan yet") << false << true << qint64(-1) << hour << D::FullScan;
        QTest::newRow("unreliable watcher") << false << false << qint64(10) << hour << D::FullScan;
        // The limit itself still counts as recent: 3600000 of 3600000 reads the journal, and
        // 3600001 in the next row asks for a full scan.
        QTest::newRow("interval reached") << false << true << hour << hour << D::JournalAndReportedPaths;
        QTest::newRow("interval passed") << false << true << hour + 1 << hour << D::FullScan;
        QTest::newRow("no periodic scan") << false << true << 100 * hour << qint64(-1) << D::JournalAndReportedPaths;
    }

    void testLocalDiscoveryChoice()
    {
        QFETCH(bool, singleItem);
        QFETCH(bool, reliable);
        QFETCH(qint64, sinceFullScan);
        QFETCH(qint64, interval);
        // The choice is a static function of four values, so the rows need neither a folder nor a
        // server nor a clock. testLocalDiscoveryAcrossRuns() checks the same rules on real runs.
        QTEST(Folder::chooseLocalDiscovery(singleItem, reliable, sinceFullScan, interval), "choice");
    }

    // With a reliable watcher after a full scan, runs read the journal and the reported paths;
    // a forced full scan reads everything again, and only a successful one restarts the clock.
    void testLocalDiscoveryAcrossRuns()
    {
        FolderFixture f;
        QVERIFY(f.start());
        // Keeps watcher reports from starting a run in between. Only the calls of f.sync() run the
        // folder, so each style read below belongs to a known run.
        f.folderMan->setSyncEnabled(false);
        QVERIFY(f.server.writeFile(QStringLiteral("alice/a.txt"), "a"));
        Folder &folder = *f.add(f.definition());
        // Without a watcher that can be relied on, each run would be a full scan, and the second
        // one below would never read from the journal.
        folder.ensureFolderWatcher();
        QVERIFY(folder.folderWatcher());
        // FilesystemOnly is the full scan; DatabaseAndFilesystem reads the journal and the
        // reported paths.
        auto style = [&folder] { return folder.syncEngine().lastLocalDiscoveryStyle(); };

        QVERIFY(f.sync());
        QCOMPARE(style(), LocalDiscoveryStyle::FilesystemOnly);
        QVERIFY(f.sync());
        QCOMPARE(style(), LocalDiscoveryStyle::DatabaseAndFilesystem);

        // Forces the next run to scan everything although the last full scan was only a moment
        // ago.
        folder.slotNextSyncFullLocalDiscovery();
        // Gives the run an item to fail on. With nothing to do, the scripted error would never be
        // used and the run would end well.
        QVERIFY(f.server.writeFile(QStringLiteral("alice/b.txt"), "b"));
        scriptOutcome(folder, SyncFileItem::NormalError);
        QVERIFY(f.sync());
        QCOMPARE(style(), LocalDiscoveryStyle::FilesystemOnly);
        QCOMPARE(folder.syncResult().status(), SyncResult::Error);

        // Makes the engine try the failed file again right away instead of holding it back because
        // of its recent error.
        folder.slotWipeErrorBlacklist();
        scriptOutcome(folder, SyncFileItem::Success);
        // No full scan is asked for again. This run still makes one, because the failed run before
        // it did not count as done; only after its success does the last run go back to the
        // journal.
        QVERIFY(f.sync());
        QCOMPARE(style(), LocalDiscoveryStyle::FilesystemOnly);
        QVERIFY(f.sync());
        QCOMPARE(style(), LocalDiscoveryStyle::DatabaseAndFilesystem);
    }

    // The status a run ends with, and whether it counts as failed, by what its items did.
    void testRunStatus_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("silence");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("failed");
        QTest::newRow("clean") << int(SyncFileItem::Success) << false << int(SyncResult::Success) << 0;
        QTest::newRow("error") << int(SyncFileItem::NormalError) << false << int(SyncResult::Error) << 1;
        // Silenced failures become soft errors without text: not synced, but no failed run.
        QTest::newRow("error, silenced") << int(SyncFileItem::NormalError) << true << int(SyncResult::Problem) << 0;
        // Ends with the same status as a silenced error: a problem is shown, but the count of
        // failing runs stays at 0.
        QTest::newRow("soft error") << int(SyncFileItem::SoftError) << false << int(SyncResult::Problem) << 0;
    }

    void testRunStatus()
    {
        QFETCH(int, outcome);
        QFETCH(bool, silence);
        FolderFixture f;
        QVERIFY(f.start());
        // One file on the server gives the run one download, and with it one item for the script
        // to decide on.
        QVERIFY(f.server.writeFile(QStringLiteral("alice/a.txt"), "a"));
        Folder &folder = f.make();
        scriptOutcome(folder, SyncFileItem::Status(outcome));
        QSignalSpy finished(&folder, &Folder::syncFinished);
        folder.startSync();
        // Set after the start and before the event loop runs on, so the flag is in place when this
        // run's item fails.
        folder.setSilenceErrorsUntilNextSync(silence);
        QVERIFY(finished.wait(20000));
        // The status and the count are separate results: a run can end with a problem and still
        // not count as failed.
        QTEST(int(folder.syncResult().status()), "status");
        QTEST(folder.consecutiveFailingSyncs(), "failed");
    }

    // A paused folder's clean run ends Paused without counting as a failure.
    void testPausedRunKeepsTheFailureCount()
    {
        FolderFixture f;
        QVERIFY(f.start());
        QVERIFY(f.server.writeFile(QStringLiteral("alice/a.txt"), "a"));
        Folder &folder = f.make();
        // The first run has to fail, so that the count is 1. A count of 0 could not tell "left
        // alone" from "set back".
        scriptOutcome(folder, SyncFileItem::NormalError);
        QVERIFY(f.sync());
        QCOMPARE(folder.consecutiveFailingSyncs(), 1);

        // Pausing does not stop a run; this one ends clean while the folder is paused.
        folder.slotWipeErrorBlacklist();
        scriptOutcome(folder, SyncFileItem::Success);
        QSignalSpy finished(&folder, &Folder::syncFinished);
        folder.markNotYetStarted();
        folder.startSync();
        // The pause comes after the start, when the run is already under way. A paused folder
        // cannot sync, so the other order would not give the case meant here.
        folder.setSyncPaused(true);
        QVERIFY(finished.wait(20000));
        QCOMPARE(folder.syncResult().status(), SyncResult::Paused);
        // Still 1: the paused run neither adds to the count nor clears it, though its item
        // succeeded. The next clean run without a pause sets it to 0.
        QCOMPARE(folder.consecutiveFailingSyncs(), 1);

        folder.setSyncPaused(false);
        QVERIFY(f.sync());
        QCOMPARE(folder.consecutiveFailingSyncs(), 0);
    }

    // The engine asks for an immediate follow-up: the folder queues itself again, at most three
    // times in a row; a run without that request starts the count afresh.
    void testFollowUpRuns()
    {
        const auto savedDelay = SyncEngine::minimumFileAgeForUpload;
        // The value is static and so shared by all folders of the process. It is lowered only
        // while the folder is built and put back right after, so the short delay has to be picked
        // up during construction.
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(100);
        FolderFixture f;
        QVERIFY(f.start());
        f.folderMan->setSyncEnabled(false);
        // An upload each run, which the scripted propagation never finishes for real; uploads
        // do not make the folder check the server's ETag after the run.
        QVERIFY(TestFiles::writeFile(f.local(QStringLiteral("a.txt"))));
        Folder &folder = *f.add(f.definition());
        SyncEngine::minimumFileAgeForUpload = savedDelay;
        // The factory holds this by reference, so changing it later in the test changes what the
        // next run asks for without setting a new factory.
        bool followUp = true;
        folder.syncEngine().setPropagatorFactory(
            [&followUp](AccountPtr account, const QString &local, const QString &remote, SyncJournalDb *journal,
                QSet<QString> &bulk) {
                auto propagator = QSharedPointer<ScriptedPropagator>::create(
                    account, local, remote, journal, bulk, [](const SyncFileItem &) { return SyncFileItem::Success; },
                    false);
                propagator->_anotherSyncNeeded = followUp;
                return propagator;
            });
        LogCapture log(QStringLiteral("quillmere.gui.folder.manager"));
        // Runs the folder once and returns how often it was queued afterwards. A run that fails
        // gives -1, which matches none of the expected counts and so cannot be mistaken for "not
        // queued".
        auto queuedAfterRun = [&] {
            // Drops the lines of the earlier runs, so that only this one is counted.
            log.clear();
            if (!f.sync())
                return -1;
            // The follow-up is queued after a delay and not when the run ends, so the log is read
            // only after a wait well above the 100 ms set above.
            QTest::qWait(400);
            int schedules = 0;
            for (const QString &line : log.messages())
                schedules += line.contains(QLatin1String("Schedule folder 0 to sync!"));
            return schedules;
        };
        // Runs one to three each ask for a follow-up and are queued again, which brings the count
        // to 3. The fourth asks too and raises the count to 4, but is above the limit and queues
        // nothing.
        QCOMPARE(queuedAfterRun(), 1);
        QCOMPARE(queuedAfterRun(), 1);
        QCOMPARE(queuedAfterRun(), 1);
        QCOMPARE(folder.consecutiveFollowUpSyncs(), 3);
        QCOMPARE(queuedAfterRun(), 0);
        QCOMPARE(folder.consecutiveFollowUpSyncs(), 4);
        // A run that asks for nothing sets the count back to 0, so a later series would have its
        // three follow-ups again.
        followUp = false;
        QCOMPARE(queuedAfterRun(), 0);
        QCOMPARE(folder.consecutiveFollowUpSyncs(), 0);
    }

    // Statuses along one run that the user stops: prepared, running, abort requested.
    void testTerminatedRun()
    {
        FolderFixture f;
        QVERIFY(f.start());
        QVERIFY(f.server.writeFile(QStringLiteral("alice/a.txt"), "a"));
        Folder &folder = f.make();
        // Written out here instead of using propagator(), because the last argument differs: true,
        // where the helper passes false. The test needs the run to be still open when it is told
        // to stop.
        folder.syncEngine().setPropagatorFactory([](AccountPtr account, const QString &local, const QString &remote,
                                                     SyncJournalDb *journal, QSet<QString> &bulk) {
            return QSharedPointer<ScriptedPropagator>::create(
                account, local, remote, journal, bulk, [](const SyncFileItem &) { return SyncFileItem::Success; },
                true);
        });
        QSignalSpy finished(&folder, &Folder::syncFinished);
        folder.markNotYetStarted();
        folder.startSync();
        // Compared without waiting: startSync() sets this status before it returns, and the event
        // loop has not run since.
        QCOMPARE(folder.syncResult().status(), SyncResult::SyncPrepare);
        QVERIFY(waitUntil([&] { return folder.syncResult().status() == SyncResult::SyncRunning; }));
        // The running status alone is not enough. The test also waits for the propagator, so that
        // the stop reaches a run that is carrying out its items.
        QVERIFY(waitUntil([&] { return !folder.syncEngine().getPropagator().isNull(); }));
        folder.slotTerminateSync();
        // The request shows at once, while the end of the run comes later through the event loop,
        // so syncFinished is waited for separately.
        QCOMPARE(folder.syncResult().status(), SyncResult::SyncAbortRequested);
        QVERIFY(finished.wait(10000));
        QVERIFY(!folder.isBusy());
    }

    // Existing files of a folder with virtual files are made placeholders once per journal.
    void testPlaceholdersCorrectedOnce()
    {
        FolderFixture f;
        QVERIFY(f.start());
        FolderDefinition def = f.definition();
        def.virtualFilesMode = Vfs::WithSuffix;
        Folder &folder = f.make(def, std::make_unique<MemoryVfs>());
        // The mark is kept in the folder's journal, and 0 is the default for a key that is not
        // there. The first run sets it to 1, so later runs on the same journal can tell that the
        // step is done.
        QCOMPARE(folder.journalDb().keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), 0);
        QVERIFY(f.sync());
        QCOMPARE(folder.journalDb().keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), 1);
    }

    void testBusyFolderRefusesAStart()
    {
        FolderFixture f;
        QVERIFY(f.start());
        auto vfs = std::make_unique<MemoryVfs>();
        // Taken before the move below, as the unique pointer is empty afterwards. The folder then
        // owns the object, so this pointer is good only while that folder lives.
        MemoryVfs *memory = vfs.get();
        FolderDefinition def = f.definition();
        def.virtualFilesMode = Vfs::WithSuffix;
        Folder &folder = f.make(def, std::move(vfs));
        // A hydration in progress is enough to make the folder busy; no sync run has been started
        // at this point.
        memory->hydrating = true;
        QVERIFY(folder.isBusy());
        QSignalSpy started(&folder, &Folder::syncStarted);
        LogCapture log(QStringLiteral("quillmere.gui.folder"));
        folder.startSync();
        QVERIFY(log.contains(QStringLiteral("ERROR trelm is still running and new sync requested.")));
        // The refused start leaves no trace besides the log line: no signal, and the status stays
        // as it was.
        QCOMPARE(started.size(), 0);
        QCOMPARE(folder.syncResult().status(), SyncResult::NotYetStarted);
    }

    // Conflicts first, then errors; one item gives the singular text, more the plural.
    void testResultNotices_data()
    {
        QTest::addColumn<QStringList>("conflicts");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("notices");
        // Results of a run are posted under this title. The bar is the separator that Notices puts
        // between title and text.
        const QString title = QStringLiteral("Sync Activity|");
        // The number in the text leaves out the file that is named: three conflicts give "c1" and
        // 2 others, and two errors give "e1" and 1 other.
        QTest::newRow("three conflicts") << QStringList { "c1", "c2", "c3" } << QStringList()
                                         << QStringList { title + "c1 has and 2 other file(s) have sync conflicts." };
        QTest::newRow("one conflict") << QStringList {
            "c1"
        } << QStringList() << QStringList { title + "c1 has a sync conflict. Please check the conflict file!" };
        QTest::newRow("one error") << QStringList() << QStringList { "e1" }
                                   << QStringList { title
                                          + "e1 could not be synced due to an error. See the log for details." };
        QTest::newRow("two errors and a conflict")
            << QStringList { "c1" } << QStringList { "e1", "e2" }
            << QStringList { title + "c1 has a sync conflict. Please check the conflict file!",
                   title + "e1 and 1 other file(s) could not be synced due to errors. See the log for details." };
        // The test adds plain.txt to each row. Here it is the only item, and a plain download must
        // not be announced.
        QTest::newRow("downloads only") << QStringList() << QStringList() << QStringList();
    }

    void testResultNotices()
    {
        QFETCH(QStringList, conflicts);
        QFETCH(QStringList, errors);
        FolderFixture f;
        QVERIFY(f.start());
        // The same name on both sides before the first run, with nothing in the journal to say
        // which is newer. The contents differ in length, 11 bytes against 18, so the two files
        // cannot be taken for equal.
        for (const QString &name : conflicts) {
            QVERIFY(f.server.writeFile(QStringLiteral("alice/") + name, "server side"));
            QVERIFY(TestFiles::writeFile(f.local(name), "local side, longer"));
        }
        for (const QString &name : errors)
            QVERIFY(f.server.writeFile(QStringLiteral("alice/") + name, "e"));
        QVERIFY(f.server.writeFile(QStringLiteral("alice/plain.txt"), "p"));
        Folder &folder = f.make();
        // Conflicts are known by the instruction the engine gave them, errors by name. The list is
        // captured by value because the factory is kept by the engine and called later.
        folder.syncEngine().setPropagatorFactory(propagator([errors](const SyncFileItem &item) {
            if (item._instruction == TRELM_INSTRUCTION_CONFLICT)
                return SyncFileItem::Conflict;
            return errors.contains(item._file) ? SyncFileItem::NormalError : SyncFileItem::Success;
        }));
        // Built only now, so that notices from setting up the folder are not in the list.
        Notices notices;
        QVERIFY(f.sync());
        QTEST(notices.texts, "notices");
    }

    // Whether a watcher report for an unchanged file is a change, by pin state and record type:
    // only a file whose hydration matches its pin state and whose placeholder is in sync is not.
    void testSpuriousNotifications_data()
    {
        QTest::addColumn<int>("pin");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("inSync");
        QTest::addColumn<bool>("unlock");
        QTest::addColumn<bool>("changeOnDisk");
        QTest::addColumn<bool>("change");
        // No pin state at all: the test then leaves the file without an entry in the plug-in,
        // which is not the same as PinState::Unspecified.
        const int none = -1;
        QTest::newRow("always local file")
            << int(PinState::AlwaysLocal) << int(ItemTypeFile) << true << false << false << false;
        QTest::newRow("inherited file") << int(PinState::Inherited) << int(ItemTypeFile) << true << false << false
                                        << false;
        // The content is on disk though the pin asks for online only, so there is work left to do
        // and the report has to get through.
        QTest::newRow("online only file")
            << int(PinState::OnlineOnly) << int(ItemTypeFile) << true << false << false << true;
        QTest::newRow("online only, dehydrating")
            << int(PinState::OnlineOnly) << int(ItemTypeVirtualFileDehydration) << true << false << false << true;
        // The matching pair for a file without local content: online only and virtual, so nothing
        // is left to do.
        QTest::newRow("online only virtual file")
            << int(PinState::OnlineOnly) << int(ItemTypeVirtualFile) << true << false << false << false;
        QTest::newRow("always local virtual file")
            << int(PinState::AlwaysLocal) << int(ItemTypeVirtualFile) << true << false << false << true;
        QTest::newRow("always local, downloading")
            << int(PinState::AlwaysLocal) << int(ItemTypeVirtualFileDownload) << true << false << false << true;
        QTest::newRow("unspecified file")
            << int(PinState::Unspecified) << int(ItemTypeFile) << true << false << false << true;
        QTest::newRow("no pin state") << none << int(ItemTypeFile) << true << false << false << true;
        QTest::newRow("placeholder out of sync")
            << int(PinState::AlwaysLocal) << int(ItemTypeFile) << false << false << false << true;
        // The same state as the first row, which is no change. The unlock reason alone makes the
        // report count, even though the file is unchanged.
        QTest::newRow("unlocked") << int(PinState::AlwaysLocal) << int(ItemTypeFile) << true << true << false << true;
        QTest::newRow("changed on disk") << int(PinState::AlwaysLocal) << int(ItemTypeFile) << true << false << true
                                         << true;
    }

    void testSpuriousNotifications()
    {
        QFETCH(int, pin);
        QFETCH(int, type);
        QFETCH(bool, inSync);
        QFETCH(bool, unlock);
        QFETCH(bool, changeOnDisk);
        FolderFixture f;
        QVERIFY(f.start());
        auto vfs = std::make_unique<MemoryVfs>();
        MemoryVfs *memory = vfs.get();
        FolderDefinition def = f.definition();
        def.virtualFilesMode = Vfs::WithSuffix;
        Folder &folder = f.make(def, std::move(vfs));

        const QString file = f.local(QStringLiteral("doc.txt"));
        QVERIFY(TestFiles::writeFile(file, "content"));
        SyncJournalFileRecord record;
        record._path = "doc.txt";
        record._type = ItemType(type);
        // Size and time are taken from the file just written, so the journal agrees with the disk
        // and a report for the file has no change behind it.
        record._fileSize = QFileInfo(file).size();
        record._modtime = QFileInfo(file).lastModified().toSecsSinceEpoch();
        QVERIFY(folder.journalDb().setFileRecord(record));
        // Written after the record was stored. The length goes from 7 to 13 bytes, so the change
        // is seen even if both writes fall into the same second, the precision of the stored time.
        if (changeOnDisk)
            QVERIFY(TestFiles::writeFile(file, "other content"));
        // For the "no pin state" row no entry is made for the file.
        if (pin >= 0)
            memory->pins[QStringLiteral("doc.txt")] = PinState(pin);
        memory->placeholderInSync = inSync;

        QSignalSpy changed(&folder, &Folder::watchedFileChangedExternally);
        // The slot is called directly in place of a real watcher, and the signal is checked right
        // after it without a wait, so the decision has to be made within the call.
        folder.slotWatchedPathChanged(QString(folder.path() + QStringLiteral("doc.txt")),
            unlock ? Folder::ChangeReason::UnLock : Folder::ChangeReason::Other);
        QTEST(!changed.isEmpty(), "change");
    }

    // Reports outside the folder, of excluded names, of the folder itself and of files the
    // engine wrote itself never queue the folder.
    void testIgnoredReports()
    {
        FolderFixture f;
        QVERIFY(f.start());
        auto vfs = std::make_unique<MemoryVfs>();
        MemoryVfs *memory = vfs.get();
        FolderDefinition def = f.definition();
        def.virtualFilesMode = Vfs::WithSuffix;
        Folder &folder = f.make(def, std::move(vfs));
        // The empty path is the root of the folder. Its pin is set to something known, so that a
        // report that overwrites it can be noticed below.
        memory->pins[QString()] = PinState::OnlineOnly;
        QSignalSpy changed(&folder, &Folder::watchedFileChangedExternally);

        // The path starts with the same characters as the folder's but lies next to it: for a
        // folder /x it is /x-other/a.txt. A comparison of prefixes that leaves out the slash would
        // wrongly take it in.
        folder.slotWatchedPathChanged(
            QString(f.localDir.path() + QStringLiteral("-other/a.txt")), Folder::ChangeReason::Other);

        QVERIFY(TestFiles::writeFile(f.local(QStringLiteral("x.part~"))));
        // The pattern has to be in place before the report, since it is matched when the report
        // comes in.
        folder.syncEngine().excludedFiles().addManualExclude(QStringLiteral("*.part~"));
        folder.slotWatchedPathChanged(QString(folder.path() + QStringLiteral("x.part~")), Folder::ChangeReason::Other);
        // The excluded file is not queued but is still marked, so the report is not simply
        // dropped.
        QCOMPARE(memory->pins.value(QStringLiteral("x.part~")), PinState::Excluded);

        // The root is reported after an overflow; its pin state is the whole folder's.
        folder.slotWatchedPathChanged(folder.path(), Folder::ChangeReason::Other);
        // Had the root been handled like any other path, its pin could have been replaced, and
        // with it the state that the items below inherit.
        QCOMPARE(memory->pins.value(QString()), PinState::OnlineOnly);
        // One check for the reports made in this test: none of them may have sent the signal.
        QCOMPARE(changed.size(), 0);
    }

    // A new item inside a blocked folder and a watcher that cannot be trusted are told to the user.
    void testChangeNotices()
    {
        FolderFixture f;
        QVERIFY(f.start());
        Folder &folder = f.make();
        // The entries end in a slash, also the one for a file. The lookup for a reported path has
        // to use the same form.
        folder.journalDb().setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("Blocked/"), QStringLiteral("Blocked/file.txt/") });
        // Both items must be on disk before they are reported, because the text differs between a
        // folder and a file.
        QVERIFY(QDir().mkpath(f.local(QStringLiteral("Blocked"))));
        QVERIFY(TestFiles::writeFile(f.local(QStringLiteral("Blocked/file.txt"))));
        Notices notices;
        folder.slotWatchedPathChanged(QString(folder.path() + QStringLiteral("Blocked")), Folder::ChangeReason::Other);
        folder.slotWatchedPathChanged(
            QString(folder.path() + QStringLiteral("Blocked/file.txt")), Folder::ChangeReason::Other);
        folder.slotWatcherUnreliable(QStringLiteral("The watch table is full."));
        // These notices carry the application's name as title, unlike the results of a run, which
        // come under "Sync Activity".
        const QString app = Theme::instance()->appNameGUI() + QLatin1Char('|');
        // The whole list in order: one notice for each report, with the full local path, and then
        // the one about the watcher, with the reason given to the slot at its end.
        QCOMPARE(notices.texts,
            (QStringList { app
                    + QStringLiteral("The folder %1 was created but was excluded from synchronization "
                                     "previously. Data inside it will not be synchronized.")
                          .arg(folder.path() + QStringLiteral("Blocked")),
                app
                    + QStringLiteral(
                        "The file %1 was created but was excluded from synchronization previously. It will "
                        "not be synchronized.")
                          .arg(folder.path() + QStringLiteral("Blocked/file.txt")),
                app
                    + QStringLiteral(
                        "Changes in synchronized folders could not be tracked reliably.\n\nThis means that "
                        "the synchronization client might not upload local changes immediately and will "
                        "instead only scan for local changes and upload them occasionally (every two hours "
                        "by default).\n\nThe watch table is full.") }));
    }

    // A burst of reports queues the folder once, one upload delay after the first of them.
    void testBurstQueuesOnce()
    {
        const auto savedDelay = SyncEngine::minimumFileAgeForUpload;
        // Has to be in force while the folder is built, and is put back right after, since the
        // value is shared by the whole process.
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(400);
        FolderFixture f;
        QVERIFY(f.start());
        // The queue is not worked off, so the folder stays in it and can be found there at the
        // end.
        f.folderMan->setSyncEnabled(false);
        Folder *folder = f.add(f.definition());
        SyncEngine::minimumFileAgeForUpload = savedDelay;
        QVERIFY(folder);
        LogCapture log(QStringLiteral("quillmere.gui.folder.manager"));
        QSignalSpy queued(f.folderMan.get(), &FolderMan::scheduleQueueChanged);
        QElapsedTimer sinceFirst;
        // Started before the first report, so the time measured can be longer than the folder's
        // own delay but not shorter, apart from the timer's tolerance.
        sinceFirst.start();
        // Ten reports with pauses of 20 ms take a little over 200 ms, so the burst is meant to be
        // over before the 400 ms that began with its first report have run out.
        for (int i = 0; i < 10; ++i) {
            const QString name = QStringLiteral("new%1.txt").arg(i);
            QVERIFY(TestFiles::writeFile(f.local(name)));
            folder->slotWatchedPathChanged(QString(folder->path() + name), Folder::ChangeReason::Other);
            QTest::qWait(20);
        }
        QVERIFY(queued.wait(2000));
        // A coarse timer may fire up to 5 % early, and both clocks count whole milliseconds.
        QVERIFY2(sinceFirst.elapsed() >= 370, qPrintable(QString::number(sinceFirst.elapsed())));
        // Longer than one more delay: if the later reports had started a timer of their own, its
        // queuing would be in the log by now.
        QTest::qWait(600);
        int schedules = 0;
        for (const QString &line : log.messages())
            schedules += line.contains(QLatin1String("Schedule folder 0 to sync!"));
        QCOMPARE(schedules, 1);
        QCOMPARE(f.folderMan->scheduleQueue(), QList<Folder *> { folder });
    }

    // After a run the engine's root etag is known and an equal answer is no change; a new etag
    // is, and so is the first answer of a folder that knows none. None touches the global switch.
    void testEtagCheck()
    {
        FolderFixture f;
        QVERIFY(f.start());
        QVERIFY(f.server.writeFile(QStringLiteral("alice/a.txt"), "a"));
        f.folderMan->setSyncEnabled(false);
        LogCapture log(QStringLiteral("quillmere.gui.folder"));
        // Counts lines, where LogCapture::contains() only says whether there is one. The checks
        // below need to tell one change from several.
        auto count = [&log](const QString &text) {
            int n = 0;
            for (const QString &line : log.messages())
                n += line.contains(text);
            return n;
        };
        // The first run downloads and checks again at its end; the second changes nothing and
        // does not check.
        Folder &folder = *f.add(f.definition());
        QVERIFY(f.sync());
        QVERIFY(log.contains(QStringLiteral("Trying to check")));
        // Lets the answer to the check at the end of the run arrive before the log is cleared.
        // Otherwise its lines could be taken for those of a later step.
        QTest::qWait(1000);
        log.clear();
        QVERIFY(f.sync());
        QTest::qWait(300);
        QVERIFY(!log.contains(QStringLiteral("Trying to check")));
        log.clear();
        folder.slotRunEtagJob();
        QTest::qWait(1000);
        QVERIFY(log.contains(QStringLiteral("Trying to check")));
        // The check was made, as the line above shows, but its answer equals the etag known from
        // the run and so is no change.
        QCOMPARE(count(QStringLiteral("-> CHANGED")), 0);

        // The folder compares the etag of its root, so this new etag on a file inside has to show
        // up there for the check to report a change.
        QVERIFY(f.server.server.setEtag(QStringLiteral("alice/a.txt"), "changed-etag"));
        folder.slotRunEtagJob();
        QVERIFY(waitUntil([&] { return count(QStringLiteral("-> CHANGED")) == 1; }));

        QVERIFY(!f.folderMan->isSyncEnabled());

        // A second fixture whose folder has never been run and so knows no etag to compare with.
        FolderFixture other;
        QVERIFY(other.start());
        other.folderMan->setSyncEnabled(false);
        Folder &fresh = *other.add(other.definition());
        // The capture is by category and not by folder, so the first folder's line has to go
        // before the new count can start from 0.
        log.clear();
        fresh.slotRunEtagJob();
        QVERIFY(waitUntil([&] { return count(QStringLiteral("-> CHANGED")) == 1; }));
        // A change found by the check queues the folder; with the scheduler off it stays in the
        // queue and is not run.
        QCOMPARE(other.folderMan->scheduleQueue(), QList<Folder *> { &fresh });
        QVERIFY(!other.folderMan->isSyncEnabled());
    }

    // The folder queued again between a run's end and its announcement (a watcher report or a
    // follow-up can do that; queuing resets the folder's result): the announcement is still of
    // the run that ended, and its download still makes the folder check the server's ETag.
    void testQueuedBeforeTheEndIsAnnounced()
    {
        FolderFixture f;
        QVERIFY(f.start());
        QVERIFY(f.server.writeFile(QStringLiteral("alice/a.txt"), "a"));
        f.folderMan->setSyncEnabled(false);
        Folder &folder = *f.add(f.definition());
        LogCapture log(QStringLiteral("quillmere.gui.folder"));
        bool queued = false;
        // Runs inside the signal that reports the final status, before syncFinished is sent, and
        // so puts the queuing exactly into that gap. The flag keeps it to one time, because
        // queuing changes the folder's status and may bring the handler up again.
        connect(&folder, &Folder::syncStateChange, &folder, [&] {
            if (!queued && folder.syncResult().status() == SyncResult::Success) {
                queued = true;
                f.folderMan->scheduleFolder(&folder);
            }
        });
        QSignalSpy finished(&folder, &Folder::syncFinished);
        folder.markNotYetStarted();
        folder.startSync();
        QVERIFY(finished.wait(20000));
        QVERIFY(queued);
        QCOMPARE(f.folderMan->scheduleQueue(), QList<Folder *> { &folder });
        // The folder's own result has already been reset for the next run, so it can no longer
        // tell how the last one ended.
        QCOMPARE(folder.syncResult().status(), SyncResult::NotYetStarted);
        // Taken from the signal's argument, which the spy keeps, and not from the folder. It must
        // still hold the status and the first new item of the run that ended.
        const SyncResult announced = finished.first().first().value<SyncResult>();
        QCOMPARE(announced.status(), SyncResult::Success);
        QVERIFY(announced.firstItemNew());
        QCOMPARE(announced.firstItemNew()->_file, QStringLiteral("a.txt"));
        QVERIFY(log.contains(QStringLiteral("Trying to check")));
    }

    // Only the lock's owner unlocks, and a later result of the account's lock jobs answers
    // only the request in flight.
    void testOfficeLocks()
    {
        FolderFixture f;
        QVERIFY(f.start());
        // Locking is set directly on the account here. testOfficeLockFromTheWatcher() lets the
        // account learn it from the server instead.
        f.server.account->setCapabilities(
            { { QStringLiteral("files"), QVariantMap { { QStringLiteral("locking"), QStringLiteral("1.0") } } } });
        for (const QString &name : { QStringLiteral("mine.odt"), QStringLiteral("theirs.odt") }) {
            QVERIFY(f.server.writeFile(QStringLiteral("alice/") + name, "office"));
        }
        // Nothing the answers queue starts: the queue shows each answer.
        f.folderMan->setSyncEnabled(false);
        Folder &folder = f.make();
        // Brings both files into the journal; lockRecord below only changes records that exist.
        QVERIFY(f.sync());

        // Writes a lock into the journal as if the server had reported it. A QVERIFY that fails in
        // here leaves only the lambda: the test is marked as failed but goes on.
        auto lockRecord = [&folder](const QByteArray &path, const QString &owner) {
            SyncJournalFileRecord record;
            QVERIFY(folder.journalDb().getFileRecord(path, &record));
            record._lockstate._locked = true;
            record._lockstate._lockOwnerId = owner;
            record._lockstate._lockOwnerType = int(SyncFileItem::LockOwnerType::TokenLock);
            QVERIFY(folder.journalDb().setFileRecord(record));
        };
        lockRecord("mine.odt", QStringLiteral("alice"));
        lockRecord("theirs.odt", QStringLiteral("bob"));
        // Forgets the requests of the sync run, so that what is counted next comes from the
        // released locks.
        f.server.server.clearRequests();
        folder.slotFilesLockReleased(
            { folder.path() + QStringLiteral("mine.odt"), folder.path() + QStringLiteral("theirs.odt") });
        QVERIFY(waitUntil([&] {
            for (const auto &request : f.server.server.requests()) {
                if (request.method == "UNLOCK")
                    return true;
            }
            return false;
        }));
        // The first UNLOCK has been seen. This leaves time for a second one, for the file locked
        // by "bob", which would be wrong.
        QTest::qWait(300);
        QStringList unlocked;
        for (const auto &request : f.server.server.requests()) {
            if (request.method == "UNLOCK")
                unlocked.append(QString::fromUtf8(request.target));
        }
        QCOMPARE(unlocked.size(), 1);
        QVERIFY(unlocked.first().endsWith(QLatin1String("/mine.odt")));

        // Two lock requests at once: each success of the account answers one handler at most.
        for (const QByteArray &path : { QByteArray("mine.odt"), QByteArray("theirs.odt") }) {
            // Clears the lock written above, so that both files go into the next part as not
            // locked by anyone.
            SyncJournalFileRecord record;
            QVERIFY(folder.journalDb().getFileRecord(path, &record));
            record._lockstate = {};
            QVERIFY(folder.journalDb().setFileRecord(record));
        }
        // The folder may still be at work on the unlock, so the next part begins only once it is
        // idle.
        QVERIFY(waitUntil([&] { return !folder.isBusy(); }));
        LogCapture log(QStringLiteral("quillmere.gui.folder.manager"));
        folder.slotLockedFilesFound(
            { folder.path() + QStringLiteral("mine.odt"), folder.path() + QStringLiteral("theirs.odt") });
        // Each answered success queues the folder.
        auto answered = [&log] {
            int count = 0;
            for (const QString &line : log.messages())
                count += line.contains(QLatin1String("Schedule folder 0 to sync!"));
            return count;
        };
        QVERIFY(waitUntil([&] { return answered() >= 1; }));
        QTest::qWait(500);
        // A success sent by hand, not the answer to a request of this folder. The earlier answers
        // have had their half second, and the count must not rise because of this one.
        emit f.server.account->lockFileSuccess();
        QCOMPARE(answered(), 1);
    }

    // Another program opens an office file and closes it again: the folder's own watcher sees
    // the lock file come and go, and the folder locks the file on the server and unlocks it.
    void testOfficeLockFromTheWatcher()
    {
        FolderFixture f;
        QVERIFY(f.start());
        QVERIFY(f.server.writeFile(QStringLiteral("alice/doc.odt"), "office"));
        f.folderMan->setSyncEnabled(false);
        Folder &folder = *f.add(f.definition());
        QVERIFY(f.sync());
        QVERIFY(QFileInfo::exists(f.local(QStringLiteral("doc.odt"))));

        // The server announces file locking; the account learns it from a connection check.
        QJsonObject files = TestServer::defaultCapabilities().value(QStringLiteral("files")).toObject();
        // Begins from the server's default capabilities and adds one value, so the rest of what
        // the client expects stays in place. Nested JSON objects are copies, so the changed
        // "files" object has to be put back into the outer one.
        files.insert(QStringLiteral("locking"), QStringLiteral("1.0"));
        QJsonObject capabilities = TestServer::defaultCapabilities();
        capabilities.insert(QStringLiteral("files"), files);
        f.server.server.setCapabilities(capabilities);
        auto *validator = new ConnectionValidator(f.state, {});
        // Set up before the check is started, so its result cannot be missed.
        QSignalSpy checked(validator, &ConnectionValidator::connectionResult);
        validator->checkServerAndAuth();
        QVERIFY(checked.wait(20000));
        QVERIFY(f.server.account->capabilities().filesLockAvailable());
        // The watch is armed once the self-test file is there.
        QVERIFY(waitUntil([&] { return QFileInfo::exists(f.local(QStringLiteral(".quillmeresync.log"))); }, 10000));

        // Leaves out the requests of the sync and of the connection check, so the order compared
        // at the end holds only what the lock file causes.
        f.server.server.clearRequests();
        // The name holds the document's own: doc.odt between ".~lock." and "#". That is how the
        // folder finds out which file is open.
        const QString lockFile = f.local(QStringLiteral(".~lock.doc.odt#"));
        // A separate process makes the file, so the change comes from outside the program. The
        // path is handed over as "$1" and needs no quoting of its own; the "sh" before it only
        // fills "$0".
        QCOMPARE(QProcess::execute(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("touch \"$1\""),
                                                              QStringLiteral("sh"), lockFile }),
            0);
        QVERIFY(waitUntil([&] { return requestsTo(f.server.server, "LOCK").size() == 1; }, 10000));
        // Waits for the lock to be in the journal before the lock file is removed. Unlocking
        // depends on the owner recorded there, so going on at the LOCK request alone could leave
        // nothing to unlock.
        QVERIFY(waitUntil(
            [&] {
                SyncJournalFileRecord record;
                return folder.journalDb().getFileRecord(QByteArrayLiteral("doc.odt"), &record)
                    && record._lockstate._locked;
            },
            10000));

        QCOMPARE(QProcess::execute(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("rm \"$1\""),
                                                              QStringLiteral("sh"), lockFile }),
            0);
        QVERIFY(waitUntil([&] { return requestsTo(f.server.server, "UNLOCK").size() == 1; }, 10000));
        // The answer is in the journal before the folder goes.
        QVERIFY(waitUntil(
            [&] {
                SyncJournalFileRecord record;
                return folder.journalDb().getFileRecord(QByteArrayLiteral("doc.odt"), &record)
                    && !record._lockstate._locked;
            },
            10000));
        // Collects both methods in the order they reached the server. The comparison also shows
        // that there was one of each, and that both went to the document and not to its lock file.
        QStringList order;
        for (const auto &request : f.server.server.requests()) {
            if (request.method == "LOCK" || request.method == "UNLOCK")
                order.append(QString::fromUtf8(request.method + ' ' + request.target));
        }
        const QString target = QStringLiteral(" /remote.php/dav/files/alice/doc.odt");
        QCOMPARE(order, (QStringList { QStringLiteral("LOCK") + target, QStringLiteral("UNLOCK") + target }));
    }

    // The folder is removed while its LOCK still waits for the server's answer: the late answer
    // writes into no journal, brings none back into the kept local folder and leaves the file
    // writable, though the lock it reports is another user's.
    void testRemovedWhileALockIsOut()
    {
        FolderFixture f;
        QVERIFY(f.start());
        f.server.account->setCapabilities(
            { { QStringLiteral("files"), QVariantMap { { QStringLiteral("locking"), QStringLiteral("1.0") } } } });
        QVERIFY(f.server.writeFile(QStringLiteral("alice/doc.odt"), "office"));
        f.folderMan->setSyncEnabled(false);
        Folder *folder = f.add(f.definition());
        QVERIFY(f.sync());
        // Kept as a string, since the folder cannot be asked for it once it has been removed.
        const QString journalPath = folder->journalDb().databaseFilePath();
        QVERIFY(QFileInfo::exists(journalPath));

        // With the file already locked by another user, the server refuses the LOCK and its answer
        // carries this lock.
        ServerLock lock;
        lock.owner = QStringLiteral("bob");
        lock.ownerDisplayName = QStringLiteral("Bob");
        lock.token = QStringLiteral("bobs-token");
        QVERIFY(f.server.server.setLock(QStringLiteral("alice/doc.odt"), lock));
        ScriptedReply slow;
        slow.method = "LOCK";
        slow.path = QStringLiteral("/remote.php/dav/files/alice/doc.odt");
        // Holds the answer back long enough for the folder to be removed while the request is
        // still out.
        slow.delayMs = 300;
        f.server.server.addScriptedReply(slow);
        // The spy listens to the account and not to the folder, because the account is still there
        // when the late answer comes.
        QSignalSpy failed(f.server.account.data(), &Account::lockFileError);
        folder->slotLockedFilesFound({ folder->path() + QStringLiteral("doc.odt") });
        // Follows the request with no event loop in between, so the answer cannot have been
        // handled yet.
        f.folderMan->removeFolder(folder);
        // The folder was taken away behind the fixture's back, so its pointer is cleared to keep
        // it from being used.
        f.current = nullptr;

        QVERIFY(failed.wait(10000));
        // The 423 path, where the reply's lock would be written.
        QVERIFY2(failed.first().first().toString().contains(QLatin1String("is already locked by")),
            qPrintable(failed.first().first().toString()));
        // One request only: the refused lock is not tried again.
        QCOMPARE(requestsTo(f.server.server, "LOCK").size(), 1);
        QVERIFY(!QFileInfo::exists(journalPath));
        // A lock held by another user would normally be a reason to write-protect the local copy.
        // With the folder gone, nobody would ever lift that again.
        QVERIFY(QFileInfo(f.local(QStringLiteral("doc.odt"))).permissions().testFlag(QFileDevice::WriteOwner));
    }

    // The account's start request goes through the registry's queue like any other run, and
    // the run it asks for reads the whole local tree.
    void testAccountStartGoesThroughTheQueue()
    {
        FolderFixture f;
        QVERIFY(f.start());
        Folder &folder = f.make();
        QSignalSpy started(&folder, &Folder::syncStarted);
        emit f.server.account->wantsFoldersSynced();
        // The folder is in the queue as soon as the signal returns, and no run has begun; starting
        // is left to the scheduler.
        QCOMPARE(f.folderMan->scheduleQueue(), QList<Folder *> { &folder });
        QCOMPARE(started.size(), 0);
        // Well inside the scheduler's pause of 100 ms: a direct start would have been seen by now.
        QTest::qWait(20);
        QCOMPARE(started.size(), 0);
        QVERIFY(!folder.isBusy());
    }

private:
    // Makes a factory that builds a new propagator for each run. The outcome is copied into it,
    // since the engine keeps the factory and calls it long after this function has returned.
    static SyncEngine::PropagatorFactory propagator(ScriptedPropagator::Outcome outcome)
    {
        return [outcome](AccountPtr account, const QString &local, const QString &remote, SyncJournalDb *journal,
                   QSet<QString> &bulk) {
            return QSharedPointer<ScriptedPropagator>::create(account, local, remote, journal, bulk, outcome, false);
        };
    }

    // Gives each item of the folder's coming runs the same status. It holds until another factory
    // is set, so tests that need a different result call it again between two runs.
    static void scriptOutcome(Folder &folder, SyncFileItem::Status status)
    {
        folder.syncEngine().setPropagatorFactory(propagator([status](const SyncFileItem &) { return status; }));
    }
};

// Supplies main() with the application object and runs the slots. The class with Q_OBJECT is
// declared in a source file and not in a header, so its generated meta-object code has to be
// included below.
QTEST_MAIN(TestFolder)
#include "tst_folder.moc"
