// What a sync folder asks and answers outside its plain runs: the mass-deletion question and
// the big-folder notices, switching virtual files and their hydration, the download error
// dialog, and the clean-ups before removal.

#include "askhook.h"
#include "configfile.h"
#include "folderfixture.h"
#include "logcapture.h"
#include "logger.h"
#include "memoryvfs.h"
#include "screenshot.h"
#include "syncjournalfilerecord.h"
#include "testfiles.h"
#include "folders/vfsdownloaderrordialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// Runs the action and returns the text of each guiLog notice emitted meanwhile, dropping the first
// argument. The connection is bound to receiver, a local declared after texts, so it is gone
// before the list that the lambda fills is destroyed, and later notices are not seen.
QStringList guiNotices(const std::function<void()> &action)
{
    QStringList texts;
    QObject receiver;
    QObject::connect(Logger::instance(), &Logger::guiLog, &receiver,
        [&texts](const QString &, const QString &text) { texts.append(text); });
    action();
    return texts;
}

// Sorted, so that a comparison with an expected list does not depend on the order in which the
// journal returns the entries.
QStringList selectiveList(Folder &folder, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    QStringList list = folder.journalDb().getSelectiveSyncList(type, &ok);
    list.sort();
    return list;
}

// A file that cannot be opened and an empty file both give an empty array. The tests therefore
// compare with non-empty contents, where a missing file makes the comparison fail.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The folder opens the dialog itself and hands out no pointer, so it is looked up among the
// top-level windows. The visibility check skips a dialog that was closed and still waits for its
// deletion; with no match the result is null.
VfsDownloadErrorDialog *openDownloadErrorDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<VfsDownloadErrorDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

// Each test builds its own FolderFixture, so folders and server files are not shared. What the
// tests do share is process-wide: the configuration directory, the engine's minimum file age and
// the AskHook handler. _confDir is a member so that the directory outlives all the tests.
class TestFolderPrompts : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;

