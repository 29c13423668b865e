// Makes the Nth allocation of a parse fail, alone or with every one after it, for every N
// that the parse reaches, and can refuse any request above a size: the parse must then give
// the right tree or none, and hold on to nothing. The reader's own calls to the C allocator
// are wrapped at link time (-Wl,--wrap), so the reader carries no hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "json/orvane_json.h"
#include "tests/json/long_text.h"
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
long g_calls = 0;          // allocations attempted while armed
long g_failAt = 0;         // 1-based; 0 never fails
bool g_failOn = false;     // every allocation after g_failAt fails as well
size_t g_limit = 0;        // larger requests fail; 0 for no limit
size_t g_largest = 0;      // the largest request while armed, granted or not
size_t g_mallocBytes = 0;  // asked of malloc while armed, granted or not: the reader's chunks
long g_refused = 0;        // requests that failed while armed
long g_live = 0;           // blocks obtained and not yet released while armed

bool Refuse(size_t size) {
    if (!g_armed) return false;
    g_largest = std::max(g_largest, size);
    ++g_calls;
    const bool refused = g_calls == g_failAt || (g_failOn && g_failAt && g_calls > g_failAt) ||
                         (g_limit && size > g_limit);
    g_refused += refused;
    return refused;
}

}  // namespace

extern "C" {
void* __wrap_malloc(size_t size) {
    g_mallocBytes += g_armed ? size : 0;
    if (Refuse(size)) return nullptr;
    void* block = __real_malloc(size);
    g_live += g_armed && block;
    return block;
}
void* __wrap_calloc(size_t count, size_t size) {
    if (Refuse(count * size)) return nullptr;
    void* block = __real_calloc(count, size);
    g_live += g_armed && block;
    return block;
}
void* __wrap_realloc(void* block, size_t size) {
    if (Refuse(size)) return nullptr;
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

struct Refusals {
    long failAt = 0;
    bool failOn = false;
    size_t limit = 0;
};

// Starts the counts afresh; g_live counts on until Release.
ojson_value* ParseRefusing(const char* text, Refusals refusals) {
    g_calls = 0;
    g_failAt = refusals.failAt;
    g_failOn = refusals.failOn;
    g_limit = refusals.limit;
    g_largest = 0;
    g_mallocBytes = 0;
    g_refused = 0;
    g_live = 0;
    g_armed = true;
    ojson_value* root = ojson_parse(text);
    g_armed = false;
    return root;
}

ojson_value* ParseRefusing(const std::string& text, Refusals refusals) {
    return ParseRefusing(text.c_str(), refusals);
}

ojson_value* ParseFailingAt(const std::string& text, long failAt) {
    return ParseRefusing(text, {failAt, false, 0});
}

// Frees the tree with the counts on: afterwards g_live is what the parse still holds.
void Release(ojson_value* root) {
    g_armed = true;
    ojson_free(root);
    g_armed = false;
}

// Compares two renders, showing only where they part: some trees here are megabytes long.
testing::AssertionResult SameTree(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    const size_t at = static_cast<size_t>(
        std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin())
            .first -
        got.begin());
    const size_t from = at < 20 ? 0 : at - 20;
    return testing::AssertionFailure()
           << "the trees part at byte " << at << " (got " << got.size() << " bytes, want "
           << want.size() << "): got ..." << got.substr(from, 60) << "..., want ..."
           << want.substr(from, 60) << "...";
}

std::string Document(const std::string& name) {
    return ReadTestData(std::filesystem::path(ORVANE_JSON_BENCH_DATA) / name);
}

TEST(JsonReaderAllocation, FailedAllocationsGiveTheRightTreeOrNoneAndLeakNothing) {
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
        ojson_value* whole = ParseFailingAt(input, 0);
        const long allocations = g_calls;
        ASSERT_NE(whole, nullptr);
        ASSERT_GT(allocations, 0);
        const std::string expected = Render(whole);
        Release(whole);
        EXPECT_EQ(g_live, 0);
        long trees = 0;
        for (long failAt = 1; failAt <= allocations; ++failAt) {
            SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " +
                         std::to_string(allocations) + " fails");
            // A refused chunk is asked for again smaller, which then succeeds.
            ojson_value* root = ParseFailingAt(input, failAt);
            if (root) {
                EXPECT_EQ(Render(root), expected);
                ++trees;
            }
            Release(root);
            EXPECT_EQ(g_live, 0);
            SCOPED_TRACE("and so does every one after it");
            EXPECT_EQ(ParseRefusing(input, {failAt, true, 0}), nullptr);
            EXPECT_EQ(g_live, 0);
        }
        EXPECT_GT(trees, 0) << "not even the first chunk was asked for again";
        ojson_value* again = ParseFailingAt(input, allocations + 1);
        EXPECT_EQ(Render(again), expected);
        ojson_free(again);
    }
}

