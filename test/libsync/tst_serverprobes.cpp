// The server probe, the redirect check and the authentication-type probe against
// the test server over plain HTTP and HTTPS.

#include "account.h"
#include "checkredirectcostfreeurljob.h"
#include "checkserverjob.h"
#include "configfile.h"
#include "determineauthtypejob.h"
#include "serverfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {

// The two version texts differ, four parts against three, so that a reader taking the wrong key is
// noticed.
const QByteArray statusBody = "{\"installed\":true,\"maintenance\":false,\"version\":\"28.0.4.1\",\"versionstring\":\"28.0.4\"}";

using Server = ServerFixture<SilentHttpCredentials>;

// The expected addresses are made as base + "/new"; with the slash kept they would hold two in a
// row.
QString noSlash(QString s)
{
    if (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

} // namespace

class TestServerProbes : public QObject
{
    Q_OBJECT

    Server _plain;
    // The target of the redirect to another host. Being a server of its own, it has its own port
    // and its own list of requests.
    Server _other;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_plain.start());
        QVERIFY(_other.start());
    }

    // Both servers live through all tests, so this runs before each row: an unused scripted reply
    // would answer a later probe, and old requests would spoil the comparison of targets.
    void init()
    {
        for (Server *s : {&_plain, &_other}) {
            s->server.clearScriptedReplies();
            s->server.clearRequests();
        }
        // The account is shared as well, so each row starts again from the server's own address.
        _plain.account->setUrl(_plain.server.url());
    }

    void testCheckServer_data()
    {
        QTest::addColumn<QList<ScriptedReply>>("replies");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("foundUrl");
        QTest::addColumn<QList<QByteArray>>("targets");

        // The ports are known here, as data functions run after initTestCase() has started the
        // servers.
        const QString base = noSlash(_plain.server.url().toString());
        const QString otherBase = noSlash(_other.server.url().toString());
        const QByteArray json = "application/json";

        // Without a scripted reply the test server answers status.php itself. The address found
        // then equals the account's, with its slash at the end.
        QTest::newRow("plain") << QList<ScriptedReply>() << true << _plain.server.url().toString()
                               << QList<QByteArray>{"/status.php"};
        // A server that is not installed is still a server: the key has to be there, its value
        // does not matter.
        QTest::newRow("installed false")
            << QList<ScriptedReply>{scripted("GET", QStringLiteral("/status.php"), 200, "{\"installed\":false}")} << true
            << _plain.server.url().toString() << QList<QByteArray>{"/status.php"};
        // Valid JSON without the "installed" key does not come from a server of this kind.
        QTest::newRow("no installed key")
            << QList<ScriptedReply>{scripted("GET", QStringLiteral("/status.php"), 200, "{\"version\":\"1\"}")} << false
            << QString() << QList<QByteArray>{"/status.php"};
        QTest::newRow("html with 200")
            << QList<ScriptedReply>{scripted("GET", QStringLiteral("/status.php"), 200,
                   "<!DOCTYPE html><html><head><title>Welcome</title></head><body>" + QByteArray(120, 'x') + "</body></html>",
                   {{"Content-Type", "text/html"}})}
            << false << QString() << QList<QByteArray>{"/status.php"};
        QTest::newRow("empty 200") << QList<ScriptedReply>{scripted("GET", QStringLiteral("/status.php"), 200)} << false
                                   << QString() << QList<QByteArray>{"/status.php"};
        // The body would be accepted with 200, so this row shows that the status is looked at
        // first.
        QTest::newRow("500") << QList<ScriptedReply>{scripted("GET", QStringLiteral("/status.php"), 500, statusBody)} << false
                             << QString() << QList<QByteArray>{"/status.php"};
        // A 404 leads to a second try in the sub-folder. The address reported is the one of the
        // sub-folder, without a slash at the end.
        QTest::newRow("404, then found under the sub-folder")
            << QList<ScriptedReply>{scripted("GET", QStringLiteral("/status.php"), 404),
                   scripted("GET", QStringLiteral("/quillmere/status.php"), 200, statusBody)}
            << true << base + QStringLiteral("/quillmere") << QList<QByteArray>{"/status.php", "/quillmere/status.php"};
        // There is only this one further try; the second 404 ends the probe.
        QTest::newRow("404 twice")
            << QList<ScriptedReply>{scripted("GET", QStringLiteral("/status.php"), 404),
                   scripted("GET", QStringLiteral("/quillmere/status.php"), 404)}
            << false << QString() << QList<QByteArray>{"/status.php", "/quillmere/status.php"};
        // The new base is the target without its "/status.php": base/new/status.php gives
        // base/new.
        QTest::newRow("301 to a new base")
            << QList<ScriptedReply>{scripted("GET", QStringLiteral("/status.php"), 301, {}, {{"Location", (base + "/new/status.php").toUtf8()}}),
                   scripted("GET", QStringLiteral("/new/status.php"), 200, statusBody)}
            << true << base + QStringLiteral("/new") << QList<QByteArray>{"/status.php", "/new/status.php"};
        QTest::newRow("308 to a new base")
            << QList<ScriptedReply>{scripted("GET", QStringLiteral("/status.php"), 308, {}, {{"Location", (base + "/new/status.php").toUtf8()}}),
                   scripted("GET", QStringLiteral("/new/status.php"), 200, statusBody)}
            << true << base + QStringLiteral("/new") << QList<QByteArray>{"/status.php", "/new/status.php"};
        // A temporary redirect is followed and its answer used, but the address reported stays the
        // old one.
        QTest::newRow("302 keeps the address")
            << QList<ScriptedReply>{scripted("GET", QStringLiteral("/status.php"), 302, {}, {{"Location", (base + "/new/status.php").toUtf8()}}),
                   scripted("GET", QStringLiteral("/new/status.php"), 200, statusBody)}
            << true << _plain.server.url().toString() << QList<QByteArray>{"/status.php", "/new/status.php"};
        // Permanent redirects add up as long as no other kind comes between, so the last target
        // counts. These targets are relative and are resolved against the server.
        QTest::newRow("two 301s")
            << QList<ScriptedReply>{scripted("GET", QStringLiteral("/status.php"), 301, {}, {{"Location", "/a/status.php"}}),
                   scripted("GET", QStringLiteral("/a/status.php"), 301, {}, {{"Location", "/b/c/status.php"}}),
                   scripted("GET", QStringLiteral("/b/c/status.php"), 200, statusBody)}
            << true << base + QStringLiteral("/b/c")
            << QList<QByteArray>{"/status.php", "/a/status.php", "/b/c/status.php"};
        // Once a temporary step is part of the way, a permanent one behind it no longer moves the
        // address.
        QTest::newRow("302 then 301: neither counts")
            << QList<ScriptedReply>{scripted("GET", QStringLiteral("/status.php"), 302, {}, {{"Location", "/a/status.php"}}),
                   scripted("GET", QStringLiteral("/a/status.php"), 301, {}, {{"Location", "/b/status.php"}}),
                   scripted("GET", QStringLiteral("/b/status.php"), 200, statusBody)}
            << true << _plain.server.url().toString()
            << QList<QByteArray>{"/status.php", "/a/status.php", "/b/status.php"};
        // No base can be taken from "/login", so the old address stays, although the answer itself
        // is good.
        QTest::newRow("301 to a page that is not status.php")
            << QList<ScriptedReply>{scripted("GET", QStringLiteral("/status.php"), 301, {}, {{"Location", "/login"}}),
                   scripted("GET", QStringLiteral("/login"), 200, statusBody)}
            << true << _plain.server.url().toString() << QList<QByteArray>{"/status.php", "/login"};
        // Only the first request is listed, as the second goes to the other server and is checked
        // there.
        QTest::newRow("301 to another host")
            << QList<ScriptedReply>{scripted("GET", QStringLiteral("/status.php"), 301, {}, {{"Location", (otherBase + "/srv/status.php").toUtf8()}})}
            << true << otherBase + QStringLiteral("/srv") << QList<QByteArray>{"/status.php"};
    }

    void testCheckServer()
    {
        QFETCH(QList<ScriptedReply>, replies);
        QFETCH(bool, found);
        QFETCH(QString, foundUrl);
        QFETCH(QList<QByteArray>, targets);
        for (const ScriptedReply &reply : replies)
            _plain.server.addScriptedReply(reply);
        // Scripted for every row, though only the row with the other host asks for it; init()
        // clears it again.
        _other.server.addScriptedReply(scripted("GET", QStringLiteral("/srv/status.php"), 200, statusBody));

        // Tied to the name of the row in the data function: whoever renames the row must change
        // this text too.
        const bool otherHost = QByteArray(QTest::currentDataTag()) == "301 to another host";
        if (otherHost)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The server moved permanently to another host:")));
        // Plain HTTP: no session-ticket warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("session ticket")));

        auto *job = new CheckServerJob(_plain.account);
        QSignalSpy instanceFound(job, &CheckServerJob::instanceFound);
        QSignalSpy instanceNotFound(job, &CheckServerJob::instanceNotFound);
        // The job deletes itself when it is done. Waiting for that, and not for one of the
        // results, makes sure that a second or wrong signal would be counted too.
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        QVERIFY(destroyed.wait());

        // Exactly one of the two signals may come, and only once.
        QCOMPARE(instanceFound.count(), found ? 1 : 0);
        QCOMPARE(instanceNotFound.count(), found ? 0 : 1);
        if (found)
            QCOMPARE(instanceFound.first().first().toUrl().toString(), foundUrl);
        // Compares order and number as well, so a repeated or additional request fails the row.
        QCOMPARE(requestTargets(_plain.server), targets);
        if (otherHost)
            QCOMPARE(requestTargets(_other.server), QList<QByteArray>{"/srv/status.php"});
        QCOMPARE(_plain.account->url(), _plain.server.url()); // the caller decides about a move
    }

    void testStatusReaders()
    {
        const QJsonObject info = QJsonDocument::fromJson(statusBody).object();
        QVERIFY(CheckServerJob::installed(info));
        // version() gives the long form and versionString() the one meant for display; from an
        // empty object come false and an empty text.
        QCOMPARE(CheckServerJob::version(info), QStringLiteral("28.0.4.1"));
        QCOMPARE(CheckServerJob::versionString(info), QStringLiteral("28.0.4"));
        QVERIFY(!CheckServerJob::installed(QJsonObject()));
        QCOMPARE(CheckServerJob::version(QJsonObject()), QString());
    }

    // Over HTTPS the account takes the connection's TLS configuration and certificate chain.
    void testCheckServerTls()
    {
        // A server of its own, because it is stopped further down and the shared ones must go on
        // running.
        Server tls;
        QVERIFY(tls.start(true));
        auto *job = new CheckServerJob(tls.account);
        QSignalSpy instanceFound(job, &CheckServerJob::instanceFound);
        job->start();
        QVERIFY(instanceFound.wait());
        QCOMPARE(instanceFound.first().first().toUrl(), tls.server.url());
        const QList<QSslCertificate> chain = tls.account->peerCertificateChain();
        QVERIFY(!chain.isEmpty());
        // The server's own certificate comes first in the chain. subjectInfo() returns a list,
        // since a subject may hold several names.
        QCOMPARE(chain.first().subjectInfo(QSslCertificate::CommonName), QStringList{QStringLiteral("localhost")});
        QVERIFY(!tls.account->sessionCipher().isNull());
        QCOMPARE(tls.account->sslConfiguration().peerCertificateChain(), chain);

        // The details stay when a later probe fails before any TLS exchange.
        tls.server.stop();
        // The server is gone, so the connection is refused and this probe has no certificates to
        // hand over. An empty chain must not replace the one already kept.
        auto *failing = new CheckServerJob(tls.account);
        QSignalSpy notFound(failing, &CheckServerJob::instanceNotFound);
        failing->start();
        QVERIFY(notFound.wait());
        QCOMPARE(tls.account->peerCertificateChain(), chain);
    }

    void testRedirectCostFree_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("expected");
        // Status 0 means that nothing is scripted, and the test server gives its own 204.
        QTest::newRow("204") << 0 << 204;
        QTest::newRow("302 not followed") << 302 << 302;
        QTest::newRow("307 not followed") << 307 << 307;
        // A portal that answers in the server's place typically sends a page with 200. The job
        // only passes the status on; it does not judge it.
        QTest::newRow("200 from a portal") << 200 << 200;
    }

    void testRedirectCostFree()
    {
        QFETCH(int, status);
        QFETCH(int, expected);
        if (status)
            _plain.server.addScriptedReply(
                scripted("GET", QStringLiteral("/index.php/204"), status, "<html/>", {{"Location", "/login"}}));
        auto *job = new CheckRedirectCostFreeUrlJob(_plain.account);
        QSignalSpy finished(job, &CheckRedirectCostFreeUrlJob::jobFinished);
        job->start();
        QVERIFY(finished.wait());
        QCOMPARE(finished.first().first().toInt(), expected);
        // Gives a followed redirect the time to appear in the list: a request for /login would be
        // a second entry below.
        QTest::qWait(50);
        QCOMPARE(requestTargets(_plain.server), QList<QByteArray>{"/index.php/204"});
    }

    // With a stalled server the probes end by their time-outs.
    void testTimeouts()
    {
        ScriptedReply slow = scripted("GET", QStringLiteral("/status.php"), 0);
        // Far longer than the time-out of 200 ms set below, so the job always gives up first.
        slow.delayMs = 1500;
        _plain.server.addScriptedReply(slow);
        auto *job = new CheckServerJob(_plain.account);
        QSignalSpy timeout(job, &CheckServerJob::timeout);
        QSignalSpy found(job, &CheckServerJob::instanceFound);
        QSignalSpy notFound(job, &CheckServerJob::instanceNotFound);
        QSignalSpy destroyed(job, &QObject::destroyed);
        // Both warnings have to come, since an announced message that is missing fails the test.
        // The redirect check further down announces only the first of them.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Network job timeout")));
        QTest::ignoreMessage(QtWarningMsg, "TIMEOUT");
        job->start();
        job->setTimeout(200);
        QVERIFY(destroyed.wait());
        QCOMPARE(timeout.count(), 1);
        QCOMPARE(timeout.first().first().toUrl().path(), QStringLiteral("/status.php"));
        // A time-out is a third result of its own: neither found nor not found is reported.
        QCOMPARE(found.count() + notFound.count(), 0);

        ScriptedReply slow204 = scripted("GET", QStringLiteral("/index.php/204"), 0);
        slow204.delayMs = 1500;
        _plain.server.addScriptedReply(slow204);
        auto *check = new CheckRedirectCostFreeUrlJob(_plain.account);
        QSignalSpy checkTimeout(check, &CheckRedirectCostFreeUrlJob::timeout);
        QSignalSpy checkFinished(check, &CheckRedirectCostFreeUrlJob::jobFinished);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Network job timeout")));
        check->start();
        check->setTimeout(200);
        // Other than the server probe, this job reports its end after a time-out too, so both
        // signals are expected.
        QVERIFY(checkFinished.wait());
        QCOMPARE(checkTimeout.count(), 1);
        QCOMPARE(checkFinished.first().first().toInt(), 0); // aborted, no status
    }

    void testGetVerdict_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<int>("verdict");
        const int basic = DetermineAuthTypeJob::Basic;
        const int flow2 = DetermineAuthTypeJob::LoginFlowV2;
        // Passed as a plain int, as the column holds ints; the test turns it back into a network
        // error.
        const int required = QNetworkReply::AuthenticationRequiredError;
        QTest::newRow("401 Basic") << required << QByteArray("Basic realm=\"x\"") << basic;
        // A Bearer challenge gives the same verdict as Basic.
        QTest::newRow("401 Bearer") << required << QByteArray("Bearer realm=\"x\"") << basic;
        // The name of the scheme is compared with its case, so "basic" is not recognised and the
        // newer login is chosen.
        QTest::newRow("401 lower-case basic") << required << QByteArray("basic realm=\"x\"") << flow2;
        QTest::newRow("401 Negotiate") << required << QByteArray("Negotiate") << flow2;
        QTest::newRow("401 without challenge") << required << QByteArray() << flow2;
        QTest::newRow("200") << int(QNetworkReply::NoError) << QByteArray() << flow2;
        // Whatever is not a 401 with a known challenge ends in the newer login flow, a failed
        // request included.
        QTest::newRow("timed out") << int(QNetworkReply::OperationCanceledError) << QByteArray() << flow2;
    }

    void testGetVerdict()
    {
        QFETCH(int, error);
        QFETCH(QByteArray, challenge);
        QFETCH(int, verdict);
        QCOMPARE(int(DetermineAuthTypeJob::getVerdict(QNetworkReply::NetworkError(error), challenge)), verdict);
    }

    void testCapabilitiesVerdict_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<int>("verdict");
        const QByteArray gs = "{\"ocs\":{\"data\":{\"capabilities\":{\"globalscale\":{\"desktoplogin\":1}}}}}";
        QTest::newRow("no answer") << QByteArray() << 0 << false << int(DetermineAuthTypeJob::Basic);
        // Only the status 200 counts as an answer. 100, the success code of the older API version,
        // is treated like none.
        QTest::newRow("v1 status") << QByteArray("{\"ocs\":{}}") << 100 << false << int(DetermineAuthTypeJob::Basic);
        QTest::newRow("plain") << QByteArray("{\"ocs\":{\"data\":{\"capabilities\":{}}}}") << 200 << false
                               << int(DetermineAuthTypeJob::LoginFlowV2);
        QTest::newRow("global scale") << gs << 200 << false << int(DetermineAuthTypeJob::WebViewFlow);
        // Forcing flow 2 wins over the global-scale setting, with the same JSON as in the row
        // before.
        QTest::newRow("global scale, flow 2 forced") << gs << 200 << true << int(DetermineAuthTypeJob::LoginFlowV2);
        // The value matters, not just the key: 0 is the same as no global scale.
        QTest::newRow("desktoplogin 0") << QByteArray("{\"ocs\":{\"data\":{\"capabilities\":{\"globalscale\":{\"desktoplogin\":0}}}}}")
                                        << 200 << false << int(DetermineAuthTypeJob::LoginFlowV2);
        // An array stands where an object belongs. The path into it then yields nothing, which
        // reads as no global scale and not as an error.
        QTest::newRow("not objects") << QByteArray("{\"ocs\":{\"data\":[1]}}") << 200 << false
                                     << int(DetermineAuthTypeJob::LoginFlowV2);
    }

    void testCapabilitiesVerdict()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, status);
        QFETCH(bool, forced);
        QFETCH(int, verdict);
        QCOMPARE(int(DetermineAuthTypeJob::capabilitiesVerdict(QJsonDocument::fromJson(json), status, forced)), verdict);
    }

    // The whole matrix of the combination over server versions.
    void testCombine_data()
    {
        using J = DetermineAuthTypeJob;
        QTest::addColumn<int>("get");
        QTest::addColumn<int>("capabilities");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<int>("expected");
        // Chosen around the two limits: 11.99.99 is the last before 12 and 15.0.9 lies just below
        // 16. The empty text is a server whose version is not known.
        const QStringList versions{QString(), QStringLiteral("9.1.0"), QStringLiteral("11.99.99"), QStringLiteral("12.0.0"),
            QStringLiteral("15.0.9"), QStringLiteral("16.0.0"), QStringLiteral("28.0.4")};
        for (const QString &version : versions) {
            // An unknown version becomes 0 and so falls under the oldest servers below.
            const int v = version.isEmpty() ? 0 : Account::makeServerVersion(version.section('.', 0, 0).toInt(),
                                                   version.section('.', 1, 1).toInt(), version.section('.', 2, 2).toInt());
            for (const bool forced : {false, true}) {
                // Only two values, since the verdict on the GET is never the web view. With 7
                // versions, 2 forced states and 3 capability verdicts this makes 84 rows.
                for (const int get : {int(J::Basic), int(J::LoginFlowV2)}) {
                    for (const int caps : {int(J::Basic), int(J::LoginFlowV2), int(J::WebViewFlow)}) {
                        int expected;
                        // The order of the branches is the rule itself. A Basic verdict on the GET
                        // decides alone, then global scale, and only then the version: 0x100000 is
                        // 16 << 16 and 0xC0000 is 12 << 16, so 15.0.9 gives the web view unless
                        // flow 2 is forced.
                        if (get == J::Basic)
                            expected = J::Basic;
                        else if (caps == J::WebViewFlow && !forced)
                            expected = J::WebViewFlow;
                        else if (caps == J::WebViewFlow)
                            expected = J::LoginFlowV2;
                        else if (v >= 0x100000)
                            expected = J::LoginFlowV2;
                        else if (v >= 0xC0000)
                            expected = forced ? J::LoginFlowV2 : J::WebViewFlow;
                        else
                            expected = J::Basic;
                        // The name holds all four inputs, so each row is unique and a failure can
                        // be read without the table.
                        QTest::addRow("v%s %s get=%d caps=%d", qPrintable(version.isEmpty() ? QStringLiteral("?") : version),
                            forced ? "forced" : "free", get, caps)
                            << get << caps << version << forced << expected;
                    }
                }
            }
        }
    }

    void testCombine()
    {
        QFETCH(int, get);
        QFETCH(int, capabilities);
        QFETCH(QString, version);
        QFETCH(bool, forced);
        QFETCH(int, expected);
        auto account = Account::create();
        // Goes through the account, so its reading of the version text is checked as well; the
        // expected values came from the separate numbers. The second verdict passed below is Basic
        // in every row and is not varied.
        account->setServerVersion(version);
        QCOMPARE(int(DetermineAuthTypeJob::combine(DetermineAuthTypeJob::AuthType(get), DetermineAuthTypeJob::Basic,
                     DetermineAuthTypeJob::AuthType(capabilities), account->serverVersionInt(), forced)),
            expected);
    }

    // The three probes against the server: WWW-Authenticate forms and server versions.
    void testDetermineAuthType_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("getChallenge");
        QTest::addColumn<bool>("globalScale");
        QTest::addColumn<int>("expected");
        // Without a version the server counts as older than 12, so Basic is expected although no
        // challenge was sent.
        QTest::newRow("unknown version") << QString() << QByteArray() << false << int(DetermineAuthTypeJob::Basic);
        // Between 12 and 16, where the web view is the answer.
        QTest::newRow("13") << QStringLiteral("13.0.1") << QByteArray() << false << int(DetermineAuthTypeJob::WebViewFlow);
        QTest::newRow("28") << QStringLiteral("28.0.4") << QByteArray() << false << int(DetermineAuthTypeJob::LoginFlowV2);
        QTest::newRow("28, GET Basic") << QStringLiteral("28.0.4") << QByteArray("Basic realm=\"r\"") << false
                                       << int(DetermineAuthTypeJob::Basic);
        QTest::newRow("28, GET Bearer") << QStringLiteral("28.0.4") << QByteArray("Bearer") << false
                                        << int(DetermineAuthTypeJob::Basic);
        QTest::newRow("28, GET lower-case basic") << QStringLiteral("28.0.4") << QByteArray("basic realm=\"r\"") << false
                                                  << int(DetermineAuthTypeJob::LoginFlowV2);
        // The same challenge as in the row before gives another result. It is not recognised in
        // either, but for version 9 the rule for old servers then leads to Basic.
        QTest::newRow("9, GET lower-case basic") << QStringLiteral("9.0.0") << QByteArray("basic realm=\"r\"") << false
                                                 << int(DetermineAuthTypeJob::Basic);
        // Version 28 alone would give flow 2; the capability takes precedence over it.
        QTest::newRow("28, global scale") << QStringLiteral("28.0.4") << QByteArray() << true
                                          << int(DetermineAuthTypeJob::WebViewFlow);
    }

    void testDetermineAuthType()
    {
        QFETCH(QString, version);
        QFETCH(QByteArray, getChallenge);
        QFETCH(bool, globalScale);
        QFETCH(int, expected);

        // Set in every row, even when empty, because the account is shared and init() resets only
        // its address.
        _plain.account->setServerVersion(version);
        if (!getChallenge.isEmpty()) {
            ScriptedReply challenge = scripted("GET", QStringLiteral("/"), 401, {}, {{"WWW-Authenticate", getChallenge}});
            challenge.count = -1; // also for the network layer's own second try
            _plain.server.addScriptedReply(challenge);
        }
        QJsonObject capabilities = TestServer::defaultCapabilities();
        // Added to the usual capabilities, so the rest of the answer stays the same as in the
        // other rows.
        if (globalScale)
            capabilities.insert(QStringLiteral("globalscale"), QJsonObject{{QStringLiteral("desktoplogin"), 1}});
        _plain.server.setCapabilities(capabilities);

        auto *job = new DetermineAuthTypeJob(_plain.account);
        QSignalSpy type(job, &DetermineAuthTypeJob::authType);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        // Waits for the end of the job so that a second verdict would be counted, and so that the
        // list of requests is complete.
        QVERIFY(destroyed.wait());
        QCOMPARE(type.count(), 1);
        QCOMPARE(int(type.first().first().value<DetermineAuthTypeJob::AuthType>()), expected);

        // The GET and PROPFIND probes go without the account's credentials.
        const QByteArray login = "Basic " + QByteArray("alice:secret").toBase64();
        for (const LoggedRequest &request : _plain.server.requests()) {
            // GET requests to other paths are left out, as the one for the capabilities may carry
            // the login.
            if (request.method != "GET" || request.target == "/")
                QVERIFY2(request.header("Authorization") != login, request.method.constData());
        }
        // init() does not reset the capabilities, so they are put back here; otherwise global
        // scale would stay switched on at the shared server.
        _plain.server.setCapabilities(TestServer::defaultCapabilities());
    }
};

QTEST_GUILESS_MAIN(TestServerProbes)
#include "tst_serverprobes.moc"
