// The sharee model against the test server: the debounce, the rows and their texts, the block list,
// the search-globally row, a slow earlier reply, errors and the dark palette.
#include "filedetails/shareemodel.h"

#include "accountstate.h"
#include "folderfixture.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace TWC;

namespace {

// Makes one entry of the test server's directory. The additional info is left out when empty
// rather than sent as an empty text. An entry with lookup set turns up only in a global search.
QJsonObject sharee(const QString &label, const QString &shareWith, int type, const QString &info = {}, bool lookup = false)
{
    QJsonObject object{{"label", label}, {"shareWith", shareWith}, {"shareType", type}, {"lookup", lookup}};
    if (!info.isEmpty())
        object.insert("shareWithAdditionalInfo", info);
    return object;
}

// Puts the shown texts in row order, so one comparison covers number, order and wording.
QStringList rows(const ShareeModel &model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.data(model.index(row), Qt::DisplayRole).toString();
    return texts;
}

} // namespace

// All tests share one server and one account state. init() clears the request log before each
// test, but not delays, errors or the directory, so a test that sets a delay or an error takes it
// back at its end.
class TestShareeModel : public QObject {
    Q_OBJECT

    FolderFixture _f;

    TestServer &server() { return _f.server.server; }

    QList<QUrlQuery> searches()
    {
        QList<QUrlQuery> list;
        // Only what follows the question mark is parsed: from "...sharees?search=tea&lookup=false"
        // the item "search" gives "tea".
        for (const LoggedRequest &request : requestsBelow(server(), "/ocs/v2.php/apps/files_sharing/api/v1/sharees"))
            list << QUrlQuery(QString::fromLatin1(request.target.mid(request.target.indexOf('?') + 1)));
        return list;
    }

