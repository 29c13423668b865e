#pragma once
// The program's only way to the account service, its text conversions and the saved
// sign-in token. Every failure reads as an empty string.
#include <string>

// Out of memory reads as a request that failed: an empty answer.
std::string OrvaneApiPost(const wchar_t* path, const std::string& body,
                          const std::string& token) noexcept;
std::string OrvaneApiGet(const wchar_t* path, const std::string& token) noexcept;

// Out of memory throws std::bad_alloc, as any building of a string does.
std::string WideToUtf8(const std::wstring& wide);
std::wstring Utf8ToWide(const std::string& bytes);

// The three never throw: out of memory is one more failure of the file system.
std::string OrvaneTokenLoad() noexcept;
void OrvaneTokenSave(const std::string& token) noexcept;
void OrvaneTokenClear() noexcept;
