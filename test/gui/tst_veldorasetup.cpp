// The whole account set-up in the real program, with nobody at the screen: the address and the
// local folder given on the command line, the login granted as the browser would, then a
// folder that syncs both ways and an account that is still there after a restart.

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

private:
    QProcess _process;
    QByteArray _out;
};

} // namespace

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
            QString appPassword;
            QVERIFY2(waitUntil([&] {
                if (appPassword.isEmpty())
                    appPassword = server.grantLoginFlow();
                return !appPassword.isEmpty() || !first.isRunning();
            }, 30000) && first.isRunning(),
                first.log().right(3000).constData());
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
};

QTEST_GUILESS_MAIN(TestVeldoraSetup)
#include "tst_veldorasetup.moc"
