#include "json/orvane_json.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "json/ojson_target.h"

namespace {

using ojson_target::FirstMarkedByte;
using ojson_target::LeadingZeros;
using ojson_target::LoadEight;
using ojson_target::MultiplyHigh;
using ojson_target::TrailingZeros;

constexpr int32_t kMaxDepth = 1000;
constexpr size_t kNumberBytes = 63;
constexpr size_t kInlineSlots = 128;
constexpr size_t kMinChunkBytes = 1024;
constexpr size_t kFirstChunkMax = size_t(1) << 20;
constexpr size_t kKeptMax = size_t(8) << 20;
constexpr int kFarExponent = 100000;
constexpr char kEmpty[1] = "";

// Every node, string and block of a tree is carved out of chunks; the first chunk
// starts with this header and then the root, so the root alone finds them all.
struct Chunk {
    Chunk* next;
    ojson_value* root;
    size_t bytes;  // the whole chunk, header included
};

// The chunks of the tree freed last, largest first, at most kKeptMax bytes together, for the
// next parse to build in. A heap gives a large block back to the system when it is freed
// (Windows' heap does so above about 508 KB on x64, glibc's above its mmap threshold), and
// each page of the next one faults in afresh: for a document of a few megabytes that cost
// more than its parse. A parse takes the whole list, so two threads never share a chunk.
std::atomic<Chunk*> g_kept{nullptr};

// The cursor is no member: each function takes it and gives back where it stopped, so that it
// stays in a register. A field would be read again after every store through a char pointer,
// which may alias it.
struct Parser {
    const char* text;
    const char* end;  // the input's terminating NUL
    char* spare;      // free room of the newest chunk
    char* spareEnd;
    Chunk* chunks;
    Chunk* kept;          // chunks left by an earlier tree, largest first, not yet taken
    size_t chunkBytes;    // all chunks together
    size_t chunkCeiling;  // after a refused chunk, the size that was had; no later one is larger
    void** slots;         // children of the open containers, moved to their blocks on closing
    size_t slotCount;
    size_t slotCapacity;
    int32_t depth;
    bool failed;
    ojson_value scratch;  // handed out after a failed allocation; the tree is then discarded
    void* inlineSlots[kInlineSlots];
};

enum ByteClass : unsigned char { kOther, kSpace, kNumberByte };

struct ByteClasses {
    unsigned char of[256];
};

constexpr ByteClasses MakeByteClasses() {
    ByteClasses t{};
    for (const char* c = " \t\n\v\f\r"; *c; ++c) t.of[static_cast<unsigned char>(*c)] = kSpace;
    for (const char* c = "0123456789-+.eE"; *c; ++c)
        t.of[static_cast<unsigned char>(*c)] = kNumberByte;
    return t;
}

constexpr ByteClasses kClass = MakeByteClasses();

const char* parse_value(Parser* p, const char* s, ojson_value** value);

// The input's terminating NUL lies at its end and nowhere before it, so it serves as the end
// marker: no class, literal or string byte matches it.

inline bool IsSpace(char c) {
    return kClass.of[static_cast<unsigned char>(c)] == kSpace;
}

#if !defined(OJSON_SSE2)
constexpr uint64_t kEachByte = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x8080808080808080;
constexpr uint64_t kLowBits = 0x7F7F7F7F7F7F7F7F;

// The high bit of each byte of x that is not 0, with no carry from one byte into the next.
inline uint64_t NonZeroBytes(uint64_t x) {
    return (((x & kLowBits) + kLowBits) | x) & kHighBits;
}
#endif

// Indentation makes long runs of white space, so they are skipped 16 bytes at a time: spaces,
// tabs and line ends alike. Without SSE2, runs of spaces go a word at a time and the rest a byte
// at a time: a word test for tabs and line ends as well cost citm_catalog.json a fifth of its
// rate and gained the same document indented with tabs nothing.
const char* SkipSpaceRun(const char* s, const char* end) {
#if defined(OJSON_SSE2)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i controls = _mm_set1_epi8('\r' - '\t');
    while (end - s >= 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        __m128i control = _mm_sub_epi8(bytes, tab);  // tab .. carriage return become 0 .. 4
        __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(bytes, space),
                                     _mm_cmpeq_epi8(_mm_min_epu8(control, controls), control));
        unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFF;
        if (other) return s + TrailingZeros(other);
        s += 16;
    }
#else
    while (end - s >= 8) {
        const uint64_t other = NonZeroBytes(LoadEight(s) ^ (kEachByte * ' '));
        if (other) {
            s += FirstMarkedByte(other);
            break;
        }
        s += 8;
    }
#endif
    while (IsSpace(*s)) ++s;
    return s;
}

