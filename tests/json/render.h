#pragma once
// Writes a tree back in JSON notation, so that a test compares one line of text:
// numbers in their shortest round-trip form, strings with only ", \ and control
// bytes escaped, other bytes as they are.
#include <string>

#include "json/orvane_json.h"

std::string RenderNumber(double value);
std::string RenderString(const std::string& bytes);
std::string Render(const ojson_value* node);
