#include "json/orvane_json.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int32_t kMaxDepth = 1000;
constexpr size_t kNumberBytes = 63;
constexpr size_t kInlineSlots = 128;
constexpr size_t kMinChunkBytes = 1024;
constexpr int kFarExponent = 100000;
constexpr char kEmpty[1] = "";

// Every node, string and block of a tree is carved out of chunks; the first chunk
// starts with this header and then the root, so the root alone finds them all.
struct Chunk {
    Chunk* next;
    ojson_value* root;
};

struct Parser {
    const char* text;
    int32_t pos;
    int32_t len;
    char* spare;  // free room of the newest chunk
    char* spareEnd;
    Chunk* chunks;
    size_t nextChunkBytes;
    void** slots;  // children of the open containers, moved to their blocks on closing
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
    for (const char* c = "0123456789-+.eE"; *c; ++c) t.of[static_cast<unsigned char>(*c)] = kNumberByte;
    return t;
}

constexpr ByteClasses kClass = MakeByteClasses();

ojson_value* parse_value(Parser* p);
char* parse_string_raw(Parser* p);

// The input's terminating NUL lies at len and nowhere before it, so it serves as the
// end marker: no class, literal or string byte matches it.
inline const char* Cursor(const Parser* p) { return p->text + p->pos; }
inline bool AtEnd(const Parser* p) { return p->pos >= p->len; }
inline void MoveTo(Parser* p, const char* s) { p->pos = static_cast<int32_t>(s - p->text); }

inline void SkipWhiteSpace(Parser* p) {
    const char* s = Cursor(p);
    while (kClass.of[static_cast<unsigned char>(*s)] == kSpace) ++s;
    MoveTo(p, s);
}

// After a failed allocation the cursor jumps to the end, so every open container ends.
void Fail(Parser* p) {
    p->failed = true;
    p->pos = p->len;
}

void* GrowArena(Parser* p, size_t bytes) {
    size_t size = p->nextChunkBytes;
    if (size < bytes + sizeof(Chunk)) size = bytes + sizeof(Chunk);
    Chunk* chunk = static_cast<Chunk*>(malloc(size));
    if (!chunk) {
        Fail(p);
        return nullptr;
    }
    chunk->root = nullptr;
    if (p->chunks) {
        chunk->next = p->chunks->next;
        p->chunks->next = chunk;
    } else {
        chunk->next = nullptr;
        p->chunks = chunk;
    }
    p->nextChunkBytes = size * 2;
    char* block = reinterpret_cast<char*>(chunk + 1);
    p->spare = block + bytes;
    p->spareEnd = reinterpret_cast<char*>(chunk) + size;
    return block;
}

inline void* Allocate(Parser* p, size_t bytes) {
    bytes = (bytes + 7) & ~size_t(7);
    if (static_cast<size_t>(p->spareEnd - p->spare) < bytes) return GrowArena(p, bytes);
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

inline ojson_value* NewNode(Parser* p, int32_t type) {
    ojson_value* node = static_cast<ojson_value*>(Allocate(p, sizeof(ojson_value)));
    if (!node) node = &p->scratch;
    memset(node, 0, sizeof(ojson_value));
    node->type = type;
    return node;
}

void GrowSlots(Parser* p) {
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
        return;
    }
    p->slots = slots;
    p->slotCapacity = capacity;
}

inline void PushSlot(Parser* p, void* child) {
    if (p->slotCount == p->slotCapacity) GrowSlots(p);
    if (p->slotCount < p->slotCapacity) p->slots[p->slotCount++] = child;
}

// A block always gets at least one entry, so even an empty container's block is real memory.
template <typename T>
T* MoveSlots(Parser* p, size_t first, size_t stride, size_t offset) {
    size_t count = (p->slotCount - first) / stride;
    T* block = static_cast<T*>(Allocate(p, (count ? count : 1) * sizeof(T)));
    if (!block) return nullptr;
    for (size_t i = 0; i < count; ++i)
        block[i] = static_cast<T>(p->slots[first + i * stride + offset]);
    return block;
}

#if defined(__SIZEOF_INT128__)
using u128 = unsigned __int128;

// Decimal to binary by Eisel and Lemire's method: a 128-bit approximation of 5^q,
// for 10^q within 1e-27 .. 1e27, is exact enough to round correctly without fallback.
struct Power5 {
    uint64_t hi, lo;
};
constexpr int kPower5Min = -27;
constexpr int kPower5Max = 27;

constexpr Power5 MakePower5(int q) {
    u128 five = 1;
    for (int i = 0; i < (q < 0 ? -q : q); ++i) five *= 5;
    if (q >= 0) {
        while (!(five >> 127)) five <<= 1;
        return {uint64_t(five >> 64), uint64_t(five)};
    }
    int bits = 0;
    while ((u128(1) << bits) < five) ++bits;
    u128 quotient = 0, remainder = 0;
    for (int i = bits + 127; i >= 0; --i) {  // 2^(bits+127) / 5^-q, rounded up
        remainder = remainder << 1 | (i == bits + 127);
        quotient <<= 1;
        if (remainder >= five) {
            remainder -= five;
            quotient |= 1;
        }
    }
    quotient += 1;
    return {uint64_t(quotient >> 64), uint64_t(quotient)};
}

