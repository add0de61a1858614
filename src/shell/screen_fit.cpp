#include "shell/screen_fit.h"

#include <algorithm>
#include <cmath>

namespace hr::shell {

ScreenFit fit_to_screen(gfx::Vec2 rack, gfx::Vec2 screen, float display_scale) {
    if (!(rack.x > 0 && rack.y > 0 && screen.x > 0 && screen.y > 0 && display_scale > 0)) return {};
    const float wide = rack.x * display_scale, high = rack.y * display_scale;
    const float factor = std::min(screen.x / wide, screen.y / high);
    // Whole pixels, so the rack's edges fall where they would in a window.
    return {factor, int(std::lround((screen.x - wide * factor) / 2)),
            int(std::lround((screen.y - high * factor) / 2))};
}

}  // namespace hr::shell
