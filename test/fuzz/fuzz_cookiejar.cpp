// The cookie file an account keeps its login session in.
#include "fuzzcommon.h"

#include "cookiejar.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

using namespace TWC;

// Writes the input to a scratch file, restores a jar from it, then saves that jar and restores a
// second one from the copy. Restoring must report success for any bytes, and both jars must end
// with the same number of cookies.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QTemporaryDir dir;
    static const QString fileName = dir.filePath(QStringLiteral("cookies0.db"));
    static const QString savedName = dir.filePath(QStringLiteral("cookies1.db"));

    {
        // The inner block closes the file, flushing its buffer, before restore opens it by name.
        QFile file(fileName);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }

    CookieJar jar;
    FUZZ_CHECK(jar.restore(fileName));
    jar.cookiesForUrl(QUrl(QStringLiteral("https://cloud.example.org/remote.php/dav/files/alice/")));

    // What was restored survives a save and another restore.
    FUZZ_CHECK(jar.save(savedName));
    CookieJar again;
    FUZZ_CHECK(again.restore(savedName));
    FUZZ_CHECK(again.allCookies().size() == jar.allCookies().size());
    return 0;
}
