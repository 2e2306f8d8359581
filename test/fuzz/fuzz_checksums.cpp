// Checksum headers: one "type:checksum" header and a server's list of them.
#include "fuzzcommon.h"

#include "checksumcalculator.h"
#include "checksums.h"

#include <QBuffer>

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray header = FuzzInput::bytes(data, size);

    QByteArray type;
    QByteArray checksum;
    if (parseChecksumHeader(header, &type, &checksum)) {
        FUZZ_CHECK(parseChecksumHeaderType(header) == type);
        // A header with both parts is what the client writes back for it.
        if (!type.isEmpty() && !checksum.isEmpty())
            FUZZ_CHECK(makeChecksumHeader(type, checksum) == header);

        // The header's type picks the algorithm that checks the content.
        if (ChecksumCalculator::algorithmTypeFromName(type) != ChecksumCalculator::AlgorithmType::Undefined) {
            auto content = std::make_unique<QBuffer>();
            content->setData(QByteArrayLiteral("content of a downloaded file\n"));
            ChecksumCalculator calculator(std::move(content), type);
            FUZZ_CHECK(!calculator.calculate().isEmpty());
        }
    }

    const QByteArray best = findBestChecksum(header);
    if (!best.isEmpty()) {
        FUZZ_CHECK(header.contains(best));
        FUZZ_CHECK(ChecksumCalculator::algorithmTypeFromName(parseChecksumHeaderType(best))
            != ChecksumCalculator::AlgorithmType::Undefined);
    }
    return 0;
}
