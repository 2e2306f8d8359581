// The arguments of a socket upload request and the server's answer to opening a file in the
// direct editor: no request goes on with a relative local path or a step out on the server,
// and the editor's address opens only as a web page.
#include "fuzzcommon.h"

#include "guiutility.h"
#include "socketapi/socketapi.h"
#include "socketapi/socketuploadjob.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QList<QUrl> opened;
    static const bool recording = [] {
        Utility::setBrowserOpenerForTests([](const QUrl &url) {
            opened.append(url);
            return true;
        });
        return true;
    }();
    (void)recording;

    const QList<QByteArray> parts = FuzzInput::splitAtNul(data, size);
    const QJsonObject arguments = QJsonDocument::fromJson(parts.at(0)).object();
    const QString localPath = arguments.value(QLatin1String("localPath")).toString();
    const QString remotePath = arguments.value(QLatin1String("remotePath")).toString();
    if (SocketUploadJob::argumentError(localPath, remotePath).isEmpty()) {
        FUZZ_CHECK(localPath.startsWith(QLatin1Char('/')));
        const QStringList segments = remotePath.split(QLatin1Char('/'));
        FUZZ_CHECK(!segments.contains(QLatin1String("..")) && !segments.contains(QLatin1String(".")));
    }

    const QString url = SocketApi::directEditingUrl(QJsonDocument::fromJson(parts.at(1)));
    opened.clear();
    if (!url.isEmpty())
        Utility::openBrowser(QUrl(url), nullptr);
    for (const QUrl &link : std::as_const(opened))
        FUZZ_CHECK(link.scheme() == QLatin1String("http") || link.scheme() == QLatin1String("https"));
    return 0;
}
