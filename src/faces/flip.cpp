#include "faces/flip.h"

#include <algorithm>
#include <string_view>

namespace hr {
namespace {

constexpr gfx::Rgba CARD = gfx::opaque(38, 38, 42);
constexpr gfx::Rgba LOWER = gfx::opaque(29, 29, 32);
constexpr gfx::Rgba SPLIT = gfx::opaque(7, 7, 8);
constexpr float CARD_GROW_X = 0.055f;  // of the box width, each side
constexpr float CARD_GROW_Y = 0.015f;  // of the box height
constexpr float CARD_RADIUS = 0.09f;
constexpr float TEXT_SIZE = 1.02f;  // of the box height
constexpr float SPLIT_WIDTH = 0.022f;
constexpr float MIN_SPLIT_WIDTH = 1.0f;  // stays visible on tiny displays

constexpr std::string_view DIGITS = "0123456789";

}  // namespace

void paint_flip(gfx::Painter& p, const GlyphBox& box, int digit, const FaceColours& colours) {
    if (digit < 0 || digit > 9) return;
    const gfx::Rect b = box.rect;
    const float w = b.width(), h = b.height(), ym = (b.y0 + b.y1) / 2;
    const gfx::Rect card{b.x0 - CARD_GROW_X * w, b.y0 - CARD_GROW_Y * h, b.x1 + CARD_GROW_X * w,
                         b.y1 + CARD_GROW_Y * h};
    const float r = card_radius(CARD_RADIUS * w);
    p.fill_rect(card, r, CARD);
    // Rounded on top as well, so the lighter card shows in a notch at each end.
    p.fill_rect({card.x0, ym, card.x1, card.y1}, r, LOWER);
    p.text({(b.x0 + b.x1) / 2, ym}, gfx::TextAnchor::Centre, gfx::Font::Monospace, TEXT_SIZE * h,
           colours.full(), DIGITS.substr(static_cast<std::size_t>(digit), 1));
    p.line({card.x0, ym}, {card.x1, ym}, std::max(SPLIT_WIDTH * h, MIN_SPLIT_WIDTH), SPLIT);
}

}  // namespace hr
