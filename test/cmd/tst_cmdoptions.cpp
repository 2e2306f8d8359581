// The console client's command line: parsed values and usage errors, and what the
// real program prints and returns for help, version, usage errors and a missing folder.

#include "cmd.h"
#include "testfiles.h"
#include "theme.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace TWC;

// The enum travels through addColumn and QFETCH in the testRejected table, which needs it as a
// metatype. The macro specialises a Qt template, so it stands outside every namespace and names
// the type in full.
Q_DECLARE_METATYPE(TWC::CommandLineAction)

namespace {

// Every field, so that a row shows each change and nothing else moves.
QVariantMap fieldsOf(const CommandOptions &o)
{
    // testParse compares whole maps, so a field missing here would go unnoticed by its rows: a new
    // field in CommandOptions needs a line as well. The proxy is optional, and an unset one
    // becomes a marker text, so that it cannot pass for a proxy that was set.
    return {
        {QStringLiteral("sourceDir"), o.sourceDir},
        {QStringLiteral("serverUrl"), o.serverUrl},
        {QStringLiteral("remoteFolder"), o.remoteFolder},
        {QStringLiteral("userName"), o.userName},
        {QStringLiteral("password"), o.password},
        {QStringLiteral("proxy"), o.proxy ? QVariant(*o.proxy) : QVariant(QStringLiteral("<not set>"))},
        {QStringLiteral("silent"), o.silent},
        {QStringLiteral("trustSsl"), o.trustSsl},
        {QStringLiteral("useNetrc"), o.useNetrc},
        {QStringLiteral("interactive"), o.interactive},
        {QStringLiteral("ignoreHiddenFiles"), o.ignoreHiddenFiles},
        {QStringLiteral("logDebug"), o.logDebug},
        {QStringLiteral("excludeFile"), o.excludeFile},
        {QStringLiteral("unsyncedFoldersFile"), o.unsyncedFoldersFile},
        {QStringLiteral("maxSyncRetries"), o.maxSyncRetries},
        {QStringLiteral("uploadLimit"), o.uploadLimit},
        {QStringLiteral("downloadLimit"), o.downloadLimit},
    };
}

// testProgram compares this with the program's standard output byte for byte, so a changed option,
// space or line break in the program's help has to be repeated here.
const QByteArray helpText = QByteArrayLiteral(
    "veldoracmd - command line Veldora client tool\n"
    "\n"
    "Usage: veldoracmd [OPTION] <source_dir> <server_url>\n"
    "\n"
    "A proxy can either be set manually using --httpproxy.\n"
    "Otherwise, the setting from a configured sync client will be used.\n"
    "\n"
    "Deletions are not confirmed: what is deleted on one side is deleted on the other.\n"
    "If the folder on the server turns up empty, every local file synced before is\n"
    "deleted as well; if it is gone, the run fails and deletes nothing.\n"
    "\n"
    "Options:\n"
    "  --silent, -s           Don't be so verbose\n"
    "  --httpproxy [proxy]    Specify a http proxy to use.\n"
    "                         Proxy is http://server:port\n"
    "  --trust                Trust the SSL certification.\n"
    "  --exclude [file]       Exclude list file\n"
    "  --unsyncedfolders [file]    File containing the list of unsynced remote folders (selective sync)\n"
    "  --user, -u [name]      Use [name] as the login name\n"
    "  --password, -p [pass]  Use [pass] as password\n"
    "  -n                     Use netrc (5) for login\n"
    "  --non-interactive      Do not block execution with interaction and tries to read $QM_USER and $QM_PASSWORD if not set by other means\n"
    "  --max-sync-retries [n] Retries maximum n times (default to 3)\n"
    "  --uplimit [n]          Limit the upload speed of files to n KB/s\n"
    "  --downlimit [n]        Limit the download speed of files to n KB/s\n"
    "  -h                     Sync hidden files, do not ignore them\n"
    "  --version, -v          Display version and exit\n"
    "  --logdebug             More verbose logging\n"
    "  --path                 Path to a folder on a remote server\n"
    "\n");

// Used where the command line is only parsed, or where the program ends before it would connect.
// Runs that go further take the unreachable address below.
const QString url = QStringLiteral("https://cloud.example.org");
// Where a run of the program fails at once: nothing listens on port 1.
const QString unreachable = QStringLiteral("https://127.0.0.1:1");

} // namespace

