#pragma once
// A run of frames that changes the way a rack does, for comparing the kept,
// partly redrawn frame with drawing everything: a display of every style whose
// hundredths change each frame and seconds every few, colours that change now
// and then, a display that grows for a while, a spot that wanders across
// everything, changing text, and a texture made part way through.
#include <cstdio>
#include <string>

#include "faces/display.h"
#include "gfx/painter.h"
#include "shell/host.h"

namespace hr::test {

inline constexpr int CHANGING_FRAMES = 60;

inline void paint_changing_frame(shell::Host& host, gfx::Painter& p, int k, float width, float height,
                                 gfx::TextureId& texture) {
    static constexpr Rgb COLOURS[] = {{255, 38, 28}, {255, 150, 20}, {50, 255, 90}, {50, 240, 200},
                                      {130, 215, 255}, {175, 95, 255}, {240, 240, 232}};
    p.fill_rect({0, 0, width, height}, 0, gfx::opaque(0, 0, 0));
    const int t = 1234567 + k * 17;  // hundredths of a second, 1/60 s a frame
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", t / 360000 % 24, t / 6000 % 60, t / 100 % 60, t % 100);
    const float cw = width / 4, ch = (height - 30) / 2;
    for (int s = 0; s < STYLE_COUNT; ++s) {
        const float x = cw * float(s % 4), y = ch * float(s / 4);
        gfx::Rect r{x + 6.5f, y + 8.25f, x + cw - 6, y + ch - 4};
        if (s == 0 && k >= 30 && k < 40) r.x1 += 9.5f;  // grows for a while
        const Rgb colour = COLOURS[(s + k / 20) % 7];
        paint_display(p, r, static_cast<Style>(s), colour, text);
    }
    // A spot wandering over everything, the way a pointer's hover light would.
    p.fill_circle({float(k * 37 % int(width)), ch * 1.1f}, 14, gfx::Rgba{40, 40, 0, 0});
    p.text({8, height - 14}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 13, gfx::opaque(240, 241, 242),
           "frame " + std::to_string(k));
    if (k == 45 && !texture) {  // a new texture: everything is drawn anew
        const std::uint8_t texels[] = {255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 128, 255, 255, 255, 62};
        texture = host.create_texture(2, 2, texels);
    }
    if (texture) p.image(texture, {width - 60, height - 28, width - 4, height - 2}, {0, 0}, {1, 1}, gfx::opaque(255, 255, 255));
}

}  // namespace hr::test
