/*
 * Paints one digit as a grid of round dots. Set bits in the digit's DOT_FONT rows become dots with
 * a halo under a light core. Clear bits become dim dots, so the unlit grid stays faintly visible.
 */
#include "faces/dot_matrix.h"

#include <algorithm>
#include <cmath>

namespace hr {
namespace {

constexpr float DOT_RADIUS = 0.39f;   // of the pitch
constexpr float HALO_RADIUS = 1.42f;  // of the dot radius
constexpr float HALO = 0.16f;
constexpr float LIT = 0.12f;
constexpr float UNLIT = 0.075f;

}  // namespace

float dot_pitch(gfx::Rect box) {
    const float by_width = box.width() / DOT_COLUMNS;
    const float by_height = box.height() / DOT_ROWS;
    return std::isnan(by_height) ? by_width : std::min(by_width, by_height);
}

void paint_dot_matrix(gfx::Painter& p, const GlyphBox& box, int digit, const FaceColours& colours) {
    // Out-of-range digits draw nothing and never index DOT_FONT.
    if (digit < 0 || digit > 9) return;
    const gfx::Rect b = box.rect;
    const float pitch = dot_pitch(b);
    const float r = DOT_RADIUS * pitch, halo_r = HALO_RADIUS * r;
    const float left = (b.x0 + b.x1) / 2 - 2 * pitch;
    const float top = (b.y0 + b.y1) / 2 - 3 * pitch;
    const gfx::Rgba halo = colours.halo(HALO), on = colours.light(LIT), off = colours.dim(UNLIT);
    const auto& rows = DOT_FONT[static_cast<std::size_t>(digit)];
    for (int i = 0; i < DOT_ROWS; ++i) {
        const float y = top + static_cast<float>(i) * pitch;
        for (int k = 0; k < DOT_COLUMNS; ++k) {
            const gfx::Vec2 c{left + static_cast<float>(k) * pitch, y};
            // Bit 0x10 is column 0, so each row's low five bits read left to right.
            if (rows[static_cast<std::size_t>(i)] & (0x10u >> k)) {
                p.fill_circle(c, halo_r, halo);
                p.fill_circle(c, r, on);
            } else {
                p.fill_circle(c, r, off);
            }
        }
    }
}

}  // namespace hr
