/*
 * Turns straight-alpha colours premultiplied in linear light, using the sRGB transfer curve both
 * ways.
 */
#include "gfx/colour.h"

#include <cmath>

namespace hr::gfx {
namespace {

double to_linear(double s) {
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

double to_srgb(double l) {
    return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

// Clamped before rounding; at alpha 255 a channel comes back as itself, at alpha 0 it becomes 0.
std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) {
    double v = to_srgb(to_linear(c / 255.0) * (a / 255.0)) * 255.0;
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    return static_cast<std::uint8_t>(std::lround(v));
}

}  // namespace

Rgba from_straight(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return {premultiply(r, a), premultiply(g, a), premultiply(b, a), a};
}

}  // namespace hr::gfx
