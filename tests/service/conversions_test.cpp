// The text conversions against the platform's own UTF-8 conversion, run under Wine.
#include <cstdio>
#include <string>

#include "service/orvane_api.h"

using std::string;
using std::wstring;

static int g_failures = 0;

static string Hex(const string& bytes) {
    string out;
    char part[4];
    for (unsigned char c : bytes) {
        snprintf(part, sizeof part, "%02X ", c);
        out += part;
    }
    return out;
}

static string Hex(const wstring& units) {
    string out;
    char part[6];
    for (wchar_t c : units) {
        snprintf(part, sizeof part, "%04X ", static_cast<unsigned>(c));
        out += part;
    }
    return out;
}

template <typename T>
static void Expect(const char* name, const char* direction, const T& got, const T& want) {
    if (got == want) return;
    g_failures++;
    printf("FAIL %s (%s): got [%s] want [%s]\n", name, direction, Hex(got).c_str(),
           Hex(want).c_str());
}

struct RoundTrip {
    const char* name;
    wstring wide;
    string utf8;
};

// Well-formed text converts both ways and back unchanged.
static const RoundTrip kRoundTrips[] = {
    {"empty", L"", ""},
    {"ASCII", L"Ad - Sale", "Ad - Sale"},
    {"two-byte", L"\u00E9", "\xC3\xA9"},
    {"three-byte", L"\u20AC", "\xE2\x82\xAC"},
    {"outside the BMP", L"a\xD83D\xDE00z", "a\xF0\x9F\x98\x80z"},
    {"zero inside", wstring(L"a\0b", 3), string("a\0b", 3)},
};

struct OneWay {
    const char* name;
    wstring wide;
    string utf8;
};

static const OneWay kIllFormedWide[] = {
    {"lone high surrogate", L"a\xD800z", "a\xEF\xBF\xBDz"},
    {"lone low surrogate", L"\xDC00", "\xEF\xBF\xBD"},
    {"high surrogate at the end", L"x\xD83D", "x\xEF\xBF\xBD"},
};

static const OneWay kIllFormedUtf8[] = {
    {"byte FF", L"\xFFFD", "\xFF"},
    {"stray continuation byte", L"a\xFFFDz", "a\x80z"},
    {"sequence cut at the end", L"a\xFFFD", "a\xC3"},
};

int main() {
    for (const RoundTrip& c : kRoundTrips) {
        Expect(c.name, "to UTF-8", WideToUtf8(c.wide), c.utf8);
        Expect(c.name, "to UTF-16", Utf8ToWide(c.utf8), c.wide);
        Expect(c.name, "back to UTF-16", Utf8ToWide(WideToUtf8(c.wide)), c.wide);
    }
    for (const OneWay& c : kIllFormedWide) Expect(c.name, "to UTF-8", WideToUtf8(c.wide), c.utf8);
    for (const OneWay& c : kIllFormedUtf8) Expect(c.name, "to UTF-16", Utf8ToWide(c.utf8), c.wide);
    printf("%d failure(s)\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
