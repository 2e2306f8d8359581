#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace TWC {

// SHA-256 on the processor's SHA extensions, several times faster than the
// portable code of QCryptographicHash. Use only where `available()` says so.
class Sha256Hw
{
public:
    static bool available();

    Sha256Hw();
    void addData(QByteArrayView data);
    // The digest; the object is spent afterwards.
    QByteArray result();

private:
    uint32_t _state[8];
    unsigned char _buffer[64];
    size_t _buffered = 0;
    uint64_t _length = 0;
};

} // namespace TWC
