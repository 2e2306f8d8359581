// A request of the file manager's shell extensions, whole and as it arrives in pieces.
#include "fuzzcommon.h"

#include "shellextensionutils.h"

#include <QJsonDocument>

using namespace VfsShellExtensions;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QVariantMap whole;
    const Protocol::ReadState state = Protocol::parseMessage(input, &whole);
    FUZZ_CHECK(state != Protocol::ReadState::Complete || input.size() <= Protocol::MaxRequestSize);

    // Read in two pieces, as a socket may deliver it: a first piece that completes must be the whole.
    const qsizetype cut = size > 0 ? qsizetype(data[0]) % (input.size() + 1) : 0;
    QVariantMap first;
    if (Protocol::parseMessage(input.left(cut), &first) == Protocol::ReadState::Complete)
        FUZZ_CHECK(!QJsonDocument::fromJson(input.left(cut)).isNull());

    if (state == Protocol::ReadState::Complete) {
        Protocol::validateProtocolVersion(whole);
        const QVariantMap request = whole.value(QLatin1String(Protocol::ThumbnailProviderRequestKey)).toMap();
        const QVariantMap fileSize = request.value(QLatin1String(Protocol::FileSizeKey)).toMap();
        (void)fileSize.value(QStringLiteral("width")).toInt();
        (void)request.value(QLatin1String(Protocol::FilePathKey)).toString();
        // Every reply built from what was read carries the version and reads back whole.
        QVariantMap reply;
        FUZZ_CHECK(Protocol::parseMessage(Protocol::buildMessage(whole), &reply) == Protocol::ReadState::Complete);
        FUZZ_CHECK(Protocol::validateProtocolVersion(reply));
    }
    return 0;
}