// The input's length. MinGW's strlen is the C runtime's, which goes a byte at a time under
// Wine: for a document of a megabyte, a third of its parse.
#if defined(OJSON_SSE2)
// Aligned loads never cross into a page the text does not reach, but they do read past its
// end, which AddressSanitizer would report.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((no_sanitize_address))
#endif
size_t
InputLength(const char* text) {
    const __m128i zero = _mm_setzero_si128();
    const uintptr_t start = reinterpret_cast<uintptr_t>(text);
    uintptr_t at = start & ~uintptr_t(15);
    unsigned nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                       _mm_load_si128(reinterpret_cast<const __m128i*>(at)), zero))) >>
                   (start - at);
    if (nul) return static_cast<size_t>(TrailingZeros(nul));
    for (;;) {
        at += 16;
        nul = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(at)), zero)));
        if (nul) return at - start + static_cast<size_t>(TrailingZeros(nul));
    }
}
#else
size_t InputLength(const char* text) {
    return strlen(text);
}
#endif

inline const char* SkipWhiteSpace(const char* s, const char* end) {
    if (static_cast<unsigned char>(*s) > ' ' || !IsSpace(*s)) return s;  // no table for most bytes
    if (!IsSpace(s[1])) return s + 1;
    return SkipSpaceRun(s + 2, end);
}

// After a failed allocation the cursor jumps to the end once the value at hand is read, so
// every open container ends.
void Fail(Parser* p) {
    p->failed = true;
}

// The most tree that one input byte can make: a lone comma in an array reads as a number
// node and an item pointer.
constexpr size_t kMostTreePerByte = sizeof(ojson_value) + sizeof(void*);

// An upper bound on the tree that the rest of the input can still make: its bytes, the item
// blocks of the open containers, and for each open container two bytes' worth more, for a node
// read where no byte is left and blocks of at least one entry.
size_t MostTreeLeft(const Parser* p, const char* s) {
    const size_t bytes = size_t(p->end - s) + 2 * (size_t(p->depth) + 1);
    return bytes * kMostTreePerByte + p->slotCount * sizeof(void*);
}

// The first chunk is sized on the input's length; each later one on the tree that the input
// read so far has made, with an eighth more, and at least half of all chunks before it. A dense
// start before a long string or long white space makes that guess far too large, so a chunk is
// also never more than twice all chunks before it, nor more than the rest of the input can use.
size_t NextChunkBytes(const Parser* p, const char* s) {
    const size_t length = size_t(p->end - p->text);
    if (!p->chunks) return std::min(length + length / 2, kFirstChunkMax) + kMinChunkBytes;
    const double perByte = double(p->chunkBytes) / (double(s - p->text) + 1);
    const size_t estimate = size_t(perByte * double(p->end - s) * 1.125) + kMinChunkBytes;
    const size_t guess = std::min(std::max(estimate, p->chunkBytes / 2), 2 * p->chunkBytes);
    return std::min(guess, MostTreeLeft(p, s) + sizeof(Chunk) + kMinChunkBytes);
}

// A kept chunk serves whenever it holds the block: its memory is had already, so its size need
// not follow the sizes a new chunk would take.
Chunk* TakeKept(Parser* p, size_t need) {
    Chunk* chunk = p->kept;
    if (!chunk || chunk->bytes < need) return nullptr;
    p->kept = chunk->next;
    return chunk;
}

// Allocate is on every node's path and must stay inline. Left to itself, the compiler inlines
// this rare path into it, and Allocate then grows too large to be inlined.
//
// A block is carved from a new chunk of the next chunk's size. A chunk that cannot be had is
// asked for again at half its size, down to the block's own; under memory pressure the later
// chunks keep to the size that was had, rather than each being refused and then made for one
// value. Whichever chunk then has the more free room goes on serving small blocks.
OJSON_NOINLINE void* GrowArena(Parser* p, const char* s, size_t bytes) {
    const size_t need = bytes + sizeof(Chunk);
    Chunk* chunk = TakeKept(p, need);
    size_t size =
        chunk ? chunk->bytes : std::max(std::min(NextChunkBytes(p, s), p->chunkCeiling), need);
    while (!chunk && !(chunk = static_cast<Chunk*>(malloc(size)))) {
        if (size == need) {
            Fail(p);
            return nullptr;
        }
        p->chunkCeiling = size = std::max(size / 2, need);
    }
    chunk->root = nullptr;
    chunk->bytes = size;
    if (p->chunks) {
        chunk->next = p->chunks->next;
        p->chunks->next = chunk;
    } else {
        chunk->next = nullptr;
        p->chunks = chunk;
    }
    p->chunkBytes += size;
    char* block = reinterpret_cast<char*>(chunk + 1);
    if (size - need >= static_cast<size_t>(p->spareEnd - p->spare)) {
        p->spare = block + bytes;
        p->spareEnd = reinterpret_cast<char*>(chunk) + size;
    }
    return block;
}

// s, the cursor, sizes a new chunk.
inline void* Allocate(Parser* p, const char* s, size_t bytes) {
    bytes = (bytes + 7) & ~size_t(7);
    if (static_cast<size_t>(p->spareEnd - p->spare) < bytes) return GrowArena(p, s, bytes);
    void* block = p->spare;
    p->spare += bytes;
    return block;
}

