// The application proxy from the settings or the system, the legacy import of
// proxy settings and the system proxy lookup; requests of an account go through
// a real HTTP proxy (tinyproxy) on loopback, with and without a proxy login.

#include "clientproxy.h"
#include "configfile.h"
#include "curluploadreply.h"
#include "logcapture.h"
#include "networkjobs.h"
#include "platform/registry.h"
#include "propagateupload.h"
#include "serverfixture.h"

#include <QNetworkProxyFactory>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

using namespace TWC;
using TWC::TestFiles::readFile;

namespace {

// Runs ClientProxy against an ini file, an http_proxy variable and a live proxy process, then
// reads the outcome from Qt's global proxy, the captured log, the proxy's own log and the Via
// header the server records. The cases share process-wide state: the settings file, the
// environment, Qt's system-proxy switch and the application proxy, which init() resets around each
// run. In the end-to-end cases the proxy must be running before its port can be configured, and
// the proxy must be set before the request starts. The name below goes into the proxy's
// configuration and is later looked for in Via.
const QByteArray proxyName = "veldora-test-proxy";

/** tinyproxy on a loopback port with its own configuration and log, for as long as it lives. */
class TinyProxy
{
public:
    ~TinyProxy()
    {
        if (_process.state() != QProcess::NotRunning) {
            // A polite request first, so that the proxy can shut down by itself; kill() follows
            // only after three seconds, and the second wait lets QProcess collect the ended child.
            _process.terminate();
            if (!_process.waitForFinished(3000)) {
                _process.kill();
                _process.waitForFinished(3000);
            }
        }
    }

    /** With a user, the proxy lets in only that Basic login. */
    bool start(const QByteArray &user = {}, const QByteArray &password = {})
    {
        // The free port found may be taken by another test before the proxy binds it: try another.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Each attempt picks a new port and rewrites the configuration. A failure that has
            // nothing to do with the port, such as a missing program, simply repeats until the
            // attempts are used up.
            if (startOnce(user, password))
                return true;
        }
        return false;
    }

    // Zero until an attempt has found a port; after a failed start it still holds the last port
    // tried.
    quint16 port() const { return _port; }
    QString logPath() const { return _dir.filePath(QStringLiteral("tinyproxy.log")); }
    // Reads the file anew on each call, so the result covers what the proxy has written up to that
    // moment.
    QByteArray log() const { return TestFiles::readFile(logPath()); }
    QString output() { return QString::fromLocal8Bit(_process.readAll()); }

private:
    // Borrows a free port from the system, writes a configuration for it, launches the proxy and
    // returns true only once a TCP connection to that port succeeds.
    bool startOnce(const QByteArray &user, const QByteArray &password)
    {
        // A process from an earlier attempt may still run without ever having accepted a
        // connection; QProcess refuses to start a second program while one is running.
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(3000);
        }
        // Listening without naming a port makes the system choose a free one.
        QTcpServer probe;
        if (!_dir.isValid() || !probe.listen(QHostAddress::LocalHost))
            return false;
        // To be read before close(), after which serverPort() returns 0.
        _port = probe.serverPort();
        // The port has to be released here, or the proxy could not bind it.
        probe.close();
        // Listen and Allow keep the proxy on loopback. The log goes to the path that log() reads,
        // because the cases search it for request lines.
        QByteArray conf = "Port " + QByteArray::number(_port) + "\nListen 127.0.0.1\nTimeout 60\nLogLevel Info\nMaxClients 20\n"
            + "Allow 127.0.0.1\nViaProxyName \"" + proxyName + "\"\nLogFile \"" + QFile::encodeName(logPath()) + "\"\n"
            + "PidFile \"" + QFile::encodeName(_dir.filePath(QStringLiteral("tinyproxy.pid"))) + "\"\n";
        // An empty user leaves out the login line, which gives an open proxy; the password is then
        // ignored.
        if (!user.isEmpty())
            conf += "BasicAuth " + user + ' ' + password + '\n';
        const QString confPath = _dir.filePath(QStringLiteral("tinyproxy.conf"));
        if (!TestFiles::writeFile(confPath, conf))
            return false;
        _process.setProcessChannelMode(QProcess::MergedChannels);
        // With -d tinyproxy stays in the foreground. Otherwise it would detach, and QProcess would
        // see its child end and have nothing left to stop in the destructor.
        _process.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), confPath});
        // This tells only that the program was launched, not that it is listening yet; the loop
        // below finds that out.
        if (!_process.waitForStarted(5000))
            return false;
        // A refused connection fails at once, so the 100 rounds last about 5 seconds through the
        // 50 ms pauses, or about 15 if each connect also uses up its 100 ms.
        for (int i = 0; i < 100; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, _port);
            if (socket.waitForConnected(100))
                return true;
            // A proxy that has already quit, for instance because the port was taken, ends the
            // attempt without waiting out the remaining rounds.
            if (_process.state() == QProcess::NotRunning)
                return false;
            // Waits with the event loop running, through which QProcess also learns that the child
            // has exited.
            QTest::qWait(50);
        }
        return false;
    }

    // Declared before the process and therefore destroyed after it: the configuration and log
    // files stay in place until the proxy is gone.
    QTemporaryDir _dir;
    QProcess _process;
    quint16 _port = 0;
};

