#pragma once
// The rack on a screen of its own: scaled uniformly by the largest factor at
// which all of it fits, and centred. Pure arithmetic, no window.
#include "gfx/painter.h"

namespace hr::shell {

struct ScreenFit {
    // Scale on top of the display scale: the rack's points become
    // display_scale * factor pixels each.
    float factor = 1;
    // The rack's top-left corner on the screen, in whole pixels.
    int x = 0, y = 0;
    friend bool operator==(const ScreenFit&, const ScreenFit&) = default;
};

// rack in points, screen in pixels, display_scale in pixels per point. An
// empty rack or screen gives the identity.
ScreenFit fit_to_screen(gfx::Vec2 rack, gfx::Vec2 screen, float display_scale);

}  // namespace hr::shell
