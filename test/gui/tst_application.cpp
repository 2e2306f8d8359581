// The application core's own logic without a running instance: the forwarded
// command line, what is logged of it, the help text, the legacy-import notice,
// and the settings folder move and version migration on real settings files.

#include "accountmanager.h"
#include "accountsetupcommandlinemanager.h"
#include "application.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "logcapture.h"
#include "theme.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

// Drives static functions of Application against a settings folder inside a temporary home, plus
// the command line manager and the key checks of the account and folder managers. initTestCase
// picks the folders once; init then empties them before every data row, so a row starts without a
// settings file. A migration test writes its INI file through writeSettings, calls the function,
// and opens the file again with a new QSettings to see what reached the disk. Questions to the
// user are replaced by a callback that records them and gives the answer.
class TestApplication : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    // A child of _home rather than _home itself, so that a row can delete it or replace it with a
    // link while the temporary directory stays.
    QString _confDir;

    QString configFile() const { return _confDir + QLatin1Char('/') + Theme::instance()->configFileName(); }

    // The QSettings is local on purpose: its destructor writes the values to disk before the
    // method returns, so the code under test finds them when it opens the file itself. A key such
    // as "Accounts/0/url" lands in the group Accounts.
    void writeSettings(const QMap<QString, QVariant> &values)
    {
        QSettings settings(configFile(), QSettings::IniFormat);
        for (auto it = values.begin(); it != values.end(); ++it)
            settings.setValue(it.key(), it.value());
    }

    // Reads the folder anew on each call, so the result is the state at that moment. A missing
    // folder gives an empty list.
    QStringList backups() const { return QDir(_confDir).entryList({ QStringLiteral("*.backup_*") }, QDir::Files); }

