#pragma once
// Clang's own header, which refuses a target without clang's macro for it: MSVC has no such
// macro, so it is defined only while the header is read.
#if defined(_M_X64)
#define __x86_64__ 1
#include_next <emmintrin.h>
#undef __x86_64__
#endif
