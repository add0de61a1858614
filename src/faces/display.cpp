/*
 * Lays out and paints one simulated clock display from a UTF-8 string. glyph_list turns the text
 * into code points with advances and scales. layout_display picks the largest digit width that
 * fits the window both ways and places one box per glyph on a shared baseline. paint_display fills
 * the window, paints each box in the clock's style, then adds the sheen and bezel, all clipped to
 * the window.
 */
#include "faces/display.h"

#include <algorithm>
#include <cmath>

#include "faces/dot_matrix.h"
#include "faces/face_colours.h"
#include "faces/flip.h"
#include "faces/glyphs.h"
#include "faces/nixie.h"
#include "faces/seven_segment.h"

namespace hr {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

constexpr float POINT_ADVANCE = 0.36f;
constexpr float COLON_ADVANCE = 0.42f;

constexpr float MARGIN_X = 0.025f;      // of the window width, each side
constexpr float USABLE_HEIGHT = 0.72f;  // of the window height, 0.14 margins above and below

constexpr float WINDOW_RADIUS = 3.0f;
constexpr float SHEEN_HEIGHT = 0.3f;
constexpr gfx::Rgba SHEEN{2, 2, 3, 2};
constexpr float BEZEL_WIDTH = 2.0f;
constexpr gfx::Rgba BEZEL{0, 0, 0, 190};

constexpr float COLON_DOT_Y0 = 0.32f;  // of the box height
constexpr float COLON_DOT_Y1 = 0.68f;
constexpr float COLON_DOT_SIZE = 0.2f;  // of the box width
constexpr float POINT_DOT_LIFT = 0.25f;
constexpr float POINT_DOT_SIZE = 0.23f;
constexpr float SQUARE_DOT = 1.8f;  // side, in dot sizes
constexpr float DOT_HALO_OUTER = 1.8f;
constexpr float DOT_HALO_INNER = 1.32f;

// Far beyond any screen, yet small enough that nothing derived from it can
// overflow or hand a renderer an absurd circle.
constexpr float MAX_COORD = 1e7f;

// Decodes one code point at s[i], advancing i; invalid bytes give U+FFFD one by one.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // len is the sequence length set by the lead byte's high bits, and min is the smallest value
    // that length may encode; anything smaller is an overlong form and is rejected below.
    int len = 0;
    char32_t cp = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        // Each rejection advances i by one byte only. For example, a lone continuation byte 0x80
        // gives one U+FFFD, and decoding resumes at the next byte.
        ++i;
        return REPLACEMENT;
    }
    if (s.size() - i < static_cast<std::size_t>(len)) {
        ++i;
        return REPLACEMENT;
    }
    for (int k = 1; k < len; ++k) {
        const unsigned char b = byte(i + static_cast<std::size_t>(k));
        if ((b & 0xC0) != 0x80) {
            ++i;
            return REPLACEMENT;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return REPLACEMENT;
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

bool drawable(gfx::Rect r) {
    for (float v : {r.x0, r.y0, r.x1, r.y1})
        if (!(std::fabs(v) <= MAX_COORD)) return false;  // also NaN and inf
    // Empty and inverted rects are rejected too, so a reversed window never reaches the layout.
    return r.x0 < r.x1 && r.y0 < r.y1;
}

// Style values at or beyond STYLE_COUNT are painted as Led.
Style known_style(Style s) { return static_cast<int>(s) < STYLE_COUNT ? s : Style::Led; }

void separator_dot(gfx::Painter& p, gfx::Vec2 c, float s, Style style, const FaceColours& colours) {
    // Lcd and LcdNegative draw squares of side SQUARE_DOT * s, in the fixed ink or the clock's
    // colour. Flip draws a plain circle. Every other style draws a lit core over two fainter
    // halos, largest first so each smaller circle lies on top.
    switch (style) {
        case Style::Lcd:
        case Style::LcdNegative: {
            const float half = SQUARE_DOT * s / 2;
            p.fill_rect({c.x - half, c.y - half, c.x + half, c.y + half}, 0.0f,
                        style == Style::Lcd ? LCD_INK : colours.full());
            break;
        }
        case Style::Flip: p.fill_circle(c, s, colours.full()); break;
        default:
            p.fill_circle(c, DOT_HALO_OUTER * s, colours.halo(0.10f));
            p.fill_circle(c, DOT_HALO_INNER * s, colours.halo(0.20f));
            p.fill_circle(c, s, colours.light(0.20f));
            break;
    }
}

void paint_glyph(gfx::Painter& p, const GlyphBox& g, Style style, const FaceColours& colours) {
    const gfx::Rect b = g.rect;
    const float cx = (b.x0 + b.x1) / 2;
    // Digits go to the face for the style, and the remaining styles use seven segments. Colon and
    // point become separator dots. Any other code point, U+FFFD included, keeps its space but
    // draws nothing.
    if (g.code >= U'0' && g.code <= U'9') {
        const int digit = static_cast<int>(g.code - U'0');
        switch (style) {
            case Style::Nixie: paint_nixie(p, g, digit, colours); break;
            case Style::DotMatrix: paint_dot_matrix(p, g, digit, colours); break;
            case Style::Flip: paint_flip(p, g, digit, colours); break;
            default: paint_seven_segment(p, g, digit, style, colours); break;
        }
    } else if (g.code == U':') {
        const float s = COLON_DOT_SIZE * b.width();
        separator_dot(p, {cx, b.y0 + COLON_DOT_Y0 * b.height()}, s, style, colours);
        separator_dot(p, {cx, b.y0 + COLON_DOT_Y1 * b.height()}, s, style, colours);
    } else if (g.code == U'.') {
        // Measured up from the box bottom, which is the shared baseline, so the point lines up
        // with the digits.
        separator_dot(p, {cx, b.y1 - POINT_DOT_LIFT * b.width()}, POINT_DOT_SIZE * b.width(), style,
                      colours);
    }
}

}  // namespace

std::vector<Glyph> glyph_list(std::string_view utf8) {
    std::vector<Glyph> out;
    out.reserve(utf8.size());
    bool after_point = false;
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = next_code_point(utf8, i);
        // Every glyph after the first '.' is drawn at SMALL_SCALE, as with the hundredths of
        // "12:34:56.78"; point and colon keep fixed advances whatever the scale.
        const float scale = after_point ? SMALL_SCALE : 1.0f;
        const float advance = cp == U'.' ? POINT_ADVANCE : cp == U':' ? COLON_ADVANCE : scale;
        out.push_back({cp, advance, scale});
        if (cp == U'.') after_point = true;
    }
    return out;
}

