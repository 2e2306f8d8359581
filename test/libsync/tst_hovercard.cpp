// Profile hovercards from the test server: the actions, their SVG icons, the pixmap
// cache, and icon replies that come in after the hovercard changed.

#include "account.h"
#include "childprocess.h"
#include "serverfixture.h"
#include "ocsprofileconnector.h"
#include "serverhelpers.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPixmapCache>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {

const QString hovercardPath = QStringLiteral("/ocs/v2.php/hovercard/v1/alice");

// A 16 by 16 square in one plain colour, so sampling one pixel tells which icon was drawn. The
// text begins directly with the svg element; testIconThatIsNotSvg puts an XML declaration in front
// of it and expects no icon.
QByteArray svg(const char *colour)
{
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><rect width=\"16\" height=\"16\" fill=\"")
        + colour + "\"/></svg>";
}

// Takes a raw array rather than a list of objects, so testActionShapes can mix in strings and
// numbers.
QByteArray hovercardReply(const QJsonArray &actions)
{
    const QJsonObject ocs{{QStringLiteral("meta"), QJsonObject{{QStringLiteral("statuscode"), 200}}},
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("userId"), QStringLiteral("alice")}, {QStringLiteral("actions"), actions}}}};
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), ocs}}).toJson(QJsonDocument::Compact);
}

// For a 16 by 16 icon this samples pixel (8, 8). A null pixmap yields an invalid colour, which
// compares unequal to any real one, so a missing icon fails the comparison too.
QColor centre(const QPixmap &pixmap)
{
    return pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2);
}

// Adds a connector to the running server and account. As a member of the derived struct it is
// destroyed before everything in the base, so the connector goes first.
struct HovercardFixture : ServerFixture<>
{
    std::unique_ptr<OcsProfileConnector> connector;

    // Returns false instead of using QVERIFY, which can only leave a void function; the tests wrap
    // the call in QVERIFY themselves.
    bool startHovercard()
    {
        if (!start())
            return false;
        // The connector refuses a version such as 22.2.3 without sending a request (see
        // testOldServer), so the other tests need one it accepts.
        account->setServerVersion(QStringLiteral("30.0.4"));
        connector = std::make_unique<OcsProfileConnector>(account);
        return true;
    }

    // Appends without a separator, so the server URL has to end in a slash. The same string serves
    // as the key when the tests look into QPixmapCache.
    QString iconUrl(const QString &name) const { return server.url().toString() + QStringLiteral("core/img/actions/%1.svg").arg(name); }

    QJsonObject action(const QString &title, const QString &iconName) const
    {
        return {{QStringLiteral("title"), title}, {QStringLiteral("icon"), iconUrl(iconName)},
            {QStringLiteral("hyperlink"), QStringLiteral("https://example.org/%1").arg(title)}};
    }

    // An icon with a colour of its own, answered after delayMs.
    void serveIcon(const QString &name, const char *colour, int delayMs = 0)
    {
        ScriptedReply reply = scripted("GET", QStringLiteral("/core/img/actions/%1.svg").arg(name), 200, svg(colour),
            {{"Content-Type", "image/svg+xml"}});
        // One registration has to answer several requests: in the "action gone" row both
        // hovercards ask for the blue icon.
        reply.count = -1;
        reply.delayMs = delayMs;
        server.addScriptedReply(reply);
    }

    // Icon requests go below /core/img/ and are not counted here.
    int hovercardRequests() const { return int(requestsBelow(server, "/ocs/v2.php/hovercard/").size()); }
};

} // namespace

