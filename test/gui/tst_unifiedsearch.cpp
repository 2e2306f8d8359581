// The unified search model against the test server: the term's debounce, the providers, the blocks and
// their order, the load-more rows, bad answers, the result icons and what a click opens.
#include "tray/unifiedsearchresultslistmodel.h"

#include "folderfixture.h"
#include "guiutility.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace TWC;

namespace {

// Titles run from "<prefix> 0" upwards, so entries("Files", 3) yields "Files 0" to "Files 2", and
// a title tells both the block and the position of a row. A count of 0 gives an empty array, used
// where a scripted reply supplies the rows instead.
QJsonArray entries(const QString &prefix, int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        list.append(QJsonObject{ { "title", QStringLiteral("%1 %2").arg(prefix).arg(i) }, { "subline", "below" },
            { "resourceUrl", QStringLiteral("/index.php/f/%1").arg(i) }, { "icon", "icon-folder" }, { "thumbnailUrl", "" },
            { "rounded", false } });
    }
    return list;
}

// The display name doubles as the title prefix of the entries, which lets the tests compare titles
// to see which provider a row belongs to. delayMs holds back the provider's answer and so sets the
// order in which answers arrive.
SearchProvider provider(const QString &id, const QString &name, int order, int count, int delayMs = 0)
{
    SearchProvider p;
    p.id = id;
    p.name = name;
    p.order = order;
    p.entries = entries(name, count);
    p.delayMs = delayMs;
    return p;
}

// Wraps the payload in the OCS envelope. It takes any JSON value and not just an object, so that
// badReplies_data can put an array where the model expects an object.
QByteArray searchReply(const QJsonValue &data)
{
    return QJsonDocument(QJsonObject{ { "ocs", QJsonObject{ { "meta", QJsonObject{ { "status", "ok" }, { "statuscode", 200 } } },
                                                   { "data", data } } } })
        .toJson(QJsonDocument::Compact);
}

// The path carries no query, although the search requests do. A scripted reply is used up by one
// request: in providers() the first list request gets the 500 and the next one gets the real list.
ScriptedReply scripted(const QString &path, int status, const QByteArray &body)
{
    ScriptedReply reply;
    reply.method = "GET";
    reply.path = path;
    reply.status = status;
    reply.headers = { { "Content-Type", "application/json" } };
    reply.body = body;
    return reply;
}

// The raw targets of the search requests, in order.
QStringList searchTargets(const TestServer &server)
{
    QStringList targets;
    for (const LoggedRequest &request : requestsTo(server, "GET")) {
        // The trailing slash matters: the request for the provider list ends in
        // "/search/providers" and must not count as a search.
        if (request.target.contains("/search/providers/"))
            targets << QString::fromLatin1(request.target);
    }
    return targets;
}

// Compares the whole path after QUrl has split off the query, so searches below the same path are
// not counted.
int providerRequests(const TestServer &server)
{
    int count = 0;
    for (const LoggedRequest &request : requestsTo(server, "GET"))
        count += QUrl(QString::fromLatin1(request.target)).path() == QLatin1String("/ocs/v2.php/search/providers") ? 1 : 0;
    return count;
}

// Decodes the term fully, so tests compare what the user typed and not its percent-encoded form.
QString termOf(const QString &target)
{
    return QUrlQuery(QUrl(target)).queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
}

// Reads one role from every row, top to bottom. Load-more rows are included and give an empty
// string for the title.
QStringList column(const QAbstractItemModel &model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values << model.index(row, 0).data(role).toString();
    return values;
}

} // namespace

// Each test builds a model with freshModel(), drives it through the calls a search window would
// make, and checks both the rows and the requests the test server logged. The server, the account
// and an added sync folder live in the fixture and are shared by all tests; init() resets only the
// server's replies, its log, its providers and the list of opened URLs.
class TestUnifiedSearch : public QObject {
    Q_OBJECT

    FolderFixture _f;
    std::unique_ptr<UnifiedSearchResultsListModel> _model;
    // Declared after the model because members are destroyed in reverse order: the tester watches
    // the model and has to go first.
    std::unique_ptr<QAbstractItemModelTester> _tester;
    // URLs handed to the browser opener installed in initTestCase(), in the order of the calls.
    // Local folders arrive here as file URLs.
    QList<QUrl> _opened;