float total_width(std::span<const Glyph> glyphs) {
    float total = 0;
    for (const Glyph& g : glyphs) total += g.advance;
    // In digit widths; n glyphs have n - 1 gaps between them.
    return total + GLYPH_GAP * (static_cast<float>(glyphs.size()) - 1.0f);
}

DisplayLayout layout_display(gfx::Rect r, std::string_view text) {
    DisplayLayout out;
    const std::vector<Glyph> glyphs = glyph_list(text);
    const float total = total_width(glyphs);
    const float H = r.y1 - r.y0;
    const float m = MARGIN_X * (r.x1 - r.x0);
    const float usable_w = (r.x1 - m) - (r.x0 + m);
    const float usable_h = USABLE_HEIGHT * H;
    const float by_width = usable_w / total;
    const float by_height = usable_h * DIGIT_ASPECT;
    // The smaller limit wins; a NaN height limit is ignored, so the width alone decides.
    const float W = std::isnan(by_height) ? by_width : std::min(by_width, by_height);
    const float D = W / DIGIT_ASPECT;
    out.digit_width = W;
    out.digit_height = D;
    // Baseline half a digit height below the window centre, so a full-height digit is centred
    // vertically.
    out.base = (r.y0 + r.y1) / 2 + D / 2;
    // Sizes are still reported but no boxes are made, so paint_display then draws only the window,
    // sheen and bezel.
    if (!std::isfinite(W) || !(W > 0) || !std::isfinite(D) || !std::isfinite(out.base)) return out;

    // Starts half the row's width left of centre, so the row is centred; each glyph then moves on
    // by its own advance plus one gap.
    float cursor = (r.x0 + r.x1) / 2 - total * W / 2;
    out.boxes.reserve(glyphs.size());
    for (const Glyph& g : glyphs) {
        const float f = g.code == U':' ? 1.0f : g.scale;  // the colon is always full height
        out.boxes.push_back({g.code, {cursor, out.base - f * D, cursor + g.advance * W, out.base}});
        cursor += (g.advance + GLYPH_GAP) * W;
    }
    return out;
}

void paint_display(gfx::Painter& p, gfx::Rect r, Style style, Rgb colour, std::string_view text) {
    if (!drawable(r)) return;
    style = known_style(style);
    const FaceColours colours{colour};
    gfx::ClipScope clip(p, r);

    p.fill_rect(r, WINDOW_RADIUS, window_colour(style, colour));
    for (const GlyphBox& g : layout_display(r, text).boxes) paint_glyph(p, g, style, colours);
    // The sheen lies over the digits, across the top 30% of the window; the Lcd face goes without
    // it.
    if (style != Style::Lcd)
        p.fill_rect({r.x0, r.y0, r.x1, r.y0 + SHEEN_HEIGHT * (r.y1 - r.y0)}, WINDOW_RADIUS, SHEEN);
    p.stroke_rect(r, WINDOW_RADIUS, BEZEL_WIDTH, gfx::StrokeSide::Inside, BEZEL);
}

}  // namespace hr