void FreeChunks(Chunk* chunk) {
    while (chunk) {
        Chunk* next = chunk->next;
        free(chunk);
        chunk = next;
    }
}

// Keeps a freed tree's chunks for the next parse, in place of those kept before: the largest
// first, as many as kKeptMax holds. Frees the rest.
void KeepChunks(Chunk* chunks) {
    Chunk* kept = nullptr;
    Chunk** tail = &kept;
    size_t keptBytes = 0;
    while (chunks) {
        Chunk** largest = &chunks;
        for (Chunk** link = &chunks->next; *link; link = &(*link)->next)
            if ((*link)->bytes > (*largest)->bytes) largest = link;
        Chunk* chunk = *largest;
        *largest = chunk->next;
        if (keptBytes + chunk->bytes > kKeptMax) {
            free(chunk);
            continue;
        }
        keptBytes += chunk->bytes;
        *tail = chunk;
        tail = &chunk->next;
    }
    *tail = nullptr;
    FreeChunks(g_kept.exchange(kept));
}

inline ojson_value* NewNode(Parser* p, const char* s, int32_t type) {
    ojson_value* node = static_cast<ojson_value*>(Allocate(p, s, sizeof(ojson_value)));
    if (!node) node = &p->scratch;
    memset(node, 0, sizeof(ojson_value));
    node->type = type;
    return node;
}

bool GrowSlots(Parser* p) {
    size_t capacity = p->slotCapacity * 2;
    void** slots;
    if (p->slots == p->inlineSlots) {
        slots = static_cast<void**>(malloc(capacity * sizeof(void*)));
        if (slots) memcpy(slots, p->slots, p->slotCount * sizeof(void*));
    } else {
        slots = static_cast<void**>(realloc(p->slots, capacity * sizeof(void*)));
    }
    if (!slots) {
        Fail(p);
        return false;
    }
    p->slots = slots;
    p->slotCapacity = capacity;
    return true;
}

inline void PushSlot(Parser* p, void* child) {
    if (p->slotCount == p->slotCapacity && !GrowSlots(p)) return;
    p->slots[p->slotCount++] = child;
}

// A block always gets at least one entry, so even an empty container's block is real memory.
template <typename T, size_t stride, size_t offset>
T* MoveSlots(Parser* p, const char* s, size_t first) {
    const size_t count = (p->slotCount - first) / stride;
    T* block = static_cast<T*>(Allocate(p, s, (count ? count : 1) * sizeof(T)));
    if (!block) return nullptr;
    for (size_t i = 0; i < count; ++i)
        block[i] = static_cast<T>(p->slots[first + i * stride + offset]);
    return block;
}

// Decimal to binary by Eisel and Lemire's method: a 128-bit approximation of 5^q,
// for 10^q within 1e-27 .. 1e27, is exact enough to round correctly without fallback.
struct Power5 {
    uint64_t hi, lo;
};
constexpr int kPower5Min = -27;
constexpr int kPower5Max = 27;

