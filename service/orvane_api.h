#pragma once
// The program's only way to the account service, and the saved sign-in token. Every
// failure reads as an empty string.
#include <string>

// Out of memory reads as a request that failed: an empty answer.
std::string OrvaneApiPost(const wchar_t* path, const std::string& body,
                          const std::string& token) noexcept;
std::string OrvaneApiGet(const wchar_t* path, const std::string& token) noexcept;

// The three never throw: out of memory is one more failure of the file system.
std::string OrvaneTokenLoad() noexcept;
void OrvaneTokenSave(const std::string& token) noexcept;
void OrvaneTokenClear() noexcept;
