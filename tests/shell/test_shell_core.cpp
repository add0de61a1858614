// Fonts, theme, headless host and frame limiter.
#include <imgui.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "shell/frame_limiter.h"
#include "shell/paint/headless_host.h"
#include "shell/paint/theme.h"

namespace hr::shell {
namespace {

// Each size in PROPORTIONAL_SIZES has its own bake, so it comes back at exactly that size. Any
// other size gets the nearest baked one. For example, 16.4 gives 17 and 12.9 gives 12. Sizes
// outside the range go to the smallest (2 gives 10) or the largest (90 gives 17). The monospace
// face has only 11, so every request for it gives 11. Digit sizes are clamped to DIGIT_SIZE_MIN
// and DIGIT_SIZE_MAX, and 23.6 rounds to 24.
TEST(Fonts, EachDrawnSizeHasItsOwnBakeAndOthersTakeTheClosest) {
    HeadlessHost host;
    const FontSet& fonts = host.fonts();
    for (float s : PROPORTIONAL_SIZES) EXPECT_EQ(fonts.closest(gfx::Font::Proportional, s)->FontSize, s);
    struct {
        gfx::Font family;
        float asked, baked;
    } cases[] = {
        {gfx::Font::Proportional, 16.4f, 17}, {gfx::Font::Proportional, 12.9f, 12},
        {gfx::Font::Proportional, 2, 10},     {gfx::Font::Proportional, 90, 17},
        {gfx::Font::Monospace, 11, 11},       {gfx::Font::Monospace, 40, 11},
    };
    for (auto c : cases) EXPECT_EQ(fonts.closest(c.family, c.asked)->FontSize, c.baked) << c.asked;
    EXPECT_EQ(fonts.closest_digits(3)->FontSize, DIGIT_SIZE_MIN);
    EXPECT_EQ(fonts.closest_digits(23.6f)->FontSize, 24);
    EXPECT_EQ(fonts.closest_digits(500)->FontSize, DIGIT_SIZE_MAX);
    // The two faces really are different: DejaVu Sans Mono has equal advances.
    ImFont* mono = fonts.closest(gfx::Font::Monospace, 11);
    ImFont* sans = fonts.closest(gfx::Font::Proportional, 11);
    // Four narrow and four wide glyphs measure the same only in a face with equal advances, which
    // tells the monospace bake apart from the proportional one.
    EXPECT_EQ(mono->CalcTextSizeA(11, 1e9f, 0, "iiii").x, mono->CalcTextSizeA(11, 1e9f, 0, "WWWW").x);
    EXPECT_LT(sans->CalcTextSizeA(11, 1e9f, 0, "iiii").x, sans->CalcTextSizeA(11, 1e9f, 0, "WWWW").x);
    // Widgets use a baked font, not ImGui's built-in bitmap font.
    EXPECT_EQ(ImGui::GetIO().FontDefault, fonts.default_font());
    // A glyph beyond ASCII must be in the atlas, because a missing one would be drawn with the
    // fallback glyph.
    EXPECT_NE(sans->FindGlyphNoFallback(u'\u00fc'), nullptr);  // labels may hold accents
}

// The premultiplied atlas repeats each texel's alpha coverage in R, G, B and A, so white text
// scaled by coverage blends correctly.
TEST(Fonts, PremultipliedAtlasCopiesCoverageIntoEveryChannel) {
    HeadlessHost host;
    int w = 0, h = 0;
    std::vector<std::uint8_t> texels = premultiplied_atlas(*ImGui::GetIO().Fonts, w, h);
    unsigned char* alpha = nullptr;
    // This call also overwrites w and h with the atlas size, which the loop below then uses.
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&alpha, &w, &h);
    ASSERT_EQ(texels.size(), std::size_t(w) * std::size_t(h) * 4);
    std::size_t partial = 0;
    for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); ++i) {
        for (int k = 0; k < 4; ++k) ASSERT_EQ(texels[i * 4 + std::size_t(k)], alpha[i]);
        partial += alpha[i] > 0 && alpha[i] < 255;
    }
    // Over 1000 texels with coverage strictly between 0 and 255 shows the glyphs are anti-aliased,
    // not just on or off.
    EXPECT_GT(partial, 1000u);  // anti-aliased glyph edges exist
}

TEST(Theme, DarkSchemeWithTheFourWidgetChanges) {
    ImGuiStyle style;
    rack_dark_style(style);
    ImGuiStyle dark;
    ImGui::StyleColorsDark(&dark);
    auto u8 = [](const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); };
    EXPECT_EQ(style.FrameBorderSize, 1.0f);
    EXPECT_EQ(u8(style.Colors[ImGuiCol_Border]), IM_COL32(12, 12, 14, 255));
    for (ImGuiCol c : {ImGuiCol_Button, ImGuiCol_FrameBg}) EXPECT_EQ(u8(style.Colors[c]), IM_COL32(38, 40, 44, 255));
    for (ImGuiCol c : {ImGuiCol_ButtonHovered, ImGuiCol_FrameBgHovered})
        EXPECT_EQ(u8(style.Colors[c]), IM_COL32(62, 66, 72, 255));
    for (ImGuiCol c : {ImGuiCol_ButtonActive, ImGuiCol_FrameBgActive})
        EXPECT_EQ(u8(style.Colors[c]), IM_COL32(82, 86, 94, 255));
    int changed = 0;
    for (int i = 0; i < ImGuiCol_COUNT; ++i) changed += u8(style.Colors[i]) != u8(dark.Colors[i]);
    // Seven colours change: the border plus the normal, hovered and active shades of both buttons
    // and frames. Every other colour must match ImGui's dark scheme.
    EXPECT_EQ(changed, 7);
}

