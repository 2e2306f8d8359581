#include "account.h"
#include "cookiejar.h"
#include "creds/dummycredentials.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <limits>

using namespace TWC;

namespace {
class UserCredentials : public DummyCredentials
{
public:
    explicit UserCredentials(const QString &user) { _user = user; }
    QString authType() const override { return QStringLiteral("http"); }
};
}

class TestAccount : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }

    void testNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("hostPart");
        QTest::newRow("443") << "https://cloud.example:443/" << "cloud.example";
        QTest::newRow("80") << "http://cloud.example:80/" << "cloud.example";
        QTest::newRow("no port") << "https://cloud.example/" << "cloud.example";
        QTest::newRow("8443") << "https://cloud.example:8443/" << "cloud.example:8443";
    }

    void testNames()
    {
        QFETCH(QString, url);
        QFETCH(QString, hostPart);
        AccountPtr account = Account::create();
        account->setUrl(QUrl(url));
        account->setDavUser(QStringLiteral("user1"));
        QCOMPARE(account->displayName(), "user1@" + hostPart);
        QCOMPARE(account->userIdAtHostWithPort(), "user1@" + hostPart);
        account->setDavDisplayName(QStringLiteral("User One"));
        QCOMPARE(account->shortcutName(), hostPart + " - User One");
        QCOMPARE(account->prettyName(), QStringLiteral("User One"));
    }

    void testDavPaths()
    {
        AccountPtr account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example/sub")));
        QCOMPARE(account->davPath(), QStringLiteral("/remote.php/dav/files//"));

        account->setCredentials(new UserCredentials(QStringLiteral("user2")));
        QCOMPARE(account->davPath(), QStringLiteral("/remote.php/dav/files/user2/"));
        QCOMPARE(account->property("davUser").toString(), QString());
        QCOMPARE(account->davUser(), QStringLiteral("user2"));

        account->setDavUser(QStringLiteral("user1"));
        QCOMPARE(account->davPathRoot(), QStringLiteral("/remote.php/dav/files/user1"));
        QCOMPARE(account->davUrl().toString(), QStringLiteral("https://cloud.example/sub/remote.php/dav/files/user1/"));
        QCOMPARE(account->displayName(), QStringLiteral("user2@cloud.example")); // the credentials' user first
        QCOMPARE(account->userIdAtHostWithPort(), QStringLiteral("user1@cloud.example"));

        // Without a server address the WebDAV root is the bare path.
        account->setUrl(QUrl());
        QCOMPARE(account->davUrl().toString(), QStringLiteral("/remote.php/dav/files/user1/"));
    }

    void testUserIdIsOnePathSegment_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("encodedUrl");
        QTest::newRow("slash") << "a/../b" << "https://h/remote.php/dav/files/a%2F..%2Fb/";
        QTest::newRow("query and fragment") << "u?x=1#f" << "https://h/remote.php/dav/files/u%3Fx=1%23f/";
        QTest::newRow("percent and space") << "a%20 b" << "https://h/remote.php/dav/files/a%2520%20b/";
        QTest::newRow("email") << "me@example.com" << "https://h/remote.php/dav/files/me@example.com/";
    }

    void testUserIdIsOnePathSegment()
    {
        QFETCH(QString, user);
        QFETCH(QString, encodedUrl);
        AccountPtr account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://h")));
        account->setDavUser(user);
        QCOMPARE(QString::fromLatin1(account->davUrl().toEncoded()), encodedUrl);
        // Joined paths keep the user segment intact.
        const QUrl file = concatEncodedUrlPath(account->davUrl(), QStringLiteral("dir/a#b?.txt"));
        QCOMPARE(QString::fromLatin1(file.toEncoded()), encodedUrl + "dir/a%23b%3F.txt");
    }

    void testDotSegmentsGiveNoUrl()
    {
        AccountPtr account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://h")));
        account->setDavUser(QStringLiteral(".."));
        QVERIFY(!account->davUrl().isValid());
        account->setDavUser(QStringLiteral("u"));
        QVERIFY(!concatEncodedUrlPath(account->davUrl(), QStringLiteral("a/../b")).isValid());
        QVERIFY(!concatEncodedUrlPath(account->davUrl(), QStringLiteral("./b")).isValid());
        QVERIFY(concatEncodedUrlPath(account->davUrl(), QStringLiteral("a/..b/.c")).isValid());
        QVERIFY(!account->deprecatedPrivateLinkUrl("..").isValid());
        account->setDavUser(QStringLiteral("."));
        QVERIFY(!concatEncodedUrlPath(account->davUrl(), QStringLiteral("x")).isValid());
    }

    void testDeprecatedPrivateLink()
    {
        AccountPtr account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://internal.example/cloud")));
        account->setUserVisibleHost(QStringLiteral("public.example"));
        QCOMPARE(account->deprecatedPrivateLinkUrl("123").toString(), QStringLiteral("https://public.example/cloud/index.php/f/123"));
        QCOMPARE(account->url().host(), QStringLiteral("internal.example"));
        QCOMPARE(account->deprecatedPrivateLinkUrl("1/../2?x").toEncoded(), QByteArray("https://public.example/cloud/index.php/f/1%2F..%2F2%3Fx"));
    }

    void testServerVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("number");
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("major only") << "18" << 18 * 65536;
        QTest::newRow("four parts") << "1.2.3.4" << 65536 + 2 * 256 + 3;
        QTest::newRow("not a number") << "28.x.3" << 28 * 65536 + 3;
        // Parts outside what the packing holds are clamped, never shifted into another part or the sign.
        QTest::newRow("negative major") << "-1" << 0;
        QTest::newRow("negative minor") << "1.-2.3" << 65536 + 3;
        QTest::newRow("huge major") << "99999.0.0" << 32767 * 65536;
        QTest::newRow("largest int parts") << "2147483647.2147483647.2147483647" << std::numeric_limits<int>::max();
        QTest::newRow("minor above 255") << "28.300.1" << 28 * 65536 + 255 * 256 + 1;
    }

    void testServerVersion()
    {
        QFETCH(QString, version);
        QFETCH(int, number);
        AccountPtr account = Account::create();
        account->setServerVersion(version);
        QCOMPARE(account->serverVersionInt(), number);
    }

    void testMakeServerVersionKeepsOrder()
    {
        QCOMPARE(Account::makeServerVersion(std::numeric_limits<int>::min(), -1, -300), 0);
        QVERIFY(Account::makeServerVersion(28, 999, 999) < Account::makeServerVersion(29, 0, 0));
        QVERIFY(Account::makeServerVersion(99999, 0, 0) > Account::makeServerVersion(32, 0, 0));
    }

    void testVersionPredicates()
    {
        AccountPtr account = Account::create();
        QVERIFY(!account->serverVersionUnsupported());
        QVERIFY(account->secureFileDropSupported());
        QVERIFY(!account->serverHasMountRootProperty());
        QVERIFY(!account->isChecksumRecalculateRequestSupported());
        QVERIFY(account->bulkUploadNeedsLegacyChecksumHeader());

        account->setServerVersion(QStringLiteral("17.9.9"));
        QVERIFY(account->serverVersionUnsupported());
        QVERIFY(!account->secureFileDropSupported());
        account->setServerVersion(QStringLiteral("28.0.2"));
        QVERIFY(!account->serverHasMountRootProperty());
        QVERIFY(account->isChecksumRecalculateRequestSupported());
        QVERIFY(account->isUsernamePrefillSupported());
        account->setServerVersion(QStringLiteral("28.0.3"));
        QVERIFY(account->serverHasMountRootProperty());
        account->setServerVersion(QStringLiteral("32.0.0"));
        QVERIFY(!account->bulkUploadNeedsLegacyChecksumHeader());
        QCOMPARE(Account::checksumRecalculateServerVersionMinSupportedMajor(), 24);
    }

    void testSignals()
    {
        AccountPtr account = Account::create();
        QSignalSpy versionSpy(account.data(), &Account::serverVersionChanged);
        account->setServerVersion(QStringLiteral("28.0.1"));
        account->setServerVersion(QStringLiteral("28.0.1"));
        QCOMPARE(versionSpy.count(), 1);
        account->setServerVersion(QStringLiteral("29.0.0"));
        QCOMPARE(versionSpy.count(), 2);
        QCOMPARE(versionSpy.at(1).at(1).toString(), QStringLiteral("29.0.0"));
        QCOMPARE(versionSpy.at(1).at(2).toString(), QStringLiteral("28.0.1"));

        QSignalSpy savedSpy(account.data(), &Account::wantsAccountSaved);
        QSignalSpy prettySpy(account.data(), &Account::prettyNameChanged);
        QSignalSpy displaySpy(account.data(), &Account::accountChangedDisplayName);
        account->setDavUser(QStringLiteral("u"));
        account->setDavUser(QStringLiteral("u"));
        QCOMPARE(savedSpy.count(), 1);
        QCOMPARE(prettySpy.count(), 1);
        account->setDavDisplayName(QStringLiteral("U"));
        account->setDavDisplayName(QStringLiteral("U"));
        QCOMPARE(displaySpy.count(), 2);
        QCOMPARE(prettySpy.count(), 3);

        QSignalSpy capsSpy(account.data(), &Account::capabilitiesChanged);
        account->setCapabilities(QVariantMap{{"dav", QVariantMap{{"chunking", "1.0"}}}});
        QCOMPARE(capsSpy.count(), 1);
        QVERIFY(account->capabilities().chunkingNg());
    }

    void testCredentialSettings()
    {
        AccountPtr account = Account::create();
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("ignored"));
        QVERIFY(!account->credentialSetting(QStringLiteral("user")).isValid());

        account->setCredentialSettings({{QStringLiteral("user"), QStringLiteral("legacy")}});
        account->setCredentials(new UserCredentials(QStringLiteral("x")));
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("legacy"));
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("new"));
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("new"));
        QCOMPARE(account->credentialSettings().value(QStringLiteral("http_user")).toString(), QStringLiteral("new"));
        QCOMPARE(account->credentialSettings().value(QStringLiteral("user")).toString(), QStringLiteral("legacy"));
    }

    void testCredentialsExchangeKeepsCookiesAndProxy()
    {
        AccountPtr account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://h/")));
        account->setCredentials(new DummyCredentials);
        QPointer<QNetworkAccessManager> first = account->networkAccessManager();
        QNetworkCookie cookie("session", "s3cret");
        cookie.setDomain(QStringLiteral("h"));
        cookie.setPath(QStringLiteral("/"));
        first->cookieJar()->insertCookie(cookie);
        first->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128));
        QSharedPointer<QNetworkAccessManager> held = account->sharedNetworkAccessManager();

        account->setCredentials(new DummyCredentials);
        QNetworkAccessManager *second = account->networkAccessManager();
        QVERIFY(second != first);
        QVERIFY(first); // still held by us
        QCOMPARE(second->cookieJar()->cookiesForUrl(QUrl(QStringLiteral("https://h/"))).size(), 1);
        QCOMPARE(second->proxy().hostName(), QStringLiteral("proxy.example"));
        QVERIFY(qobject_cast<CookieJar *>(second->cookieJar()));
        held.reset();
        QTRY_VERIFY(!first);

        account->resetNetworkAccessManager();
        QVERIFY(account->networkAccessManager() != second);
        QCOMPARE(account->networkAccessManager()->cookieJar()->cookiesForUrl(QUrl(QStringLiteral("https://h/"))).size(), 1);

        QNetworkAccessManager guest;
        account->lendCookieJarTo(&guest);
        QCOMPARE(guest.cookieJar(), account->networkAccessManager()->cookieJar());
        QCOMPARE(guest.cookieJar()->parent(), account->networkAccessManager());

        account->clearCookieJar();
        QVERIFY(account->networkAccessManager()->cookieJar()->cookiesForUrl(QUrl(QStringLiteral("https://h/"))).isEmpty());
    }

    void testCookieJarPathAndOrigin()
    {
        AccountPtr account = Account::create();
        account->setId(QStringLiteral("7"));
        QVERIFY(account->cookieJarPath().endsWith(QStringLiteral("/cookies7.db")));
        account->setUrl(QUrl(QStringLiteral("https://Cloud.example/sub")));
        QVERIFY(account->isOwnOrigin(QUrl(QStringLiteral("https://cloud.example:443/other"))));
        QVERIFY(!account->isOwnOrigin(QUrl(QStringLiteral("http://cloud.example/"))));
        QVERIFY(!account->isOwnOrigin(QUrl(QStringLiteral("https://cloud.example:8443/"))));
        QVERIFY(!account->isOwnOrigin(QUrl(QStringLiteral("https://evil.example/"))));
    }

    void testKeychainKey()
    {
        const QString withSlash = AbstractCredentials::keychainKey(QStringLiteral("https://h/"), QStringLiteral("u"), QStringLiteral("0"), QStringLiteral("App"));
        QCOMPARE(withSlash, QStringLiteral("App_u:https://h/:0"));
        QCOMPARE(AbstractCredentials::keychainKey(QStringLiteral("https://h"), QStringLiteral("u"), QStringLiteral("0"), QStringLiteral("App")), withSlash);
        QCOMPARE(AbstractCredentials::keychainKey(QStringLiteral("https://h"), QStringLiteral("u"), QString(), QStringLiteral("App")), QStringLiteral("App_u:https://h/"));
        QCOMPARE(AbstractCredentials::keychainKey(QStringLiteral("https://h"), QStringLiteral("u"), QString()),
            QCoreApplication::applicationName() + QStringLiteral("_u:https://h/"));

        QTest::ignoreMessage(QtWarningMsg, "Empty url in keyChain, error!");
        QVERIFY(AbstractCredentials::keychainKey(QString(), QString(), QString()).isEmpty());
        QTest::ignoreMessage(QtWarningMsg, "Error: User is empty!");
        QVERIFY(AbstractCredentials::keychainKey(QStringLiteral("https://h"), QString(), QString()).isEmpty());
    }

    void testDummyCredentials()
    {
        DummyCredentials creds;
        QSignalSpy fetchedSpy(&creds, &AbstractCredentials::fetched);
        QSignalSpy askedSpy(&creds, &AbstractCredentials::asked);
        QVERIFY(!creds.wasFetched());
        creds.fetchFromKeychain();
        QVERIFY(creds.wasFetched());
        QCOMPARE(fetchedSpy.count(), 1);
        creds.askFromUser();
        QCOMPARE(askedSpy.count(), 1);
        QCOMPARE(creds.authType(), QStringLiteral("dummy"));
        QVERIFY(creds.ready());
        QVERIFY(creds.stillValid(nullptr));
        QVERIFY(!creds.retryIfNeeded(nullptr));
        QVERIFY(creds.password().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAccount)
#include "tst_account.moc"
