#pragma once
// What the target can do, decided here and nowhere else in the reader. Each fast path has a
// plain form beside it that gives the same results on any C++17 compiler; OJSON_PORTABLE
// takes the plain form everywhere, so that the tests build and run it too.
#include <cstdint>
#include <cstring>

#if !defined(OJSON_PORTABLE)
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)  // always there on x64
#define OJSON_SSE2 1
#endif
#if defined(__SIZEOF_INT128__)
#define OJSON_INT128 1
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_AMD64))
#define OJSON_UMUL128 1
#endif
// Every Windows target is little-endian.
#if (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) || defined(_WIN32)
#define OJSON_LITTLE_ENDIAN 1
#endif
#if defined(__GNUC__) || defined(__clang__)
#define OJSON_GNU_BUILTINS 1
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_AMD64) || defined(_M_ARM64))
#define OJSON_MSVC_BITSCAN 1
#endif
#endif

#if defined(OJSON_SSE2)
#include <emmintrin.h>
#endif
#if defined(OJSON_UMUL128) || defined(OJSON_MSVC_BITSCAN)
#include <intrin.h>
#endif

#if defined(OJSON_GNU_BUILTINS)
#define OJSON_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#else
#define OJSON_UNLIKELY(condition) (condition)
#endif

// Not a fast path but the shape of one: the portable build keeps it wherever the compiler
// has it, as MSVC does, since without it a rare path is inlined and crowds out a hot one.
#if defined(__GNUC__) || defined(__clang__)
#define OJSON_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define OJSON_NOINLINE __declspec(noinline)
#else
#define OJSON_NOINLINE
#endif

// The other side of it: a hot path that the compiler would put in a function of its own, which
// then saves and restores its registers on every value and hands its results back through memory.
#if defined(__GNUC__) || defined(__clang__)
#define OJSON_ALWAYS_INLINE __attribute__((always_inline)) inline
#elif defined(_MSC_VER)
#define OJSON_ALWAYS_INLINE __forceinline
#else
#define OJSON_ALWAYS_INLINE inline
#endif