// 5^q for q = -27 .. 27, scaled by a power of two to have its top bit at 2^127: rounded up
// below q = 0, exact from there. Written out: computed at compile time they take tens of
// thousands of constant-evaluation steps, too near MSVC's default limit of 100,000.
constexpr Power5 kPower5[kPower5Max - kPower5Min + 1] = {
    {0x9E74D1B791E07E48, 0x775EA264CF55347E}, {0xC612062576589DDA, 0x95364AFE032A819E},
    {0xF79687AED3EEC551, 0x3A83DDBD83F52205}, {0x9ABE14CD44753B52, 0xC4926A9672793543},
    {0xC16D9A0095928A27, 0x75B7053C0F178294}, {0xF1C90080BAF72CB1, 0x5324C68B12DD6339},
    {0x971DA05074DA7BEE, 0xD3F6FC16EBCA5E04}, {0xBCE5086492111AEA, 0x88F4BB1CA6BCF585},
    {0xEC1E4A7DB69561A5, 0x2B31E9E3D06C32E6}, {0x9392EE8E921D5D07, 0x3AFF322E62439FD0},
    {0xB877AA3236A4B449, 0x09BEFEB9FAD487C3}, {0xE69594BEC44DE15B, 0x4C2EBE687989A9B4},
    {0x901D7CF73AB0ACD9, 0x0F9D37014BF60A11}, {0xB424DC35095CD80F, 0x538484C19EF38C95},
    {0xE12E13424BB40E13, 0x2865A5F206B06FBA}, {0x8CBCCC096F5088CB, 0xF93F87B7442E45D4},
    {0xAFEBFF0BCB24AAFE, 0xF78F69A51539D749}, {0xDBE6FECEBDEDD5BE, 0xB573440E5A884D1C},
    {0x89705F4136B4A597, 0x31680A88F8953031}, {0xABCC77118461CEFC, 0xFDC20D2B36BA7C3E},
    {0xD6BF94D5E57A42BC, 0x3D32907604691B4D}, {0x8637BD05AF6C69B5, 0xA63F9A49C2C1B110},
    {0xA7C5AC471B478423, 0x0FCF80DC33721D54}, {0xD1B71758E219652B, 0xD3C36113404EA4A9},
    {0x83126E978D4FDF3B, 0x645A1CAC083126EA}, {0xA3D70A3D70A3D70A, 0x3D70A3D70A3D70A4},
    {0xCCCCCCCCCCCCCCCC, 0xCCCCCCCCCCCCCCCD}, {0x8000000000000000, 0x0000000000000000},
    {0xA000000000000000, 0x0000000000000000}, {0xC800000000000000, 0x0000000000000000},
    {0xFA00000000000000, 0x0000000000000000}, {0x9C40000000000000, 0x0000000000000000},
    {0xC350000000000000, 0x0000000000000000}, {0xF424000000000000, 0x0000000000000000},
    {0x9896800000000000, 0x0000000000000000}, {0xBEBC200000000000, 0x0000000000000000},
    {0xEE6B280000000000, 0x0000000000000000}, {0x9502F90000000000, 0x0000000000000000},
    {0xBA43B74000000000, 0x0000000000000000}, {0xE8D4A51000000000, 0x0000000000000000},
    {0x9184E72A00000000, 0x0000000000000000}, {0xB5E620F480000000, 0x0000000000000000},
    {0xE35FA931A0000000, 0x0000000000000000}, {0x8E1BC9BF04000000, 0x0000000000000000},
    {0xB1A2BC2EC5000000, 0x0000000000000000}, {0xDE0B6B3A76400000, 0x0000000000000000},
    {0x8AC7230489E80000, 0x0000000000000000}, {0xAD78EBC5AC620000, 0x0000000000000000},
    {0xD8D726B7177A8000, 0x0000000000000000}, {0x878678326EAC9000, 0x0000000000000000},
    {0xA968163F0A57B400, 0x0000000000000000}, {0xD3C21BCECCEDA100, 0x0000000000000000},
    {0x84595161401484A0, 0x0000000000000000}, {0xA56FA5B99019A5C8, 0x0000000000000000},
    {0xCECB8F27F4200F3A, 0x0000000000000000},
};

constexpr int kLog2Of10Fixed16 = 217706;  // log2(10) * 2^16: floor(q * log2(10)) in one shift
constexpr int kExponentBias = 1023;
constexpr int kMantissaBits = 52;
constexpr uint64_t kBelowKept = 0x1FF;  // the product's bits below the 55 that matter
constexpr int kTieMin = -4;  // only for these q can w * 10^q lie halfway between two doubles
constexpr int kTieMax = 23;

// w * 10^q for w > 0 and q within the table, where no result is subnormal or infinite.
inline double EiselLemire(uint64_t w, int q) {
    const int zeros = LeadingZeros(w);
    w <<= zeros;
    const Power5& five = kPower5[q - kPower5Min];
    uint64_t lo;
    uint64_t hi = MultiplyHigh(w, five.hi, &lo);
    if ((hi & kBelowKept) == kBelowKept) {  // the low word of 5^q may still carry into them
        uint64_t unused;
        const uint64_t carry = MultiplyHigh(w, five.lo, &unused);
        lo += carry;
        hi += carry > lo;
    }
    const int upper = int(hi >> 63);
    const int shift = upper + 64 - kMantissaBits - 3;  // keeps 54 bits, the last to round on
    uint64_t mantissa = hi >> shift;
    const int exponent = ((kLog2Of10Fixed16 * q) >> 16) + 63 + upper - zeros + kExponentBias;
    if (OJSON_UNLIKELY(lo <= 1) && q >= kTieMin && q <= kTieMax && (mantissa & 3) == 1 &&
        (mantissa << shift) == hi)
        mantissa &= ~uint64_t(1);  // exactly halfway: round to even
    mantissa = (mantissa + (mantissa & 1)) >> 1;
    // Rounding up to 2^53 carries into the exponent by itself.
    const uint64_t bits = (uint64_t(exponent - 1) << kMantissaBits) + mantissa;
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

inline bool IsDigit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

// digits * 10^q rounded as atof rounds, when one of the quick ways applies.
inline bool ScaleExactly(uint64_t digits, int q, double* value) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // The 128-bit product serves every q of its table, whatever the number of digits: a
    // division by a power of ten, which would serve the shorter ones only, costs more than it,
    // and a branch on the number's length is one that documents of coordinates do not predict.
    if (digits == 0) {
        *value = 0.0;
    } else if (q == 0 && digits <= (uint64_t(1) << 53)) {  // an integer, exact as it is
        *value = double(int64_t(digits));
    } else if (q >= kPower5Min && q <= kPower5Max) {
        *value = EiselLemire(digits, q);
    } else if (digits <= (uint64_t(1) << 53) && q >= -22 && q <= 22) {  // one rounding only
        const double exact = double(int64_t(digits));
        *value = q < 0 ? exact / kPowers[-q] : exact * kPowers[q];
    } else {
        return false;
    }
    return true;
}

