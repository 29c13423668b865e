#include "browser/address.h"

#include <exception>

#include "service/orvane_config.h"

namespace {

constexpr std::wstring_view kHttp = L"http://";
constexpr std::wstring_view kHttps = L"https://";
constexpr std::wstring_view kEscapedSpace = L"%20";

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool LooksLikeHost(std::wstring_view text) {
    return text.find(L'.') != std::wstring_view::npos && text.find(L' ') == std::wstring_view::npos;
}

// Spaces, and only U+0020, become %20; everything else goes into the query as typed. The
// result grows as needed, so a query with any number of spaces is sent whole.
std::wstring EscapeSpaces(std::wstring_view text) {
    std::wstring escaped;
    escaped.reserve(text.size());
    for (wchar_t c : text) {
        if (c == L' ')
            escaped += kEscapedSpace;
        else
            escaped += c;
    }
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
        if (StartsWith(text, kHttp) || StartsWith(text, kHttps)) return std::wstring(text);
        if (LooksLikeHost(text)) return std::wstring(kHttps) + std::wstring(text);
        return std::wstring(searchPrefix) + EscapeSpaces(text);
    } catch (const std::exception&) {
        return {};  // out of memory: nothing is opened, as when the view refuses the address
    }
}
