/*
 * Paints one seven-segment digit in the Led, Lcd, LcdNegative or Vfd style. paint_seven_segment
 * takes the digit's mask from SEGMENT_MAP and hands it to the painter for the style; each painter
 * asks segment_shape for that style's proportions and segment_points for every segment's slanted
 * hexagon, then fills it according to its bit. Lcd lays dark ink over offset shadows with faint
 * ghosts for unlit segments; LcdNegative fills lit and unlit in two strengths; Led and Vfd share
 * one glowing painter that differs only in its Lamp strengths.
 */
#include "faces/seven_segment.h"

namespace hr {
namespace {

// The strengths a glowing style passes to the colours' dim, halo and light.
struct Lamp {
    float unlit_dim;
    float outer_halo;
    float inner_halo;
    float lit_light;
};

constexpr Lamp LED_LAMP{0.06f, 0.07f, 0.15f, 0.14f};
// Every Vfd strength is higher than the Led one.
constexpr Lamp VFD_LAMP{0.075f, 0.09f, 0.20f, 0.30f};
// Fractions of the segment thickness t: with the Led thickness 0.17 and a 40-wide box, t is 6.8,
// so the strokes are 7.14 and 3.06 wide.
constexpr float OUTER_HALO_WIDTH = 1.05f;  // of the thickness
constexpr float INNER_HALO_WIDTH = 0.45f;

constexpr float LCD_SHADOW = 0.2f;  // of the way from backlight to ink
constexpr float LCD_GHOST = 0.055f;
// Both offsets scale with the width: a 40-wide box shifts shadows 0.88 right and 1.2 down.
constexpr float LCD_SHADOW_DX = 0.022f;  // of the box width
constexpr float LCD_SHADOW_DY = 0.03f;
constexpr float NEGATIVE_UNLIT = 0.055f;

// Segment 0 (a) is the lowest bit.
bool lit(std::uint8_t bits, int segment) { return (bits >> segment) & 1u; }

// Moves each channel the fraction k from the backlight toward LCD_INK, always opaque: a channel of
// 200 toward 40 at k 0.2 gives 168 before channel turns it into a byte.
gfx::Rgba toward_ink(gfx::Rgba backlight, float k) {
    auto one = [k](std::uint8_t b, std::uint8_t i) {
        const float fb = static_cast<float>(b);
        return face_colour_detail::channel(fb + (static_cast<float>(i) - fb) * k);
    };
    return {one(backlight.r, LCD_INK.r), one(backlight.g, LCD_INK.g), one(backlight.b, LCD_INK.b),
            255};
}

// Closed, so the stroke goes all round the hexagon.
void outline(gfx::Painter& p, const SegmentPoints& pts, float width, gfx::Rgba c) {
    if (all_zero(c) || !(width > 0.0f)) return;
    p.polyline(pts, true, width, c);
}

// The backlight itself is not filled here; it only sets the shadow and ghost shades.
void paint_lcd(gfx::Painter& p, gfx::Rect box, std::uint8_t bits, const FaceColours& colours) {
    const SegmentShape shape = segment_shape(Style::Lcd);
    const gfx::Rgba backlight = window_colour(Style::Lcd, colours.c);
    const gfx::Rgba shadow = toward_ink(backlight, LCD_SHADOW);
    const gfx::Rgba ghost = toward_ink(backlight, LCD_GHOST);
    const float w = box.width();
    const float dx = LCD_SHADOW_DX * w, dy = LCD_SHADOW_DY * w;
    // Every shadow goes down before any ink, so no shadow lies on ink.
    for (int s = 0; s < SEGMENT_COUNT; ++s) {
        SegmentPoints pts = segment_points(box, shape, s);
        if (lit(bits, s)) {
            // The shadow is the lit segment shifted down and right.
            for (gfx::Vec2& v : pts) v = {v.x + dx, v.y + dy};
            p.fill_convex(pts, shadow);
        } else {
            p.fill_convex(pts, ghost);
        }
    }
    // The ink goes on at the unshifted position, covering most of its shadow.
    for (int s = 0; s < SEGMENT_COUNT; ++s)
        if (lit(bits, s)) p.fill_convex(segment_points(box, shape, s), LCD_INK);
}

// Every segment is filled: lit at full strength, unlit dimmed.
void paint_negative(gfx::Painter& p, gfx::Rect box, std::uint8_t bits, const FaceColours& colours) {
    const SegmentShape shape = segment_shape(Style::LcdNegative);
    const gfx::Rgba on = colours.full(), off = colours.dim(NEGATIVE_UNLIT);
    for (int s = 0; s < SEGMENT_COUNT; ++s)
        p.fill_convex(segment_points(box, shape, s), lit(bits, s) ? on : off);
}

void paint_glowing(gfx::Painter& p, gfx::Rect box, std::uint8_t bits, Style style,
                   const FaceColours& colours) {
    const SegmentShape shape = segment_shape(style);
    const Lamp& lamp = style == Style::Vfd ? VFD_LAMP : LED_LAMP;
    const float t = shape.thickness * box.width();
    const gfx::Rgba unlit = colours.dim(lamp.unlit_dim);
    const gfx::Rgba outer = colours.halo(lamp.outer_halo);
    const gfx::Rgba inner = colours.halo(lamp.inner_halo);
    const gfx::Rgba on = colours.light(lamp.lit_light);
    // Unlit segments first, so halos of lit neighbours may spill over them.
    for (int s = 0; s < SEGMENT_COUNT; ++s)
        if (!lit(bits, s)) p.fill_convex(segment_points(box, shape, s), unlit);
    // The fill covers the inner half of both strokes, leaving a band of glow.
    for (int s = 0; s < SEGMENT_COUNT; ++s) {
        if (!lit(bits, s)) continue;
        const SegmentPoints pts = segment_points(box, shape, s);
        // Outer halo, inner halo, then fill: wide to narrow.
        outline(p, pts, OUTER_HALO_WIDTH * t, outer);
        outline(p, pts, INNER_HALO_WIDTH * t, inner);
        p.fill_convex(pts, on);
    }
}

}  // namespace

// Lcd and LcdNegative share one shape; Led and any other style take the default.
SegmentShape segment_shape(Style style) {
    switch (style) {
        case Style::Lcd:
        case Style::LcdNegative: return {0.15f, 0.018f, 0.06f};
        case Style::Vfd: return {0.115f, 0.035f, 0.05f};
        case Style::Led:
        default: return {0.17f, 0.022f, 0.07f};
    }
}

SegmentPoints segment_points(gfx::Rect box, SegmentShape shape, int segment) {
    const float x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
    const float w = x1 - x0, h = y1 - y0;
    // t and g scale with the width; the slant S is a horizontal shift per unit of height.
    const float t = shape.thickness * w, g = shape.gap * w, S = shape.slant;
    // Upright frame, inset so that the slanted digit stays inside the box.
    const float L = x0 + S * h / 2, R = x1 - S * h / 2, ym = (y0 + y1) / 2;
    const float ht = t / 2;

    // Each segment is a hexagon with pointed ends half a thickness long, kept g away from its
    // neighbours.
    SegmentPoints u;  // upright (u, y)
    // Any index outside 0..5 draws segment g.
    switch (segment) {
        case 0:  // a
            u = {{{L + g + ht, y0 + ht},
                  {L + g + t, y0},
                  {R - g - t, y0},
                  {R - g - ht, y0 + ht},
                  {R - g - t, y0 + t},
                  {L + g + t, y0 + t}}};
            break;
        case 1:  // b
            u = {{{R - ht, y0 + g + ht},
                  {R, y0 + g + t},
                  {R, ym - g - ht},
                  {R - ht, ym - g},
                  {R - t, ym - g - ht},
                  {R - t, y0 + g + t}}};
            break;
        case 2:  // c
            u = {{{R - ht, ym + g},
                  {R, ym + g + ht},
                  {R, y1 - g - t},
                  {R - ht, y1 - g - ht},
                  {R - t, y1 - g - t},
                  {R - t, ym + g + ht}}};
            break;
        case 3:  // d
            u = {{{L + g + ht, y1 - ht},
                  {L + g + t, y1 - t},
                  {R - g - t, y1 - t},
                  {R - g - ht, y1 - ht},
                  {R - g - t, y1},
                  {L + g + t, y1}}};
            break;
        case 4:  // e
            u = {{{L + ht, ym + g},
                  {L + t, ym + g + ht},
                  {L + t, y1 - g - t},
                  {L + ht, y1 - g - ht},
                  {L, y1 - g - t},
                  {L, ym + g + ht}}};
            break;
        case 5:  // f
            u = {{{L + ht, y0 + g + ht},
                  {L + t, y0 + g + t},
                  {L + t, ym - g - ht},
                  {L + ht, ym - g},
                  {L, ym - g - ht},
                  {L, y0 + g + t}}};
            break;
        default:  // g
            u = {{{L + g + ht, ym},
                  {L + g + t, ym - ht},
                  {R - g - t, ym - ht},
                  {R - g - ht, ym},
                  {R - g - t, ym + ht},
                  {L + g + t, ym + ht}}};
            break;
    }
    // Lean right: the higher the point, the further right.
    for (gfx::Vec2& v : u) v.x += S * (ym - v.y);
    return u;
}

void paint_seven_segment(gfx::Painter& p, const GlyphBox& box, int digit, Style style,
                         const FaceColours& colours) {
    // An out-of-range digit paints nothing.
    if (digit < 0 || digit > 9) return;
    const std::uint8_t bits = SEGMENT_MAP[static_cast<std::size_t>(digit)];
    switch (style) {
        case Style::Lcd: paint_lcd(p, box.rect, bits, colours); break;
        case Style::LcdNegative: paint_negative(p, box.rect, bits, colours); break;
        case Style::Vfd: paint_glowing(p, box.rect, bits, Style::Vfd, colours); break;
        // Led and any other style use the Led lamp.
        default: paint_glowing(p, box.rect, bits, Style::Led, colours); break;
    }
}

}  // namespace hr