struct Power5Table {
    Power5 of[kPower5Max - kPower5Min + 1];
};

constexpr Power5Table MakePower5Table() {
    Power5Table t{};
    for (int q = kPower5Min; q <= kPower5Max; ++q) t.of[q - kPower5Min] = MakePower5(q);
    return t;
}

constexpr Power5Table kPower5 = MakePower5Table();

// w * 10^q for w > 0; false when the result would be subnormal or infinite.
bool EiselLemire(uint64_t w, int q, double* out) {
    const int zeros = __builtin_clzll(w);
    w <<= zeros;
    const Power5& five = kPower5.of[q - kPower5Min];
    u128 product = u128(w) * five.hi;
    uint64_t hi = uint64_t(product >> 64), lo = uint64_t(product);
    if ((hi & 0x1FF) == 0x1FF) {
        uint64_t carry = uint64_t((u128(w) * five.lo) >> 64);
        lo += carry;
        if (carry > lo) ++hi;
    }
    const int upper = int(hi >> 63);
    const int shift = upper + 9;
    uint64_t mantissa = hi >> shift;
    int exponent = ((217706 * q) >> 16) + 63 + upper - zeros + 1023;
    if (exponent <= 0) return false;
    if (lo <= 1 && q >= -4 && q <= 23 && (mantissa & 3) == 1 && (mantissa << shift) == hi)
        mantissa &= ~uint64_t(1);  // exactly halfway: round to even
    mantissa += mantissa & 1;
    mantissa >>= 1;
    if (mantissa >= uint64_t(2) << 52) {
        mantissa = uint64_t(1) << 52;
        ++exponent;
    }
    if (exponent >= 0x7FF) return false;
    uint64_t bits = (mantissa & ~(uint64_t(1) << 52)) | uint64_t(exponent) << 52;
    memcpy(out, &bits, sizeof bits);
    return true;
}
#else
bool EiselLemire(uint64_t, int, double*) { return false; }
constexpr int kPower5Min = 0;
constexpr int kPower5Max = -1;
#endif

inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// atof of the first 63 bytes of a run. The usual shapes are converted here, correctly
// rounded like atof; more than 19 significant digits or a far exponent go to atof itself.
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
    const int q = scale + exponent;
    const bool plain = significant <= 19 && exponent > -kFarExponent && exponent < kFarExponent;
    double value = 0.0;
    if (plain && digits == 0) {
        value = 0.0;
    } else if (plain && digits <= (uint64_t(1) << 53) && q >= -22 && q <= 22) {
        static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        value = q < 0 ? double(digits) / kPowers[-q] : double(digits) * kPowers[q];
    } else if (!plain || q < kPower5Min || q > kPower5Max || !EiselLemire(digits, q, &value)) {
        char buffer[kNumberBytes + 1];
        memcpy(buffer, run, length);
        buffer[length] = '\0';
        return atof(buffer);
    }
    return negative ? -value : value;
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

const char* FindQuoteOrBackslash(const char* s, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - s >= 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        int found = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        if (found) return s + __builtin_ctz(found);
        s += 16;
    }
#endif
    while (s < end && *s != '"' && *s != '\\') ++s;
    return s;
}

char* parse_string_raw(Parser* p) {
    const char* start = Cursor(p) + 1;
    const char* end = p->text + p->len;
    const char* close = FindQuoteOrBackslash(start, end);
    const bool escaped = close < end && *close == '\\';
    while (close < end && *close == '\\') {
        close += close + 1 < end ? 2 : 1;  // a backslash that is the last byte stays itself
        close = FindQuoteOrBackslash(close, end);
    }
    MoveTo(p, close < end ? close + 1 : end);
    const size_t raw = static_cast<size_t>(close - start);
    char* out = static_cast<char*>(Allocate(p, raw + 1));
    if (!out) return const_cast<char*>(kEmpty);
    char* o = out;
    if (!escaped) {
        memcpy(out, start, raw);
        o += raw;
    } else {
        for (const char* s = start; s < close;) {
            char c = *s++;
            if (c == '\\' && s < close) c = Unescape(*s++);
            *o++ = c;
        }
    }
    *o = '\0';
    return out;
}

inline bool StartsWith(const Parser* p, const char* word, int32_t length) {
    return p->len - p->pos >= length && memcmp(Cursor(p), word, static_cast<size_t>(length)) == 0;
}

// Only the literal's own bytes are compared, so "nullify" is null with the cursor on the i.
ojson_value* ParseLiteralOrNumber(Parser* p) {
    if (StartsWith(p, "true", 4) || StartsWith(p, "false", 5)) {
        const bool yes = *Cursor(p) == 't';
        p->pos += yes ? 4 : 5;
        ojson_value* node = NewNode(p, OJSON_BOOL);
        node->boolean = yes;
        return node;
    }
    if (StartsWith(p, "null", 4)) {
        p->pos += 4;
        return NewNode(p, OJSON_NULL);
    }
    const char* run = Cursor(p);
    const char* e = run;
    while (kClass.of[static_cast<unsigned char>(*e)] == kNumberByte) ++e;
    MoveTo(p, e);
    ojson_value* node = NewNode(p, OJSON_NUMBER);
    node->number = ConvertNumber(run, static_cast<size_t>(e - run));
    return node;
}