// Checks the command line at two levels. The parse tests call parseOptions directly and compare
// the action and the fields; the program tests start the real executable through runProgram and
// compare exit code and output. Both build their arguments with commandLine from the same kind of
// rows. The rows share one temporary folder, filled once in initTestCase, which holds an existing
// source folder and a plain file.
class TestCmdOptions : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Without a trailing slash. The parser adds one, so expected values append it themselves.
    QString source() const { return _dir.filePath(QStringLiteral("src")); }

    // "SRC" in a row stands for the existing source folder.
    QStringList commandLine(QStringList args) const
    {
        // This replaces the text inside each argument, not only whole ones: "SRC/" becomes the
        // folder with its slash. A row must therefore not use these three capitals for anything
        // else.
        args.replaceInStrings(QStringLiteral("SRC"), source());
        // parseOptions expects the program's name in front, as in argv.
        args.prepend(QStringLiteral("veldoracmd"));
        return args;
    }

    struct Run
    {
        // Stays -1 if the program did not start, crashed or ran out of time. No row expects -1, so
        // a comparison of the exit code then fails.
        int exitCode = -1;
        QByteArray out, err;
    };

    // Runs the executable to its end and collects both streams separately, since the tests also
    // check which of the two a text went to.
    Run runProgram(const QStringList &args) const
    {
        QProcess process;
        // Relative names in the rows, such as "nowhere" and "file", are looked up in the temporary
        // folder, as testRejected arranges for the parser.
        process.setWorkingDirectory(_dir.path());
        // mid(1) drops the program name that commandLine put in front; QProcess takes the program
        // separately and would otherwise pass the name on as a first argument.
        process.start(QStringLiteral(VELDORACMD_PROGRAM), commandLine(args).mid(1));
        process.closeWriteChannel(); // a prompt for a missing login reads the end of input
        Run run;
        // waitForFinished is also false when the program could not be started. A program still
        // running after 30 seconds is killed when the QProcess goes out of scope.
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
            return run;
        run.exitCode = process.exitCode();
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

private slots:
    // Makes the two things the rows rely on: "src", which a valid run needs, and "file", which
    // exists but is no folder. "nowhere" must never be created, as rows use it as the missing
    // folder.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(QDir().mkpath(source()));
        QVERIFY(TestFiles::writeFile(_dir.filePath(QStringLiteral("file"))));
    }

    void testParse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QVariantMap>("changed"); // fields that differ from a plain run
        // Puts the options in front of a valid folder and URL, so a row holds just what it is
        // about. The row "-u" becomes veldoracmd -u bob, the source folder, then the URL, and
        // expects userName "bob" with all else as in a plain run.
        const auto row = [](const char *name, const QStringList &options, const QVariantMap &changed) {
            QTest::newRow(name) << (QStringList(options) << QStringLiteral("SRC") << url) << changed;
        };
        row("plain", {}, {});
        row("-s", {"-s"}, {{"silent", true}});
        row("--silent", {"--silent"}, {{"silent", true}});
        row("--trust", {"--trust"}, {{"trustSsl", true}});
        row("-n", {"-n"}, {{"useNetrc", true}});
        row("-h changes nothing", {"-h"}, {});
        row("--non-interactive", {"--non-interactive"}, {{"interactive", false}});
        row("--logdebug", {"--logdebug"}, {{"logDebug", true}});
        row("-u", {"-u", "bob"}, {{"userName", "bob"}});
        row("--user", {"--user", "bob"}, {{"userName", "bob"}});
        row("-p", {"-p", "pw"}, {{"password", "pw"}});
        row("--password", {"--password", "pw"}, {{"password", "pw"}});
        row("--httpproxy", {"--httpproxy", "http://proxy:3128"}, {{"proxy", "http://proxy:3128"}});
        row("--httpproxy empty", {"--httpproxy", ""}, {{"proxy", ""}});
        row("--exclude", {"--exclude", "ex.lst"}, {{"excludeFile", "ex.lst"}});
        row("--unsyncedfolders", {"--unsyncedfolders", "u.txt"}, {{"unsyncedFoldersFile", "u.txt"}});
        row("--path", {"--path", "/Photos"}, {{"remoteFolder", "/Photos"}});
        row("--max-sync-retries 7", {"--max-sync-retries", "7"}, {{"maxSyncRetries", 7}});
        row("--max-sync-retries 0", {"--max-sync-retries", "0"}, {{"maxSyncRetries", 0}});
        // Text that is no number counts as 0, not as the default number of retries. "--uplimit
        // abc" below is treated alike.
        row("--max-sync-retries abc", {"--max-sync-retries", "abc"}, {{"maxSyncRetries", 0}});
        // The option is in KB/s and the field in bytes, with 1000 bytes to the KB: 50 becomes
        // 50000.
        row("--uplimit 50", {"--uplimit", "50"}, {{"uploadLimit", 50000}});
        row("--uplimit abc", {"--uplimit", "abc"}, {{"uploadLimit", 0}});
        // 3000000 KB/s would be 3000000000 bytes, more than the 2147483647 a qint32 holds. The
        // expected value is that limit, not a product that wrapped round to a negative number.
        row("--uplimit beyond the field", {"--uplimit", "3000000"}, {{"uploadLimit", std::numeric_limits<qint32>::max()}});
        row("--downlimit 20", {"--downlimit", "20"}, {{"downloadLimit", 20000}});
        // The short and the long spelling write the same field, so the order on the command line
        // decides.
        row("the last value wins", {"-u", "a", "--user", "b"}, {{"userName", "b"}});
        row("everything", {"-s", "-u", "bob", "-p", "pw", "--trust", "-n", "--non-interactive", "--path", "/x", "--uplimit", "1", "--downlimit", "2"},
            {{"silent", true}, {"userName", "bob"}, {"password", "pw"}, {"trustSsl", true}, {"useNetrc", true},
                {"interactive", false}, {"remoteFolder", "/x"}, {"uploadLimit", 1000}, {"downloadLimit", 2000}});
        // These last two rows change the positionals themselves and so cannot use the helper. A
        // slash that is already there is not doubled.
        QTest::newRow("the folder with its slash") << QStringList{"SRC/", url} << QVariantMap();
        // The parser leaves scheme, user and trailing slash of the URL alone.
        QTest::newRow("the url as given") << QStringList{"SRC", "tarnwicks://u@host/"}
                                          << QVariantMap{{"serverUrl", "tarnwicks://u@host/"}};
    }

    void testParse()
    {
        QFETCH(QStringList, args);
        QFETCH(QVariantMap, changed);
        const ParsedCommandLine parsed = parseOptions(commandLine(args));
        QCOMPARE(parsed.action, CommandLineAction::Sync);

        // The expected defaults come from CommandOptions itself. The rows thus show what an option
        // changes against the defaults, and do not fix what the defaults are.
        CommandOptions plain;
        plain.sourceDir = source() + QLatin1Char('/');
        plain.serverUrl = url;
        QVariantMap expected = fieldsOf(plain);
        for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
            // A misspelt field name in a row is reported by that name here; the assignment below
            // would quietly add it as a new entry.
            QVERIFY2(expected.contains(it.key()), qPrintable(it.key()));
            expected[it.key()] = it.value();
        }
        // Comparing the complete maps also catches an option that changes a field it should leave
        // alone.
        QCOMPARE(fieldsOf(parsed.options), expected);
    }

    void testRejected_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<CommandLineAction>("action");
        // An empty command line asks for help, while a single positional is already a usage error.
        QTest::newRow("no arguments") << QStringList() << CommandLineAction::Help;
        QTest::newRow("--help") << QStringList{"--help"} << CommandLineAction::Help;
        QTest::newRow("-v") << QStringList{"-v"} << CommandLineAction::Version;
        QTest::newRow("--version") << QStringList{"--version"} << CommandLineAction::Version;
        QTest::newRow("one positional") << QStringList{"SRC"} << CommandLineAction::UsageError;
        // -h is the switch for hidden files, not a short form of --help, so alone it just lacks
        // both positionals.
        QTest::newRow("-h alone") << QStringList{"-h"} << CommandLineAction::UsageError;
        QTest::newRow("unknown option") << QStringList{"--bogus", "SRC", url} << CommandLineAction::UsageError;
        QTest::newRow("options are case-sensitive") << QStringList{"-S", "SRC", url} << CommandLineAction::UsageError;
        // Version and help count only as the sole argument. Together with a folder and a URL they
        // are refused, not obeyed.
        QTest::newRow("-v with a run") << QStringList{"-v", "SRC", url} << CommandLineAction::UsageError;
        QTest::newRow("--version with a run") << QStringList{"--version", "SRC", url} << CommandLineAction::UsageError;
        QTest::newRow("--help with a run") << QStringList{"--help", "SRC", url} << CommandLineAction::UsageError;
        // An argument that starts with a dash is never taken as a value. --user is left without
        // one here, and the next two rows show the same for a password and a negative number.
        QTest::newRow("value looks like an option") << QStringList{"--user", "-n", "SRC", url} << CommandLineAction::UsageError;
        QTest::newRow("password starting with -") << QStringList{"-p", "-secret", "SRC", url} << CommandLineAction::UsageError;
        QTest::newRow("negative number") << QStringList{"--uplimit", "-5", "SRC", url} << CommandLineAction::UsageError;
        // The positionals are no values: the option has none.
        QTest::newRow("value option last") << QStringList{"--user", "SRC", url} << CommandLineAction::UsageError;
        QTest::newRow("empty server url") << QStringList{"SRC", ""} << CommandLineAction::UsageError;
        // Relative on purpose: testRejected makes the temporary folder current, and the name is
        // reported as it was typed.
        QTest::newRow("missing folder") << QStringList{"nowhere", url} << CommandLineAction::SourceDirMissing;
        QTest::newRow("a file is no folder") << QStringList{"file", url} << CommandLineAction::SourceDirMissing;
        // The folder is judged before the options: --bogus with an existing folder is a usage
        // error above, but with a missing one the folder is what gets reported.
        QTest::newRow("missing folder before a bad option") << QStringList{"--bogus", "nowhere", url}
                                                            << CommandLineAction::SourceDirMissing;
    }

    void testRejected()
    {
        QFETCH(QStringList, args);
        QFETCH(CommandLineAction, action);
        // The working folder belongs to the whole process. It is put back before the comparison,
        // because a failing QCOMPARE leaves the function at once and later tests would run in the
        // wrong folder.
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(_dir.path()));
        const ParsedCommandLine parsed = parseOptions(commandLine(args));
        QVERIFY(QDir::setCurrent(cwd));
        QCOMPARE(parsed.action, action);
        // The folder is the second argument from the end in these rows. It is expected as typed
        // plus a slash, not made absolute: "nowhere" gives "nowhere/".
        if (action == CommandLineAction::SourceDirMissing)
            QCOMPARE(parsed.missingSourceDir, args.at(args.size() - 2) + QLatin1Char('/'));
    }

    // A relative folder is made absolute against the working folder and keeps its slash.
    void testRelativeSourceDir()
    {
        // As in testRejected, both calls happen before the working folder is restored, and the
        // checks come after it.
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(_dir.path()));
        const ParsedCommandLine plain = parseOptions({"veldoracmd", "src", url});
        const ParsedCommandLine dotted = parseOptions({"veldoracmd", "./src/", url});
        QVERIFY(QDir::setCurrent(cwd));
        QCOMPARE(plain.action, CommandLineAction::Sync);
        QCOMPARE(plain.options.sourceDir, source() + QLatin1Char('/'));
        QCOMPARE(dotted.action, CommandLineAction::Sync);
        // For "./src/" only the start, the end and the folder meant are checked, so the test
        // leaves open whether the dot stays in the middle of the path.
        QVERIFY(dotted.options.sourceDir.startsWith(_dir.path() + QLatin1Char('/')));
        QVERIFY(dotted.options.sourceDir.endsWith(QLatin1String("src/")));
        QVERIFY(QFileInfo(dotted.options.sourceDir) == QFileInfo(source()));
    }

    void testProgram_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        // Taken from the theme, so the rows follow a new version number without a change here.
        const QByteArray version = Theme::instance()->versionSwitchOutput().toUtf8();
        QTest::newRow("no arguments") << QStringList() << 0 << helpText << QByteArray();
        QTest::newRow("--help") << QStringList{"--help"} << 0 << helpText << QByteArray();
        QTest::newRow("-v") << QStringList{"-v"} << 0 << version << QByteArray();
        QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QByteArray();
        // A usage error prints the same help on standard output as --help does and leaves standard
        // error empty; only the exit code 1 tells them apart.
        QTest::newRow("too few arguments") << QStringList{"SRC"} << 1 << helpText << QByteArray();
        QTest::newRow("unknown option") << QStringList{"--bogus", "SRC", url} << 1 << helpText << QByteArray();
        QTest::newRow("-v with a run") << QStringList{"-v", "SRC", url} << 1 << helpText << QByteArray();
        // This is the one refusal in the table that goes to standard error. It names the folder
        // with the slash the parser added.
        QTest::newRow("missing folder") << QStringList{"nowhere", url} << 1 << QByteArray()
                                        << QByteArray("Source dir 'nowhere/' does not exist.\n");
    }

    void testProgram()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        // Both streams are compared in full, so any additional line of output fails the row.
        const Run run = runProgram(args);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out, out);
        QCOMPARE(run.err, err);
    }

    void testUnsafeOptionWarnings_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("passwordWarning");
        QTest::addColumn<bool>("trustWarning");
        QTest::newRow("plain") << QStringList{"-u", "bob", "SRC", unreachable} << false << false;
        QTest::newRow("-p") << QStringList{"-p", "pw", "SRC", unreachable} << true << false;
        QTest::newRow("--password") << QStringList{"--password", "pw", "SRC", unreachable} << true << false;
        // A password inside the URL stands on the command line just as one after -p does; a user
        // name alone, in the next row, brings no warning.
        QTest::newRow("password in the url") << QStringList{"SRC", "https://bob:pw@127.0.0.1:1"} << true << false;
        QTest::newRow("only a user in the url") << QStringList{"SRC", "https://bob@127.0.0.1:1"} << false << false;
        QTest::newRow("--trust") << QStringList{"--trust", "SRC", unreachable} << false << true;
        QTest::newRow("both") << QStringList{"--trust", "-p", "pw", "SRC", unreachable} << true << true;
    }

    void testUnsafeOptionWarnings()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, passwordWarning);
        QFETCH(bool, trustWarning);
        const ParsedCommandLine parsed = parseOptions(commandLine(args));
        QCOMPARE(parsed.action, CommandLineAction::Sync);
        const QRegularExpression password(QStringLiteral("password given on the command line can be read by every user"));
        const QRegularExpression trust(QStringLiteral("--trust accepts every server certificate"));
        // From here on every warning fails the row, except those announced with ignoreMessage,
        // which in turn fails the row if its message does not come. Missing and surplus warnings
        // are both caught this way. It has to be set before warnAboutUnsafeOptions is called.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        if (passwordWarning)
            QTest::ignoreMessage(QtWarningMsg, password);
        if (trustWarning)
            QTest::ignoreMessage(QtWarningMsg, trust);
        warnAboutUnsafeOptions(parsed.options);

        // The program says it too, on standard error; with --logdebug the logger has it on standard output.
        const Run run = runProgram(args);
        // Compared with the flag, not just verified, so the rows without a warning also check that
        // the text is absent. The exit code does not matter here.
        QCOMPARE(run.err.contains("can be read by every user"), passwordWarning);
        QCOMPARE(run.err.contains("accepts every server certificate"), trustWarning);
        if (trustWarning) {
            // The option goes in front, which keeps folder and URL as the last two arguments.
            const Run logged = runProgram(QStringList{"--logdebug"} + args);
            QVERIFY(logged.out.contains("accepts every server certificate"));
            QVERIFY(!logged.err.contains("accepts every server certificate"));
        }
    }
};

// The tests need an event loop and processes but no display, so this main creates a
// QCoreApplication.
QTEST_GUILESS_MAIN(TestCmdOptions)
#include "tst_cmdoptions.moc"