TEST(HeadlessHost, TexturesArePremultipliedInLinearLight) {
    HeadlessHost host;
    // Four RGBA texels. White at alpha 62 comes out as 135 rather than 62, because the scaling is
    // done on linear values. Alpha 255 leaves the colour as it is, and alpha 0 clears every
    // channel.
    const std::uint8_t texels[] = {255, 255, 255, 62, 0, 0, 0, 8, 200, 100, 50, 255, 255, 255, 255, 0};
    gfx::TextureId id = host.create_texture(1, 4, texels);
    gfx::TextureId other = host.create_texture(1, 1, std::span(texels, 4));
    ASSERT_NE(host.texture(id), nullptr);
    EXPECT_NE(id, other);
    EXPECT_EQ(host.texture(id)->rgba, (std::vector<std::uint8_t>{135, 135, 135, 62, 0, 0, 0, 8, 200, 100, 50,
                                                                  255, 0, 0, 0, 0}));
    // An id that was never issued gives nullptr.
    EXPECT_EQ(host.texture(12345), nullptr);
}

TEST(HeadlessHost, WindowRequestsAreRecordedAndTheMinimumHolds) {
    HeadlessHost host;
    EXPECT_EQ(host.inner_size(), (gfx::Vec2{1040, 196}));
    host.request_inner_size({1040, 460});
    host.request_inner_size({500, 100});
    EXPECT_EQ(host.size_requests(), (std::vector<gfx::Vec2>{{1040, 460}, {500, 100}}));
    // Requests are recorded exactly as asked, but the size they leave is the last request raised
    // to the minimum. Here 500 x 100 becomes 860 x 196.
    EXPECT_EQ(host.inner_size(), (gfx::Vec2{860, 196}));
    host.set_inner_size({1200, 600});
    host.begin_frame();
    EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 1200);
    host.end_frame();
    host.set_reports_inner_size(false);
    host.set_monitor_size(std::nullopt);
    // With no reported size, inner_size and monitor_size give empty results that test false.
    EXPECT_FALSE(host.inner_size());
    EXPECT_FALSE(host.monitor_size());
}

TEST(HeadlessHost, TwoHostsKeepTheirOwnContexts) {
    HeadlessHost a;
    {
        HeadlessHost b;
        EXPECT_NE(a.context(), b.context());
        b.begin_frame();
        ImGui::Button("b");
        b.end_frame();
    }
    a.begin_frame();
    // Destroying b must not leave a dangling current context. Beginning a's frame makes a's
    // context current again.
    EXPECT_EQ(ImGui::GetCurrentContext(), a.context());
    a.end_frame();
}

// Limiter times are in nanoseconds, so MS is one millisecond.
constexpr std::int64_t MS = 1'000'000;

// At 50 Hz the period is 20 ms, so a frame that ends 3 ms after the last deadline waits until 20
// ms after it. After a 50 ms frame the deadline restarts from that late time instead of trying to
// catch up.
TEST(FrameLimiter, PacesAtTheRefreshRateWhenTheSwapIntervalCannotBeSet) {
    FrameLimiter limiter(50, false);
    EXPECT_TRUE(limiter.pacing());
    std::int64_t t = 1000 * MS;
    std::int64_t first = limiter.after_frame(t);
    std::int64_t second = limiter.after_frame(first + 3 * MS);
    EXPECT_EQ(second - first, 20 * MS);
    // A frame that took longer than a period is not followed by a burst.
    std::int64_t late = second + 50 * MS;
    EXPECT_EQ(limiter.after_frame(late), late);
    EXPECT_EQ(limiter.after_frame(late + 1 * MS), late + 20 * MS);
}

TEST(FrameLimiter, UnknownRateMeans60Hz) {
    // A rate of 0 is treated as 60 Hz: 1e9 / 60, truncated to 16,666,666 ns.
    EXPECT_EQ(FrameLimiter(0, true).period_ns(), 16'666'666);
}

// With vsync on, the first PROBE_FRAMES frames are only measured. Pacing starts only if they came
// much faster than the 16.7 ms period. 5 and 10 ms frames trigger it, while 12, 16 and 17 ms
// frames do not.
TEST(FrameLimiter, StartsPacingOnlyWhenVsyncFramesComeTooFast) {
    struct {
        std::int64_t frame_ns;
        bool paces;
    } cases[] = {{5 * MS, true}, {16 * MS, false}, {17 * MS, false}, {10 * MS, true}, {12 * MS, false}};
    for (auto c : cases) {
        FrameLimiter limiter(60, true);
        std::int64_t t = 0;
        for (int i = 0; i < FrameLimiter::PROBE_FRAMES; ++i, t += c.frame_ns)
            EXPECT_EQ(limiter.after_frame(t), t) << "no sleeping while measuring";
        EXPECT_FALSE(limiter.pacing());
        EXPECT_EQ(limiter.after_frame(t), c.paces ? t + limiter.period_ns() : t) << c.frame_ns;
        EXPECT_EQ(limiter.pacing(), c.paces) << c.frame_ns;
    }
}

}  // namespace
}  // namespace hr::shell
