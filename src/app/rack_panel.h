#pragma once
#include <array>
#include <cstdint>

#include "gfx/painter.h"

namespace hr {

namespace shell { class Host; }

struct Texel {
    std::uint8_t shade;  // 255 or 0
    std::uint8_t alpha;  // 2..8, straight
};

// The 256 rows of the brushed-metal strip, top first.
std::array<Texel, 256> brushed_texels();

// Registers the 1 x 256 strip with the renderer ("brushed").
gfx::TextureId make_brushed_texture(shell::Host& host);

// One rack panel filling r: face gradient, brushing, edges, ear grooves, four screws.
void draw_rack_panel(gfx::Painter& p, gfx::Rect r, gfx::TextureId brushed);

}  // namespace hr
