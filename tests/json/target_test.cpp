// The bit and word helpers of json/ojson_target.h, in whichever form this build takes: the
// compiler's, or with OJSON_PORTABLE the plain one, against slow reference forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "json/ojson_target.h"
#include "tests/json/expected_paths.h"

namespace {

using ojson_target::FirstMarkedByte;
using ojson_target::LeadingZeros;
using ojson_target::LoadEight;
using ojson_target::MultiplyHigh;
using ojson_target::TrailingZeros;

int SlowTrailingZeros(uint64_t x) {
    int n = 0;
    while (!(x >> n & 1)) ++n;
    return n;
}

int SlowLeadingZeros(uint64_t x) {
    int n = 0;
    while (!(x << n >> 63)) ++n;
    return n;
}

// Single bits, their neighbours and random words with a few to many bits set.
std::vector<uint64_t> Words() {
    std::vector<uint64_t> words = {~uint64_t(0), 0x8000000000000001, 0x0101010101010101};
    for (int bit = 0; bit < 64; ++bit) {
        const uint64_t one = uint64_t(1) << bit;
        words.insert(words.end(), {one, one | 1, one - 1 ? one - 1 : 1, ~(one - 1), ~one | one});
    }
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 20000; ++i) {
        uint64_t word = random();
        for (int thin = static_cast<int>(random() % 4); thin > 0; --thin) word &= random();
        const uint64_t shifted = word >> (random() % 64);
        words.push_back(shifted ? shifted : 1);
    }
    return words;
}

TEST(JsonTarget, BitCountsMatchTheirSlowForms) {
    for (uint64_t word : Words()) {
        SCOPED_TRACE(word);
        ASSERT_EQ(TrailingZeros(word), SlowTrailingZeros(word));
        ASSERT_EQ(LeadingZeros(word), SlowLeadingZeros(word));
    }
}

TEST(JsonTarget, FirstMarkedByteIsTheLowestByteWithItsHighBitSet) {
    constexpr uint64_t kHighBits = 0x8080808080808080;
    for (uint64_t word : Words()) {
        const uint64_t marks = word & kHighBits;
        if (marks) {
            ASSERT_EQ(FirstMarkedByte(marks), SlowTrailingZeros(marks) / 8) << marks;
        }
    }
}

#if defined(__SIZEOF_INT128__)
TEST(JsonTarget, MultiplyHighGivesBothHalvesOfTheProduct) {
    const std::vector<uint64_t> words = Words();
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const uint64_t a = words[i], b = words[words.size() - 1 - i];
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        uint64_t low = 0;
        ASSERT_EQ(MultiplyHigh(a, b, &low), static_cast<uint64_t>(product >> 64)) << a << " " << b;
        ASSERT_EQ(low, static_cast<uint64_t>(product)) << a << " " << b;
    }
}
#endif

TEST(JsonTarget, TookThePathsOfItsBuild) {
    EXPECT_TRUE(ArePathsOfThisBuild(ojson_target::kPaths));
}

// A byte above 127 in each place in turn, so that a sign-extended byte shows in any order of
// loading, and every byte different, so that a swapped order shows.
TEST(JsonTarget, LoadEightPutsTheFirstByteLowest) {
    for (int high = 0; high < 8; ++high) {
        char bytes[8];
        uint64_t expected = 0;
        for (int i = 0; i < 8; ++i) {
            const uint8_t byte = static_cast<uint8_t>(i == high ? 0xF1 + i : 0x01 + i);
            bytes[i] = static_cast<char>(byte);
            expected |= uint64_t(byte) << (8 * i);
        }
        EXPECT_EQ(LoadEight(bytes), expected) << "byte " << high << " above 127";
    }
}

}  // namespace
