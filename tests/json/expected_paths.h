#pragma once
// The fast paths that the reader as built here must take on the targets the tests run on;
// the portable build takes none. A target not listed skips the comparison.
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
