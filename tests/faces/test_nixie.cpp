/*
 * Tests the nixie-tube face. nixie_polylines turns each digit's wires, built from straight points
 * and elliptical arcs in a unit square, into polylines. paint_nixie draws a tube body and rim,
 * then faint unlit cathodes for 0, 8 and 3, then three glow strokes for each wire of the lit
 * digit. The helpers rebuild the arc points and the cathode mapping independently, so the recorded
 * shapes are compared point by point.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "faces/nixie.h"
#include "gfx/recording_painter.h"

namespace hr {
namespace {

using gfx::RecordingPainter;
using gfx::Rect;
using gfx::Rgba;
using gfx::Shape;
using gfx::Vec2;
namespace shape = gfx::shape;

// Gives the point at angle deg on an ellipse centred at (cx, cy); 0.017453292 converts degrees to
// radians.
Vec2 on_arc(float cx, float cy, float rx, float ry, float deg) {
    const float th = deg * 0.017453292f;
    return {cx + rx * std::cos(th), cy + ry * std::sin(th)};
}

void expect_point(Vec2 got, Vec2 want) {
    EXPECT_NEAR(got.x, want.x, 1e-5);
    EXPECT_NEAR(got.y, want.y, 1e-5);
}

// An arc of n steps yields n + 1 points, both ends included, and each straight piece yields one
// point. Digit 2 is a 23-step arc (24 points) plus two straight points, 26 in all. Digit 10 is
// outside the table and yields no wires.
TEST(NixieGlyphs, ArcsExpandToNPlusOnePoints) {
    // Points per polyline, digit by digit.
    const std::vector<std::vector<std::size_t>> sizes{{41},    {3},     {26}, {28, 28}, {4},
                                                      {3, 32}, {41, 4}, {3},  {41, 41}, {41, 4}};
    for (int d = 0; d < 10; ++d) {
        const auto lines = nixie_polylines(d);
        ASSERT_EQ(lines.size(), sizes[d].size()) << d;
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), sizes[d][i]) << d;
    }
    EXPECT_TRUE(nixie_polylines(10).empty());

    const auto zero = nixie_polylines(0)[0];
    // Digit 0 is one 40-step ellipse from 0 to 360 degrees, so point i lies at 9 i degrees.
    for (int i = 0; i <= 40; ++i) expect_point(zero[i], on_arc(0.5f, 0.5f, 0.42f, 0.48f, 9.0f * i));
    expect_point(zero.front(), zero.back());  // a full ellipse closes on itself
    // 2: the arc over the top and down, then the diagonal to the base.
    const auto two = nixie_polylines(2)[0];
    expect_point(two[0], on_arc(0.5f, 0.29f, 0.39f, 0.26f, 185));
    // Index 23 is the arc's last point, at its end angle of 400 degrees; index 24 starts the
    // straight pieces.
    expect_point(two[23], on_arc(0.5f, 0.29f, 0.39f, 0.26f, 400));
    expect_point(two[24], {0.09f, 0.98f});
    expect_point(two[25], {0.93f, 0.98f});
    // 270 degrees is the top of an ellipse, since y grows downwards.
    expect_point(nixie_polylines(3)[1][0], {0.5f, 0.50f});
    // Point 31 is the last point of the 31-step arc in 5's second wire, which ends at 505 degrees.
    expect_point(nixie_polylines(5)[1][31], on_arc(0.47f, 0.69f, 0.42f, 0.29f, 505));
    expect_point(nixie_polylines(9)[1][3], {0.24f, 0.98f});
}

// The tube is the box grown by 0.07 w on each side and 0.03 h top and bottom, so 100..150 by
// 10..100 becomes 96.5..153.5 by 7.3..102.7. The expected radius is 0.3 w cut down to an integer.
// The 4-wide box expects 2 where 0.3 w is 1.2.
TEST(Nixie, TubeRimAndCornerRadius) {
    struct Case {
        Rect box;
        Rect tube;
        float radius;
    };
    const Case cases[] = {
        {{100, 10, 150, 100}, {96.5f, 7.3f, 153.5f, 102.7f}, 15},
        {{0, 0, 10, 20}, {-0.7f, -0.6f, 10.7f, 20.6f}, 3},           // 0.3 w = 3
        {{0, 0, 9.99f, 20}, {-0.6993f, -0.6f, 10.6893f, 20.6f}, 2},  // 2.997 gives 2
        {{0, 0, 4, 8}, {-0.28f, -0.24f, 4.28f, 8.24f}, 2},
        {{0, 0, 1000, 1800}, {-70, -54, 1070, 1854}, 255},  // clamped
    };
    for (const Case& c : cases) {
        RecordingPainter p;
        paint_nixie(p, {U'1', c.box}, 1, FaceColours{{255, 120, 40}});
        ASSERT_GE(p.shapes.size(), 2u);
        const auto& fill = std::get<shape::FillRect>(p.shapes[0]);
        const auto& rim = std::get<shape::StrokeRect>(p.shapes[1]);
        EXPECT_NEAR(fill.r.x0, c.tube.x0, 1e-3);
        EXPECT_NEAR(fill.r.y0, c.tube.y0, 1e-3);
        EXPECT_NEAR(fill.r.x1, c.tube.x1, 1e-3);
        EXPECT_NEAR(fill.r.y1, c.tube.y1, 1e-3);
        EXPECT_EQ(fill.radius, c.radius);
        EXPECT_EQ(fill.c, (Rgba{20, 15, 13, 255}));
        // The rim is an inside stroke of width 1 on exactly the fill's rectangle and radius,
        // compared as a whole Shape.
        EXPECT_EQ(Shape(rim),
                  Shape(shape::StrokeRect{
                      fill.r, c.radius, 1, gfx::StrokeSide::Inside, {58, 48, 42, 255}}));
    }
}

// The polylines of a digit stretched to the cathode area of box.
std::vector<std::vector<Vec2>> mapped(int digit, Rect box) {
    // The cathode area is the box inset by 13% of the width on each side and by 9% of the height
    // top and bottom. Each unit point maps linearly into it.
    const float w = box.width(), h = box.height();
    const Rect a{box.x0 + 0.13f * w, box.y0 + 0.09f * h, box.x1 - 0.13f * w, box.y1 - 0.09f * h};
    std::vector<std::vector<Vec2>> out;
    for (const auto& line : nixie_polylines(digit)) {
        out.emplace_back();
        for (Vec2 v : line) out.back().push_back({a.x0 + v.x * a.width(), a.y0 + v.y * a.height()});
    }
    return out;
}

void expect_line(const shape::Polyline& got, const std::vector<Vec2>& pts, float width, Rgba c) {
    EXPECT_FALSE(got.closed);
    EXPECT_NEAR(got.width, width, 1e-4);
    EXPECT_EQ(got.c, c);
    ASSERT_EQ(got.points.size(), pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        EXPECT_NEAR(got.points[i].x, pts[i].x, 1e-3);
        EXPECT_NEAR(got.points[i].y, pts[i].y, 1e-3);
    }
}

// The core stroke width sw is 0.065 w: 3.25 for a 50-wide box and 2.21 for a 34-wide one, while
// the 10-wide box's 0.65 is raised to 1.3. Unlit cathodes use 0.5 sw. Each lit wire gets halos of
// 4.2 sw and 2.3 sw, then a core of sw.
TEST(Nixie, UnlitCathodesThenThreeGlowStrokesPerWire) {
    struct Case {
        Rect box;
        int digit;
        float sw;
    };
    const Case cases[] = {
        {{0, 0, 50, 90}, 8, 3.25f},
        {{0, 0, 50, 90}, 0, 3.25f},  // also drawn over its own unlit cathode
        {{7, 3, 17, 21}, 6, 1.3f},   // 0.065 w below the floor
        {{0, 0, 34, 61.2f}, 4, 2.21f},
    };
    const FaceColours k{{255, 120, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digit);
        RecordingPainter p;
        paint_nixie(p, {static_cast<char32_t>(U'0' + c.digit), c.box}, c.digit, k);
        const auto lines = p.all<shape::Polyline>();
        std::size_t i = 0;
        // Unlit cathodes come first, in the order 0, 8, 3, with each of their wires drawn once in
        // dim(0.10).
        for (int unlit : {0, 8, 3})
            for (const auto& pts : mapped(unlit, c.box))
                expect_line(*lines.at(i++), pts, 0.5f * c.sw, k.dim(0.10f));
        // Then, wire by wire, come the outer halo, the inner halo and the core, so each core is
        // painted over its own glow.
        for (const auto& pts : mapped(c.digit, c.box)) {
            expect_line(*lines.at(i++), pts, 4.2f * c.sw, k.halo(0.08f));
            expect_line(*lines.at(i++), pts, 2.3f * c.sw, k.halo(0.20f));
            expect_line(*lines.at(i++), pts, c.sw, k.light(0.42f));
        }
        // Every polyline must be accounted for; the two other shapes are the tube fill and the
        // rim.
        EXPECT_EQ(i, lines.size());
        EXPECT_EQ(p.shapes.size(), 2 + lines.size());
    }
}

// With black, digits 0, 8 and 3 give 1 + 2 + 2 = 5 unlit wires, all black. Digit 8 then adds only
// its two cores, which come out grey 107 at sw 3.25.
TEST(Nixie, BlackLeavesTheGreyCoreAndBlackCathodes) {
    RecordingPainter p;
    paint_nixie(p, {U'8', {0, 0, 50, 90}}, 8, FaceColours{{0, 0, 0}});
    const auto lines = p.all<shape::Polyline>();
    ASSERT_EQ(lines.size(), 5u + 2);  // the halos add nothing and are not drawn
    for (int i = 0; i < 5; ++i) EXPECT_EQ(lines[i]->c, (Rgba{0, 0, 0, 255}));
    for (int i = 5; i < 7; ++i) {
        EXPECT_EQ(lines[i]->c, (Rgba{107, 107, 107, 255}));
        EXPECT_FLOAT_EQ(lines[i]->width, 3.25f);
    }
}

// Rebuilds every digit from an independent copy of NIXIE_GLYPHS and checks both the table fields
// and the expanded points, so a wrong table entry and a wrong expansion fail separately.
TEST(NixieGlyphs, EveryDigitsWiresPointByPoint) {
    // A straight point (x, y), or an arc (cx, cy, rx, ry, from, to, n) when n > 0.
    struct Piece {
        // Zero defaults let a two-value initializer stand for a straight point with n == 0.
        float x, y, rx = 0, ry = 0, from = 0, to = 0;
        int n = 0;
    };
    using Wire = std::vector<Piece>;
    const std::vector<std::vector<Wire>> glyphs = {
        {{{0.5f, 0.5f, 0.42f, 0.48f, 0, 360, 40}}},
        {{{0.30f, 0.20f}, {0.55f, 0.03f}, {0.55f, 0.98f}}},
        {{{0.5f, 0.29f, 0.39f, 0.26f, 185, 400, 23}, {0.09f, 0.98f}, {0.93f, 0.98f}}},
        {{{0.5f, 0.27f, 0.36f, 0.24f, 200, 450, 27}}, {{0.5f, 0.74f, 0.41f, 0.24f, 270, 520, 27}}},
        {{{0.72f, 0.98f}, {0.72f, 0.03f}, {0.07f, 0.70f}, {0.94f, 0.70f}}},
        {{{0.84f, 0.03f}, {0.21f, 0.03f}, {0.14f, 0.47f}},
         {{0.47f, 0.69f, 0.42f, 0.29f, 225, 505, 31}}},
        {{{0.5f, 0.71f, 0.40f, 0.27f, 0, 360, 40}},
         {{0.76f, 0.02f}, {0.42f, 0.18f}, {0.17f, 0.48f}, {0.10f, 0.71f}}},
        {{{0.07f, 0.03f}, {0.93f, 0.03f}, {0.36f, 0.98f}}},
        {{{0.5f, 0.26f, 0.33f, 0.24f, 0, 360, 40}}, {{0.5f, 0.73f, 0.41f, 0.25f, 0, 360, 40}}},
        {{{0.5f, 0.29f, 0.40f, 0.27f, 0, 360, 40}},
         {{0.90f, 0.29f}, {0.83f, 0.52f}, {0.58f, 0.80f}, {0.24f, 0.98f}}},
    };
    for (int d = 0; d < 10; ++d) {
        SCOPED_TRACE(testing::Message() << "digit " << d);
        const auto& want = glyphs[static_cast<std::size_t>(d)];
        const NixieGlyph& table = NIXIE_GLYPHS[static_cast<std::size_t>(d)];
        const auto lines = nixie_polylines(d);
        ASSERT_EQ(table.count, static_cast<int>(want.size()));
        ASSERT_EQ(lines.size(), want.size());
        for (std::size_t w = 0; w < want.size(); ++w) {
            const NixieStroke& stroke = table.strokes[w];
            ASSERT_EQ(stroke.count, static_cast<int>(want[w].size())) << "wire " << w;
            std::vector<Vec2> pts;
            for (std::size_t i = 0; i < want[w].size(); ++i) {
                const Piece& e = want[w][i];
                const NixiePiece& g = stroke.pieces[i];
                SCOPED_TRACE(testing::Message() << "wire " << w << " piece " << i);
                EXPECT_FLOAT_EQ(g.x, e.x);
                EXPECT_FLOAT_EQ(g.y, e.y);
                EXPECT_EQ(g.n, e.n);
                // A straight piece adds its one point, and its arc fields are not checked.
                if (e.n == 0) {
                    pts.push_back({e.x, e.y});
                    continue;
                }
                EXPECT_FLOAT_EQ(g.rx, e.rx);
                EXPECT_FLOAT_EQ(g.ry, e.ry);
                EXPECT_FLOAT_EQ(g.from, e.from);
                EXPECT_FLOAT_EQ(g.to, e.to);
                // k runs from 0 to n inclusive, with the angle stepping linearly from from to to,
                // giving the n + 1 points.
                for (int k = 0; k <= e.n; ++k)
                    pts.push_back(on_arc(e.x, e.y, e.rx, e.ry,
                                         e.from + (e.to - e.from) * static_cast<float>(k) /
                                                      static_cast<float>(e.n)));
            }
            ASSERT_EQ(lines[w].size(), pts.size()) << "wire " << w;
            for (std::size_t i = 0; i < pts.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "wire " << w << " point " << i);
                expect_point(lines[w][i], pts[i]);
            }
        }
    }
}

}  // namespace
}  // namespace hr
