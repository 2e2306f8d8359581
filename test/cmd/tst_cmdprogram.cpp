// The real program against the real test server: probes, credentials, refusals
// and exit codes of runs that have nothing to carry out.
#include "cmdrun.h"
#include "serverhelpers.h"
#include "testfiles.h"
#include "testserver.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using namespace TWC;

namespace {
using Environment = QMap<QString, QString>;
// The name also appears spelled out in the expected prompts and in the paths below
// /remote.php/dav/files, which have to change along with it.
const QString user = QStringLiteral("alice");
// Several tests check that this text is nowhere in the program's output, so it must not be a word
// the program could print for another reason.
const QString password = QStringLiteral("s3cret");
} // namespace

// Starts the real client against a TestServer that lives for the whole class. A test sets up
// scripted replies, runs the program through run, then judges exit code, both output streams and
// the requests the server logged. init gives each row an empty local folder and a clean log, but
// files on the server stay, so a test that uploads one has to delete it again.
class TestCmdProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    // Declared before the server, and so destroyed after it: the folder outlives the server that
    // was given it.
    QTemporaryDir _serverRoot;
    std::unique_ptr<TestServer> _server;
    QString _journalName; // the same for every login source

    // Lies inside the home folder and also receives the journal that testLoginSources looks for.
    QString local() const { return _home.filePath(QStringLiteral("local")); }
    // With user info "alice:s3cret" the login is placed in front of the host, as a user would type
    // it; without an argument the URL carries no login.
    QString serverUrl(const QString &userInfo = {}) const
    {
        QUrl url = _server->url();
        if (!userInfo.isEmpty())
            url.setUserInfo(userInfo);
        return url.toString();
    }
    // The environment is built on the temporary home folder, which is where testNetrc puts its
    // .netrc. The input is what the program reads at its prompts.
    CmdRun::Result run(const QStringList &args, const QMap<QString, QString> &env = {}, const QByteArray &input = {})
    {
        return CmdRun::run(args, CmdRun::environment(_home.path(), env), input);
    }

    // A WebDAV request of another client; the status code.
    int send(const QByteArray &method, const QString &path, const QByteArray &body = {})
    {
        QNetworkAccessManager nam;
        // The path is resolved against the user's WebDAV folder, so it is given without a leading
        // slash; with one it would start at the root of the host.
        QNetworkRequest request(_server->davUrl(user).resolved(QUrl(path)));
        // The login is sent along at once, without waiting for the server to ask for it.
        request.setRawHeader("Authorization", "Basic " + (user + ":" + password).toUtf8().toBase64());
        QNetworkReply *reply = nam.sendCustomRequest(request, method, body);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // If no HTTP answer came, the attribute is empty and the result is 0, which no caller
        // takes for success.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        delete reply;
        return status;
    }
    // Accepts the whole 2xx range by integer division: 201 for a new file and 204 for a replaced
    // one both give 2.
    bool put(const QString &path, const QByteArray &body) { return send("PUT", path, body) / 100 == 2; }

