#pragma once
// Colours the faces derive from a clock's colour. Every channel is worked out
// in float, clamped to 0..255 and truncated, so the same colour always gives
// the same bytes on every machine.
#include <algorithm>
#include <cstdint>

#include "gfx/painter.h"
#include "settings/settings.h"

namespace hr {

namespace face_colour_detail {

inline std::uint8_t channel(float v) {
    if (!(v > 0.0f)) return 0;  // also catches NaN
    return static_cast<std::uint8_t>(std::min(v, 255.0f));
}

// base + (x - base) * k per channel: a tint from base toward x.
inline gfx::Rgba tint(std::uint8_t br, std::uint8_t bg, std::uint8_t bb, Rgb x, float k) {
    auto one = [k](std::uint8_t base, std::uint8_t v) {
        return channel(static_cast<float>(base) +
                       (static_cast<float>(v) - static_cast<float>(base)) * k);
    };
    return {one(br, x.r), one(bg, x.g), one(bb, x.b), 255};
}

}  // namespace face_colour_detail

// The full colour and the light/dim/halo families derived from it.
struct FaceColours {
    Rgb c;

    gfx::Rgba full() const { return {c.r, c.g, c.b, 255}; }
    // Each channel moved toward white by k.
    gfx::Rgba light(float k) const {
        auto one = [k](std::uint8_t x) {
            const float f = static_cast<float>(x);
            return face_colour_detail::channel(f + (255.0f - f) * k);
        };
        return {one(c.r), one(c.g), one(c.b), 255};
    }
    // Each channel scaled by k, opaque.
    gfx::Rgba dim(float k) const { return scaled(k, 255); }
    // Each channel scaled by k with alpha 0: light added to what lies beneath.
    gfx::Rgba halo(float k) const { return scaled(k, 0); }

private:
    gfx::Rgba scaled(float k, std::uint8_t a) const {
        auto one = [k](std::uint8_t x) {
            return face_colour_detail::channel(static_cast<float>(x) * k);
        };
        return {one(c.r), one(c.g), one(c.b), a};
    }
};

// Ink of the Lcd segments and separator dots, whatever the clock's colour.
inline constexpr gfx::Rgba LCD_INK = gfx::opaque(20, 24, 22);

// Colour of the display window behind the digits.
inline gfx::Rgba window_colour(Style style, Rgb c) {
    using face_colour_detail::tint;
    switch (style) {
        case Style::Lcd: return tint(205, 212, 188, c, 0.42f);  // the backlight
        case Style::LcdNegative: return gfx::opaque(8, 9, 11);
        case Style::Vfd: return tint(5, 10, 11, c, 0.03f);
        case Style::Nixie: return gfx::opaque(10, 7, 6);
        case Style::DotMatrix: return gfx::opaque(7, 7, 8);
        case Style::Flip: return gfx::opaque(13, 13, 15);
        case Style::Led:
        default: return tint(9, 6, 6, c, 0.025f);
    }
}

// Nothing to add and nothing to cover: such a stroke is not worth drawing.
inline bool all_zero(gfx::Rgba c) { return c.r == 0 && c.g == 0 && c.b == 0 && c.a == 0; }

// Corner radius of a card or tube: whole points, never below 3 except that
// anything smaller becomes 2.
inline float card_radius(float v) {
    const std::uint8_t r = face_colour_detail::channel(v);
    return r < 3 ? 2.0f : static_cast<float>(r);
}

}  // namespace hr
