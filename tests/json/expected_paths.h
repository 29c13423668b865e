#pragma once
// The fast paths that the reader as built here must take on the targets the tests run on;
// the portable build takes none. On a target not listed, any but none will do.
#include <gtest/gtest.h>

#include <cstdint>

#include "json/ojson_target.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVANE_JSON_KNOWN_TARGET 1
constexpr uint32_t kNativePaths = ojson_target::kPathSse2 | ojson_target::kPathInt128 |
                                  ojson_target::kPathLittleEndian | ojson_target::kPathGnuBuiltins;
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVANE_JSON_KNOWN_TARGET 1
constexpr uint32_t kNativePaths =
    ojson_target::kPathInt128 | ojson_target::kPathLittleEndian | ojson_target::kPathGnuBuiltins;
#endif

// ORVANE_JSON_PORTABLE_BUILD, 0 or 1, says which build a test program means to test, apart from
// the definitions that make that build.
#if defined(ORVANE_JSON_PORTABLE_BUILD)
inline testing::AssertionResult ArePathsOfThisBuild(uint32_t paths) {
    constexpr bool kPortable = ORVANE_JSON_PORTABLE_BUILD;
#if defined(ORVANE_JSON_KNOWN_TARGET)
    const bool right = kPortable ? paths == 0 : paths == kNativePaths;
#else
    const bool right = kPortable ? paths == 0 : paths != 0;
#endif
    if (right) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "paths 0x" << std::hex << paths << " in the "
                                       << (kPortable ? "portable" : "native") << " build";
}
#endif
