// Every file of the conformance corpus is parsed, walked and freed under the sanitizers.
// For the files that any strict reader accepts (y_), the tree must be the one a strict
// reader builds, here nlohmann::json's event reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "json/orvane_json.h"
#include "tests/json/render.h"
#include "tests/json/test_data.h"

namespace {

constexpr size_t kCorpusFiles = 318;

// The reader keeps \u, \b and \f escapes as the bare letters u, b and f. In these files a
// strict reader decodes them, so both readers are compared after that rewrite.
const std::set<std::string> kEscapesReadAsLetters = {
    "y_object_escaped_null_in_key.json",
    "y_object_string_unicode.json",
    "y_string_1_2_3_bytes_UTF-8_sequences.json",
    "y_string_accepted_surrogate_pair.json",
    "y_string_accepted_surrogate_pairs.json",
    "y_string_allowed_escapes.json",
    "y_string_backslash_and_u_escaped_zero.json",
    "y_string_escaped_control_character.json",
    "y_string_escaped_noncharacter.json",
    "y_string_last_surrogates_1_and_2.json",
    "y_string_nbsp_uescaped.json",
    "y_string_null_escape.json",
    "y_string_one-byte-utf-8.json",
    "y_string_surrogates_U+1D11E_MUSICAL_SYMBOL_G_CLEF.json",
    "y_string_three-byte-utf-8.json",
    "y_string_two-byte-utf-8.json",
    "y_string_uEscape.json",
    "y_string_uescaped_newline.json",
    "y_string_unicode.json",
    "y_string_unicodeEscapedBackslash.json",
    "y_string_unicode_U+10FFFE_nonchar.json",
    "y_string_unicode_U+1FFFE_nonchar.json",
    "y_string_unicode_U+200B_ZERO_WIDTH_SPACE.json",
    "y_string_unicode_U+2064_invisible_plus.json",
    "y_string_unicode_U+FDD0_nonchar.json",
    "y_string_unicode_U+FFFE_nonchar.json",
    "y_string_unicode_escaped_double_quote.json",
};

// Numbers where the reader's atof conversion and a strict reader part ways.
const std::map<std::string, std::string> kNumbersReadByAtof = {
    // Only the first 63 bytes of a number are converted: all of them zeros.
    {"y_number_double_close_to_zero.json", "[-0]"},
    // atof keeps the sign of a negative zero; a strict reader takes it as the integer 0.
    {"y_number_minus_zero.json", "[-0]"},
    {"y_number_negative_zero.json", "[-0]"},
};

// Builds the strict reader's tree in the notation of Render, members in input order and
// repeated names kept.
class StrictRender : public nlohmann::json_sax<nlohmann::json> {
public:
    std::string text;

    bool null() override { return Add("null"); }
    bool boolean(bool value) override { return Add(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override {
        return Add(RenderNumber(static_cast<double>(value)));
    }
    bool number_unsigned(number_unsigned_t value) override {
        return Add(RenderNumber(static_cast<double>(value)));
    }
    bool number_float(number_float_t value, const string_t&) override {
        return Add(RenderNumber(value));
    }
    bool string(string_t& value) override { return Add(RenderString(value)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return Open("{"); }
    bool key(string_t& name) override {
        Add(RenderString(name) + ":");
        afterKey_ = true;
        return true;
    }
    bool end_object() override { return Close("}"); }
    bool start_array(std::size_t) override { return Open("["); }
    bool end_array() override { return Close("]"); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    std::vector<bool> first_;
    bool afterKey_ = false;

    bool Add(const std::string& value) {
        if (afterKey_) {
            afterKey_ = false;
        } else if (!first_.empty()) {
            if (!first_.back()) text += ",";
            first_.back() = false;
        }
        text += value;
        return true;
    }
    bool Open(const char* bracket) {
        Add(bracket);
        first_.push_back(true);
        return true;
    }
    bool Close(const char* bracket) {
        first_.pop_back();
        text += bracket;
        return true;
    }
};

std::string DropBackslashBeforeUBF(const std::string& json) {
    std::string out;
    bool inString = false;
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '"') inString = !inString;
        if (inString && json[i] == '\\') {
            const char next = json[++i];
            if (next != 'u' && next != 'b' && next != 'f') out += '\\';
            out += next;
            continue;
        }
        out += json[i];
    }
    return out;
}

std::vector<std::filesystem::path> CorpusFiles() {
    std::vector<std::filesystem::path> files;
    if (!TestDataFolderExists(ORVANE_JSON_CORPUS)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(ORVANE_JSON_CORPUS))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(JsonReaderCorpus, EveryFileParsesWalksAndFrees) {
    const auto files = CorpusFiles();
    EXPECT_EQ(files.size(), kCorpusFiles);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const std::string bytes = ReadTestData(path);
        // The reader takes a NUL-terminated text, so a file holding a NUL is read up to it.
        const char* text = bytes.c_str();
        ojson_value* root = ojson_parse(text);
        const bool blank = strspn(text, " \t\n\v\f\r") == strlen(text);
        EXPECT_EQ(root == nullptr, blank);
        EXPECT_FALSE(Render(root).empty());
        ojson_free(root);
    }
}

TEST(JsonReaderCorpus, AcceptedFilesReadAsAStrictReaderReadsThem) {
    size_t compared = 0, rewritten = 0;
    for (const auto& path : CorpusFiles()) {
        const std::string name = path.filename().string();
        if (name.rfind("y_", 0) != 0) continue;
        SCOPED_TRACE(name);
        const std::string bytes = ReadTestData(path);
        const bool letters = kEscapesReadAsLetters.count(name) > 0;
        StrictRender strict;
        ASSERT_TRUE(
            nlohmann::json::sax_parse(letters ? DropBackslashBeforeUBF(bytes) : bytes, &strict));
        const auto atof = kNumbersReadByAtof.find(name);
        ojson_value* root = ojson_parse(bytes.c_str());
        EXPECT_EQ(Render(root), atof == kNumbersReadByAtof.end() ? strict.text : atof->second);
        ojson_free(root);
        ++compared;
        rewritten += letters;
    }
    EXPECT_EQ(compared, 95u);
    EXPECT_EQ(rewritten, kEscapesReadAsLetters.size());
}

}  // namespace
