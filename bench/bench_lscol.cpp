// Multistatus listing: LsColXMLParser against a bare QXmlStreamReader pass over
// the same bytes, and a real LsColJob of a 10 000-entry folder from the test server.
#include "benchaccount.h"
#include "networkjobs.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>

using namespace TWC;

namespace {
constexpr int entries = 10000;
constexpr int rounds = 11;

QByteArray makeListing()
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"http://tarnwick.org/ns\" "
                     "xmlns:qm=\"http://quillmere.org/ns\">";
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

qint64 bestOf(const std::function<void()> &run, int times)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < times; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        best = std::min(best, timer.nsecsElapsed());
    }
    return best;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QLoggingCategory::setFilterRules(QStringLiteral("quillmere.*=false"));

    const QByteArray xml = makeListing();

    int tokens = 0;
    auto bareRun = [&] {
        QXmlStreamReader reader(xml);
        tokens = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
    };
    int listed = 0;
    auto parseRun = [&] {
        LsColXMLParser parser;
        QHash<QString, ExtraFolderInfo> infos;
        listed = 0;
        QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, [&](const QString &, const QMap<QString, QString> &) { ++listed; });
        parser.parse(xml, &infos, QStringLiteral("/remote.php/dav/files/alice/Big"));
    };
    // Interleaved, best of each: other load on the machine hits both alike.
    qint64 bare = std::numeric_limits<qint64>::max();
    qint64 parsed = std::numeric_limits<qint64>::max();
    for (int i = 0; i < rounds; ++i) {
        bare = std::min(bare, bestOf(bareRun, 1));
        parsed = std::min(parsed, bestOf(parseRun, 1));
    }

    std::printf("multistatus of %d entries, %lld bytes, %d tokens\n", entries + 1, static_cast<long long>(xml.size()), tokens);
    std::printf("bare QXmlStreamReader pass: %.2f ms\n", bare / 1e6);
    std::printf("LsColXMLParser::parse: %.2f ms (%d entries)\n", parsed / 1e6, listed);
    std::printf("ratio LsColXMLParser / bare reader: %.2f (target <= 1.50)\n", double(parsed) / double(bare));

    // A real listing from the test server.
    BenchAccount::Server bench;
    if (!bench.start())
        return 1;
    TestServer &server = bench.server;
    const QString folder = server.localPath(QStringLiteral("alice/Big"));
    QDir().mkpath(folder);
    for (int i = 1; i <= entries; ++i) {
        QFile f(folder + QStringLiteral("/file %1.txt").arg(i));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(QByteArray::number(i));
    }

    AccountPtr account = BenchAccount::create(server);

    const QList<QByteArray> props{"resourcetype", "getlastmodified", "getcontentlength", "getetag",
        "http://tarnwick.org/ns:id", "http://tarnwick.org/ns:fileid", "http://tarnwick.org/ns:permissions",
        "http://tarnwick.org/ns:size", "http://quillmere.org/ns:is-encrypted"};
    qint64 bestJob = std::numeric_limits<qint64>::max();
    int jobEntries = 0;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        auto job = new LsColJob(account, QStringLiteral("Big"));
        job->setProperties(props);
        int count = 0;
        bool done = false;
        QObject::connect(job, &LsColJob::directoryListingIterated, [&](const QString &, const QMap<QString, QString> &) { ++count; });
        QObject::connect(job, &LsColJob::finishedWithoutError, [&] { done = true; });
        QObject::connect(job, &LsColJob::finishedWithError, [&] { done = true; count = -1; });
        job->start();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        bestJob = std::min(bestJob, timer.nsecsElapsed());
        jobEntries = count;
    }
    if (jobEntries <= 0) {
        std::printf("LsColJob failed\n");
        return 1;
    }
    std::printf("LsColJob of a %d-entry folder from the test server: %.1f ms, %.0f entries per second\n", entries,
        bestJob / 1e6, jobEntries / (bestJob / 1e9));
    return 0;
}
