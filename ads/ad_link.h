#pragma once
#include <string_view>

// Whether an ad's link may be handed to the shell: only web addresses, "http://" or
// "https://" in any letter case. The shell opens whatever it is given, so a program path,
// a file: address or a network share from the feed would run or open something locally.
// Allocates nothing.
bool IsWebLink(std::wstring_view link) noexcept;
