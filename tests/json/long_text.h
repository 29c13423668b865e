#pragma once
// The longest inputs the reader takes, 2 GiB, in a few megabytes of memory (Linux: memfd).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

inline constexpr size_t kLongTextBlock = size_t(1) << 20;

// A text of `length` bytes, `head` + spaces + `tail`, NUL-terminated, that commits only a
// few megabytes: the middle is one block of spaces mapped again and again.
class LongText {
public:
    LongText(size_t length, const std::string& head, const std::string& tail)
        : size_((length + 1 + kLongTextBlock - 1) / kLongTextBlock * kLongTextBlock) {
        int spaces = memfd_create("spaces", 0);
        EXPECT_EQ(ftruncate(spaces, kLongTextBlock), 0);
        void* block = mmap(nullptr, kLongTextBlock, PROT_READ | PROT_WRITE, MAP_SHARED, spaces, 0);
        memset(block, ' ', kLongTextBlock);
        munmap(block, kLongTextBlock);
        text_ = static_cast<char*>(
            mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        for (size_t at = kLongTextBlock; at + kLongTextBlock < size_; at += kLongTextBlock)
            mmap(text_ + at, kLongTextBlock, PROT_READ, MAP_SHARED | MAP_FIXED, spaces, 0);
        close(spaces);
        for (size_t at : {size_t(0), size_ - kLongTextBlock}) {
            mmap(text_ + at, kLongTextBlock, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            memset(text_ + at, ' ', kLongTextBlock);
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
