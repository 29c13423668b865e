#pragma once
// The choice of address for the text typed into the address bar. Plain string work, so
// it is tested without a window.
#include <cstddef>
#include <string>
#include <string_view>

// The address bar is read into this many units, terminator included.
inline constexpr std::size_t kAddressTextUnits = 2048;

// "https://" + the search engine's host + "/search?q=".
std::wstring SearchPrefix();

// The address that Go opens for `text`, or an empty string when nothing is opened, out of
// memory included. Only the first kAddressTextUnits - 1 units of `text` count, as the read
// would cut it.
std::wstring AddressForText(std::wstring_view text, std::wstring_view searchPrefix) noexcept;
