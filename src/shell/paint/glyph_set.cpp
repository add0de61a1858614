/*
 * Tracks the non-ASCII code points that shown texts use. want() decodes each text and notes every
 * code point once in seen_. Those outside the base ranges go into the ascending extra_ list, up to
 * MAX_EXTRA.
 */
#include "shell/paint/glyph_set.h"

#include <algorithm>
#include <cstdint>

#include "text/utf8.h"

namespace hr::shell {

bool in_base_ranges(char32_t code_point) {
    for (const char32_t* r = BASE_RANGES; r[0] != 0; r += 2)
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
        // A malformed sequence reads as U+FFFD, which is always baked.
        const text::Decoded d = text::decode_front(utf8);
        utf8.remove_prefix(d.length);
        const char32_t cp = d.code_point;
        if (seen_[cp]) continue;
        seen_[cp] = true;
        if (in_base_ranges(cp) || extra_.size() >= MAX_EXTRA) continue;
        // upper_bound keeps extra_ ascending, and seen_ ensures cp is not already in it.
        extra_.insert(std::upper_bound(extra_.begin(), extra_.end(), cp), cp);
        changed_ = any = true;
    }
    return any;
}

}  // namespace hr::shell