private slots:
    void initTestCase()
    {
        // Comes before the first ConfigFile, so that standard paths resolve to the test locations
        // and not to the user's own.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
        // testMassDeletion depends on this setting, as it expects to be asked.
        ConfigFile().setPromptDeleteFiles(true);
        // Files written by the test are uploaded at once.
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
    }

    // QtTest calls this after each data row, also when a check ended the test early. The handler
    // of testMassDeletion captures locals by reference, so it must not stay installed once that
    // function has returned.
    void cleanup() { AskHook::setHandler({}); }

    // Restoring keeps every file and brings the deleted side back with the next run; going on
    // deletes what the other side deleted and nothing more.
    void testMassDeletion_data()
    {
        QTest::addColumn<bool>("serverSide");
        QTest::addColumn<bool>("restore");
        // The label names the side that gets the files back: where the server lost them it says
        // "to Server", where the local folder lost them "from Server".
        QTest::addColumn<QString>("restoreText");
        QTest::newRow("server deleted, proceed") << true << false << "Restore Files to Server";
        QTest::newRow("server deleted, restore") << true << true << "Restore Files to Server";
        QTest::newRow("local deleted, proceed") << false << false << "Restore Files from Server";
        QTest::newRow("local deleted, restore") << false << true << "Restore Files from Server";
    }

    // Deletes all three synced files on one side, answers the question through AskHook and then
    // looks at both sides. The handler only records what it sees; the checks come after the run,
    // because QVERIFY returns without a value and cannot be used in a lambda that returns int.
    void testMassDeletion()
    {
        QFETCH(bool, serverSide);
        QFETCH(bool, restore);
        QFETCH(QString, restoreText);
        FolderFixture f;
        QVERIFY(f.start());
        const QStringList names { "a.txt", "b.txt", "c.txt" };
        for (const QString &name : names)
            QVERIFY(f.server.writeFile(QStringLiteral("alice/") + name, name.toUtf8()));
        Folder &folder = f.make();
        // This run puts the three files on both sides, so that a file missing on one side
        // afterwards is a deletion and not a new file on the other.
        QVERIFY(f.sync());
        for (const QString &name : names)
            QCOMPARE(readAll(f.local(name)), name.toUtf8());

        for (const QString &name : names) {
            QVERIFY(
                QFile::remove(serverSide ? f.server.server.localPath(QStringLiteral("alice/") + name) : f.local(name)));
        }
        // A file the server has never seen. It must survive either answer and reach the server,
        // which shows that the answer touches nothing but the deleted names.
        QVERIFY(TestFiles::writeFile(f.local(QStringLiteral("mine.txt")), "mine"));

        QString text;
        QStringList buttons;
        bool pausedWhileAsked = false;
        AskHook::setHandler([&](QDialog &dialog) {
            // The cast relies on the question being a QMessageBox, the only dialog expected during
            // this run.
            auto &box = static_cast<QMessageBox &>(dialog);
            text = box.text();
            pausedWhileAsked = folder.syncPaused();
            QAbstractButton *chosen = nullptr;
            // The button is found by its exact label, so a changed label in the question has to be
            // changed here and in the data rows as well. All labels are collected for the
            // comparison after the run.
            for (QAbstractButton *button : box.buttons()) {
                buttons.append(button->text());
                if (button->text() == (restore ? restoreText : QStringLiteral("Proceed with Deletion")))
                    chosen = button;
            }
            TestHelpers::saveScreenshot(box,
                QStringLiteral("folder-mass-deletion-%1")
                    .arg(serverSide ? QLatin1String("server") : QLatin1String("local")));
            // The answer lies in which button was clicked; the returned code is Accepted for both.
            chosen->click();
            return int(QDialog::Accepted);
        });
        QVERIFY(f.sync());
        // Removed before the second run of the restore rows, so that this handler answers only the
        // question of the first run.
        AskHook::setHandler({});
        // The folder is paused while the question is open and must be running again once it is
        // answered; a folder left paused would not sync any more.
        QVERIFY(pausedWhileAsked);
        QVERIFY(!folder.syncPaused());
        // Sorting makes the check independent of the order of the buttons in the box, and
        // "Proceed" sorts before "Restore". A question asked twice would leave four labels and
        // fail here.
        buttons.sort();
        QCOMPARE(buttons, (QStringList { QStringLiteral("Proceed with Deletion"), restoreText }));
        QVERIFY(text.contains(folder.shortLocalPathForDisplay()));
        QVERIFY(text.startsWith(serverSide ? QLatin1String("A large number of files in the server have been deleted.")
                                           : QLatin1String("A large number of files in your local")));

        if (restore)
            QVERIFY(f.sync());
        for (const QString &name : names) {
            const bool local = QFileInfo::exists(f.local(name));
            const bool remote = QFileInfo::exists(f.server.server.localPath(QStringLiteral("alice/") + name));
            // One expectation serves both answers: after restoring, each name exists on both
            // sides, after proceeding on neither. A file left on just one side fails in either
            // case.
            QCOMPARE(local, restore);
            QCOMPARE(remote, restore);
        }
        QCOMPARE(readAll(f.local(QStringLiteral("mine.txt"))), QByteArray("mine"));
        QCOMPARE(readAll(f.server.server.localPath(QStringLiteral("alice/mine.txt"))), QByteArray("mine"));
    }

    // The engine's signal is emitted by hand, so neither a real folder above the limit nor a sync
    // run is needed. What is tested is the folder's reaction: the notice, the selective sync lists
    // and its own signal.
    void testNewBigFolder()
    {
        FolderFixture f;
        QVERIFY(f.start());
        // The limit is given in megabytes and comes back in the text of the notice.
        ConfigFile().setNewBigFolderSizeLimit(true, 500);
        Folder &folder = f.make();
        QSignalSpy undecided(&folder, &Folder::newBigFolderDiscovered);

        // The path is passed without a trailing slash, yet the lists and the signal carry "Big/".
        // The second call passes "Big/" and must lead to the same entry, not to a second one.
        QStringList notices = guiNotices([&] { emit folder.syncEngine().newBigFolder(QStringLiteral("Big"), false); });
        QCOMPARE(notices,
            QStringList { QStringLiteral("A new folder larger than 500 MB has been added: Big.\n"
                                         "Please go in the settings to select it if you wish to download it.") });
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList { "Big/" });
        // The folder goes on both lists: the blacklist keeps it from being downloaded, the
        // undecided list records that the user has not chosen yet.
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncUndecidedList), QStringList { "Big/" });
        QCOMPARE(undecided.size(), 1);
        QCOMPARE(undecided.first().first().toString(), QStringLiteral("Big/"));

        // Already undecided: the notice again, the signal not.
        notices = guiNotices([&] { emit folder.syncEngine().newBigFolder(QStringLiteral("Big/"), true); });
        // The second argument is true this time, which selects the wording for external storage;
        // that text names neither the folder nor the limit.
        QCOMPARE(notices,
            QStringList { QStringLiteral("A folder from an external storage has been added.\n"
                                         "Please go in the settings to select it if you wish to download it.") });
        QCOMPARE(undecided.size(), 1);
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList { "Big/" });
    }

    void testExistingFolderNowBig_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QString>("consequence");
        QTest::newRow("stopped") << true << "Synchronisation of this folder has been disabled.";
        QTest::newRow("kept") << false << "Synchronisation of this folder can be disabled in the settings window.";
    }

    // The setting decides which list "Grown/" goes to: with stop it is on the blacklist and the
    // whitelist stays empty, without stop it is the other way round. In both cases it is undecided
    // and signalled once.
    void testExistingFolderNowBig()
    {
        QFETCH(bool, stop);
        QFETCH(QString, consequence);
        FolderFixture f;
        QVERIFY(f.start());
        ConfigFile cfg;
        cfg.setNewBigFolderSizeLimit(true, 500);
        cfg.setStopSyncingExistingFoldersOverLimit(stop);
        Folder &folder = f.make();
        QSignalSpy undecided(&folder, &Folder::newBigFolderDiscovered);
        const QStringList notices
            = guiNotices([&] { emit folder.syncEngine().existingFolderNowBig(QStringLiteral("Grown")); });
        QCOMPARE(notices,
            QStringList {
                QStringLiteral("A folder has surpassed the set folder size limit of 500MB: Grown.\n") + consequence });
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList),
            stop ? QStringList { "Grown/" } : QStringList());
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncWhiteList),
            stop ? QStringList() : QStringList { "Grown/" });
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncUndecidedList), QStringList { "Grown/" });
        QCOMPARE(undecided.size(), 1);
    }

    // On: the existing files stay and become placeholders of the suffix plug-in, new server files
    // come as placeholders. Off: the placeholders go and the next run downloads the files.
    void testSwitchVirtualFiles()
    {
        FolderFixture f;
        QVERIFY(f.start());
        // Syncing is switched off in the manager before the folder is added, so that the test
        // decides with f.sync() when a run happens.
        f.folderMan->setSyncEnabled(false);
        QVERIFY(f.server.writeFile(QStringLiteral("alice/a.txt"), "aaa"));
        QVERIFY(f.server.writeFile(QStringLiteral("alice/d/b.txt"), "bbb"));
        Folder &folder = *f.add(f.definition());
        QVERIFY(f.sync());
        QVERIFY(folder.supportsSelectiveSync());

        // Where the suffix plug-in is the only one installed (the Cloud Files one comes first).
        QTemporaryDir plugins;
        const QString suffixPlugin = QStringLiteral("/libveldorasync_vfs_suffix.so");
        // The plug-in is taken from the lib directory next to the one holding the test program, so
        // it has to be built before this test runs.
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib") + suffixPlugin,
            plugins.path() + suffixPlugin));
        // Library paths are global to the application. They are narrowed to the temporary
        // directory just for the call that loads the plug-in and then put back, so that later
        // plug-in lookups find what they need.
        const QStringList libraryPaths = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths({ plugins.path() });
        folder.setVirtualFilesEnabled(true);
        QCoreApplication::setLibraryPaths(libraryPaths);
        QCOMPARE(folder.definition().virtualFilesMode, Vfs::WithSuffix);
        QVERIFY(folder.virtualFilesEnabled());
        QVERIFY(!folder.supportsSelectiveSync());
        {
            // The entry moves between two settings groups: a folder with virtual files is stored
            // under FoldersWithPlaceholders and must be gone from Folders. Switching off later
            // moves it back.
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            QVERIFY(settings.contains(f.accountGroup() + QStringLiteral("FoldersWithPlaceholders/0/localPath")));
            QVERIFY(!settings.contains(f.accountGroup() + QStringLiteral("Folders/0/localPath")));
        }
        QVERIFY(f.server.writeFile(QStringLiteral("alice/new.txt"), "new"));
        QVERIFY(f.sync());
        // Enabling alone does not turn downloaded files into placeholders: their full contents are
        // still there after a run.
        QCOMPARE(readAll(f.local(QStringLiteral("a.txt"))), QByteArray("aaa"));
        QCOMPARE(readAll(f.local(QStringLiteral("d/b.txt"))), QByteArray("bbb"));

        // Online only: the files make room for placeholders.
        const QString suffix = folder.vfs().fileSuffix();
        // The pin state only says what is wanted; the run that follows replaces the files, so
        // a.txt gives way to a.txt plus the suffix.
        folder.setRootPinState(PinState::OnlineOnly);
        QVERIFY(f.sync());
        for (const QString &name : { QStringLiteral("a.txt"), QStringLiteral("d/b.txt"), QStringLiteral("new.txt") }) {
            QVERIFY2(QFileInfo::exists(f.local(name + suffix)), qPrintable(name));
            QVERIFY2(!QFileInfo::exists(f.local(name)), qPrintable(name));
        }

        // Enabling again changes nothing.
        Vfs *suffixVfs = &folder.vfs();
        folder.setVirtualFilesEnabled(true);
        // The same address means that the plug-in instance was kept and not set up a second time.
        QCOMPARE(&folder.vfs(), suffixVfs);

        folder.setVirtualFilesEnabled(false);
        QCOMPARE(folder.definition().virtualFilesMode, Vfs::Off);
        // Checked before the next run, because the placeholders have to be gone when the call
        // returns. Only then does f.sync() download the contents again.
        QVERIFY(!QFileInfo::exists(f.local(QStringLiteral("new.txt") + suffix)));
        QVERIFY(!QFileInfo::exists(f.local(QStringLiteral("a.txt") + suffix)));
        QVERIFY(f.sync());
        QCOMPARE(readAll(f.local(QStringLiteral("new.txt"))), QByteArray("new"));
        QCOMPARE(readAll(f.local(QStringLiteral("a.txt"))), QByteArray("aaa"));
        QCOMPARE(readAll(f.local(QStringLiteral("d/b.txt"))), QByteArray("bbb"));
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        QVERIFY(settings.contains(f.accountGroup() + QStringLiteral("Folders/0/localPath")));
        QVERIFY(!settings.contains(f.accountGroup() + QStringLiteral("FoldersWithPlaceholders/0/localPath")));

        // Disabling a folder without virtual files does nothing.
        Vfs *offVfs = &folder.vfs();
        folder.setVirtualFilesEnabled(false);
        QCOMPARE(&folder.vfs(), offVfs);
    }

    // The root pin state change makes the next run read the whole tree, refused or not.
    void testRootPinStateForcesAFullScan_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("accepted") << false;
        QTest::newRow("refused") << true;
    }

    void testRootPinStateForcesAFullScan()
    {
        QFETCH(bool, refused);
        FolderFixture f;
        QVERIFY(f.start());
        auto vfs = std::make_unique<MemoryVfs>();
        // Ownership moves into the folder below, so a plain pointer is kept to inspect and steer
        // the instance. It must not be used after the folder has dropped it.
        MemoryVfs *memory = vfs.get();
        FolderDefinition def = f.definition();
        def.virtualFilesMode = Vfs::WithSuffix;
        Folder &folder = f.make(def, std::move(vfs));
        folder.ensureFolderWatcher();
        QVERIFY(f.sync());
        // The second run is the one that may rely on the journal for unchanged files. The check
        // after it fixes this starting point; without it, a folder that scans everything each time
        // would pass the final check too.
        QVERIFY(f.sync());
        QCOMPARE(folder.syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryStyle::DatabaseAndFilesystem);
        memory->refusePinStates = refused;
        folder.setRootPinState(PinState::OnlineOnly);
        // The root's pin is stored under an empty path. A refused change stores nothing, so the
        // lookup falls back to Inherited; an accepted one gives OnlineOnly.
        QCOMPARE(
            memory->pins.value(QString(), PinState::Inherited), refused ? PinState::Inherited : PinState::OnlineOnly);
        QVERIFY(f.sync());
        QCOMPARE(folder.syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryStyle::FilesystemOnly);
    }

    // Hydrating a file on request writes to the journal, changes the pin and queues the folder,
    // while the download is left to the next run. No file has to exist on disk, since the records
    // are put into the journal directly.
    void testImplicitHydration()
    {
        FolderFixture f;
        QVERIFY(f.start());
        auto vfs = std::make_unique<MemoryVfs>();
        MemoryVfs *memory = vfs.get();
        FolderDefinition def = f.definition();
        def.virtualFilesMode = Vfs::WithSuffix;
        Folder &folder = f.make(def, std::move(vfs));
        for (const auto &[path, type] : { std::pair { QByteArray("virtual.txt"), ItemTypeVirtualFile },
                 std::pair { QByteArray("full.txt"), ItemTypeFile } }) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = type;
            QVERIFY(folder.journalDb().setFileRecord(record));
        }
        // Starts as OnlineOnly so that the change to Unspecified can be seen afterwards.
        memory->pins[QStringLiteral("virtual.txt")] = PinState::OnlineOnly;

        LogCapture log(QStringLiteral("quillmere.gui.folder"));
        folder.implicitlyHydrateFile(QStringLiteral("full.txt"));
        QVERIFY(log.contains(QStringLiteral("The file is not virtual")));
        // A file that is already full leads to a log line and nothing more, so no run is queued
        // for it.
        QVERIFY(f.folderMan->scheduleQueue().isEmpty());

        folder.implicitlyHydrateFile(QStringLiteral("virtual.txt"));
        SyncJournalFileRecord record;
        QVERIFY(folder.journalDb().getFileRecord(QByteArray("virtual.txt"), &record));
        // The record type is what asks the next run for the download, the pin no longer says
        // online only, and the queue holds the folder exactly once.
        QCOMPARE(record._type, ItemTypeVirtualFileDownload);
        QCOMPARE(memory->pins.value(QStringLiteral("virtual.txt")), PinState::Unspecified);
        QCOMPARE(f.folderMan->scheduleQueue(), QList<Folder *> { &folder });
    }

    // A finished hydration is a finished run; a failed one sets Error and shows the dialog.
    void testHydrationEvents()
    {
        FolderFixture f;
        QVERIFY(f.start());
        auto vfs = std::make_unique<MemoryVfs>();
        MemoryVfs *memory = vfs.get();
        FolderDefinition def = f.definition();
        def.virtualFilesMode = Vfs::WithSuffix;
        Folder &folder = f.make(def, std::move(vfs));
        // Both spies are connected before the first event, and their counts add up over the test.
        QSignalSpy finished(&folder, &Folder::syncFinished);
        QSignalSpy state(&folder, &Folder::syncStateChange);

        emit memory->doneHydrating();
        QCOMPARE(folder.syncResult().status(), SyncResult::Success);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(state.size(), 1);

        emit memory->failureHydrating(5, 404, QStringLiteral("Not Found"), QStringLiteral("report.pdf"));
        QCOMPARE(folder.syncResult().status(), SyncResult::Error);
        // Still 1 from the successful hydration: a failure sets the result but does not announce a
        // finished run.
        QCOMPARE(finished.size(), 1);
        const QString message = QStringLiteral(
            "Virtual file download failed with code \"5\", status \"404\" and error message \"Not Found\"");
        QVERIFY(folder.syncResult().errorStrings().contains(message));
        VfsDownloadErrorDialog *dialog = openDownloadErrorDialog();
        QVERIFY(dialog);
        // No caller keeps the dialog, so it has to delete itself on closing.
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("moreDetailsLabel"))->text(), message);
        QPointer<VfsDownloadErrorDialog> guard = dialog;
        dialog->close();
        // Deletion on close is deferred to the event loop, so the guard turns null only after
        // events have been processed. QTRY_VERIFY does that while it waits.
        QTRY_VERIFY(!guard);
    }

    void testDownloadErrorDialog()
    {
        // Created on the heap because WA_DeleteOnClose deletes it; a dialog on the stack would be
        // destroyed twice.
        auto *dialog = new VfsDownloadErrorDialog(QStringLiteral("report.pdf"), QStringLiteral("The server said no."));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<VfsDownloadErrorDialog> guard = dialog;
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Download error"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("descriptionLabel"))->text(),
            QStringLiteral("Error downloading report.pdf"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("explanationLabel"))->text(),
            QStringLiteral("report.pdf could not be downloaded."));
        auto *details = dialog->findChild<QLabel *>(QStringLiteral("moreDetailsLabel"));
        auto *button = dialog->findChild<QPushButton *>(QStringLiteral("moreDetailsButton"));
        // Details start hidden behind the button. A click swaps the two, so only one of them is
        // visible at a time.
        QVERIFY(!details->isVisible());
        QVERIFY(button->isVisible());
        TestHelpers::saveScreenshot(*dialog, QStringLiteral("folder-download-error"));

        button->click();
        QVERIFY(details->isVisible());
        QVERIFY(!button->isVisible());
        QVERIFY(details->wordWrap());
        QCOMPARE(details->text(), QStringLiteral("The server said no."));
        TestHelpers::saveScreenshot(*dialog, QStringLiteral("folder-download-error-details"));

        QSignalSpy accepted(dialog, &QDialog::accepted);
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        // The signal comes during the click, while the deletion waits for the event loop, so the
        // dialog still exists here.
        QCOMPARE(accepted.size(), 1);
        QTRY_VERIFY(!guard);
    }

    void testWipeForRemoval()
    {
        FolderFixture f;
        QVERIFY(f.start());
        auto vfs = std::make_unique<MemoryVfs>();
        MemoryVfs *memory = vfs.get();
        FolderDefinition def = f.definition();
        def.virtualFilesMode = Vfs::WithSuffix;
        Folder &folder = f.make(def, std::move(vfs));
        // Read before the wipe, since afterwards the path is needed to look for the leftovers.
        const QString db = folder.journalDb().databaseFilePath();
        QVERIFY(QFileInfo::exists(db));
        // These two side files are made by hand so that their absence after the wipe proves
        // something. The empty suffix in the later loop stands for the database itself.
        for (const auto *suffix : { ".ctmp", "-journal" })
            QVERIFY(TestFiles::writeFile(db + QLatin1String(suffix)));
        folder.wipeForRemoval();
        for (const auto *suffix : { "", ".ctmp", "-shm", "-wal", "-journal" })
            QVERIFY2(!QFileInfo::exists(db + QLatin1String(suffix)), suffix);
        // The engine's last options still hold the instance; the folder let go of it.
        QCOMPARE(memory->unregisters, 1);
        // The folder is left with a virtual files object in mode Off, so vfs() can still be called
        // after the wipe.
        QCOMPARE(folder.vfs().mode(), Vfs::Off);
    }

    // A folder whose directory went away keeps its journal and its virtual files registration.
    void testWipeOfAMissingDirectory()
    {
        FolderFixture f;
        QVERIFY(f.start());
        auto vfs = std::make_unique<MemoryVfs>();
        MemoryVfs *memory = vfs.get();
        QTemporaryDir elsewhere;
        FolderDefinition def = f.definition();
        def.virtualFilesMode = Vfs::WithSuffix;
        def.localPath = FolderDefinition::prepareLocalPath(elsewhere.filePath(QStringLiteral("sync")));
        QVERIFY(QDir().mkpath(def.localPath));
        // The journal lies outside the sync directory. Otherwise removing that directory would
        // take the journal along, and its survival could not be checked.
        def.journalPath = f.local(QStringLiteral("journal.db"));
        Folder &folder = f.make(def, std::move(vfs));
        // Done after the folder was made, so it starts with a valid directory and loses it later.
        QVERIFY(QDir(def.localPath).removeRecursively());
        LogCapture log(QStringLiteral("quillmere.gui.folder"));
        folder.wipeForRemoval();
        QVERIFY(
            log.contains(QStringLiteral("db files are not going to be deleted, sync folder could not be found at")));
        QVERIFY(QFileInfo::exists(def.journalPath));
        QCOMPARE(memory->unregisters, 0);
        QCOMPARE(folder.vfs().mode(), Vfs::WithSuffix);
    }

    void testRemoveLocalE2eFiles()
    {
        FolderFixture f;
        QVERIFY(f.start());
        f.folderMan->setSyncEnabled(false);
        Folder &folder = *f.add(f.definition());
        LogCapture log(QStringLiteral("quillmere.gui.folder"));
        // With no encrypted folder in the journal, the call only logs and leaves the blacklist
        // empty.
        folder.removeLocalE2eFiles();
        QVERIFY(log.contains(QStringLiteral("No E2EE folders found at path")));
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList());

        // A and A/B are encrypted, C is not. Only "A/" is expected on the blacklist, as it already
        // covers A/B, and C must not appear.
        for (const QByteArray &path : { QByteArray("A"), QByteArray("A/B"), QByteArray("C") }) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = ItemTypeDirectory;
            record._e2eEncryptionStatus = path == "C"
                ? EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted
                : EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
            QVERIFY(folder.journalDb().setFileRecord(record));
        }
        folder.journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("Old/") });
        folder.journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, { QStringLiteral("U/") });
        QSignalSpy queued(f.folderMan.get(), &FolderMan::scheduleQueueChanged);
        folder.removeLocalE2eFiles();
        // The earlier entry "Old/" is kept, so the new one is merged into the list and does not
        // replace it.
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), (QStringList { "A/", "Old/" }));
        // Only the entry added here is noted for a later removal from the blacklist. "Old/" was
        // there before and is not listed.
        QCOMPARE(
            selectiveList(folder, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist), QStringList { "A/" });
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncUndecidedList), QStringList());
        QCOMPARE(f.folderMan->scheduleQueue(), QList<Folder *> { &folder });
        const int queuedOnce = queued.size();

        // Already blocked: nothing changes and nothing is queued.
        folder.journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, { QStringLiteral("U/") });
        folder.removeLocalE2eFiles();
        // "U/" was put back just before the second call. That it is still there shows that the
        // call stops before it clears the undecided list.
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncUndecidedList), QStringList { "U/" });
        QCOMPARE(queued.size(), queuedOnce);
    }

    // Only a conflict copy inside the folder is removed; the path comes from a tray row.
    void testAcceptCaseClash_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("removed");
        QTest::newRow("conflict copy") << "Doc (case clash from Alice).txt" << true;
        QTest::newRow("in a sub-folder") << "sub/../Doc (case clash from Alice).txt" << true;
        QTest::newRow("parent") << "../outside.txt" << false;
        QTest::newRow("deeper parent") << "sub/../../outside.txt" << false;
        // The real path is known only once the temporary directory exists, so the test replaces
        // this word with the path of outside.txt.
        QTest::newRow("absolute") << "ABSOLUTE" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("the folder itself") << "." << false;
    }

    void testAcceptCaseClash()
    {
        QFETCH(QString, path);
        QFETCH(bool, removed);
        FolderFixture f;
        QVERIFY(f.start());
        QTemporaryDir root;
        const QString syncDir = root.filePath(QStringLiteral("sync"));
        // The sub-directory has to exist for the rows whose path goes through "sub/..".
        QVERIFY(QDir().mkpath(syncDir + QStringLiteral("/sub")));
        const QString inside = syncDir + QStringLiteral("/Doc (case clash from Alice).txt");
        const QString outside = root.filePath(QStringLiteral("outside.txt"));
        QVERIFY(TestFiles::writeFile(inside));
        QVERIFY(TestFiles::writeFile(outside));
        FolderDefinition def = f.definition();
        def.localPath = FolderDefinition::prepareLocalPath(syncDir);
        Folder &folder = f.make(def);
        if (path == QLatin1String("ABSOLUTE"))
            path = outside;
        folder.acceptCaseClashConflictFileName(path);
        // For "sub/../Doc (case clash from Alice).txt" the path resolves to the copy inside, which
        // goes. For "../outside.txt" it leaves the folder, so both files stay.
        QCOMPARE(!QFileInfo::exists(inside), removed);
        QVERIFY(QFileInfo::exists(outside));
        // Matters for the rows "." and "", where the path leads to the sync directory itself.
        QVERIFY(QFileInfo::exists(syncDir));
    }

    // Dropping stale downloads removes their temporary files, and only those inside the folder.
    void testDiscardDownloadProgress()
    {
        FolderFixture f;
        QVERIFY(f.start());
        QTemporaryDir root;
        const QString syncDir = root.filePath(QStringLiteral("sync"));
        QVERIFY(QDir().mkpath(syncDir));
        const QString inside = syncDir + QStringLiteral("/.a.txt.~1234");
        const QString outside = root.filePath(QStringLiteral("precious.txt"));
        QVERIFY(TestFiles::writeFile(inside));
        QVERIFY(TestFiles::writeFile(outside));
        FolderDefinition def = f.definition();
        def.localPath = FolderDefinition::prepareLocalPath(syncDir);
        Folder &folder = f.make(def);
        SyncJournalDb::DownloadInfo info;
        info._valid = true;
        info._etag = "e";
        info._tmpfile = QStringLiteral(".a.txt.~1234");
        folder.journalDb().setDownloadInfo(QStringLiteral("a.txt"), info);
        info._tmpfile = QStringLiteral("../precious.txt");
        folder.journalDb().setDownloadInfo(QStringLiteral("b.txt"), info);
        // Two downloads are recorded but only one is counted. The first temporary file lies in the
        // sync directory and is removed; "../precious.txt" resolves to the directory above it and
        // must be left alone.
        QCOMPARE(folder.slotDiscardDownloadProgress(), 1);
        QVERIFY(!QFileInfo::exists(inside));
        QVERIFY(QFileInfo::exists(outside));
    }
};

// Supplies main() with the application object that the dialogs need. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestFolderPrompts)
#include "tst_folderprompts.moc"
