// The real tray program as child processes sharing one home: a single
// instance per user, what later starts forward to it, messages it must
// survive, its options and exit codes, the account set-up from the command
// line, and its clean shut-down.

#include "childprocess.h"
#include "serverhelpers.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

// A limit, not a delay: the waits that use it return as soon as their condition holds.
// testRunningInstanceDoesNotAnswer also takes it as the upper bound for how long a later start may
// keep trying.
constexpr int startTimeoutMs = 20000;

// The length prefix of a message: four bytes, most significant first, so 100 becomes 00 00 00 64.
// It is separate from frame() so that a test can announce a length that the bytes after it do not
// match.
QByteArray announcement(quint32 length)
{
    // The buffer must have its four bytes before the conversion, which writes through the raw
    // pointer and does not grow the array.
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(length, bytes.data());
    return bytes;
}

// A well-formed message. The prefix counts bytes, not characters, and does not count itself: "abc"
// is sent as 00 00 00 03 followed by the three letters.
QByteArray frame(const QByteArray &text)
{
    return announcement(quint32(text.size())) + text;
}

// One run of the program; its log goes to standard output ("--logfile -").
class Instance {
public:
    explicit Instance(const QProcessEnvironment &env) { _process.setProcessEnvironment(env); }
    // A failed QVERIFY or QCOMPARE returns from the test function at once, often with the program
    // still running. Killing it here keeps it from outliving the test and its temporary home.
    ~Instance()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished();
        }
    }

    // A failed check in here returns from this helper alone, and the calling test goes on. Callers
    // notice through what follows: waitFor() returns false for a program that is not running.
    void start(const QStringList &arguments, const QByteArray &input = {})
    {
        _process.start(QStringLiteral(VELDORA_PROGRAM), arguments);
        QVERIFY2(_process.waitForStarted(), qPrintable(_process.errorString()));
        _process.write(input);
        // Ends the program's standard input once the input is written, so a program that reads it,
        // as for "--apppassword -", sees the end of the data instead of waiting for more.
        _process.closeWriteChannel();
    }

    // Started as the first instance: logging to standard output, event loop running.
    void startFirst(const QStringList &extra = {}, const QByteArray &input = {})
    {
        // Works only in a home without an account, as the wizard is what tells that the program is
        // up. With an account set up, use start() and wait for something else, as
        // testHostileActivityLabels does.
        start(QStringList { "--logfile", "-", "--logflush" } + extra, input);
        QVERIFY2(waitFor("Starting the account setup wizard"), log().constData());
    }

    // Searches everything logged since the start, so a text that was already there succeeds at
    // once. To show that a line came again, count its occurrences, as testShowMainDialogLater
    // does.
    bool waitFor(const QByteArray &text, int timeoutMs = startTimeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        // log() runs again after each wait and before the state is looked at, so output that
        // arrived together with the program's end is still searched before giving up.
        while (!log().contains(text)) {
            if (timer.elapsed() > timeoutMs || _process.state() == QProcess::NotRunning)
                return false;
            // Short slices let the loop notice the timeout or the program's end soon. The call
            // also drives QProcess, so the loop needs no running event loop.
            _process.waitForReadyRead(100);
        }
        return true;
    }

    // Reading takes the data out of QProcess, so these two arrays become the one place that has
    // it. Read the output through log() and errors(), not from _process directly, or later
    // searches miss that part. Both channels are emptied together.
    QByteArray log()
    {
        _out += _process.readAllStandardOutput();
        _err += _process.readAllStandardError();
        return _out;
    }
    QByteArray errors()
    {
        log();
        return _err;
    }

    // Runs to its end: the exit code, -100 when it did not end in time or crashed.
    int finish(int timeoutMs = startTimeoutMs)
    {
        // waitForFinished() returns false for a process that has already ended, so the state is
        // asked first. Without that, a program that ended early would be reported as -100. The
        // value lies outside the 0 to 255 of a Unix exit status and cannot be mistaken for one.
        if (_process.state() != QProcess::NotRunning && !_process.waitForFinished(timeoutMs))
            return -100;
        if (_process.exitStatus() != QProcess::NormalExit)
            return -100;
        // Collects the last output, written between the previous read and the end of the program.
        log();
        return _process.exitCode();
    }

    // The state as QProcess last saw it, brought up to date by its wait functions or the event
    // loop. A process halted with SIGSTOP still counts as running.
    bool isRunning() const { return _process.state() == QProcess::Running; }
    qint64 pid() const { return _process.processId(); }
    // Ends the program without giving it a chance to clean up, since SIGKILL cannot be caught.
    // Call it only while the program runs: the pid is 0 otherwise, and kill(2) takes 0 to mean the
    // caller's own process group.
    void kill()
    {
        ::kill(pid_t(pid()), SIGKILL);
        // Reaps the child, so that its pid is really gone before the test goes on to the next
        // start.
        _process.waitForFinished();
    }

private:
    QProcess _process;
    QByteArray _out;
    QByteArray _err;
};

