#pragma once
// Build-time settings. The build passes the ORVANE_ values as definitions (cmake/orvane.cmake),
// the version from the project's CMakeLists.txt; nothing is configured at run time.
#include <string>

#if !defined(ORVANE_SERVICE_HOST) || !defined(ORVANE_SERVICE_PORT) || \
    !defined(ORVANE_SEARCH_HOST) || !defined(ORVANE_VERSION)
#error "link the target against orvane_config"
#endif

inline constexpr wchar_t kServiceHost[] = L"" ORVANE_SERVICE_HOST;
inline constexpr char kServiceHostUtf8[] = ORVANE_SERVICE_HOST;
inline constexpr unsigned short kServicePort = ORVANE_SERVICE_PORT;
inline constexpr wchar_t kSearchHost[] = L"" ORVANE_SEARCH_HOST;

inline constexpr wchar_t kProductName[] = L"OrvaneBrowser";
inline constexpr wchar_t kProductVersion[] = L"" ORVANE_VERSION;
inline constexpr wchar_t kUserAgent[] = L"OrvaneBrowser/1.0";
inline constexpr wchar_t kMakerNotice[] = L"\u00A9 2026 Orvane Software. All rights reserved.";

// "https://" + host + path. A development build that talks to a local service on
// another port carries the port in the address, or the page would not be found.
inline std::wstring ServicePageUrl(const wchar_t* path) {
    std::wstring url = L"https://";
    url += kServiceHost;
    if (kServicePort != 443) url += L":" + std::to_wstring(kServicePort);
    return url + path;
}

inline std::wstring HomePageUrl() { return std::wstring(L"https://") + kSearchHost; }