    // The returned reference is valid until the next call, which destroys the model. Passing
    // nullptr gives a model without an account.
    UnifiedSearchResultsListModel &freshModel(AccountState *state)
    {
        // The tester still points at the old model, so it is dropped before the model is replaced.
        _tester.reset();
        _model = std::make_unique<UnifiedSearchResultsListModel>(state);
        // A short debounce keeps the tests quick, while settle() with its 300 ms still outlasts it
        // comfortably.
        _model->setSearchTermEditDelay(50);
        _tester = std::make_unique<QAbstractItemModelTester>(_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        return *_model;
    }

    // Types the term and waits until every answer is in.
    bool search(UnifiedSearchResultsListModel &model, const QString &term)
    {
        // The spy has to exist before the term is set, or the first change could be missed.
        QSignalSpy progress(&model, &UnifiedSearchResultsListModel::isSearchInProgressChanged);
        model.setSearchTerm(term);
        // Being idle is not proof enough, since the model is also idle before the search starts.
        // Two changes of the progress flag, on and off again, show that a search really ran. After
        // 10 seconds the wait gives up and returns false.
        return QTest::qWaitFor([&] { return !model.waitingForSearchTermEditEnd() && !model.isSearchInProgress() && progress.size() >= 2; }, 10000);
    }

    // Waits a while for what must not come.
    static void settle(int ms = 300) { QTest::qWait(ms); }

private slots:
    void initTestCase()
    {
        QVERIFY(_f.start());
        // Records the URL and reports success, so no browser starts during the tests. The lambda
        // captures this, which is why cleanupTestCase() removes it again.
        Utility::setBrowserOpenerForTests([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
    }

    // Qt Test runs this before every test function and also before every data row. The default
    // providers give 3 + 2 = 5 rows.
    void init()
    {
        // A scripted reply that no request consumed would otherwise answer a request of the next
        // test.
        _f.server.server.clearScriptedReplies();
        _f.server.server.clearRequests();
        _opened.clear();
        _f.server.server.setSearchProviders({ provider("files", "Files", 10, 3), provider("mail", "Mail", 20, 2) });
    }

    void cleanupTestCase() { Utility::setBrowserOpenerForTests({}); }

    // Two edits within the delay search the second term only; clearing sends nothing and empties all.
    void termDebounce()
    {
        auto &model = freshModel(_f.state.data());
        // This term is replaced well within the 50 ms, so it must never reach the server.
        model.setSearchTerm(QStringLiteral("fir"));
        QVERIFY(model.waitingForSearchTermEditEnd());
        QVERIFY(search(model, QStringLiteral("first")));
        QStringList terms;
        for (const QString &target : searchTargets(_f.server.server))
            terms << termOf(target);
        // One request for each of the two default providers, both with the second term. A request
        // for "fir" would show up as a further entry.
        QCOMPARE(terms, QStringList({ "first", "first" }));
        QCOMPARE(model.rowCount(), 5);

        // Mail fails here so that an error text exists; only then does the check after clearing
        // prove that the text is wiped too.
        _f.server.server.addScriptedReply(scripted(QStringLiteral("/ocs/v2.php/search/providers/mail/search"), 500, "{}"));
        QVERIFY(search(model, QStringLiteral("second")));
        QVERIFY(!model.errorString().isEmpty());
        _f.server.server.clearRequests();
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setSearchTerm(QString());
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(reset.size(), 1);
        QVERIFY(model.errorString().isEmpty());
        QVERIFY(!model.waitingForSearchTermEditEnd());
        // Longer than the debounce, so a timer left running by the cleared term would have fired
        // and sent its request by now.
        settle();
        QCOMPARE(_f.server.server.requests().size(), 0);
    }

    // The providers are asked once per model; after a failed request, again. Some are never asked.
    void providers()
    {
        // The id holds a space and the characters ?, # and %, each of which would break or cut the
        // request path if it were not percent-encoded.
        SearchProvider odd = provider("a b?c#d%e", "Odd", 30, 1);
        // Besides "files" and the odd id, none of these may be asked: one id is skipped although
        // it looks ordinary, one provider has no name, and "x/y" and ".." would change the request
        // path itself.
        _f.server.server.setSearchProviders({ provider("files", "Files", 10, 1), provider("parlo-message-current", "Current", 1, 1),
            provider("nameless", "", 1, 1), provider("x/y", "Slash", 1, 1), provider("..", "Dots", 1, 1), odd });
        auto &model = freshModel(_f.state.data());
        _f.server.server.addScriptedReply(scripted(QStringLiteral("/ocs/v2.php/search/providers"), 500, "{}"));
        QVERIFY(QTest::qWaitFor([&] { model.setSearchTerm(QStringLiteral("x")); return false; }, 1) || true);
        QTRY_VERIFY_WITH_TIMEOUT(!model.errorString().isEmpty(), 10000);
        QVERIFY2(model.errorString().startsWith(QStringLiteral("Failed to fetch search providers for 'x'. Error: ")),
            qPrintable(model.errorString()));
        // Each error line ends with a newline; lateAnswersAndErrors() and badReplies() count lines
        // by it.
        QVERIFY(model.errorString().endsWith(QLatin1Char('\n')));
        QCOMPARE(providerRequests(_f.server.server), 1);

        QVERIFY(search(model, QStringLiteral("again")));
        QVERIFY(search(model, QStringLiteral("once more")));
        // The first request failed, "again" sent the second and got the list, and "once more" used
        // that list without asking.
        QCOMPARE(providerRequests(_f.server.server), 2);
        QStringList asked = searchTargets(_f.server.server);
        // Cuts off the query but keeps the path encoded; a decoded path would hide whether the id
        // was escaped.
        for (QString &target : asked)
            target = QUrl(target).path(QUrl::FullyEncoded);
        // Two searches with two providers each make four targets, which shrink to two distinct
        // paths.
        asked.removeDuplicates();
        asked.sort(); // the two requests run at once: the server sees them in either order
        QCOMPARE(asked, QStringList({ "/ocs/v2.php/search/providers/a%20b%3Fc%23d%25e/search", "/ocs/v2.php/search/providers/files/search" }));
        QCOMPARE(column(model, UnifiedSearchResultsListModel::ProviderNameRole), QStringList({ "Files", "Odd" }));
    }

    // Blocks stand by order, then name, whatever order the answers come in; one insert per block, no reset.
    void blockOrder_data()
    {
        // The three delays belong, by position, to the providers "c", "b" and "a" of blockOrder().
        // With { 0, 150, 300 } "c" answers first and "a" last, so each later block has to go in
        // above the earlier ones; with { 0, 300, 150 } "b" comes last and has to go between "a"
        // and "c".
        QTest::addColumn<QList<int>>("delays");
        QTest::newRow("as listed") << QList<int>{ 0, 150, 300 };
        QTest::newRow("reversed") << QList<int>{ 300, 150, 0 };
        QTest::newRow("middle first") << QList<int>{ 150, 0, 300 };
        QTest::newRow("last in the middle") << QList<int>{ 0, 300, 150 };
    }

    void blockOrder()
    {
        QFETCH(QList<int>, delays);
        // "b" and "a" share order 10, so the name decides between them. "c" is listed first but
        // has order 20 and must end up last.
        _f.server.server.setSearchProviders({ provider("p20", "c", 20, 1, delays.at(0)), provider("pb", "b", 10, 2, delays.at(1)),
            provider("pa", "a", 10, 1, delays.at(2)) });
        auto &model = freshModel(_f.state.data());
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QVERIFY(search(model, QStringLiteral("term")));
        QCOMPARE(column(model, UnifiedSearchResultsListModel::ProviderNameRole), QStringList({ "a", "b", "b", "c" }));
        QCOMPARE(column(model, UnifiedSearchResultsListModel::TitleRole), QStringList({ "a 0", "b 0", "b 1", "c 0" }));
        // Block "b" has two rows yet counts as one insert, so three answers make three signals.
        QCOMPARE(inserted.size(), 3);
        QCOMPARE(reset.size(), 0);
    }

    // Whether a first answer gets a load-more row.
    void loadMoreRow_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("trigger");
        auto data = [](int cursor, int count, bool paginated) {
            return searchReply(QJsonObject{ { "cursor", cursor }, { "isPaginated", paginated }, { "entries", entries("e", count) } });
        };
        // The one case with a load-more row: the answer is paginated, the cursor is above 0, and
        // as many entries came as the cursor says. Each row below breaks one of these conditions.
        QTest::newRow("cursor 5, 5 entries, paginated") << data(5, 5, true) << 5 << true;
        QTest::newRow("4 entries") << data(5, 4, true) << 4 << false;
        QTest::newRow("not paginated") << data(5, 5, false) << 5 << false;
        QTest::newRow("cursor 0") << data(0, 5, true) << 5 << false;
        // Six entries came but the cursor stands at 8, so the page is not full, even though it
        // holds more than five entries.
        QTest::newRow("fewer than the page") << data(8, 6, true) << 6 << false;
    }

    void loadMoreRow()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, rows);
        QFETCH(bool, trigger);
        // The provider has no entries of its own; all rows come from the scripted reply.
        _f.server.server.setSearchProviders({ provider("files", "Files", 10, 0) });
        _f.server.server.addScriptedReply(scripted(QStringLiteral("/ocs/v2.php/search/providers/files/search"), 200, reply));
        auto &model = freshModel(_f.state.data());
        QVERIFY(search(model, QStringLiteral("term")));
        // The load-more entry is a row of the model too: 5 results with a trigger make 6 rows.
        QCOMPARE(model.rowCount(), rows + (trigger ? 1 : 0));
        const QString last = model.index(model.rowCount() - 1, 0).data(UnifiedSearchResultsListModel::TypeAsStringRole).toString();
        QCOMPARE(last, trigger ? QStringLiteral("FetchMoreTrigger") : QStringLiteral("Default"));
        QCOMPARE(model.index(0, 0).data(UnifiedSearchResultsListModel::TypeAsStringRole).toString(), QStringLiteral("Default"));
    }

