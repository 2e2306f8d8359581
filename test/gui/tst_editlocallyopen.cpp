// Edit locally end to end, with child processes on a real X server (Xvfb) and a private keyring:
// the program installed to a temporary prefix, its desktop entry validated, the real xdg-open
// handing a qm link to a second start, which forwards it to the running instance; that one
// checks the token, locks the file and opens it through a recording xdg-open first in PATH.
#include "childprocess.h"
#include "serverhelpers.h"
#include "testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {
// The name also stands as plain text in the keyring entry, the settings file and the link further
// down. Changing it here alone would break the login.
const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("e2e-secret");

// Runs a program to its end and returns its exit code, or a negative number when there is none: -1
// if it did not start, -2 if it took over two minutes, -3 if it crashed. The output holds both
// channels and is left untouched for -1 and -2.
int run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env, QByteArray *output = nullptr,
    const QByteArray &input = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return -1;
    process.write(input);
    // Closing the channel tells a program that reads its input, such as secret-tool, that nothing
    // more comes. Without it the program could wait until the time-out.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000))
        return -2;
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
}
} // namespace

// The cases share one installation that initTestCase() puts below _dir. Server data, home, sync
// folder and record of opened files lie there too and go away with the directory.
class TestEditLocallyOpen : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString path(const QString &name) const { return _dir.filePath(name); }
    QString prefix() const { return path(QStringLiteral("prefix")); }
    QString desktopFile() const { return prefix() + QStringLiteral("/share/applications/org.quillmere.Veldora.desktop"); }

    // Reads the file anew on each call, since another process appends to it. A missing file means
    // that nothing has been opened yet, so callers can poll this.
    QStringList opened() const
    {
        QFile file(path(QStringLiteral("opened.txt")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips the cases as well, so neither runs without an
        // installation.
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs an X server and a D-Bus session with a keyring: run through ctest");
        QVERIFY(_dir.isValid());
        QByteArray out;
        // Installs what the build directory holds, so the program must have been built before.
        QCOMPARE(run(QStringLiteral(CMAKE_COMMAND), { "--install", QStringLiteral(VELDORA_BUILD_DIR), "--prefix", prefix() },
                     QProcessEnvironment::systemEnvironment(), &out),
            0);
    }

    void desktopEntryIsValid()
    {
        QVERIFY(QFileInfo::exists(prefix() + QStringLiteral("/bin/veldora")));
        QByteArray out;
        const int code = run(QStringLiteral("desktop-file-validate"), { desktopFile() }, QProcessEnvironment::systemEnvironment(), &out);
        // The validator can print hints and still exit with 0, so its output has to be empty as
        // well.
        QVERIFY2(code == 0 && out.trimmed().isEmpty(), out.constData());
        QFile file(desktopFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray entry = file.readAll();
        // The line breaks on both sides make this a match of the whole line. The program is named
        // without a directory, which is why linkOpensTheFile() puts the prefix's bin directory
        // into PATH.
        QVERIFY(entry.contains("\nExec=veldora %u\n"));
        QVERIFY(entry.contains("\nMimeType=x-scheme-handler/qm;\n"));
    }

    void linkOpensTheFile()
    {
        const QString home = path(QStringLiteral("home"));
        const QString runtime = path(QStringLiteral("run"));
        const QString local = path(QStringLiteral("Sync"));
        QVERIFY(QDir().mkpath(runtime) && QDir().mkpath(local) && QDir().mkpath(home + QStringLiteral("/.local/share/Veldora")));
        // The runtime directory must be open to its owner only; Qt complains about wider
        // permissions.
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // Declared before the process and its guard, so the server is still there when the program
        // is stopped at the end.
        TestServer server(path(QStringLiteral("server")));
        server.addUser(user, password);
        QJsonObject capabilities = TestServer::defaultCapabilities();
        // Inserting files replaces the whole object, so the default one is taken out, extended and
        // put back to keep its other keys.
        QJsonObject files = capabilities.value(QStringLiteral("files")).toObject();
        files.insert(QStringLiteral("locking"), QStringLiteral("1.0"));
        capabilities.insert(QStringLiteral("files"), files);
        server.setCapabilities(capabilities);
        QVERIFY(server.start());
        QVERIFY(TestFiles::writeFile(server.localPath(QStringLiteral("alice/Docs/report.odt")), "office"));
        const QString url = server.url().toString();

        // The recording opener, first in PATH, and the installed program behind it.
        const QString bin = path(QStringLiteral("bin"));
        const QString opener = bin + QStringLiteral("/xdg-open");
        // Writes each argument on a line of its own, the form in which opened() splits the file.
        // Appending keeps earlier entries, so a second opening would show as well.
        QVERIFY(TestFiles::writeFile(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$VELDORA_OPEN_RECORD\"; done\n"));
        QVERIFY(QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment env = ChildProcess::programEnvironment(home, runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The order matters: the recorder comes first, so the program's call of xdg-open ends
        // there, then the installed program for the desktop entry, then the usual directories.
        env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + prefix() + QStringLiteral("/bin:") + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("VELDORA_OPEN_RECORD"), path(QStringLiteral("opened.txt")));
        // Lets xdg-open find the installed desktop entry below the prefix, with the system's own
        // data behind it.
        env.insert(QStringLiteral("XDG_DATA_DIRS"), prefix() + QStringLiteral("/share:/usr/share"));
        // xdg-open uses such variables to tell the desktop and the browser. Values from the
        // session that starts the test could send the link another way.
        for (const char *name : { "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION", "BROWSER" })
            env.remove(QString::fromLatin1(name));

        // The password where the program's credentials read it; the account and its folder.
        QCOMPARE(run(QStringLiteral("secret-tool"),
                     { "store", "--label=Veldora alice", "user", QStringLiteral("Veldora_alice:%1:0").arg(url), "server", "Veldora",
                         "type", "plaintext" },
                     env, nullptr, password.toUtf8()),
            0);
        // Has to exist before the first start, so the program comes up with the account and its
        // folder set up. Address and path go in with one arg() call, so a percent sign in the
        // first is not taken for a marker.
        QVERIFY(TestFiles::writeFile(home + QStringLiteral("/.local/share/Veldora/veldora.cfg"),
            QStringLiteral("[Accounts]\nversion=13\n0\\version=13\n0\\url=%1\n0\\authType=http\n0\\http_user=alice\n"
                           "0\\dav_user=alice\n0\\Folders\\docs\\localPath=%2/\n0\\Folders\\docs\\targetPath=/\n"
                           "0\\Folders\\docs\\paused=false\n0\\Folders\\docs\\version=2\n0\\Folders\\docs\\virtualFilesMode=off\n")
                .arg(url, local)
                .toUtf8()));
        // The desktop's choice for qm links: the installed entry.
        QVERIFY(TestFiles::writeFile(home + QStringLiteral("/.config/mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/qm=org.quillmere.Veldora.desktop\n"));

        QProcess first;
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::MergedChannels);
        // The log goes to standard output and is flushed, because the test waits for lines in it
        // while the program runs.
        first.start(prefix() + QStringLiteral("/bin/veldora"), { "--logfile", "-", "--logflush" });
        QVERIFY(first.waitForStarted());
        QByteArray log;
        // Collects the output in log and looks at all of it, so a line that came earlier is found
        // at once. The wait also ends when the program exits, which avoids sitting out the
        // time-out after a crash.
        const auto waitLog = [&](const QByteArray &text, int timeoutMs) {
            QElapsedTimer timer;
            timer.start();
            while (!log.contains(text) && timer.elapsed() < timeoutMs && first.state() == QProcess::Running) {
                first.waitForReadyRead(100);
                log += first.readAll();
            }
            return log.contains(text);
        };
        // A failed QVERIFY returns from the case early, and the guard stops the program on that
        // way out too. As the later object it runs before the process and the server are
        // destroyed.
        const auto stop = qScopeGuard([&] {
            first.kill();
            first.waitForFinished();
        });
        // The first sync has to be over before the link is sent, because the case needs the local
        // copy and its record.
        QVERIFY2(waitLog("Sync finished for folder", 60000), log.right(4000).constData());
        QVERIFY(QFileInfo::exists(local + QStringLiteral("/Docs/report.odt")));

        const QString token = server.issueEditLocallyToken(user, QStringLiteral("Docs/report.odt"));
        // The part before the path must equal the account's id, with the port, or the link is
        // refused for an unknown account.
        const QString link = QStringLiteral("qm://open/alice@127.0.0.1:%1/Docs/report.odt?token=%2").arg(server.port()).arg(token);
        QByteArray out;
        // Searches fixed directories and not PATH, where the recorder would be found first and
        // would just note the link. If nothing is found the path is empty, run() gives -1 and the
        // comparison fails. An exit code of 0 covers only the hand-over; the file opens later in
        // the first instance.
        QCOMPARE(run(QStandardPaths::findExecutable(QStringLiteral("xdg-open"), { QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin") }), { link }, env, &out), 0);

        QElapsedTimer timer;
        timer.start();
        // Keeps reading while it waits, so the check of the log at the end also covers what was
        // written while the link was handled.
        while (opened().isEmpty() && timer.elapsed() < 60000 && first.state() == QProcess::Running) {
            first.waitForReadyRead(100);
            log += first.readAll();
        }
        QVERIFY2(!opened().isEmpty(), QByteArray(out + log.right(6000)).constData());
        // The canonical path is used because the temporary directory may lie behind a symbolic
        // link. Comparing as URLs leaves out differences in how the text is written.
        QCOMPARE(QUrl(opened().constFirst()), QUrl::fromLocalFile(QFileInfo(local).canonicalFilePath() + QStringLiteral("/Docs/report.odt")));
        QVERIFY(!requestsBelow(server, "/ocs/v2.php/apps/files/api/v1/openlocaleditor/").isEmpty());
        const QList<LoggedRequest> locks = requestsTo(server, "LOCK");
        QCOMPARE(locks.size(), 1);
        QCOMPARE(locks.first().target, QByteArray("/remote.php/dav/files/alice/Docs/report.odt"));
        // The token stays out of the log.
        for (const QByteArray &line : log.split('\n'))
            QVERIFY2(!line.contains(token.toUtf8()), line.constData());
    }
};

// The test itself shows no window. Only the programs it starts need the X server.
QTEST_GUILESS_MAIN(TestEditLocallyOpen)
#include "tst_editlocallyopen.moc"