class TestHovercard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // QPixmapCache is shared by the whole process. Without clearing it, an icon left by an earlier
    // test could satisfy a cache check, or break the one that expects the slow icon to be absent.
    void init() { QPixmapCache::clear(); }

    void testOldServer()
    {
        HovercardFixture f;
        QVERIFY(f.startHovercard());
        // Changed after the connector was built, so the test also shows that the version is
        // checked on each fetch and not at construction.
        f.account->setServerVersion(QStringLiteral("22.2.3"));
        QSignalSpy error(f.connector.get(), &OcsProfileConnector::error);
        // Besides hiding the message, this makes the test fail if the message is never logged.
        QTest::ignoreMessage(QtInfoMsg, R"(Server version "22.2.3" does not support profile page)");
        f.connector->fetchHovercard(QStringLiteral("alice"));
        // No event loop has run since the call, so the error must be emitted from within
        // fetchHovercard().
        QCOMPARE(error.count(), 1);
        // Gives a request sent by mistake the time to reach the server before the count is taken.
        QTest::qWait(50);
        QCOMPARE(f.hovercardRequests(), 0);
    }

    void testFetchWithIcons()
    {
        HovercardFixture f;
        QVERIFY(f.startHovercard());
        QSignalSpy fetched(f.connector.get(), &OcsProfileConnector::hovercardFetched);
        QSignalSpy loaded(f.connector.get(), &OcsProfileConnector::iconLoaded);
        f.connector->fetchHovercard(QStringLiteral("alice"));
        QVERIFY(fetched.wait());

        // Stays bound to the connector's own list: the icon is null through this reference now and
        // filled through the same reference once the replies are in.
        const auto &actions = f.connector->hovercard()._actions;
        QCOMPARE(actions.size(), 3u);
        QCOMPARE(actions[0]._title, QStringLiteral("Alice"));
        QCOMPARE(actions[0]._iconUrl, QUrl(f.iconUrl(QStringLiteral("profile"))));
        QCOMPARE(actions[0]._link, QUrl(f.server.url().toString() + QStringLiteral("u/alice")));
        QCOMPARE(actions[1]._link, QUrl(QStringLiteral("mailto:alice@example.invalid")));
        // The hovercard is announced before its icons have been loaded; each one follows with an
        // iconLoaded signal carrying its index.
        QVERIFY(actions[0]._icon.isNull());

        QTRY_COMPARE(loaded.count(), 3);
        QList<std::size_t> indices;
        for (const auto &arguments : loaded)
            indices.append(arguments.first().value<std::size_t>());
        // Icon replies may finish in any order, so only the set of indices is compared.
        std::sort(indices.begin(), indices.end());
        QCOMPARE(indices, QList<std::size_t>({0, 1, 2}));
        for (const HovercardAction &action : actions) {
            QCOMPARE(action._icon.size(), QSize(16, 16));
            QPixmap cached;
            QVERIFY(QPixmapCache::find(action._iconUrl.toString(), &cached));
        }
    }

    // Only objects become actions, each key with its default; indices count the kept ones.
    void testActionShapes()
    {
        HovercardFixture f;
        QVERIFY(f.startHovercard());
        f.serveIcon(QStringLiteral("green"), "#00ff00");
        // Of the four elements the string and the 7 are dropped. The empty object becomes action 0
        // with default texts, and Green becomes action 1 although it stands at position 3 in the
        // array.
        f.server.addScriptedReply(scripted("GET", hovercardPath, 200,
            hovercardReply({QStringLiteral("a string"), QJsonObject{}, 7, f.action(QStringLiteral("Green"), QStringLiteral("green"))})));
        QSignalSpy fetched(f.connector.get(), &OcsProfileConnector::hovercardFetched);
        QSignalSpy loaded(f.connector.get(), &OcsProfileConnector::iconLoaded);
        f.connector->fetchHovercard(QStringLiteral("alice"));
        QVERIFY(fetched.wait());

        const auto &actions = f.connector->hovercard()._actions;
        QCOMPARE(actions.size(), 2u);
        QCOMPARE(actions[0]._title, QStringLiteral("No title"));
        QCOMPARE(actions[0]._iconUrl, QUrl(QStringLiteral("no-icon")));
        QCOMPARE(actions[0]._link, QUrl(QStringLiteral("no-link")));
        QVERIFY(loaded.wait());
        QCOMPARE(loaded.first().first().value<std::size_t>(), 1u);
        QCOMPARE(centre(actions[1]._icon), QColor(0, 255, 0));
        QTest::qWait(100);
        QCOMPARE(loaded.count(), 1); // "no-icon" cannot be fetched
    }

    // A failed fetch leaves the hovercard as it was, without a signal.
    void testFailedFetch()
    {
        HovercardFixture f;
        QVERIFY(f.startHovercard());
        QSignalSpy fetched(f.connector.get(), &OcsProfileConnector::hovercardFetched);
        f.connector->fetchHovercard(QStringLiteral("alice"));
        QVERIFY(fetched.wait());

        QSignalSpy error(f.connector.get(), &OcsProfileConnector::error);
        f.connector->fetchHovercard(QStringLiteral("nobody"));
        // One request for alice and one for nobody. Waiting for the second to arrive, then a
        // little longer for its reply, keeps the checks below from passing merely because nothing
        // has happened yet.
        QTRY_COMPARE(f.hovercardRequests(), 2);
        QTest::qWait(100);
        QCOMPARE(fetched.count(), 1);
        // Unlike an unsupported version or a refused user id, a failed request does not emit error
        // either.
        QCOMPARE(error.count(), 0);
        QCOMPARE(f.connector->hovercard()._actions.size(), 3u);
    }

    // A late icon of an earlier hovercard lands neither on another action nor in the cache.
    void testLateIconOfEarlierFetch_data()
    {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        // The slow icon belongs to index 1, which is past the end once the second hovercard has a
        // single action.
        QTest::newRow("action gone") << QStringList({"blue", "slow"}) << QStringList({"blue"});
        // Here index 0 exists in both hovercards, so a bounds check alone would let the red icon
        // land on the blue action.
        QTest::newRow("another icon at the index") << QStringList({"slow"}) << QStringList({"blue"});
    }

    void testLateIconOfEarlierFetch()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        HovercardFixture f;
        QVERIFY(f.startHovercard());
        f.serveIcon(QStringLiteral("blue"), "#0000ff");
        f.serveIcon(QStringLiteral("slow"), "#ff0000", 600);
        auto actionsOf = [&f](const QStringList &icons) {
            QJsonArray actions;
            for (const QString &icon : icons)
                actions.append(f.action(icon, icon));
            return actions;
        };
        // Both replies are for the same path and are used up in the order they were added: the
        // first fetch gets the first list, the second fetch the second.
        f.server.addScriptedReply(scripted("GET", hovercardPath, 200, hovercardReply(actionsOf(first))));
        f.server.addScriptedReply(scripted("GET", hovercardPath, 200, hovercardReply(actionsOf(second))));
        QSignalSpy fetched(f.connector.get(), &OcsProfileConnector::hovercardFetched);
        QSignalSpy loaded(f.connector.get(), &OcsProfileConnector::iconLoaded);

        f.connector->fetchHovercard(QStringLiteral("alice"));
        QVERIFY(fetched.wait());
        // One hovercard request plus one per icon: 3 in the first row, 2 in the second. Fetching
        // again before that could replace the hovercard before the slow icon was even requested.
        QTRY_VERIFY(f.server.requests().size() >= 1 + first.size()); // the slow icon is on its way
        f.connector->fetchHovercard(QStringLiteral("alice"));
        QVERIFY(fetched.wait());
        QTest::qWait(900); // past the slow icon's answer

        const auto &actions = f.connector->hovercard()._actions;
        QCOMPARE(actions.size(), std::size_t(second.size()));
        QCOMPARE(centre(actions[0]._icon), QColor(0, 0, 255));
        // In the "action gone" row this rejects a signal for index 1, which would send a listener
        // past the end of the list.
        for (const auto &arguments : loaded)
            QVERIFY(arguments.first().value<std::size_t>() < actions.size());
        QPixmap cached;
        QVERIFY(!QPixmapCache::find(f.iconUrl(QStringLiteral("slow")), &cached));
        QVERIFY(QPixmapCache::find(f.iconUrl(QStringLiteral("blue")), &cached));
        QCOMPARE(centre(cached), QColor(0, 0, 255));
    }

    // An icon loaded before is there when the hovercard is; the new answer still follows.
    void testCachedIcon()
    {
        HovercardFixture f;
        QVERIFY(f.startHovercard());
        {
            // A separate connector fills the cache and is gone before the real fetch, so an icon
            // present at once can only come from the shared cache and not from the connector's own
            // state.
            OcsProfileConnector earlier(f.account);
            QSignalSpy loaded(&earlier, &OcsProfileConnector::iconLoaded);
            earlier.fetchHovercard(QStringLiteral("alice"));
            QTRY_COMPARE(loaded.count(), 3);
        }
        bool iconAtOnce = false;
        // Looks at the icon while the signal is being emitted. A check after waiting could not
        // tell a cached icon from one that had just arrived.
        connect(f.connector.get(), &OcsProfileConnector::hovercardFetched, this,
            [&] { iconAtOnce = !f.connector->hovercard()._actions.at(0)._icon.isNull(); });
        QSignalSpy loaded(f.connector.get(), &OcsProfileConnector::iconLoaded);
        f.connector->fetchHovercard(QStringLiteral("alice"));
        // Three signals again: a cached icon does not save the request.
        QTRY_COMPARE(loaded.count(), 3);
        QVERIFY(iconAtOnce);
    }

    void testIconThatIsNotSvg()
    {
        HovercardFixture f;
        QVERIFY(f.startHovercard());
        // A valid image under a name ending in .svg, so it is the content that gets refused and
        // not a damaged file.
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        f.server.addScriptedReply(scripted("GET", QStringLiteral("/core/img/actions/png.svg"), 200, png));
        f.server.addScriptedReply(scripted("GET", hovercardPath, 200, hovercardReply({f.action(QStringLiteral("P"), QStringLiteral("png"))})));
        QSignalSpy loaded(f.connector.get(), &OcsProfileConnector::iconLoaded);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not load Svg icon from data")));
        f.connector->fetchHovercard(QStringLiteral("alice"));
        // The hovercard and the icon request; the wait after it leaves time for the icon's reply
        // to be handled.
        QTRY_VERIFY(f.server.requests().size() >= 2);
        QTest::qWait(200);
        QCOMPARE(loaded.count(), 0);
        QVERIFY(f.connector->hovercard()._actions.at(0)._icon.isNull());

        QVERIFY(OcsProfileConnector::makeIconFromSvg("<svg broken").isNull());
        // The drawing itself is one that works elsewhere in these tests; the XML declaration in
        // front is enough to have it refused.
        QVERIFY(OcsProfileConnector::makeIconFromSvg("<?xml version=\"1.0\"?>" + svg("red")).isNull());
    }

    // The user id is one path segment.
    void testUserIdInPath()
    {
        HovercardFixture f;
        QVERIFY(f.startHovercard());
        QSignalSpy error(f.connector.get(), &OcsProfileConnector::error);
        // A slash, a parent directory and an empty id would each change which path is requested.
        // All three are refused within the call, with one error each.
        f.connector->fetchHovercard(QStringLiteral("a/b"));
        f.connector->fetchHovercard(QStringLiteral(".."));
        f.connector->fetchHovercard(QString());
        QCOMPARE(error.count(), 3);

        f.connector->fetchHovercard(QStringLiteral("who?me#"));
        // The count covers the whole test, so 1 also proves that the three refused ids sent
        // nothing.
        QTRY_COMPARE(f.hovercardRequests(), 1);
        // The question mark and hash of the id arrive as %3F and %23; the plain question mark at
        // the end starts the real query.
        QVERIFY(lastRequest(f.server).target.startsWith("/ocs/v2.php/hovercard/v1/who%3Fme%23?"));
    }

    // 16 pixels, 32 on a high-density screen (checked again in a child with a scale factor of 2).
    void testIconSize()
    {
        // An unset variable reads as 0 and so gives 16. With a factor of 2 the circle has radius 8
        // around (16, 16), and the corner stays outside it at either size.
        const int expected = qEnvironmentVariableIntValue("QT_SCALE_FACTOR") > 1 ? 32 : 16;
        const QPixmap icon = OcsProfileConnector::makeIconFromSvg(
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><circle cx=\"8\" cy=\"8\" r=\"4\" fill=\"red\"/></svg>");
        QCOMPARE(icon.size(), QSize(expected, expected));
        QCOMPARE(centre(icon), QColor(255, 0, 0));
        QCOMPARE(icon.toImage().pixelColor(0, 0).alpha(), 0); // drawn on transparency, scaled to the whole icon
    }

    void testIconSizeOnHighDensityScreen()
    {
        // Qt reads the scale factor when the application object is created, so another factor
        // needs another process.
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
            QSKIP("the child itself");
        const auto child = ChildProcess::runSelf({QStringLiteral("testIconSize")}, {{QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2")}});
        QVERIFY2(child.passed(), child.log().constData());
    }
};

// Pixmaps need a GUI application object, which this main function creates.
QTEST_MAIN(TestHovercard)
#include "tst_hovercard.moc"
