#include "reader/crc32_fast.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace reader {

namespace {

uint32_t crc32_tables(uint32_t crc, const unsigned char* p, size_t n) {
    while (n > 0) {
        const auto chunk = static_cast<uInt>(n > (1u << 30) ? (1u << 30) : n);
        crc = static_cast<uint32_t>(crc32(crc, p, chunk));
        p += chunk;
        n -= chunk;
    }
    return crc;
}

#if defined(__x86_64__)

// Folds 64 bytes at a time with carry-less products, then reduces to 32 bits
// (Gopal et al., "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ
// Instruction", Intel, 2009; the constants are those of the reflected CRC-32
// polynomial). Takes and gives the inverted CRC; `len` is at least 64 and a
// multiple of 16.
#define VD_CLMUL __attribute__((target("sse4.1,pclmul")))

VD_CLMUL inline __m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// One fold of x by the constants k, with the next 16 bytes d added.
VD_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i d) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), d);
}

VD_CLMUL uint32_t crc32_folded(const unsigned char* buf, size_t len, uint32_t crc) {
    alignas(16) static const uint64_t K1K2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t K3K4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t K5K0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t POLY[] = {0x01db710641, 0x01f7011641};
    __m128i x1 = _mm_xor_si128(load(buf), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(buf + 16), x3 = load(buf + 32), x4 = load(buf + 48);
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(K1K2));
    buf += 64;
    len -= 64;
    for (; len >= 64; buf += 64, len -= 64) {
        x1 = fold(x1, k, load(buf));
        x2 = fold(x2, k, load(buf + 16));
        x3 = fold(x3, k, load(buf + 32));
        x4 = fold(x4, k, load(buf + 48));
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(K3K4));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    for (; len >= 16; buf += 16, len -= 16) x1 = fold(x1, k, load(buf));
    // 128 bits to 64, then the Barrett reduction to 32.
    const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(K5K0));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00), _mm_srli_si128(x1, 4));
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(POLY));
    __m128i x2r = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x10);
    x2r = _mm_clmulepi64_si128(_mm_and_si128(x2r, mask), k, 0x00);
    x1 = _mm_xor_si128(x1, x2r);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

#undef VD_CLMUL

bool has_folding() {
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return yes;
}

#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t n) {
    auto p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
    if (n >= 64 && has_folding()) {
        const size_t whole = n & ~size_t(15);
        crc = ~crc32_folded(p, whole, ~crc);
        p += whole;
        n -= whole;
    }
#endif
    return crc32_tables(crc, p, n);
}

}  // namespace reader
