// A request line of the file manager socket, and the ASYNC_ and V2/ arguments it may carry.
#include "fuzzcommon.h"

#include "socketapi/socketapirequest.h"

using namespace TWC;

// The input becomes one request, and its kind picks the argument reader that runs; a plain request
// has none to run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const SocketApiRequest request = SocketApiRequest::parse(FuzzInput::bytes(data, size));
    FUZZ_CHECK(request.command == request.command.toUpper());
    // Null and empty differ here: "X:" must give an argument that is empty but not null, "X" a
    // null one.
    FUZZ_CHECK(request.argument.isNull() == !request.line.contains(QLatin1Char(':')));
    FUZZ_CHECK(request.signature().startsWith("command_"));
    QString text;
    QJsonObject object;
    switch (request.kind) {
    case SocketApiRequest::Kind::Async:
        if (request.asyncParts(&text, &object))
            FUZZ_CHECK(!text.contains(QLatin1Char('|')));
        break;
    // A V2 request that cannot be read must leave a reason in text.
    case SocketApiRequest::Kind::V2:
        if (!request.v2Request(&object, &text))
            FUZZ_CHECK(!text.isEmpty());
        break;
    case SocketApiRequest::Kind::Plain:
        break;
    }
    return 0;
}
