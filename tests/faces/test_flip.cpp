/*
 * Checks paint_flip through a RecordingPainter. Each call must record exactly four shapes, in this
 * order: a rounded card, its darker lower half, the centred monospace digit, and a split line
 * across the middle. Each case gives a box and the card, radius, text size and split width
 * expected from it.
 */
#include <gtest/gtest.h>

#include <string>

#include "faces/flip.h"
#include "gfx/recording_painter.h"

namespace hr {
namespace {

using gfx::RecordingPainter;
using gfx::Rect;
using gfx::Rgba;
namespace shape = gfx::shape;

void expect_rect(Rect got, Rect want) {
    EXPECT_NEAR(got.x0, want.x0, 1e-3);
    EXPECT_NEAR(got.y0, want.y0, 1e-3);
    EXPECT_NEAR(got.x1, want.x1, 1e-3);
    EXPECT_NEAR(got.y1, want.y1, 1e-3);
}

TEST(Flip, CardLowerHalfDigitAndSplitLine) {
    struct Case {
        Rect box;
        int digit;
        Rect card;
        float radius, text_size, split;
    };
    // In the first case the 50 by 90 box grows by 2.75 (0.055 w) on each side and by 1.35 (0.015
    // h) top and bottom. Its text size 91.8 is 1.02 h and its split width 1.98 is 0.022 h. The
    // third case expects a split of 1 where 0.022 h gives only 0.792. The last case caps the
    // radius at 255.
    const Case cases[] = {
        {{0, 0, 50, 90}, 7, {-2.75f, -1.35f, 52.75f, 91.35f}, 4, 91.8f, 1.98f},
        {{0, 0, 40, 72}, 0, {-2.2f, -1.08f, 42.2f, 73.08f}, 3, 73.44f, 1.584f},  // 3.6 gives 3
        {{5, 5, 25, 41}, 3, {3.9f, 4.46f, 26.1f, 41.54f}, 2, 36.72f, 1},  // narrow, thin split
        {{0, 0, 34, 61.2f}, 9, {-1.87f, -0.918f, 35.87f, 62.118f}, 3, 62.424f, 1.3464f},  // 0.68
        {{0, 0, 4000, 7200}, 5, {-220, -108, 4220, 7308}, 255, 7344, 158.4f},
    };
    const FaceColours k{{250, 200, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digit);
        RecordingPainter p;
        paint_flip(p, {static_cast<char32_t>(U'0' + c.digit), c.box}, c.digit, k);
        ASSERT_EQ(p.shapes.size(), 4u);
        // The box's centre line is shared by the lower half's top, the text position and the split
        // line, so the line sits exactly where the card darkens.
        const float ym = (c.box.y0 + c.box.y1) / 2;
        const auto& card = std::get<shape::FillRect>(p.shapes[0]);
        expect_rect(card.r, c.card);
        EXPECT_EQ(card.radius, c.radius);
        EXPECT_EQ(card.c, (Rgba{38, 38, 42, 255}));
        // The darker lower half is rounded on all corners, leaving notches at the split.
        const auto& lower = std::get<shape::FillRect>(p.shapes[1]);
        EXPECT_EQ(lower.r, (Rect{card.r.x0, ym, card.r.x1, card.r.y1}));
        EXPECT_EQ(lower.radius, c.radius);
        EXPECT_EQ(lower.c, (Rgba{29, 29, 32, 255}));
        const auto& text = std::get<shape::Text>(p.shapes[2]);
        EXPECT_EQ(text.pos, (gfx::Vec2{(c.box.x0 + c.box.x1) / 2, ym}));
        EXPECT_EQ(text.anchor, gfx::TextAnchor::Centre);
        EXPECT_EQ(text.font, gfx::Font::Monospace);
        EXPECT_NEAR(text.size, c.text_size, 1e-3);
        EXPECT_EQ(text.c, k.full());
        // The text is the single ASCII digit, matching the char32_t passed in with the box.
        EXPECT_EQ(text.utf8, std::string(1, static_cast<char>('0' + c.digit)));
        // The split line goes over the digit, card edge to card edge.
        const auto& split = std::get<shape::Line>(p.shapes[3]);
        EXPECT_EQ(split.a, (gfx::Vec2{card.r.x0, ym}));
        EXPECT_EQ(split.b, (gfx::Vec2{card.r.x1, ym}));
        EXPECT_NEAR(split.width, c.split, 1e-4);
        EXPECT_EQ(split.c, (Rgba{7, 7, 8, 255}));
    }
}

}  // namespace
}  // namespace hr
