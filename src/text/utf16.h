#pragma once
// UTF-16 as some editors save text (Windows Notepad's "Unicode"), read into
// UTF-8. No dependencies.
#include <optional>
#include <string>
#include <string_view>

namespace hr::text {

// UTF-16 code units (the bytes after a byte-order mark, which tells the byte
// order) as UTF-8; nothing when they are not whole: an odd byte, a lone
// surrogate.
std::optional<std::string> utf16_to_utf8(std::string_view bytes, bool big_endian);

}  // namespace hr::text
