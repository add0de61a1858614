#include "shell/paint/fonts.h"

#include <imgui.h>

#include <cmath>
#include <cstddef>

namespace hr::shell {

// Generated from fonts-dejavu-core at build time.
extern const unsigned char dejavu_sans_mono[];
extern const std::size_t dejavu_sans_mono_size;

namespace {

// Glyphs beyond the BMP (emoji, rare CJK) need ImGui built with IMGUI_USE_WCHAR32.
static_assert(sizeof(ImWchar) == 4 && IM_UNICODE_CODEPOINT_MAX == 0x10FFFF, "ImGui with 16-bit characters");

constexpr ImWchar DIGIT_RANGES[] = {0x0030, 0x0039, 0};

ImFont* add(ImFontAtlas& atlas, const unsigned char* data, std::size_t size, int index, float pixels,
            const ImWchar* ranges, int oversample, bool merge = false) {
    ImFontConfig cfg;
    // Lent, not given: the atlas would otherwise copy the whole file for
    // every size (80 copies of DejaVu Sans Mono), and keep the copies.
    cfg.FontDataOwnedByAtlas = true;
    cfg.FontNo = index;
    cfg.OversampleH = oversample;
    cfg.OversampleV = 1;
    cfg.MergeMode = merge;
    return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data), int(size), pixels, &cfg,
                                      ranges);
}

}  // namespace

FontSet::FontSet(ImFontAtlas& atlas, float scale, const FontPlan& plan) : scale_(scale > 0 ? scale : 1) {
    // Glyph padding keeps bilinear sampling of one glyph from bleeding into the next.
    atlas.TexGlyphPadding = 1;
    std::vector<std::vector<ImWchar>> ranges;  // read until the atlas is built
    for (const auto* parts : {&plan.proportional, &plan.monospace})
        for (const FontPart& part : *parts) ranges.emplace_back(part.ranges.begin(), part.ranges.end());
    // A text size: the family's first font, then the system's merged into it.
    auto text_font = [&](std::size_t first_range, const std::vector<FontPart>& parts, float points) {
        ImFont* font = nullptr;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const FontPart& p = parts[i];
            ImFont* f = add(atlas, p.data, p.size, p.index, points * scale_, ranges[first_range + i].data(), 2, i > 0);
            if (i == 0) font = f;
        }
        return font;
    };
    for (float s : PROPORTIONAL_SIZES) {
        proportional_.push_back({s, text_font(0, plan.proportional, s)});
        if (s == DEFAULT_TEXT_SIZE) default_ = proportional_.back().font;
    }
    for (float s : MONOSPACE_SIZES) monospace_.push_back({s, text_font(plan.proportional.size(), plan.monospace, s)});
    // Large digits need no horizontal oversampling; it would only grow the atlas.
    for (int s = DIGIT_SIZE_MIN; s <= DIGIT_SIZE_MAX; ++s)
        digits_.push_back(add(atlas, dejavu_sans_mono, dejavu_sans_mono_size, 0, float(s) * scale_,
                              DIGIT_RANGES, s < 20 ? 2 : 1));
    atlas.Build();
    // The font files stay with their owners, and what only the build needs goes.
    for (ImFontConfig& cfg : atlas.ConfigData) cfg.FontDataOwnedByAtlas = false;
    atlas.ClearInputData();
}

ImFont* FontSet::closest(gfx::Font family, float size) const {
    const auto& list = family == gfx::Font::Monospace ? monospace_ : proportional_;
    const Baked* best = &list.front();
    for (const Baked& b : list)
        if (std::fabs(b.size - size) < std::fabs(best->size - size)) best = &b;
    return best->font;
}

ImFont* FontSet::closest_digits(float size) const {
    long s = std::lround(size);
    if (s < DIGIT_SIZE_MIN) s = DIGIT_SIZE_MIN;
    if (s > DIGIT_SIZE_MAX) s = DIGIT_SIZE_MAX;
    return digits_[std::size_t(s - DIGIT_SIZE_MIN)];
}

std::vector<std::uint8_t> premultiplied_atlas(ImFontAtlas& atlas, int& width, int& height) {
    unsigned char* alpha = nullptr;
    atlas.GetTexDataAsAlpha8(&alpha, &width, &height);
    std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height) * 4);
    for (std::size_t i = 0, n = std::size_t(width) * std::size_t(height); i < n; ++i)
        for (int k = 0; k < 4; ++k) out[i * 4 + std::size_t(k)] = alpha[i];
    return out;
}

}  // namespace hr::shell
