/*
 * Paints one nixie digit into a glyph box: a rounded glass tube a little larger than the box,
 * three faint unlit cathodes, then each wire of the lit digit stroked three times from a wide halo
 * in to the core. The wire shapes come from NIXIE_GLYPHS, expanded once into unit-box polylines
 * and cached. Both painting paths map each unit point into a cathode area inset from the box,
 * reusing one point buffer.
 */
#include "faces/nixie.h"

#include <algorithm>
#include <cmath>

namespace hr {
namespace {

// Turns the degrees of an arc into the radians that std::cos and std::sin take.
constexpr float DEGREES = 0.017453292f;

constexpr gfx::Rgba GLASS = gfx::opaque(20, 15, 13);
constexpr gfx::Rgba RIM = gfx::opaque(58, 48, 42);
// With a 40 by 72 box the tube reaches 2.8 past each side and 2.16 above and below.
constexpr float TUBE_GROW_X = 0.07f;  // of the box width, each side
constexpr float TUBE_GROW_Y = 0.03f;  // of the box height
constexpr float TUBE_RADIUS = 0.3f;
constexpr float AREA_INSET_X = 0.13f;
constexpr float AREA_INSET_Y = 0.09f;
constexpr float STROKE = 0.065f;
// The stroke is max(0.065 * w, 1.3): a 40-wide box gives 2.6, a 10-wide box gives 1.3 rather than
// 0.65.
constexpr float MIN_STROKE = 1.3f;  // keeps a tiny tube readable

// Always behind the lit digit, whichever it is.
constexpr std::array<int, 3> UNLIT_CATHODES{0, 8, 3};
constexpr float UNLIT_WIDTH = 0.5f;
constexpr float UNLIT_DIM = 0.10f;

// One pass over a lit wire: width multiplies the stroke width, kind picks halo or light colour,
// and k is passed to that colour.
struct Glow {
    float width;  // of the stroke width
    enum { Halo, Light } kind;
    float k;
};
// Widest first, so each narrower pass lies on the last; with a 2.6 stroke the widths are 10.92,
// 5.98 and 2.6.
constexpr std::array<Glow, 3> LIT{
    {{4.2f, Glow::Halo, 0.08f}, {2.3f, Glow::Halo, 0.20f}, {1.0f, Glow::Light, 0.42f}}};

using Polylines = std::vector<std::vector<gfx::Vec2>>;

// A straight piece adds its one point; an arc adds n + 1 evenly spaced points, so a 0..360 arc
// ends on its first point and closes the open polyline.
std::vector<gfx::Vec2> expand(const NixieStroke& stroke) {
    std::vector<gfx::Vec2> out;
    for (int i = 0; i < stroke.count; ++i) {
        const NixiePiece& q = stroke.pieces[static_cast<std::size_t>(i)];
        if (q.n == 0) {
            out.push_back({q.x, q.y});
            continue;
        }
        for (int j = 0; j <= q.n; ++j) {
            const float deg =
                q.from + (q.to - q.from) * static_cast<float>(j) / static_cast<float>(q.n);
            const float th = deg * DEGREES;
            out.push_back({q.x + q.rx * std::cos(th), q.y + q.ry * std::sin(th)});
        }
    }
    return out;
}

// Built on the first call and kept for the program's life; the spans from nixie_polylines point
// into it.
const std::array<Polylines, 10>& unit_polylines() {
    static const std::array<Polylines, 10> all = [] {
        std::array<Polylines, 10> a;
        for (std::size_t d = 0; d < 10; ++d)
            for (int s = 0; s < NIXIE_GLYPHS[d].count; ++s)
                a[d].push_back(expand(NIXIE_GLYPHS[d].strokes[static_cast<std::size_t>(s)]));
        return a;
    }();
    return all;
}

// Strokes one digit's wires stretched to the cathode area.
void stroke_digit(gfx::Painter& p, gfx::Rect area, int digit, float width, gfx::Rgba c,
                  std::vector<gfx::Vec2>& buf) {
    // The negated test also skips a NaN width.
    if (all_zero(c) || !(width > 0.0f)) return;
    const float aw = area.width(), ah = area.height();
    for (const auto& line : nixie_polylines(digit)) {
        buf.clear();
        for (gfx::Vec2 v : line) buf.push_back({area.x0 + v.x * aw, area.y0 + v.y * ah});
        p.polyline(buf, false, width, c);
    }
}

}  // namespace

std::span<const std::vector<gfx::Vec2>> nixie_polylines(int digit) {
    // An empty span makes the callers' loops draw nothing.
    if (digit < 0 || digit > 9) return {};
    return unit_polylines()[static_cast<std::size_t>(digit)];
}

void paint_nixie(gfx::Painter& p, const GlyphBox& box, int digit, const FaceColours& colours) {
    // An out-of-range digit paints nothing at all, not even the tube.
    if (digit < 0 || digit > 9) return;
    const gfx::Rect b = box.rect;
    const float w = b.width(), h = b.height();

    const gfx::Rect tube{b.x0 - TUBE_GROW_X * w, b.y0 - TUBE_GROW_Y * h, b.x1 + TUBE_GROW_X * w,
                         b.y1 + TUBE_GROW_Y * h};
    const float r = card_radius(TUBE_RADIUS * w);
    p.fill_rect(tube, r, GLASS);
    p.stroke_rect(tube, r, 1.0f, gfx::StrokeSide::Inside, RIM);

    const gfx::Rect area{b.x0 + AREA_INSET_X * w, b.y0 + AREA_INSET_Y * h, b.x1 - AREA_INSET_X * w,
                         b.y1 - AREA_INSET_Y * h};
    const float sw = std::max(STROKE * w, MIN_STROKE);

    std::vector<gfx::Vec2> buf;
    // The 41 points of a 40-step arc fit without regrowing.
    buf.reserve(48);
    // Unlit cathodes go down first, at half the stroke, so the glow lies over them.
    for (int d : UNLIT_CATHODES)
        stroke_digit(p, area, d, UNLIT_WIDTH * sw, colours.dim(UNLIT_DIM), buf);

    // Glow from the widest halo in to the bright core, wire by wire.
    const float aw = area.width(), ah = area.height();
    // Each wire is mapped once and reused for all three glow passes.
    for (const auto& line : nixie_polylines(digit)) {
        buf.clear();
        for (gfx::Vec2 v : line) buf.push_back({area.x0 + v.x * aw, area.y0 + v.y * ah});
        for (const Glow& g : LIT) {
            const gfx::Rgba c = g.kind == Glow::Halo ? colours.halo(g.k) : colours.light(g.k);
            const float width = g.width * sw;
            if (all_zero(c) || !(width > 0.0f)) continue;
            p.polyline(buf, false, width, c);
        }
    }
}

}  // namespace hr
