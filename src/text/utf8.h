#pragma once
// UTF-8 as the program reads and writes it: one decoder, one encoder, and the
// repair of malformed text. Pure, no dependencies.
#include <cstddef>
#include <string>
#include <string_view>

namespace hr::text {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;  // bytes taken, at least 1
    bool valid = false;
};

// The code point at the front of a non-empty s. A malformed sequence reads
// as U+FFFD over its longest start that could still have become valid (at
// least one byte), as the Unicode Standard recommends and browsers decode.
Decoded decode_front(std::string_view s);

// Appends cp as UTF-8; a surrogate or a value past U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view s);

// s with each malformed sequence replaced by U+FFFD, as decode_front reads it.
std::string valid_utf8(std::string_view s);

}  // namespace hr::text
