#pragma once
// A small, lenient reader for the account service's answers. It never reports a
// syntax error: any input with a byte that is not white space gives a tree.
//
// Nesting: at most 1000 open containers; a deeper one reads as null, and reading stops there.
// Allocation: a block that cannot be had is asked for again at half its size, down to what the
// value at hand needs, and no later block is larger than the one then had; when even that need
// or any other allocation fails, ojson_parse frees what it built and returns null.
// Size: an input longer than 2,147,483,647 bytes gives null, like a blank one.
// Memory: a tree lives in a few large blocks owned by its root; ojson_free on others does nothing.
// Beyond the value at hand, the first new block holds at most about 1 MiB, and each later one at
// most twice all blocks before it and not much more than the rest of the input can make.
// ojson_free keeps the blocks of the tree it frees, the largest first, at most 8 MiB of them,
// in place of those it kept before, and the next parse builds in them before it asks for new
// ones; a parse that fails frees them.

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

enum {
    OJSON_NULL = 0,
    OJSON_BOOL = 1,
    OJSON_NUMBER = 2,
    OJSON_STRING = 3,
    OJSON_ARRAY = 4,
    OJSON_OBJECT = 5,
};

struct ojson_value {
    int32_t type;
    union {
        int32_t boolean;
        double number;
        char* string;
        struct {
            ojson_value** items;
            int32_t count;
        } array;
        struct {
            char** keys;
            ojson_value** values;
            int32_t count;
        } object;
    };
};

ojson_value* ojson_parse(const char* text);
void ojson_free(ojson_value* node);
ojson_value* ojson_get(ojson_value* node, const char* key);
const char* ojson_get_string(ojson_value* node, const char* key);
double ojson_get_number(ojson_value* node, const char* key, double defaultValue);
int32_t ojson_get_bool(ojson_value* node, const char* key, int32_t defaultValue);
