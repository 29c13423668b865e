/*
 * Declares aligned allocation; such blocks go back through _aligned_free, not free.
 */
#pragma once
#include <stddef.h>
extern "C" {
void* _aligned_malloc(size_t, size_t);
void _aligned_free(void*);
}