/**
 * One PROPFIND through the account with the application proxy on its access manager; the reply's
 * network error, or nullopt when nothing came back. Qt never takes the application proxy for a
 * loopback destination, so the test hands it over as an account's own proxy setting does.
 */
std::optional<QNetworkReply::NetworkError> propfindThrough(const AccountPtr &account)
{
    // Copies the application proxy as it is at this moment, so setupQtProxyFromConfig() must have
    // run before.
    account->networkAccessManager()->setProxy(QNetworkProxy::applicationProxy());
    auto job = new PropfindJob(account, QString());
    job->setProperties({"getetag"});
    std::optional<QNetworkReply::NetworkError> outcome;
    QObject::connect(job, &PropfindJob::result, [&outcome] { outcome = QNetworkReply::NoError; });
    QObject::connect(job, &PropfindJob::finishedWithError, [&outcome](QNetworkReply *reply) {
        // A failure without a reply still counts as an outcome, which keeps it apart from the
        // nullopt of a timeout.
        outcome = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    });
    job->start();
    // Runs the event loop until one of the two signals has set the outcome, for at most 20
    // seconds.
    if (!QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 20000))
        return std::nullopt;
    return outcome;
}

// Collects what the asynchronous lookup delivers. Both lists grow together: the thread at an index
// is the one in which the proxy at that index arrived.
class ProxyReceiver : public QObject
{
    Q_OBJECT
public:
    QList<QNetworkProxy> proxies;
    QList<QThread *> threads;

public Q_SLOTS:
    // Found by name through SLOT(), so a changed name or parameter type still compiles and shows
    // up only at run time as a result that never arrives.
    void proxyLookedUp(const QNetworkProxy &proxy)
    {
        proxies.append(proxy);
        threads.append(QThread::currentThread());
    }
};

} // namespace

class TestClientProxy : public QObject
{
    Q_OBJECT

    QTemporaryDir _root;

