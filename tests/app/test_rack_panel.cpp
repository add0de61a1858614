/*
 * Tests the brushed-metal rack panel: the fixed texel strip, its upload as a 1×256 texture through
 * the test host, and the exact shape list draw_rack_panel gives a RecordingPainter. The expected
 * shapes and colours are written out literally. Any change to drawing order, geometry or colour
 * fails on its own shape index, with both sides printed by describe().
 */
#include "app/rack_panel.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/support/app_test_host.h"
#include "gfx/recording_painter.h"

namespace hr {
namespace {

// Pins the first eight texels, the count of white ones, the ranges of shade and alpha, and that
// repeated calls give the same strip.
TEST(BrushedTexels, SequenceStartsFromOneStepAfterZero) {
    const auto t = brushed_texels();
    const std::vector<std::pair<int, int>> first8 = {{0, 6}, {0, 3}, {255, 8}, {0, 4},
                                                     {0, 2}, {255, 7}, {255, 5}, {0, 4}};
    for (std::size_t i = 0; i < first8.size(); ++i) {
        EXPECT_EQ(t[i].shade, first8[i].first) << "texel " << i;
        EXPECT_EQ(t[i].alpha, first8[i].second) << "texel " << i;
    }
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](Texel x) { return x.shade == 255; }), 116);
    for (const Texel& x : t) {
        EXPECT_TRUE(x.shade == 0 || x.shade == 255);
        EXPECT_GE(x.alpha, 2);
        EXPECT_LE(x.alpha, 8);
    }
    // No seed: every call gives the same strip.
    const auto again = brushed_texels();
    // Texels are compared field by field through the lambda.
    EXPECT_TRUE(std::equal(t.begin(), t.end(), again.begin(), [](Texel a, Texel b) {
        return a.shade == b.shade && a.alpha == b.alpha;
    }));
}

TEST(BrushedTexture, RegistersTheStripAsStraightAlpha) {
    test::AppTestHost host;
    // The first texture the host registers gets id 1.
    const gfx::TextureId id = make_brushed_texture(host);
    ASSERT_EQ(host.textures.size(), 1u);
    EXPECT_EQ(id, 1u);
    const auto& t = host.textures[0];
    EXPECT_EQ(t.width, 1);
    EXPECT_EQ(t.height, 256);
    ASSERT_EQ(t.rgba.size(), 256u * 4);
    const auto texels = brushed_texels();
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(t.rgba[i * 4 + 0], texels[i].shade);
        EXPECT_EQ(t.rgba[i * 4 + 1], texels[i].shade);
        EXPECT_EQ(t.rgba[i * 4 + 2], texels[i].shade);
        // The three colour channels repeat the shade and alpha is stored as given.
        EXPECT_EQ(t.rgba[i * 4 + 3], texels[i].alpha) << "the host premultiplies, not the panel";
    }
}

namespace sh = gfx::shape;
using gfx::Rgba;

TEST(RackPanel, TwentyFourShapesInOrder) {
    gfx::RecordingPainter p;
    // The rectangle is 132 high. Below, the fill is inset one point top and bottom (101 to 231),
    // rails stand 30 in from each side (40 and 980), and screws sit 15 in and 16 down or up
    // (25/995, 116/216).
    const gfx::Rect r{10, 100, 1010, 232};  // a clock module
    draw_rack_panel(p, r, 7);

    const Rgba top{104, 107, 112, 255}, bottom{72, 75, 80, 255};
    const Rgba hi{135, 135, 135, 62}, faint{71, 71, 71, 16};
    const Rgba rim{142, 145, 150, 255}, centre{92, 95, 100, 255}, slot{25, 26, 28, 255};
    std::vector<gfx::Shape> want = {
        sh::GradientRect{{10, 101, 1010, 231}, top, top, bottom, bottom},
        sh::Image{7, {10, 101, 1010, 231}, {0, 0}, {1, 130.0f / 256.0f}, {255, 255, 255, 255}},
        sh::Line{{10, 101}, {1010, 101}, 1.0f, hi},
        sh::Line{{10, 231}, {1010, 231}, 1.5f, {0, 0, 0, 220}},
        sh::Line{{40, 101}, {40, 231}, 1.0f, {0, 0, 0, 130}},
        sh::Line{{41, 101}, {41, 231}, 1.0f, faint},
        sh::Line{{980, 101}, {980, 231}, 1.0f, {0, 0, 0, 130}},
        sh::Line{{981, 101}, {981, 231}, 1.0f, faint},
    };
    // Top-left, bottom-left, top-right, bottom-right; 16 from the rectangle's edges.
    for (gfx::Vec2 c : {gfx::Vec2{25, 116}, gfx::Vec2{25, 216}, gfx::Vec2{995, 116}, gfx::Vec2{995, 216}}) {
        // Each screw is a shadow one point lower, a rim, a centre and a slanted slot, in that
        // order.
        want.push_back(sh::FillCircle{{c.x, c.y + 1}, 6.0f, {0, 0, 0, 120}});
        want.push_back(sh::FillCircle{c, 5.5f, rim});
        want.push_back(sh::FillCircle{c, 3.8f, centre});
        want.push_back(sh::Line{{c.x - 3.2f, c.y - 1.6f}, {c.x + 3.2f, c.y + 1.6f}, 1.6f, slot});
    }
    // 8 fixed shapes plus 4 per screw for 4 screws gives 24.
    ASSERT_EQ(p.shapes.size(), 24u);
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(p.shapes[i], want[i]) << "shape " << i << ": " << gfx::describe(p.shapes[i]) << "\n want "
                                        << gfx::describe(want[i]);
    }
    // Every shape stays inside the panel rectangle (lines by their end points:
    // the edge lines run the full width).
    const auto inside = [&](gfx::Vec2 v) { return v.x >= r.x0 && v.x <= r.x1 && v.y >= r.y0 && v.y <= r.y1; };
    for (const auto& s : p.shapes) {
        if (const auto* l = std::get_if<sh::Line>(&s)) {
            EXPECT_TRUE(inside(l->a) && inside(l->b)) << gfx::describe(s);
        } else if (auto b = gfx::shape_bounds(s)) {
            EXPECT_GE(b->x0, r.x0) << gfx::describe(s);
            EXPECT_LE(b->x1, r.x1) << gfx::describe(s);
            EXPECT_GE(b->y0, r.y0) << gfx::describe(s);
            EXPECT_LE(b->y1, r.y1) << gfx::describe(s);
        }
    }
    // The panel leaves no clip pushed.
    EXPECT_EQ(p.clip_depth(), 0);
}

// The maximum v is the inset height (height - 2) over 256, capped at 1: 64 gives 62/256, 132 gives
// 130/256, and 258 and 600 both give 1.
TEST(RackPanel, BrushingUsesOneTexelRowPerPointUpTo256) {
    struct Case {
        float height;
        float vmax;
    };
    for (Case c : {Case{64, 62.0f / 256.0f}, Case{132, 130.0f / 256.0f}, Case{258, 1.0f}, Case{600, 1.0f}}) {
        gfx::RecordingPainter p;
        draw_rack_panel(p, {0, 0, 900, c.height}, 1);
        const auto images = p.all<sh::Image>();
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0]->uv1.y, c.vmax) << "height " << c.height;
        EXPECT_EQ(images[0]->uv0, (gfx::Vec2{0, 0}));
        EXPECT_EQ(images[0]->uv1.x, 1.0f);
    }
}

}  // namespace
}  // namespace hr
