#pragma once
// UTF-8 for every layer that handles text. No dependencies.
#include <string>

namespace hr::text {

// Appends the code point as UTF-8 (1 to 4 bytes); the caller keeps it a
// Unicode scalar value (at most U+10FFFF, no surrogate).
void append_utf8(std::string& out, char32_t cp);

}  // namespace hr::text
