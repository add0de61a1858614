#pragma once
// The characters of a display text and where each one sits in the window.
#include <span>
#include <string_view>
#include <vector>

#include "gfx/painter.h"

namespace hr {

// One character of the display text: advance in digit widths, scale 1 or 0.68.
struct Glyph {
    char32_t code = 0;
    float advance = 0;
    float scale = 1;
};

// A glyph's code point and its rectangle on screen.
struct GlyphBox {
    char32_t code = 0;
    gfx::Rect rect;
};

inline constexpr float SMALL_SCALE = 0.68f;   // everything after the decimal point
inline constexpr float GLYPH_GAP = 0.17f;     // between neighbours, in digit widths
inline constexpr float DIGIT_ASPECT = 0.56f;  // full digit width over its height

// Code points of the UTF-8 text; each byte that is not part of a valid
// sequence becomes U+FFFD and keeps a place of its own.
std::vector<Glyph> glyph_list(std::string_view utf8);

// Sum of the advances plus one gap between each pair of neighbours.
float total_width(std::span<const Glyph> glyphs);

struct DisplayLayout {
    float digit_width = 0;   // W
    float digit_height = 0;  // D
    float base = 0;          // shared bottom line
    std::vector<GlyphBox> boxes;
};

// Places the glyphs of text in the window r. When W is not finite and
// positive there is nothing to place and boxes is empty.
DisplayLayout layout_display(gfx::Rect r, std::string_view text);

}  // namespace hr