// A chunk was sized on the tree per input byte so far times the input left, so a dense start
// made the reader ask for tens of times the input, and refused, read a valid document as null.
TEST(JsonReaderAllocation, RegressionDenseStartMadeTheReaderAskForTensOfTimesTheInput) {
    constexpr size_t kLongTail = size_t(8) << 20;
    constexpr size_t kMostPerInputByte = 2;  // no request may be larger, relative to the input
    std::string numbers = "{\"ads\":[1";
    for (int i = 1; i < 40000; ++i) numbers += ",1";
    numbers += "],\"description\":\"" + std::string(kLongTail, 'x') + "\"}";
    std::string zeros = "[0";
    for (int i = 0; i < 65536; ++i) zeros += ",0";
    const struct {
        const char* shape;
        std::string input;
        std::string tree;
    } cases[] = {
        {"many small numbers, then one long string", numbers, numbers},
        {"a run of commas, then a long run of white space",
         "[" + std::string(65536, ',') + std::string(kLongTail, ' ') + "]", zeros + "]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const size_t limit = kMostPerInputByte * c.input.size();
        ojson_value* root = ParseRefusing(c.input, {0, false, limit});
        EXPECT_TRUE(SameTree(Render(root), c.tree));
        EXPECT_LE(g_largest, limit);
        Release(root);
        EXPECT_EQ(g_live, 0);
    }
}

// A chunk was at least half of all chunks before it, however little input was left: at the end
// of a dense document, where the long array closes, the reader asked for a fifth more than the
// whole tree. The tree of "[0,0,...,0]" is one node per number and one item pointer.
TEST(JsonReaderAllocation, RegressionDenseDocumentAskedForMuchMoreThanItsTreeWhereItEnded) {
    constexpr size_t kNumbers = 2000000;
    std::string numbers = "[0";
    for (size_t i = 1; i < kNumbers; ++i) numbers += ",0";
    numbers += "]";
    const size_t tree = (kNumbers + 1) * sizeof(ojson_value) + kNumbers * sizeof(void*);
    ojson_value* root = ParseRefusing(numbers, {});
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->array.count, static_cast<int32_t>(kNumbers));
    EXPECT_LE(g_mallocBytes, tree + tree / 8) << "the tree needs " << tree << " bytes";
    Release(root);
    EXPECT_EQ(g_live, 0);
}

// Where nothing above a limit can be had, a refused chunk is asked for again at half its size,
// down to what the value at hand needs: the parse succeeds as long as every single value fits.
// Later chunks stay at the size that was had, so the tree still takes few, large blocks; once
// every value after a refusal took a refused request and a block of its own: 68,530
// allocations for twitter.json, whose tree fits in a few dozen blocks under the limit.
TEST(JsonReaderAllocation, RefusedChunkIsAskedForAgainSmallerAndLaterChunksStayThatSize) {
    constexpr size_t kLimit = 64 * 1024;
    constexpr long kFewAllocations = 200;
    const std::string twitter = Document("twitter.json");
    ojson_value* whole = ojson_parse(twitter.c_str());
    const std::string expected = Render(whole);
    ojson_free(whole);
    const struct {
        const char* what;
        std::string input;
        std::string tree;
    } cases[] = {
        {"a document of many values", twitter, expected},
        {"one string longer than the limit", "[\"" + std::string(kLimit, 'x') + "\"]", "(no tree)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ojson_value* root = ParseRefusing(c.input, {0, false, kLimit});
        EXPECT_GT(g_refused, 0);
        EXPECT_LE(g_calls, kFewAllocations);
        EXPECT_TRUE(SameTree(Render(root), c.tree));
        Release(root);
        EXPECT_EQ(g_live, 0);
    }
}

// The next chunk's size was reckoned from the cursor plus one in 32 bits, which overflowed
// when a chunk was needed after the last byte of the longest input. Refusing all but the
// smallest chunks makes the number there need one.
TEST(JsonReaderAllocation, RegressionChunkNeededAtTheLongestInputsLastByteOverflowedTheCursor) {
    constexpr size_t kRoomForAboutOneNode = 64;
    LongText text(INT32_MAX, "[", "7");
    ojson_value* root = ParseRefusing(text.text(), {0, false, kRoomForAboutOneNode});
    EXPECT_EQ(Render(root), "[7]");
    Release(root);
    EXPECT_EQ(g_live, 0);
}

}  // namespace
