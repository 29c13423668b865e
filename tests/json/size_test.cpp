/*
 * Checks the reader at the limit of its int32_t cursor: an input of INT32_MAX bytes is read to its
 * end, and longer ones give a null tree.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "json/orvane_json.h"
#include "tests/json/long_text.h"
#include "tests/json/render.h"

ojson_value* ojson_parse_cursor(const char* text, int32_t* cursor);

namespace {

TEST(JsonReaderSize, ReadsTheLongestInputToItsLastByte) {
    LongText text(INT32_MAX, "[", "7");
    int32_t cursor = 0;
    ojson_value* root = ojson_parse_cursor(text.text(), &cursor);
    EXPECT_EQ(Render(root), "[7]");
    EXPECT_EQ(cursor, INT32_MAX);
    ojson_free(root);
}

TEST(JsonReaderSize, LongerInputGivesNoTree) {
    // Cut to 32 bits, these lengths would become INT32_MIN and 2.
    for (size_t length : {size_t(INT32_MAX) + 1, (size_t(1) << 32) + 2}) {
        SCOPED_TRACE(length);
        LongText text(length, "7", "");
        EXPECT_EQ(ojson_parse(text.text()), nullptr);
    }
}

}  // namespace
