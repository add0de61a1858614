// The rack's fit to a screen: rack size in points, screen size in pixels and
// display scale in, factor and placement out.
#include <gtest/gtest.h>

#include <cmath>

#include "shell/screen_fit.h"

namespace hr::shell {
namespace {

TEST(ScreenFit, LargestWholeFitCentred) {
    struct Case {
        const char* what;
        gfx::Vec2 rack, screen;
        float scale;
        float factor;
        int x, y;
    } cases[] = {
        {"one clock, 1920 x 1080: as wide as the screen", {1040, 196}, {1920, 1080}, 1, 1920.0f / 1040, 0, 359},
        {"the same at two pixels per point", {1040, 196}, {3840, 2160}, 2, 3840.0f / 2080, 0, 718},
        {"150 %: the same pixels", {1040, 196}, {1920, 1080}, 1.5f, 1920.0f / 1560, 0, 359},
        {"twelve clocks: as high as the screen", {1040, 1648}, {1920, 1080}, 1, 1080.0f / 1648, 619, 0},
        {"a rack made wider in the window", {1200, 196}, {1920, 1080}, 1, 1920.0f / 1200, 0, 383},
        {"a screen on its side", {1040, 328}, {1080, 1920}, 1, 1080.0f / 1040, 0, 790},
        {"a screen the rack's size", {1040, 196}, {1040, 196}, 1, 1, 0, 0},
        {"a screen smaller than the rack", {1040, 196}, {800, 600}, 1, 800.0f / 1040, 0, 225},
        {"no screen yet", {1040, 196}, {0, 0}, 1, 1, 0, 0},
        {"no rack", {0, 196}, {1920, 1080}, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScreenFit f = fit_to_screen(c.rack, c.screen, c.scale);
        EXPECT_FLOAT_EQ(f.factor, c.factor);
        EXPECT_EQ(f.x, c.x);
        EXPECT_EQ(f.y, c.y);
        if (c.screen.x > 0 && c.rack.x > 0) {
            // All of the rack on the screen, touching two opposite edges.
            const float w = c.rack.x * c.scale * f.factor, h = c.rack.y * c.scale * f.factor;
            EXPECT_LE(float(f.x) + w, c.screen.x + 0.5f);
            EXPECT_LE(float(f.y) + h, c.screen.y + 0.5f);
            EXPECT_TRUE(std::fabs(w - c.screen.x) < 0.01f || std::fabs(h - c.screen.y) < 0.01f);
        }
    }
}

TEST(ScreenFit, RackPointLandsOnItsScreenPixel) {
    // 1920 x 1080, one clock: the point (240, 130), inside the clock's
    // display, is screen pixel (443, 599).
    const ScreenFit f = fit_to_screen({1040, 196}, {1920, 1080}, 1);
    EXPECT_EQ(int(std::floor(float(f.x) + 240 * f.factor)), 443);
    EXPECT_EQ(int(std::floor(float(f.y) + 130 * f.factor)), 599);
}

}  // namespace
}  // namespace hr::shell
