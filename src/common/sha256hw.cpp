/*
 * Computes SHA-256 with the processor's SHA instructions. addData hashes whole 64-byte blocks
 * straight from the input and keeps the remainder in a buffer for the next call; result pads
 * through addData and writes out the state. Callers must check available() first, because the
 * block function either uses these instructions unconditionally or, on other processors, does
 * nothing.
 */
#include "sha256hw.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TWC_SHA256_X86 1
#endif

namespace TWC {

namespace {

#ifdef TWC_SHA256_X86
// The aligned load in the round loop needs the 16-byte alignment.
alignas(16) constexpr uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The target attribute allows these instructions in this function alone, so the rest of the
// program still runs on processors without them.
__attribute__((target("sha,sse4.1,ssse3"))) void processBlocks(uint32_t state[8], const unsigned char *data, size_t blocks)
{
    // SHA-256 reads its words as big-endian: the bytes 01 02 03 04 must become 0x01020304, so the
    // mask reverses each group of four.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    // The instructions keep the state as ABEF and CDGH.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[0])), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[4])), 0x1B);
    // High word first, tmp holds CDAB and state1 EFGH. This joins AB with EF, and has to come
    // before state1 is overwritten with CDGH.
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefSave = state0;
        const __m128i cdghSave = state1;
        __m128i w[4];
        // Each pass does four rounds, 64 in all, and w keeps just the last 16 schedule words.
        for (int i = 0; i < 16; ++i) {
            __m128i &wi = w[i % 4];
            if (i < 4) {
                wi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), byteSwap);
            } else {
                const __m128i &w1 = w[(i + 3) % 4]; // w[i-1]
                const __m128i &w2 = w[(i + 2) % 4]; // w[i-2]
                const __m128i &w3 = w[(i + 1) % 4]; // w[i-3]
                // wi still holds w[i-4] here. The alignr picks the four words that lie seven
                // places before the new ones, and msg2 finishes the sum with w[i-1].
                wi = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(wi, w3), _mm_alignr_epi8(w1, w2, 4)), w1);
            }
            __m128i msg = _mm_add_epi32(wi, _mm_load_si128(reinterpret_cast<const __m128i *>(&roundConstants[4 * i])));
            // Each instruction does two rounds with the low two words of msg. The old ABEF then
            // serves as the new CDGH, so the two variables swap roles, and the shuffle brings down
            // the upper two words for the second pair.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        }
        state0 = _mm_add_epi32(state0, abefSave);
        state1 = _mm_add_epi32(state1, cdghSave);
    }

    // Undoes the reordering from the start, back to ABCD and EFGH.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), state1);
}
#else
void processBlocks(uint32_t *, const unsigned char *, size_t) { }
#endif

}

bool Sha256Hw::available()
{
#ifdef TWC_SHA256_X86
    // The processor is asked once; later calls reuse the answer.
    static const bool supported = [] {
        unsigned a, b, c, d;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        // Bit 29 of EBX in leaf 7 reports the SHA instructions; the other two sets are needed for
        // the shuffles and blends.
        return ssse3 && sse41 && (b & (1u << 29));
    }();
    return supported;
#else
    return false;
#endif
}

Sha256Hw::Sha256Hw()
    : _state { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 }
{
}

void Sha256Hw::addData(QByteArrayView data)
{
    auto p = reinterpret_cast<const unsigned char *>(data.data());
    size_t n = size_t(data.size());
    _length += n;
    if (_buffered) {
        // Tops up a partial block first. With 60 bytes buffered and 10 new ones, 4 complete the
        // block and 6 end up in the buffer.
        const size_t take = std::min(n, sizeof(_buffer) - _buffered);
        memcpy(_buffer + _buffered, p, take);
        _buffered += take;
        p += take;
        n -= take;
        if (_buffered < sizeof(_buffer))
            return;
        processBlocks(_state, _buffer, 1);
        _buffered = 0;
    }
    processBlocks(_state, p, n / 64);
    p += n / 64 * 64;
    n %= 64;
    memcpy(_buffer, p, n);
    _buffered = n;
}

QByteArray Sha256Hw::result()
{
    // Taken before the padding goes through addData, which adds to _length. The padding also
    // changes the state, so the object cannot go on to hash more data afterwards.
    const uint64_t bits = _length * 8;
    unsigned char tail[72] = { 0x80 };
    // Padding and the 8 length bytes must end on a block boundary: 3 buffered bytes take 53 + 8 to
    // reach 64, and 60 take 60 + 8 to reach 128. The longest case, 56 buffered, fills all 72 bytes
    // of tail.
    const size_t padding = (_buffered < 56 ? 56 : 120) - _buffered;
    for (int i = 0; i < 8; ++i)
        tail[padding + size_t(i)] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    addData(QByteArrayView(reinterpret_cast<const char *>(tail), qsizetype(padding + 8)));

    QByteArray digest(32, Qt::Uninitialized);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<char>(_state[i] >> (24 - 8 * j));
    }
    return digest;
}

} // namespace TWC
