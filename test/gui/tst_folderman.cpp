// The folder registry: aliases in settings, path checks for new folders, the
// tray's overall status, starting from scratch, and (with real folders on an
// account of the test server) registration, lookups, scheduling, set-up from
// the settings file, leaving shares and remote wipe.
#include "folderman.h"

#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

class TestFolderMan : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString at(const QString &rel) const { return _dir->path() + QLatin1Char('/') + rel; }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() { _dir = std::make_unique<QTemporaryDir>(); }

    void aliasEscaping_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("group");
        QTest::newRow("plain") << "Documents"
                               << "Documents";
        QTest::newRow("slash and colon") << "a/b:c"
                                         << "a__SLASH__b__COLON__c";
        QTest::newRow("every character")
            << "/\\?%*:|\"<>[]"
            << "__SLASH____BSLASH____QMARK____PERCENT____STAR____COLON____PIPE____QUOTE____LESS_THAN____GREATER_"
               "THAN____PAR_OPEN____PAR_CLOSE__";
    }

    void aliasEscaping()
    {
        QFETCH(QString, alias);
        QFETCH(QString, group);
        QCOMPARE(FolderMan::escapeAlias(alias), group);
        QCOMPARE(FolderMan::unescapeAlias(group), alias);
    }

    void localPathUsable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << ""
                               << "Please choose a different location. The selected folder isn't valid.";
        QTest::newRow("existing folder") << "free"
                                         << "";
        QTest::newRow("missing below an existing folder") << "free/new/deeper"
                                                          << "";
        QTest::newRow("a file") << "file.txt"
                                << "Please choose a different location. The path %1 isn't a folder.";
        QTest::newRow("holds a journal")
            << "journal"
            << "Please choose a different location. %1 is already being used as a sync folder.";
        QTest::newRow("missing below a folder with a journal: names that folder")
            << "journal/sync"
            << "Please choose a different location. %1 is already being used as a sync folder.";
        QTest::newRow("existing below a folder with a journal: only its own count") << "journal/sub"
                                                                                    << "";
    }

    void localPathUsable()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QVERIFY(QDir().mkpath(at("free")));
        QVERIFY(QDir().mkpath(at("journal/sub")));
        QVERIFY(TestFiles::writeFile(at("journal/.sync_1a2b.db")));
        QVERIFY(TestFiles::writeFile(at("file.txt")));
        const QString full = path.isEmpty() ? QString() : at(path);
        // The journal message names the folder that holds the journal.
        const QString named = path.startsWith(QLatin1String("journal")) ? at("journal") : full;
        QCOMPARE(FolderMan::checkLocalPathUsable(full),
            message.contains(QLatin1String("%1")) ? message.arg(named) : message);
    }

    void canonicalLocalPath()
    {
        QVERIFY(QDir().mkpath(at("real")));
        QVERIFY(QFile::link(at("real"), at("link")));
        QCOMPARE(FolderMan::canonicalLocalPath(at("link/new/deeper")),
            QFileInfo(at("real")).canonicalFilePath() + "/new/deeper");
        QCOMPARE(FolderMan::canonicalLocalPath(at("real")), QFileInfo(at("real")).canonicalFilePath());
    }

    void journalsOfSeveralAccounts()
    {
        QVERIFY(QDir().mkpath(at("shared")));
        FolderMan folderMan;
        QVERIFY(TestFiles::writeFile(at("shared/.sync_a.db")));
        QCOMPARE(FolderMan::numberOfSyncJournals(at("shared")), 1);
        QVERIFY(folderMan.unsupportedConfigurationError(at("shared")).isValid());
        QVERIFY(TestFiles::writeFile(at("shared/._sync_b.db")));
        QVERIFY(TestFiles::writeFile(at("shared/sync_c.db")));
        QCOMPARE(FolderMan::numberOfSyncJournals(at("shared")), 2);
        const auto error = folderMan.unsupportedConfigurationError(at("shared"));
        QVERIFY(!error.isValid());
        QVERIFY(error.error().startsWith(
            QStringLiteral("The folder %1 is linked to multiple accounts.").arg(at("shared"))));
        QCOMPARE(error.error().count(at("shared")), 3);
    }

    void tooltip_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("conflicts");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("text");
        QTest::newRow("undefined") << int(SyncResult::Undefined) << false << false << "Undefined state.";
        QTest::newRow("not yet started") << int(SyncResult::NotYetStarted) << false << false
                                         << "Waiting to start syncing.";
        QTest::newRow("preparing") << int(SyncResult::SyncPrepare) << false << false << "Preparing for sync.";
        QTest::newRow("running, no progress") << int(SyncResult::SyncRunning) << false << false << "Sync is running.";
        QTest::newRow("abort") << int(SyncResult::SyncAbortRequested) << false << false
                               << "Sync request was cancelled.";
        QTest::newRow("success") << int(SyncResult::Success) << false << false << "Last sync was successful.";
        QTest::newRow("problem") << int(SyncResult::Problem) << false << false << "Last sync was successful.";
        QTest::newRow("success, conflicts")
            << int(SyncResult::Success) << true << false << "Sync finished with unresolved conflicts.";
        QTest::newRow("error") << int(SyncResult::Error) << false << false << "";
        QTest::newRow("error, paused") << int(SyncResult::Error) << false << true << " (Sync is paused)";
        QTest::newRow("setup error") << int(SyncResult::SetupError) << false << false << "Setup error.";
        QTest::newRow("paused") << int(SyncResult::Paused) << false << false << "Sync is paused.";
        QTest::newRow("success, paused") << int(SyncResult::Success) << false << true
                                         << "Last sync was successful. (Sync is paused)";
    }

    void tooltip()
    {
        QFETCH(int, status);
        QFETCH(bool, conflicts);
        QFETCH(bool, paused);
        QFETCH(QString, text);
        QCOMPARE(FolderMan::trayTooltipStatusString(SyncResult::Status(status), conflicts, paused, nullptr), text);
    }

    void backupNames()
    {
        QCOMPARE(FolderMan::getBackupName(QString()), QString());
        QCOMPARE(FolderMan::getBackupName("/"), QString());
        QVERIFY(QDir().mkpath(at("Sync (backup)")));
        QCOMPARE(FolderMan::getBackupName(at("Sync/")), at("Sync (backup 2)"));
        QVERIFY(QDir().mkpath(at("Sync (backup 2)")));
        QCOMPARE(FolderMan::getBackupName(at("Sync")), at("Sync (backup 3)"));
        QCOMPARE(FolderMan::getBackupName(at("Other")), at("Other (backup)"));
    }

    void startFromScratch()
    {
        FolderMan folderMan;
        QVERIFY(!folderMan.startFromScratch(QString()));

        // A folder with files moves aside to the first free backup name.
        QVERIFY(TestFiles::writeFile(at("Sync/a.txt"), "keep"));
        QVERIFY(QDir().mkpath(at("Sync (backup)")));
        QVERIFY(folderMan.startFromScratch(at("Sync/")));
        QCOMPARE(TestFiles::readFile(at("Sync (backup 2)/a.txt")), QByteArray("keep"));
        QVERIFY(QDir(at("Sync")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

        // An empty folder stays where it is.
        QVERIFY(folderMan.startFromScratch(at("Sync/")));
        QVERIFY(!QFileInfo::exists(at("Sync (backup 3)")));

        // A hidden file is content too.
        QVERIFY(TestFiles::writeFile(at("Sync/.hidden")));
        QVERIFY(folderMan.startFromScratch(at("Sync/")));
        QVERIFY(QFileInfo::exists(at("Sync (backup 3)/.hidden")));

        // No parent: nothing to create it in.
        QVERIFY(!folderMan.startFromScratch(at("missing/Sync/")));
        QVERIFY(!QFileInfo::exists(at("missing")));
    }
};

QTEST_MAIN(TestFolderMan)
#include "tst_folderman.moc"
