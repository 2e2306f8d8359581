// The whole account set-up in the real program, with nobody at the screen: the address and the
// local folder given on the command line, the login granted as the browser would, then a
// folder that syncs both ways and an account that is still there after a restart, however the
// first run ended (Quit, the end of the session, a kill right after the hand-off).

#include "childprocess.h"
#include "setupserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("wonderland-pw");

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(50);
    return done();
}

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// One run of the program; its log goes to standard output.
class Program {
public:
    explicit Program(const QProcessEnvironment &env) { _process.setProcessEnvironment(env); }
    ~Program()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished();
        }
    }

    void start(const QStringList &arguments)
    {
        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.start(QStringLiteral(VELDORA_PROGRAM), arguments);
        QVERIFY2(_process.waitForStarted(), qPrintable(_process.errorString()));
        _process.closeWriteChannel();
    }
    // The exit code of a run that ends by itself; -100 when it did not.
    int finish(int timeoutMs = 20000)
    {
        if (!_process.waitForFinished(timeoutMs) || _process.exitStatus() != QProcess::NormalExit)
            return -100;
        return _process.exitCode();
    }
    QByteArray log()
    {
        _out += _process.readAll();
        return _out;
    }
    bool isRunning() const { return _process.state() == QProcess::Running; }
    void signal(int signalNumber) { ::kill(pid_t(_process.processId()), signalNumber); }
    bool waitForLog(const QByteArray &line, int timeoutMs)
    {
        return waitUntil([&] { return log().contains(line) || !isRunning(); }, timeoutMs) && log().contains(line);
    }

private:
    QProcess _process;
    QByteArray _out;
};

// What the program's environment needs: its own home and runtime folder.
QProcessEnvironment homeEnvironment(const QString &home)
{
    QProcessEnvironment env = TWC::ChildProcess::programEnvironment(home, QString());
    const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return env;
}

QString settingsFile(const QString &home)
{
    return home + QStringLiteral("/.local/share/Veldora/veldora.cfg");
}

// Polls and checks at the shortest interval the program takes.
void setShortPollInterval(const QString &home)
{
    QSettings settings(settingsFile(home), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Veldora/remotePollInterval"), 5000);
}

// The browser's part of the login flow the program started; false when the program ended first.
bool grantLogin(WizardTest::SetupServer &server, Program &program)
{
    QString appPassword;
    return waitUntil([&] {
        if (appPassword.isEmpty())
            appPassword = server.grantLoginFlow();
        return !appPassword.isEmpty() || !program.isRunning();
    }, 30000) && program.isRunning();
}

enum class SetUp { Wizard, CommandLine };
enum class End { Quit, Signal, KillAfterHandOff, ByItself };

} // namespace

Q_DECLARE_METATYPE(SetUp)
Q_DECLARE_METATYPE(End)
Q_DECLARE_METATYPE(QList<int>)

class TestVeldoraSetup : public QObject {
    Q_OBJECT

private slots:
    void testSetUpWithoutClicks()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = TWC::ChildProcess::programEnvironment(home.path(), QString());
        QVERIFY(QDir().mkpath(env.value(QStringLiteral("XDG_RUNTIME_DIR"))));
        QFile::setPermissions(env.value(QStringLiteral("XDG_RUNTIME_DIR")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        WizardTest::SetupServer server(home.filePath(QStringLiteral("server")), user, password);
        QVERIFY(server.seed(QStringLiteral("Readme.md"), "# seeded\n"));
        QVERIFY(server.seed(QStringLiteral("Photos/beach.txt"), "sand"));
        QVERIFY(server.start());
        // The server's own, current version: login flow v2, and a version the folders sync with.

        // An address stored by an earlier start, which the new one replaces: it never hears a word.
        QTcpServer preset;
        QVERIFY(preset.listen(QHostAddress::LocalHost));
        int presetContacts = 0;
        connect(&preset, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = preset.nextPendingConnection()) {
                ++presetContacts;
                socket->deleteLater();
            }
        });
        const QString local = home.filePath(QStringLiteral("Sync"));
        {
            Program store(env);
            store.start({ QStringLiteral("--overrideserverurl"), QStringLiteral("http://127.0.0.1:%1/").arg(preset.serverPort()) });
            QCOMPARE(store.finish(), 0);
        }
        {
            Program store(env);
            store.start({ QStringLiteral("--overrideserverurl"), server.base(), QStringLiteral("--overridelocaldir"), local });
            QCOMPARE(store.finish(), 0);
        }
        // The login flow's polls and the server checks at the shortest interval the program takes.
        {
            QSettings settings(home.filePath(QStringLiteral(".local/share/Veldora/veldora.cfg")), QSettings::IniFormat);
            QCOMPARE(settings.value(QStringLiteral("overrideLocalDir")).toString(), local);
            settings.setValue(QStringLiteral("Veldora/remotePollInterval"), 5000);
        }

