#include "ads/ad_link.h"

// ASCII folding only: a locale's case mapping could turn other characters into these.
static bool StartsWithIgnoringCase(std::wstring_view text, std::wstring_view lowerPrefix) noexcept {
    if (text.size() < lowerPrefix.size()) return false;
    for (size_t i = 0; i < lowerPrefix.size(); i++) {
        wchar_t c = text[i];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

bool IsWebLink(std::wstring_view link) noexcept {
    return StartsWithIgnoringCase(link, L"http://") || StartsWithIgnoringCase(link, L"https://");
}
