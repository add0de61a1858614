// The X11 display scale from the resource text a desktop publishes; no display needed.
#include <gtest/gtest.h>

#include "shell/display_scale.h"

namespace hr::shell {
namespace {

TEST(DisplayScale, XftDpiOverNinetySixFromTheResourceText) {
    struct {
        const char* resources;
        float scale;
    } cases[] = {
        // As xrdb stores them: sorted, a tab after the colon.
        {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2.0f},
        {"Xft.dpi: 144", 1.5f},
        {"Xft.dpi:\t96\n", 1.0f},
        {"Xft.dpi:\t120\n", 1.25f},
        {"Xft.dpi:\t72\n", 0.75f},
        {"Xft.dpi:\t110.4\n", 1.15f},
        {"Xft.dpi:  168  \n", 1.75f},
        // Loose bindings match as they do for Xft itself; the last line wins.
        {"*dpi:\t144\n", 1.5f},
        {"Xft*dpi:\t192\n", 2.0f},
        {"Xft.dpi:\t192\nXft.dpi:\t144\n", 1.5f},
        // Absent.
        {nullptr, 1.0f},
        {"", 1.0f},
        {"Xcursor.size:\t48\nXft.dpix:\t192\n", 1.0f},
        {"! Xft.dpi:\t192\n", 1.0f},
        {"XTerm.dpi:\t192\n", 1.0f},
        // Not a usable number of dots per inch.
        {"Xft.dpi:\n", 1.0f},
        {"Xft.dpi:\tlarge\n", 1.0f},
        {"Xft.dpi:\t192dpi\n", 1.0f},
        {"Xft.dpi:\t0\n", 1.0f},
        {"Xft.dpi:\t-192\n", 1.0f},
        {"Xft.dpi:\t+192\n", 1.0f},
        {"Xft.dpi:\t1.92e2\n", 1.0f},
        {"Xft.dpi:\tnan\n", 1.0f},
        {"Xft.dpi:\tinf\n", 1.0f},
        {"Xft.dpi:\t0x60\n", 1.0f},
        {"Xft.dpi:\t1e999\n", 1.0f},
        {"Xft.dpi:\t24\n", 1.0f},
        {"Xft.dpi:\t960\n", 1.0f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(scale_from_resources(c.resources), c.scale) << (c.resources ? c.resources : "(none)");
}

TEST(DisplayScale, PlausibleRangeEndsAreHalfAndFivePixelsPerPoint) {
    EXPECT_FLOAT_EQ(scale_from_xft_dpi("48"), 0.5f);
    EXPECT_FLOAT_EQ(scale_from_xft_dpi("47.9"), 1.0f);
    EXPECT_FLOAT_EQ(scale_from_xft_dpi("480"), 5.0f);
    EXPECT_FLOAT_EQ(scale_from_xft_dpi("480.5"), 1.0f);
    EXPECT_FLOAT_EQ(scale_from_xft_dpi(nullptr), 1.0f);
}

}  // namespace
}  // namespace hr::shell
