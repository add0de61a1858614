#pragma once
// Nixie tube digits: a glass envelope, three faint cathodes behind and the lit
// digit as a glowing wire.
#include <array>
#include <span>
#include <vector>

#include "faces/face_colours.h"
#include "faces/glyphs.h"
#include "gfx/painter.h"

namespace hr {

// One piece of a cathode wire in the unit box (y down): with n == 0 the
// straight point (x, y); otherwise an elliptic arc centred on (x, y) with radii
// rx, ry from `from` to `to` degrees, giving n + 1 points.
struct NixiePiece {
    float x, y;
    float rx = 0, ry = 0, from = 0, to = 0;
    int n = 0;
};

// An open polyline made of up to four pieces.
struct NixieStroke {
    std::array<NixiePiece, 4> pieces;
    int count;
};

struct NixieGlyph {
    std::array<NixieStroke, 2> strokes;
    int count;
};

namespace nixie_detail {
constexpr NixiePiece pt(float x, float y) { return {x, y}; }
constexpr NixiePiece arc(float cx, float cy, float rx, float ry, float from, float to, int n) {
    return {cx, cy, rx, ry, from, to, n};
}
}  // namespace nixie_detail

inline constexpr std::array<NixieGlyph, 10> NIXIE_GLYPHS = [] {
    using nixie_detail::arc;
    using nixie_detail::pt;
    return std::array<NixieGlyph, 10>{{
        {{{{{arc(0.5f, 0.5f, 0.42f, 0.48f, 0, 360, 40)}, 1}}}, 1},
        {{{{{pt(0.30f, 0.20f), pt(0.55f, 0.03f), pt(0.55f, 0.98f)}, 3}}}, 1},
        {{{{{arc(0.5f, 0.29f, 0.39f, 0.26f, 185, 400, 23), pt(0.09f, 0.98f), pt(0.93f, 0.98f)},
            3}}},
         1},
        {{{{{arc(0.5f, 0.27f, 0.36f, 0.24f, 200, 450, 27)}, 1},
           {{arc(0.5f, 0.74f, 0.41f, 0.24f, 270, 520, 27)}, 1}}},
         2},
        {{{{{pt(0.72f, 0.98f), pt(0.72f, 0.03f), pt(0.07f, 0.70f), pt(0.94f, 0.70f)}, 4}}}, 1},
        {{{{{pt(0.84f, 0.03f), pt(0.21f, 0.03f), pt(0.14f, 0.47f)}, 3},
           {{arc(0.47f, 0.69f, 0.42f, 0.29f, 225, 505, 31)}, 1}}},
         2},
        {{{{{arc(0.5f, 0.71f, 0.40f, 0.27f, 0, 360, 40)}, 1},
           {{pt(0.76f, 0.02f), pt(0.42f, 0.18f), pt(0.17f, 0.48f), pt(0.10f, 0.71f)}, 4}}},
         2},
        {{{{{pt(0.07f, 0.03f), pt(0.93f, 0.03f), pt(0.36f, 0.98f)}, 3}}}, 1},
        {{{{{arc(0.5f, 0.26f, 0.33f, 0.24f, 0, 360, 40)}, 1},
           {{arc(0.5f, 0.73f, 0.41f, 0.25f, 0, 360, 40)}, 1}}},
         2},
        {{{{{arc(0.5f, 0.29f, 0.40f, 0.27f, 0, 360, 40)}, 1},
           {{pt(0.90f, 0.29f), pt(0.83f, 0.52f), pt(0.58f, 0.80f), pt(0.24f, 0.98f)}, 4}}},
         2},
    }};
}();

// The polylines of a digit in the unit box, arcs expanded; built once.
std::span<const std::vector<gfx::Vec2>> nixie_polylines(int digit);

void paint_nixie(gfx::Painter& p, const GlyphBox& box, int digit, const FaceColours& colours);

}  // namespace hr
