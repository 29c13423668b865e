#include "ads/ad_link.h"

#include <gtest/gtest.h>

#include <iterator>

#include "tests/shared/failing_allocator.h"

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

// The check allocates nothing, so a click cannot fail it for want of memory.
TEST(AdLink, TheCheckNeedsNoMemory) {
    bool opened[std::size(kLinkCases)] = {};
    const long allocations = AllocationsOf(kEveryAllocation, [&] {
        for (size_t i = 0; i < std::size(kLinkCases); ++i)
            opened[i] = IsWebLink(kLinkCases[i].link);
    });
    EXPECT_EQ(allocations, 0);
    for (size_t i = 0; i < std::size(kLinkCases); ++i)
        EXPECT_EQ(opened[i], kLinkCases[i].opened) << kLinkCases[i].link;
}
