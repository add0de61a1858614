#pragma once
#include "gfx/painter.h"

namespace hr::gfx {

// A colour at straight alpha turned premultiplied the way the renderer blends:
// each channel to linear light, times alpha, back to sRGB, rounded.
// White at alpha 62 gives (135, 135, 135, 62).
Rgba from_straight(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

}  // namespace hr::gfx
