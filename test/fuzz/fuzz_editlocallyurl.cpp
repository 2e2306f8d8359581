// An edit-locally link: what the parse and the checks before any request let through.
#include "fuzzcommon.h"

#include "integration/editlocallymanager.h"
#include "integration/editlocallyverificationjob.h"

#include <QDir>
#include <QUrl>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const EditLocallyManager::EditLocallyInputData input = EditLocallyManager::parseEditLocallyUrl(QUrl::fromUserInput(text));
    FUZZ_CHECK(input.userId.isEmpty() == input.relPath.isEmpty());
    if (EditLocallyVerificationJob::isTokenValid(input.token)) {
        FUZZ_CHECK(input.token.size() == 128);
        for (const QChar c : input.token)
            FUZZ_CHECK(c.unicode() < 128 && c.isLetterOrNumber());
    }
    if (EditLocallyVerificationJob::isRelPathValid(input.relPath)) {
        // Nothing that climbs out of the user's files reaches the server.
        const QStringList segments = input.relPath.split(QLatin1Char('/'));
        FUZZ_CHECK(!segments.contains(QStringLiteral("..")) && !segments.contains(QStringLiteral(".")));
        const QString cleaned = QDir::cleanPath(QLatin1Char('/') + input.relPath);
        FUZZ_CHECK(cleaned != QLatin1String("/..") && !cleaned.startsWith(QLatin1String("/../")));
    }
    return 0;
}
