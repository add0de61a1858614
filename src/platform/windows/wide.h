#pragma once
// UTF-8 inside the program, UTF-16 at every Windows call.
#include <string>
#include <string_view>

namespace hr::platform::win {

// Invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// A UTF-16 path for the system, or nothing when the text cannot name a file
// (an embedded NUL would silently cut it short).
bool to_path(const std::string& utf8, std::wstring& out);

}  // namespace hr::platform::win
