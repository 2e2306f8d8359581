// The replies of the folder lock: the token of a lock reply and the form a token takes in the next requests.
#include "fuzzcommon.h"

#include "clientsideencryptionjobs.h"

#include <QJsonDocument>
#include <QUrl>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray token = e2eeLockTokenFromReply(QJsonDocument::fromJson(FuzzInput::bytes(data, size)));
    // Whatever the server sent, the token goes back as one form field that decodes to the same bytes.
    const QByteArray field = e2eeFormField("metaData", token);
    FUZZ_CHECK(!field.contains('&') && !field.contains('+') && field.count('=') == 1);
    FUZZ_CHECK(QByteArray::fromPercentEncoding(field.mid(9)) == QString::fromUtf8(token).toUtf8());
    return 0;
}
