// The console client's address rules, where its credentials come from, and its proxy value.
#include "cmdaccount.h"
#include "logcapture.h"
#include "testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

class TestCmdAccount : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private slots:
    void testHostUrl_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("url"); // after the scheme rewrite
        QTest::addColumn<bool>("dav");
        QTest::newRow("plain") << "https://cloud.example.org" << "https://cloud.example.org" << false;
        QTest::newRow("one slash dropped") << "https://h.org/" << "https://h.org" << false;
        QTest::newRow("one backslash dropped") << "https://h.org/sub\\" << "https://h.org/sub" << false;
        QTest::newRow("only the last slash") << "https://h.org/sub//" << "https://h.org/sub/" << false;
        QTest::newRow("no scheme") << "h.org" << "http://h.org" << false;
        QTest::newRow("tarnwick") << "tarnwick://h.org" << "http://h.org" << false;
        QTest::newRow("tarnwicks") << "tarnwicks://h.org" << "https://h.org" << false;
        QTest::newRow("remote.php/dav") << "https://h.org/remote.php/dav" << "https://h.org/remote.php/dav" << true;
        QTest::newRow("DAV upper case") << "https://h.org/DAV" << "https://h.org/DAV" << true;
        QTest::newRow("webdav/") << "https://h.org/webdav/" << "https://h.org/webdav" << true;
        QTest::newRow("davinci") << "https://h.org/davinci" << "https://h.org/davinci" << true;
        QTest::newRow("encoded dav") << "https://h.org/%64av" << "https://h.org/dav" << true;
        QTest::newRow("dev is fine") << "https://h.org/dev" << "https://h.org/dev" << false;
        QTest::newRow("dav in the host is fine") << "https://dav.h.org" << "https://dav.h.org" << false;
    }
    void testHostUrl()
    {
        QFETCH(QString, argument);
        QFETCH(QString, url);
        QFETCH(bool, dav);
        const QUrl host = hostUrlFromArgument(argument);
        QCOMPARE(isDavUrl(host), dav);
        QCOMPARE(withHttpScheme(host).toString(), url);
    }

    void testCredentialFreeUrl()
    {
        const QUrl host = hostUrlFromArgument(QStringLiteral("https://us%20er:p%40ss@h.org:8443/base/"));
        QCOMPARE(host.userName(QUrl::FullyDecoded), QStringLiteral("us er"));
        QCOMPARE(host.password(QUrl::FullyDecoded), QStringLiteral("p@ss"));
        QCOMPARE(credentialFreeUrl(host).toString(), QStringLiteral("https://h.org:8443/base"));
    }

    void testCredentials_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("options"); // user, password
        QTest::addColumn<QString>("netrc"); // "-": no -n; "missing": -n without a file
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<QStringList>("expected"); // user, password, then what was asked
        const QString none = QStringLiteral("-");
        const QString noHost = QStringLiteral("machine other.org login o password op");

        QTest::newRow("from the URL") << "https://u:p@h.org" << QStringList{"", ""} << none << true
                                      << QStringList{"u", "p"};
        QTest::newRow("--user over the URL, the URL's password kept")
            << "https://u:p@h.org" << QStringList{"ou", ""} << none << true << QStringList{"ou", "p"};
        QTest::newRow("options over the URL") << "https://u:p@h.org" << QStringList{"ou", "op"} << none << true
                                              << QStringList{"ou", "op"};
        QTest::newRow("netrc entry of the host over the options")
            << "https://h.org" << QStringList{"ou", "op"}
            << "machine other.org login o password x\nmachine h.org login nu password np" << true
            << QStringList{"nu", "np"};
        QTest::newRow("netrc default entry") << "https://h.org" << QStringList{"", ""}
                                             << "machine other.org login o password x default login du password dp"
                                             << true << QStringList{"du", "dp"};
        QTest::newRow("netrc without the host clears, interactive asks both")
            << "https://u:p@h.org" << QStringList{"ou", "op"} << noHost << true
            << QStringList{"typed", "secret(typed)", "user", "password"};
        QTest::newRow("netrc without the host clears, environment fills")
            << "https://h.org" << QStringList{"ou", "op"} << noHost << false << QStringList{"envuser", "envpass"};
        QTest::newRow("missing netrc keeps the options")
            << "https://h.org" << QStringList{"ou", "op"} << "missing" << false << QStringList{"ou", "op"};
        QTest::newRow("only the password is asked")
            << "https://h.org" << QStringList{"ou", ""} << none << true << QStringList{"ou", "secret(ou)", "password"};
        QTest::newRow("only the user is asked")
            << "https://h.org" << QStringList{"", "op"} << none << true << QStringList{"typed", "op", "user"};
        QTest::newRow("environment only for what is missing")
            << "https://h.org" << QStringList{"ou", ""} << none << false << QStringList{"ou", "envpass"};
    }
    void testCredentials()
    {
        QFETCH(QString, url);
        QFETCH(QStringList, options);
        QFETCH(QString, netrc);
        QFETCH(bool, interactive);
        QFETCH(QStringList, expected);

        CommandOptions o;
        o.userName = options.at(0);
        o.password = options.at(1);
        o.interactive = interactive;
        o.useNetrc = netrc != QLatin1String("-");

        QStringList asked;
        CredentialSources sources;
        sources.netrcFile = _dir.filePath(QStringLiteral("netrc-%1").arg(QTest::currentDataTag()));
        if (o.useNetrc && netrc != QLatin1String("missing")) {
            QVERIFY(TestFiles::writeFile(sources.netrcFile, netrc.toUtf8()));
            QVERIFY(QFile::setPermissions(sources.netrcFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        sources.askUserName = [&] {
            asked << QStringLiteral("user");
            return QStringLiteral("typed");
        };
        sources.askPassword = [&](const QString &user) {
            asked << QStringLiteral("password");
            return QStringLiteral("secret(%1)").arg(user);
        };
        sources.environment = [](const char *name) {
            return QString::fromLatin1(name) == QLatin1String("QM_USER") ? QStringLiteral("envuser") : QStringLiteral("envpass");
        };

        const LoginCredentials login = resolveCredentials(hostUrlFromArgument(url), o, sources);
        QCOMPARE((QStringList{login.user, login.password} + asked), expected);
    }

    void testNoCredentialsAnywhere()
    {
        CommandOptions o;
        o.interactive = false;
        CredentialSources sources;
        sources.environment = [](const char *) { return QString(); };
        const LoginCredentials login = resolveCredentials(hostUrlFromArgument(QStringLiteral("https://h.org")), o, sources);
        QVERIFY(login.user.isEmpty());
        QVERIFY(login.password.isEmpty());
    }

    // A netrc file others can read gives its passwords away.
    void testNetrcReadableByOthersWarns_data()
    {
        QTest::addColumn<int>("permissions");
        QTest::addColumn<bool>("warns");
        const int owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QTest::newRow("owner only") << owner << false;
        QTest::newRow("group") << (owner | QFileDevice::ReadGroup) << true;
        QTest::newRow("others") << (owner | QFileDevice::ReadOther) << true;
    }
    void testNetrcReadableByOthersWarns()
    {
        QFETCH(int, permissions);
        QFETCH(bool, warns);
        CommandOptions o;
        o.useNetrc = true;
        o.interactive = false;
        CredentialSources sources;
        sources.netrcFile = _dir.filePath(QStringLiteral("perm-netrc"));
        sources.environment = [](const char *) { return QString(); };
        QVERIFY(TestFiles::writeFile(sources.netrcFile, "machine h.org login u password p"));
        QVERIFY(QFile::setPermissions(sources.netrcFile, QFileDevice::Permissions(permissions)));

        LogCapture log;
        const LoginCredentials login = resolveCredentials(hostUrlFromArgument(QStringLiteral("https://h.org")), o, sources);
        QCOMPARE(login.password, QStringLiteral("p")); // the file is still used
        QCOMPARE(log.contains(QStringLiteral("can be read by other users")), warns);
        QVERIFY(!log.formatted().join(QLatin1Char('\n')).contains(QLatin1String(" p ")));
    }

    void testProxy_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("scheme://host:port") << "http://proxy.lan:3128" << true << "proxy.lan" << 3128;
        QTest::newRow("scheme not looked at") << "socks5://p:1080" << true << "p" << 1080;
        QTest::newRow("unreadable port") << "http://p:abc" << true << "p" << 0;
        QTest::newRow("host:port") << "proxy.lan:3128" << false << "" << 0;
        QTest::newRow("IPv6 in brackets") << "http://[::1]:3128" << false << "" << 0;
        QTest::newRow("empty") << "" << false << "" << 0;
    }
    void testProxy()
    {
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        const std::optional<QNetworkProxy> proxy = parseProxy(value);
        QCOMPARE(proxy.has_value(), accepted);
        if (!proxy)
            return;
        QFETCH(QString, host);
        QFETCH(int, port);
        QCOMPARE(proxy->type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy->hostName(), host);
        QCOMPARE(int(proxy->port()), port);
        QVERIFY(proxy->user().isEmpty());
        QVERIFY(proxy->password().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCmdAccount)
#include "tst_cmdaccount.moc"