// atof of the first 63 bytes of a run, for any run of number bytes.
double ConvertNumber(const char* run, size_t length) {
    if (length > kNumberBytes) length = kNumberBytes;
    const char* s = run;
    const char* end = run + length;
    bool negative = false;
    if (s < end && (*s == '-' || *s == '+')) negative = *s++ == '-';
    uint64_t digits = 0;
    int significant = 0, scale = 0;
    bool any = false;
    for (bool fraction = false;; ++s) {
        if (s < end && IsDigit(*s)) {
            any = true;
            if (digits || *s != '0') {
                if (significant < 19) digits = digits * 10 + uint64_t(*s - '0');
                ++significant;
            }
            scale -= fraction;
        } else if (s < end && *s == '.' && !fraction) {
            fraction = true;
        } else {
            break;
        }
    }
    if (!any) return 0.0;
    int exponent = 0;
    if (s < end && (*s == 'e' || *s == 'E')) {
        const char* e = s + 1;
        bool negativeExponent = false;
        if (e < end && (*e == '-' || *e == '+')) negativeExponent = *e++ == '-';
        for (; e < end && IsDigit(*e); ++e)
            if (exponent < kFarExponent) exponent = exponent * 10 + (*e - '0');
        if (negativeExponent) exponent = -exponent;
    }
    double value;
    if (significant > 19 || exponent <= -kFarExponent || exponent >= kFarExponent ||
        !ScaleExactly(digits, scale + exponent, &value)) {
        char buffer[kNumberBytes + 1];
        memcpy(buffer, run, length);
        buffer[length] = '\0';
        return atof(buffer);
    }
    return negative ? -value : value;
}

constexpr uint64_t kZeros = 0x3030303030303030;

// The top bit of the first byte that is no digit, maybe of later ones, none below it.
inline uint64_t NotDigits(uint64_t bytes) {
    return ((bytes + 0x4646464646464646) | (bytes - kZeros)) & 0x8080808080808080;
}

// The value of eight ASCII digits, first digit in the lowest byte: pairs, then fours, then all.
inline uint64_t EightDigitsValue(uint64_t bytes) {
    bytes -= kZeros;
    bytes = bytes * 10 + (bytes >> 8);
    const uint64_t pairs = 0x000000FF000000FF;
    return (((bytes & pairs) * (100 + (uint64_t(1000000) << 32))) +
            (((bytes >> 16) & pairs) * (1 + (uint64_t(10000) << 32)))) >>
           32;
}

// Every byte below the lowest marked one all ones, the rest zero.
inline uint64_t BytesBelow(uint64_t marks) {
    return ((marks & (0 - marks)) >> 7) - 1;
}

// Below it, eight more digits keep a value within 19 digits.
constexpr uint64_t kRoomForEight = 100000000000;

// Appends a run of digits to `digits`; past 19 digits the value wraps and is not used.
// Eight digits go at a time. The rest of a fraction, whose length varies from number to
// number, goes in one step too, so that no branch hangs on its length: where there is room,
// as eight digits with zeros after them, which *zeros counts, so that its multiplier does not
// wait on its length either.
template <bool kFraction>
inline const char* ReadDigits(const char* s, const char* end, uint64_t* digits, int* zeros) {
    uint64_t value = *digits;
    static constexpr uint64_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    while (end - s >= 8) {
        uint64_t eight = LoadEight(s);
        const uint64_t others = NotDigits(eight);
        if (!others) {
            value = value * 100000000 + EightDigitsValue(eight);
            s += 8;
            continue;
        }
        if (!kFraction) break;
        const int n = FirstMarkedByte(others);  // the digits before the first other byte
        if (value < kRoomForEight) {
            const uint64_t below = BytesBelow(others);
            value = value * 100000000 + EightDigitsValue((eight & below) | (kZeros & ~below));
            *zeros = 8 - n;
        } else if (n) {
            eight = eight << (64 - 8 * n) | kZeros >> (8 * n);  // as eight digits, zeros first
            value = value * kScale[n] + EightDigitsValue(eight);
        }
        *digits = value;
        return s + n;
    }
    for (; IsDigit(*s); ++s) value = value * 10 + uint64_t(*s - '0');
    *digits = value;
    return s;
}

