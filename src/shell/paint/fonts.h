#pragma once
// The two typefaces compiled into the program, baked into ImGui's atlas at
// every size the rack draws, so that text is crisp instead of scaled.
#include <array>
#include <cstdint>
#include <vector>

#include "gfx/painter.h"
#include "shell/paint/font_sources.h"

struct ImFont;
struct ImFontAtlas;

namespace hr::shell {

// Text sizes in points that get their own bake.
inline constexpr std::array<float, 6> PROPORTIONAL_SIZES{10, 11, 12, 14, 15, 17};
inline constexpr std::array<float, 1> MONOSPACE_SIZES{11};
// Widgets without an explicit font use this proportional size.
inline constexpr float DEFAULT_TEXT_SIZE = 12;
// Flip-card digits: monospace digits only, every whole point in this range.
inline constexpr int DIGIT_SIZE_MIN = 6;
inline constexpr int DIGIT_SIZE_MAX = 84;

class FontSet {
public:
    // Adds every font to an empty atlas, rasterised for scale pixels per
    // point, texts with the fonts and ranges of the plan, and builds it. The
    // atlas must outlive the set; it keeps its texels, not the font files.
    FontSet(ImFontAtlas& atlas, float scale, const FontPlan& plan = base_plan());

    // The baked font whose size is closest to size points.
    ImFont* closest(gfx::Font family, float size) const;
    // For texts made only of the digits 0-9: monospace at the closest whole point.
    ImFont* closest_digits(float size) const;
    ImFont* default_font() const { return default_; }
    float scale() const { return scale_; }

private:
    struct Baked {
        float size;
        ImFont* font;
    };
    std::vector<Baked> proportional_;
    std::vector<Baked> monospace_;
    std::vector<ImFont*> digits_;  // index = size - DIGIT_SIZE_MIN
    ImFont* default_ = nullptr;
    float scale_ = 1;
};

// The built atlas as premultiplied white (c, c, c, c) texels, for drawing text
// under premultiplied blending; ImGui's own copy is straight (255, 255, 255, c).
std::vector<std::uint8_t> premultiplied_atlas(ImFontAtlas& atlas, int& width, int& height);

}  // namespace hr::shell
