/*
 * Feeds fixed, generated and random texts to the JSON reader and compares what it builds with a
 * known answer. Tables of short texts share one helper, which parses, renders the tree back to
 * text, checks where reading stopped and frees the tree. Deep nesting and random numbers have
 * loops of their own: the first looks only at the innermost container, the second compares the
 * bits of each double with atof. Damaged input is expected to give a particular tree, not a
 * failure; only blank or null input gives none.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "json/orvane_json.h"
#include "tests/json/expected_paths.h"
#include "tests/json/render.h"

// Also stores in cursor the offset of the first byte left unread, which tells a text read to its
// end from one abandoned midway.
ojson_value* ojson_parse_cursor(const char* text, int32_t* cursor);
uint32_t ojson_paths();

namespace {

// Both markers are negative, so neither can be mistaken for a real offset.
constexpr int32_t kEnd = -1;  // the cursor stopped at the end of the input
constexpr int32_t kAny = -2;  // the cursor is not examined
// Counts open containers, the root included: the 1000th is still read, the 1001st is not.
constexpr int32_t kMaxDepth = 1000;

// The input is passed on as a C string, so a NUL inside it would end the text early while kEnd
// still meant the full size.
struct Case {
    std::string input;
    std::string tree;
    int32_t cursor;
};

void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE("input: " + c.input);
        // No case expects -100, so a parse that never stored its cursor fails the comparison.
        int32_t cursor = -100;
        ojson_value* root = ojson_parse_cursor(c.input.c_str(), &cursor);
        EXPECT_EQ(Render(root), c.tree);
        if (c.cursor != kAny) {
            EXPECT_EQ(cursor, c.cursor == kEnd ? static_cast<int32_t>(c.input.size()) : c.cursor);
        }
        ojson_free(root);
    }
}

// A wrong compiler flag could make this program test the other build unnoticed.
// ArePathsOfThisBuild exists only where ORVANE_JSON_PORTABLE_BUILD is defined, so this file does
// not compile without it.
TEST(JsonReaderBuild, TookThePathsOfItsBuild) {
    EXPECT_TRUE(ArePathsOfThisBuild(ojson_paths()));
}

// Reading stops right after the root value: " { } " is five bytes long, yet its cursor is 4,
// before the last space. Repeated names both stay in the tree, and -0 keeps its sign.
TEST(JsonReaderValid, ReadsWellFormedInput) {
    Check({
        {R"({"description":"abc"})", R"({"description":"abc"})", kEnd},
        {"  [1, 2.5, -3e2]", "[1,2.5,-300]", kEnd},
        {"null", "null", 4},
        {"true", "true", 4},
        {"false", "false", 5},
        {R"("a\"b\\c\/d\n")", R"("a\"b\\c/d\n")", kEnd},
        {R"("\r\t\\")", R"("\r\t\\")", kEnd},
        {"[]", "[]", kEnd},
        {"[ ]", "[]", kEnd},
        {"{}", "{}", kEnd},
        {" { } ", "{}", 4},
        {R"({"a":1,"a":2})", R"({"a":1,"a":2})", kEnd},
        {R"({"ads":[{"id":7,"link_url":"https://x/"},{}],"frequency_seconds":30.5})",
         R"({"ads":[{"id":7,"link_url":"https://x/"},{}],"frequency_seconds":30.5})", kEnd},
        {"[-0, 1E+2, 1e-2, 123456789012345678]", "[-0,100,0.01,1.2345678901234568e+17]", kEnd},
        {"\"caf\xC3\xA9 \x01\"", "\"caf\xC3\xA9 \\u0001\"", kEnd},
    });
}

// Vertical tab and form feed count as blank too, although JSON does not list them as white space.
TEST(JsonReaderBlank, GivesNoTree) {
    EXPECT_EQ(ojson_parse(nullptr), nullptr);
    for (const char* blank : {"", " ", "   ", "\t\r\n", " \v\f "}) {
        SCOPED_TRACE(testing::PrintToString(blank));
        EXPECT_EQ(ojson_parse(blank), nullptr);
    }
}

// A missing value reads as 0 if some other byte stands in its place, but as null if the input ends
// there: {"a":} gives 0 and {"a": gives null. "[1," is the exception, closing without another
// item, while "[1, " with its space adds a null. Unclosed strings and containers end with the
// input. A byte that fits nowhere stops the whole parse and keeps what was read, as in "[1 2]",
// which stops at the 2, offset 3.
TEST(JsonReaderMalformed, ReadsEachDamageItsFixedWay) {
    // Seventy digits exceed the 63 bytes that are converted by seven, yet the cursor must pass all
    // 70.
    const std::string seventy =
        "1234567890123456789012345678901234567890123456789012345678901234567890";
    Check({
        {"-", "0", 1},
        {"e", "0", 1},
        {"1.2.3", "1.2", 5},
        {"0x10", "0", 1},
        {"+5", "5", 2},
        {".5", "0.5", 2},
        {"007", "7", 3},
        {"12abc", "12", 2},
        {"1e", "1", 2},
        {"--1", "0", 3},
        {seventy, RenderNumber(strtod(seventy.substr(0, 63).c_str(), nullptr)), 70},
        {R"("abc)", R"("abc")", kEnd},
        {R"("abc\)", R"("abc\\")", kEnd},
        {R"("ab\")", R"("ab\"")", kEnd},
        {R"(")", R"("")", kEnd},
        {"[", "[]", kEnd},
        {"[1,2", "[1,2]", kEnd},
        {"[1,]", "[1,0]", kEnd},
        {"[1,", "[1]", kEnd},
        {"[1, ", "[1,null]", kEnd},
        {"[,]", "[0,0]", kEnd},
        {"[1,,2]", "[1,0,2]", kEnd},
        {"[1 2]", "[1]", 3},
        {"[12abc]", "[12]", 3},
        {"{", "{}", kEnd},
        {"{a:1}", "{}", 1},
        {"{'a':1}", "{}", 1},
        {R"({"a" 1})", R"({"a":1})", kEnd},
        {R"({"a":1,})", R"({"a":1})", kEnd},
        {R"({"a":})", R"({"a":0})", kEnd},
        {R"({"a"})", R"({"a":0})", kEnd},
        {R"({"a")", R"({"a":null})", kEnd},
        {R"({"a":)", R"({"a":null})", kEnd},
        {R"({"a":1,")", R"({"a":1,"":null})", kEnd},
        {R"({"a":1,,"b":2})", R"({"a":1})", 7},
        {R"({"a":1 "b":2})", R"({"a":1})", 7},
        {R"({"a":[1,2})", R"({"a":[1,2]})", kEnd},
        {R"([{"a":1])", R"([{"a":1}])", kEnd},
        {R"({"n": 1}  trailing)", R"({"n":1})", 8},
        {R"([1]])", "[1]", 3},
        {R"([{"a":"x)", R"([{"a":"x"}])", kEnd},
    });
}

// Literals match by their first letters alone, so "nullify" is null with the cursor at 4. A text
// that begins with nothing known, such as "True" or a byte order mark, reads as 0 without moving
// the cursor. Unknown escapes lose only their backslash.
TEST(JsonReaderSurprising, ReadsOddInputAsTheRulesSay) {
    Check({
        {"nullify", "null", 4},
        {"truex", "true", 4},
        {"True", "0", 0},
        {"tru", "0", 0},
        {"hello", "0", 0},
        {R"("\u00e9")", R"("u00e9")", kEnd},
        {R"("x\b\f")", R"("xbf")", kEnd},
        {"\xEF\xBB\xBF{\"a\":1}", "0", 0},
        {"\xC2\xA0[1]", "0", 0},
        {"\v[\f1\v]", "[1]", kEnd},
        {"[true false]", "[true]", 6},
        {R"({"a":nullx})", R"({"a":null})", 9},
        {"[\"a\"\"b\"]", R"(["a"])", 4},
    });
}

// Strings are copied a block at a time where the input and the tree's free room allow it, and
// otherwise byte by byte: an escape must read the same wherever it falls in a block, and a
// string the same near the end of the input as far from it.
TEST(JsonReaderStrings, ReadTheSameAtEveryOffset) {
    // The raw field is what stands between the quotes in the input, and read is the string it must
    // become.
    struct Body {
        std::string raw;
        std::string read;
    };
    const Body bodies[] = {
        {R"(a\"b)", "a\"b"},
        {R"(\\\\)", "\\\\"},
        {R"(\n\r\t\/\b\u00e9)", "\n\r\t/bu00e9"},
        {R"(\"\"\")", R"(""")"},
        {"caf\xC3\xA9 \x01", "caf\xC3\xA9 \x01"},
    };
    // Forty spaces keep the closing quote well away from the terminating NUL; the empty
    // alternative leaves only a bracket between them.
    const std::string far(40, ' ');
    std::vector<Case> cases;
    // Leads of 0 to 40 bytes move each escape through every position of a 16-byte block more than
    // twice over, including across its edges.
    for (size_t lead = 0; lead <= 40; ++lead) {
        const std::string before(lead, '.');
        for (const Body& body : bodies)
            for (const std::string& after : {std::string(), far})
                cases.push_back({"[\"" + before + body.raw + "\"" + after + "]",
                                 "[" + RenderString(before + body.read) + "]", kEnd});
        // Unclosed, with a backslash as the very last byte.
        cases.push_back({"\"" + before + "a\\\"\\", RenderString(before + "a\"\\"), kEnd});
    }
    Check(cases);
}

// Getters never convert: the string "5" is not a number and the number 5 is not a bool. The
// fallbacks -1 and 7 differ from the stored values, so a returned fallback cannot pass for a real
// reading.
TEST(JsonReaderLookups, GettersReadOnlyTheirOwnType) {
    ojson_value* tree = ojson_parse(R"({"s":"5","n":5,"b":true,"z":null})");
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(ojson_get_string(tree, "s"), "5");
    EXPECT_EQ(ojson_get_string(tree, "n"), nullptr);
    EXPECT_EQ(ojson_get_number(tree, "n", -1), 5);
    EXPECT_EQ(ojson_get_number(tree, "s", -1), -1);
    EXPECT_EQ(ojson_get_bool(tree, "b", 7), 1);
    EXPECT_EQ(ojson_get_bool(tree, "n", 7), 7);
    ASSERT_NE(ojson_get(tree, "z"), nullptr);
    EXPECT_EQ(ojson_get(tree, "z")->type, OJSON_NULL);
    EXPECT_EQ(ojson_get(tree, "missing"), nullptr);
    EXPECT_EQ(ojson_get(tree, "S"), nullptr);

    ojson_value* array = ojson_parse(R"(["s","n"])");
    // A null node and a node that is not an object must both act as a failed lookup, even though
    // the array holds strings equal to the names asked for.
    for (ojson_value* node : {static_cast<ojson_value*>(nullptr), array}) {
        EXPECT_EQ(ojson_get(node, "s"), nullptr);
        EXPECT_EQ(ojson_get_string(node, "s"), nullptr);
        EXPECT_EQ(ojson_get_number(node, "n", 2.5), 2.5);
        EXPECT_EQ(ojson_get_bool(node, "b", -9), -9);
    }
    ojson_free(array);
    ojson_free(tree);

    // Both members are in the tree, but a lookup returns the first.
    ojson_value* repeated = ojson_parse(R"({"a":1,"a":2})");
    EXPECT_EQ(ojson_get_number(repeated, "a", 0), 1);
    ojson_free(repeated);
}

// Callers may loop over an empty array or object without a null check, because its pointers are
// set even when the count is 0.
TEST(JsonReaderTree, KeepsItsInvariants) {
    // The tree holds copies: the input may go as soon as the parse returns.
    char* text = strdup(R"({"k":"v","e":[],"o":{},"z":null})");
    ojson_value* tree = ojson_parse(text);
    free(text);
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(tree->object.keys[0], "k");
    EXPECT_STREQ(ojson_get_string(tree, "k"), "v");
    ojson_value* empty = ojson_get(tree, "e");
    EXPECT_EQ(empty->array.count, 0);
    EXPECT_NE(empty->array.items, nullptr);
    ojson_value* object = ojson_get(tree, "o");
    EXPECT_EQ(object->object.count, 0);
    EXPECT_NE(object->object.keys, nullptr);
    EXPECT_NE(object->object.values, nullptr);
    // A null node must be zero in every byte, not just in its type, hence the memcmp with a zeroed
    // node.
    static const ojson_value kZero{};
    EXPECT_EQ(memcmp(ojson_get(tree, "z"), &kZero, sizeof kZero), 0);
    // A subtree stays owned by its parent.
    ojson_free(empty);
    ojson_free(ojson_get(tree, "z"));
    // Rendering after the two calls shows that freeing a child changed nothing; only freeing the
    // root releases the tree.
    EXPECT_EQ(Render(tree), R"({"k":"v","e":[],"o":{},"z":null})");
    ojson_free(tree);
    ojson_free(nullptr);
}

// Follows the first item or value down and returns the innermost container.
const ojson_value* Innermost(const ojson_value* node, int* depth) {
    *depth = 1;
    // Slot 0 is read without looking at the count, so every container on the way down must have a
    // first child. The nesting cases guarantee it, since their innermost container holds a null or
    // a 1.
    for (;;) {
        const ojson_value* child =
            node->type == OJSON_ARRAY ? node->array.items[0] : node->object.values[0];
        if (child->type != OJSON_ARRAY && child->type != OJSON_OBJECT) return node;
        node = child;
        ++*depth;
    }
}

// The container beyond the limit becomes null and parsing ends there, ignoring the rest of the
// text, so the cursor rests on its bracket. For objects that is 1000 times the five bytes of {"a":
// or 5000. Exactly 1000 levels still read to the end, closing brackets included.
TEST(JsonReaderNesting, StopsAtTheDepthLimitWithoutExhaustingTheStack) {
    struct Deep {
        std::string input;
        std::string innermost;
        int32_t cursor;
    };
    const std::string limit(kMaxDepth, '[');
    std::string objects;
    for (int i = 0; i < 2 * kMaxDepth; ++i) objects += R"({"a":)";
    const Deep cases[] = {
        {std::string(100000, '['), "[null]", kMaxDepth},
        {std::string(10000000, '['), "[null]", kMaxDepth},
        {objects, R"({"a":null})", kMaxDepth * 5},
        {limit + "1" + std::string(kMaxDepth, ']'), "[1]", kEnd},
        {limit + "[1]" + std::string(kMaxDepth + 1, ']') + "[2]", "[null]", kMaxDepth},
        {limit + "[{\"a\":[]}]]] , 3]", "[null]", kMaxDepth},
    };
    for (const Deep& c : cases) {
        // Inputs run to ten million bytes, so the trace shows only the first 20 and the length.
        SCOPED_TRACE(c.input.substr(0, 20) + "... of " + std::to_string(c.input.size()));
        int32_t cursor = 0;
        ojson_value* root = ojson_parse_cursor(c.input.c_str(), &cursor);
        ASSERT_NE(root, nullptr);
        int depth = 0;
        EXPECT_EQ(Render(Innermost(root, &depth)), c.innermost);
        EXPECT_EQ(depth, kMaxDepth);
        EXPECT_EQ(cursor, c.cursor == kEnd ? static_cast<int32_t>(c.input.size()) : c.cursor);
        ojson_free(root);
    }
}

// Every run of number bytes reads as atof reads its first 63 bytes: checked on random
// runs of those bytes and on random decimals around the fast conversion's edges.
TEST(JsonReaderNumbers, ConvertLikeAtof) {
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937_64 random(20240611);
    // Gives 0 to n - 1; n must be positive, as it is the divisor.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); };
    std::vector<std::string> runs = {"9007199254740993",
                                     "1e23",
                                     "8.98846567431158e307",
                                     "2.2250738585072011e-308",
                                     "4.9e-324",
                                     "1e-27",
                                     "1e27",
                                     "9999999999999999999",
                                     "18446744073709551615e-27",
                                     "0.1000000000000000055511151231257827",
                                     "-0.0e5"};
    for (int i = 0; i < 60000; ++i) {
        std::string run;
        // Of the 30 characters 25 are digits, so signs, points and exponents turn up about once in
        // six bytes. Lengths reach 72, past the 63-byte cut.
        for (int n = 1 + pick(72); n > 0; --n) run += "0123456789012345678901234-+.eE"[pick(30)];
        runs.push_back(run);
    }
    for (int i = 0; i < 100000; ++i) {
        std::string run = pick(2) ? "-" : "";
        for (int n = 1 + pick(20); n > 0; --n) run += static_cast<char>('0' + pick(10));
        if (pick(2)) {
            run += '.';
            for (int n = pick(20); n > 0; --n) run += static_cast<char>('0' + pick(10));
        }
        // Exponents stay below 40 half the time and otherwise go up to 329, far enough to overflow
        // or underflow a double.
        if (pick(2)) run += (pick(2) ? "e" : "E-") + std::to_string(pick(pick(2) ? 40 : 330));
        runs.push_back(run);
    }
    // Values exactly halfway between two doubles, digits * 10^q, which must round to even.
    for (int q = -3; q <= 5; ++q) {
        uint64_t five = 1;
        for (int i = 0; i < (q < 0 ? -q : q); ++i) five *= 5;
        for (int i = 0; i < 200; ++i) {
            // A double holds 53 significant bits, so an odd integer of 54 bits lies halfway
            // between two neighbours.
            uint64_t odd = (uint64_t(1) << 53 | random() >> 11) | 1;  // 54 bits, odd
            if (q > 0) odd = (odd / five | 1) * five;                 // so that digits stays whole
            // Dividing or multiplying by the power of five leaves only a power of two in the
            // value. For q = 2 digits is odd / 25, and digits * 100 is odd * 4; for q = -3 it is
            // odd * 125, and digits / 1000 is odd / 8. Both are still halfway, and odd * 125 stays
            // below 2^61, so it fits in 64 bits.
            const uint64_t digits = q > 0 ? odd / five : odd * five;
            runs.push_back(std::to_string(digits) + "e" + std::to_string(q));
        }
    }
    int wrong = 0;
    for (const std::string& run : runs) {
        ojson_value* node = ojson_parse(run.c_str());
        ASSERT_EQ(node->type, OJSON_NUMBER) << run;
        const double expected = atof(run.substr(0, 63).c_str());
        // Comparing bytes tells -0 from 0, which == would not. Only the first nine mismatches are
        // printed, but all are counted.
        if (memcmp(&node->number, &expected, sizeof expected) != 0 && ++wrong < 10)
            ADD_FAILURE() << run << " read as " << RenderNumber(node->number) << ", atof gives "
                          << RenderNumber(expected);
        ojson_free(node);
    }
    EXPECT_EQ(wrong, 0);
}

// An exponent too long for an int must still saturate: to infinity with the number's sign, or to 0
// when negative. A zero mantissa stays 0 whatever the exponent.
TEST(JsonReaderNumbers, RegressionLongExponentOverflowedInt) {
    Check({
        {"1e99999999999999999999", "inf", kEnd},
        {"-1e99999999999999999999", "-inf", kEnd},
        {"1e-99999999999999999999", "0", kEnd},
        {"0e99999999999999999999", "0", kEnd},
    });
}

}  // namespace
