// The reader as the target allows and with OJSON_PORTABLE, in one program: both must build
// the same tree and stop at the same byte on every file of the corpus, on the benchmark's
// documents, and on short random texts, whose scans end anywhere within a word or a vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "json/orvane_json.h"
#include "tests/json/expected_paths.h"
#include "tests/json/render.h"
#include "tests/json/test_data.h"

ojson_value* ojson_parse_cursor(const char* text, int32_t* cursor);
ojson_value* ojson_parse_cursor_portable(const char* text, int32_t* cursor);
void ojson_free_portable(ojson_value* node);
uint32_t ojson_paths();
uint32_t ojson_paths_portable();

namespace {

constexpr size_t kCorpusFiles = 318 + 22;
constexpr int kRandomTexts = 200000;

struct Reading {
    std::string tree;
    int32_t cursor = -1;
};

// An exact-size copy, so that the sanitizer sees any read past the terminating NUL.
std::unique_ptr<char[]> Exact(const std::string& text) {
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

// One build's reading of text: its parse and its free.
Reading Read(const std::string& text, ojson_value* (*parse)(const char*, int32_t*),
             void (*release)(ojson_value*)) {
    Reading r;
    ojson_value* root = parse(Exact(text).get(), &r.cursor);
    r.tree = Render(root);
    release(root);
    return r;
}

testing::AssertionResult BothBuildsAgree(const std::string& text) {
    const Reading built = Read(text, ojson_parse_cursor, ojson_free);
    const Reading portable = Read(text, ojson_parse_cursor_portable, ojson_free_portable);
    if (built.tree == portable.tree && built.cursor == portable.cursor)
        return testing::AssertionSuccess();
    const size_t at = static_cast<size_t>(
        std::mismatch(built.tree.begin(),
                      built.tree.begin() + std::min(built.tree.size(), portable.tree.size()),
                      portable.tree.begin())
            .first -
        built.tree.begin());
    const size_t from = at < 20 ? 0 : at - 20;
    return testing::AssertionFailure()
           << "as built: cursor " << built.cursor << ", ..." << built.tree.substr(from, 60)
           << "...; portable: cursor " << portable.cursor << ", ..."
           << portable.tree.substr(from, 60) << "...";
}

// Otherwise the comparisons below would compare one build with itself.
TEST(JsonBuildsAgree, AreTwoBuildsTheFirstWithTheTargetsFastPaths) {
#if defined(ORVANE_JSON_KNOWN_TARGET)
    EXPECT_EQ(ojson_paths(), kNativePaths);
#endif
    EXPECT_NE(ojson_paths(), 0u);
    EXPECT_EQ(ojson_paths_portable(), 0u);
}

TEST(JsonBuildsAgree, OnEveryCorpusFileAndBenchmarkDocument) {
    std::vector<std::filesystem::path> files;
    if (TestDataFolderExists(ORVANE_JSON_CORPUS))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(ORVANE_JSON_CORPUS))
            if (entry.path().extension() == ".json") files.push_back(entry.path());
    EXPECT_EQ(files.size(), kCorpusFiles);
    for (const char* name : {"twitter.json", "citm_catalog.json", "canada.json"})
        files.push_back(std::filesystem::path(ORVANE_JSON_BENCH_DATA) / name);
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        EXPECT_TRUE(BothBuildsAgree(ReadTestData(path)));
    }
}

// Texts of the bytes that steer the reader, with runs long enough to cross 8- and 16-byte
// steps: white space, digits, escapes, and bytes above 127, among them a space, a quote and a
// backslash with the top bit set, for a scan that drops it.
TEST(JsonBuildsAgree, OnRandomTexts) {
    static const char* const kPieces[] = {
        " ",    "\t",   "\n",   "        ", "\r\n  ", "\"",
        "\\",   "\\\"", "\\\\", "\\n",      "[",      "]",
        "{",    "}",    ",",    ":",        "-",      "+",
        ".",    "e",    "E",    "0",        "7",      "12345678",
        "999",  "true", "nul",  "null",     "abc",    "\xC3\xA9",
        "\x01", "\x7F", "\xFF", "\"k\":",   "1.5e-7", "0.1234567890123456789",
        "\xA0", "\xA2", "\xDC"};
    std::mt19937 random(20240611);
    int disagreed = 0;
    for (int i = 0; i < kRandomTexts && disagreed < 5; ++i) {
        std::string text;
        for (int n = 1 + static_cast<int>(random() % 24); n > 0; --n)
            text += kPieces[random() % (sizeof kPieces / sizeof *kPieces)];
        const testing::AssertionResult agree = BothBuildsAgree(text);
        if (!agree) {
            ++disagreed;
            ADD_FAILURE() << testing::PrintToString(text) << ": " << agree.message();
        }
    }
    EXPECT_EQ(disagreed, 0);
}

}  // namespace
