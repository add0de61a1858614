#pragma once
// A Host on an ImGui context without a window or renderer, for tests and
// benchmarks of the application: frames are built into draw data that nobody
// draws, textures are kept in memory, and window size requests are recorded.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "shell/host.h"
#include "shell/paint/draw_marks.h"
#include "shell/paint/fonts.h"
#include "shell/paint/glyph_set.h"

struct ImDrawData;
struct ImGuiContext;
struct ImFontAtlas;

namespace hr::shell {

class HeadlessHost final : public Host {
public:
    struct Options {
        gfx::Vec2 inner_size{1040, 196};
        gfx::Vec2 min_inner_size{860, 196};
        std::optional<gfx::Vec2> monitor_size = gfx::Vec2{1920, 1080};
        bool reports_inner_size = true;
        // With a lookup, the host has an atlas of its own and bakes what the
        // texts ask for before the next frame, as the window does; without
        // one it shares a base atlas with every other host of the process.
        FontSources::Lookup font_lookup;
        FontSources::Reader font_reader;
        // Painters mark what they draw (as the window's do for presenters
        // that redraw what changed).
        bool marks = true;
    };

    // A texture as the renderer would hold it: premultiplied RGBA texels.
    struct Texture {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rgba;
    };

    HeadlessHost();
    explicit HeadlessHost(Options options);
    ~HeadlessHost() override;
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    gfx::TextureId create_texture(int width, int height,
                                  std::span<const std::uint8_t> rgba) override;
    std::optional<gfx::Vec2> inner_size() const override;
    std::optional<gfx::Vec2> monitor_size() const override;
    void request_inner_size(gfx::Vec2 size) override;
    ImFont* font(gfx::Font family, float size) const override;
    std::unique_ptr<gfx::Painter> painter(ImDrawList* list) override;
    void want_glyphs(std::string_view utf8) override { glyphs_.want(utf8); }

    // ImGui::NewFrame with the current inner size as the display size.
    void begin_frame(float delta_seconds = 1.0f / 60.0f);
    // ImGui::Render; the draw data stays valid until the next frame.
    ImDrawData* end_frame();
    // One whole frame of the application.
    ImDrawData* frame(App& app, float delta_seconds = 1.0f / 60.0f);

    // What a user resizing the window, or a monitor change, would do.
    void set_inner_size(gfx::Vec2 size) { inner_ = size; }
    void set_reports_inner_size(bool on) { options_.reports_inner_size = on; }
    void set_monitor_size(std::optional<gfx::Vec2> size) { options_.monitor_size = size; }

    const std::vector<gfx::Vec2>& size_requests() const { return requests_; }
    const Texture* texture(gfx::TextureId id) const;
    const FontSet& fonts() const { return *fonts_; }
    // What the frames' texts asked for beyond the base ranges, and how often
    // an atlas of the host's own was baked for it.
    const GlyphSet& glyphs() const { return glyphs_; }
    int font_bakes() const { return font_bakes_; }
    // What the painters declared in the last frame.
    const DrawMarks& marks() const { return marks_; }
    ImGuiContext* context() const { return context_; }

    // Texture ids of the font atlas: ImGui's straight copy and the painter's
    // premultiplied one.
    static constexpr gfx::TextureId FONT_TEXTURE = 1;
    static constexpr gfx::TextureId FONT_TEXTURE_PREMULTIPLIED = 2;

private:
    Options options_;
    gfx::Vec2 inner_;
    const FontSet* fonts_ = nullptr;
    ImGuiContext* context_ = nullptr;
    std::vector<gfx::Vec2> requests_;
    std::vector<Texture> textures_;
    GlyphSet glyphs_;
    DrawMarks marks_;
    std::unique_ptr<ImFontAtlas> own_atlas_;
    std::unique_ptr<FontSources> sources_;
    std::unique_ptr<FontSet> own_fonts_;
    int font_bakes_ = 0;
    void bake();
};

}  // namespace hr::shell
