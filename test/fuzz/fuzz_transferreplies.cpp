// What the transfer jobs read of a finished reply: the ETag pair and the
// server's exception in an error body, on a reply made of the input.
#include "fuzzcommon.h"

#include "accessmanager.h"
#include "tarnwickpropagator_p.h"

#include <QNetworkReply>

#include <cstring>

using namespace TWC;

namespace {

// A finished reply with the given status, headers and body.
class InputReply : public QNetworkReply
{
public:
    InputReply(int status, const QByteArray &etag, const QByteArray &twEtag, const QByteArray &body)
        : _body(body)
    {
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        setRawHeader("ETag", etag);
        setRawHeader("TW-ETag", twEtag);
        open(QIODevice::ReadOnly);
        setFinished(true);
    }
    void abort() override {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return _body.size() - _read + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = qMin(maxSize, qint64(_body.size()) - _read);
        if (n <= 0)
            return -1;
        std::memcpy(data, _body.constData() + _read, size_t(n));
        _read += n;
        return n;
    }

private:
    QByteArray _body;
    qint64 _read = 0;
};

} // namespace

// Input: the ETag value, NUL, the TW-ETag value, NUL, the body; the first byte of the body picks the status.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> first = FuzzInput::splitAtNul(data, size);
    const qsizetype nul = first[1].indexOf('\0');
    const QByteArray twEtag = nul < 0 ? first[1] : first[1].left(nul);
    const QByteArray body = nul < 0 ? QByteArray() : first[1].mid(nul + 1);
    static const int statuses[] = {400, 403, 415, 500};
    const int status = statuses[body.isEmpty() ? 0 : uchar(body[0]) % 4];

    InputReply reply(status, first[0], twEtag, body);
    // The vendor's header wins where it says anything.
    const QByteArray etag = getEtagFromReply(&reply);
    const QByteArray vendorEtag = parseEtag(twEtag.constData());
    FUZZ_CHECK(etag == (vendorEtag.isEmpty() ? parseEtag(first[0].constData()) : vendorEtag));

    const auto exception = getExceptionFromReply(&reply);
    FUZZ_CHECK(!exception.first.contains('<') && !exception.second.contains('<'));
    FUZZ_CHECK((exception.first.isEmpty() && exception.second.isEmpty()) || body.contains("<s:exception>"));
    FUZZ_CHECK(status != 500 || (exception.first.isEmpty() && exception.second.isEmpty()));
    // Only peeked at: the body is still there for the caller.
    FUZZ_CHECK(reply.readAll() == body);
    return 0;
}
