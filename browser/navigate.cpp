/*
 * Reads the address bar, has AddressForText choose the address and sends the web view there.
 */
#include "browser/navigate.h"

#include <windows.h>

#include "app/main_window.h"
#include "browser/address.h"
#include "browser/webview_host.h"

void NavigateToInput() {
    if (!g_webview) return;
    wchar_t text[kAddressTextUnits];
    int length = GetWindowTextW(g_addressBar, text, static_cast<int>(kAddressTextUnits));
    if (length <= 0) return;
    // The length excludes the terminator, so at most 2047 units are passed.
    std::wstring address = AddressForText({text, static_cast<size_t>(length)}, SearchPrefix());
    if (!address.empty()) NavigateWebView(address.c_str());
}
