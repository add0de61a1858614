#include "shell/paint/glyph_set.h"

#include <algorithm>
#include <cstdint>

namespace hr::shell {
namespace {

// One code point from the front of s, or U+FFFD for a malformed sequence
// (which then takes one byte).
char32_t next_code_point(std::string_view& s) {
    const auto b0 = std::uint8_t(s[0]);
    int n = b0 < 0xC2 ? 0 : b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : b0 < 0xF5 ? 3 : 0;
    char32_t cp = n == 1 ? b0 & 0x1Fu : n == 2 ? b0 & 0x0Fu : b0 & 0x07u;
    if (n == 0 || s.size() < std::size_t(n) + 1) {
        s.remove_prefix(1);
        return b0 < 0x80 ? b0 : 0xFFFD;
    }
    for (int i = 1; i <= n; ++i) {
        const auto b = std::uint8_t(s[std::size_t(i)]);
        if ((b & 0xC0) != 0x80) {
            s.remove_prefix(1);
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3Fu);
    }
    s.remove_prefix(std::size_t(n) + 1);
    const char32_t least = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
    if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0xFFFD;
    return cp;
}

}  // namespace

bool in_base_ranges(char32_t code_point) {
    for (const char16_t* r = BASE_RANGES; r[0] != 0; r += 2)
        if (code_point >= r[0] && code_point <= r[1]) return true;
    return false;
}

bool GlyphSet::want(std::string_view utf8) {
    bool any = false;
    while (!utf8.empty()) {
        if (std::uint8_t(utf8[0]) < 0x80) {  // ASCII is always baked
            utf8.remove_prefix(1);
            continue;
        }
        const char32_t cp = next_code_point(utf8);
        // The atlas holds the basic plane only; the rest keep the mark.
        if (cp >= 0x10000 || seen_[cp]) continue;
        seen_[cp] = true;
        if (in_base_ranges(cp) || extra_.size() >= MAX_EXTRA) continue;
        extra_.insert(std::upper_bound(extra_.begin(), extra_.end(), char16_t(cp)), char16_t(cp));
        changed_ = any = true;
    }
    return any;
}

}  // namespace hr::shell