    // Writes to the very file ConfigFile reads, bypassing its setters. The QSettings destructor at
    // the end of the function saves the values, so a ConfigFile created afterwards finds them.
    static void writeSettings(const QList<QPair<QString, QVariant>> &values)
    {
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        for (const auto &value : values)
            settings.setValue(value.first, value.second);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_root.isValid());
        // Both hives and the configuration directory move below the temporary directory before any
        // case runs, so settings on the machine cannot change the results.
        Platform::Registry::setRoot(Platform::Registry::Hive::CurrentUser, _root.filePath(QStringLiteral("hkcu")));
        Platform::Registry::setRoot(Platform::Registry::Hive::LocalMachine, _root.filePath(QStringLiteral("hklm")));
        QVERIFY(ConfigFile::setConfDir(_root.filePath(QStringLiteral("conf"))));
        // Either spelling could exempt hosts from http_proxy and make the system proxy cases
        // depend on the caller's environment.
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
    }

    void init()
    {
        // The rows of type -1 rely on there being no settings file at all.
        QFile::remove(ConfigFile().configFile());
        qunsetenv("http_proxy");
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        // Sets an explicit NoProxy, so a proxy installed by an earlier run cannot carry over.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    // Runs after a failed case too, so an early return from a failed check leaves no proxy or
    // variable behind.
    void cleanup() { init(); }

    void proxyTypeNames_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << QStringLiteral("DefaultProxy");
        QTest::newRow("1") << 1 << QStringLiteral("Socks5Proxy");
        QTest::newRow("2") << 2 << QStringLiteral("NoProxy");
        QTest::newRow("3") << 3 << QStringLiteral("HttpProxy");
        QTest::newRow("4") << 4 << QStringLiteral("HttpCachingProxy");
        QTest::newRow("5") << 5 << QStringLiteral("FtpCachingProxy");
        // A number outside the enumeration falls back to the name for no proxy.
        QTest::newRow("out of range") << 42 << QStringLiteral("NoProxy");
    }

    void proxyTypeNames()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        // The column is a plain int so that a value such as 42, which no enumerator has, can be
        // passed as well.
        QCOMPARE(QString::fromLatin1(ClientProxy::proxyTypeToCStr(static_cast<QNetworkProxy::ProxyType>(type))), name);
    }

    void printNeverShowsTheLogin()
    {
        // Empty host and port 0 still keep their separators: type, "://", nothing, ":" and 0.
        QCOMPARE(ClientProxy::printQNetworkProxy(QNetworkProxy(QNetworkProxy::NoProxy, QString(), 0)), QStringLiteral("NoProxy://:0"));
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128, QStringLiteral("bob"), QStringLiteral("s3cret"));
        QCOMPARE(ClientProxy::printQNetworkProxy(proxy), QStringLiteral("HttpProxy://proxy.example:3128"));
    }

    void setupFromConfig_data()
    {
        QTest::addColumn<int>("type"); // -1: no settings file
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("expectedType");
        QTest::addColumn<QString>("expectedHost");
        QTest::addColumn<int>("expectedPort");
        QTest::addColumn<QString>("logged");
        QTest::newRow("HTTP without login") << 3 << QStringLiteral("proxy.example") << int(QNetworkProxy::HttpProxy) << QStringLiteral("proxy.example")
                                            << 3128 << QStringLiteral("Set proxy configuration to HTTP \"HttpProxy://proxy.example:3128\"");
        // Without a host the stored port 3128 is not taken over either: host and port stay empty
        // and 0.
        QTest::newRow("SOCKS5 without host") << 1 << QString() << int(QNetworkProxy::Socks5Proxy) << QString() << 0
                                             << QStringLiteral("Set proxy configuration to SOCKS5");
        // The stored host is ignored once the type says no proxy.
        QTest::newRow("no proxy") << 2 << QStringLiteral("proxy.example") << int(QNetworkProxy::NoProxy) << QString() << 0
                                  << QStringLiteral("Set proxy configuration to use NO proxy");
        // Type 4 is one that the set-up leaves alone: the proxy installed beforehand,
        // before.example on port 21, must survive and nothing may be logged.
        QTest::newRow("caching proxy: unchanged") << 4 << QStringLiteral("proxy.example") << int(QNetworkProxy::FtpCachingProxy)
                                                  << QStringLiteral("before.example") << 21 << QString();
        // The system proxy uses port 3129 and the stored settings 3128, so the port shows which
        // source was used.
        QTest::newRow("system, no settings file") << -1 << QString() << int(QNetworkProxy::HttpProxy)
                                                  << QStringLiteral("127.0.0.1") << 3129 << QStringLiteral("preferred system proxy");
        QTest::newRow("system by type 0") << 0 << QStringLiteral("proxy.example") << int(QNetworkProxy::HttpProxy)
                                          << QStringLiteral("127.0.0.1") << 3129 << QStringLiteral("preferred system proxy");
    }

    void setupFromConfig()
    {
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, expectedType);
        QFETCH(QString, expectedHost);
        QFETCH(int, expectedPort);
        QFETCH(QString, logged);
        if (type >= 0) {
            // A stored user without needsAuth stays out of the proxy.
            writeSettings({{QStringLiteral("Proxy/type"), type}, {QStringLiteral("Proxy/host"), host}, {QStringLiteral("Proxy/port"), 3128},
                {QStringLiteral("Proxy/needsAuth"), false}, {QStringLiteral("Proxy/user"), QStringLiteral("bob")}});
        }
        // A missing file (-1) and a stored type 0 both count as the system default.
        QCOMPARE(ClientProxy::isUsingSystemDefault(), type <= 0);
        // A marker of a type that no row stores, so an untouched proxy can be told from a newly
        // set one. This comes before the system switch below because setting an application proxy
        // turns the system configuration off.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::FtpCachingProxy, QStringLiteral("before.example"), 21));
        // Set for every row, including those with explicit settings, where the variable must have
        // no influence.
        qputenv("http_proxy", "http://127.0.0.1:3129");
        if (type <= 0)
            QNetworkProxyFactory::setUseSystemConfiguration(true);

        LogCapture log({}, LogCapture::allDebugRules());
        ClientProxy().setupQtProxyFromConfig();
        const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        QCOMPARE(int(proxy.type()), expectedType);
        QCOMPARE(proxy.hostName(), expectedHost);
        QCOMPARE(int(proxy.port()), expectedPort);
        QCOMPARE(proxy.user(), QString());
        QCOMPARE(proxy.password(), QString());
        if (logged.isEmpty())
            QVERIFY2(!log.contains(QStringLiteral("quillmere.sync.clientproxy")), qPrintable(log.formatted().join(QLatin1Char('\n'))));
        else
            QVERIFY2(log.contains(logged), qPrintable(log.formatted().join(QLatin1Char('\n'))));
        // Once set up, the installed proxy is final: the system configuration no longer overrides it.
        QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
    }

    // The legacy file keeps the password as Base64; it moves to the keychain, never into the settings file.
    void legacyImport()
    {
        const QString legacyPath = _root.filePath(QStringLiteral("legacy.cfg"));
        // The accents make the encoding matter: 8 characters become 10 bytes of UTF-8, and
        // decoding the Base64 as Latin-1 would give a different password.
        const QString password = QString::fromUtf8("pässwörd");
        {
            // The block ends the writer's life, and its destructor saves the file before the
            // import reads it.
            QSettings legacy(legacyPath, QSettings::IniFormat);
            legacy.setValue(QStringLiteral("Proxy/host"), QStringLiteral("ignored.example"));
        }
        // A legacy file without a proxy type has nothing to import, even though it names a host.
        QSettings withoutType(legacyPath, QSettings::IniFormat);
        ClientProxy().saveProxyConfigurationFromSettings(withoutType);
        // Either no settings file was created, or the one there names no proxy host.
        QVERIFY(!ConfigFile().exists() || ConfigFile().proxyHostName().isEmpty());

        {
            QSettings legacy(legacyPath, QSettings::IniFormat);
            legacy.setValue(QStringLiteral("Proxy/type"), 3);
            legacy.setValue(QStringLiteral("Proxy/host"), QStringLiteral("proxy.example"));
            legacy.setValue(QStringLiteral("Proxy/port"), 3128);
            legacy.setValue(QStringLiteral("Proxy/needsAuth"), true);
            legacy.setValue(QStringLiteral("Proxy/user"), QStringLiteral("bob"));
            legacy.setValue(QStringLiteral("Proxy/pass"), password.toUtf8().toBase64());
        }
        QSettings legacy(legacyPath, QSettings::IniFormat);
        LogCapture log({}, LogCapture::allDebugRules());
        ClientProxy().saveProxyConfigurationFromSettings(legacy);
        ConfigFile cfg;
        QCOMPARE(cfg.proxyType(), 3);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.proxyPort(), 3128);
        QCOMPARE(cfg.proxyNeedsAuth(), true);
        QCOMPARE(cfg.proxyUser(), QStringLiteral("bob"));
        QCOMPARE(cfg.proxyPassword(), password);
        const QByteArray stored = readFile(cfg.configFile());
        // In an ini file the group is a section header and the key stands alone below it, so
        // "pass=" is the form a stored password would take.
        QVERIFY(!stored.contains("Proxy/pass") && !stored.contains("pass="));
        QVERIFY(!stored.contains(password.toUtf8().toBase64()));
        // Checks that the import does not log the decoded password.
        for (const QString &line : log.formatted())
            QVERIFY2(!line.contains(password), qPrintable(line));
    }

    void cleanupRemovesOnlyTheProxyKeys()
    {
        // Six keys belong to the proxy settings; Proxy/other and the bandwidth limit are there to
        // show that neither the whole group nor the whole file is wiped.
        writeSettings({{QStringLiteral("Proxy/type"), 3}, {QStringLiteral("Proxy/host"), QStringLiteral("h")}, {QStringLiteral("Proxy/port"), 1},
            {QStringLiteral("Proxy/user"), QStringLiteral("u")}, {QStringLiteral("Proxy/pass"), QStringLiteral("cA==")},
            {QStringLiteral("Proxy/needsAuth"), true}, {QStringLiteral("Proxy/other"), 7}, {QStringLiteral("BWLimit/uploadLimit"), 9}});
        ClientProxy().cleanupGlobalNetworkConfiguration();
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        // The group survives only because Proxy/other is still in it.
        QCOMPARE(settings.childGroups().contains(QStringLiteral("Proxy")), true);
        // Sorted, so that the comparison does not depend on the order in which QSettings lists the
        // keys.
        QStringList keys = settings.allKeys();
        keys.sort();
        QCOMPARE(keys, (QStringList{QStringLiteral("BWLimit/uploadLimit"), QStringLiteral("Proxy/other")}));
    }

    void systemProxyLookup_data()
    {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("proxy in the environment") << QByteArray("http://127.0.0.1:3130") << int(QNetworkProxy::HttpProxy) << QStringLiteral("127.0.0.1") << 3130;
        // An empty value means the variable is not set, as init() left it, and the lookup must
        // then report no proxy.
        QTest::newRow("none") << QByteArray() << int(QNetworkProxy::NoProxy) << QString() << 0;
    }

    void systemProxyLookup()
    {
        QFETCH(QByteArray, environment);
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, port);
        if (!environment.isEmpty())
            qputenv("http_proxy", environment);
        ProxyReceiver receiver;
        // The http scheme of the URL is what makes http_proxy apply; the host only has to be one
        // that is not loopback, and nothing is fetched from it.
        ClientProxy::lookupSystemProxyAsync(QUrl(QStringLiteral("http://cloud.example/")), &receiver, SLOT(proxyLookedUp(QNetworkProxy)));
        // Waits by running the event loop, without which a queued result could not be delivered.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.proxies.size(), 1, 10000);
        // Gives a second delivery time to arrive, so that the next check proves there was exactly
        // one.
        QTest::qWait(20);
        QCOMPARE(receiver.proxies.size(), 1);
        QCOMPARE(receiver.threads.first(), QThread::currentThread()); // queued back to the receiver's thread
        QCOMPARE(int(receiver.proxies.first().type()), type);
        QCOMPARE(receiver.proxies.first().hostName(), host);
        QCOMPARE(int(receiver.proxies.first().port()), port);
    }

    // Requests of an account reach the server through the proxy: the proxy logs them and adds its Via header.
    void requestsGoThroughTheProxy_data()
    {
        QTest::addColumn<int>("type"); // -1: no settings file, the proxy comes from the environment
        QTest::addColumn<bool>("login");
        QTest::newRow("HTTP proxy") << 3 << false;
        QTest::newRow("HTTP proxy with a login") << 3 << true;
        QTest::newRow("system proxy") << -1 << false;
    }

    void requestsGoThroughTheProxy()
    {
        QFETCH(int, type);
        QFETCH(bool, login);
        const QString password = QStringLiteral("pr0xy-s3cret");
        TinyProxy proxy;
        QVERIFY2(proxy.start(login ? "bob" : "", login ? password.toUtf8() : ""), "tinyproxy did not start (scripts/setup.sh installs it)");
        // Capturing starts before the password is stored, so the log check at the end covers
        // saving the settings as well as the request.
        LogCapture log({}, LogCapture::allDebugRules());
        if (type < 0) {
            // The port is known only once the proxy has started, so the variable cannot be set any
            // earlier.
            qputenv("http_proxy", "http://127.0.0.1:" + QByteArray::number(proxy.port()));
            QNetworkProxyFactory::setUseSystemConfiguration(true);
        } else {
            ConfigFile().setProxyType(type, QStringLiteral("127.0.0.1"), proxy.port(), login, login ? QStringLiteral("bob") : QString(),
                login ? password : QString());
        }
        // Turns either source into the application proxy, which propfindThrough() then hands to
        // the account.
        ClientProxy().setupQtProxyFromConfig();

        ServerFixture<> fx;
        QVERIFY(fx.start());
        QCOMPARE(propfindThrough(fx.account), std::optional<QNetworkReply::NetworkError>(QNetworkReply::NoError));
        const LoggedRequest seen = lastRequest(fx.server);
        // Via is taken from the request as the server received it, so a direct connection would
        // fail here even though the PROPFIND itself succeeded.
        QVERIFY2(seen.header("Via").contains(proxyName), seen.header("Via").constData());
        QVERIFY(proxy.log().contains("Request (file descriptor"));
        // The path ties the proxy's log to the account's own request, not just to some connection
        // such as the readiness check in startOnce().
        QVERIFY(proxy.log().contains("/remote.php/dav/files/alice/"));
        if (login) {
            // The password lives in the keychain: neither the settings file nor any log line holds it.
            QCOMPARE(ConfigFile().proxyPassword(), password);
            const QByteArray stored = readFile(ConfigFile().configFile());
            QVERIFY(!stored.contains(password.toUtf8()) && !stored.contains(password.toUtf8().toBase64()));
            for (const QString &line : log.formatted())
                QVERIFY2(!line.contains(password), qPrintable(line));
            // init() removes only the settings file, so a password left in the keychain would
            // outlast this run.
            ConfigFile().setProxyType(type, QStringLiteral("127.0.0.1"), proxy.port()); // drops the keychain entry
        }
    }

    // The request ends with an authentication error and never reaches the server. tinyproxy answers
    // a wrong login with 401 and WWW-Authenticate rather than 407, so either error may come.
    void wrongProxyPasswordFailsCleanly()
    {
        TinyProxy proxy;
        QVERIFY2(proxy.start("bob", "right"), "tinyproxy did not start (scripts/setup.sh installs it)");
        ConfigFile().setProxyType(3, QStringLiteral("127.0.0.1"), proxy.port(), true, QStringLiteral("bob"), QStringLiteral("wr0ng-s3cret"));
        ClientProxy().setupQtProxyFromConfig();

        ServerFixture<> fx;
        QVERIFY(fx.start());
        LogCapture log({}, LogCapture::allDebugRules());
        const auto outcome = propfindThrough(fx.account);
        // Separates a request that ended with an error from one that was still hanging after 20
        // seconds.
        QVERIFY(outcome.has_value());
        QVERIFY2(*outcome == QNetworkReply::ProxyAuthenticationRequiredError || *outcome == QNetworkReply::AuthenticationRequiredError,
            qPrintable(QString::number(*outcome)));
        // The proxy must have turned the request away itself, without passing it on.
        QVERIFY(fx.server.requests().isEmpty());
        // Shows that the proxy did receive the request, so the error is not merely a failed
        // connection.
        QVERIFY(proxy.log().contains("Request (file descriptor"));
        for (const QString &line : log.formatted())
            QVERIFY2(!line.contains(QStringLiteral("wr0ng-s3cret")), qPrintable(line));
        // Stores the settings again without a login, as the case above does, so that the wrong
        // password is not left in the keychain.
        ConfigFile().setProxyType(3, QStringLiteral("127.0.0.1"), proxy.port());
    }
    // A PUT with a file body takes the proxy Qt would take: the manager's own, or the
    // application-wide one, which leaves loopback addresses alone. libcurl carries it where the
    // proxy's login is in its settings; where the proxy might ask for one, Qt does.
    void uploadsGoThroughTheProxy_data()
    {
        QTest::addColumn<bool>("onManager");
        QTest::addColumn<bool>("login");
        QTest::addColumn<bool>("byName"); // the server by a name of 127.0.0.1 other than "localhost"
        QTest::addColumn<bool>("throughProxy");
        QTest::addColumn<bool>("viaCurl");
        // A body of some MB is still arriving when the proxy answers 407 and closes, which resets the
        // connection unless the body waits for the challenge.
        QTest::addColumn<int>("size");
        QTest::newRow("manager's proxy with a login") << true << true << false << true << true << 200000;
        QTest::newRow("manager's proxy with a login, large body") << true << true << false << true << true << 8000000;
        // Without a stored login the proxy might still ask for one, so Qt is expected to carry the
        // upload.
        QTest::newRow("manager's open proxy") << true << false << false << true << false << 200000;
        QTest::newRow("application proxy with a login, server by name") << false << true << true << true << true << 200000;
        // The server is at a loopback address, so the application proxy is bypassed; libcurl still
        // does the upload, only directly.
        QTest::newRow("application proxy with a login, server by address") << false << true << false << false << true << 200000;
    }

    void uploadsGoThroughTheProxy()
    {
        QFETCH(bool, onManager);
        QFETCH(bool, login);
        QFETCH(bool, byName);
        QFETCH(bool, throughProxy);
        QFETCH(bool, viaCurl);
        QFETCH(int, size);
        // The application proxy is used only when the server's host does not look like loopback,
        // which takes another name for the same address.
        const QString alias = byName ? loopbackAlias() : QString();
        if (byName && alias.isEmpty())
            QSKIP("/etc/hosts names 127.0.0.1 by no name but localhost");
        const QString password = QStringLiteral("pr0xy-s3cret");
        TinyProxy proxy;
        QVERIFY2(proxy.start(login ? "bob" : "", login ? password.toUtf8() : ""), "tinyproxy did not start (scripts/setup.sh installs it)");
        const QNetworkProxy settings(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port(),
            login ? QStringLiteral("bob") : QString(), login ? password : QString());

        ServerFixture<> fx;
        QVERIFY(fx.start());
        if (byName) {
            QUrl url = fx.server.url();
            // Only the host changes; the port and the rest of the URL still lead to the same test
            // server.
            url.setHost(alias);
            fx.account->setUrl(url);
        }
        // Sets the proxy in just one of the two places; the other keeps its default. The
        // application-wide one is reset by cleanup().
        if (onManager)
            fx.account->networkAccessManager()->setProxy(settings);
        else
            QNetworkProxy::setApplicationProxy(settings);

        QTemporaryDir local;
        const QByteArray content(size, 'u');
        QVERIFY(TestFiles::writeFile(local.filePath(QStringLiteral("up.bin")), content));
        // Covers the whole file: offset 0 and the full length.
        auto device = new UploadDevice(local.filePath(QStringLiteral("up.bin")), 0, content.size(), nullptr);
        QVERIFY(device->open(QIODevice::ReadOnly));
        auto job = new PUTFileJob(fx.account, QStringLiteral("proxied.bin"), device, {});
        QSignalSpy done(job, &PUTFileJob::finishedSignal);
        job->start();
        // The class of the reply tells which transport was chosen: the cast gives null for a reply
        // made by Qt. It is already decided when start() returns.
        QCOMPARE(qobject_cast<CurlUploadReply *>(job->reply()) != nullptr, viaCurl);
        // The reply exists only after start(), so this is the earliest point to attach; the wait
        // below then runs the event loop.
        QSignalSpy progress(job->reply(), &QNetworkReply::uploadProgress);
        QVERIFY(done.wait(20000));
        QCOMPARE(job->reply()->error(), QNetworkReply::NoError);
        // The pass the proxy turns away counts nothing: the figures reach the body's size, never more.
        qint64 sent = 0;
        for (const QList<QVariant> &figures : std::as_const(progress)) {
            // With a 200000-byte body, counting a rejected first pass as well could push the sum
            // beyond 200000, which this would catch.
            QVERIFY(figures.value(0).toLongLong() <= size && figures.value(1).toLongLong() <= size);
            // Keeps the highest figure instead of the last, so a smaller one reported later does
            // no harm.
            sent = qMax(sent, figures.value(0).toLongLong());
        }
        QCOMPARE(sent, qint64(size));
        // 201 means the file was created, as expected on a fresh server.
        QCOMPARE(job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
        QCOMPARE(readFile(fx.server.localPath(QStringLiteral("alice/proxied.bin"))), content);
        const QList<LoggedRequest> puts = requestsTo(fx.server, "PUT");
        // Even when the proxy first demands a login, the server must see a single PUT.
        QCOMPARE(puts.size(), 1);
        // Compared with the expected value in both directions: a direct upload must carry no Via
        // from this proxy.
        QCOMPARE(puts.first().header("Via").contains(proxyName), throughProxy);
        // Matches the part of tinyproxy's request line that follows the descriptor number, as in
        // "Request (file descriptor 5): PUT ".
        QCOMPARE(proxy.log().contains("): PUT "), throughProxy);
    }
};

// Creates a main() with a QCoreApplication, so no display is needed. The moc file is included
// afterwards because the Q_OBJECT classes are declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestClientProxy)
#include "tst_clientproxy.moc"
