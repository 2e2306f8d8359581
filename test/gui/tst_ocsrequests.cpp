// The OCS jobs against the test server: how parameters are encoded and sent, how answers are judged,
// what each sharing, sharee and navigation-apps operation sends, and that no password reaches the log.
#include "filedetails/ocsjob.h"
#include "filedetails/ocsnavigationappsjob.h"
#include "filedetails/ocsshareejob.h"
#include "filedetails/ocssharejob.h"

#include "logcapture.h"
#include "serverfixture.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

using namespace TWC;

namespace {

// The protected operations of the base, reachable from the tests.
class ProbeJob : public OcsJob {
public:
    // Takes any path, so the general behaviour of OcsJob can be tested without one of the real
    // operations.
    ProbeJob(const AccountPtr &account, const QString &path)
        : OcsJob(account)
    {
        setPath(path);
    }
    // Verb, parameters and extra accepted codes must all be set before start(), which sends the
    // request from what is there at that moment.
    void run(const QByteArray &verb, const QList<QPair<QString, QString>> &params, const QList<int> &pass = {})
    {
        setVerb(verb);
        for (const auto &param : params)
            addParam(param.first, param.second);
        for (int code : pass)
            addPassStatusCode(code);
        start();
    }
};

using Params = QList<QPair<QString, QString>>;

// Answers the path that ProbeJob requests and names no verb, since the tests use it for GET, POST,
// PUT and DELETE alike. Tests of the real operations replace the path in the returned rule.
ScriptedReply reply(int status, const QByteArray &body, const HeaderList &headers = {{"Content-Type", "application/json"}})
{
    ScriptedReply rule;
    rule.path = QStringLiteral("/ocs/v2.php/probe");
    rule.status = status;
    rule.headers = headers;
    rule.body = body;
    return rule;
}

// envelope(404) gives {"ocs":{"data":[],"meta":{"message":"said","statuscode":404}}}. The code is
// a JSON value and not an int, so that a row can also send it as text; "said" is the message the
// error rows expect back.
QByteArray envelope(const QJsonValue &statusCode, const QJsonValue &data = QJsonArray())
{
    return QJsonDocument(QJsonObject{{"ocs", QJsonObject{{"meta", QJsonObject{{"statuscode", statusCode}, {"message", "said"}}},
                                                 {"data", data}}}})
        .toJson(QJsonDocument::Compact);
}

// The query or form items of a request as a map; the order of the pairs is not fixed.
QMap<QString, QString> items(const QByteArray &encoded)
{
    // "name=n%20m&path=%2Fp" becomes name: "n m" and path: "/p". A "+" is not turned into a space
    // here, so a space sent that way would show as a difference. A repeated name keeps its last
    // value, so duplicates have to be ruled out separately.
    QMap<QString, QString> map;
    for (const QByteArray &pair : encoded.split('&')) {
        if (pair.isEmpty())
            continue;
        const int eq = pair.indexOf('=');
        map.insert(QUrl::fromPercentEncoding(pair.left(eq)), QUrl::fromPercentEncoding(pair.mid(eq + 1)));
    }
    return map;
}

// Works on the target as it was sent, still percent-encoded, so the encoding itself can be
// compared. Without a "?" the query is empty.
QByteArray queryOf(const LoggedRequest &request)
{
    const int question = request.target.indexOf('?');
    return question < 0 ? QByteArray() : request.target.mid(question + 1);
}

// The part before the "?", also left encoded: a "%2F" inside an id must stay distinct from a real
// slash.
QByteArray pathOf(const LoggedRequest &request)
{
    const int question = request.target.indexOf('?');
    return question < 0 ? request.target : request.target.left(question);
}

} // namespace

// Makes the two types usable as columns of test data. The macro specialises a template of Qt, so
// it has to stand outside the unnamed namespace that holds Params.
Q_DECLARE_METATYPE(Params)
Q_DECLARE_METATYPE(TWC::ScriptedReply)

class TestOcsRequests : public QObject {
    Q_OBJECT

    ServerFixture<> _f;