void ReadItems(Parser* p) {
    for (;;) {
        SkipWhiteSpace(p);
        PushSlot(p, parse_value(p));
        if (AtEnd(p)) return;
        SkipWhiteSpace(p);
        if (*Cursor(p) != ',') break;
        ++p->pos;
        if (AtEnd(p)) return;
    }
    SkipWhiteSpace(p);
    if (*Cursor(p) == ']') ++p->pos;
}

ojson_value* ParseArray(Parser* p) {
    ++p->pos;
    ojson_value* node = NewNode(p, OJSON_ARRAY);
    const size_t first = p->slotCount;
    SkipWhiteSpace(p);
    if (*Cursor(p) == ']')
        ++p->pos;
    else if (!AtEnd(p))
        ReadItems(p);
    node->array.count = static_cast<int32_t>(p->slotCount - first);
    node->array.items = MoveSlots<ojson_value*>(p, first, 1, 0);
    p->slotCount = first;
    return node;
}

// Keys must be quoted: anything else where a key is due closes the object, so a
// trailing comma closes it cleanly while a second comma ends it unconsumed.
void ReadMembers(Parser* p) {
    for (;;) {
        SkipWhiteSpace(p);
        if (*Cursor(p) != '"') break;
        char* key = parse_string_raw(p);
        SkipWhiteSpace(p);
        if (*Cursor(p) == ':') ++p->pos;
        SkipWhiteSpace(p);
        ojson_value* value = parse_value(p);
        PushSlot(p, key);
        PushSlot(p, value);
        if (AtEnd(p)) return;
        SkipWhiteSpace(p);
        if (*Cursor(p) != ',') break;
        ++p->pos;
        if (AtEnd(p)) return;
    }
    SkipWhiteSpace(p);
    if (*Cursor(p) == '}') ++p->pos;
}

ojson_value* ParseObject(Parser* p) {
    ++p->pos;
    ojson_value* node = NewNode(p, OJSON_OBJECT);
    const size_t first = p->slotCount;
    SkipWhiteSpace(p);
    if (*Cursor(p) == '}')
        ++p->pos;
    else if (!AtEnd(p))
        ReadMembers(p);
    node->object.count = static_cast<int32_t>((p->slotCount - first) / 2);
    node->object.keys = MoveSlots<char*>(p, first, 2, 0);
    node->object.values = MoveSlots<ojson_value*>(p, first, 2, 1);
    p->slotCount = first;
    return node;
}

// A container deeper than kMaxDepth reads as null and leaves its bracket unconsumed,
// which ends every enclosing container as if the input stopped there.
ojson_value* parse_value(Parser* p) {
    SkipWhiteSpace(p);
    if (AtEnd(p)) return NewNode(p, OJSON_NULL);
    const char c = *Cursor(p);
    if (c == '"') {
        ojson_value* node = NewNode(p, OJSON_STRING);
        node->string = parse_string_raw(p);
        return node;
    }
    if (c != '[' && c != '{') return ParseLiteralOrNumber(p);
    if (p->depth == kMaxDepth) return NewNode(p, OJSON_NULL);
    ++p->depth;
    ojson_value* node = c == '[' ? ParseArray(p) : ParseObject(p);
    --p->depth;
    return node;
}

size_t FirstChunkBytes(size_t length) { return length + length / 2 + kMinChunkBytes; }

}  // namespace

// Also reports where the top-level value ended; the tests read the cursor through it.
ojson_value* ojson_parse_cursor(const char* text, int32_t* cursor) {
    if (!text) return nullptr;
    const size_t length = strlen(text);
    if (length == 0 || length > static_cast<size_t>(INT32_MAX)) return nullptr;
    Parser p{};
    p.text = text;
    p.len = static_cast<int32_t>(length);
    SkipWhiteSpace(&p);
    if (AtEnd(&p)) return nullptr;
    p.nextChunkBytes = FirstChunkBytes(length);
    p.slots = p.inlineSlots;
    p.slotCapacity = kInlineSlots;
    ojson_value* root = parse_value(&p);
    if (p.slots != p.inlineSlots) free(p.slots);
    if (cursor) *cursor = p.pos;
    if (p.failed) {
        FreeChunks(p.chunks);
        return nullptr;
    }
    p.chunks->root = root;
    return root;
}

ojson_value* ojson_parse(const char* text) { return ojson_parse_cursor(text, nullptr); }

void ojson_free(ojson_value* node) {
    if (!node) return;
    Chunk* first = reinterpret_cast<Chunk*>(reinterpret_cast<char*>(node) - sizeof(Chunk));
    if (first->root == node) FreeChunks(first);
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
