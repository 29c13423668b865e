#include "browser/address.h"

#include <exception>

#include "service/orvane_config.h"

namespace {

constexpr std::wstring_view kHttp = L"http://";
constexpr std::wstring_view kHttps = L"https://";

bool IsAsciiUpper(wchar_t c) {
    return c >= L'A' && c <= L'Z';
}

// Only ASCII letters fold: a scheme is ASCII, and "\u017F" (long s) is no "s".
wchar_t AsciiLower(wchar_t c) {
    return IsAsciiUpper(c) ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Schemes are case-insensitive, so "HTTP://" and "Https://" are as good as "http://".
bool StartsWithScheme(std::wstring_view text, std::wstring_view scheme) {
    if (text.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (AsciiLower(text[i]) != scheme[i]) return false;
    }
    return true;
}

bool LooksLikeHost(std::wstring_view text) {
    return text.find(L'.') != std::wstring_view::npos && text.find(L' ') == std::wstring_view::npos;
}

bool IsUnreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
           byte == '~';
}

void AppendEscapedByte(std::wstring& out, unsigned char byte) {
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    if (IsUnreserved(byte)) {
        out += static_cast<wchar_t>(byte);
        return;
    }
    out += L'%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

bool IsLowSurrogate(wchar_t c) {
    return static_cast<char32_t>(c) >= 0xDC00 && static_cast<char32_t>(c) <= 0xDFFF;
}

// The code point at text[*i], moving *i past it: UTF-16 on Windows, UTF-32 where wchar_t
// is 32 bits wide (the native tests). A surrogate without its partner is U+FFFD, as the
// platform's own conversion to UTF-8 gives it.
char32_t NextCodePoint(std::wstring_view text, size_t* i) {
    const char32_t c = static_cast<char32_t>(text[(*i)++]);
    if (c >= 0xD800 && c <= 0xDBFF && *i < text.size() && IsLowSurrogate(text[*i])) {
        const char32_t low = static_cast<char32_t>(text[(*i)++]);
        return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0xFFFD;
    return c;
}

void AppendEscapedCodePoint(std::wstring& out, char32_t c) {
    auto byte = [](char32_t bits) { return static_cast<unsigned char>(bits); };
    if (c < 0x80) {
        AppendEscapedByte(out, byte(c));
    } else if (c < 0x800) {
        AppendEscapedByte(out, byte(0xC0 | (c >> 6)));
        AppendEscapedByte(out, byte(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        AppendEscapedByte(out, byte(0xE0 | (c >> 12)));
        AppendEscapedByte(out, byte(0x80 | ((c >> 6) & 0x3F)));
        AppendEscapedByte(out, byte(0x80 | (c & 0x3F)));
    } else {
        AppendEscapedByte(out, byte(0xF0 | (c >> 18)));
        AppendEscapedByte(out, byte(0x80 | ((c >> 12) & 0x3F)));
        AppendEscapedByte(out, byte(0x80 | ((c >> 6) & 0x3F)));
        AppendEscapedByte(out, byte(0x80 | (c & 0x3F)));
    }
}

// The typed text in UTF-8 with every byte outside RFC 3986's unreserved set
// percent-encoded, so that the engine decodes exactly what was typed: "&", "#", "+", "%"
// and "?" would otherwise end or change the query. The result grows as needed, so a query
// of any length is sent whole.
std::wstring EscapeQuery(std::wstring_view text) {
    std::wstring escaped;
    escaped.reserve(text.size());
    for (size_t i = 0; i < text.size();) AppendEscapedCodePoint(escaped, NextCodePoint(text, &i));
    return escaped;
}

}  // namespace

std::wstring SearchPrefix() {
    return std::wstring(kHttps) + kSearchHost + L"/search?q=";
}

std::wstring AddressForText(std::wstring_view text, std::wstring_view searchPrefix) noexcept {
    text = text.substr(0, kAddressTextUnits - 1);
    if (text.empty()) return {};
    try {
        if (StartsWithScheme(text, kHttp) || StartsWithScheme(text, kHttps))
            return std::wstring(text);
        if (LooksLikeHost(text)) return std::wstring(kHttps) + std::wstring(text);
        return std::wstring(searchPrefix) + EscapeQuery(text);
    } catch (const std::exception&) {
        return {};  // out of memory: nothing is opened, as when the view refuses the address
    }
}