private slots:
    void initTestCase()
    {
        QVERIFY(_home.isValid() && _serverRoot.isValid());
        _server = std::make_unique<TestServer>(_serverRoot.path());
        _server->addUser(user, password);
        QVERIFY(_server->start());
    }

    // Qt Test calls this before each data row too, not just once for a test function. Removing the
    // local folder also removes the journal of the row before, so each run starts as a first sync.
    void init()
    {
        _server->clearScriptedReplies();
        _server->clearRequests();
        QDir(local()).removeRecursively();
        QVERIFY(QDir().mkpath(local()));
    }

    // Each way of giving the login reaches the server, and the journal's name never depends on it.
    void testLoginSources_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("userInfo");
        QTest::addColumn<Environment>("env");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("outputHas");
        // True where the password stands among the program's arguments, in the URL or after -p;
        // the environment and the prompts do not bring the warning.
        QTest::addColumn<bool>("visibleWarning");
        const Environment none;
        QTest::newRow("URL") << QStringList() << user + ":" + password << none << QByteArray() << QByteArray() << true;
        QTest::newRow("options") << QStringList{"-u", user, "-p", password} << QString() << none << QByteArray()
                                 << QByteArray() << true;
        QTest::newRow("environment") << QStringList{"--non-interactive"} << QString()
                                     << Environment{{"QM_USER", user}, {"QM_PASSWORD", password}}
                                     << QByteArray() << QByteArray() << false;
        // The two answers are read from the input and are not echoed, so the second prompt follows
        // the first on the same line.
        QTest::newRow("prompts") << QStringList() << QString() << none << (user + "\n" + password + "\n").toUtf8()
                                 << QByteArray("Please enter username: Password for account with username alice: ")
                                 << false;
        // The name from the URL is used, so there is one prompt and the input holds one line.
        QTest::newRow("user in the URL, password prompted")
            << QStringList() << user << none << (password + "\n").toUtf8()
            << QByteArray("Password for account with username alice: ") << false;
    }
    void testLoginSources()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, userInfo);
        QFETCH(Environment, env);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, outputHas);
        QFETCH(bool, visibleWarning);

        const CmdRun::Result result = run(options << local() << serverUrl(userInfo), env, input);
        QVERIFY2(result.finished && result.exitCode == 0, result.log().constData());
        // Rows that expect no particular text pass a default QByteArray, which every output
        // contains.
        QVERIFY2(result.out.contains(outputHas), result.log().constData());
        // Holds for all sources, also where the warning about a visible password is printed:
        // neither stream may repeat the password itself.
        QVERIFY(!result.out.contains(password.toUtf8()));
        QCOMPARE(result.err.contains("can be read by every user"), visibleWarning);
        QVERIFY(!result.err.contains(password.toUtf8()));

        // Every request carried the login; the WebDAV listing is the user's.
        const QList<LoggedRequest> propfinds = requestsTo(*_server, "PROPFIND");
        QVERIFY(!propfinds.isEmpty());
        QVERIFY(propfinds.first().target.startsWith("/remote.php/dav/files/alice"));
        // The first listing is the sample: wherever the login came from, it must arrive as the
        // same Basic header.
        QCOMPARE(propfinds.first().header("Authorization"), "Basic " + (user + ":" + password).toUtf8().toBase64());

        const QStringList journals = CmdRun::journals(local());
        // Exactly one, because init emptied the folder before this row.
        QCOMPARE(journals.size(), 1);
        // The first row to get here sets the name and the later ones are compared with it. init
        // must not reset it, and a row run alone compares the name with itself.
        if (_journalName.isEmpty())
            _journalName = journals.first();
        QCOMPARE(journals.first(), _journalName);
    }

    void testNetrc()
    {
        // The machine name has to match the host in the server's URL, or the entry would not
        // apply.
        QVERIFY(TestFiles::writeFile(_home.filePath(QStringLiteral(".netrc")),
            ("machine 127.0.0.1 login " + user + " password " + password + "\n").toUtf8()));
        // Set explicitly, as the permissions of a new file depend on the umask. Readable by the
        // owner alone is the case without a warning.
        QVERIFY(QFile::setPermissions(_home.filePath(QStringLiteral(".netrc")), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        CmdRun::Result result = run({"-n", "--non-interactive", local(), serverUrl()});
        QVERIFY2(result.finished && result.exitCode == 0, result.log().constData());
        QVERIFY(!result.err.contains("can be read by other users"));

        // Now others may read the file as well. The login is still used and the run succeeds, but
        // the program warns.
        QVERIFY(QFile::setPermissions(_home.filePath(QStringLiteral(".netrc")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        result = run({"-n", "--non-interactive", local(), serverUrl()});
        QVERIFY2(result.finished && result.exitCode == 0, result.log().constData());
        QVERIFY2(result.err.contains("can be read by other users"), result.log().constData());
        // The home folder is shared by all tests, so the file must not stay behind for them.
        QFile::remove(_home.filePath(QStringLiteral(".netrc")));
    }

    void testWrongPasswordFails()
    {
        const CmdRun::Result result = run({"--non-interactive", "-u", user, "-p", "wrong", local(), serverUrl()});
        // Checking finished as well keeps a program that hung or crashed from passing as one that
        // refused the login.
        QVERIFY2(result.finished && result.exitCode == 1, result.log().constData());
    }

    // Runs that end before any sync, with what they say and their exit code.
    void testRefusals_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("path"); // appended to the server URL
        QTest::addColumn<QList<ScriptedReply>>("replies");
        QTest::addColumn<QByteArray>("stdoutHas");
        QTest::addColumn<QByteArray>("stderrHas");
        // False for refusals decided from the command line alone, true for those that come after
        // the server was asked.
        QTest::addColumn<bool>("requestsSent");
        const QStringList login{"-u", user, "-p", password};
        const QByteArray daveError = "Error! Please specify only the base URL of your host with username and password. Example:\n";
        QTest::newRow("dav path") << login << "remote.php/dav/files/alice" << QList<ScriptedReply>() << QByteArray()
                                  << daveError << false;
        QTest::newRow("webdav path") << login << "webdav/" << QList<ScriptedReply>() << QByteArray() << daveError << false;
        QTest::newRow("proxy of two parts") << (QStringList(login) << "--httpproxy" << "proxy:3128") << ""
                                            << QList<ScriptedReply>() << QByteArray()
                                            << QByteArray("Could not read httpproxy. The proxy should have the format") << false;
        QTest::newRow("status 500") << login << "" << QList<ScriptedReply>{scripted("GET", "/status.php", 500)}
                                    << QByteArray("Error connecting to server for status\n") << QByteArray() << true;
        // A status reply that is not JSON does not end the run. The program goes on to the
        // capabilities, and their failure has its own message, without "for status".
        QTest::newRow("capabilities 500 after a status that is none")
            << login << "" << QList<ScriptedReply>{scripted("GET", "/status.php", 200, "not json"), scripted("GET", "/ocs/v1.php/cloud/capabilities", 500)}
            << QByteArray("Error connecting to server\n") << QByteArray() << true;
        // Requests are expected although the cause is local: the exclude list is loaded only after
        // the server was probed.
        QTest::newRow("exclude list unreadable") << (QStringList(login) << "--exclude" << "EXCLUDE_DIR") << ""
                                                 << QList<ScriptedReply>() << QByteArray()
                                                 << QByteArray("Cannot load system exclude list or list supplied via --exclude") << true;
    }
    void testRefusals()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, path);
        QFETCH(QList<ScriptedReply>, replies);
        QFETCH(QByteArray, stdoutHas);
        QFETCH(QByteArray, stderrHas);
        QFETCH(bool, requestsSent);
        // The replies have to be in place before the program starts, since its first request may
        // already need one.
        for (const ScriptedReply &reply : replies)
            _server->addScriptedReply(reply);
        options.replaceInStrings(QStringLiteral("EXCLUDE_DIR"), _home.path()); // a folder cannot be read as a list

        const CmdRun::Result result = run(options << local() << serverUrl() + path);
        QVERIFY2(result.finished && result.exitCode == 1, result.log().constData());
        QVERIFY2(result.out.contains(stdoutHas), result.log().constData());
        QVERIFY2(result.err.contains(stderrHas), result.log().constData());
        // Compared in both directions: a refusal on the command line must not contact the server,
        // and the others must have done so.
        QCOMPARE(!_server->requests().isEmpty(), requestsSent);
        // A sync begins with a listing, so no PROPFIND means that none of these runs got that far.
        QVERIFY(requestsTo(*_server, "PROPFIND").isEmpty());
    }

    void testServerNotRunning()
    {
        // Starting and stopping a second server yields a well-formed URL with a port on which
        // nobody listens any more.
        TestServer stopped(_serverRoot.filePath(QStringLiteral("other")));
        QVERIFY(stopped.start());
        const QString url = stopped.url().toString();
        stopped.stop();
        const CmdRun::Result result = run({"--non-interactive", local(), url});
        QVERIFY2(result.finished && result.exitCode == 1, result.log().constData());
        QVERIFY(result.out.contains("Error connecting to server for status\n"));
    }

    void testTrustWarns()
    {
        const CmdRun::Result result = run({"--trust", "--non-interactive", local(), serverUrl()});
        // The exit code is left out, as the run has no login. The server is reached over plain
        // http here, and the warning comes nevertheless.
        QVERIFY2(result.finished, result.log().constData());
        QVERIFY(result.err.contains("--trust accepts every server certificate"));
    }

    // --silent: not a line, whatever happens; --logdebug: the log on standard output.
    void testLogging()
    {
        // The password after -p would normally bring a warning on standard error, so the empty
        // streams show that -s mutes that too.
        CmdRun::Result result = run({"-s", "-u", user, "-p", password, local(), serverUrl()});
        QVERIFY2(result.finished && result.exitCode == 0, result.log().constData());
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(result.out, QByteArray());

        result = run({"--logdebug", "-u", user, "-p", password, local(), serverUrl()});
        QVERIFY2(result.finished && result.exitCode == 0, result.log().constData());
        QVERIFY2(result.out.contains("Server capabilities"), result.log().constData());
        // The detailed log must not reveal the password either.
        QVERIFY(!result.out.contains(password.toUtf8()));
    }

    // A download whose content never matches the checksum the server announces (and recalculates
    // nothing when asked) asks for another
    // sync after every pass: the passes stop after --max-sync-retries restarts, the probes are not
    // repeated, and the last pass gives the exit code.
    void testRestarts_data()
    {
        QTest::addColumn<QString>("retries");
        QTest::addColumn<int>("passes");
        // Passes are the first sync plus the restarts: the default of 3 retries gives 4, "2" gives
        // 3, and "0" leaves the first pass alone.
        QTest::newRow("default") << QString() << 4;
        QTest::newRow("two") << "2" << 3;
        QTest::newRow("none") << "0" << 1;
    }
    void testRestarts()
    {
        QFETCH(QString, retries);
        QFETCH(int, passes);
        // The file is uploaded before the replies are scripted, and every row uploads it anew.
        QVERIFY(put(QStringLiteral("bad.bin"), "content"));
        ScriptedReply wrongChecksum = scripted("GET", QStringLiteral("/remote.php/dav/files/alice/bad.bin"), 0);
        wrongChecksum.headers = {{"TW-Checksum", "SHA1:0000000000000000000000000000000000000000"}};
        // The reply must hold for every download of the run, up to four in the default row; the
        // same goes for the PATCH reply below.
        wrongChecksum.count = -1;
        _server->addScriptedReply(wrongChecksum);
        ScriptedReply noRecalculation = scripted("PATCH", QStringLiteral("/remote.php/dav/files/alice/bad.bin"), 500);
        noRecalculation.count = -1;
        _server->addScriptedReply(noRecalculation);

        QStringList args{"--non-interactive", "-u", user, "-p", password};
        if (!retries.isEmpty())
            args << "--max-sync-retries" << retries;
        const CmdRun::Result result = run(args << local() << serverUrl());
        // Clearing the replies and deleting the file come before the checks on the run. A failed
        // check leaves the function, and init would not remove the file from the server.
        _server->clearScriptedReplies();
        QCOMPARE(send("DELETE", QStringLiteral("bad.bin")), 204);
        QVERIFY2(result.finished && result.exitCode == 1, result.log().constData());
        // Each pass asks once for a recalculated checksum, so the PATCH requests count the passes.
        QCOMPARE(int(requestsTo(*_server, "PATCH").size()), passes);
        // The probe of /status.php belongs to the run, not to the pass, and so appears once
        // however many restarts there were.
        QCOMPARE(int(requestsBelow(*_server, "/status.php").size()), 1);
        // The message ends with the number of restarts, one less than the passes: 3 in the default
        // row.
        const QByteArray exceeded =
            QByteArray("Another sync is needed, but not done because restart count is exceeded ") + QByteArray::number(passes - 1);
        // On failure just the last 3000 bytes are shown, where the message about the final pass
        // would be.
        QVERIFY2(result.err.contains(exceeded), result.err.right(3000).constData());
        // The download with the wrong checksum must not end up under its real name.
        QVERIFY(!QFileInfo::exists(local() + QStringLiteral("/bad.bin")));
    }

    // tarnwick:// is the client's own name for http://.
    void testTarnwickScheme()
    {
        // Only the scheme is exchanged; host and port stay those of the running server, so a
        // listing in its log proves that the name was understood.
        QString url = serverUrl();
        url.replace(QStringLiteral("http://"), QStringLiteral("tarnwick://"));
        const CmdRun::Result result = run({"-u", user, "-p", password, local(), url});
        QVERIFY2(result.finished && result.exitCode == 0, result.log().constData());
        QVERIFY(!requestsTo(*_server, "PROPFIND").isEmpty());
    }
};

// Provides a main with a QCoreApplication; the network requests in send need its event handling,
// but no display.
QTEST_GUILESS_MAIN(TestCmdProgram)
#include "tst_cmdprogram.moc"
