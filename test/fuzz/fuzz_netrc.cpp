// The netrc file the console client reads logins from.
#include "fuzzcommon.h"

#include "netrcparser.h"

#include <QFile>
#include <QTemporaryDir>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QTemporaryDir dir;
    static const QString fileName = dir.filePath(QStringLiteral("netrc"));
    {
        QFile file(fileName);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }

    NetrcParser parser(fileName);
    const bool found = parser.parse();
    for (const QString &machine : { QStringLiteral("cloud.example.org"), QString() }) {
        const NetrcCredentials entry = parser.entryForMachine(machine);
        // A file that gave nothing has no login for any machine.
        FUZZ_CHECK(found || entry == NetrcCredentials());
    }
    return 0;
}
