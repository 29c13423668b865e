/*
 * Declares the heap calls and atof, with size_t from stddef.h.
 */
#pragma once
#include <stddef.h>
extern "C" {
void* malloc(size_t);
void* realloc(void*, size_t);
void free(void*);
double atof(const char*);
}
