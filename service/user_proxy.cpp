#include "service/user_proxy.h"

#include <winhttp.h>

#include "service/orvane_config.h"

static void FreeText(LPWSTR text) {
    if (text) GlobalFree(text);
}

static void FreeAll(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config, WINHTTP_PROXY_INFO* info) {
    FreeText(info->lpszProxy);
    FreeText(info->lpszProxyBypass);
    FreeText(config->lpszAutoConfigUrl);
    FreeText(config->lpszProxy);
    FreeText(config->lpszProxyBypass);
}

// Automatic detection and a configuration script need a session of their own, opened
// without a proxy: the one the request opens takes the proxy they give (Wine ignores a
// proxy set on a handle later, WINHTTP_OPTION_PROXY).
static bool ScriptedProxy(const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config, const wchar_t* url,
                          DWORD waitMs, WINHTTP_PROXY_INFO* info) {
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    if (config.fAutoDetect) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (config.lpszAutoConfigUrl) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
    }
    if (!options.dwFlags) return false;
    HINTERNET lookup = WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0);
    if (!lookup) return false;
    const int wait = static_cast<int>(waitMs);
    WinHttpSetTimeouts(lookup, wait, wait, wait, wait);
    // As Microsoft advises: without the user's logon first, and with it only where the
    // script's server asks for one.
    bool found = WinHttpGetProxyForUrl(lookup, url, &options, info);
    if (!found && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
        options.fAutoLogonIfChallenged = TRUE;
        found = WinHttpGetProxyForUrl(lookup, url, &options, info);
    }
    WinHttpCloseHandle(lookup);
    return found;
}

static void Choose(ProxyChoice* choice, DWORD accessType, LPCWSTR proxy, LPCWSTR bypass) {
    if (accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !proxy) return;
    choice->accessType = accessType;
    if (proxy) choice->proxy = proxy;
    if (bypass) choice->bypass = bypass;
}

// A script or detection that fails (no script, no WPAD server) leaves the proxy typed in,
// as the user's browser does.
ProxyChoice UserProxyFor(const wchar_t* url, DWORD waitMs) {
    ProxyChoice choice = {WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, {}, {}};
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return choice;
    WINHTTP_PROXY_INFO info = {};
    try {
        if (ScriptedProxy(config, url, waitMs, &info))
            Choose(&choice, info.dwAccessType, info.lpszProxy, info.lpszProxyBypass);
        else if (config.lpszProxy)
            Choose(&choice, WINHTTP_ACCESS_TYPE_NAMED_PROXY, config.lpszProxy,
                   config.lpszProxyBypass);
    } catch (...) {
        FreeAll(&config, &info);
        throw;
    }
    FreeAll(&config, &info);
    return choice;
}
