#include "browser/address.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/shared/failing_allocator.h"

namespace {

const std::wstring kSearch = L"https://search.test/search?q=";

struct Case {
    const char* name;
    std::wstring text;
    std::wstring address;  // empty: nothing is opened
};

std::wstring Repeat(wchar_t c, size_t n) {
    return std::wstring(n, c);
}

std::wstring Repeat(const std::wstring& s, size_t n) {
    std::wstring out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// 3000 units, a dot among the first 2047 and a space only after them: the cut decides
// that this is a host name and not a search.
std::wstring LongHostWithLateSpace() {
    std::wstring text = L"a." + Repeat(L'b', 2100) + L" c";
    text += Repeat(L'd', 3000 - text.size());
    return text;
}

// 1500 spaces escape to 4500 units, more than a 4096-unit buffer holds.
std::wstring ManySpaces() {
    return L"x" + Repeat(L' ', 1500) + L"y";
}

const Case kCases[] = {
    {"empty", L"", L""},
    {"http_as_typed", L"http://a.b/c", L"http://a.b/c"},
    {"https_keeps_space", L"https://a.b/c d", L"https://a.b/c d"},
    {"host", L"a.b", L"https://a.b"},
    {"host_with_path_and_query", L"a.b/c?d=e", L"https://a.b/c?d=e"},
    {"address_with_port", L"10.0.0.1:80", L"https://10.0.0.1:80"},
    {"no_dot_is_search", L"localhost", kSearch + L"localhost"},
    {"words", L"hello world", kSearch + L"hello%20world"},
    {"dot_and_space", L"a.b c", kSearch + L"a.b%20c"},
    {"leading_space_not_trimmed", L" a.b", kSearch + L"%20a.b"},
    {"single_dot", L".", L"https://."},
    {"only_u0020_is_a_space", L"a.b\tc\u00A0d", L"https://a.b\tc\u00A0d"},
    // A scheme in any ASCII case is a scheme; only ASCII letters fold.
    {"scheme_in_capitals", L"HTTP://a.b", L"HTTP://a.b"},
    {"capital_scheme", L"HTTP://example.com/a", L"HTTP://example.com/a"},
    {"mixed_case_scheme_keeps_space", L"Https://a.b/c d", L"Https://a.b/c d"},
    {"long_s_is_no_scheme_letter", L"http\u017F://a.b", L"https://http\u017F://a.b"},
    {"other_scheme", L"ftp://a.b", L"https://ftp://a.b"},
    {"capital_other_scheme", L"FTP://a.b", L"https://FTP://a.b"},
    // The query is the typed text in UTF-8, each byte outside the unreserved set encoded.
    {"plus_signs", L"c++", kSearch + L"c%2B%2B"},
    {"ampersand", L"q&a", kSearch + L"q%26a"},
    {"ampersand_in_a_name", L"AT&T", kSearch + L"AT%26T"},
    {"hash_is_no_fragment", L"#1", kSearch + L"%231"},
    {"percent", L"100%", kSearch + L"100%25"},
    {"question_mark", L"why?", kSearch + L"why%3F"},
    {"other_characters_escaped", L"100% #1 + ?\u00E9",
     kSearch + L"100%25%20%231%20%2B%20%3F%C3%A9"},
    {"unreserved_as_typed", L"Az-09_.~ x", kSearch + L"Az-09_.~%20x"},
    {"other_reserved_and_controls", L"/:@!$'()*,;=[] \"<>\\^`{|}\t\x7F",
     kSearch + L"%2F%3A%40%21%24%27%28%29%2A%2C%3B%3D%5B%5D%20%22%3C%3E%5C%5E%60%7B%7C%7D%09%7F"},
    {"two_and_three_byte_letters", L"caf\u00E9 \u20AC", kSearch + L"caf%C3%A9%20%E2%82%AC"},
    {"no_break_space", L"a\u00A0b", kSearch + L"a%C2%A0b"},
    {"code_point_beyond_the_bmp", L"\U0001F511", kSearch + L"%F0%9F%94%91"},
    {"surrogate_pair", std::wstring{wchar_t(0xD83D), wchar_t(0xDD11)}, kSearch + L"%F0%9F%94%91"},
    {"lone_surrogates_become_replacement", std::wstring{wchar_t(0xDD11), L'x', wchar_t(0xD83D)},
     kSearch + L"%EF%BF%BDx%EF%BF%BD"},
    {"long_text_cut_to_2047", Repeat(L'x', 3000), kSearch + Repeat(L'x', 2047)},
    {"cut_before_classifying", LongHostWithLateSpace(),
     L"https://" + LongHostWithLateSpace().substr(0, 2047)},
    {"more_than_1024_spaces_sent_whole", ManySpaces(),
     kSearch + L"x" + Repeat(L"%20", 1500) + L"y"},
};

class AddressForTextTest : public testing::TestWithParam<Case> {};

TEST_P(AddressForTextTest, OpensTheExpectedAddress) {
    const Case& c = GetParam();
    EXPECT_EQ(AddressForText(c.text, kSearch), c.address);
}

INSTANTIATE_TEST_SUITE_P(Examples, AddressForTextTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Memory runs out at each allocation of the choice in turn: nothing is opened, never a part
// of an address.
TEST(AddressForTextOutOfMemory, NothingIsOpened) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::wstring whole;
        const long allocations = AllocationsOf(0, [&] { whole = AddressForText(c.text, kSearch); });
        ASSERT_EQ(whole, c.address);
        for (long failAt = 1; failAt <= allocations; ++failAt) {
            std::wstring address = L"not chosen";
            AllocationsOf(failAt, [&] { address = AddressForText(c.text, kSearch); });
            EXPECT_EQ(address, L"") << "allocation " << failAt;
        }
    }
}

}  // namespace
