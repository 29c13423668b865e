// Makes the Nth allocation of a parse fail, for every N that the parse reaches: the
// parse must then give no tree and hold on to nothing. The reader's own calls to the
// C allocator are wrapped at link time (-Wl,--wrap), so the reader carries no hook.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "json/orvane_json.h"
#include "tests/json/render.h"
#include "tests/json/test_data.h"

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
}

namespace {

bool g_armed = false;
long g_calls = 0;   // allocations attempted while armed
long g_failAt = 0;  // 1-based; 0 never fails
long g_live = 0;    // blocks obtained and not yet released while armed

bool FailThisOne() {
    return g_armed && ++g_calls == g_failAt;
}

}  // namespace

extern "C" {
void* __wrap_malloc(size_t size) {
    if (FailThisOne()) return nullptr;
    void* block = __real_malloc(size);
    g_live += g_armed && block;
    return block;
}
void* __wrap_calloc(size_t count, size_t size) {
    if (FailThisOne()) return nullptr;
    void* block = __real_calloc(count, size);
    g_live += g_armed && block;
    return block;
}
void* __wrap_realloc(void* block, size_t size) {
    if (FailThisOne()) return nullptr;
    void* moved = __real_realloc(block, size);
    g_live += g_armed && moved && !block;
    return moved;
}
void __wrap_free(void* block) {
    g_live -= g_armed && block;
    __real_free(block);
}
}

namespace {

ojson_value* ParseFailingAt(const std::string& text, long failAt) {
    g_calls = 0;
    g_failAt = failAt;
    g_armed = true;
    ojson_value* root = ojson_parse(text.c_str());
    g_armed = false;
    return root;
}

std::string Document(const std::string& name) {
    return ReadTestData(std::filesystem::path(ORVANE_JSON_BENCH_DATA) / name);
}

TEST(JsonReaderAllocation, EveryFailedAllocationGivesNoTreeAndLeaksNothing) {
    std::string wide = "[";
    for (int i = 0; i < 5000; ++i) wide += "{\"k\":[" + std::to_string(i) + "]},";
    std::string longString = "[\"" + std::string(300000, 'x') + "\",\"" + std::string(9000, 'y');
    std::string deep(5000, '[');
    const std::vector<std::string> inputs = {
        "7",
        "\"abc\"",
        "[1,2,3]",
        R"({"a":{"b":[true,null,"c"]}})",
        wide,
        longString,
        deep,
        Document("twitter.json"),
        Document("canada.json"),
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.substr(0, 30));
        g_live = 0;
        ojson_value* whole = ParseFailingAt(input, 0);
        const long allocations = g_calls;
        ASSERT_NE(whole, nullptr);
        ASSERT_GT(allocations, 0);
        const std::string expected = Render(whole);
        g_armed = true;
        ojson_free(whole);
        g_armed = false;
        EXPECT_EQ(g_live, 0);
        for (long failAt = 1; failAt <= allocations; ++failAt) {
            SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " +
                         std::to_string(allocations) + " fails");
            g_live = 0;
            EXPECT_EQ(ParseFailingAt(input, failAt), nullptr);
            EXPECT_EQ(g_live, 0);
        }
        ojson_value* again = ParseFailingAt(input, allocations + 1);
        EXPECT_EQ(Render(again), expected);
        ojson_free(again);
    }
}

}  // namespace
