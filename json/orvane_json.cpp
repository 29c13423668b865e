#include "json/orvane_json.h"
// Placeholder until the reader lands.
ojson_value* ojson_parse(const char*) { return nullptr; }
void ojson_free(ojson_value*) {}
ojson_value* ojson_get(ojson_value*, const char*) { return nullptr; }
const char* ojson_get_string(ojson_value*, const char*) { return nullptr; }
double ojson_get_number(ojson_value*, const char*, double d) { return d; }
int32_t ojson_get_bool(ojson_value*, const char*, int32_t d) { return d; }
