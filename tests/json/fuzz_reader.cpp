// Parses any bytes, walks the whole tree checking what callers rely on, and frees it.
// Built as a libFuzzer target with clang, and with replay_main.cpp in every test build.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json/orvane_json.h"

namespace {

void Require(bool condition) {
    if (!condition) abort();
}

void Walk(ojson_value* node) {
    switch (node->type) {
    case OJSON_NULL:
        break;
    case OJSON_BOOL:
        Require(node->boolean == 0 || node->boolean == 1);
        break;
    case OJSON_NUMBER:
        break;
    case OJSON_STRING:
        Require(node->string && strlen(node->string) < INT32_MAX);
        break;
    case OJSON_ARRAY:
        Require(node->array.items && node->array.count >= 0);
        for (int32_t i = 0; i < node->array.count; ++i) Walk(node->array.items[i]);
        break;
    case OJSON_OBJECT:
        Require(node->object.keys && node->object.values && node->object.count >= 0);
        for (int32_t i = 0; i < node->object.count; ++i) {
            // The first member of a name wins the lookup.
            ojson_value* found = ojson_get(node, node->object.keys[i]);
            int32_t first = 0;
            while (strcmp(node->object.keys[first], node->object.keys[i]) != 0) ++first;
            Require(found == node->object.values[first]);
            Walk(node->object.values[i]);
        }
        break;
    default:
        Require(false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that the sanitizer sees any read past the terminating NUL.
    char* text = static_cast<char*>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';
    ojson_value* root = ojson_parse(text);
    const bool blank = strspn(text, " \t\n\v\f\r") == strlen(text);
    free(text);
    Require(blank == (root == nullptr));
    if (root) Walk(root);
    ojson_free(root);
    return 0;
}