    // A further page goes before the load-more row; a short or empty one removes the row.
    void furtherPages_data()
    {
        QTest::addColumn<int>("entryCount");
        QTest::addColumn<QStringList>("titlesAfter");
        // The first page brings 5 of the 8 entries and the second the remaining 3. A page that is
        // not full ends the list, so the load-more row goes.
        QTest::newRow("short page") << 8 << QStringList({ "Files 0", "Files 1", "Files 2", "Files 3", "Files 4", "Files 5", "Files 6", "Files 7", "Mail 0" });
        QTest::newRow("empty page") << 5 << QStringList({ "Files 0", "Files 1", "Files 2", "Files 3", "Files 4", "Mail 0" });
        // The second page is full again: 5 + 5 titles, then the load-more row with its empty
        // title, then the next block. The eleventh entry stays on the server.
        QTest::newRow("full page, more to come")
            << 11 << QStringList({ "Files 0", "Files 1", "Files 2", "Files 3", "Files 4", "Files 5", "Files 6", "Files 7", "Files 8", "Files 9", "", "Mail 0" });
    }

    void furtherPages()
    {
        QFETCH(int, entryCount);
        QFETCH(QStringList, titlesAfter);
        _f.server.server.setSearchProviders({ provider("files", "Files", 10, entryCount), provider("mail", "Mail", 20, 1) });
        auto &model = freshModel(_f.state.data());
        QVERIFY(search(model, QStringLiteral("term")));
        // The same in each case, since the first page holds five entries: 5 results, the load-more
        // row and 1 mail row. Even with exactly 5 entries on the server the row appears, as the
        // model cannot yet know that nothing follows.
        QCOMPARE(model.rowCount(), 7);
        QCOMPARE(model.index(5, 0).data(UnifiedSearchResultsListModel::TypeRole).toInt(), int(UnifiedSearchResult::FetchMoreTrigger));

        _f.server.server.clearRequests();
        QSignalSpy fetchMore(&model, &UnifiedSearchResultsListModel::currentFetchMoreInProgressProviderIdChanged);
        model.fetchMoreTriggerClicked(QStringLiteral("files"));
        // Set before the call returns, without waiting for the event loop, so a view can show the
        // progress at once.
        QCOMPARE(model.currentFetchMoreInProgressProviderId(), QStringLiteral("files"));
        QVERIFY(model.isSearchInProgress());
        QTRY_VERIFY_WITH_TIMEOUT(model.currentFetchMoreInProgressProviderId().isEmpty(), 10000);
        QCOMPARE(column(model, UnifiedSearchResultsListModel::TitleRole), titlesAfter);
        const QStringList targets = searchTargets(_f.server.server);
        QCOMPARE(targets.size(), 1);
        // The cursor of the first answer goes back to the server as the start of the next page.
        QVERIFY2(targets.first().contains(QLatin1String("cursor=5")), qPrintable(targets.first()));
    }

