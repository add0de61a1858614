#pragma once
// One simulated clock display: window, digits in the clock's style, separator
// dots, glass sheen and bezel.
#include <string_view>

#include "gfx/painter.h"
#include "settings/settings.h"

namespace hr {

void paint_display(gfx::Painter& p, gfx::Rect r, Style style, Rgb colour, std::string_view text);

}  // namespace hr