// A file that cannot be opened gives an empty array, in which no text is found. Check that the
// result is not empty before relying on something being absent from it.
QByteArray procFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Instances in one test find each other because they get the same home and runtime folder from
// environment(). Tests start the program, act on it through later starts or its socket, and judge
// it by its log, exit code and settings file.
class TestVeldoraProgram : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;

    QString runtimeFolder() const { return _home->filePath(QStringLiteral("run")); }

    // Built anew at each call, so a test can change its copy, as updateCheck does, without
    // touching what other starts get.
    QProcessEnvironment environment() const
    {
        return TWC::ChildProcess::programEnvironment(_home->path(), runtimeFolder());
    }

    // A later start: it ends by itself.
    int runSecond(const QStringList &arguments, QByteArray *errors = nullptr)
    {
        Instance second(environment());
        second.start(arguments);
        // finish() waits without running this process's event loop, so timers of the test stand
        // still meanwhile. A test that needs them has to start and poll the second instance
        // itself.
        const int code = second.finish();
        if (errors)
            *errors = second.errors();
        return code;
    }

    // Read it after the program has ended, when its settings are written. Removing the file takes
    // the home back to having no account.
    QString settingsFile() const { return _home->filePath(QStringLiteral(".local/share/Veldora/veldora.cfg")); }

    // The server of the instance with `pid`, as a later start finds it.
    QString socketPathOf(qint64 pid) const
    {
        // Must match the program's own naming, or the tests that connect directly find no server.
        // The name holds the CRC-16 of "Veldora-" plus the decimal pid, then the effective user
        // id, both in hexadecimal without padding: user 1000 ends in "-3e8", root in "-0".
        const QByteArray id = "Veldora-" + QByteArray::number(pid);
        const quint16 crc = qChecksum(QByteArrayView(id), Qt::ChecksumIso3309);
        return runtimeFolder() + QStringLiteral("/veldora/qtsingleapplication-") + QString::number(crc, 16)
            + QLatin1Char('-') + QString::number(::geteuid(), 16);
    }