namespace ojson_target {

// The fast paths, one bit each; kPaths holds those this build took.
enum : uint32_t {
    kPathSse2 = 1u << 0,
    kPathInt128 = 1u << 1,
    kPathUmul128 = 1u << 2,
    kPathLittleEndian = 1u << 3,
    kPathGnuBuiltins = 1u << 4,
    kPathMsvcBitScan = 1u << 5,
};

constexpr uint32_t kPaths = 0
#if defined(OJSON_SSE2)
                            | kPathSse2
#endif
#if defined(OJSON_INT128)
                            | kPathInt128
#endif
#if defined(OJSON_UMUL128)
                            | kPathUmul128
#endif
#if defined(OJSON_LITTLE_ENDIAN)
                            | kPathLittleEndian
#endif
#if defined(OJSON_GNU_BUILTINS)
                            | kPathGnuBuiltins
#endif
#if defined(OJSON_MSVC_BITSCAN)
                            | kPathMsvcBitScan
#endif
    ;

// Internal to each file that includes them: the two builds of the reader differ here under the
// same names, and one program may link both. Inline functions with external linkage would
// leave the linker one copy for both builds wherever it does not inline them.
namespace {

// The index of the lowest set bit of x, which is not 0.
inline int TrailingZeros(uint64_t x) {
#if defined(OJSON_GNU_BUILTINS)
    return __builtin_ctzll(x);
#elif defined(OJSON_MSVC_BITSCAN)
    unsigned long index;
    _BitScanForward64(&index, x);
    return static_cast<int>(index);
#else
    // The lowest set bit alone, times a de Bruijn sequence: its top six bits name the bit.
    static constexpr unsigned char kIndex[64] = {
        0,  1,  48, 2,  57, 49, 28, 3,  61, 58, 50, 42, 38, 29, 17, 4,  62, 55, 59, 36, 53, 51,
        43, 22, 45, 39, 33, 30, 24, 18, 12, 5,  63, 47, 56, 27, 60, 41, 37, 16, 54, 35, 52, 21,
        44, 32, 23, 11, 46, 26, 40, 15, 34, 20, 31, 10, 25, 14, 19, 9,  13, 8,  7,  6};
    return kIndex[((x & (0 - x)) * 0x03F79D71B4CB0A89) >> 58];
#endif
}

// The index of the lowest byte of x that has its high bit set, where x has no other bits set
// and is not 0.
inline int FirstMarkedByte(uint64_t x) {
#if defined(OJSON_GNU_BUILTINS) || defined(OJSON_MSVC_BITSCAN)
    return TrailingZeros(x) / 8;
#else
    // The lowest mark moved to bit 8k, times bytes holding 7 .. 0: the top byte is then k.
    return static_cast<int>((((x & (0 - x)) >> 7) * 0x0001020304050607) >> 56);
#endif
}

// The number of zero bits above the highest set bit of x, which is not 0.
inline int LeadingZeros(uint64_t x) {
#if defined(OJSON_GNU_BUILTINS)
    return __builtin_clzll(x);
#elif defined(OJSON_MSVC_BITSCAN)
    unsigned long index;
    _BitScanReverse64(&index, x);
    return 63 - static_cast<int>(index);
#else
    // IEEE doubles, which the reader assumes anyway, hold the position of the highest bit in
    // their exponent; a rounding up by one place is undone by the test after.
    if (x >> 63) return 0;
    const double approximate = static_cast<double>(static_cast<int64_t>(x));
    uint64_t bits;
    memcpy(&bits, &approximate, sizeof bits);
    int highest = static_cast<int>(bits >> 52) - 1023;
    highest -= (x >> highest) == 0;
    return 63 - highest;
#endif
}

// The high 64 bits of a * b; the low 64 go to *low.
inline uint64_t MultiplyHigh(uint64_t a, uint64_t b, uint64_t* low) {
#if defined(OJSON_INT128)
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    *low = static_cast<uint64_t>(product);
    return static_cast<uint64_t>(product >> 64);
#elif defined(OJSON_UMUL128)
    uint64_t high;
    *low = _umul128(a, b, &high);
    return high;
#else
    const uint64_t aLow = a & 0xFFFFFFFF, aHigh = a >> 32;
    const uint64_t bLow = b & 0xFFFFFFFF, bHigh = b >> 32;
    const uint64_t lowLow = aLow * bLow, lowHigh = aLow * bHigh;
    const uint64_t highLow = aHigh * bLow, highHigh = aHigh * bHigh;
    const uint64_t middle = (lowLow >> 32) + (lowHigh & 0xFFFFFFFF) + (highLow & 0xFFFFFFFF);
    *low = middle << 32 | (lowLow & 0xFFFFFFFF);
    return highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
#endif
}

// Eight bytes as one word, the first byte in the lowest eight bits, on any byte order.
inline uint64_t LoadEight(const char* s) {
#if defined(OJSON_LITTLE_ENDIAN)
    uint64_t word;
    memcpy(&word, s, sizeof word);
    return word;
#elif defined(__GNUC__) && !defined(__clang__)
    // The shape, not a fast path: GCC makes one load of the bytes spelt out, though not of the
    // loop below, which clang makes one load of.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s);
    return uint64_t(b[0]) | uint64_t(b[1]) << 8 | uint64_t(b[2]) << 16 | uint64_t(b[3]) << 24 |
           uint64_t(b[4]) << 32 | uint64_t(b[5]) << 40 | uint64_t(b[6]) << 48 |
           uint64_t(b[7]) << 56;
#else
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = word << 8 | static_cast<unsigned char>(s[i]);
    return word;
#endif
}

}  // namespace
}  // namespace ojson_target
