#pragma once
// UTF-8 and UTF-16 through the platform's converters. Out of memory throws std::bad_alloc,
// as any building of a string does.
#include <string>

std::string WideToUtf8(const std::wstring& wide);
std::wstring Utf8ToWide(const std::string& bytes);
