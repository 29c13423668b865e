/*
 * Sizes size_t and ptrdiff_t to the pointer width, by _WIN64.
 */
#pragma once
#if defined(_WIN64)
typedef unsigned long long size_t;
typedef long long ptrdiff_t;
#else
typedef unsigned int size_t;
typedef int ptrdiff_t;
#endif
