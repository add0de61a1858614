/*
 * Tests for a display of numeric text. glyph_list turns UTF-8 text into glyphs with advance and
 * scale factors. layout_display turns those into GlyphBoxes inside a window rectangle.
 * paint_display draws the window through a RecordingPainter, which records every shape so the
 * tests can compare the calls exactly. Most tests run every Style and check two things: the order
 * of the drawn shapes (clip push, window fill, faces, optional sheen, bezel, clip pop) and their
 * geometry against values worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "faces/display.h"
#include "faces/dot_matrix.h"
#include "faces/face_colours.h"
#include "faces/flip.h"
#include "faces/glyphs.h"
#include "faces/nixie.h"
#include "faces/seven_segment.h"
#include "gfx/recording_painter.h"

namespace hr {
namespace {

using gfx::all_finite;
using gfx::describe;
using gfx::RecordingPainter;
using gfx::Rect;
using gfx::Rgba;
using gfx::Shape;
using gfx::shape_bounds;
using gfx::shape_colour;
namespace shape = gfx::shape;

// Several tests index expected arrays with static_cast<int>(style), so this list and those arrays
// must follow the enumerators' numeric order.
constexpr Style ALL_STYLES[] = {Style::Led,   Style::Lcd,       Style::LcdNegative, Style::Vfd,
                                Style::Nixie, Style::DotMatrix, Style::Flip};
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

TEST(GlyphList, AdvancesScalesAndTotalWidth) {
    struct Case {
        std::string text;
        std::vector<char32_t> codes;
        std::vector<float> advances;
        std::vector<float> scales;
        float total;
    };
    // Each case lists the decoded code points, each glyph's advance and scale in digit widths, and
    // the expected total_width.
    const Case cases[] = {
        {"12:34:56.78",
         {'1', '2', ':', '3', '4', ':', '5', '6', '.', '7', '8'},
         {1, 1, 0.42f, 1, 1, 0.42f, 1, 1, 0.36f, 0.68f, 0.68f},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 0.68f, 0.68f},
         10.26f},
        // Everything after the first point is small, a second point and a colon too.
        {"1.2.:3",
         {'1', '.', '2', '.', ':', '3'},
         {1, 0.36f, 0.68f, 0.36f, 0.42f, 0.68f},
         {1, 1, 0.68f, 0.68f, 0.68f, 0.68f},
         3.5f + 5 * 0.17f},
        {"", {}, {}, {}, -0.17f},
        // Other characters keep their place; bad bytes become U+FFFD one by one.
        {"A\xC3\xA9\xF0\x9F\x98\x80", {'A', 0xE9, 0x1F600}, {1, 1, 1}, {1, 1, 1}, 3.34f},
        {"\xFF\xC0\xAF", {0xFFFD, 0xFFFD, 0xFFFD}, {1, 1, 1}, {1, 1, 1}, 3.34f},
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, {1, 1, 1}, {1, 1, 1}, 3.34f},
        {"1\xE2\x82", {'1', 0xFFFD, 0xFFFD}, {1, 1, 1}, {1, 1, 1}, 3.34f},
        {"\xC3(", {0xFFFD, '('}, {1, 1}, {1, 1}, 2.17f},
        {std::string("1\0.2", 4),
         {'1', 0, '.', '2'},
         {1, 1, 0.36f, 0.68f},
         {1, 1, 1, 0.68f},
         3.04f + 0.51f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<Glyph> g = glyph_list(c.text);
        ASSERT_EQ(g.size(), c.codes.size());
        for (std::size_t i = 0; i < g.size(); ++i) {
            EXPECT_EQ(g[i].code, c.codes[i]) << i;
            EXPECT_FLOAT_EQ(g[i].advance, c.advances[i]) << i;
            EXPECT_FLOAT_EQ(g[i].scale, c.scales[i]) << i;
        }
        // The totals fit the sum of advances plus a 0.17 gap between neighbours. For the first
        // case that is 8.56 + 10 * 0.17 = 10.26. With no glyphs there is one gap fewer than zero,
        // which gives -0.17.
        EXPECT_NEAR(total_width(g), c.total, 1e-5);
    }
}

TEST(Layout, DigitWidthIsLimitedByHeightOrWidthAndTheRowIsCentred) {
    struct Case {
        const char* name;
        Rect r;
        float W;
        float left, right;  // of the whole row
    };
    // The digit width W is the smaller of 0.72 * height * 0.56 and the usable width divided by the
    // row's total_width. For the wide case: 0.72 * 100 * 0.56 = 40.32, and the row is 10.26 *
    // 40.32 wide, centred on x = 500. For the narrow case: 0.72 * 200 * 0.56 = 80.64 would
    // overflow, so W = 285 / 10.26 and the row fills 17.5 to 302.5, centred on 160.
    const Case cases[] = {
        // Wide and low: W = 0.72 H 0.56, empty space at both ends.
        {"wide", {0, 0, 1000, 100}, 40.32f, 500 - 5.13f * 40.32f, 500 + 5.13f * 40.32f},
        // Narrow: the row spans exactly the usable width.
        {"narrow", {10, 20, 310, 220}, 285 / 10.26f, 17.5f, 302.5f},
        {"offset wide", {-50, 300, 950, 400}, 40.32f, 450 - 5.13f * 40.32f, 450 + 5.13f * 40.32f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayLayout l = layout_display(c.r, "12:34:56.78");
        EXPECT_NEAR(l.digit_width, c.W, 1e-3);
        EXPECT_NEAR(l.digit_height, c.W / 0.56f, 1e-3);
        ASSERT_EQ(l.boxes.size(), 11u);
        EXPECT_NEAR(l.boxes.front().rect.x0, c.left, 1e-3);
        EXPECT_NEAR(l.boxes.back().rect.x1, c.right, 1e-3);
        // All boxes share one baseline, half a digit height below the window's vertical middle.
        const float mid_y = (c.r.y0 + c.r.y1) / 2;
        const float D = l.digit_height, W = l.digit_width;
        for (std::size_t i = 0; i < l.boxes.size(); ++i) {
            const GlyphBox& b = l.boxes[i];
            EXPECT_NEAR(b.rect.y1, mid_y + D / 2, 1e-3) << i;  // one baseline
            // Full digits and colons are D high; the two after the point 0.68 D.
            const float want_h = i >= 9 ? 0.68f * D : D;
            EXPECT_NEAR(b.rect.height(), want_h, 1e-3) << i;
            // The expected width comes from the glyph kind. Colon and point keep their fixed
            // advances, and the digits after the point shrink to 0.68.
            const float adv = b.code == ':' ? 0.42f : b.code == '.' ? 0.36f : i >= 9 ? 0.68f : 1;
            EXPECT_NEAR(b.rect.width(), adv * W, 1e-3) << i;
            if (i > 0) {
                // Neighbouring boxes are separated by a gap of exactly 0.17 W.
                EXPECT_NEAR(b.rect.x0 - l.boxes[i - 1].rect.x1, 0.17f * W, 1e-3) << i;
            }
        }
    }
}

TEST(Layout, ColonAfterThePointIsStillFullHeight) {
    // Boxes are '1', '.', '2', ':', '3'. The digit after the point is small, the colon is full
    // height but narrow, and the last digit is small again.
    const DisplayLayout l = layout_display({0, 0, 400, 100}, "1.2:3");
    ASSERT_EQ(l.boxes.size(), 5u);
    const float D = l.digit_height;
    EXPECT_NEAR(l.boxes[2].rect.height(), 0.68f * D, 1e-4);
    EXPECT_NEAR(l.boxes[3].rect.height(), D, 1e-4);
    EXPECT_NEAR(l.boxes[3].rect.width(), 0.42f * l.digit_width, 1e-4);
    EXPECT_NEAR(l.boxes[4].rect.height(), 0.68f * D, 1e-4);
    // Exact equality: the colon and the small digit must sit on the same baseline.
    EXPECT_EQ(l.boxes[3].rect.y1, l.boxes[4].rect.y1);
}

TEST(Layout, WidthIsUsedWhenTheHeightTermIsNotANumber) {
    // A NaN height makes the height term NaN, so the width term wins: 285 / 2.17 for "12" in a
    // 300-wide window. The baseline is NaN too, so no box is placed.
    const DisplayLayout l = layout_display({0, NaN, 300, NaN}, "12");
    EXPECT_NEAR(l.digit_width, 285 / 2.17f, 1e-3);
    EXPECT_TRUE(l.boxes.empty());  // no finite baseline, nothing placed
    EXPECT_TRUE(layout_display({0, 0, 300, 100}, "").boxes.empty());
}

TEST(Colours, DerivedChannelsAreTruncated) {
    const FaceColours c{{200, 100, 7}};
    struct Case {
        Rgba got, want;
    };
    // The expected values fit these rules, each truncated toward zero. light(f) is c + (255 - c) *
    // f, dim(f) is c * f, and halo(f) is c * f with alpha 0. For example, light(0.14) on 200 gives
    // 207.7, which becomes 207.
    const Case cases[] = {
        {c.full(), {200, 100, 7, 255}},
        {c.light(0.14f), {207, 121, 41, 255}},  // 207.7, 121.7, 41.72
        {c.light(0.42f), {223, 165, 111, 255}},
        {c.light(0.12f), {206, 118, 36, 255}},
        {c.dim(0.055f), {11, 5, 0, 255}},  // 11, 5.5, 0.385
        {c.dim(0.075f), {15, 7, 0, 255}},
        {c.halo(0.15f), {30, 15, 1, 0}},  // alpha 0: adds light
        {c.halo(0.09f), {18, 9, 0, 0}},
        {FaceColours{{255, 255, 255}}.light(0.3f), {255, 255, 255, 255}},
        {FaceColours{{0, 0, 0}}.light(0.42f), {107, 107, 107, 255}},
    };
    for (const Case& k : cases) EXPECT_EQ(k.got, k.want);
}

TEST(Colours, WindowColourPerStyle) {
    const Rgb c{255, 40, 0};
    // Expected window colours in Style enumerator order for base colour {255, 40, 0}.
    const Rgba want[] = {{15, 6, 5, 255}, {226, 139, 109, 255}, {8, 9, 11, 255},  {12, 10, 10, 255},
                         {10, 7, 6, 255}, {7, 7, 8, 255},       {13, 13, 15, 255}};
    for (Style s : ALL_STYLES) {
        SCOPED_TRACE(static_cast<int>(s));
        EXPECT_EQ(window_colour(s, c), want[static_cast<int>(s)]);
        RecordingPainter p;
        paint_display(p, {0, 0, 300, 80}, s, c, "");
        ASSERT_GE(p.shapes.size(), 2u);
        // The window fill is the second recorded shape, straight after the clip push, even when
        // the text is empty.
        EXPECT_EQ(p.shapes[1],
                  Shape(shape::FillRect{{0, 0, 300, 80}, 3, want[static_cast<int>(s)]}));
    }
    // Below the base the tint runs down, still truncated toward zero.
    EXPECT_EQ(window_colour(Style::Led, {0, 0, 0}), (Rgba{8, 5, 5, 255}));
}

TEST(PaintDisplay, EmptyTextDrawsOnlyWindowSheenAndBezel) {
    const Rect r{10, 20, 210, 70};
    for (Style s : ALL_STYLES) {
        SCOPED_TRACE(static_cast<int>(s));
        RecordingPainter p;
        paint_display(p, r, s, {30, 200, 90}, "");
        // For empty text: clip push, window fill, a translucent sheen over the top 15 of the
        // 50-high window (every style except Lcd), an inside bezel stroke, then the clip pop.
        std::vector<Shape> want{shape::PushClip{r},
                                shape::FillRect{r, 3, window_colour(s, {30, 200, 90})}};
        if (s != Style::Lcd) want.push_back(shape::FillRect{{10, 20, 210, 35}, 3, {2, 2, 3, 2}});
        want.push_back(shape::StrokeRect{r, 3, 2, gfx::StrokeSide::Inside, {0, 0, 0, 190}});
        want.push_back(shape::PopClip{});
        ASSERT_EQ(p.shapes.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(p.shapes[i], want[i]) << describe(p.shapes[i]);
    }
}

// The shapes each style draws for a separator dot of size s at c.
std::vector<Shape> dot(Style style, gfx::Vec2 c, float s, const FaceColours& k) {
    // The square's side, 1.8 s, equals the diameter of the outer halo, so square and round dots
    // cover the same extent. Lcd squares use a fixed dark colour, LcdNegative squares use the full
    // colour, Flip draws one plain circle, and the other styles draw two halos and then a lit
    // core.
    const float h = 1.8f * s / 2;
    const Rect sq{c.x - h, c.y - h, c.x + h, c.y + h};
    switch (style) {
        case Style::Lcd: return {shape::FillRect{sq, 0, {20, 24, 22, 255}}};
        case Style::LcdNegative: return {shape::FillRect{sq, 0, k.full()}};
        case Style::Flip: return {shape::FillCircle{c, s, k.full()}};
        default:
            return {shape::FillCircle{c, 1.8f * s, k.halo(0.10f)},
                    shape::FillCircle{c, 1.32f * s, k.halo(0.20f)},
                    shape::FillCircle{c, s, k.light(0.20f)}};
    }
}

// Compares the variant kind, the bounds within 1e-3 and the colour exactly. Both shapes must have
// bounds, because the optionals are dereferenced unchecked.
void expect_near(const Shape& got, const Shape& want) {
    ASSERT_EQ(got.index(), want.index()) << describe(got) << " vs " << describe(want);
    const auto gb = shape_bounds(got), wb = shape_bounds(want);
    EXPECT_NEAR(gb->x0, wb->x0, 1e-3) << describe(got) << " vs " << describe(want);
    EXPECT_NEAR(gb->y0, wb->y0, 1e-3) << describe(got) << " vs " << describe(want);
    EXPECT_NEAR(gb->x1, wb->x1, 1e-3) << describe(got) << " vs " << describe(want);
    EXPECT_NEAR(gb->y1, wb->y1, 1e-3) << describe(got) << " vs " << describe(want);
    EXPECT_EQ(shape_colour(got), shape_colour(want)) << describe(got);
}

TEST(PaintDisplay, SeparatorDotsPerStyle) {
    const Rect r{0, 0, 200, 100};
    const FaceColours k{{250, 120, 10}};
    const DisplayLayout l = layout_display(r, ":.");
    ASSERT_EQ(l.boxes.size(), 2u);
    const Rect colon = l.boxes[0].rect, point = l.boxes[1].rect;
    // Horizontal centres of the colon box and the point box, used as dot centres.
    const float cx0 = (colon.x0 + colon.x1) / 2, cx1 = (point.x0 + point.x1) / 2;
    for (Style s : ALL_STYLES) {
        SCOPED_TRACE(static_cast<int>(s));
        std::vector<Shape> want;
        // The colon's two dots sit at 32% and 68% of its height, sized 0.2 of its width.
        for (const Shape& x :
             dot(s, {cx0, colon.y0 + 0.32f * colon.height()}, 0.2f * colon.width(), k))
            want.push_back(x);
        for (const Shape& x :
             dot(s, {cx0, colon.y0 + 0.68f * colon.height()}, 0.2f * colon.width(), k))
            want.push_back(x);
        // The point's dot sits a quarter of the box width above the baseline, sized 0.23 of the
        // width.
        for (const Shape& x :
             dot(s, {cx1, point.y1 - 0.25f * point.width()}, 0.23f * point.width(), k))
            want.push_back(x);
        RecordingPainter p;
        paint_display(p, r, s, k.c, ":.");
        // push, window, dots..., [sheen], bezel, pop
        const std::size_t tail = s == Style::Lcd ? 2 : 3;
        ASSERT_EQ(p.shapes.size(), 2 + want.size() + tail);
        for (std::size_t i = 0; i < want.size(); ++i) expect_near(p.shapes[2 + i], want[i]);
        // The third shape from the end is the sheen when a style draws one. For Lcd that slot
        // holds the last dot instead.
        const bool sheen =
            std::holds_alternative<shape::FillRect>(p.shapes[p.shapes.size() - 3]) &&
            std::get<shape::FillRect>(p.shapes[p.shapes.size() - 3]).c == Rgba{2, 2, 3, 2};
        EXPECT_EQ(sheen, s != Style::Lcd);
    }
}

TEST(PaintDisplay, EveryStyleStaysInsideItsWindow) {
    const Rect windows[] = {
        {0, 0, 1000, 100}, {10, 20, 310, 220}, {5, 5, 405, 405}, {0, 0, 120, 24}};
    for (Style s : ALL_STYLES)
        for (const Rect& r : windows) {
            SCOPED_TRACE(testing::Message()
                         << "style " << static_cast<int>(s) << " window " << r.x1);
            RecordingPainter p;
            paint_display(p, r, s, {255, 255, 255}, "12:34:56.78");
            // Eleven glyphs in any face must produce more than 40 shapes, so an empty or truncated
            // paint fails here.
            ASSERT_GT(p.shapes.size(), 40u);
            for (const Shape& x : p.shapes) {
                const auto b = shape_bounds(x);
                // Shapes without bounds, such as the clip push and pop, are skipped.
                if (!b) continue;
                // The tolerance scales with the window, 0.1% of its width, to absorb float
                // rounding on large windows.
                const float tol = 1e-3f * r.width();
                EXPECT_TRUE(b->x0 >= r.x0 - tol && b->y0 >= r.y0 - tol && b->x1 <= r.x1 + tol &&
                            b->y1 <= r.y1 + tol)
                    << describe(x);
            }
        }
}

TEST(PaintDisplay, OddInputsNeverEmitBadGeometryOrEscapeTheClip) {
    const float big = std::numeric_limits<float>::max();
    // The rects cover degenerate, inverted, NaN, infinite, tiny and float-limit windows.
    const Rect rects[] = {
        {0, 0, 300, 80},     {0, 0, 0.5f, 0.2f},   {5, 5, 5, 5},           {300, 80, 0, 0},
        {0, NaN, 300, 80},   {NaN, NaN, NaN, NaN}, {0, 0, INF, 80},        {-INF, -INF, INF, INF},
        {0, 0, 300, 1e-30f}, {0, 0, 1e30f, 1e30f}, {-big, -big, big, big}, {big / 2, 0, big, 10},
        {0, 0, 300, 1e-6f},
    };
    const std::string long_text(60, '8');
    const std::string texts[] = {"12:34:56.78",
                                 "",
                                 "\xFF\xFE\xC0",
                                 "::::....",
                                 long_text,
                                 std::string("\0\0", 2),
                                 "abc 12.3.4:5",
                                 "\xE2\x80\xAF"
                                 "9"};
    const Style styles[] = {
        Style::Led,   Style::Lcd,       Style::LcdNegative, Style::Vfd,
        Style::Nixie, Style::DotMatrix, Style::Flip,        static_cast<Style>(99)};
    const Rgb colours[] = {{0, 0, 0}, {255, 0, 128}};
    // 13 rects, 8 texts, 8 styles (one out of range) and 2 colours give 1664 runs.
    for (const Rect& r : rects)
        for (const std::string& t : texts)
            for (Style s : styles)
                for (Rgb c : colours) {
                    RecordingPainter p;
                    paint_display(p, r, s, c, t);
                    // Drawing nothing at all is acceptable output for a bad window.
                    if (p.shapes.empty()) continue;  // nothing to draw in
                    const std::string where =
                        testing::PrintToString(std::vector<float>{r.x0, r.y0, r.x1, r.y1}) +
                        " style " + std::to_string(static_cast<int>(s)) + " text size " +
                        std::to_string(t.size());
                    ASSERT_EQ(p.shapes.front(), Shape(shape::PushClip{r})) << where;
                    ASSERT_EQ(p.shapes.back(), Shape(shape::PopClip{})) << where;
                    EXPECT_EQ(p.all<shape::PushClip>().size(), 1u) << where;
                    EXPECT_EQ(p.clip_depth(), 0) << where;
                    // If anything was drawn, the window must be a proper, ordered rectangle. Any
                    // NaN coordinate makes these comparisons false.
                    EXPECT_TRUE(r.x0 < r.x1 && r.y0 < r.y1) << where;
                    for (const Shape& x : p.shapes)
                        ASSERT_TRUE(all_finite(x)) << where << ": " << describe(x);
                }
}

TEST(PaintDisplay, EachStyleReachesItsOwnFace) {
    // "5" in (0, 0)-(200, 100): W = 0.72 * 100 * 0.56 = 40.32, D = 72, one box
    // centred on x = 100 with its baseline at 86.
    const Rect r{0, 0, 200, 100};
    const Rect box{79.84f, 14, 120.16f, 86};
    const Rgb c{250, 120, 10};
    const FaceColours k{c};
    const DisplayLayout l = layout_display(r, "5");
    ASSERT_EQ(l.boxes.size(), 1u);
    const GlyphBox g = l.boxes[0];
    EXPECT_NEAR(g.rect.x0, box.x0, 1e-3);
    EXPECT_NEAR(g.rect.y0, box.y0, 1e-3);
    EXPECT_NEAR(g.rect.x1, box.x1, 1e-3);
    EXPECT_NEAR(g.rect.y1, box.y1, 1e-3);
    using Face = void (*)(gfx::Painter&, const GlyphBox&, const FaceColours&);
    struct Case {
        Style style;
        Face face;
    };
    const Case cases[] = {
        {Style::Led,
         [](gfx::Painter& p, const GlyphBox& b, const FaceColours& f) {
             paint_seven_segment(p, b, 5, Style::Led, f);
         }},
        {Style::Lcd,
         [](gfx::Painter& p, const GlyphBox& b, const FaceColours& f) {
             paint_seven_segment(p, b, 5, Style::Lcd, f);
         }},
        {Style::LcdNegative,
         [](gfx::Painter& p, const GlyphBox& b, const FaceColours& f) {
             paint_seven_segment(p, b, 5, Style::LcdNegative, f);
         }},
        {Style::Vfd,
         [](gfx::Painter& p, const GlyphBox& b, const FaceColours& f) {
             paint_seven_segment(p, b, 5, Style::Vfd, f);
         }},
        {Style::Nixie,
         [](gfx::Painter& p, const GlyphBox& b, const FaceColours& f) { paint_nixie(p, b, 5, f); }},
        {Style::DotMatrix,
         [](gfx::Painter& p, const GlyphBox& b,
            const FaceColours& f) { paint_dot_matrix(p, b, 5, f); }},
        {Style::Flip,
         [](gfx::Painter& p, const GlyphBox& b, const FaceColours& f) { paint_flip(p, b, 5, f); }},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(static_cast<int>(cs.style));
        RecordingPainter face;
        // Paint the face on its own into a separate recorder, using the same box and digit that
        // layout_display produces.
        cs.face(face, g, k);
        ASSERT_FALSE(face.shapes.empty());
        RecordingPainter p;
        // The face's shapes must appear unchanged and uninterrupted right after the clip push and
        // the window fill.
        paint_display(p, r, cs.style, c, "5");
        // push, window, the face, [sheen], bezel, pop
        const std::size_t tail = cs.style == Style::Lcd ? 2 : 3;
        ASSERT_EQ(p.shapes.size(), 2 + face.shapes.size() + tail);
        for (std::size_t i = 0; i < face.shapes.size(); ++i)
            EXPECT_EQ(p.shapes[2 + i], face.shapes[i]) << i << ": " << describe(p.shapes[2 + i]);
    }
}

}  // namespace
}  // namespace hr
