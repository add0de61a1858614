/*
 * Checks that RecordingPainter stores each drawing call as a Shape value in call order, with its
 * arguments as given. It also checks how the painter keeps a stack of clip rectangles, narrowing
 * each new one by intersection. Free helpers on a Shape are tested on their own: shape_bounds,
 * shape_colour and all_finite. The last test covers straight-alpha colour conversion.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "gfx/colour.h"
#include "gfx/recording_painter.h"

namespace hr::gfx {
namespace {

// One call of each drawing kind, so a kind whose arguments land in the wrong Shape field or order
// fails here.
TEST(RecordingPainter, KeepsEveryCallWithItsArgumentsInOrder) {
    RecordingPainter p;
    const std::array<Vec2, 3> tri{{{0, 0}, {4, 0}, {0, 3}}};
    p.fill_rect({1, 2, 3, 4}, 0.5f, {1, 2, 3, 4});
    p.stroke_rect({1, 2, 3, 4}, 1, 2, StrokeSide::Outside, {5, 6, 7, 8});
    p.fill_circle({5, 6}, 7, {9, 9, 9, 0});
    p.fill_convex(tri, {1, 1, 1, 1});
    p.polyline(tri, true, 1.5f, {2, 2, 2, 2});
    p.line({0, 0}, {1, 1}, 3, {3, 3, 3, 3});
    p.gradient_rect({0, 0, 1, 1}, {1, 0, 0, 1}, {2, 0, 0, 2}, {3, 0, 0, 3}, {4, 0, 0, 4});
    p.image(42, {0, 0, 8, 8}, {0, 0}, {1, 1}, {255, 255, 255, 255});
    p.text({3, 4}, TextAnchor::Centre, Font::Monospace, 12, {7, 7, 7, 255}, "7");

    const std::vector<Shape> want{
        shape::FillRect{{1, 2, 3, 4}, 0.5f, {1, 2, 3, 4}},
        shape::StrokeRect{{1, 2, 3, 4}, 1, 2, StrokeSide::Outside, {5, 6, 7, 8}},
        shape::FillCircle{{5, 6}, 7, {9, 9, 9, 0}},
        shape::FillConvex{{tri.begin(), tri.end()}, {1, 1, 1, 1}},
        shape::Polyline{{tri.begin(), tri.end()}, true, 1.5f, {2, 2, 2, 2}},
        shape::Line{{0, 0}, {1, 1}, 3, {3, 3, 3, 3}},
        shape::GradientRect{{0, 0, 1, 1}, {1, 0, 0, 1}, {2, 0, 0, 2}, {3, 0, 0, 3}, {4, 0, 0, 4}},
        shape::Image{42, {0, 0, 8, 8}, {0, 0}, {1, 1}, {255, 255, 255, 255}},
        shape::Text{{3, 4}, TextAnchor::Centre, Font::Monospace, 12, {7, 7, 7, 255}, "7"},
    };
    // Sizes are asserted first so the indexed loop below never reads past either vector.
    ASSERT_EQ(p.shapes.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(p.shapes[i], want[i]) << i << ": " << describe(p.shapes[i]);
    // all<T>() selects shapes by their variant alternative, so exactly one FillCircle is found
    // among the nine shapes.
    EXPECT_EQ(p.all<shape::FillCircle>().size(), 1u);
}

TEST(RecordingPainter, ClipsNestByIntersectionAndAreRecorded) {
    // The constructor's rectangle is the clip at depth zero, and pops never go below it.
    RecordingPainter p({0, 0, 100, 50});
    EXPECT_EQ(p.clip(), (Rect{0, 0, 100, 50}));
    p.push_clip({10, -5, 200, 40});
    // Intersection takes the larger x0/y0 and the smaller x1/y1: {10,-5,200,40} against
    // {0,0,100,50} gives {10,0,100,40}.
    EXPECT_EQ(p.clip(), (Rect{10, 0, 100, 40}));
    // The disjoint rectangle must collapse to zero area with x0 <= x1 and y0 <= y1, never to a
    // rectangle with negative width or height.
    p.push_clip({150, 60, 160, 70});  // disjoint: empty, never inverted
    EXPECT_LE(p.clip().x0, p.clip().x1);
    EXPECT_LE(p.clip().y0, p.clip().y1);
    EXPECT_EQ(p.clip().width() * p.clip().height(), 0.0f);
    EXPECT_EQ(p.clip_depth(), 2);
    p.pop_clip();
    EXPECT_EQ(p.clip(), (Rect{10, 0, 100, 40}));
    p.pop_clip();
    // The third pop has nothing to undo, yet it still appears among the recorded PopClip shapes
    // counted below.
    p.pop_clip();  // one too many: recorded, initial clip kept
    EXPECT_EQ(p.clip(), (Rect{0, 0, 100, 50}));
    EXPECT_EQ(p.all<shape::PushClip>().size(), 2u);
    EXPECT_EQ(p.all<shape::PopClip>().size(), 3u);
    // The recorded PushClip keeps the rectangle as passed, not the intersected clip.
    EXPECT_EQ(std::get<shape::PushClip>(p.shapes[0]).r, (Rect{10, -5, 200, 40}));
}

TEST(RecordingPainter, BoundsCoverWhatAShapeCanTouch) {
    // Pairs a shape with the rectangle shape_bounds must return for it.
    struct Case {
        Shape s;
        Rect want;
    };
    // Strokes widen by half their width: the line from (5,5) to (1,9) with width 4 grows by 2 on
    // each side to {-1,3,7,11}. The Inside stroke stays within its rectangle, while the Outside
    // stroke grows by its width of 2.
    const Case cases[] = {
        {shape::FillCircle{{10, 20}, 3, {}}, {7, 17, 13, 23}},
        {shape::Polyline{{{0, 0}, {10, 4}}, false, 2, {}}, {-1, -1, 11, 5}},
        {shape::Line{{5, 5}, {1, 9}, 4, {}}, {-1, 3, 7, 11}},
        {shape::StrokeRect{{0, 0, 10, 10}, 0, 2, StrokeSide::Inside, {}}, {0, 0, 10, 10}},
        {shape::StrokeRect{{0, 0, 10, 10}, 0, 2, StrokeSide::Outside, {}}, {-2, -2, 12, 12}},
        {shape::FillConvex{{{3, 1}, {1, 5}, {6, 2}}, {}}, {1, 1, 6, 5}},
    };
    for (const Case& c : cases) EXPECT_EQ(shape_bounds(c.s), c.want) << describe(c.s);
    // Clip shapes draw nothing, so they give no bounds and no colour.
    EXPECT_FALSE(shape_bounds(shape::PushClip{{0, 0, 1, 1}}));
    EXPECT_EQ(shape_colour(shape::FillRect{{}, 0, {1, 2, 3, 4}}), (Rgba{1, 2, 3, 4}));
    EXPECT_FALSE(shape_colour(shape::PopClip{}));
    // Any non-finite number among the shape's fields, including a negative infinity or a font
    // size, makes all_finite false.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(all_finite(shape::FillCircle{{1, 2}, 3, {}}));
    EXPECT_FALSE(all_finite(shape::FillCircle{{1, 2}, nan, {}}));
    EXPECT_FALSE(all_finite(shape::Polyline{{{0, 0}, {inf, 1}}, false, 1, {}}));
    EXPECT_FALSE(all_finite(shape::StrokeRect{{0, 0, 1, 1}, 0, -inf, StrokeSide::Inside, {}}));
    EXPECT_FALSE(
        all_finite(shape::Text{{0, 0}, TextAnchor::Centre, Font::Monospace, nan, {}, "1"}));
}

TEST(Colour, StraightAlphaIsPremultipliedInLinearLight) {
    // A plain sRGB multiply of 255 by 62/255 would give 62. Premultiplying in linear light gives
    // 135, so these values pin the linear path.
    EXPECT_EQ(from_straight(255, 255, 255, 62), (Rgba{135, 135, 135, 62}));
    EXPECT_EQ(from_straight(255, 255, 255, 255), (Rgba{255, 255, 255, 255}));
    // Alpha 0 zeroes every channel, whatever the straight colour.
    EXPECT_EQ(from_straight(200, 100, 0, 0), (Rgba{0, 0, 0, 0}));
}

}  // namespace
}  // namespace hr::gfx
