// Multistatus listing: LsColXMLParser against bare passes of Qt's XML reader and
// of expat (the tokenizer under the parser) over the same bytes, and discovery's
// listing of a 10 000-entry folder from the test server against curl fetching the
// same PROPFIND body.
#include "benchaccount.h"
#include "discoveryphase.h"
#include "networkjobs.h"
#include "testserver.h"
#include "benchtree.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QXmlStreamReader>

#include <expat.h>

#include <algorithm>
#include <cstdio>

using namespace TWC;

namespace {
constexpr int entries = 10000;
// Used for the interleaved parser rounds and again for the two bare passes over the received
// listing.
constexpr int rounds = 11;

// The tokenizer alone: every callback set, none doing anything.
void bareExpatPass(const QByteArray &xml)
{
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, [](void *, const char *, const char **) {}, [](void *, const char *) {});
    XML_SetCharacterDataHandler(parser, [](void *, const char *, int) {});
    // XML_TRUE marks this as the final piece, so one call parses the complete document.
    XML_Parse(parser, xml.constData(), int(xml.size()), XML_TRUE);
    XML_ParserFree(parser);
}

// Builds the listing in memory, so the parser comparison involves no network. It holds 10001
// responses, the folder itself and its 10000 entries, of which each 50th, 200 in all, is a folder.
QByteArray makeListing()
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"http://tarnwick.org/ns\" "
                     "xmlns:qm=\"http://quillmere.org/ns\">";
    // The index feeds the varying fields: 50 gives a length of 850, the etag 5f3a032 (the base
    // plus 50 in hexadecimal) and the id 00000050ocabc. The second propstat reports two properties
    // as not found, so a parser has to tell the two status blocks apart.
    auto response = [&](const QByteArray &href, bool folder, int i) {
        xml += "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>"
            + (folder ? QByteArray("<d:resourcetype><d:collection/></d:resourcetype>") : QByteArray("<d:resourcetype/>"))
            + "<d:getlastmodified>Mon, 21 Dec 2026 10:00:00 GMT</d:getlastmodified>"
              "<d:getcontentlength>" + QByteArray::number(i * 17) + "</d:getcontentlength>"
              "<d:getetag>&quot;" + QByteArray::number(0x5f3a000 + i, 16) + "&quot;</d:getetag>"
              "<tw:id>" + QByteArray::number(i).rightJustified(8, '0') + "ocabc</tw:id>"
              "<tw:fileid>" + QByteArray::number(i) + "</tw:fileid>"
              "<tw:permissions>RGDNVW</tw:permissions><tw:size>" + QByteArray::number(i * 17) + "</tw:size>"
              "<qm:is-encrypted>0</qm:is-encrypted>"
              "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
              "<d:propstat><d:prop><tw:share-types/><qm:lock/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
              "</d:response>";
    };
    response("/remote.php/dav/files/alice/Big/", true, 0);
    for (int i = 1; i <= entries; ++i)
        response("/remote.php/dav/files/alice/Big/file%20" + QByteArray::number(i) + ".txt", i % 50 == 0, i);
    xml += "</d:multistatus>";
    return xml;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // Turned off so that writing log lines does not count towards the parsing time.
    QLoggingCategory::setFilterRules(QStringLiteral("quillmere.*=false"));

    const QByteArray xml = makeListing();

    int tokens = 0;
    // The counter starts again in each run, so the number printed later belongs to one pass and
    // not to the sum of all.
    auto bareRun = [&] {
        QXmlStreamReader reader(xml);
        tokens = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
    };
    int listed = 0;
    // Each run gets a new parser and an empty info table, so nothing carries over. The slot only
    // counts entries, which leaves the parser's own work as nearly all of what is timed.
    auto parseRun = [&] {
        LsColXMLParser parser;
        QHash<QString, ExtraFolderInfo> infos;
        listed = 0;
        QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, [&](const QString &, const QMap<QString, QString> &) { ++listed; });
        parser.parse(xml, &infos, QStringLiteral("/remote.php/dav/files/alice/Big"));
    };
    // Interleaved, best of each: other load on the machine hits both alike.
    double bare = 1e300;
    // The start value is larger than any real time, so the first round always replaces it.
    double bareExpat = 1e300;
    double parsed = 1e300;
    for (int i = 0; i < rounds; ++i) {
        bare = std::min(bare, BenchTree::bestMs(1, bareRun));
        bareExpat = std::min(bareExpat, BenchTree::bestMs(1, [&] { bareExpatPass(xml); }));
        parsed = std::min(parsed, BenchTree::bestMs(1, parseRun));
    }

    std::printf("multistatus of %d entries, %lld bytes, %d tokens, %d entries parsed\n", entries + 1,
        static_cast<long long>(xml.size()), tokens, listed);
    BenchTree::printFigure("LsColXMLParser vs bare Qt reader", parsed, bare, "ms");
    BenchTree::printFigure("LsColXMLParser vs bare expat pass", parsed, bareExpat, "ms");

    // A real listing from the test server, against curl fetching the same PROPFIND.
    BenchAccount::Server bench;
    if (!bench.start())
        return 1;
    TestServer &server = bench.server;
    // The files are written straight into the server's storage, so no upload is needed to set up
    // the folder.
    const QString folder = server.localPath(QStringLiteral("alice/Big"));
    QDir().mkpath(folder);
    for (int i = 1; i <= entries; ++i) {
        QFile f(folder + QStringLiteral("/file %1.txt").arg(i));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(QByteArray::number(i));
    }

    AccountPtr account = BenchAccount::create(server);

    // The discovery's own listing job, with its full property list.
    int listedEntries = 0;
    // Makes the asynchronous job behave like a plain call, so it can be timed like the curl run:
    // it starts the job and handles events until the finished signal has set the flag. A failed
    // listing is recorded as -1, which can never equal the expected count.
    auto listOnce = [&] {
        auto job = new DiscoverySingleDirectoryJob(account, QStringLiteral("Big"), QStringLiteral("/"), {},
            EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        bool done = false;
        // Connected before start, so the signal cannot be missed. The slot writes to local
        // variables by reference, which is sound because the function does not return until it has
        // run.
        QObject::connect(job, &DiscoverySingleDirectoryJob::finished, [&](const HttpResult<QVector<RemoteInfo>> &result) {
            listedEntries = result ? int(result->size()) : -1;
            done = true;
        });
        job->start();
        // WaitForMoreEvents sleeps until something arrives instead of spinning, so the wait itself
        // uses hardly any processor time.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    // An untimed run with two uses: it proves that the listing is complete, and it leaves the
    // job's request as the last one in the server's log, from which the curl request is built.
    listOnce();
    if (listedEntries != entries) {
        std::printf("listing failed: %d entries\n", listedEntries);
        return 1;
    }

    // curl sends the very request the job sent.
    const LoggedRequest request = server.requests().last();
    // The temporary file is deleted with this object, so it has to stay in scope until the last
    // curl run, the one that saves the listing.
    QTemporaryFile body;
    if (!body.open())
        return 1;
    body.write(request.body);
    // curl opens the file by name, so the body must have left Qt's buffer by then.
    body.flush();
    // Index 2 is the output file, which is replaced further down to keep the response.
    // --data-binary sends the body unchanged, where plain --data would strip its line breaks.
    const QStringList curlArgs{ QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-u"),
        QStringLiteral("alice:pw"), QStringLiteral("-X"), QStringLiteral("PROPFIND"), QStringLiteral("-H"),
        QStringLiteral("Depth: 1"), QStringLiteral("-H"), QStringLiteral("Content-Type: text/xml; charset=utf-8"),
        QStringLiteral("--data-binary"), QLatin1Char('@') + body.fileName(),
        server.davUrl(QStringLiteral("alice")).toString() + QStringLiteral("Big") };
    auto curlOnce = [&] {
        // The time for curl includes starting a process on every run, whereas the job runs inside
        // this one.
        QProcess curl;
        curl.start(QStringLiteral("curl"), curlArgs);
        curl.waitForFinished(-1);
        if (curl.exitCode() != 0)
            std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
    };

    // Interleaved rounds, best of each: the server and the machine are the same for both.
    double ours = 1e300;
    double baseline = 1e300;
    for (int round = 0; round < 7; ++round) {
        baseline = std::min(baseline, BenchTree::bestMs(1, curlOnce));
        ours = std::min(ours, BenchTree::bestMs(1, listOnce));
    }
    BenchTree::printFigure("10 000-entry folder listed vs curl", ours, baseline, "ms");

    // The floor of any client built on Qt's XML reader: one bare pass over the
    // very bytes curl received, without a single entry being looked at.
    QTemporaryFile received;
    if (!received.open())
        return 1;
    QStringList saveArgs = curlArgs;
    // Replaces /dev/null, the argument after -o; a change to the order of curlArgs has to be
    // repeated here.
    saveArgs[2] = received.fileName();
    QProcess save;
    save.start(QStringLiteral("curl"), saveArgs);
    save.waitForFinished(-1);
    // Nothing has been read through this handle yet, so it still stands at the start and sees what
    // curl wrote into the same file.
    const QByteArray listing = received.readAll();
    // Reads every token and uses none. The result is set against curl's best time, so a ratio of
    // 0.50 would mean that tokenizing alone takes half as long as the whole fetch.
    const double floor = BenchTree::bestMs(rounds, [&] {
        QXmlStreamReader reader(listing);
        while (!reader.atEnd())
            reader.readNext();
    });
    const double expatFloor = BenchTree::bestMs(rounds, [&] { bareExpatPass(listing); });
    std::printf("listing of %lld bytes\n", static_cast<long long>(listing.size()));
    BenchTree::printFigure("bare Qt XML pass over that listing vs curl", floor, baseline, "ms");
    BenchTree::printFigure("bare expat pass over that listing vs curl", expatFloor, baseline, "ms");
    return 0;
}