private slots:
    // Runs before each test function and again before each data row. Replacing the old directory
    // object deletes that directory, so no account, log or instance list carries over from one row
    // to the next.
    void init()
    {
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
        QVERIFY(QDir().mkpath(runtimeFolder()));
        // Mode 0700, which the XDG rules ask of a runtime directory; mkpath alone would leave the
        // mode to the umask.
        QVERIFY(QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // The output is looked for anywhere on standard output, the errors at the end of standard
    // error. An empty output matches anything, so such a row rests on its exit code and errors.
    void testOptionsAndExitCodes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("errors");

        const QByteArray hint = "\nTry 'veldora --help' for more information\n";
        QTest::newRow("help") << QStringList { "--help" } << 0 << QByteArray("\n  -q --quit") << QByteArray();
        // The unknown option behind -h would give exit code 1 if it were parsed, so 0 shows that
        // parsing ended at -h.
        QTest::newRow("-h stops the parsing")
            << QStringList { "-h", "--no-such-option" } << 0 << QByteArray("Options:\n") << QByteArray();
        QTest::newRow("version") << QStringList { "--version" } << 0 << QByteArray("Veldora version 3.17.5")
                                 << QByteArray();
        QTest::newRow("unknown option") << QStringList { "--no-such-option" } << 1 << QByteArray()
                                        << "Unrecognized option '--no-such-option'" + hint;
        // "--logdir" must not be swallowed as the name of the log file: a word that is itself an
        // option leaves --logfile without a value.
        QTest::newRow("value missing before an option")
            << QStringList { "--logfile", "--logdir", "/tmp" } << 1 << QByteArray() << "Log file not specified" + hint;
        QTest::newRow("server URL of another scheme")
            << QStringList { "--overrideserverurl", "ftp://cloud.example" } << 1 << QByteArray()
            << "Invalid URL passed to --overrideserverurl" + hint;
        QTest::newRow("confdir without value")
            << QStringList { "--confdir" } << 1 << QByteArray() << "Path for confdir not specified" + hint;
        QTest::newRow("account option without value")
            << QStringList { "--userid" } << 1 << QByteArray() << "userid not specified" + hint;
        QTest::newRow("quit with no instance running") << QStringList { "--quit" } << 0 << QByteArray() << QByteArray();
        QTest::newRow("language stored") << QStringList { "--set-language", "de" } << 0 << QByteArray() << QByteArray();
    }

    void testOptionsAndExitCodes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, errors);

        Instance run(environment());
        run.start(arguments);
        // Comes before the checks of the output, because finish() waits for the end and gathers
        // the last of both channels.
        QCOMPARE(run.finish(), exitCode);
        QVERIFY2(run.log().contains(output), run.log().constData());
        // A row that expects no error and exit code 0 tolerates text on standard error. The other
        // rows compare the end of it, so the program's message must be the last thing written.
        if (errors.isEmpty())
            QVERIFY2(run.errors().isEmpty() || exitCode == 0, run.errors().constData());
        else // after what Qt itself may have to say
            QVERIFY2(run.errors().endsWith(errors), run.errors().constData());
    }

    // An override is stored for the next start, and a start without
    // --isvfsenabled keeps the choice stored with it.
    void testOverridesAreStoredAndKept()
    {
        Instance override(environment());
        override.start({ "--overrideserverurl", "https://cloud.example", "--isvfsenabled", "1" });
        // The override run has to end by itself; if it stayed as a running instance, finish()
        // would time out and return -100.
        QCOMPARE(override.finish(), 0);
        QVERIFY(!override.log().contains("Starting the account setup wizard"));
        const QString settingsPath = settingsFile();
        QVERIFY(!settingsPath.isEmpty());
        QCOMPARE(QSettings(settingsPath, QSettings::IniFormat).value("overrideServerUrl").toString(),
            QStringLiteral("https://cloud.example"));

        Instance first(environment());
        first.startFirst();
        // Quitting before the file is read again covers what the first instance writes on its way
        // out. A key lost in that would read as false and fail the last check.
        QCOMPARE(runSecond({ "--quit" }), 0);
        QCOMPARE(first.finish(), 0);
        QCOMPARE(QSettings(settingsPath, QSettings::IniFormat).value("isVfsEnabled").toBool(), true);
    }

    void testSecondStartForwards()
    {
        Instance first(environment());
        first.startFirst();

        // Shows the environment the process was executed with; variables it sets for itself later
        // do not normally appear there. The emptiness check comes first, since the two negative
        // checks would pass on an unreadable file.
        const QByteArray environ = procFile(first.pid(), "environ");
        QVERIFY(!environ.isEmpty());
        QVERIFY(!environ.contains("OPENSSL_CONF="));
        QVERIFY(!environ.contains("QML_IMPORT_PATH="));

        // Exit code 0 tells that the later start got rid of its message. What the first instance
        // made of it shows up in its log some time afterwards, hence the wait.
        QCOMPARE(runSecond({ "--logwindow" }), 0);
        QVERIFY2(first.waitFor("Toggling the log window"), first.log().constData());

        // In the message the arguments are joined with '|', as the frame in
        // testHostileMessages_data shows. A path that contains one has to arrive whole, not as "a"
        // and "b.Veldora_virtual".
        const QString withBar = _home->filePath(QStringLiteral("a|b.Veldora_virtual"));
        QCOMPARE(runSecond({ withBar }), 0);
        QVERIFY2(first.waitFor("Can't find sync folder for \"" + withBar.toUtf8() + "\""), first.log().constData());

        // Start-up-only options do not reach the running instance.
        const QString otherConf = _home->filePath(QStringLiteral("otherconf"));
        QCOMPARE(runSecond({ "--confdir", otherConf }), 0);
        // Waiting for this line first gives the next check its meaning: the option has been
        // handled by then, so the absence of the custom folder is a result and not a matter of
        // timing.
        QVERIFY2(first.waitFor("Ignoring \"--confdir\" sent by another instance"), first.log().constData());
        QVERIFY(!first.log().contains("Using custom config dir"));

        // Without arguments: shown, unless the instance is younger than 10 seconds.
        QCOMPARE(runSecond({}), 0);
        // Holds only while the first instance is younger than ten seconds. Steps added earlier in
        // this test use up that time.
        QVERIFY2(first.waitFor("Ignoring MSG_SHOWMAINDIALOG"), first.log().constData());
        QVERIFY(first.isRunning());
    }

    // Once the instance is ten seconds old, a start without arguments shows
    // it; without an account that is the account wizard.
    void testShowMainDialogLater()
    {
        Instance first(environment());
        first.startFirst();
        // Counted from when the wizard was seen, so the instance is at least 10.5 seconds old,
        // half a second past its limit.
        QTest::qWait(10500);
        // The wizard of the start is already in the log, so a new one can be recognised only by
        // the count going up by one.
        const qsizetype wizards = first.log().count("Starting the account setup wizard");
        QCOMPARE(runSecond({}), 0);
        QVERIFY2(first.waitFor("Running for"), first.log().constData());
        // The wizard of the start is still up: it comes to the front, else a new one starts.
        QTRY_VERIFY(first.log().count("Starting the account setup wizard") == wizards + 1
            || first.log().contains("Raising the running account setup wizard"));
        QVERIFY(!first.log().contains("Ignoring MSG_SHOWMAINDIALOG"));
    }

    void testHostileMessages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("logged");

        // The message is complete, so it is acknowledged although its options are refused: "ack"
        // confirms reception, not acceptance. The valid --quit in front of the bad option must not
        // be carried out either, which the later isRunning() check covers.
        QTest::newRow("bad option") << frame("MSG_PARSEOPTIONS:/usr/bin/veldora|--quit|--no-such-option")
                                    << QByteArray("ack") << QByteArray("Ignoring the command line of another instance");
        // Announces 2147483647 bytes and sends 100. The instance has to turn this down without
        // waiting for the rest.
        QTest::newRow("oversized frame") << announcement(0x7FFFFFFF) + QByteArray(100, 'x') << QByteArray()
                                         << QByteArray("Message reception failed");
        // Announces 100 bytes and sends 9. The test keeps the connection open, so it is the
        // instance that must give up waiting for the other 91.
        QTest::newRow("incomplete frame")
            << announcement(100) + QByteArray("MSG_PARSE") << QByteArray() << QByteArray("Message reception failed");
    }

    // The running instance stays alive and answering.
    void testHostileMessages()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, logged);

        Instance first(environment());
        first.startFirst();

        QLocalSocket socket;
        // Connects straight to the instance's server, since the program's own sender would not
        // produce such bytes.
        socket.connectToServer(socketPathOf(first.pid()));
        QVERIFY2(socket.waitForConnected(3000), qPrintable(socket.errorString()));
        socket.write(bytes);
        QVERIFY(socket.waitForBytesWritten(3000));
        // The log line comes first, as it tells that the instance is done with the message; the
        // reply is collected afterwards.
        QVERIFY2(first.waitFor(logged, 5000), first.log().constData());
        QByteArray answer = socket.readAll();
        // A reply can arrive in pieces, so this reads on until the expected size is there, three
        // bytes for "ack". With an empty expected reply the loop is not entered. A timeout or a
        // closed connection ends it, and the comparison then fails.
        while (answer.size() < reply.size() && socket.waitForReadyRead(3000))
            answer += socket.readAll();
        QCOMPARE(answer, reply);

        QVERIFY(first.isRunning());
        // An ordinary later start must still get through after the bad bytes; merely being alive
        // would not show that the server still takes messages.
        QCOMPARE(runSecond({ "--logwindow" }), 0);
        QVERIFY2(first.waitFor("Toggling the log window"), first.log().constData());
        QVERIFY(first.isRunning());
    }

    void testNextStartAfterAKilledInstance()
    {
        Instance crashed(environment());
        crashed.startFirst();
        // Whatever the killed instance had in the runtime folder stays behind, and the next start
        // must become the first instance in spite of it.
        crashed.kill();

        Instance next(environment());
        next.startFirst();
        QCOMPARE(runSecond({ "--logwindow" }), 0);
        QVERIFY2(next.waitFor("Toggling the log window"), next.log().constData());
    }

    // Dead entries fill the list of running instances: the new instance makes
    // room for itself, and later starts still find it.
    void testFullListOfInstances()
    {
        // The list is named like the servers in socketPathOf(), but from the plain "Veldora"
        // without a pid, so the instances share one file.
        const QByteArray crc = QByteArray::number(qChecksum(QByteArrayView("Veldora"), Qt::ChecksumIso3309), 16);
        QVERIFY(QDir().mkpath(runtimeFolder() + QStringLiteral("/veldora")));
        QVERIFY(QFile::setPermissions(
            runtimeFolder() + QStringLiteral("/veldora"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile list(runtimeFolder() + QStringLiteral("/veldora/qtsingleapplication-") + QString::fromLatin1(crc)
            + QLatin1Char('-') + QString::number(::geteuid(), 16));
        // Entries are raw qint64 values in the machine's byte order. The pids 4190000 to 4190127
        // make 128 entries of 8 bytes, 1024 bytes in all, which leaves no terminating entry.
        QVERIFY(list.open(QIODevice::WriteOnly));
        // 128 entries and no end: above any pid in use, and no instance has their names.
        for (qint64 pid = 4190000; pid < 4190128; ++pid)
            list.write(reinterpret_cast<const char *>(&pid), sizeof(pid));
        // Closing writes out QFile's buffer, so that the program finds the whole list.
        list.close();

        Instance first(environment());
        first.startFirst();
        QCOMPARE(runSecond({ "--logwindow" }), 0);
        QVERIFY2(first.waitFor("Toggling the log window"), first.log().constData());
        // Read while the first instance still runs, so that its own entry must be in the list.
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QByteArray entries = list.readAll();
        // The size is unchanged, 128 times 8 bytes: the new entry took room from the dead ones and
        // did not make the file longer.
        QCOMPARE(entries.size(), 1024);
        qint64 firstEntry = 0;
        // Copied rather than read through a cast pointer, which would need the array's data to be
        // suitably aligned.
        std::memcpy(&firstEntry, entries.constData(), sizeof(firstEntry));
        QCOMPARE(firstEntry, first.pid());
    }

    void testQuitShutsDownInOrder()
    {
        Instance first(environment());
        first.startFirst();
        QCOMPARE(runSecond({ "--quit" }), 0);
        QCOMPARE(first.finish(), 0);

        // Taken after finish(), so it holds the log up to the last line of the shut-down.
        const QByteArray log = first.log();
        const QList<QByteArray> steps { "Saving 0 account(s), with credentials: true", "Unloading all folders",
            "Shutting down the tray", "Shutting down the accounts" };
        qsizetype at = 0;
        for (const QByteArray &step : steps) {
            // Each search starts where the previous step was found. A step that is missing, or
            // that appears only before that place, gives -1 and fails the check below.
            const qsizetype next = log.indexOf(step, at);
            QVERIFY2(next > at, QByteArray(step + " missing or out of order in\n" + log).constData());
            at = next;
        }
    }

    // Options from a later start go on in the log file already written: nothing logged is lost.
    void testLaterStartKeepsTheLog_data()
    {
        // Placeholders, because this function runs before init() has made the home for the first
        // row; the paths are put in by the test itself.
        QTest::addColumn<QStringList>("forwarded"); // "%log": the running log file, "%other": another file
        QTest::newRow("--logdebug") << QStringList { "--logdebug" };
        QTest::newRow("--logflush and --logexpire") << QStringList { "--logflush", "--logexpire", "2" };
        QTest::newRow("--logwindow") << QStringList { "--logwindow" };
        QTest::newRow("the same --logfile") << QStringList { "--logfile", "%log" };
        QTest::newRow("another --logfile") << QStringList { "--logfile", "%other" };
        QTest::newRow("--quit") << QStringList { "--quit" };
    }
    void testLaterStartKeepsTheLog()
    {
        QFETCH(QStringList, forwarded);
        const QString logPath = _home->filePath(QStringLiteral("veldora.log"));
        const QString otherPath = _home->filePath(QStringLiteral("other.log"));
        const QByteArray earlier("a line of an earlier run\n");
        // Gives an empty array while the file does not exist yet, so it can be polled from the
        // very start of the program.
        const auto read = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        {
            // The block closes the file, so the earlier line is on disk before the program may
            // open it.
            QFile other(otherPath);
            QVERIFY(other.open(QIODevice::WriteOnly) && other.write(earlier) == earlier.size());
        }

        Instance first(environment());
        // Not startFirst(): the log goes to a file here, so standard output would not show the
        // wizard line and the file is polled instead.
        first.start({ "--logfile", logPath, "--logflush" });
        QTRY_VERIFY_WITH_TIMEOUT(read(logPath).contains("Starting the account setup wizard"), startTimeoutMs);
        const QByteArray before = read(logPath);
        // One "Arguments:" line stands for the first instance's own command line. A second one is
        // then the sign that the forwarded options have arrived.
        QVERIFY(before.count("Arguments:") == 1);

        forwarded.replaceInStrings(QStringLiteral("%log"), logPath);
        forwarded.replaceInStrings(QStringLiteral("%other"), otherPath);
        QCOMPARE(runSecond(forwarded), 0);
        // These two flags choose the sign to wait for: the end of the program, an "Arguments:"
        // line in the other file, or a second one in the same file.
        const bool quits = forwarded.contains(QStringLiteral("--quit"));
        const bool switches = forwarded.contains(otherPath);
        if (quits)
            QCOMPARE(first.finish(), 0);
        else if (switches)
            QTRY_VERIFY_WITH_TIMEOUT(read(otherPath).contains("Arguments:"), startTimeoutMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(read(logPath).count("Arguments:") == 2, startTimeoutMs);

        const QByteArray after = read(logPath);
        // What was logged before must still be the beginning of the file, byte for byte.
        // Truncating or rewriting it when the options are applied would fail here.
        QVERIFY2(after.startsWith(before), after.constData());
        if (quits)
            QVERIFY(after.contains("Shutting down the accounts"));
        // A file switched to is appended to, so its old line stays in front. When no switch was
        // asked for, the other file must not have changed at all.
        if (switches)
            QVERIFY(read(otherPath).startsWith(earlier));
        else
            QCOMPARE(read(otherPath), earlier);
        QVERIFY(first.isRunning() != quits);
    }

    // Connections that never complete their message hold the channel's every
    // slot: a later start still gets through once they are dropped.
    void testStalledConnectionsDoNotLoseALaterStart()
    {
        Instance first(environment());
        first.startFirst();
        // Keeps the connections open until the test ends. It is declared before the timer, so it
        // is destroyed after it, and the timer's lambda never sees a dead vector.
        std::vector<std::unique_ptr<QLocalSocket>> stalled;
        for (int i = 0; i < 12; ++i) {
            stalled.push_back(std::make_unique<QLocalSocket>());
            stalled.back()->connectToServer(socketPathOf(first.pid()));
            QVERIFY(stalled.back()->waitForConnected(3000));
            // 9 of the 100 announced bytes. At one byte per 300 ms the missing 91 would take about
            // 27 seconds, longer than startTimeoutMs, so these messages do not complete by
            // trickling while the later start is waited for.
            stalled.back()->write(announcement(100) + "MSG_PARSE");
            QVERIFY(stalled.back()->waitForBytesWritten(3000));
        }
        // They go on trickling a byte now and then, which keeps no slot open for long.
        QTimer trickle;
        connect(&trickle, &QTimer::timeout, this, [&stalled] {
            for (const auto &socket : stalled) {
                // Connections that the instance refused or dropped are left out.
                if (socket->state() == QLocalSocket::ConnectedState)
                    socket->write("x");
            }
        });
        trickle.start(300);
        // The later start begins once the first has taken them in, every slot held and the rest turned away: a
        // first still busy with its own start would otherwise spend the later one's time.
        constexpr int channelSlots = 8;
        // 12 connections less 8 slots leave 4 refusals to wait for. Both sides are cast to int
        // because the comparison needs equal types. If the number of slots in the program changes,
        // channelSlots has to follow.
        QTRY_COMPARE_WITH_TIMEOUT(
            int(first.log().count("too many messages at once, refused one")), int(stalled.size()) - channelSlots, startTimeoutMs);

        Instance second(environment());
        second.start({ "--logwindow" });
        // Polled instead of using runSecond(): the trickle timer fires only while this process's
        // event loop runs, which this macro provides and a blocking wait would not.
        QTRY_VERIFY_WITH_TIMEOUT(!second.isRunning(), startTimeoutMs);
        QCOMPARE(second.finish(), 0);
        QVERIFY2(first.waitFor("Toggling the log window"), first.log().constData());
        // Shows that the later start got in because a stalled connection was dropped, and not
        // because a slot happened to be free.
        QVERIFY(first.log().contains("Message reception failed"));
        QVERIFY(first.isRunning());
    }

    // An instance that takes no message: the later start tries for a while,
    // then says so in plain words.
    void testRunningInstanceDoesNotAnswer()
    {
        Instance first(environment());
        first.startFirst();
        // Halts the process without ending it. Its socket still exists, so the later start finds
        // an instance, but nobody reads the message or answers.
        QCOMPARE(::kill(pid_t(first.pid()), SIGSTOP), 0);
        QElapsedTimer timer;
        timer.start();
        QByteArray errors;
        // The result and the time are only stored here. The instance is set going again before
        // they are checked, so a failed check does not leave it halted.
        const int code = runSecond({ "--logwindow" }, &errors);
        const qint64 took = timer.elapsed();
        QCOMPARE(::kill(pid_t(first.pid()), SIGCONT), 0);
        QCOMPARE(code, 255);
        QVERIFY2(errors.contains("Veldora is already running but does not answer."), errors.constData());
        // At least three seconds show that it kept trying and did not give up at the first
        // silence; the upper bound shows that it ended by itself within the limit of finish().
        QVERIFY2(took >= 3000 && took < startTimeoutMs, QByteArray::number(took).constData());
        QVERIFY(first.isRunning());
    }

    // An account set up from the command line against the test server: exit status 0 only when it was
    // created and saved.
    void testAccountSetupFromCommandLine_data()
    {
        // The three flags shape the server, the local folder and the arguments. An exit code of 1
        // also means that no account may be left in the settings.
        QTest::addColumn<QString>("appPassword");
        QTest::addColumn<bool>("davRootMissing");
        QTest::addColumn<bool>("folderNotEmpty");
        QTest::addColumn<bool>("withFolder");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("logText");
        QTest::newRow("account") << "app-pw" << false << false << false << 0
                                 << QByteArray("setup from command line success.");
        QTest::newRow("account and folder") << "app-pw" << false << false << true << 0 << QByteArray("Folder ");
        QTest::newRow("wrong app password")
            << "wrong" << false << false << false << 1 << QByteArray("Could not fetch username.");
        QTest::newRow("WebDAV root missing")
            << "app-pw" << true << false << false << 1 << QByteArray("setup from command line failed with error");
        QTest::newRow("local folder not empty")
            << "app-pw" << false << true << true << 1 << QByteArray("already exists and is non-empty!");
    }

    void testAccountSetupFromCommandLine()
    {
        QFETCH(QString, appPassword);
        QFETCH(bool, davRootMissing);
        QFETCH(bool, folderNotEmpty);
        QFETCH(bool, withFolder);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, logText);
        TWC::TestServer server(_home->filePath(QStringLiteral("server")));
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        server.addAppPassword(QStringLiteral("alice"), QStringLiteral("app-pw"));
        QVERIFY(server.start());
        // Set before the program starts, so that its first look at alice's WebDAV root already
        // gets the 404.
        if (davRootMissing)
            server.addScriptedReply(TWC::scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice*"), 404));
        QStringList arguments { "--logfile", "-", "--logflush", "--userid", "alice", "--apppassword", appPassword,
            "--serverurl", server.url().toString() };
        const QString folder = _home->filePath(QStringLiteral("Sync/Docs"));
        // An empty file is enough to make the folder count as not empty.
        if (folderNotEmpty) {
            QVERIFY(QDir().mkpath(folder));
            QFile existing(folder + QStringLiteral("/kept.txt"));
            QVERIFY(existing.open(QIODevice::WriteOnly));
        }
        if (withFolder)
            arguments += { "--localdirpath", folder, "--remotedirpath", "Shared/Docs" };

        Instance setup(environment());
        setup.start(arguments);
        QCOMPARE(setup.finish(), exitCode);
        QVERIFY2(setup.log().contains(logText), setup.log().constData());
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts"));
        const QStringList accounts = settings.childGroups();
        // A failed set-up must leave nothing half saved: no account group at all, against exactly
        // one after success.
        QCOMPARE(accounts.size(), exitCode == 0 ? 1 : 0);
        // The rest needs a saved account; first() on an empty list is not allowed.
        if (exitCode != 0)
            return;
        settings.beginGroup(accounts.first());
        QCOMPARE(settings.value(QStringLiteral("authType")).toString(), QStringLiteral("webflow"));
        QCOMPARE(settings.value(QStringLiteral("webflow_user")).toString(), QStringLiteral("alice"));
        QCOMPARE(settings.value(QStringLiteral("dav_user")).toString(), QStringLiteral("alice"));
        QCOMPARE(QUrl(settings.value(QStringLiteral("url")).toString()), server.url());
        if (withFolder) {
            // A folder that did not exist is created, registered and saved with the account.
            QVERIFY(QFileInfo(folder).isDir());
            settings.beginGroup(QStringLiteral("Folders"));
            // The stored paths are normalised: the local one gains a trailing slash, and
            // "Shared/Docs" from the command line becomes "/Shared/Docs".
            QCOMPARE(settings.childGroups(), QStringList { QStringLiteral("0") });
            QCOMPARE(settings.value(QStringLiteral("0/localPath")).toString(), folder + QLatin1Char('/'));
            QCOMPARE(settings.value(QStringLiteral("0/targetPath")).toString(), QStringLiteral("/Shared/Docs"));
            settings.endGroup();
        }

        // The same login again is refused.
        Instance again(environment());
        // Same home and same arguments as the run that succeeded, so the saved account is what
        // makes this one fail.
        again.start(arguments);
        QCOMPARE(again.finish(), 1);
        QVERIFY2(again.log().contains("Account alice already exists!"), again.log().constData());
    }

    // A server whose notification actions and activities carry markup (an image that once crashed
    // the text layout of an action button, a font): the program shows the list and stays alive,
    // also after a restart.
    void testHostileActivityLabels()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("the app password lives in the keychain: needs a D-Bus session with a keyring (scripts/test.sh)");
        TWC::TestServer server(_home->filePath(QStringLiteral("server")));
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        server.addAppPassword(QStringLiteral("alice"), QStringLiteral("app-pw"));
        QVERIFY(server.start());
        QJsonObject capabilities = TWC::TestServer::defaultCapabilities();
        capabilities.insert(QStringLiteral("activity"), QJsonObject { { QStringLiteral("apiv2"), QJsonArray { QStringLiteral("filters") } } });
        capabilities.insert(QStringLiteral("notifications"),
            QJsonObject { { QStringLiteral("ocs-endpoints"), QJsonArray { QStringLiteral("list"), QStringLiteral("get") } } });
        server.setCapabilities(capabilities);
        // The actions differ in label, type and whether they are primary; the link is the same for
        // all of them.
        const auto action = [](const QString &label, const char *type, bool primary) {
            return QJsonObject { { QStringLiteral("label"), label }, { QStringLiteral("link"), QStringLiteral("https://127.0.0.1/x") },
                { QStringLiteral("type"), QString::fromLatin1(type) }, { QStringLiteral("primary"), primary } };
        };
        // Five actions, the first one primary. Their labels cover a tag with no text at all, text
        // wrapped in a tag, and a tag followed by text. Subject and message carry markup as well.
        server.setNotifications(QStringLiteral("alice"),
            QJsonArray { QJsonObject { { QStringLiteral("notification_id"), 7 }, { QStringLiteral("app"), QStringLiteral("files") },
                { QStringLiteral("object_type"), QStringLiteral("files") }, { QStringLiteral("object_id"), QStringLiteral("1") },
                { QStringLiteral("subject"), QStringLiteral("<img src=\"x.png\"> shared") }, { QStringLiteral("message"), QStringLiteral("<font size=7 color=red>big</font>") },
                { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) },
                { QStringLiteral("actions"), QJsonArray { action(QStringLiteral("<img src=\"x.png\">"), "POST", true),
                    action(QStringLiteral("<font size=7 color=red>Decline</font>"), "DELETE", false),
                    action(QStringLiteral("<img src=x> more"), "GET", false), action(QStringLiteral("<img src=x> menu"), "GET", false),
                    action(QStringLiteral("<img src=x> last"), "GET", false) } } } });
        server.addActivities(QStringLiteral("alice"),
            QJsonArray { QJsonObject { { QStringLiteral("activity_id"), 3 }, { QStringLiteral("type"), QStringLiteral("file_changed") },
                { QStringLiteral("user"), QStringLiteral("alice") }, { QStringLiteral("object_type"), QStringLiteral("files") },
                { QStringLiteral("object_name"), QStringLiteral("/<img src=\"x.png\">.txt") }, { QStringLiteral("subject"), QStringLiteral("<img src=\"x.png\"> changed") },
                { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) } } });
        {
            // Creates the account in a run of its own, which must have ended before the loop
            // starts the program on the same home.
            Instance setup(environment());
            setup.start({ "--logfile", "-", "--logflush", "--userid", "alice", "--apppassword", "app-pw", "--serverurl", server.url().toString() });
            QCOMPARE(setup.finish(), 0);
        }
        // Used as the sign that the account is connected and the program has asked for its
        // notifications. Comparing the beginning accepts a query string after the path.
        const auto notificationFetches = [&server] {
            int n = 0;
            for (const TWC::LoggedRequest &r : server.requests())
                n += r.target.startsWith("/ocs/v2.php/apps/notifications/api/v2/notifications") ? 1 : 0;
            return n;
        };
        for (int run = 0; run < 2; ++run) {
            // Without this the second run would find the first run's requests and stop waiting
            // before its own fetch.
            server.clearRequests();
            Instance first(environment());
            first.start({ "--logfile", "-", "--logflush" });
            // Ends as soon as the program has died, too, instead of using up the whole time; the
            // next line tells the two outcomes apart.
            QTRY_VERIFY_WITH_TIMEOUT(notificationFetches() > 0 || !first.isRunning(), startTimeoutMs);
            QVERIFY2(first.isRunning(), first.log().constData());
            // The list is shown: the window opens on a later start's request.
            QTest::qWait(10500);
            // The wait before this is needed because a start without arguments is ignored while
            // the instance is younger than ten seconds.
            QCOMPARE(runSecond({}), 0);
            // Gives the window time to lay out and draw the list, since a crash there would come
            // only after the later start has ended.
            QTest::qWait(3000);
            QVERIFY2(first.isRunning(), QByteArray(first.log().right(4000) + first.errors().right(2000)).constData());
            QCOMPARE(runSecond({ "--quit" }), 0);
            QCOMPARE(first.finish(), 0);
        }
    }

    // The app password stays out of the process list, given on the command line or on standard input,
    // and out of the log, also when a later start forwards it.
    void testAppPasswordStaysSecret_data()
    {
        QTest::addColumn<bool>("fromStandardInput");
        QTest::newRow("on the command line") << false;
        QTest::newRow("on standard input") << true;
    }

    void testAppPasswordStaysSecret()
    {
        QFETCH(bool, fromStandardInput);
        TWC::TestServer server(_home->filePath(QStringLiteral("server")));
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        // Both app passwords contain "s3cr3t", so one search finds either of them whole or in
        // part.
        server.addAppPassword(QStringLiteral("alice"), QStringLiteral("first-s3cr3t"));
        server.addUser(QStringLiteral("bob"), QStringLiteral("pw"));
        server.addAppPassword(QStringLiteral("bob"), QStringLiteral("second-s3cr3t"));
        QVERIFY(server.start());
        // The check of the WebDAV root waits, so that the process list can be read meanwhile.
        TWC::ScriptedReply slow = TWC::scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice*"), 0);
        // Keeps the set-up busy for 1.5 seconds. If the program had already ended, its command
        // line would read as empty and the check for the password would prove nothing.
        slow.delayMs = 1500;
        server.addScriptedReply(slow);

        Instance first(environment());
        // With "-" as the value the password is taken from standard input, where it is sent as a
        // line. The other row gives it as an argument and sends no input.
        first.start({ "--logfile", "-", "--logflush", "--userid", "alice", "--apppassword",
                        fromStandardInput ? "-" : "first-s3cr3t", "--serverurl", server.url().toString() },
            fromStandardInput ? "first-s3cr3t\n" : "");
        QVERIFY2(first.waitFor("Attempting setup a new account alice"), first.log().constData());
        QVERIFY(!procFile(first.pid(), "cmdline").contains("s3cr3t"));
        QCOMPARE(first.finish(), 0);
        QVERIFY2(!first.log().contains("s3cr3t"), first.log().constData());
        // The stars show that the argument was logged with its value masked, so the missing
        // password is not just due to the line not being there.
        QVERIFY(first.log().contains("********"));

        // A running instance without accounts takes the forwarded set-up.
        QVERIFY(QFile::remove(settingsFile()));
        Instance running(environment());
        running.startFirst();
        QCOMPARE(
            runSecond({ "--userid", "bob", "--apppassword", "second-s3cr3t", "--serverurl", server.url().toString() }),
            0);
        // No --quit is sent: the running instance ends by itself after the forwarded set-up, with
        // the exit code of its outcome.
        QCOMPARE(running.finish(), 0);
        QVERIFY2(running.log().contains("Attempting setup a new account bob"), running.log().constData());
        QVERIFY2(!running.log().contains("s3cr3t"), running.log().constData());
    }

    // Another user's start never reaches this instance: it becomes the first
    // instance of its own user.
    void testOtherUserHasItsOwnInstance()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to start the program as a second user");
        if (QProcess::execute(QStringLiteral("id"), { QStringLiteral("veldora-test") }) != 0)
            QSKIP("the unprivileged test user veldora-test does not exist");
        // Tests the path as the other user, since a folder above the program may be closed to that
        // user even though root can run it.
        if (QProcess::execute(QStringLiteral("runuser"),
                { "-u", "veldora-test", "--", "test", "-x", QStringLiteral(VELDORA_PROGRAM) })
            != 0)
            QSKIP("the test user cannot reach the program");

        Instance first(environment());
        first.startFirst();

        QTemporaryDir otherHome(QStringLiteral("/tmp/veldora-otheruser-XXXXXX"));
        // The directory is created by root and open to its owner alone, so the test user could not
        // use it as a home without this.
        QVERIFY(QProcess::execute(QStringLiteral("chown"), { QStringLiteral("veldora-test"), otherHome.path() }) == 0);
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("HOME"), otherHome.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), otherHome.path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), otherHome.path() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), otherHome.path() + QStringLiteral("/.cache"));
        // Same runtime folder variable: it is not the other user's, so it is not used.
        QProcess other;
        other.setProcessEnvironment(env);
        other.start(QStringLiteral("runuser"),
            { "-u", "veldora-test", "--", QStringLiteral(VELDORA_PROGRAM), "--logfile", "-", "--logflush",
                "--logwindow" });
        QVERIFY(other.waitForStarted());
        QByteArray otherLog;
        QElapsedTimer timer;
        timer.start();
        // The same loop as Instance::waitFor(), written out for this process.
        while (!otherLog.contains("Starting the account setup wizard") && timer.elapsed() < startTimeoutMs
            && other.state() == QProcess::Running) {
            other.waitForReadyRead(100);
            otherLog += other.readAllStandardOutput();
        }
        QVERIFY2(otherLog.contains("Starting the account setup wizard"),
            QByteArray(otherLog + other.readAllStandardError()).constData());
        // The other start carried --logwindow. Had it been forwarded to this user's instance, the
        // line would be in this log.
        QVERIFY(!first.log().contains("Toggling the log window"));

        // Its own user reaches it; ending it that way also ends runuser.
        QProcess quit;
        quit.setProcessEnvironment(env);
        quit.start(
            QStringLiteral("runuser"), { "-u", "veldora-test", "--", QStringLiteral(VELDORA_PROGRAM), "--quit" });
        QVERIFY(quit.waitForFinished(startTimeoutMs));
        QCOMPARE(quit.exitCode(), 0);
        // runuser waits for the program it started and passes its exit status on, so these checks
        // cover the program itself.
        QVERIFY(other.waitForFinished(startTimeoutMs));
        QCOMPARE(other.exitCode(), 0);
        QVERIFY(first.isRunning());
    }

    void updateCheck_data()
    {
        QTest::addColumn<bool>("withAddress");
        QTest::newRow("update address") << true;
        QTest::newRow("no update address") << false;
    }

    // The program asks only an update server that is named to it; an installer it cannot verify stays out.
    void updateCheck()
    {
        QFETCH(bool, withAddress);
        TWC::TestServer server(_home->filePath(QStringLiteral("server")));
        QVERIFY(server.start());
        server.addUpdateFile(QStringLiteral("setup.exe"), "not signed by the publisher");
        server.addUpdateFile(QStringLiteral("setup.exe.sig"), "no signature");
        server.setUpdateFeed(QStringLiteral("<tarnwickclient><version>9.0.0.1</version><versionstring>9.0</versionstring>"
                                            "<web>https://example.invalid/</web><downloadurl>%1</downloadurl></tarnwickclient>")
                                 .arg(TWC::urlAt(server, QStringLiteral("/updates/files/setup.exe")).toString())
                                 .toUtf8());
        QProcessEnvironment env = environment();
        // Puts temporary files into the test's own home, where the search for a left-over
        // installer below can find them.
        env.insert(QStringLiteral("TMPDIR"), _home->path());
        if (withAddress)
            env.insert(QStringLiteral("TWC_UPDATE_URL"), TWC::urlAt(server, QStringLiteral("/updates/client/")).toString());
        Instance first(env);
        first.startFirst();
        if (withAddress) {
            QVERIFY2(first.waitFor("The update could not be downloaded:", 15000), first.log().constData());
            QStringList targets;
            for (const TWC::LoggedRequest &request : server.requests())
                targets.append(QString::fromUtf8(request.target));
            // Exactly three requests in this order: the feed, the installer, its signature. The
            // feed is compared only by its beginning, which leaves the rest of the query open.
            QVERIFY2(targets.size() == 3 && targets.at(0).startsWith(QLatin1String("/updates/client/?version=3.17.5.20260122&platform=win32"))
                    && targets.at(1) == QLatin1String("/updates/files/setup.exe") && targets.at(2) == QLatin1String("/updates/files/setup.exe.sig"),
                qPrintable(targets.join(' ')));
            // After the failed check the installer may remain neither beside the settings nor
            // among the temporary files.
            QVERIFY(!QFileInfo(settingsFile()).dir().exists(QStringLiteral("setup.exe")));
            QCOMPARE(QDir(_home->path()).entryList({QStringLiteral("veldora-installer-*")}, QDir::Files), QStringList());
        } else {
            QVERIFY2(first.waitFor("Not a valid updater URL, will not do update check"), first.log().constData());
            // Leaves time for a late request to turn up, as an immediate look at the server would
            // prove little.
            QTest::qWait(4000);
            QCOMPARE(server.requests().size(), 0);
        }
        first.kill();
    }
};

// The test itself needs no display, only the program it starts does. The core application made
// here gives the polling macros, the timer and the sockets their event loop.
QTEST_GUILESS_MAIN(TestVeldoraProgram)
#include "tst_veldoraprogram.moc"
