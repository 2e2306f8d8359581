/*
 * Feeds hand-built multistatus documents to LsColXMLParser and checks the entries, subfolders and
 * folder details it reports. response() and multistatus() assemble the XML, and parse() connects
 * the parser's signals to a Listing that the tests then compare. The same helper either hands the
 * document over in one call or drives begin(), feed() and end() with pieces, so both routes can be
 * held against each other. No server or network is involved. Data functions supply the rows for
 * the test that has the same name without the "_data" suffix.
 */
#include "networkjobs.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {
// Has no trailing slash, as the reported entry names have none. Subfolder paths and the info keys
// of collections do end in a slash, which is why the tests append "/" for those.
const QString folder = QStringLiteral("/remote.php/dav/files/alice/A");

// Wraps props in a single propstat with the given status. href and props are pasted in as they
// are, so a caller has to percent-encode and XML-escape them itself.
QByteArray response(const QByteArray &href, const QByteArray &props, const QByteArray &status = "HTTP/1.1 200 OK")
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props + "</d:prop><d:status>" + status
        + "</d:status></d:propstat></d:response>";
}

// Declares the prefixes d and tw. A snippet that uses another prefix must declare it itself, or
// the document is malformed.
QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"http://tarnwick.org/ns\">" + responses
        + "</d:multistatus>";
}

const QByteArray collection = "<d:resourcetype><d:collection/></d:resourcetype>";

struct Listing
{
    bool ok = false;
    QStringList names;
    QList<QMap<QString, QString>> properties;
    // Replaced, not appended to, by the signal handler in parse(). It stays empty if the signal
    // never comes, as for a refused listing.
    QStringList subfolders;
    // Filled by the parser through the pointer it is given, not by a signal, so it can hold
    // entries even when the listing fails later on.
    QHash<QString, ExtraFolderInfo> infos;
    // A counter and not a flag, so a test can demand exactly one signal on success and none on
    // failure.
    int finishedWithoutError = 0;
};

// The document handed over whole (chunk 0) or in pieces of `chunk` bytes, as a reply delivers it.
Listing parse(const QByteArray &xml, const QString &expected = folder, qsizetype chunk = 0)
{
    Listing listing;
    LsColXMLParser parser;
    // The parser lives in this function and emits while it parses, so the lambdas run before the
    // return and may capture the local listing by reference.
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, [&](const QString &name, const QMap<QString, QString> &props) {
        listing.names << name;
        listing.properties << props;
    });
    QObject::connect(&parser, &LsColXMLParser::directoryListingSubfolders, [&](const QStringList &items) { listing.subfolders = items; });
    QObject::connect(&parser, &LsColXMLParser::finishedWithoutError, [&] { ++listing.finishedWithoutError; });
    if (chunk == 0) {
        listing.ok = parser.parse(xml, &listing.infos, expected);
        return listing;
    }
    parser.begin(&listing.infos, expected);
    bool fed = true;
    // Stops at the first refused piece. With 10 bytes and a chunk of 3 the pieces start at 0, 3, 6
    // and 9, and mid() shortens the last one to a single byte. An empty document feeds nothing and
    // goes straight to end().
    for (qsizetype at = 0; at < xml.size() && fed; at += chunk)
        fed = parser.feed(xml.mid(at, chunk));
    // end() is reached only if each piece was accepted. It is needed for the verdict because a
    // truncated document may look fine up to its last byte.
    listing.ok = fed && parser.end();
    return listing;
}
}

class TestLsColXMLParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Moves the standard locations to test directories, so the run does not touch the user's
        // own settings.
        QStandardPaths::setTestModeEnabled(true);
    }

    void testListing()
    {
        // Three responses: the folder itself, a file and a subfolder. In the file's href %20 is a
        // space, %C3%A9 the two UTF-8 bytes of é, and %23 a "#" that would start a fragment if it
        // were not encoded.
        const QByteArray xml = multistatus(
            response("/remote.php/dav/files/alice/A/", collection + "<tw:fileid>00000001oc</tw:fileid><tw:size>42</tw:size>")
            + response("/remote.php/dav/files/alice/A/a%20b%C3%A9%23.txt",
                "<d:resourcetype/><d:getetag>\"e1\"</d:getetag><tw:size>not a number</tw:size>")
            + response("/remote.php/dav/files/alice/A/sub/", collection + "<tw:size>7</tw:size>"));
        const Listing l = parse(xml);
        QVERIFY(l.ok);
        QCOMPARE(l.finishedWithoutError, 1);
        const QString file = folder + QStringLiteral("/a bé#.txt");
        QCOMPARE(l.names, (QStringList{folder, file, folder + QStringLiteral("/sub")}));
        // The listed folder counts among its own subfolders, and both paths keep the trailing
        // slash that the entry names lose.
        QCOMPARE(l.subfolders, (QStringList{folder + "/", folder + "/sub/"}));
        QCOMPARE(l.properties.at(1).value("getetag"), QStringLiteral("\"e1\""));
        QCOMPARE(l.properties.at(1).value("resourcetype"), QString());
        // Markup inside a property becomes text without namespace prefixes, and an empty element
        // is written as a start and an end tag.
        QCOMPARE(l.properties.at(0).value("resourcetype"), QStringLiteral("<collection></collection>"));
        QCOMPARE(l.infos.value(folder + "/").fileId, QByteArray("00000001oc"));
        QCOMPARE(l.infos.value(folder + "/").size, 42);
        QCOMPARE(l.infos.value(folder + "/sub/").size, 7);
        // A size that is no number leaves it unknown; no fileid leaves the id empty.
        QVERIFY(!l.infos.contains(file));
        QVERIFY(l.infos.value(folder + "/sub/").fileId.isEmpty());
    }

    void testOnly200PropstatsCount()
    {
        // The first response mixes a 200 and a 404 propstat, and only the property from the 200
        // one may remain. The second has nothing but a 403 propstat: its entry is still reported,
        // with an empty map.
        const QByteArray xml = multistatus("<d:response><d:href>/remote.php/dav/files/alice/A/f</d:href>"
                                           "<d:propstat><d:prop><d:getetag>\"e\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                                           "<d:propstat><d:prop><tw:permissions/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
                                           "</d:response>"
            + response("/remote.php/dav/files/alice/A/g", "<tw:permissions>RDNVW</tw:permissions>", "HTTP/1.1 403 Forbidden"));
        const Listing l = parse(xml);
        QVERIFY(l.ok);
        QCOMPARE(l.names.size(), 2);
        QCOMPARE(l.properties.at(0).keys(), QStringList{"getetag"});
        QVERIFY(l.properties.at(1).isEmpty());
    }

    void testBadHrefs_data()
    {
        QTest::addColumn<QByteArray>("href");
        // "/A" is a plain string prefix of "/AB/x", so the check has to respect the segment
        // boundary after the folder name.
        QTest::newRow("sibling with the same prefix") << QByteArray("/remote.php/dav/files/alice/AB/x");
        QTest::newRow("sibling folder itself") << QByteArray("/remote.php/dav/files/alice/AB/");
        QTest::newRow("dot-dot out") << QByteArray("/remote.php/dav/files/alice/A/../B/x");
        // Decoded and resolved, the two ".." segments climb from alice/A to files, which gives
        // files/bob/x. Comparing the raw href would miss that.
        QTest::newRow("encoded dot-dot out") << QByteArray("/remote.php/dav/files/alice/A/%2E%2E/%2e%2e/bob/x");
        QTest::newRow("encoded slash out") << QByteArray("/remote.php/dav/files/alice/A%2F..%2F..%2Fbob");
        QTest::newRow("other user") << QByteArray("/remote.php/dav/files/bob/A/x");
        QTest::newRow("parent") << QByteArray("/remote.php/dav/files/alice/");
        // The path part alone would lie inside the folder; it is the scheme and host that must get
        // the href refused.
        QTest::newRow("absolute url") << QByteArray("http://evil/remote.php/dav/files/alice/A/x");
        QTest::newRow("relative") << QByteArray("x");
    }

    void testBadHrefs()
    {
        QFETCH(QByteArray, href);
        // The bad href sits between two good ones, which shows both that earlier entries survive
        // and that parsing ends there.
        const QByteArray xml = multistatus(response("/remote.php/dav/files/alice/A/", collection) + response(href, "<d:getetag>e</d:getetag>")
            + response("/remote.php/dav/files/alice/A/late", "<d:getetag>e</d:getetag>"));
        const Listing l = parse(xml);
        QVERIFY(!l.ok);
        QCOMPARE(l.finishedWithoutError, 0);
        // What came before stays reported; nothing outside the folder, nothing after.
        QCOMPARE(l.names, QStringList{folder});
        // Empty although the first response is a collection: the subfolder list is not handed out
        // for a failed listing.
        QVERIFY(l.subfolders.isEmpty());
        for (auto it = l.infos.cbegin(); it != l.infos.cend(); ++it)
            QVERIFY(it.key() == folder || it.key().startsWith(folder + "/"));
    }

    void testDotSegmentsInside()
    {
        // "x/.." cancels out, and the empty and "." segments drop away, so A/x/../y//./z becomes
        // A/y/z. The result is inside the folder and is accepted under its resolved name.
        const Listing l = parse(multistatus(response("/remote.php/dav/files/alice/A/x/../y//./z", "<d:getetag>e</d:getetag>")));
        QVERIFY(l.ok);
        QCOMPARE(l.names, QStringList{folder + "/y/z"});
    }

    void testMalformed_data()
    {
        QTest::addColumn<QByteArray>("xml");
        // The first 120 bytes end inside the href, so neither the response nor the root is closed.
        QTest::newRow("truncated") << multistatus(response("/remote.php/dav/files/alice/A/f", "<d:getetag>e</d:getetag>")).left(120);
        QTest::newRow("not xml") << QByteArray("{\"ocs\":{}}");
        QTest::newRow("empty") << QByteArray();
        // Well-formed XML, but with the wrong root: being readable is not enough to count as a
        // listing.
        QTest::newRow("no multistatus") << QByteArray("<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\"/>");
        QTest::newRow("mismatched tags") << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response></d:multistatus>");
        // No listing has a document type; its entities are a way to blow up a small reply.
        QTest::newRow("document type")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE d:multistatus [<!ENTITY e \"/x\">]>"
                          "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/remote.php/dav/files/alice/A&e;</d:href></d:response></d:multistatus>");
        // Only the prefix d is tolerated without a declaration, see testUndeclaredDavPrefix(); any
        // other one, like x here, makes the document fail.
        QTest::newRow("undeclared prefix") << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><x:y/></d:multistatus>");
    }

    void testMalformed()
    {
        QFETCH(QByteArray, xml);
        const Listing l = parse(xml);
        QVERIFY(!l.ok);
        QCOMPARE(l.finishedWithoutError, 0);
    }

    void testUndeclaredDavPrefix()
    {
        // Some servers use d: without declaring it.
        const QByteArray xml = "<?xml version=\"1.0\"?><d:multistatus>"
            + response("/remote.php/dav/files/alice/A/f", "<d:getetag>e</d:getetag>") + "</d:multistatus>";
        const Listing l = parse(xml);
        QVERIFY(l.ok);
        QCOMPARE(l.names, QStringList{folder + "/f"});
    }

    void testHugePropertyValue()
    {
        // Ten bytes over the limit. The value is refused before its response is complete, so no
        // entry is reported, not even one with a shortened value.
        const QByteArray huge(LsColXMLParser::MaxPropertyLength + 10, 'x');
        const Listing l = parse(multistatus(response("/remote.php/dav/files/alice/A/f", "<d:getetag>" + huge + "</d:getetag>")));
        QVERIFY(!l.ok);
        QVERIFY(l.names.isEmpty());
    }

    void testResponseWithoutHrefIsSkipped()
    {
        // A collection with a size but no href. Skipping it must also leave no trace in the
        // subfolders, nor an info entry under an empty path.
        const QByteArray xml = multistatus("<d:response><d:propstat><d:prop>" + collection + "<tw:size>1</tw:size></d:prop>"
                                           "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
            + response("/remote.php/dav/files/alice/A/f", "<d:getetag>e</d:getetag>"));
        const Listing l = parse(xml);
        QVERIFY(l.ok);
        QCOMPARE(l.names, QStringList{folder + "/f"});
        QVERIFY(l.subfolders.isEmpty());
        QVERIFY(!l.infos.contains(QString()));
    }

    // Fed as the bytes arrive, at any split, a listing reads exactly as it does whole.
    void testFedInPieces_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<int>("chunk");
        const QByteArray listing = multistatus(
            response("/remote.php/dav/files/alice/A/", collection + "<tw:fileid>00000001oc</tw:fileid><tw:size>42</tw:size>")
            + response("/remote.php/dav/files/alice/A/a%20b%C3%A9.txt", "<d:getetag>&quot;e1&quot;</d:getetag><!-- c -->"
                "<tw:share-types><tw:share-type>0</tw:share-type></tw:share-types>")
            + response("/remote.php/dav/files/alice/A/gone", "<d:getetag>x</d:getetag>", "HTTP/1.1 404 Not Found"));
        // A chunk of 1 splits inside each tag, entity and comment. 4096 is larger than any of
        // these documents, so it sends the whole text through begin(), feed() and end() as one
        // piece.
        for (int chunk : { 1, 3, 17, 4096 }) {
            QTest::addRow("listing by %d", chunk) << listing << chunk;
            // Cuts the last five bytes off the closing root tag, so the root is never closed.
            QTest::addRow("truncated by %d", chunk) << listing.left(listing.size() - 5) << chunk;
            QTest::addRow("sibling href by %d", chunk)
                << multistatus(response("/remote.php/dav/files/alice/A/f", "") + response("/remote.php/dav/files/alice/B", ""))
                << chunk;
            QTest::addRow("element in href by %d", chunk)
                << multistatus("<d:response><d:href>/remote.php/dav/files/alice/A/<d:x/></d:href></d:response>") << chunk;
            // After the root only white space counts, wherever the reply splits.
            QTest::addRow("trailing new line by %d", chunk) << listing + "\n" << chunk;
            QTest::addRow("trailing white space by %d", chunk) << listing + " \r\n\t\n" << chunk;
            QTest::addRow("trailing comment by %d", chunk) << listing + "\n<!-- c -->\n" << chunk;
            QTest::addRow("trailing text by %d", chunk) << listing + "\nx" << chunk;
        }
    }

    void testFedInPieces()
    {
        QFETCH(QByteArray, xml);
        QFETCH(int, chunk);
        const Listing whole = parse(xml);
        const Listing pieces = parse(xml, folder, chunk);
        QCOMPARE(pieces.ok, whole.ok);
        QCOMPARE(pieces.names, whole.names);
        QCOMPARE(pieces.properties, whole.properties);
        QCOMPARE(pieces.subfolders, whole.subfolders);
        QCOMPARE(pieces.infos.keys(), whole.infos.keys());
        QCOMPARE(pieces.finishedWithoutError, whole.finishedWithoutError);
        // Equal results alone could both be wrong, so these rows also check the verdict itself.
        // Trimmed, the white space rows end in the closing root tag and must pass; the rows with a
        // trailing comment or text do not and must fail.
        if (QByteArray(QTest::currentDataTag()).startsWith("trailing "))
            QCOMPARE(whole.ok, xml.trimmed().endsWith("</d:multistatus>"));
    }

    void testNestedPropertyMarkup()
    {
        // The attribute a="1" and the prefixes are dropped, and the sibling elements follow each
        // other without a separator.
        const Listing l = parse(multistatus(response("/remote.php/dav/files/alice/A/f",
            "<tw:share-types><tw:share-type a=\"1\">0</tw:share-type><tw:share-type>3</tw:share-type></tw:share-types>")));
        QVERIFY(l.ok);
        QCOMPARE(l.properties.at(0).value("share-types"), QStringLiteral("<share-type>0</share-type><share-type>3</share-type>"));
    }

    // The flat list the discovery reads holds what the map holds, whether or not the map is wanted.
    void testFlatPropertiesMatchTheMap()
    {
        // The second response gives its properties out of alphabetical order, in two 200 propstats
        // with a 404 one between them, and repeats getetag and size.
        const QByteArray xml = multistatus(
            response("/remote.php/dav/files/alice/A/", collection + "<tw:size>7</tw:size>")
            + "<d:response><d:href>/remote.php/dav/files/alice/A/f</d:href>"
              "<d:propstat><d:prop><tw:zeta>z</tw:zeta><d:getetag>\"old\"</d:getetag></d:prop>"
              "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
              "<d:propstat><d:prop><tw:permissions/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
              "<d:propstat><d:prop><tw:size>1</tw:size><d:getetag>\"e\"</d:getetag><x:size xmlns:x=\"urn:x\">2</x:size>"
              "<tw:alpha/><tw:share-types><tw:share-type>3</tw:share-type></tw:share-types></d:prop>"
              "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
            + response(
                "/remote.php/dav/files/alice/A/g", "<tw:permissions>RDNVW</tw:permissions>", "HTTP/1.1 403 Forbidden"));
        const Listing withMap = parse(xml);
        QVERIFY(withMap.ok);
        QCOMPARE(withMap.names.size(), 3);
        // The later 200 propstat replaces the earlier one as a whole: zeta is gone and getetag is
        // "e", not "old". Keys are local names, so x:size overwrites tw:size and leaves 2. The
        // empty alpha stays, with an empty value.
        QCOMPARE(withMap.properties.at(1),
            (QMap<QString, QString> { { "alpha", "" }, { "getetag", "\"e\"" },
                { "share-types", "<share-type>3</share-type>" }, { "size", "2" } }));

        for (const bool mapConnected : { true, false }) {
            LsColXMLParser parser;
            QStringList names;
            QList<QMap<QString, QString>> flat;
            QList<QStringList> order;
            int maps = 0;
            if (mapConnected)
                QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, [&] { ++maps; });
            QObject::connect(&parser, &LsColXMLParser::directoryListingEntry,
                [&](const QString &name, const LsColProperties &props) {
                    names << name;
                    flat << props.toMap();
                    QStringList keys;
                    // Records the keys in iteration order. They must come out sorted like those of
                    // a QMap, although the document lists size before getetag and alpha.
                    for (auto it = props.constBegin(); it != props.constEnd(); ++it)
                        keys << it.key();
                    order << keys;
                });
            // A null info pointer is allowed; the folder details are then simply not collected.
            QVERIFY(parser.parse(xml, nullptr, folder));
            QCOMPARE(maps, mapConnected ? 3 : 0);
            QCOMPARE(names, withMap.names);
            QCOMPARE(flat, withMap.properties);
            for (qsizetype i = 0; i < order.size(); ++i)
                QCOMPARE(order.at(i), withMap.properties.at(i).keys());
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLsColXMLParser)
#include "tst_lscolxmlparser.moc"
