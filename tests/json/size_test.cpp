#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "json/orvane_json.h"
#include "tests/json/render.h"

ojson_value* ojson_parse_cursor(const char* text, int32_t* cursor);

namespace {

constexpr size_t kBlock = size_t(1) << 20;

// A text of `length` bytes, `head` + spaces + `tail`, NUL-terminated, that commits only a
// few megabytes: the middle is one block of spaces mapped again and again.
class LongText {
public:
    LongText(size_t length, const std::string& head, const std::string& tail)
        : size_((length + 1 + kBlock - 1) / kBlock * kBlock) {
        int spaces = memfd_create("spaces", 0);
        EXPECT_EQ(ftruncate(spaces, kBlock), 0);
        void* block = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_SHARED, spaces, 0);
        memset(block, ' ', kBlock);
        munmap(block, kBlock);
        text_ = static_cast<char*>(
            mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        for (size_t at = kBlock; at + kBlock < size_; at += kBlock)
            mmap(text_ + at, kBlock, PROT_READ, MAP_SHARED | MAP_FIXED, spaces, 0);
        close(spaces);
        for (size_t at : {size_t(0), size_ - kBlock}) {
            mmap(text_ + at, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                 -1, 0);
            memset(text_ + at, ' ', kBlock);
        }
        memcpy(text_, head.data(), head.size());
        memcpy(text_ + length - tail.size(), tail.data(), tail.size());
        text_[length] = '\0';
    }
    ~LongText() { munmap(text_, size_); }
    const char* text() const { return text_; }

private:
    size_t size_;
    char* text_;
};

TEST(JsonReaderSize, ReadsTheLongestInputToItsLastByte) {
    LongText text(INT32_MAX, "[", "7");
    int32_t cursor = 0;
    ojson_value* root = ojson_parse_cursor(text.text(), &cursor);
    EXPECT_EQ(Render(root), "[7]");
    EXPECT_EQ(cursor, INT32_MAX);
    ojson_free(root);
}

TEST(JsonReaderSize, LongerInputGivesNoTree) {
    for (size_t length : {size_t(INT32_MAX) + 1, (size_t(1) << 32) + 2}) {
        SCOPED_TRACE(length);
        LongText text(length, "7", "");
        EXPECT_EQ(ojson_parse(text.text()), nullptr);
    }
}

}  // namespace
