// The console password prompt on a real pseudo-terminal: no echo while the password
// is typed, the terminal restored afterwards, after a failed read and when a signal
// ends the program; plain pipes; the console credentials asking again.

#include "httpcredentialstext.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray bobPrompt = QByteArrayLiteral("Password for account with username bob: ");

struct Pty
{
    int master = -1;
    int slave = -1;
    Pty() { ::openpty(&master, &slave, nullptr, nullptr, nullptr); }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
    bool echoOn() const
    {
        struct termios t;
        return ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO);
    }
    // What the terminal shows until `until` appeared or the time ran out.
    QByteArray read(const QByteArray &until, int timeoutMs = 10000) const
    {
        QByteArray seen;
        QElapsedTimer timer;
        timer.start();
        while (until.isEmpty() || !seen.contains(until)) {
            const qint64 left = timeoutMs - timer.elapsed();
            struct pollfd p = {master, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
                break;
            char buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, n);
        }
        return seen;
    }
    bool type(const QByteArray &keys) const { return ::write(master, keys.constData(), size_t(keys.size())) == keys.size(); }
};

// Standard input and output of this process replaced by pipes for a while.
class RedirectedStdio
{
public:
    explicit RedirectedStdio(const QByteArray &input)
    {
        std::fflush(stdout);
        int in[2], out[2];
        _ok = ::pipe(in) == 0 && ::pipe(out) == 0;
        if (!_ok)
            return;
        _ok = ::write(in[1], input.constData(), size_t(input.size())) == input.size();
        ::close(in[1]);
        _savedIn = ::dup(0);
        _savedOut = ::dup(1);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[0]);
        ::close(out[1]);
        _out = out[0];
    }
    ~RedirectedStdio() { restore(); }
    bool ok() const { return _ok; }
    QByteArray restore()
    {
        QByteArray written;
        if (_savedIn < 0)
            return written;
        std::fflush(stdout);
        ::dup2(_savedIn, 0);
        ::dup2(_savedOut, 1);
        ::close(_savedIn);
        ::close(_savedOut);
        _savedIn = _savedOut = -1;
        char buf[256];
        ssize_t n;
        while ((n = ::read(_out, buf, sizeof buf)) > 0)
            written.append(buf, n);
        ::close(_out);
        return written;
    }

private:
    bool _ok = false;
    int _savedIn = -1, _savedOut = -1, _out = -1;
};

} // namespace

class TestCmdCredentials : public QObject
{
    Q_OBJECT

private slots:
    void testPromptWithoutEcho()
    {
        Pty pty;
        QVERIFY(pty.master >= 0);
        QVERIFY(pty.echoOn());
        QString password;
        std::thread prompt([&] { password = queryPassword(QStringLiteral("bob"), pty.slave, pty.slave); });
        const QByteArray shown = pty.read(bobPrompt);
        const bool echoWhilePrompting = pty.echoOn();
        pty.type("s3cr\xc3\xa9t\n");
        prompt.join();
        QCOMPARE(shown, bobPrompt);
        QVERIFY(!echoWhilePrompting);
        QCOMPARE(password, QString::fromUtf8("s3cr\xc3\xa9t"));
        QVERIFY(pty.echoOn());
        QCOMPARE(pty.read({}, 200), QByteArray()); // neither the password nor a line feed was shown
    }

