/*
 * Draws the rack's metal panels: a grey face gradient under a 1 x 256 brushed-metal strip, edge
 * lines, ear grooves and four screws. brushed_texels computes the strip, make_brushed_texture
 * uploads it through the host, and draw_rack_panel samples that one texture on every panel, so the
 * streaks line up from unit to unit.
 */
#include "app/rack_panel.h"

#include <algorithm>
#include <vector>

#include "gfx/colour.h"
#include "shell/host.h"

namespace hr {
namespace {

constexpr int TEXTURE_ROWS = 256;
constexpr float EAR = 30.0f;
constexpr float SCREW_INSET_X = 15.0f;
constexpr float SCREW_INSET_Y = 16.0f;

constexpr gfx::Rgba FACE_TOP = gfx::opaque(104, 107, 112);
constexpr gfx::Rgba FACE_BOTTOM = gfx::opaque(72, 75, 80);
constexpr gfx::Rgba WHITE = gfx::opaque(255, 255, 255);
constexpr gfx::Rgba SCREW_RIM = gfx::opaque(142, 145, 150);
constexpr gfx::Rgba SCREW_CENTRE = gfx::opaque(92, 95, 100);
constexpr gfx::Rgba SCREW_SLOT = gfx::opaque(25, 26, 28);

constexpr gfx::Rgba black(std::uint8_t a) { return {0, 0, 0, a}; }

// Layers from back to front: a shadow one point lower, the rim, the darker centre, then a slanted
// slot 6.4 by 3.2 points across.
void draw_screw(gfx::Painter& p, gfx::Vec2 c) {
    p.fill_circle({c.x, c.y + 1.0f}, 6.0f, black(120));
    p.fill_circle(c, 5.5f, SCREW_RIM);
    p.fill_circle(c, 3.8f, SCREW_CENTRE);
    p.line({c.x - 3.2f, c.y - 1.6f}, {c.x + 3.2f, c.y + 1.6f}, 1.6f, SCREW_SLOT);
}

}  // namespace

std::array<Texel, 256> brushed_texels() {
    std::array<Texel, 256> out{};
    // The sequence starts from zero with no seed, so the strip is the same on every run. First
    // step: s = 1013904223 = 0x3C6EF35F. Bit 8 is set, so shade is 0. The top byte is 60, so alpha
    // is 60 % 7 + 2 = 6.
    std::uint32_t s = 0;
    for (auto& t : out) {
        s = s * 1664525u + 1013904223u;  // wraps mod 2^32
        t.shade = (s & 256u) == 0 ? 255 : 0;
        t.alpha = static_cast<std::uint8_t>((s >> 24) % 7u + 2u);
    }
    return out;
}

gfx::TextureId make_brushed_texture(shell::Host& host) {
    const auto texels = brushed_texels();
    std::vector<std::uint8_t> rgba;
    rgba.reserve(texels.size() * 4);
    for (const Texel& t : texels) {
        // Shade fills all three colour channels, so each texel is pure white or pure black at
        // alpha 2..8: a faint streak over the gradient.
        rgba.insert(rgba.end(), {t.shade, t.shade, t.shade, t.alpha});
    }
    return host.create_texture(1, TEXTURE_ROWS, rgba);
}

void draw_rack_panel(gfx::Painter& p, gfx::Rect r, gfx::TextureId brushed) {
    // One point of rack background stays free above and below every face.
    const float ya = r.y0 + 1.0f;
    const float yb = r.y1 - 1.0f;
    const gfx::Rect face{r.x0, ya, r.x1, yb};

    p.gradient_rect(face, FACE_TOP, FACE_TOP, FACE_BOTTOM, FACE_BOTTOM);
    // One texel row per point up to 256 points, so every unit's streaks line up.
    const float vmax = std::min(1.0f, (yb - ya) / static_cast<float>(TEXTURE_ROWS));
    // A 132-point panel has a 130-point face, so vmax = 130/256 and the top 130 rows are drawn one
    // per point. A face taller than 256 points stretches the whole strip.
    p.image(brushed, face, {0.0f, 0.0f}, {1.0f, vmax}, WHITE);

    p.line({r.x0, ya}, {r.x1, ya}, 1.0f, gfx::from_straight(255, 255, 255, 62));
    p.line({r.x0, yb}, {r.x1, yb}, 1.5f, black(220));

    const gfx::Rgba groove_dark = black(130);
    const gfx::Rgba groove_light = gfx::from_straight(255, 255, 255, 16);
    // Each groove is a dark line with a light one a point to its right, EAR in from either end.
    p.line({r.x0 + EAR, ya}, {r.x0 + EAR, yb}, 1.0f, groove_dark);
    p.line({r.x0 + EAR + 1.0f, ya}, {r.x0 + EAR + 1.0f, yb}, 1.0f, groove_light);
    p.line({r.x1 - EAR, ya}, {r.x1 - EAR, yb}, 1.0f, groove_dark);
    p.line({r.x1 - EAR + 1.0f, ya}, {r.x1 - EAR + 1.0f, yb}, 1.0f, groove_light);

    // Screw centres are measured from the panel rectangle, not the face.
    draw_screw(p, {r.x0 + SCREW_INSET_X, r.y0 + SCREW_INSET_Y});
    draw_screw(p, {r.x0 + SCREW_INSET_X, r.y1 - SCREW_INSET_Y});
    draw_screw(p, {r.x1 - SCREW_INSET_X, r.y0 + SCREW_INSET_Y});
    draw_screw(p, {r.x1 - SCREW_INSET_X, r.y1 - SCREW_INSET_Y});
}

}  // namespace hr
