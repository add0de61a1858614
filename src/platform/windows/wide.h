#pragma once
// UTF-8 inside the program, UTF-16 at every Windows call.
#include <cstddef>
#include <string>
#include <string_view>

namespace hr::platform::win {

// Invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The full path the system makes of a path (GetFullPathNameW: the current
// folder put in front, "/" made "\\", "." and ".." taken out), or empty.
std::wstring full_path(const std::wstring& path);

// From this length (UTF-16 units) on, a path goes to the system in the "\\?\"
// form: CreateDirectoryW stops at 248, MAX_PATH less room for an 8.3 name.
inline constexpr std::size_t long_path_from = 248;

// A UTF-16 path for the system, or nothing when the text cannot name a file
// (an embedded NUL would silently cut it short). A path whose full form is
// long_path_from or longer comes as that full form behind "\\?\" ("\\?\UNC\"
// for "\\server\share"); shorter ones as they were given.
bool to_path(const std::string& utf8, std::wstring& out);

}  // namespace hr::platform::win