// The usual shape, -?digits(.digits)?([eE][-+]?digits)?, in one pass. Anything else, or a
// run that goes on after it, is left to ConvertNumber.
OJSON_ALWAYS_INLINE bool ReadPlainNumber(const char* s, const char* end, double* value,
                                         const char** stop) {
    const char* start = s;
    const bool negative = *s == '-';
    s += negative;
    const char* first = s;
    uint64_t digits = 0;
    int zeros = 0;  // appended to the fraction's digits
    s = ReadDigits<false>(s, end, &digits, &zeros);
    if (s == first) return false;
    int count = static_cast<int>(s - first), q = 0;
    if (*s == '.') {
        const char* fraction = ++s;
        s = ReadDigits<true>(s, end, &digits, &zeros);
        if (s == fraction) return false;
        q = -static_cast<int>(s - fraction);
        count -= q;
        q -= zeros;
    }
    if (*s == 'e' || *s == 'E') {
        const bool negativeExponent = *++s == '-';
        s += *s == '-' || *s == '+';
        int exponent = 0;
        const char* e = s;
        for (; IsDigit(*s) && s - e < 4; ++s) exponent = exponent * 10 + (*s - '0');
        if (s == e) return false;
        q += negativeExponent ? -exponent : exponent;
    }
    if (kClass.of[static_cast<unsigned char>(*s)] == kNumberByte || count > 19 ||
        s - start > static_cast<ptrdiff_t>(kNumberBytes) || !ScaleExactly(digits, q, value))
        return false;
    if (negative) *value = -*value;
    *stop = s;
    return true;
}

inline char Unescape(char c) {
    switch (c) {
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return c;
    }
}

#if defined(OJSON_SSE2)
constexpr int kBlock = 16;

inline unsigned QuotesAndBackslashes(__m128i bytes) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))));
}

// Copies kBlock bytes and gives the offset of the first quote or backslash, or kBlock.
inline int CopyBlock(const char* s, char* o) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
    return TrailingZeros(QuotesAndBackslashes(bytes) | 1u << kBlock);
}
#else
constexpr int kBlock = 8;

inline uint64_t QuotesAndBackslashes(uint64_t bytes) {
    return ~(NonZeroBytes(bytes ^ (kEachByte * '"')) & NonZeroBytes(bytes ^ (kEachByte * '\\'))) &
           kHighBits;
}

inline int CopyBlock(const char* s, char* o) {
    memcpy(o, s, kBlock);
    const uint64_t found = QuotesAndBackslashes(LoadEight(s));
    return found ? FirstMarkedByte(found) : kBlock;
}
#endif

const char* FindQuoteOrBackslash(const char* s, const char* end) {
    while (end - s >= kBlock) {
#if defined(OJSON_SSE2)
        const unsigned found =
            QuotesAndBackslashes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        if (found) return s + TrailingZeros(found);
#else
        const uint64_t found = QuotesAndBackslashes(LoadEight(s));
        if (found) return s + TrailingZeros(found) / 8;
#endif
        s += kBlock;
    }
    while (s < end && *s != '"' && *s != '\\') ++s;
    return s;
}

// The usual string, read in one pass: each block is copied to the newest chunk's free room
// as it is scanned, and that room is then taken for the string's raw length, as Allocate
// would take it. Gives the closing quote, with the string in *out; null, with nothing taken,
// where a block would pass the end of the input or of the room, or a backslash is the input's
// last byte.
inline const char* CopyString(Parser* p, const char* start, const char* end, char** out) {
    char* const first = p->spare;
    char* const roomEnd = p->spareEnd;
    char* o = first;
    const char* s = start;
    for (;;) {
        if (end - s < kBlock || roomEnd - o < kBlock) return nullptr;
        const int i = CopyBlock(s, o);
        if (i == kBlock) {
            s += kBlock;
            o += kBlock;
        } else if (s[i] == '"') {
            s += i;
            o += i;
            break;
        } else if (end - s - i < 2) {
            return nullptr;
        } else {
            o[i] = Unescape(s[i + 1]);
            s += i + 2;
            o += i + 1;
        }
    }
    const size_t bytes = (static_cast<size_t>(s - start) + 1 + 7) & ~size_t(7);
    if (static_cast<size_t>(roomEnd - first) < bytes) return nullptr;
    *o = '\0';
    p->spare = first + bytes;
    *out = first;
    return s;
}

// A string near the end of the input or of the room, or one to be copied into a new chunk.
OJSON_NOINLINE const char* ReadStringSlowly(Parser* p, const char* start, char** out) {
    const char* end = p->end;
    const char* close = FindQuoteOrBackslash(start, end);
    const bool escaped = close < end && *close == '\\';
    while (close < end && *close == '\\') {
        close += close + 1 < end ? 2 : 1;  // a backslash that is the last byte stays itself
        close = FindQuoteOrBackslash(close, end);
    }
    const char* after = close < end ? close + 1 : end;
    const size_t raw = static_cast<size_t>(close - start);
    char* o = static_cast<char*>(Allocate(p, after, raw + 1));
    *out = o ? o : const_cast<char*>(kEmpty);
    if (!o) return after;
    if (!escaped) {
        memcpy(o, start, raw);
        o += raw;
    } else {
        for (const char* s = start; s < close;) {
            const void* found = memchr(s, '\\', static_cast<size_t>(close - s));
            const char* backslash = found ? static_cast<const char*>(found) : close;
            memcpy(o, s, static_cast<size_t>(backslash - s));
            o += backslash - s;
            if (backslash == close) break;
            s = backslash + 1;
            *o++ = s < close ? Unescape(*s++) : '\\';
        }
    }
    *o = '\0';
    return after;
}

