/*
 * Turns a parsed tree into one line of text by recursion: Render picks the form by node type,
 * hands numbers and strings to the other two functions and calls itself for elements and member
 * values. Object keys get the same escaping as string values. The tree is only read, so the caller
 * still owns it.
 */
#include "tests/json/render.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string RenderNumber(double value) {
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // NaN equals nothing, itself included, so the loop below would never find a match for it.
    if (std::isnan(value)) return "nan";
    char text[400];
    // Whole numbers get all their digits: 100 gives 100, where one significant digit would give
    // 1e+02.
    if (value == std::trunc(value) && std::fabs(value) < 1e17) {
        snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    // Seventeen significant digits identify any finite double, so the last try reads back exactly;
    // 0.5 already stops at one.
    for (int digits = 1; digits <= 17; ++digits) {
        snprintf(text, sizeof text, "%.*g", digits, value);
        if (strtod(text, nullptr) == value) break;
    }
    return text;
}

std::string RenderString(const std::string& bytes) {
    std::string out = "\"";
    // As a signed char, a byte above 0x7F would be negative and fall under the control-byte test.
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Render(const ojson_value* node) {
    if (!node) return "(no tree)";
    std::string out;
    switch (node->type) {
    case OJSON_NULL:
        return "null";
    case OJSON_BOOL:
        return node->boolean ? "true" : "false";
    case OJSON_NUMBER:
        return RenderNumber(node->number);
    case OJSON_STRING:
        return RenderString(node->string);
    case OJSON_ARRAY:
        out = "[";
        for (int32_t i = 0; i < node->array.count; ++i)
            out += (i ? "," : "") + Render(node->array.items[i]);
        return out + "]";
    case OJSON_OBJECT:
        out = "{";
        for (int32_t i = 0; i < node->object.count; ++i)
            out += (i ? "," : "") + RenderString(node->object.keys[i]) + ":" +
                   Render(node->object.values[i]);
        return out + "}";
    default:
        return "(bad type " + std::to_string(node->type) + ")";
    }
}
