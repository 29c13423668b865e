// Makes the Nth allocation of a parse fail, alone or with every one after it, for every N
// that the parse reaches, and can refuse any request above a size: the parse must then give
// the right tree or none, and hold on to nothing but the chunks kept for the next parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "json/orvane_json.h"
#include "tests/json/long_text.h"
#include "tests/json/render.h"
#include "tests/json/test_data.h"
#include "tests/shared/failing_allocator.h"

// Frees the chunks the reader keeps for the next parse.
void ojson_release_kept();

namespace {

struct Parse {
    ojson_value* root = nullptr;
    AllocationCounts counts;
};

// Each parse starts with nothing kept from the one before, so that it asks for every chunk.
Parse ParseRefusing(const char* text, const Refusals& refusals) {
    ojson_release_kept();
    Parse parse;
    parse.counts = CountAllocations(refusals, [&] { parse.root = ojson_parse(text); });
    return parse;
}

Parse ParseRefusing(const std::string& text, const Refusals& refusals) {
    return ParseRefusing(text.c_str(), refusals);
}

struct TreeCase {
    const char* what;
    std::string input;
    std::string tree;  // as rendered; "(no tree)" for none
};

// The blocks the parse still holds once its tree and the chunks kept from it are freed.
long HeldAfterRelease(const Parse& parse) {
    return parse.counts.live + CountAllocations({}, [&] {
                                   ojson_free(parse.root);
                                   ojson_release_kept();
                               }).live;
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

// Most parses in the program start warm, in the chunks that the tree freed last left behind:
// that tree is of the same text here, freed just before the parse. The chunks it left count as
// the parse's own in `live`, so that a parse that lost one shows it as one held.
Parse WarmParseRefusing(const std::string& text, const Refusals& refusals) {
    const Parse last = ParseRefusing(text, {});
    const long kept = last.counts.live + CountAllocations({}, [&] { ojson_free(last.root); }).live;
    Parse parse;
    parse.counts = CountAllocations(refusals, [&] { parse.root = ojson_parse(text.c_str()); });
    parse.counts.live += kept;
    return parse;
}

using ParseStart = Parse (*)(const std::string& text, const Refusals& refusals);

std::vector<std::string> DocumentsToRefuse() {
    std::string wide = "[";
    for (int i = 0; i < 5000; ++i) wide += "{\"k\":[" + std::to_string(i) + "]},";
    std::string longString = "[\"" + std::string(300000, 'x') + "\",\"" + std::string(9000, 'y');
    std::string deep(5000, '[');
    return {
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
}

// Refuses each allocation that a parse from `start` asks for in turn, alone and with every
// one after it. `retried`: a refused allocation can be asked for again smaller, as a new chunk
// is; a warm parse may ask for none but the containers' slots, which are not.
void RefuseEachAllocation(ParseStart start, bool retried) {
    for (const std::string& input : DocumentsToRefuse()) {
        SCOPED_TRACE(input.substr(0, 30));
        const Parse whole = start(input, {});
        const long allocations = whole.counts.calls;
        ASSERT_NE(whole.root, nullptr);
        if (retried) {
            ASSERT_GT(allocations, 0);
        }
        const std::string expected = Render(whole.root);
        EXPECT_EQ(HeldAfterRelease(whole), 0);
        long trees = 0;
        for (long failAt = 1; failAt <= allocations; ++failAt) {
            SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " +
                         std::to_string(allocations) + " fails");
            // A refused chunk is asked for again smaller, which then succeeds.
            const Parse one = start(input, {failAt, false, 0});
            if (one.root) {
                EXPECT_EQ(Render(one.root), expected);
                ++trees;
            }
            EXPECT_EQ(HeldAfterRelease(one), 0);
            SCOPED_TRACE("and so does every one after it");
            const Parse onward = start(input, {failAt, true, 0});
            EXPECT_EQ(onward.root, nullptr);
            EXPECT_EQ(onward.counts.live, 0);
        }
        if (retried) {
            EXPECT_GT(trees, 0) << "not even the first chunk was asked for again";
        }
        const Parse again = start(input, {allocations + 1, false, 0});
        EXPECT_EQ(Render(again.root), expected);
        EXPECT_EQ(HeldAfterRelease(again), 0);
    }
}

TEST(JsonReaderAllocation, FailedAllocationsGiveTheRightTreeOrNoneAndLeakNothing) {
    RefuseEachAllocation([](const std::string& text,
                            const Refusals& refusals) { return ParseRefusing(text, refusals); },
                         true);
}

TEST(JsonReaderAllocation, FailedAllocationsOfAWarmParseGiveTheRightTreeOrNoneAndLeakNothing) {
    RefuseEachAllocation(WarmParseRefusing, false);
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
    const TreeCase cases[] = {
        {"many small numbers, then one long string", numbers, numbers},
        {"a run of commas, then a long run of white space",
         "[" + std::string(65536, ',') + std::string(kLongTail, ' ') + "]", zeros + "]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t limit = kMostPerInputByte * c.input.size();
        const Parse parse = ParseRefusing(c.input, {0, false, limit});
        EXPECT_TRUE(SameTree(Render(parse.root), c.tree));
        EXPECT_LE(parse.counts.largest, limit);
        EXPECT_EQ(HeldAfterRelease(parse), 0);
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
    const Parse parse = ParseRefusing(numbers, {});
    ASSERT_NE(parse.root, nullptr);
    EXPECT_EQ(parse.root->array.count, static_cast<int32_t>(kNumbers));
    EXPECT_LE(parse.counts.mallocBytes, tree + tree / 8) << "the tree needs " << tree << " bytes";
    EXPECT_EQ(HeldAfterRelease(parse), 0);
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
    const TreeCase cases[] = {
        {"a document of many values", twitter, expected},
        {"one string longer than the limit", "[\"" + std::string(kLimit, 'x') + "\"]", "(no tree)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Parse parse = ParseRefusing(c.input, {0, false, kLimit});
        EXPECT_GT(parse.counts.refused, 0);
        EXPECT_LE(parse.counts.calls, kFewAllocations);
        EXPECT_TRUE(SameTree(Render(parse.root), c.tree));
        EXPECT_EQ(HeldAfterRelease(parse), 0);
    }
}

// The next chunk's size was reckoned from the cursor plus one in 32 bits, which overflowed
// when a chunk was needed after the last byte of the longest input. Refusing all but the
// smallest chunks makes the number there need one.
TEST(JsonReaderAllocation, RegressionChunkNeededAtTheLongestInputsLastByteOverflowedTheCursor) {
    constexpr size_t kRoomForAboutOneNode = 64;
    LongText text(INT32_MAX, "[", "7");
    const Parse parse = ParseRefusing(text.text(), {0, false, kRoomForAboutOneNode});
    EXPECT_EQ(Render(parse.root), "[7]");
    EXPECT_EQ(HeldAfterRelease(parse), 0);
}

// A freed tree's chunks serve the next parse, as far as 8 MiB of them: the heap gives large
// blocks back to the system, and the next parse then faulted every page of its tree in afresh.
TEST(JsonReaderAllocation, NextParseBuildsInTheChunksOfTheTreeFreedLastUpToTheirBound) {
    constexpr size_t kKeptMax = size_t(8) << 20;
    std::string large = "[0";  // a tree of about 20 MB, more than is kept
    for (int i = 0; i < 500000; ++i) large += ",0";
    large += "]";
    struct Case {
        const char* what;
        std::string input;
        bool keptWhole;
    };
    const Case cases[] = {
        {"a tree smaller than the bound", Document("twitter.json"), true},
        {"a tree larger than the bound", large, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Parse first = ParseRefusing(c.input, {});
        const std::string expected = Render(first.root);
        ojson_free(first.root);
        Parse second;
        second.counts = CountAllocations({}, [&] { second.root = ojson_parse(c.input.c_str()); });
        EXPECT_TRUE(SameTree(Render(second.root), expected));
        const size_t asked = first.counts.mallocBytes, askedAgain = second.counts.mallocBytes;
        if (c.keptWhole) {
            EXPECT_LE(askedAgain, asked / 16) << "the first parse asked for " << asked;
        } else {
            EXPECT_LT(askedAgain, asked);
            EXPECT_GE(askedAgain + kKeptMax, asked);
        }
        ojson_free(second.root);
    }
}

}  // namespace