    // A read that fails (here: a non-blocking terminal without input) gives no password and the echo back.
    void testReadFailureRestoresEcho()
    {
        Pty pty;
        QVERIFY(::fcntl(pty.slave, F_SETFL, ::fcntl(pty.slave, F_GETFL) | O_NONBLOCK) == 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^reading from the console failed")));
        QCOMPARE(queryPassword(QStringLiteral("bob"), pty.slave, pty.slave), QString());
        QVERIFY(pty.echoOn());
        QCOMPARE(pty.read(bobPrompt), bobPrompt);
    }

    void testSignalRestoresEcho_data()
    {
        QTest::addColumn<int>("sig");
        QTest::addColumn<bool>("ignoredBefore");
        QTest::newRow("interrupt") << SIGINT << false;
        QTest::newRow("terminate") << SIGTERM << false;
        QTest::newRow("hang-up") << SIGHUP << false;
        QTest::newRow("quit") << SIGQUIT << false;
        QTest::newRow("broken pipe") << SIGPIPE << false;
        QTest::newRow("ignored hang-up stays ignored") << SIGHUP << true;
    }

    void testSignalRestoresEcho()
    {
        QFETCH(int, sig);
        QFETCH(bool, ignoredBefore);
        Pty pty;
        std::fflush(stdout);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            const struct rlimit noCore = {0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            // As a plain program starts: the test framework's own handlers are not there.
            ::signal(sig, ignoredBefore ? SIG_IGN : SIG_DFL);
            const QString password = queryPassword(QStringLiteral("bob"), pty.slave, pty.slave);
            ::_exit(password == QLatin1String("pw") ? 0 : 2);
        }
        QCOMPARE(pty.read(bobPrompt), bobPrompt);
        QVERIFY(!pty.echoOn());
        QCOMPARE(::kill(child, sig), 0);
        if (ignoredBefore) {
            QVERIFY(!pty.echoOn()); // an ignored signal is dropped when sent: still prompting
            QVERIFY(pty.type("pw\n"));
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        if (ignoredBefore) {
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        } else {
            QVERIFY(WIFSIGNALED(status));
            QCOMPARE(WTERMSIG(status), sig); // the signal took its usual course
        }
        QVERIFY(pty.echoOn());
    }

    // Input that is no terminal: read as it is, one line only, the rest left for the next read.
    void testPipe_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("one line") << QByteArray("pw\n") << QStringLiteral("pw") << QByteArray();
        QTest::newRow("the next line stays") << QByteArray("pw\nnext\n") << QStringLiteral("pw") << QByteArray("next");
        QTest::newRow("no line feed") << QByteArray("pw") << QStringLiteral("pw") << QByteArray();
        QTest::newRow("blanks are kept") << QByteArray(" p w \n") << QStringLiteral(" p w ") << QByteArray();
        QTest::newRow("end of input") << QByteArray() << QString() << QByteArray();
    }

    void testPipe()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, password);
        QFETCH(QByteArray, rest);
        int in[2], out[2];
        QVERIFY(::pipe(in) == 0 && ::pipe(out) == 0);
        QCOMPARE(::write(in[1], input.constData(), size_t(input.size())), ssize_t(input.size()));
        ::close(in[1]);
        QCOMPARE(queryPassword(QStringLiteral("bob"), in[0], out[1]), password);
        QCOMPARE(TWC::Platform::Console::readLine(in[0]), rest);
        ::close(in[0]);
        ::close(out[1]);
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        ::close(out[0]);
        QCOMPARE(QByteArray(buf, int(qMax<ssize_t>(n, 0))), bobPrompt);
    }

    void testCredentials()
    {
        HttpCredentialsText credentials(QStringLiteral("bob"), QStringLiteral("old"));
        QVERIFY(credentials.ready());
        QCOMPARE(credentials.user(), QStringLiteral("bob"));
        QCOMPARE(credentials.password(), QStringLiteral("old"));
        QVERIFY(!credentials.sslIsTrusted());
        credentials.setTrustSsl(true);
        QVERIFY(credentials.sslIsTrusted());

        // Asking again reads the console's standard input.
        QSignalSpy asked(&credentials, &TWC::AbstractCredentials::asked);
        RedirectedStdio stdio("new\n");
        QVERIFY(stdio.ok());
        credentials.askFromUser();
        QCOMPARE(stdio.restore(), bobPrompt);
        QCOMPARE(credentials.password(), QStringLiteral("new"));
        QVERIFY(credentials.ready());
        QCOMPARE(asked.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestCmdCredentials)
#include "tst_cmdcredentials.moc"