        {
            Program first(env);
            first.start({ QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush") });
            // The forced address passes page 1 by itself and the login flow starts: the browser's part.
            QVERIFY2(grantLogin(server, first), first.log().right(3000).constData());
            QVERIFY2(waitUntil([&] {
                return contentOf(local + QStringLiteral("/Photos/beach.txt")) == "sand"
                    && contentOf(local + QStringLiteral("/Readme.md")) == "# seeded\n";
            }, 45000),
                first.log().right(3000).constData());
            QVERIFY(writeFile(local + QStringLiteral("/from-desktop.txt"), "made on the desktop"));
            QVERIFY2(waitUntil([&] { return contentOf(server.userFile(QStringLiteral("from-desktop.txt"))) == "made on the desktop"; }, 45000),
                first.log().right(3000).constData());

            Program quit(env);
            quit.start({ QStringLiteral("--quit") });
            QCOMPARE(quit.finish(), 0);
            const int firstExit = first.finish();
            QVERIFY2(firstExit == 0, first.log().right(6000).constData());
        }

        // A restart: the account and its login are read back, no wizard, and syncing goes on.
        {
            QVERIFY(server.seed(QStringLiteral("after-restart.txt"), "still here"));
            Program again(env);
            again.start({ QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush") });
            QVERIFY2(waitUntil([&] { return contentOf(local + QStringLiteral("/after-restart.txt")) == "still here"; }, 45000),
                again.log().right(3000).constData());
            QVERIFY(!again.log().contains("Starting the account setup wizard"));
            Program quit(env);
            quit.start({ QStringLiteral("--quit") });
            QCOMPARE(quit.finish(), 0);
            QCOMPARE(again.finish(), 0);
        }
        QCOMPARE(presetContacts, 0);
    }

    void testEndedThenStartedAgain_data()
    {
        QTest::addColumn<SetUp>("setUp");
        QTest::addColumn<End>("end");
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("wizard-quit") << SetUp::Wizard << End::Quit << 0;
        QTest::newRow("wizard-sigterm") << SetUp::Wizard << End::Signal << SIGTERM;
        QTest::newRow("wizard-sigkill-after-handoff") << SetUp::Wizard << End::KillAfterHandOff << SIGKILL;
        QTest::newRow("commandline") << SetUp::CommandLine << End::ByItself << 0;
    }

    // A set-up, login flow v2 through the wizard or an app password on the command line, then the
    // first run ends; the next start is connected at once, without a login window, and syncs.
    void testEndedThenStartedAgain()
    {
        QFETCH(SetUp, setUp);
        QFETCH(End, end);
        QFETCH(int, signalNumber);

        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QProcessEnvironment env = homeEnvironment(home.path());
        WizardTest::SetupServer server(home.filePath(QStringLiteral("server")), user, password);
        QVERIFY(server.seed(QStringLiteral("Readme.md"), "# seeded\n"));
        QVERIFY(server.start());
        const QString local = home.filePath(QStringLiteral("Sync"));
        const QStringList logged { QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush") };

        Program first(env);
        if (setUp == SetUp::Wizard) {
            {
                Program store(env);
                store.start({ QStringLiteral("--overrideserverurl"), server.base(), QStringLiteral("--overridelocaldir"), local });
                QCOMPARE(store.finish(), 0);
            }
            setShortPollInterval(home.path());
            first.start(logged);
            QVERIFY2(grantLogin(server, first), first.log().right(3000).constData());
            QVERIFY2(first.waitForLog("Adding folder definition for", 30000), first.log().right(3000).constData());
        } else {
            // The user's password serves as the app password here.
            first.start(logged + QStringList { QStringLiteral("--userid"), user, QStringLiteral("--apppassword"), password,
                QStringLiteral("--serverurl"), server.base(), QStringLiteral("--localdirpath"), local });
        }

        switch (end) {
        case End::KillAfterHandOff:
            // A crash or a power cut: nothing runs after the kill.
            QTest::qWait(1000);
            first.signal(SIGKILL);
            QCOMPARE(first.finish(), -100);
            break;
        case End::ByItself:
            QVERIFY2(first.finish() == 0, first.log().right(3000).constData());
            break;
        case End::Quit:
        case End::Signal: {
            QVERIFY2(waitUntil([&] { return contentOf(local + QStringLiteral("/Readme.md")) == "# seeded\n"; }, 45000),
                first.log().right(3000).constData());
            if (end == End::Quit) {
                Program quit(env);
                quit.start({ QStringLiteral("--quit") });
                QCOMPARE(quit.finish(), 0);
            } else {
                first.signal(signalNumber);
            }
            const int exitCode = first.finish();
            QVERIFY2(exitCode == 0, first.log().right(6000).constData());
            QVERIFY(first.log().contains("Saved all account settings"));
            break;
        }
        }
        if (setUp == SetUp::CommandLine)
            setShortPollInterval(home.path());

        // The next start: no wizard, no login window, and a file new on the server arrives.
        QVERIFY(server.seed(QStringLiteral("after-restart.txt"), "still here"));
        Program again(env);
        again.start(logged);
        QVERIFY2(waitUntil([&] { return contentOf(local + QStringLiteral("/after-restart.txt")) == "still here"; }, 45000),
            again.log().right(4000).constData());
        QVERIFY(!again.log().contains("Starting the account setup wizard"));
        QVERIFY(!again.log().contains("Please login again"));
        again.signal(SIGTERM);
        QCOMPARE(again.finish(), 0);
    }

    void testEndingSignals_data()
    {
        QTest::addColumn<QList<int>>("signalNumbers");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("sigterm") << QList<int> { SIGTERM } << false;
        QTest::newRow("sigint") << QList<int> { SIGINT } << false;
        QTest::newRow("sighup") << QList<int> { SIGHUP } << false;
        // A second signal while the first is being taken ends at once, with the usual status: 128 and the
        // signal that came second (the kernel delivers two pending ones in its own order).
        QTest::newRow("second-signal") << QList<int> { SIGTERM, SIGINT } << true;
    }

    // The signals a session's end, a service stop or a terminal send end the program as Quit does:
    // the same shut-down, with the accounts written.
    void testEndingSignals()
    {
        QFETCH(QList<int>, signalNumbers);
        QFETCH(bool, atOnce);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        Program program(homeEnvironment(home.path()));
        program.start({ QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush") });
        QVERIFY2(program.waitForLog("Starting the account setup wizard", 30000), program.log().right(3000).constData());
        for (const int signalNumber : signalNumbers)
            program.signal(signalNumber);
        const int exitCode = program.finish();
        if (atOnce) {
            QVERIFY2(exitCode == 128 + SIGTERM || exitCode == 128 + SIGINT, qPrintable(QString::number(exitCode)));
            QVERIFY(!program.log().contains("Saved all account settings"));
        } else {
            QCOMPARE(exitCode, 0);
            const QByteArray quitting = "Quitting on signal " + QByteArray::number(signalNumbers.first());
            QVERIFY2(program.log().contains(quitting),
                program.log().right(3000).constData());
            QVERIFY(program.log().contains("Saved all account settings"));
        }
    }
};

QTEST_GUILESS_MAIN(TestVeldoraSetup)
#include "tst_veldorasetup.moc"
