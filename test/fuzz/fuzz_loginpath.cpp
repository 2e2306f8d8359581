// The end of a web-view login: the server, user and password a login page hands over in a qm URL.
#include "fuzzcommon.h"

#include "wizard/webview.h"

#include <QUrl>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = FuzzInput::splitAtNul(data, size);
    const CaughtLogin login = parseLoginPath(QUrl(QString::fromUtf8(parts.at(0))));
    FUZZ_CHECK(login.server.startsWith(QLatin1String("http://")) || login.server.startsWith(QLatin1String("https://")));

    // A value the server encoded comes back as it was, whatever it holds.
    const QString value = QString::fromUtf8(parts.at(1));
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(value));
    const CaughtLogin roundTrip = parseLoginPath(
        QUrl(QStringLiteral("qm://login/server:https://cloud.example.org&user:%1&password:%1").arg(encoded)));
    FUZZ_CHECK(roundTrip.user == value);
    FUZZ_CHECK(roundTrip.password == value);
    FUZZ_CHECK(roundTrip.server == QLatin1String("https://cloud.example.org"));
    return 0;
}
