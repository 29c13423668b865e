#pragma once
// Clang takes these for its builtins once they are declared, as MSVC's header declares them.
extern "C" {
#if defined(_M_X64) || defined(_M_ARM64)
unsigned char _BitScanForward64(unsigned long* index, unsigned long long mask);
unsigned char _BitScanReverse64(unsigned long* index, unsigned long long mask);
#endif
#if defined(_M_X64)
unsigned long long _umul128(unsigned long long a, unsigned long long b, unsigned long long* high);
#endif
}