    // A click on a load-more row is ignored while any request is pending.
    void fetchMoreWhilePending()
    {
        // "files" answers at once with a full page and so gets its load-more row, while "slow"
        // keeps the search pending for another 1.5 seconds.
        _f.server.server.setSearchProviders({ provider("files", "Files", 10, 8), provider("slow", "Slow", 20, 1, 1500) });
        auto &model = freshModel(_f.state.data());
        model.setSearchTerm(QStringLiteral("term"));
        // Five results and the load-more row; the block of "slow" is still missing.
        QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 6, 10000);
        QVERIFY(model.isSearchInProgress());
        _f.server.server.clearRequests();
        model.fetchMoreTriggerClicked(QStringLiteral("files"));
        QVERIFY(model.currentFetchMoreInProgressProviderId().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!model.isSearchInProgress(), 10000);
        // Checked only after the slow answer is in, which shows that the click was dropped and not
        // queued for later.
        QCOMPARE(searchTargets(_f.server.server).size(), 0);
        // The model is idle now, so this click is ignored for its unknown id alone.
        model.fetchMoreTriggerClicked(QStringLiteral("no-such-provider"));
        QVERIFY(model.currentFetchMoreInProgressProviderId().isEmpty());
    }

    // Answers of an abandoned search leave the new rows alone; each failure adds its line.
    void lateAnswersAndErrors()
    {
        _f.server.server.setSearchProviders({ provider("files", "Files", 10, 2, 600), provider("mail", "Mail", 20, 1) });
        auto &model = freshModel(_f.state.data());
        model.setSearchTerm(QStringLiteral("old"));
        // The old search has to be running before the term changes. Otherwise the debounce would
        // swallow "old", as it does "fir" in termDebounce(), and no late answer would exist.
        QTRY_VERIFY_WITH_TIMEOUT(model.isSearchInProgress(), 10000);
        _f.server.server.setSearchProviders({ provider("files", "Files", 10, 2), provider("mail", "Mail", 20, 1) });
        _f.server.server.addScriptedReply(scripted(QStringLiteral("/ocs/v2.php/search/providers/files/search"), 500, "{}"));
        _f.server.server.addScriptedReply(scripted(QStringLiteral("/ocs/v2.php/search/providers/mail/search"), 503, "{}"));
        QVERIFY(search(model, QStringLiteral("new")));
        // The old answer is held back for 600 ms, so 900 ms is enough for it to arrive.
        settle(900); // the old slow answer arrives in between
        // Both new requests failed, so any row here could only come from the abandoned search.
        QCOMPARE(model.rowCount(), 0);
        const QStringList lines = model.errorString().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // The lines quote the current term; a line naming 'old' would mean that the abandoned
        // search still reports.
        for (const QString &line : lines)
            QVERIFY2(line.startsWith(QStringLiteral("Search has failed for 'new'. Error: ")), qPrintable(line));
    }

    // Bad answers give no rows and at most one error line, and change nothing else.
    void badReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("rows");
        const QJsonObject good{ { "title", "t" }, { "resourceUrl", "/x" } };
        QTest::newRow("not JSON") << QByteArray("<html>nope") << 0;
        // Valid JSON with a usable entry, but outside the "ocs" object, where it must not be
        // picked up.
        QTest::newRow("no ocs") << QByteArray(R"({"data":{"entries":[{"title":"t"}]}})") << 0;
        QTest::newRow("data an array") << searchReply(QJsonArray{ good }) << 0;
        QTest::newRow("entries not an array") << searchReply(QJsonObject{ { "cursor", 1 }, { "entries", good } }) << 0;
        // An empty object is among the four: it is an object, but without any content it gives no
        // row either.
        QTest::newRow("non-object entries") << searchReply(QJsonObject{ { "entries", QJsonArray{ 1, "x", QJsonArray{}, QJsonObject{} } } }) << 0;
        // The wrong type of the cursor costs the answer its paging but not its entry, so the row
        // stays.
        QTest::newRow("string cursor") << searchReply(QJsonObject{ { "cursor", "5" }, { "isPaginated", true }, { "entries", QJsonArray{ good } } }) << 1;
        QTest::newRow("1 MiB title") << searchReply(QJsonObject{ { "entries", QJsonArray{ QJsonObject{ { "title", QString(1 << 20, QLatin1Char('x')) } } } } }) << 1;
        // Far deeper than Qt's JSON parser accepts, so parsing ends with an error instead of deep
        // recursion.
        QTest::newRow("20000-deep nesting") << QByteArray(20000, '[') + QByteArray(20000, ']') << 0;
        QTest::newRow("nesting inside an entry")
            << QByteArray(R"({"ocs":{"data":{"entries":[)") + QByteArray(20000, '[') + QByteArray(20000, ']') + "]}}}" << 0;
    }

    void badReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, rows);
        _f.server.server.setSearchProviders({ provider("files", "Files", 10, 0) });
        _f.server.server.addScriptedReply(scripted(QStringLiteral("/ocs/v2.php/search/providers/files/search"), 200, reply));
        auto &model = freshModel(_f.state.data());
        QVERIFY(search(model, QStringLiteral("term")));
        QCOMPARE(model.rowCount(), rows);
        QVERIFY(model.errorString().count(QLatin1Char('\n')) <= 1);
        QVERIFY(model.currentFetchMoreInProgressProviderId().isEmpty());
        QCOMPARE(model.searchTerm(), QStringLiteral("term"));
        // No bad answer may leave a load-more row behind, whatever cursor it carried.
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(model.index(row, 0).data(UnifiedSearchResultsListModel::TypeAsStringRole).toString(), QStringLiteral("Default"));
    }

    // Without an account nothing is asked.
    void noAccount()
    {
        auto &model = freshModel(nullptr);
        model.setSearchTerm(QStringLiteral("term"));
        // The debounce runs out even without an account. Waiting for it first means that the pause
        // below covers the moment at which a request would be sent.
        QTRY_VERIFY(!model.waitingForSearchTermEditEnd());
        settle(200);
        QCOMPARE(_f.server.server.requests().size(), 0);
        QVERIFY(!model.isSearchInProgress());
        // The URL has both a folder and a file name in its query, as a file result would, and
        // still nothing opens, neither locally nor in the browser.
        model.resultClicked(QStringLiteral("files"), QUrl(QStringLiteral("http://127.0.0.1/f?dir=/a&scrollto=b")));
        QVERIFY(_opened.isEmpty());
    }

    void resourceUrls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QString server = _f.server.server.url().toString();
        // The expected texts add their own slash, so one at the end of the server URL would be
        // doubled.
        if (server.endsWith(QLatin1Char('/')))
            server.chop(1);
        // The query must pass through as it is: "%20" may become neither a space nor "%2520".
        QTest::newRow("relative with query") << "/index.php/apps/files/?dir=/Docs&scrollto=a%20b.txt"
                                             << server + "/index.php/apps/files/?dir=/Docs&scrollto=a%20b.txt";
        QTest::newRow("no leading slash") << "index.php/x" << server + "/index.php/x";
        QTest::newRow("absolute stays") << "https://other.example/f?dir=/x&scrollto=y" << "https://other.example/f?dir=/x&scrollto=y";
        // By the URL standard a leading "//" names another host, and plain resolving would leave
        // the server. Here the host is dropped, and only path and query are kept.
        QTest::newRow("another host without scheme stays on the server") << "//evil.example/x?y=1" << server + "/x?y=1";
        QTest::newRow("javascript stays, the browser refuses it") << "javascript:alert(1)" << "javascript:alert(1)";
        QTest::newRow("empty") << "" << server + "/";
        // An apostrophe is not allowed in a host name, so the result is an empty URL, which prints
        // as an empty text.
        QTest::newRow("broken host opens nothing") << "https://other.e'xample/f?dir=/x" << "";
    }

    void resourceUrls()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QUrl url = UnifiedSearchResultsListModel::resolvedResourceUrl(text, _f.server.server.url());
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
        const QUrlQuery query(url);
        if (text.contains(QLatin1String("dir=/Docs")))
            QCOMPARE(query.queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded), QStringLiteral("a b.txt"));
    }

    void icons_data()
    {
        QTest::addColumn<QString>("thumbnail");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isThumbnail");
        // The server sits below a path, yet the results start at the host: a path with a leading
        // slash replaces "/sub" instead of being appended to it.
        const QString s = QStringLiteral("https://cloud.example/sub");
        QTest::newRow("both empty") << "" << "" << s << false << "" << false;
        // Nothing can be resolved without a server, so both texts are joined unchanged by ";" and
        // the result does not count as a thumbnail.
        QTest::newRow("no server URL") << "/t" << "icon-folder" << "" << false << "/t;icon-folder" << false;
        // The text holds the thumbnail first and, after the ";", the bundled icon to fall back on.
        // Light mode takes the black glyphs, dark mode the white ones.
        QTest::newRow("thumbnail and icon-folder, light") << "/core/preview?fileId=1&x=32" << "icon-folder" << s << false
                                                          << "https://cloud.example/core/preview?fileId=1&x=32;:/client/theme/black/folder.svg" << true;
        QTest::newRow("icon-folder, dark") << "" << "icon-folder" << s << true << ":/client/theme/white/folder.svg" << false;
        QTest::newRow("only a thumbnail") << "/t.png" << "" << s << false << "https://cloud.example/t.png" << true;
        // This glyph lies directly in the theme folder, without a black or white variant.
        QTest::newRow("icon- name of a base glyph") << "" << "icon-search" << s << false << ":/client/theme/search.svg" << false;
        QTest::newRow("icon- keyword mail") << "" << "icon-nosuch-mail" << s << false << ":/client/theme/black/email.svg" << false;
        QTest::newRow("icon- keyword contacts") << "" << "icon-contacts-dark" << s << true << ":/client/theme/white/wizard-groupware.svg" << false;
        // Two keywords match, and "parlo" wins over "mail", so the order in which keywords are
        // tested matters.
        QTest::newRow("icon- keyword parlo first") << "" << "icon-x-parlo-mail" << s << false << ":/client/theme/black/wizard-parlo.svg" << false;
        QTest::newRow("icon- without keyword") << "" << "icon-" << s << false << ":/client/theme/black/change.svg" << false;
        QTest::newRow("plain name") << "" << "folder" << s << false << ":/client/theme/black/change.svg" << false;
        QTest::newRow("URL name stays") << "" << "https://cdn.example/i.svg" << s << false << "https://cdn.example/i.svg" << false;
        QTest::newRow("backslash path") << "\\core\\preview" << "" << s << false << "https://cloud.example/core/preview" << true;
        QTest::newRow("backslash icon path with query") << "" << "\\i\\x?v=2" << s << false << "https://cloud.example/i/x?v=2" << false;
        // The thumbnail and the icon treat a doubled "?" differently. Here the empty part between
        // the two marks is skipped and "a=1" becomes the query; in the next row the empty part
        // itself is taken as the query, which leaves a bare "?".
        QTest::newRow("thumbnail: empty query parts dropped") << "/p??a=1" << "" << s << false << "https://cloud.example/p?a=1" << true;
        QTest::newRow("icon: empty query parts kept") << "" << "/i??a=1" << s << false << "https://cloud.example/i?" << false;
        QTest::newRow("thumbnail: only a query") << "/?a" << "" << s << false << "https://cloud.example/?a" << true;
    }

    void icons()
    {
        QFETCH(QString, thumbnail);
        QFETCH(QString, icon);
        QFETCH(QString, serverUrl);
        QFETCH(bool, dark);
        QFETCH(QString, text);
        QFETCH(bool, isThumbnail);
        const auto result = UnifiedSearchResultsListModel::iconsFromThumbnailAndFallbackIcon(thumbnail, icon, QUrl(serverUrl), dark);
        QCOMPARE(result.first, text);
        QCOMPARE(result.second, isThumbnail);
        // The rows take both modes at once; each must be what the single mode gives.
        const auto both = UnifiedSearchResultsListModel::iconsForBothModes(thumbnail, icon, QUrl(serverUrl));
        // Index 0 holds the dark result and index 1 the light one.
        QCOMPARE(both[dark ? 0 : 1], result);
        QCOMPARE(both[dark ? 1 : 0], UnifiedSearchResultsListModel::iconsFromThumbnailAndFallbackIcon(thumbnail, icon, QUrl(serverUrl), !dark));
    }

    void placeholders()
    {
        QCOMPARE(UnifiedSearchResultsListModel::placeholderIconForProvider("files", false), QStringLiteral(":/client/theme/black/edit.svg"));
        QCOMPARE(UnifiedSearchResultsListModel::placeholderIconForProvider("parlo-message", true), QStringLiteral(":/client/theme/white/wizard-parlo.svg"));
        QCOMPARE(UnifiedSearchResultsListModel::placeholderIconForProvider("Comments", false), QStringLiteral(":/client/theme/black/comment.svg"));
        QCOMPARE(UnifiedSearchResultsListModel::placeholderIconForProvider("other", true), QStringLiteral(":/client/theme/white/change.svg"));
        // A value without a text of its own gives an empty string.
        QCOMPARE(UnifiedSearchResult::typeText(UnifiedSearchResult::Type(7)), QString());
    }

    // What a click opens: the local folder of a synced file result, else the browser.
    void resultClicked_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("opens"); // "local:<relative path>" or "browser"
        // The folder named by "dir" opens, not the file in "scrollto"; the test creates no files
        // at all, so the file need not exist.
        QTest::newRow("file in a synced folder") << "files" << "dir=/Docs&scrollto=a.txt" << "local:Docs";
        QTest::newRow("file provider, any case") << "FileSearch" << "dir=/Docs&scrollto=a.txt" << "local:Docs";
        QTest::newRow("nested") << "files" << "dir=/Docs/Inner&scrollto=b.txt" << "local:Docs/Inner";
        QTest::newRow("folder not synced") << "files" << "dir=/Elsewhere&scrollto=a.txt" << "browser";
        // The folder exists and is synced, but without a file name in the query the result goes to
        // the browser.
        QTest::newRow("no scrollto") << "files" << "dir=/Docs" << "browser";
        QTest::newRow("another provider") << "mail" << "dir=/Docs&scrollto=a.txt" << "browser";
        // Resolved against the sync folder, this path would end up above it, so it must not open
        // locally.
        QTest::newRow("climbing out of the folder") << "files" << "dir=/../..&scrollto=x" << "browser";
    }

    void resultClicked()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, query);
        QFETCH(QString, opens);
        // The folders have to exist on disk before the click. mkpath also creates "Docs" and
        // succeeds when all of it is there already, as it is from the second data row on.
        QVERIFY(QDir(_f.localDir.path()).mkpath(QStringLiteral("Docs/Inner")));
        // The fixture outlives the data rows, so the sync folder is added just once.
        if (!_f.current)
            QVERIFY(_f.add(_f.definition()));
        auto &model = freshModel(_f.state.data());
        QUrl url = _f.server.server.url();
        url.setPath(QStringLiteral("/index.php/apps/files/"));
        url.setQuery(query);
        model.resultClicked(providerId, url);
        QCOMPARE(_opened.size(), 1);
        if (opens == QLatin1String("browser")) {
            QCOMPARE(_opened.first(), url);
        } else {
            QVERIFY(_opened.first().isLocalFile());
            // mid(6) cuts off "local:", so "local:Docs/Inner" leaves "Docs/Inner". Cleaning both
            // paths keeps a trailing slash from making them differ.
            QCOMPARE(QDir::cleanPath(_opened.first().toLocalFile()), QDir::cleanPath(_f.local(opens.mid(6))));
        }
    }

    void javascriptIsRefused()
    {
        auto &model = freshModel(_f.state.data());
        // The "mail" provider rules out the local folder route, so the URL would have to go to the
        // browser. The empty list shows that the opener is not even called.
        model.resultClicked(QStringLiteral("mail"), QUrl(QStringLiteral("javascript:alert(1)")));
        QVERIFY(_opened.isEmpty());
    }
};

QTEST_MAIN(TestUnifiedSearch)
#include "tst_unifiedsearch.moc"