// s at the opening quote; gives the cursor after the closing one.
inline const char* ReadString(Parser* p, const char* s, char** out) {
    if (const char* close = CopyString(p, s + 1, p->end, out)) return close + 1;
    return ReadStringSlowly(p, s + 1, out);
}

inline bool StartsWith(const char* s, const char* end, const char* word, ptrdiff_t length) {
    return end - s >= length && memcmp(s, word, static_cast<size_t>(length)) == 0;
}

// Any run of number bytes that ReadPlainNumber leaves, converted as atof would.
OJSON_NOINLINE const char* ConvertRun(const char* run, double* value) {
    const char* stop = run;
    while (kClass.of[static_cast<unsigned char>(*stop)] == kNumberByte) ++stop;
    *value = ConvertNumber(run, static_cast<size_t>(stop - run));
    return stop;
}

// s at a digit or a minus sign.
OJSON_ALWAYS_INLINE const char* ParseNumber(Parser* p, const char* s, ojson_value** out) {
    const char* stop;
    double value;
    if (OJSON_UNLIKELY(!ReadPlainNumber(s, p->end, &value, &stop))) stop = ConvertRun(s, &value);
    ojson_value* node = NewNode(p, stop, OJSON_NUMBER);
    node->number = value;
    *out = node;
    return stop;
}

// Only the literal's own bytes are compared, so "nullify" is null with the cursor on the i.
// Whatever is no literal reads as a number, as one that starts with a digit or a minus sign
// does in ParseNumber.
OJSON_NOINLINE const char* ParseLiteralOrNumber(Parser* p, const char* s, ojson_value** out) {
    const char c = *s;
    const char* const end = p->end;
    if ((c == 't' && StartsWith(s, end, "true", 4)) ||
        (c == 'f' && StartsWith(s, end, "false", 5))) {
        s += c == 't' ? 4 : 5;
        ojson_value* node = NewNode(p, s, OJSON_BOOL);
        node->boolean = c == 't';
        *out = node;
        return s;
    }
    if (c == 'n' && StartsWith(s, end, "null", 4)) {
        s += 4;
        *out = NewNode(p, s, OJSON_NULL);
        return s;
    }
    const char* stop;
    double value;
    if (!ReadPlainNumber(s, end, &value, &stop)) stop = ConvertRun(s, &value);
    ojson_value* node = NewNode(p, stop, OJSON_NUMBER);
    node->number = value;
    *out = node;
    return stop;
}

// The values that open no container are read where the containers' loops read them, in
// parse_value's frame: in a function of their own, each would cost a call, the saving of its
// registers and a trip through memory for its results.
OJSON_ALWAYS_INLINE const char* ParseScalar(Parser* p, const char* s, ojson_value** out) {
    if (IsDigit(*s) || *s == '-') return ParseNumber(p, s, out);
    if (*s != '"') return ParseLiteralOrNumber(p, s, out);
    ojson_value* node = NewNode(p, s, OJSON_STRING);
    *out = node;
    return ReadString(p, s, &node->string);
}

// parse_value, with the call saved for values that open no container. The NUL at the
// end goes to parse_value too.
OJSON_ALWAYS_INLINE const char* ReadValue(Parser* p, const char* s, ojson_value** out) {
    s = SkipWhiteSpace(s, p->end);
    const char c = *s;
    return c == '[' || c == '{' || c == '\0' ? parse_value(p, s, out) : ParseScalar(p, s, out);
}

const char* ReadItems(Parser* p, const char* s) {
    const char* const end = p->end;
    for (;;) {
        ojson_value* item;
        s = ReadValue(p, s, &item);
        PushSlot(p, item);
        if (OJSON_UNLIKELY(p->failed)) return end;
        s = SkipWhiteSpace(s, end);
        if (*s != ',') break;
        if (++s >= end) return s;
    }
    s = SkipWhiteSpace(s, end);
    return s + (*s == ']');
}

const char* ParseArray(Parser* p, const char* s, ojson_value** out) {
    ++s;
    ojson_value* node = NewNode(p, s, OJSON_ARRAY);
    const size_t first = p->slotCount;
    s = SkipWhiteSpace(s, p->end);
    if (*s == ']')
        ++s;
    else if (s < p->end)
        s = ReadItems(p, s);
    node->array.count = static_cast<int32_t>(p->slotCount - first);
    node->array.items = MoveSlots<ojson_value*, 1, 0>(p, s, first);
    p->slotCount = first;
    *out = node;
    return s;
}