    // Sends one request that the server accepts and returns it as the server logged it. The log is
    // cleared first, so the last request is this one. If the job does not finish within 10 seconds
    // the result is an empty request, which then fails the caller's comparisons.
    LoggedRequest send(const QByteArray &verb, const Params &params)
    {
        _f.server.clearRequests();
        _f.server.addScriptedReply(reply(200, envelope(200)));
        auto *job = new ProbeJob(_f.account, QStringLiteral("ocs/v2.php/probe"));
        QSignalSpy done(job, &OcsJob::jobFinished);
        job->run(verb, params);
        if (!done.wait(10000))
            return {};
        return lastRequest(_f.server);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_f.start()); }

    // Every byte but the unreserved set is encoded; format=json comes last; the headers go with every verb.
    void testEncoding_data()
    {
        // Query and body are expected as raw bytes. That is only possible with a single parameter,
        // because the order of several is not fixed; testSeveralParameters() covers those.
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<Params>("params");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("body");

        // The slash, the space and the plus become %2F, %20 and %2B. A bare "+" could be read as a
        // space by the server.
        QTest::newRow("GET path") << QByteArray("GET") << Params{{"path", "/a b+c"}} << QByteArray("path=%2Fa%20b%2Bc&format=json")
                                  << QByteArray();
        // The umlaut is sent as its two UTF-8 bytes, C3 and A4. "&" and "=" must be encoded or
        // they would split the value into further items, while "~" belongs to the unreserved
        // characters and stays.
        QTest::newRow("GET umlaut and delimiters")
            << QByteArray("GET") << Params{{"path", QStringLiteral("ä&=~")}} << QByteArray("path=%C3%A4%26%3D~&format=json") << QByteArray();
        QTest::newRow("GET encoded name") << QByteArray("GET") << Params{{"a b", "1"}} << QByteArray("a%20b=1&format=json") << QByteArray();
        // With PUT and POST the parameters move into the body, and only format=json remains in the
        // query.
        QTest::newRow("PUT one") << QByteArray("PUT") << Params{{"note", "x&y=z"}} << QByteArray("format=json")
                                 << QByteArray("note=x%26y%3Dz");
        QTest::newRow("POST one") << QByteArray("POST") << Params{{"path", "/a b"}} << QByteArray("format=json")
                                  << QByteArray("path=%2Fa%20b");
        // A DELETE carries its parameters neither in the query nor in a body, so an operation that
        // uses it has to put everything into the path.
        QTest::newRow("DELETE drops parameters") << QByteArray("DELETE") << Params{{"path", "/x"}} << QByteArray("format=json")
                                                 << QByteArray();
        QTest::newRow("repeated name keeps the last") << QByteArray("GET") << Params{{"path", "/first"}, {"path", "/second"}}
                                                      << QByteArray("path=%2Fsecond&format=json") << QByteArray();
    }
    void testEncoding()
    {
        QFETCH(QByteArray, verb);
        QFETCH(Params, params);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, body);
        const LoggedRequest request = send(verb, params);
        QCOMPARE(request.method, verb);
        QCOMPARE(pathOf(request), QByteArray("/ocs/v2.php/probe"));
        QCOMPARE(queryOf(request), query);
        QCOMPARE(request.body, body);
        QCOMPARE(request.header("Ocs-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    }

    // Several parameters: all of them, each once, whatever the order; format=json still last.
    void testSeveralParameters()
    {
        // "n m" contains a space, so the comparison after decoding also covers the encoding of a
        // value among several.
        const Params params{{"path", "/p"}, {"shareType", "3"}, {"name", "n m"}};
        const LoggedRequest get = send("GET", params);
        QVERIFY(queryOf(get).endsWith("&format=json"));
        QCOMPARE(items(queryOf(get)), (QMap<QString, QString>{{"path", "/p"}, {"shareType", "3"}, {"name", "n m"}, {"format", "json"}}));
        const LoggedRequest post = send("POST", params);
        QCOMPARE(items(post.body), (QMap<QString, QString>{{"path", "/p"}, {"shareType", "3"}, {"name", "n m"}}));
        // Two separators mean exactly three items. The map alone would not notice a parameter that
        // was sent twice.
        QCOMPARE(post.body.count('&'), 2);
    }

    // Which answers pass and with which code; the ETag comes before jobFinished.
    void testAnswers_data()
    {
        // "pass" holds codes accepted on top of the usual ones, "finished" tells which of the two
        // signals must come, and "message" matters only for ocsError.
        QTest::addColumn<ScriptedReply>("answer");
        QTest::addColumn<QList<int>>("pass");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        // The HTTP status is 200, yet the code handed on is the 100 from the envelope: where there
        // is one, it takes precedence.
        QTest::newRow("100 with an empty array") << reply(200, envelope(100)) << QList<int>() << true << 100 << QString();
        QTest::newRow("OCS 404") << reply(404, envelope(404)) << QList<int>() << false << 404 << QStringLiteral("said");
        QTest::newRow("OCS 404 accepted") << reply(404, envelope(404)) << QList<int>{404} << true << 404 << QString();
        // A 304 has no body to parse. It still counts as success, with the HTTP status as its code
        // and an empty document.
        QTest::newRow("empty 304") << reply(304, QByteArray(), {{"ETag", "\"e-1\""}}) << QList<int>() << true << 304 << QString();
        // Valid JSON without a status code gives 0. Replies that are no JSON at all, as in the
        // rows below, report the HTTP status instead, so the two kinds of failure can be told
        // apart.
        QTest::newRow("JSON without meta") << reply(200, "{\"ocs\":{\"data\":[]}}") << QList<int>() << false << 0 << QString();
        QTest::newRow("HTML 500") << reply(500, "<html>broken</html>", {{"Content-Type", "text/html"}}) << QList<int>() << false << 500
                                  << QString();
        // A login page delivered with 200 must not pass for an answer: the job fails although the
        // code it reports is 200.
        QTest::newRow("HTML 200 is no success") << reply(200, "<html>login</html>", {{"Content-Type", "text/html"}}) << QList<int>()
                                                << false << 200 << QString();
        QTest::newRow("top-level array") << reply(200, "[1,2]") << QList<int>() << false << 0 << QString();
        QTest::newRow("ocs as a string") << reply(200, "{\"ocs\":\"x\"}") << QList<int>() << false << 0 << QString();
        // The text "100" is not converted to a number, so the code is 0, while the message from
        // the same envelope is still passed on.
        QTest::newRow("statuscode as text") << reply(200, envelope(QStringLiteral("100"))) << QList<int>() << false << 0
                                            << QStringLiteral("said");
        // 52428800 bytes that are no JSON, to show that a large reply ends in the ordinary error.
        QTest::newRow("50 MB") << reply(200, QByteArray(50 * 1024 * 1024, 'x')) << QList<int>() << false << 200 << QString();
        // Qt's JSON parser gives up beyond 1024 nested levels, so this well-formed text counts as
        // unparsable and is reported with the HTTP status.
        QTest::newRow("10000 nested arrays") << reply(200, QByteArray(10000, '[') + QByteArray(10000, ']')) << QList<int>() << false
                                             << 200 << QString();
    }
    void testAnswers()
    {
        QFETCH(ScriptedReply, answer);
        QFETCH(QList<int>, pass);
        QFETCH(bool, finished);
        QFETCH(int, code);
        QFETCH(QString, message);
        _f.server.addScriptedReply(answer);
        auto *job = new ProbeJob(_f.account, QStringLiteral("ocs/v2.php/probe"));
        // Both signals write into one list, which records their order; two separate spies could
        // only tell that each of them came.
        QStringList order;
        QByteArray etag;
        connect(job, &OcsJob::etagResponseHeaderReceived, this, [&](const QByteArray &value, int status) {
            order << QStringLiteral("etag %1").arg(status);
            etag = value;
        });
        QSignalSpy done(job, &OcsJob::jobFinished);
        QSignalSpy error(job, &OcsJob::ocsError);
        connect(job, &OcsJob::jobFinished, this, [&](const QJsonDocument &, int status) { order << QStringLiteral("finished %1").arg(status); });
        job->run("GET", {}, pass);
        // Waits for either signal, so a row with the wrong outcome fails at the counts below
        // instead of running into the time limit.
        QVERIFY(waitUntil([&] { return done.count() + error.count() > 0; }, 20000));
        QCOMPARE(done.count(), finished ? 1 : 0);
        QCOMPARE(error.count(), finished ? 0 : 1);
        if (finished) {
            // jobFinished carries the document first and the code second; ocsError starts with the
            // code, followed by the message.
            QCOMPARE(done.first().at(1).toInt(), code);
        } else {
            QCOMPARE(error.first().at(0).toInt(), code);
            QCOMPARE(error.first().at(1).toString(), message);
        }
        // Only the 304 row sends an ETag. The code passed with it is compared as part of the text,
        // and the value keeps its quotation marks.
        if (!answer.headers.isEmpty() && answer.headers.first().first == "ETag") {
            QCOMPARE(order, (QStringList{QStringLiteral("etag 304"), QStringLiteral("finished 304")}));
            QCOMPARE(etag, QByteArray("\"e-1\""));
            QVERIFY(done.first().at(0).value<QJsonDocument>().isEmpty());
        }
    }

    void testRefusedConnection()
    {
        // Listening for a moment yields a port that was free, and closing it leaves nobody there,
        // so the connection is refused at once and no timeout is needed.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        AccountPtr account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), new FixedLoginCredentials("u", "p"));
        auto *job = new ProbeJob(account, QStringLiteral("ocs/v2.php/probe"));
        QSignalSpy error(job, &OcsJob::ocsError);
        job->run("GET", {});
        QVERIFY(error.wait(10000));
        // No reply came, so there is neither an HTTP status nor a server message: code 0 and an
        // empty text.
        QCOMPARE(error.first().at(0).toInt(), 0);
        QCOMPARE(error.first().at(1).toString(), QString());
    }

    // Neither warning nor the debug output shows a password: sent in a body that fails as JSON and as OCS.
    void testPasswordMasked()
    {
        const QString password = QStringLiteral("Very-Secret-7731");
        // Captures all categories down to debug, since the password could turn up in any of them.
        LogCapture capture({}, LogCapture::allDebugRules());
        // The first body can't be parsed and the second is a sound envelope with a bad code, so
        // each takes its own way to a warning. PUT is used because it carries the parameters in
        // the body.
        for (const ScriptedReply &answer : {reply(200, "not json"), reply(400, envelope(400))}) {
            _f.server.addScriptedReply(answer);
            auto *job = new ProbeJob(_f.account, QStringLiteral("ocs/v2.php/probe"));
            QSignalSpy error(job, &OcsJob::ocsError);
            job->run("PUT", {{"password", password}, {"note", "n"}});
            QVERIFY(error.wait(10000));
        }
        QVERIFY(capture.contains(QStringLiteral("Could not parse reply to")));
        QVERIFY(capture.contains(QStringLiteral("has unexpected status code:")));
        // The other parameter does appear in the log, so the parameters are written there and the
        // check below is not passed merely because nothing was logged.
        QVERIFY(capture.contains(QStringLiteral("note=n")));
        for (const QString &line : capture.formatted())
            QVERIFY2(!line.contains(password), qPrintable(line));
    }

    // What each operation sends.
    void testOperations_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("params"); // "name=value", sorted
        const QByteArray shares = "/ocs/v2.php/apps/files_sharing/api/v1/shares";
        // Numbers the rows in the order in which they stand; testOperations() picks the call by
        // this number. A row inserted in the middle shifts all that follow, and the cases there
        // have to shift with it.
        int op = 0;
        QTest::newRow("getShares") << op++ << QByteArray("GET") << shares << QStringList{"format=json", "path=/a", "reshares=true"};
        QTest::newRow("getSharedWithMe") << op++ << QByteArray("GET") << shares << QStringList{"format=json", "path=/a", "shared_with_me=true"};
        // Empty name and password are left out altogether. Sent with empty values they would show
        // up here as "name=" and "password=".
        QTest::newRow("createLinkShare bare") << op++ << QByteArray("POST") << shares << QStringList{"path=/a", "shareType=3"};
        QTest::newRow("createLinkShare named") << op++ << QByteArray("POST") << shares
                                               << QStringList{"name=n", "password=pw", "path=/a", "shareType=3"};
        QTest::newRow("secure file drop") << op++ << QByteArray("POST") << shares << QStringList{"path=/a", "permissions=4", "shareType=3"};
        QTest::newRow("createShare") << op++ << QByteArray("POST") << shares
                                     << QStringList{"path=/a", "permissions=17", "shareType=1", "shareWith=team"};
        QTest::newRow("deleteShare") << op++ << QByteArray("DELETE") << shares + "/7" << QStringList{"format=json"};
        // A null date is sent as an empty value and not dropped, since a PUT without the parameter
        // would not tell the server to remove the date.
        QTest::newRow("setExpireDate null") << op++ << QByteArray("PUT") << shares + "/7" << QStringList{"expireDate="};
        QTest::newRow("setExpireDate") << op++ << QByteArray("PUT") << shares + "/7" << QStringList{"expireDate=2030-01-31"};
        QTest::newRow("setHideDownload") << op++ << QByteArray("PUT") << shares + "/7" << QStringList{"hideDownload=false"};
        // 5 is the sum of read (1) and create (4), the two flags that the call combines.
        QTest::newRow("setPermissions") << op++ << QByteArray("PUT") << shares + "/7" << QStringList{"permissions=5"};
        // The slash is encoded, so the id remains a single path segment; left as it is, it would
        // address something below a share named "a".
        QTest::newRow("id with a slash") << op++ << QByteArray("PUT") << shares + "/a%2Fb" << QStringList{"note=n"};
        // The server refuses it as a path with "..", but the request named it below shares/.
        QTest::newRow("id that climbs") << 14 << QByteArray("PUT") << shares + "/..%2F..%2Fx" << QStringList{"note=n"};
        QTest::newRow("getSharees") << op++ << QByteArray("GET") << QByteArray("/ocs/v2.php/apps/files_sharing/api/v1/sharees")
                                    << QStringList{"format=json", "itemType=file", "lookup=false", "page=1", "perPage=50", "search=al"};
        QTest::newRow("getNavigationApps") << op++ << QByteArray("GET") << QByteArray("/ocs/v2.php/core/navigation/apps")
                                           << QStringList{"absolute=true", "format=json"};
    }
    void testOperations()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, path);
        QFETCH(QStringList, params);
        _f.server.clearRequests();
        ScriptedReply answer = reply(200, envelope(200));
        // The wildcard covers the shares, sharees and navigation paths, so one rule answers all
        // operations.
        answer.path = QStringLiteral("/ocs/v2.php/*");
        _f.server.addScriptedReply(answer);
        OcsJob *job = nullptr;
        QVariant value;
        QList<QUrl> sentUrls;
        // Reads the address from the finished reply on the client's side, which also works for a
        // request that the server turns down without logging it.
        const auto watch = connect(_f.account->networkAccessManager(), &QNetworkAccessManager::finished, this,
            [&](QNetworkReply *reply) { sentUrls << reply->request().url(); });
        // The connected lambda refers to sentUrls, and the test macros return from the middle of
        // the function on a failure. The guard is declared after the list, so it disconnects
        // before the list is destroyed, whichever way the function ends.
        const auto unwatch = qScopeGuard([&] { disconnect(watch); });
        if (operation == 12) {
            auto *sharee = new OcsShareeJob(_f.account);
            job = sharee;
            sharee->getSharees(QStringLiteral("al"), QStringLiteral("file"), 1, 50, false);
        } else if (operation == 13) {
            auto *apps = new OcsNavigationAppsJob(_f.account);
            job = apps;
            apps->getNavigationApps();
        } else {
            auto *share = new OcsShareJob(_f.account);
            job = share;
            // Connected before the operation is called; the value stays invalid for operations
            // that hand nothing back.
            connect(share, &OcsShareJob::shareJobFinished, this, [&](const QJsonDocument &, const QVariant &v) { value = v; });
            const QString id = QStringLiteral("7");
            switch (operation) {
            case 0: share->getShares(QStringLiteral("/a")); break;
            case 1: share->getSharedWithMe(QStringLiteral("/a")); break;
            case 2: share->createLinkShare(QStringLiteral("/a"), {}, {}); break;
            case 3: share->createLinkShare(QStringLiteral("/a"), QStringLiteral("n"), QStringLiteral("pw")); break;
            case 4: share->createSecureFileDropLinkShare(QStringLiteral("/a"), {}, {}); break;
            case 5: share->createShare(QStringLiteral("/a"), Share::TypeGroup, QStringLiteral("team"), {}, Share::Permissions(17)); break;
            case 6: share->deleteShare(id); break;
            case 7: share->setExpireDate(id, QDate()); break;
            case 8: share->setExpireDate(id, QDate(2030, 1, 31)); break;
            case 9: share->setHideDownload(id, false); break;
            case 10: share->setPermissions(id, Share::PermissionRead | Share::PermissionCreate); break;
            case 11: share->setNote(QStringLiteral("a/b"), QStringLiteral("n")); break;
            case 14: share->setNote(QStringLiteral("../../x"), QStringLiteral("n")); break;
            }
        }
        // Attaching the spies after the call is early enough, because the reply is handled only
        // once waitUntil() lets the event loop run.
        QSignalSpy done(job, &OcsJob::jobFinished);
        QSignalSpy error(job, &OcsJob::ocsError);
        QVERIFY(waitUntil([&] { return done.count() + error.count() > 0; }, 10000));
        QCOMPARE(error.count(), operation == 14 ? 1 : 0);
        if (operation == 14) {
            // The server refuses a path with "..", unlogged; what went out is the reply's URL.
            QCOMPARE(sentUrls.size(), 1);
            QCOMPARE(sentUrls.first().path(QUrl::FullyEncoded).toLatin1(), path);
            return;
        }
        const LoggedRequest request = lastRequest(_f.server);
        QCOMPARE(request.method, verb);
        QCOMPARE(pathOf(request), path);
        QStringList sent;
        // The parameters are looked for where the verb puts them: in the query for GET and DELETE,
        // in the body for PUT and POST.
        const auto map = items(verb == "GET" || verb == "DELETE" ? queryOf(request) : request.body);
        // The map runs in the order of its names, which is why the expected lists are sorted too:
        // "password" comes before "path".
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            sent << it.key() + QLatin1Char('=') + it.value();
        QCOMPARE(sent, params);
        if (verb == "PUT" || verb == "POST")
            QCOMPARE(queryOf(request), QByteArray("format=json"));
        // A change hands back what it sent.
        if (operation == 9) {
            // The type is checked first because an invalid QVariant also gives false from
            // toBool(); the value alone would not prove that anything was handed back.
            QCOMPARE(value.metaType(), QMetaType::fromType<bool>());
            QCOMPARE(value.toBool(), false);
        }
        if (operation == 10)
            QCOMPARE(value.toInt(), 5);
        // Operations 0 to 6 list, create or delete and have no single value to return, unlike the
        // setters that follow.
        if (operation <= 6)
            QVERIFY(!value.isValid());
    }

    // An id that would climb out of the shares is not sent at all.
    void testDotIdNotSent()
    {
        _f.server.clearRequests();
        auto *job = new OcsShareJob(_f.account);
        QSignalSpy error(job, &OcsJob::ocsError);
        // Two dots contain nothing that percent-encoding would change, so they would stand in the
        // path as a real step upwards. In "../../x" the slashes are encoded, which keeps that id
        // in one segment, and it is sent.
        job->deleteShare(QStringLiteral(".."));
        QVERIFY(error.wait(5000));
        // Code 0, as with a refused connection, because no reply was involved; the empty request
        // log confirms it.
        QCOMPARE(error.first().at(0).toInt(), 0);
        QCOMPARE(_f.server.requests().size(), 0);
    }

    // The listing accepts an OCS 404 as an answer.
    void testGetSharesAccepts404()
    {
        // The lambda is called on the spot to adjust the path of a ready-made rule within the
        // argument.
        _f.server.addScriptedReply([] {
            ScriptedReply r = reply(404, envelope(404));
            r.path = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");
            return r;
        }());
        auto *job = new OcsShareJob(_f.account);
        QSignalSpy done(job, &OcsShareJob::shareJobFinished);
        QSignalSpy error(job, &OcsJob::ocsError);
        job->getShares(QStringLiteral("/gone"));
        // A plain OcsJob reports the same answer as an error, as the "OCS 404" row of
        // testAnswers() shows, so the listing must add 404 to its accepted codes itself.
        QVERIFY(done.wait(10000));
        QCOMPARE(error.count(), 0);
    }
};

// No widgets are involved, so an application object without a GUI is enough for the event loop and
// the network, and the test runs without a display.
QTEST_GUILESS_MAIN(TestOcsRequests)
#include "tst_ocsrequests.moc"
