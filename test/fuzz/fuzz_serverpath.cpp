// Server paths: the clean-up of hrefs and the helpers that relate a server path to the sync root.
#include "fuzzcommon.h"

#include "networkjobs.h"
#include "utility.h"

using namespace TWC;

namespace {
// A path that starts at the root names no "." or ".." segment and no empty one once cleaned up.
bool isClean(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return true;
    const auto parts = QStringView(path).mid(1).split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QStringView part = parts.at(i);
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
        if (part.isEmpty() && i != parts.size() - 1)
            return false;
    }
    return true;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An href, and after a NUL the sync root to relate it to.
    const QList<QByteArray> parts = FuzzInput::splitAtNul(data, size);
    const QString href = QString::fromUtf8(parts.at(0));
    const QString syncRoot = parts.at(1).isEmpty() ? QStringLiteral("/Documents") : QString::fromUtf8(parts.at(1));

    const QString path = normalisedHrefPath(href);
    FUZZ_CHECK(isClean(path));

    const QString davRoot = QStringLiteral("/remote.php/dav/files/alice");
    if (path.startsWith(davRoot + QLatin1Char('/'))) {
        const QString relative = Utility::fullRemotePathToRemoteSyncRootRelative(path.mid(davRoot.size()), syncRoot);
        FUZZ_CHECK(relative.size() <= path.size());
    }

    for (const QString &p : { href, path }) {
        FUZZ_CHECK(Utility::trailingSlashPath(p).endsWith(QLatin1Char('/')));
        FUZZ_CHECK(Utility::leadingSlashPath(p).startsWith(QLatin1Char('/')));
        Utility::noTrailingSlashPath(p);
        Utility::noLeadingSlashPath(p);
        const QUrl url = Utility::concatUrlPath(QUrl(QStringLiteral("https://cloud.example.org") + davRoot), p);
        if (!p.isEmpty())
            FUZZ_CHECK(url.path(QUrl::FullyDecoded).startsWith(davRoot));
    }
    return 0;
}