    std::unique_ptr<ShareeModel> makeModel()
    {
        auto model = std::make_unique<ShareeModel>();
        // The tester belongs to the model, so it watches for the model's whole life, goes with it,
        // and turns a broken model rule into a test failure.
        new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, model.get());
        model->setAccountState(_f.state.data());
        return model;
    }

    // Types the text and waits for the rows of its reply.
    bool search(ShareeModel &model, const QString &text)
    {
        QSignalSpy ready(&model, &ShareeModel::shareesReady);
        model.setSearchString(text);
        // Works for a text without matches too, since the search-globally row is then still added.
        // It relies on the old rows being gone once a new text is set; rows left over would end
        // the wait before the reply.
        return waitUntil([&] { return model.rowCount() > 0; }, 5000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_f.start());
        // The id "team" exists as a group and as a user, which the block list test needs to tell
        // type from id. "Globe" is the only entry for the global search. Each of the other share
        // types appears once, with an "r" in its label or id, so that one search finds them all.
        server().setShareeDirectory(QJsonArray{
            sharee("Reviewer", "rev", 0, "Department A"),
            sharee("Team", "team", 1),
            sharee("team", "team", 0),
            sharee("Teammate", "mate", 0),
            sharee("Mail", "m@example.org", 4),
            sharee("Far", "far@remote", 6),
            sharee("Circle", "c1", 7),
            sharee("Room", "r1", 10),
            sharee("Globe", "globe@lookup", 0, {}, true),
        });
    }

    void init() { server().clearRequests(); }

    // Three keys within 500 ms make one request, for the whole text, half a second after the last.
    void testDebounce()
    {
        auto model = makeModel();
        // Started before the first key, so the time measured below includes the typing.
        QElapsedTimer typing;
        typing.start();
        for (const char *text : {"t", "te", "tea"}) {
            model->setSearchString(QString::fromLatin1(text));
            QTest::qWait(50);
        }
        QVERIFY(waitUntil([&] { return !searches().isEmpty(); }));
        // The last key comes after two waits of 50 ms, so the request is due at 100 + 500 = 600
        // ms; 20 ms are allowed for timer inaccuracy. A delay counted from the first key would end
        // at about 500 ms and fail here.
        QVERIFY(typing.elapsed() >= 100 + 500 - 20);
        // Leaves time for a surplus request to show up before they are counted.
        QTest::qWait(300);
        QCOMPARE(searches().size(), 1);
        const QUrlQuery query = searches().first();
        QCOMPARE(query.queryItemValue("search"), QStringLiteral("tea"));
        QCOMPARE(query.queryItemValue("itemType"), QStringLiteral("file"));
        QCOMPARE(query.queryItemValue("lookup"), QStringLiteral("false"));
        QCOMPARE(query.queryItemValue("perPage"), QStringLiteral("50"));

        // Clearing the text empties the list and asks nothing.
        QVERIFY(waitUntil([&] { return model->rowCount() > 0; }));
        // The list has to be empty right after the call, without waiting for a timer or a reply.
        model->setSearchString(QString());
        QCOMPARE(model->rowCount(), 0);
        // Longer than the 500 ms delay, so a request started by the empty text would be in the log
        // by now.
        QTest::qWait(700);
        QCOMPARE(searches().size(), 1);
    }

    // Matches, then exact matches, with their suffixes, then the search-globally row.
    void testRows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QStringList>("expected");
        // "Teammate" only contains the text and comes first; the two exact matches follow. The
        // user comes before the group although the directory lists the group first.
        QTest::newRow("partial then exact") << QStringLiteral("team") << true
                                            << QStringList{"Teammate", "team", "Team (group)", "Search globally"};
        QTest::newRow("additional info") << QStringLiteral("Review") << false
                                         << QStringList{"Reviewer (Department A)", "Search globally"};
        // Covers the suffix of each type. Additional info takes the place of a suffix, and the
        // word "team" stands for type 7, not for the group.
        QTest::newRow("every type") << QStringLiteral("r") << false
                                    << QStringList{"Reviewer (Department A)", "Mail (email)", "Far (remote)", "Circle (team)",
                                           "Room (conversation)", "Search globally"};
        QTest::newRow("nothing found") << QStringLiteral("zzz") << false << QStringList{"Search globally"};
    }
    void testRows()
    {
        QFETCH(QString, text);
        QFETCH(bool, folder);
        QFETCH(QStringList, expected);
        auto model = makeModel();
        // Set before the search, because the request carries it as itemType.
        model->setShareItemIsFolder(folder);
        QVERIFY(search(*model, text));
        QCOMPARE(rows(*model), expected);
        QCOMPARE(searches().last().queryItemValue("itemType"), folder ? QStringLiteral("folder") : QStringLiteral("file"));
        const QModelIndex last = model->index(model->rowCount() - 1);
        QCOMPARE(model->data(last, ShareeModel::TypeRole).toInt(), int(Sharee::LookupServerSearch));
        // With "zzz" the search-globally row is the only one, so there is no sharee row to look
        // at.
        if (expected.size() > 1) {
            const QModelIndex first = model->index(0);
            QVERIFY(model->data(first, ShareeModel::ShareeRole).value<ShareePtr>());
            // The text for matching is not the displayed one: "Teammate" is shown without a
            // bracket, yet its match text ends in one.
            QVERIFY(model->data(first, ShareeModel::AutoCompleterStringMatchRole).toString().endsWith(QLatin1Char(')')));
        }
    }

    // The block list leaves out a sharee of the same type and id only, also from rows already shown.
    void testBlocklist()
    {
        auto model = makeModel();
        // Blocks the group "team" before the search. The user with the same id stays, because the
        // type has to match as well.
        model->setShareeBlocklist(QVariantList{QVariant::fromValue(ShareePtr::create("team", "Team", Sharee::Group))});
        QVERIFY(search(*model, QStringLiteral("team")));
        QCOMPARE(rows(*model), (QStringList{"Teammate", "team", "Search globally"}));

        // The spies start after the search, so they count only what the new block list causes.
        QSignalSpy ready(model.get(), &ShareeModel::shareesReady);
        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
        // The new list replaces the old one and is applied to the shown rows at once. The user's
        // row goes, but the group, no longer blocked, does not come back: its row was dropped when
        // the reply was read. One removed row and one ready signal show that the list is not
        // rebuilt.
        model->setShareeBlocklist(QVariantList{QVariant::fromValue(ShareePtr::create("team", "team", Sharee::User))});
        QCOMPARE(rows(*model), (QStringList{"Teammate", "Search globally"}));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(ready.count(), 1);
        QCOMPARE(model->shareeBlocklist().size(), 1);
    }

    // The global search: one request with lookup, then the results' texts; the next search is local again.
    void testSearchGlobally()
    {
        auto model = makeModel();
        // "Globe" matches the text but is a lookup entry, so the local search offers nothing but
        // the search-globally row.
        QVERIFY(search(*model, QStringLiteral("glob")));
        QCOMPARE(rows(*model), (QStringList{"Search globally"}));
        model->searchGlobally();
        // The old row goes at once, so the wait below can only end with the rows of the global
        // reply.
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(waitUntil([&] { return model->rowCount() > 0; }));
        QCOMPARE(searches().last().queryItemValue("lookup"), QStringLiteral("true"));
        QCOMPARE(rows(*model), (QStringList{"Globe", "Global search results"}));
        QCOMPARE(model->data(model->index(1), ShareeModel::TypeRole).toInt(), int(Sharee::LookupServerSearchResults));
        // The model returns to local search by itself after the reply; the next search below
        // confirms it with lookup "false".
        QCOMPARE(model->lookupMode(), ShareeModel::LookupMode::LocalSearch);

        QVERIFY(search(*model, QStringLiteral("zzz")));
        QCOMPARE(searches().last().queryItemValue("lookup"), QStringLiteral("false"));
        model->searchGlobally();
        QVERIFY(waitUntil([&] { return model->rowCount() > 0; }));
        // Without results this one row stands alone, with no "Global search results" row beside
        // it.
        QCOMPARE(rows(*model), (QStringList{"No results found"}));
        QVERIFY(search(*model, QStringLiteral("zzzz")));
        QCOMPARE(rows(*model), (QStringList{"Search globally"}));
    }

    // A slow reply to an earlier text does not replace the newer rows.
    void testSlowEarlierReplyDropped()
    {
        server().setShareeDelay(QStringLiteral("Tea"), 1500);
        auto model = makeModel();
        model->setSearchString(QStringLiteral("Tea"));
        // The first request has to be on its way before the text changes. Within the 500 ms delay
        // the new text would simply replace the old one, and there would be no late reply to drop.
        QVERIFY(waitUntil([&] { return searches().size() == 1; }));
        QVERIFY(model->fetchOngoing());
        QVERIFY(search(*model, QStringLiteral("Team")));
        const QStringList newer = rows(*model);
        // The first reply is held back for 1500 ms from a request already sent, so it has arrived
        // by the end of this wait.
        QTest::qWait(1800);
        QCOMPARE(rows(*model), newer);
        // The dropped reply must not leave the model marked as fetching either.
        QVERIFY(!model->fetchOngoing());
        server().setShareeDelay(QStringLiteral("Tea"), 0);
    }

    // An OCS error ends the fetch and is reported; the rows stay empty.
    void testError()
    {
        server().setShareeError(996, QStringLiteral("broken"));
        auto model = makeModel();
        QSignalSpy error(model.get(), &ShareeModel::displayErrorMessage);
        model->setSearchString(QStringLiteral("team"));
        // Waiting after setSearchString() cannot miss the signal, since the request itself starts
        // only after the debounce delay.
        QVERIFY(error.wait(5000));
        // The server's code and text reach the signal unchanged, code first.
        QCOMPARE(error.first().at(0).toInt(), 996);
        QCOMPARE(error.first().at(1).toString(), QStringLiteral("broken"));
        QVERIFY(!model->fetchOngoing());
        QCOMPARE(model->rowCount(), 0);
        // Code 0 switches the error off again for the tests that follow.
        server().setShareeError(0, {});
    }

    // Without an account state there are no rows, and no request.
    void testNoAccountState()
    {
        // Built by hand because makeModel() would set the account state.
        ShareeModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setSearchString(QStringLiteral("team"));
        // Outlasts the 500 ms delay, so a request would have been logged by now.
        QTest::qWait(700);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(searches().isEmpty());
    }

    // A dark palette changes the search-globally row's icon, and only that row.
    void testDarkPalette()
    {
        auto model = makeModel();
        QVERIFY(search(*model, QStringLiteral("team")));
        const int last = model->rowCount() - 1;
        QCOMPARE(model->data(model->index(last), ShareeModel::IconRole).toString(),
            QStringLiteral("image://svgimage-custom-color/magnifying-glass.svg/black"));
        QVERIFY(model->data(model->index(0), ShareeModel::IconRole).toString().isEmpty());
        // Set up after the search so that only changes caused by the palette are counted.
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        // The palette belongs to the whole application, so it is kept here and put back at the
        // end.
        const QPalette light = QApplication::palette();
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        dark.setColor(QPalette::WindowText, Qt::white);
        QApplication::setPalette(dark);
        QVERIFY(waitUntil([&] { return changed.count() > 0; }));
        // One signal, for the last row and the icon role alone: the sharee rows have no icon here
        // and need no repaint.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), last);
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{ShareeModel::IconRole});
        QCOMPARE(model->data(model->index(last), ShareeModel::IconRole).toString(),
            QStringLiteral("image://svgimage-custom-color/magnifying-glass.svg/white"));
        QApplication::setPalette(light);
    }
};

QTEST_MAIN(TestShareeModel)
#include "tst_shareemodel.moc"