private slots:
    // The account set-up options: a value that is another option is missing, and only a complete
    // set (app password, user id, valid server URL) starts a set-up.
    void testAccountSetupOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error"); // empty: every option was taken
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("vfs");
        // Shared by the rows "complete" and "no app password", which therefore differ in nothing
        // but the password.
        const QStringList login { "--userid", "alice", "--serverurl", "https://cloud.example" };
        QTest::newRow("complete") << (login + QStringList { "--apppassword", "pw" }) << "" << true << false;
        // The value that should follow --apppassword starts another option, so the error names
        // apppassword and the loop in the test stops before --userid is read.
        QTest::newRow("app password followed by an option")
            << QStringList { "--apppassword", "--userid", "alice" } << "apppassword not specified" << false << false;
        QTest::newRow("no app password") << login << "" << false << false;
        QTest::newRow("server URL missing at the end")
            << QStringList { "--serverurl" } << "serverurl not specified" << false << false;
        QTest::newRow("virtual files 1") << QStringList { "--isvfsenabled", "1" } << "" << false << true;
        // With the rows for 1 and 0 this shows the rule: a number other than zero turns virtual
        // files on. Text that is no number leaves them off and is not reported as an error.
        QTest::newRow("virtual files 7") << QStringList { "--isvfsenabled", "7" } << "" << false << true;
        QTest::newRow("virtual files 0") << QStringList { "--isvfsenabled", "0" } << "" << false << false;
        QTest::newRow("virtual files not a number") << QStringList { "--isvfsenabled", "yes" } << "" << false << false;
    }

    void testAccountSetupOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QFETCH(bool, complete);
        QFETCH(bool, vfs);
        AccountSetupCommandLineManager *manager = AccountSetupCommandLineManager::instance();
        QStringListIterator it(arguments);
        QString message;
        while (it.hasNext()) {
            // The parser gets the iterator as well as the option, because it has to take the
            // option's value from the same list. The first refusal ends the loop, so the message
            // compared below belongs to that option.
            if (!manager->parseCommandlineOption(it.next(), it, message))
                break;
        }
        QCOMPARE(message, error);
        // An empty message doesn't mean a complete set: user id and server URL alone parse without
        // error, yet no set-up may start from them.
        QCOMPARE(manager->isCommandLineParsed(), complete);
        QCOMPARE(manager->vfsRequested(), vfs);
        // The manager is one shared instance that collects options. Without this, the password
        // from the row "complete" would still be there in "no app password" and make that row
        // complete.
        AccountSetupCommandLineManager::destroy();
    }

    void initTestCase()
    {
        // Has to come before the first init(), which deletes the legacy folder recursively: test
        // mode moves the standard locations away from the real settings of whoever runs the test.
        QStandardPaths::setTestModeEnabled(true);
        // On Unix the test mode locations still lie below the home directory, so HOME is pointed
        // at the temporary one too. The legacy folder then disappears together with _home.
        qputenv("HOME", QFile::encodeName(_home.path()));
        _confDir = _home.filePath(QStringLiteral("settings"));
        QVERIFY(ConfigFile::setConfDir(_confDir));
    }

    // Stands among the private slots but is not run as a test, because Qt Test calls only slots
    // that return void. The path is computed on each call and depends on the test mode and HOME
    // set in initTestCase.
    QString legacyFolder() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/veldora");
    }

    void init()
    {
        // The row "same" leaves a link here. It has to go as a link first: removeRecursively()
        // would empty the folder it points to and could not remove the link itself.
        if (QFileInfo(_confDir).isSymLink())
            QVERIFY(QFile::remove(_confDir));
        QDir(_confDir).removeRecursively();
        QVERIFY(QDir().mkpath(_confDir));
        // Removed and not created again, so "no legacy folder" is the starting point and the other
        // rows build one themselves.
        QDir(legacyFolder()).removeRecursively();
    }

    void testForwardedArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("joined");

        QTest::newRow("plain, byte for byte as before") << QStringList { "/usr/bin/veldora", "--logwindow", "--logdir",
            "/tmp/logs" } << "/usr/bin/veldora|--logwindow|--logdir|/tmp/logs";
        // The bar separates arguments, so one inside an argument gets a backslash: a|b is sent as
        // a\|b. The second backslash in the literal is only C++ escaping.
        QTest::newRow("bar inside an argument") << QStringList { "/usr/bin/veldora",
            "/home/u/Sync/a|b.Veldora_virtual" } << "/usr/bin/veldora|/home/u/Sync/a\\|b.Veldora_virtual";
        QTest::newRow("backslash, and one before a bar")
            << QStringList { "veldora", "C:\\x", "end\\", "\\|" } << "veldora|C:\\\\x|end\\\\|\\\\\\|";
        // Two bars in a row enclose an empty argument and a bar at the end is followed by one, so
        // splitting must give back four arguments, not two.
        QTest::newRow("empty arguments kept")
            << QStringList { "veldora", "", "--set-language", "" } << "veldora||--set-language|";
    }

    void testForwardedArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, joined);
        QCOMPARE(Application::joinForwardedArguments(arguments), joined);
        // The way back is checked from the expected text, not from the output of the join, so two
        // matching mistakes in both directions can't cancel out.
        QCOMPARE(Application::splitForwardedArguments(joined), arguments);
        QCOMPARE(Application::parseOptionsMessage(arguments), QStringLiteral("MSG_PARSEOPTIONS:") + joined);
    }

    void testSecretsAreNotLogged()
    {
        // The last option has no value, which makes the redaction meet the end of the list right
        // after an option that announces a secret.
        const QStringList arguments { "veldora", "--userid", "alice", "--apppassword", "s3cr3t-app-password",
            "qm://open/alice/doc.txt?token=t0ken-value", "--apppassword" };
        const QStringList logged = Application::redactedArguments(arguments);
        const QString text = logged.join(QLatin1Char(' '));
        // Searched in the joined text, so a secret is found at whichever position it might turn
        // up.
        QVERIFY(!text.contains(QLatin1String("s3cr3t")));
        QVERIFY(!text.contains(QLatin1String("t0ken")));
        QCOMPARE(logged.at(2), QStringLiteral("alice"));
        // Eight asterisks stand for a password of 19 characters, so the log doesn't give away its
        // length either.
        QCOMPARE(logged.at(4), QStringLiteral("********"));
        QCOMPARE(logged.last(), QStringLiteral("--apppassword"));
        QVERIFY(logged.at(5).contains(QLatin1String("/alice/doc.txt")));
    }

    void testHelpLayout()
    {
        const QStringList lines = Application::helpText().split(QLatin1Char('\n'));
        QCOMPARE(lines.at(0), QStringLiteral("Veldora version ") + Theme::instance()->version());
        QCOMPARE(lines.at(1), QStringLiteral("File synchronisation desktop utility."));
        QCOMPARE(lines.at(2), QString());
        QCOMPARE(lines.at(3), QStringLiteral("Options:"));
        QCOMPARE(lines.at(4), QStringLiteral("  --help, -h                 : show this help screen."));
        QCOMPARE(
            lines.at(9), QStringLiteral("  --logdir <name>            : write each sync log output in a new file"));
        // The continuation line is indented to where the description starts: the colon is at
        // column 29, and the colon and a space take two more, which gives 31.
        QCOMPARE(lines.at(10), QString(31, QLatin1Char(' ')) + QStringLiteral("in folder <name>."));
        QVERIFY(lines.contains(QStringLiteral("  --reverse            : use a reverse layout direction.")));
        // Checks the column of every option line after the heading. Empty lines and continuations
        // have no colon to align, and --reverse is left out because it has a layout of its own,
        // checked above.
        for (const QString &line : lines.mid(4)) {
            if (line.isEmpty() || line.startsWith(QString(31, QLatin1Char(' ')))
                || line.startsWith(QLatin1String("  --reverse")))
                continue;
            // A line without ": " gives -1 here and fails as well, so a new option can't slip in
            // unaligned.
            QCOMPARE(line.indexOf(QLatin1String(": ")), 29);
        }
    }

    void testLegacyImportNotice_data()
    {
        QTest::addColumn<QStringList>("accounts");
        QTest::addColumn<int>("folders");
        QTest::addColumn<QString>("notice");

        // Zero takes the plural, and with no accounts the text ends in a line break. With accounts
        // the names follow that break, one to a line, and the last has none after it.
        QTest::newRow("none") << QStringList {} << 0
                              << "Imported 0 accounts and 0 folders from a legacy desktop client.\n";
        QTest::newRow("one each") << QStringList { "alice@cloud" } << 1
                                  << "Imported 1 account and 1 folder from a legacy desktop client.\n- alice@cloud";
        QTest::newRow("several") << QStringList { "alice@cloud", "bob@other" } << 3
                                 << "Imported 2 accounts and 3 folders from a legacy desktop client.\n"
                                    "- alice@cloud\n- bob@other";
    }

    void testLegacyImportNotice()
    {
        QFETCH(QStringList, accounts);
        QFETCH(int, folders);
        QFETCH(QString, notice);
        QCOMPARE(Application::legacyImportNotice(accounts, folders), notice);
    }

    void testLegacySettingsFolder_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::newRow("no legacy folder") << "none";
        QTest::newRow("settings folder missing: renamed") << "missing";
        QTest::newRow("settings folder exists: files moved one by one") << "exists";
        QTest::newRow("both names are one folder: left alone") << "same";
    }

    void testLegacySettingsFolder()
    {
        QFETCH(QString, setting);
        const QString legacy = legacyFolder();
        if (setting != QLatin1String("none")) {
            // Creates the legacy folder and its sub-folder in one go. The sub-folder tells a
            // rename of the whole folder, which takes it along, from a move of single files, which
            // leaves it.
            QVERIFY(QDir().mkpath(legacy + QStringLiteral("/sub")));
            QFile file(legacy + QStringLiteral("/veldora.cfg"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nclientVersion=3.1.0\n");
        }
        if (setting == QLatin1String("missing"))
            QVERIFY(QDir(_confDir).removeRecursively());
        if (setting == QLatin1String("same")) {
            QVERIFY(QDir(_confDir).removeRecursively());
            // Makes _confDir a link to the legacy folder. The real folder made by init() had to be
            // removed before, since a link can't be created over an existing name.
            QVERIFY(QFile::link(legacy, _confDir));
        }

        // Created after the preparation, so that the checks for an empty log see only what the
        // move itself writes.
        LogCapture log;
        Application::moveLegacySettingsFolder();

        if (setting == QLatin1String("none")) {
            QVERIFY(!QFile::exists(configFile()));
            QVERIFY(log.lines().isEmpty());
            return;
        }
        QVERIFY(QFile::exists(configFile()));
        // Reads a value through ConfigFile, which proves that the content arrived and not just a
        // file of that name.
        QCOMPARE(ConfigFile().clientVersionString(), QStringLiteral("3.1.0"));
        if (setting == QLatin1String("missing")) {
            QVERIFY(!QFileInfo::exists(legacy));
            QVERIFY(QFileInfo(_confDir + QStringLiteral("/sub")).isDir());
        } else if (setting == QLatin1String("exists")) {
            QVERIFY(log.contains(QStringLiteral("Will move the individual files")));
            QVERIFY(!QFile::exists(legacy + QStringLiteral("/veldora.cfg")));
            QVERIFY(QFileInfo(legacy + QStringLiteral("/sub")).isDir()); // sub-folders stay
        } else {
            QVERIFY(QFile::exists(legacy + QStringLiteral("/veldora.cfg")));
            QVERIFY(log.lines().isEmpty());
        }
    }

    void testSameVersionIsNoMigration()
    {
        // The backup warning is switched on, so a migration found by mistake would run the
        // callback and set asked.
        writeSettings({ { "clientVersion", Theme::instance()->version() }, { "showConfigBackupWarning", true } });
        bool asked = false;
        LogCapture log;
        QVERIFY(Application::configVersionMigration([&](const QString &) { return asked = true; }));
        QVERIFY(!asked);
        QVERIFY(backups().isEmpty());
        QCOMPARE(ConfigFile().migrationPhase(), ConfigFile::Done);
        for (const LogLine &line : log.lines())
            QVERIFY2(line.type != QtWarningMsg, qPrintable(line.message));
    }

    void testUpgradeWithoutWarning()
    {
        // The warning is not switched on here, so the upgrade makes its backup without asking. The
        // backup carries the old version in its name, and 3.1.0 moves on to clientPreviousVersion,
        // replacing 3.0.0.
        writeSettings({ { "clientVersion", "3.1.0" }, { "clientPreviousVersion", "3.0.0" },
            { "Updater/updateAvailable", "3.2" }, { "Accounts/version", 13 } });
        bool asked = false;
        QVERIFY(Application::configVersionMigration([&](const QString &) { return asked = true; }));
        QVERIFY(!asked);
        QCOMPARE(backups().size(), 1);
        QVERIFY(backups().first().endsWith(QLatin1String("_3.1.0")));
        QSettings settings(configFile(), QSettings::IniFormat);
        QVERIFY(!settings.contains(QStringLiteral("Updater/updateAvailable")));
        QCOMPARE(settings.value(QStringLiteral("clientVersion")).toString(), Theme::instance()->version());
        QCOMPARE(settings.value(QStringLiteral("clientPreviousVersion")).toString(), QStringLiteral("3.1.0"));
        QCOMPARE(settings.value(QStringLiteral("promptDeleteAllFiles")).toBool(), false);
    }

    void testNewerSettings_data()
    {
        QTest::addColumn<bool>("proceed");
        QTest::newRow("quit") << false;
        QTest::newRow("continue") << true;
    }

    // Settings of a newer client: the user is told that they will be deleted,
    // Quit leaves them for the next start, Continue removes them.
    void testNewerSettings()
    {
        QFETCH(bool, proceed);
        writeSettings({ { "clientVersion", "9.0.0" }, { "clientPreviousVersion", "9.0.0" },
            { "showConfigBackupWarning", true }, { "Accounts/version", 14 },
            { "Accounts/0/url", "https://cloud.example" }, { "Accounts/0/Folders/1/version", 1 } });
        // A second settings file beside it is backed up and not renamed over the settings file.
        QFile other(_confDir + QStringLiteral("/other.cfg"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();

        QString question;
        LogCapture log;
        // Stands in for the message box: it keeps the text for the checks below and returns the
        // row's answer, which the migration has to pass on as its own result.
        const bool result = Application::configVersionMigration([&](const QString &text) {
            question = text;
            return proceed;
        });
        QCOMPARE(result, proceed);
        QVERIFY(question.contains(QLatin1String("configured in newer versions")));
        QVERIFY(question.contains(QLatin1String("<b>deleting these settings</b>")));
        // One backup for each of the two files, whatever the answer. They exist before the
        // question is put, as its text names them.
        QCOMPARE(backups().size(), 2);
        for (const QString &backup : backups())
            QVERIFY(question.contains(backup));
        QVERIFY(log.contains(QStringLiteral("Failed to rename configuration file from")));
        QVERIFY(QFile::exists(other.fileName()));

        QSettings settings(configFile(), QSettings::IniFormat);
        QCOMPARE(settings.contains(QStringLiteral("Accounts/0/url")), !proceed);
        // After Quit the file still says 9.0.0, so the next start finds the same newer settings
        // again. After Continue it carries the running version.
        QCOMPARE(settings.value(QStringLiteral("clientVersion")).toString(),
            proceed ? Theme::instance()->version() : QStringLiteral("9.0.0"));
        QCOMPARE(log.contains(QStringLiteral("Migration: removed \"Accounts\" key from settings.")), proceed);
    }

    void testNewerKeys()
    {
        // Versions 13 for the accounts group and account 0 and 3 for folder 2 are accepted.
        // Account 1 with 20 and folder 1 with 14 are too new and get ignored one by one, while the
        // too new Multifolders group is to be deleted as a whole.
        writeSettings({ { "Accounts/version", 13 }, { "Accounts/0/version", 13 }, { "Accounts/1/version", 20 },
            { "Accounts/0/Folders/1/version", 14 }, { "Accounts/0/Folders/2/version", 3 },
            { "Accounts/0/Multifolders/version", 2 }, { "Accounts/0/Multifolders/3/version", 1 } });
        QStringList deleteKeys;
        QStringList ignoreKeys;
        AccountManager::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
        // Appends to the lists the account manager has already filled. The comparison below
        // respects order, so Accounts/1 has to come before the folder key.
        FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
        QCOMPARE(deleteKeys, QStringList { "Accounts/0/Multifolders" });
        QCOMPARE(ignoreKeys, (QStringList { "Accounts/1", "Accounts/0/Folders/1" }));
    }
};

QTEST_MAIN(TestApplication)
#include "tst_application.moc"