// Keys must be quoted: anything else where a key is due closes the object, so a
// trailing comma closes it cleanly while a second comma ends it unconsumed.
const char* ReadMembers(Parser* p, const char* s) {
    const char* const end = p->end;
    for (;;) {
        s = SkipWhiteSpace(s, end);
        if (*s != '"') break;
        char* key;
        s = SkipWhiteSpace(ReadString(p, s, &key), end);
        s += *s == ':';
        ojson_value* value;
        s = ReadValue(p, s, &value);
        PushSlot(p, key);
        PushSlot(p, value);
        if (OJSON_UNLIKELY(p->failed)) return end;
        s = SkipWhiteSpace(s, end);
        if (*s != ',') break;
        if (++s >= end) return s;
    }
    s = SkipWhiteSpace(s, end);
    return s + (*s == '}');
}

const char* ParseObject(Parser* p, const char* s, ojson_value** out) {
    ++s;
    ojson_value* node = NewNode(p, s, OJSON_OBJECT);
    const size_t first = p->slotCount;
    s = SkipWhiteSpace(s, p->end);
    if (*s == '}')
        ++s;
    else if (s < p->end)
        s = ReadMembers(p, s);
    node->object.count = static_cast<int32_t>((p->slotCount - first) / 2);
    node->object.keys = MoveSlots<char*, 2, 0>(p, s, first);
    node->object.values = MoveSlots<ojson_value*, 2, 1>(p, s, first);
    p->slotCount = first;
    *out = node;
    return s;
}

// A container deeper than kMaxDepth reads as null and leaves its bracket unconsumed,
// which ends every enclosing container as if the input stopped there.
const char* parse_value(Parser* p, const char* s, ojson_value** out) {
    s = SkipWhiteSpace(s, p->end);
    const char c = *s;
    if (s < p->end && c != '[' && c != '{') return ParseScalar(p, s, out);
    if (s >= p->end || p->depth == kMaxDepth) {
        *out = NewNode(p, s, OJSON_NULL);
        return s;
    }
    ++p->depth;
    s = c == '[' ? ParseArray(p, s, out) : ParseObject(p, s, out);
    --p->depth;
    return s;
}

}  // namespace

// Also reports where the top-level value ended; the tests read the cursor through it.
ojson_value* ojson_parse_cursor(const char* text, int32_t* cursor) {
    if (!text) return nullptr;
    const size_t length = InputLength(text);
    if (length == 0 || length > static_cast<size_t>(INT32_MAX)) return nullptr;
    Parser p{};
    p.text = text;
    p.end = text + length;
    p.chunkCeiling = SIZE_MAX;
    const char* s = SkipWhiteSpace(text, p.end);
    if (s >= p.end) return nullptr;
    p.slots = p.inlineSlots;
    p.slotCapacity = kInlineSlots;
    p.kept = g_kept.exchange(nullptr);
    ojson_value* root;
    s = parse_value(&p, s, &root);
    if (p.slots != p.inlineSlots) free(p.slots);
    FreeChunks(p.kept);
    if (cursor) *cursor = static_cast<int32_t>((p.failed ? p.end : s) - text);
    if (p.failed) {
        FreeChunks(p.chunks);
        return nullptr;
    }
    p.chunks->root = root;
    return root;
}

// The fast paths this build took, as ojson_target's kPath bits; the tests read them through it.
uint32_t ojson_paths() {
    return ojson_target::kPaths;
}

ojson_value* ojson_parse(const char* text) {
    return ojson_parse_cursor(text, nullptr);
}

void ojson_free(ojson_value* node) {
    if (!node) return;
    Chunk* first = reinterpret_cast<Chunk*>(reinterpret_cast<char*>(node) - sizeof(Chunk));
    if (first->root == node) KeepChunks(first);
}

// Frees the chunks kept for the next parse; the tests and the benchmark start afresh with it.
void ojson_release_kept() {
    FreeChunks(g_kept.exchange(nullptr));
}

ojson_value* ojson_get(ojson_value* node, const char* key) {
    if (!node || node->type != OJSON_OBJECT || node->object.count <= 0) return nullptr;
    for (int32_t i = 0; i < node->object.count; ++i)
        if (strcmp(node->object.keys[i], key) == 0) return node->object.values[i];
    return nullptr;
}

const char* ojson_get_string(ojson_value* node, const char* key) {
    ojson_value* member = ojson_get(node, key);
    return member && member->type == OJSON_STRING ? member->string : nullptr;
}

double ojson_get_number(ojson_value* node, const char* key, double defaultValue) {
    ojson_value* member = ojson_get(node, key);
    return member && member->type == OJSON_NUMBER ? member->number : defaultValue;
}

int32_t ojson_get_bool(ojson_value* node, const char* key, int32_t defaultValue) {
    ojson_value* member = ojson_get(node, key);
    return member && member->type == OJSON_BOOL ? member->boolean : defaultValue;
}
