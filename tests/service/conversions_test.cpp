// The text conversions against the platform's own UTF-8 conversion, run under Wine.
#include <string>

#include "service/text_conversions.h"
#include "tests/wine/check.h"

using std::string;
using std::wstring;

// UTF-16 code units as little-endian bytes, so that CHECK_EQ_BYTES can show them.
static string Units(const wstring& wide) {
    string bytes;
    for (wchar_t unit : wide) {
        // Low byte first, so U+20AC gives AC 20.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>((unit >> 8) & 0xFF);
    }
    return bytes;
}

// One pair of matching texts. Which side is the input depends on the loop in main that walks the
// table.
struct Conversion {
    const char* name;
    wstring wide;
    string utf8;
};

// Well-formed text converts both ways and back unchanged.
static const Conversion kRoundTrips[] = {
    {"empty", L"", ""},
    {"ASCII", L"Ad - Sale", "Ad - Sale"},
    {"two-byte", L"\u00E9", "\xC3\xA9"},
    {"three-byte", L"\u20AC", "\xE2\x82\xAC"},
    {"outside the BMP", L"a\xD83D\xDE00z", "a\xF0\x9F\x98\x80z"},
    {"zero inside", wstring(L"a\0b", 3), string("a\0b", 3)},
};

// An unpaired surrogate becomes U+FFFD, the bytes EF BF BD. Only this direction is checked,
// because converting those bytes back gives U+FFFD and not the surrogate.
static const Conversion kIllFormedWide[] = {
    {"lone high surrogate", L"a\xD800z", "a\xEF\xBF\xBDz"},
    {"lone low surrogate", L"\xDC00", "\xEF\xBF\xBD"},
    {"high surrogate at the end", L"x\xD83D", "x\xEF\xBF\xBD"},
};

// Here utf8 is the input and wide the expected result: each ill-formed byte gives one U+FFFD, and
// the text around it stays.
static const Conversion kIllFormedUtf8[] = {
    {"byte FF", L"\xFFFD", "\xFF"},
    {"stray continuation byte", L"a\xFFFDz", "a\x80z"},
    {"sequence cut at the end", L"a\xFFFD", "a\xC3"},
};

int main() {
    for (const Conversion& c : kRoundTrips) {
        CHECK_EQ_BYTES(WideToUtf8(c.wide), c.utf8, c.name);
        CHECK_EQ_BYTES(Units(Utf8ToWide(c.utf8)), Units(c.wide), c.name);
        // Feeds one conversion's own output to the other, so the pair is also checked together and
        // not just against the table.
        CHECK_EQ_BYTES(Units(Utf8ToWide(WideToUtf8(c.wide))), Units(c.wide), c.name);
    }
    for (const Conversion& c : kIllFormedWide) CHECK_EQ_BYTES(WideToUtf8(c.wide), c.utf8, c.name);
    for (const Conversion& c : kIllFormedUtf8)
        CHECK_EQ_BYTES(Units(Utf8ToWide(c.utf8)), Units(c.wide), c.name);
    return CheckSummary("service_conversions_test");
}
