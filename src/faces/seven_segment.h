#pragma once
// Seven-segment digits for the Led, Lcd, LcdNegative and Vfd styles.
#include <array>
#include <cstdint>

#include "faces/face_colours.h"
#include "faces/glyphs.h"
#include "gfx/painter.h"
#include "settings/settings.h"

namespace hr {

// Lit segments per digit: bit 0 = a (top), b, c, d, e, f, bit 6 = g (middle).
inline constexpr std::array<std::uint8_t, 10> SEGMENT_MAP{0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                                          0x6D, 0x7D, 0x07, 0x7F, 0x6F};

inline constexpr int SEGMENT_COUNT = 7;

// Thickness and gap as fractions of the box width, slant per unit of height.
struct SegmentShape {
    float thickness;
    float gap;
    float slant;
};

SegmentShape segment_shape(Style style);

using SegmentPoints = std::array<gfx::Vec2, 6>;

// The slanted hexagon of segment 0..6 (a..g) in the box.
SegmentPoints segment_points(gfx::Rect box, SegmentShape shape, int segment);

void paint_seven_segment(gfx::Painter& p, const GlyphBox& box, int digit, Style style,
                         const FaceColours& colours);

}  // namespace hr
