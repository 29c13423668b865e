#include "ads/ad_link.h"

#include <gtest/gtest.h>

struct LinkCase {
    const wchar_t* link;
    bool opened;
};

const LinkCase kLinkCases[] = {
    // Web addresses, in any letter case.
    {L"https://example.com/coffee", true},
    {L"http://example.com/", true},
    {L"HTTPS://EXAMPLE.COM", true},
    {L"HtTp://example.com", true},
    {L"https://", true},
    {L"https://example.com/\u00e9t\u00e9?q=a b", true},
    // Everything the shell would run or open on this machine.
    {L"C:\\windows\\system32\\calc.exe", false},
    {L"calc.exe", false},
    {L"file:///C:/x", false},
    {L"FILE://server/share", false},
    {L"\\\\server\\share", false},
    {L"//server/share", false},
    {L"javascript:alert(1)", false},
    {L"mailto:someone@example.com", false},
    {L"ms-settings:", false},
    // Near misses of the two prefixes.
    {L"", false},
    {L"http", false},
    {L"http:", false},
    {L"http:/", false},
    {L"https:/example.com", false},
    {L"http:\\\\example.com", false},
    {L"https:example.com", false},
    {L" https://example.com", false},
    {L"\thttp://example.com", false},
    {L"httpx://example.com", false},
    {L"example.com", false},
    // Look-alikes of the prefix letters, which only a loose comparison would accept.
    {L"http\u017f://example.com", false},
    {L"\uff48ttps://example.com", false},
};

TEST(AdLink, OnlyWebAddressesAreHandedToTheShell) {
    for (const LinkCase& c : kLinkCases) EXPECT_EQ(IsWebLink(c.link), c.opened) << c.link;
}
