// The tray program's main job, end to end: started headless with one account
// and two folders in its settings (one at the server root, one below it) and
// the password in the keychain, it connects, syncs both folders, uploads a
// local change and downloads a server change without being asked, and after a
// kill -9 in the middle of a run a restart converges with nothing lost.
#include "childprocess.h"
#include "creds/keychainbackend.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace TWC;

namespace {

const QString user = QStringLiteral("alice");
const QByteArray password = "secret-pw";

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

} // namespace

class TestVeldoraSync : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    std::unique_ptr<TestServer> _server;
    QNetworkAccessManager _nam;
    QProcess _program;
    QByteArray _log;

    QString rootFolder() const { return _home.filePath(QStringLiteral("Root")); }
    QString subFolder() const { return _home.filePath(QStringLiteral("Sub")); }
    QString onServer(const QString &path) const { return _server->localPath(user + QLatin1Char('/') + path); }

    QProcessEnvironment environment() const
    {
        return ChildProcess::programEnvironment(_home.path());
    }

    int dav(const QByteArray &method, const QString &path, const QByteArray &body = {})
    {
        QNetworkRequest request(_server->davUrl(user).resolved(QUrl(path)));
        request.setRawHeader("Authorization", "Basic " + QByteArray(user.toUtf8() + ":" + password).toBase64());
        QNetworkReply *reply = _nam.sendCustomRequest(request, method, body);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    void start()
    {
        _log.clear();
        _program.setProcessEnvironment(environment());
        _program.setProcessChannelMode(QProcess::MergedChannels);
        _program.start(QStringLiteral(VELDORA_PROGRAM), { "--logfile", "-", "--logflush" });
        QVERIFY2(_program.waitForStarted(), qPrintable(_program.errorString()));
    }

    QByteArray log()
    {
        _log += _program.readAll();
        return _log;
    }

    bool logged(const QByteArray &text, int timeoutMs)
    {
        return waitUntil([&] { return log().contains(text); }, timeoutMs);
    }

    void stop()
    {
        if (_program.state() != QProcess::NotRunning) {
            _program.terminate();
            if (!_program.waitForFinished(10000)) {
                _program.kill();
                _program.waitForFinished();
            }
        }
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("the password lives in the keychain: needs a D-Bus session with a keyring (scripts/test.sh)");
        QVERIFY(_home.isValid());
        QVERIFY(QDir().mkpath(_home.filePath("run")));
        QVERIFY(QFile::setPermissions(_home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        _server = std::make_unique<TestServer>(_home.filePath(QStringLiteral("server")));
        _server->addUser(user, QString::fromLatin1(password), QStringLiteral("Alice"));
        QVERIFY(_server->start());
        QCOMPARE(dav("MKCOL", "sub"), 201);
        QCOMPARE(dav("PUT", "atroot.txt", "root file"), 201);
        QCOMPARE(dav("PUT", "sub/below.txt", "sub file"), 201);

        // The settings the program would have written: one account, two folders.
        QString url = _server->url().toString();
        if (url.endsWith(QLatin1Char('/')))
            url.chop(1);
        const QString configDir = _home.filePath(QStringLiteral(".local/share/Veldora"));
        QVERIFY(QDir().mkpath(configDir));
        {
            QSettings settings(configDir + QStringLiteral("/veldora.cfg"), QSettings::IniFormat);
            settings.setValue("Veldora/remotePollInterval", 5000);
            settings.beginGroup("Accounts");
            settings.setValue("version", 13);
            settings.setValue("0/version", 13);
            settings.setValue("0/url", url);
            settings.setValue("0/authType", "http");
            settings.setValue("0/http_user", user);
            settings.setValue("0/dav_user", user);
            const auto folder = [&](const QString &alias, const QString &local, const QString &remote) {
                const QString g = QStringLiteral("0/Folders/") + alias + QLatin1Char('/');
                settings.setValue(g + "localPath", QString(local + QLatin1Char('/')));
                settings.setValue(g + "targetPath", remote);
                settings.setValue(g + "paused", false);
                settings.setValue(g + "version", 2);
                settings.setValue(g + "virtualFilesMode", "off");
            };
            folder("root", rootFolder(), "/");
            folder("sub", subFolder(), "/sub");
        }
        QVERIFY(QDir().mkpath(rootFolder()));
        QVERIFY(QDir().mkpath(subFolder()));

        // The password in the keychain, under the key the program's credentials read.
        bool written = false;
        QString error;
        KeychainBackend::instance()->writeEntry(QStringLiteral("Veldora"),
            QStringLiteral("Veldora_%1:%2/:0").arg(user, url), password, this,
            [&](const KeychainBackend::Result &result) {
                error = result.errorString;
                written = true;
            });
        QVERIFY(waitUntil([&] { return written; }, 10000));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { stop(); }

    void syncsByItself()
    {
        start();
        QVERIFY2(logged("AccountState state change:  \"Disconnected\" -> \"Connected\"", 20000), log().constData());
        // Both folders come down.
        QVERIFY2(waitUntil([&] { return QFileInfo::exists(rootFolder() + "/atroot.txt"); }, 20000), log().constData());
        QVERIFY2(waitUntil([&] { return QFileInfo::exists(subFolder() + "/below.txt"); }, 20000), log().constData());
        QCOMPARE(TestFiles::readFile(subFolder() + "/below.txt"), QByteArray("sub file"));
        // The sub folder's files are not at the root.
        QVERIFY(!QFileInfo::exists(rootFolder() + "/below.txt"));
        QVERIFY2(logged("Tray tooltip: \"Last sync was successful.\"", 20000), log().constData());

        // A local file goes up without being asked: watcher, folder, scheduler. A follow-up of the
        // first runs may still be scheduled; the change comes once the program is quiet.
        QTest::qWait(3000);
        const qsizetype beforeChange = log().size();
        QElapsedTimer upload;
        upload.start();
        QVERIFY(TestFiles::writeFile(subFolder() + "/local.txt", "from here"));
        QVERIFY2(waitUntil([&] { return TestFiles::readFile(onServer("sub/local.txt")) == "from here"; }, 10000),
            log().constData());
        qInfo() << "write to upload done:" << upload.elapsed() << "ms";
        // The watcher is trusted: a run the change starts reads the journal and the reported paths, not the
        // whole tree. (A run already going when the file appeared may carry it instead; its lines may also
        // reach us after the file reaches the server.)
        waitUntil([&] { return log().indexOf("Allowing local discovery to read from the database", beforeChange) > 0; },
            5000);
        QVERIFY2(log().indexOf("Forbidding local discovery to read from the database", beforeChange) < 0,
            log().mid(beforeChange).constData());

        // A change on the server comes down after the ETag poll.
        QCOMPARE(dav("PUT", "atroot.txt", "changed on the server"), 204);
        QVERIFY2(waitUntil([&] { return TestFiles::readFile(rootFolder() + "/atroot.txt") == "changed on the server"; },
                     20000),
            log().constData());
    }

    void killedMidRunConverges()
    {
        // Many files, so the run is still going when it is killed.
        for (int i = 0; i < 200; ++i)
            QVERIFY(TestFiles::writeFile(
                rootFolder() + QStringLiteral("/many/f%1.bin").arg(i), QByteArray(64 * 1024, char('a' + i % 26))));
        const qsizetype from = log().size();
        QVERIFY2(waitUntil([&] { return log().indexOf("PUT of", from) > 0; }, 20000), log().constData());
        ::kill(pid_t(_program.processId()), SIGKILL);
        _program.waitForFinished();

        start();
        const auto allUp = [&] {
            for (int i = 0; i < 200; ++i) {
                if (TestFiles::readFile(onServer(QStringLiteral("many/f%1.bin").arg(i)))
                    != QByteArray(64 * 1024, char('a' + i % 26)))
                    return false;
            }
            return true;
        };
        QVERIFY2(waitUntil(allUp, 60000), log().constData());
        // Nothing else was lost on either side.
        QCOMPARE(TestFiles::readFile(onServer("sub/local.txt")), QByteArray("from here"));
        QCOMPARE(TestFiles::readFile(rootFolder() + "/atroot.txt"), QByteArray("changed on the server"));
        QCOMPARE(TestFiles::readFile(subFolder() + "/below.txt"), QByteArray("sub file"));
        QVERIFY2(logged("Tray tooltip: \"Last sync was successful.\"", 30000), log().constData());
        stop();
    }
};

QTEST_GUILESS_MAIN(TestVeldoraSync)
#include "tst_veldorasync.moc"
