#pragma once
// Which proxy a request to the service goes through: the one the current user's Internet
// settings give for its address (automatic detection, a configuration script or a proxy
// server typed in), or, where they give none, the machine-wide WinHTTP setting.
#include <windows.h>

#include <string>

struct ProxyChoice {
    DWORD accessType;    // a WINHTTP_ACCESS_TYPE_ value for WinHttpOpen
    std::wstring proxy;  // for WINHTTP_ACCESS_TYPE_NAMED_PROXY
    std::wstring bypass;
};

// Takes at most about waitMs where a configuration script must be fetched. Out of memory
// goes on up.
ProxyChoice UserProxyFor(const wchar_t* url, DWORD waitMs);
