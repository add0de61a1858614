/*
 * Tests the seven-segment face. segment_points turns a digit box and a style's segment_shape into
 * a six-point slanted hexagon for each segment. paint_seven_segment fills lit and unlit segments
 * in per-style colours, adds halos for the glowing styles and shadows for Lcd. Segment s is letter
 * a + s and bit s of SEGMENT_MAP. The worked numbers use the 56 by 100 box.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faces/seven_segment.h"
#include "gfx/recording_painter.h"

namespace hr {
namespace {

using gfx::RecordingPainter;
using gfx::Rect;
using gfx::Rgba;
using gfx::Vec2;
namespace shape = gfx::shape;

// Lcd is the one style here that falls to the default colour branch below.
constexpr Style SEGMENT_STYLES[] = {Style::Led, Style::Lcd, Style::LcdNegative, Style::Vfd};

TEST(SevenSegment, WorkedExampleOfSegmentA) {
    // For the Led shape, thickness t = 0.17 w = 9.52 and gap g = 0.022 w = 1.232, so the tips sit
    // at y = t/2 = 4.76. Before the slant, point 1 is at L + g + t = 3.5 + 1.232 + 9.52 = 14.252.
    // The slant adds 0.07 (50 - y), which is 3.5 at y = 0, giving 17.752.
    const SegmentPoints a = segment_points({0, 0, 56, 100}, segment_shape(Style::Led), 0);
    const Vec2 want[] = {{12.659f, 4.76f}, {17.752f, 0},     {45.248f, 0},
                         {49.675f, 4.76f}, {44.582f, 9.52f}, {17.086f, 9.52f}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(a[i].x, want[i].x, 1e-3) << i;
        EXPECT_NEAR(a[i].y, want[i].y, 1e-3) << i;
    }
}

TEST(SevenSegment, EverySegmentLiesInsideItsBox) {
    // Full digits, small digits after the point, a taller box, an offset one.
    const Rect boxes[] = {
        {0, 0, 56, 100}, {0, 0, 38.08f, 68}, {0, 0, 56, 140}, {-300, 42, -272, 92}};
    // Checks every vertex of every segment, for every style and box, including one at negative x,
    // against the box edges.
    for (Style s : SEGMENT_STYLES)
        for (const Rect& b : boxes)
            for (int seg = 0; seg < SEGMENT_COUNT; ++seg)
                for (Vec2 v : segment_points(b, segment_shape(s), seg)) {
                    EXPECT_GE(v.x, b.x0) << static_cast<int>(s) << " seg " << seg;
                    EXPECT_LE(v.x, b.x1) << static_cast<int>(s) << " seg " << seg;
                    EXPECT_GE(v.y, b.y0) << static_cast<int>(s) << " seg " << seg;
                    EXPECT_LE(v.y, b.y1) << static_cast<int>(s) << " seg " << seg;
                }
    // The top-right corner of a and the bottom-left corner of d.
    const Rect b{0, 0, 56, 100};
    // The inset L = 0.07 h / 2 matches the slant at the top and bottom edges. So a's top-right
    // corner lands at 56 - g - t = 45.248 and d's bottom-left at g + t = 10.752.
    const float t = 0.17f * 56, g = 0.022f * 56;
    EXPECT_NEAR(segment_points(b, segment_shape(Style::Led), 0)[2].x, 56 - g - t, 1e-3);
    EXPECT_NEAR(segment_points(b, segment_shape(Style::Led), 3)[5].x, g + t, 1e-3);
}

TEST(SevenSegment, ThicknessFollowsTheWidthAndSlantTheHeight) {
    const SegmentShape led = segment_shape(Style::Led);
    const SegmentPoints low = segment_points({0, 0, 56, 100}, led, 0);
    const SegmentPoints tall = segment_points({0, 0, 56, 200}, led, 0);
    // Point 1 is on a's top edge and point 4 on its bottom edge, so their distance is t, which
    // must not depend on the height.
    EXPECT_NEAR(low[4].y - low[1].y, tall[4].y - tall[1].y, 1e-4);  // thickness 0.17 w
    // 100 points more height: the frame inset S h / 2 grows by S * 50 each side,
    // so the top moves right by S * 100, the middle by S * 50, the bottom stays.
    EXPECT_NEAR((low[2].x - low[1].x) - (tall[2].x - tall[1].x), 0.07f * 100, 1e-3);
    EXPECT_NEAR(tall[1].x - low[1].x, 0.07f * 100, 1e-3);
    EXPECT_NEAR(
        segment_points({0, 0, 56, 200}, led, 6)[1].x - segment_points({0, 0, 56, 100}, led, 6)[1].x,
        0.07f * 50, 1e-3);
    EXPECT_NEAR(
        segment_points({0, 0, 56, 200}, led, 3)[5].x - segment_points({0, 0, 56, 100}, led, 3)[5].x,
        0.0f, 1e-3);
}

// Returns the indices of a digit's lit segments; for example 7 maps to 0x07, bits 0, 1, 2, which
// are a, b, c.
std::vector<int> lit_segments(int digit) {
    std::vector<int> out;
    for (int s = 0; s < SEGMENT_COUNT; ++s)
        if (SEGMENT_MAP[static_cast<std::size_t>(digit)] >> s & 1) out.push_back(s);
    return out;
}

TEST(SevenSegment, LitAndUnlitSegmentsPerStyle) {
    const Rgb colour{255, 40, 0};
    const FaceColours k{colour};
    const Rect box{10, 20, 66, 120};
    struct Digit {
        int value;
        std::string lit;  // letters a..g
    };
    const Digit digits[] = {{1, "bc"}, {7, "abc"}, {8, "abcdefg"}, {6, "acdefg"}, {9, "abcdfg"}};
    for (Style s : SEGMENT_STYLES)
        for (const Digit& d : digits) {
            SCOPED_TRACE(testing::Message()
                         << "style " << static_cast<int>(s) << " digit " << d.value);
            RecordingPainter p;
            paint_seven_segment(p, {U'0', box}, d.value, s, k);
            std::vector<int> lit, unlit;
            // Splits the segments into lit and unlit from the letter string, and checks that
            // SEGMENT_MAP agrees before any colour is looked at.
            for (int seg = 0; seg < SEGMENT_COUNT; ++seg)
                (d.lit.find(static_cast<char>('a' + seg)) != std::string::npos ? lit : unlit)
                    .push_back(seg);
            EXPECT_EQ(lit_segments(d.value), lit);

            // Led, Vfd and LcdNegative take their colours from k, while Lcd's dark ink and its
            // unlit colour are written here as fixed values.
            Rgba on{}, off{};
            switch (s) {
                case Style::Led: on = k.light(0.14f), off = k.dim(0.06f); break;
                case Style::Vfd: on = k.light(0.30f), off = k.dim(0.075f); break;
                case Style::LcdNegative: on = k.full(), off = k.dim(0.055f); break;
                default: on = {20, 24, 22, 255}, off = {214, 132, 104, 255}; break;
            }
            std::vector<int> got_on, got_off;
            // Each fill is matched to a segment by exact equality of points with segment_points,
            // then counted as on or off by its colour. Lcd shadows are offset, so they match no
            // segment here.
            for (const auto* f : p.all<shape::FillConvex>()) {
                for (int seg = 0; seg < SEGMENT_COUNT; ++seg) {
                    const SegmentPoints pts = segment_points(box, segment_shape(s), seg);
                    if (f->points != std::vector<Vec2>(pts.begin(), pts.end())) continue;
                    if (f->c == on) got_on.push_back(seg);
                    if (f->c == off) got_off.push_back(seg);
                }
            }
            EXPECT_EQ(got_on, lit);
            EXPECT_EQ(got_off, unlit);
            // Lcd adds a shadow per lit segment; nothing else is filled.
            const std::size_t shadows = s == Style::Lcd ? lit.size() : 0;
            EXPECT_EQ(p.all<shape::FillConvex>().size(), 7 + shadows);
        }
}

// Digit 8 lights all seven segments, so Lcd records seven shadows in segment order, then seven ink
// fills. Each shadow is its segment moved 0.022 w = 1.1 right and 0.03 w = 1.5 down for this
// 50-wide box.
TEST(SevenSegment, LcdShadowsComeBeforeAnyInkAndSitDownRight) {
    const Rect box{0, 0, 50, 90};
    RecordingPainter p;
    paint_seven_segment(p, {U'8', box}, 8, Style::Lcd, FaceColours{{255, 40, 0}});
    const Rgba shadow{184, 116, 91, 255}, ink{20, 24, 22, 255};
    const auto fills = p.all<shape::FillConvex>();
    ASSERT_EQ(fills.size(), 14u);
    for (int seg = 0; seg < SEGMENT_COUNT; ++seg) {
        const SegmentPoints pts = segment_points(box, segment_shape(Style::Lcd), seg);
        EXPECT_EQ(fills[seg]->c, shadow);
        EXPECT_EQ(fills[7 + seg]->c, ink);
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(fills[seg]->points[i].x, pts[i].x + 0.022f * 50, 1e-4);
            EXPECT_NEAR(fills[seg]->points[i].y, pts[i].y + 0.03f * 50, 1e-4);
        }
    }
}

// Digit 7 lights a, b and c, leaving d, e, f and g as the four unlit fills. Each lit segment gets
// a closed outline 1.05 t wide, then one 0.45 t wide, then its fill. Here t is 0.17 w = 9.52 for
// Led and 0.115 w = 6.44 for Vfd.
TEST(SevenSegment, GlowingSegmentsHaloThenFill) {
    const Rect box{0, 0, 56, 100};
    struct Case {
        Style style;
        float outer_k, inner_k, lit_k, t;
    };
    const Case cases[] = {{Style::Led, 0.07f, 0.15f, 0.14f, 0.17f * 56},
                          {Style::Vfd, 0.09f, 0.20f, 0.30f, 0.115f * 56}};
    const FaceColours k{{60, 200, 255}};
    for (const Case& c : cases) {
        RecordingPainter p;
        paint_seven_segment(p, {U'7', box}, 7, c.style, k);
        // Four unlit fills first, then outer, inner and fill for a, b and c in turn.
        ASSERT_EQ(p.shapes.size(), 4u + 3 * 3);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(std::holds_alternative<shape::FillConvex>(p.shapes[i]));
        for (int seg = 0; seg < 3; ++seg) {
            const SegmentPoints pts = segment_points(box, segment_shape(c.style), seg);
            const std::vector<Vec2> want(pts.begin(), pts.end());
            const std::size_t at = 4 + 3 * static_cast<std::size_t>(seg);
            EXPECT_EQ(p.shapes[at],
                      gfx::Shape(shape::Polyline{want, true, 1.05f * c.t, k.halo(c.outer_k)}));
            EXPECT_EQ(p.shapes[at + 1],
                      gfx::Shape(shape::Polyline{want, true, 0.45f * c.t, k.halo(c.inner_k)}));
            EXPECT_EQ(p.shapes[at + 2], gfx::Shape(shape::FillConvex{want, k.light(c.lit_k)}));
        }
    }
}

// Halos are skipped for an all-black colour and for a box with x0 == x1, but the fills are still
// made: seven for digit 8.
TEST(SevenSegment, NoHaloForBlackOrForAZeroWidthBox) {
    for (Style s : {Style::Led, Style::Vfd}) {
        RecordingPainter black;
        paint_seven_segment(black, {U'8', {0, 0, 56, 100}}, 8, s, FaceColours{{0, 0, 0}});
        EXPECT_TRUE(black.all<shape::Polyline>().empty());
        EXPECT_EQ(black.all<shape::FillConvex>().size(), 7u);
        RecordingPainter flat;
        paint_seven_segment(flat, {U'8', {5, 0, 5, 100}}, 8, s, FaceColours{{255, 255, 255}});
        EXPECT_TRUE(flat.all<shape::Polyline>().empty());
        // A faint colour still has a halo: only all-zero is skipped.
        RecordingPainter faint;
        paint_seven_segment(faint, {U'1', {0, 0, 56, 100}}, 1, s, FaceColours{{0, 0, 15}});
        // Digit 1 lights b and c, and two halos each make four.
        EXPECT_EQ(faint.all<shape::Polyline>().size(), 4u);
    }
}

TEST(SevenSegment, SegmentMapForEveryDigit) {
    struct Case {
        int digit;
        std::uint8_t bits;
        std::string lit;  // letters a..g
    };
    // 0x5B is binary 1011011, with bits 0, 1, 3, 4 and 6 set, which are a, b, d, e and g.
    const Case cases[] = {{0, 0x3F, "abcdef"}, {1, 0x06, "bc"},     {2, 0x5B, "abdeg"},
                          {3, 0x4F, "abcdg"},  {4, 0x66, "bcfg"},   {5, 0x6D, "acdfg"},
                          {6, 0x7D, "acdefg"}, {7, 0x07, "abc"},    {8, 0x7F, "abcdefg"},
                          {9, 0x6F, "abcdfg"}};
    const FaceColours k{{255, 40, 0}};
    const Rect box{0, 0, 56, 100};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digit);
        EXPECT_EQ(SEGMENT_MAP[static_cast<std::size_t>(c.digit)], c.bits);
        // LcdNegative paints each segment once: lit in full, unlit in dim(0.055).
        RecordingPainter p;
        paint_seven_segment(p, {U'0', box}, c.digit, Style::LcdNegative, k);
        const auto fills = p.all<shape::FillConvex>();
        ASSERT_EQ(fills.size(), 7u);
        std::string lit;
        // Fills come in segment order a to g, so fills[seg] is segment seg, and any fill not in
        // the full colour must be the dim one.
        for (int seg = 0; seg < SEGMENT_COUNT; ++seg) {
            const SegmentPoints pts = segment_points(box, segment_shape(Style::LcdNegative), seg);
            EXPECT_EQ(fills[seg]->points, std::vector<Vec2>(pts.begin(), pts.end())) << seg;
            if (fills[seg]->c == k.full()) lit += static_cast<char>('a' + seg);
            else EXPECT_EQ(fills[seg]->c, k.dim(0.055f)) << seg;
        }
        EXPECT_EQ(lit, c.lit);
    }
}

TEST(SevenSegment, AllSevenSegmentsOfOneLedBox) {
    // The worked-example box (0, 0)-(56, 100): t = 9.52, g = 1.232, L = 3.5,
    // R = 52.5, ym = 50, slant 0.07; screen points after the slant.
    const Vec2 want[7][6] = {
        {{12.6588f, 4.76f}, {17.752f, 0}, {45.248f, 0}, {49.6748f, 4.76f}, {44.5816f, 9.52f},
         {17.0856f, 9.52f}},
        {{50.8206f, 5.992f}, {55.2474f, 10.752f}, {52.9194f, 44.008f}, {47.8262f, 48.768f},
         {43.3994f, 44.008f}, {45.7274f, 10.752f}},
        {{47.6538f, 51.232f}, {52.0806f, 55.992f}, {49.7526f, 89.248f}, {44.6594f, 94.008f},
         {40.2326f, 89.248f}, {42.5606f, 55.992f}},
        {{6.3252f, 95.24f}, {11.4184f, 90.48f}, {38.9144f, 90.48f}, {43.3412f, 95.24f},
         {38.248f, 100}, {10.752f, 100}},
        {{8.1738f, 51.232f}, {12.6006f, 55.992f}, {10.2726f, 89.248f}, {5.1794f, 94.008f},
         {0.7526f, 89.248f}, {3.0806f, 55.992f}},
        {{11.3406f, 5.992f}, {15.7674f, 10.752f}, {13.4394f, 44.008f}, {8.3462f, 48.768f},
         {3.9194f, 44.008f}, {6.2474f, 10.752f}},
        {{9.492f, 50}, {14.5852f, 45.24f}, {42.0812f, 45.24f}, {46.508f, 50}, {41.4148f, 54.76f},
         {13.9188f, 54.76f}},
    };
    // The same box moved by (100, 50) moves every point by the same amount.
    const Vec2 moves[] = {{0, 0}, {100, 50}};
    // Moving the box moves ym, L and R with it, so every point must shift by exactly the same
    // (100, 50).
    for (Vec2 d : moves) {
        const Rect box{d.x, d.y, d.x + 56, d.y + 100};
        for (int seg = 0; seg < SEGMENT_COUNT; ++seg) {
            const SegmentPoints got = segment_points(box, segment_shape(Style::Led), seg);
            for (int i = 0; i < 6; ++i) {
                SCOPED_TRACE(testing::Message() << "segment " << static_cast<char>('a' + seg)
                                                << " point " << i << " moved " << d.x);
                EXPECT_NEAR(got[i].x, want[seg][i].x + d.x, 1e-3);
                EXPECT_NEAR(got[i].y, want[seg][i].y + d.y, 1e-3);
            }
        }
    }
}

}  // namespace
}  // namespace hr
