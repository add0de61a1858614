/*
 * Runs ImGui frames with no window. The constructor takes either the process-wide shared atlas or,
 * when a font lookup is given, an atlas of its own that bake() rebuilds with the glyphs painters
 * asked for. begin_frame comes before the app draws and end_frame after; frame() wraps run_frame
 * in both. Created textures are stored premultiplied, and size requests are clamped to the
 * minimum.
 */
#include "shell/paint/headless_host.h"

#include <imgui.h>

#include <algorithm>

#include "gfx/colour.h"
#include "shell/paint/imgui_painter.h"
#include "shell/paint/theme.h"

namespace hr::shell {
namespace {

// Ids 1 and 2 are the straight and premultiplied font atlas, so the first created texture is 3 and
// the second 4.
constexpr gfx::TextureId FIRST_TEXTURE = 3;

void no_renderer(const ImDrawList*, const ImDrawCmd*) {}

// Baking every size takes a moment, so all headless hosts of a process share
// one atlas (ImGui leaves a shared atlas alone when a context goes).
struct SharedFonts {
    ImFontAtlas atlas;
    FontSet fonts{atlas, 1.0f};
    SharedFonts() {
        // Runs after the FontSet member has built the atlas, naming ImGui's straight copy
        // FONT_TEXTURE.
        atlas.TexID = reinterpret_cast<ImTextureID>(HeadlessHost::FONT_TEXTURE);
    }
};

SharedFonts& shared_fonts() {
    static SharedFonts s;
    return s;
}

}  // namespace

HeadlessHost::HeadlessHost() : HeadlessHost(Options{}) {}

HeadlessHost::HeadlessHost(Options options) : options_(options), inner_(options.inner_size) {
    ImFontAtlas* atlas = nullptr;
    if (options_.font_lookup) {
        own_atlas_ = std::make_unique<ImFontAtlas>();
        sources_ = std::make_unique<FontSources>(options_.font_lookup, options_.font_reader);
        atlas = own_atlas_.get();
        // bake needs sources_ made first, and it sets fonts_, which the default font below is read
        // from.
        bake();
    } else {
        SharedFonts& shared = shared_fonts();
        fonts_ = &shared.fonts;
        atlas = &shared.atlas;
    }
    context_ = ImGui::CreateContext(atlas);
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.FontDefault = fonts_->default_font();
    io.DisplaySize = {inner_.x, inner_.y};
    apply_dark_theme();
}

HeadlessHost::~HeadlessHost() { ImGui::DestroyContext(context_); }

void HeadlessHost::bake() {
    // Clear drops the old fonts, so io.FontDefault must be set again afterwards, as begin_frame
    // does.
    own_atlas_->Clear();
    own_fonts_ = std::make_unique<FontSet>(*own_atlas_, 1.0f, sources_->plan(glyphs_.extra()));
    own_atlas_->TexID = reinterpret_cast<ImTextureID>(FONT_TEXTURE);
    fonts_ = own_fonts_.get();
    ++font_bakes_;
}

gfx::TextureId HeadlessHost::create_texture(int width, int height,
                                            std::span<const std::uint8_t> rgba) {
    Texture t{width, height, {}};
    t.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
    // Stops at whichever buffer runs out first; texels missing from the input stay zero from
    // resize.
    for (std::size_t i = 0; i + 3 < t.rgba.size() && i + 3 < rgba.size(); i += 4) {
        gfx::Rgba p = gfx::from_straight(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]);
        t.rgba[i] = p.r;
        t.rgba[i + 1] = p.g;
        t.rgba[i + 2] = p.b;
        t.rgba[i + 3] = p.a;
    }
    textures_.push_back(std::move(t));
    return FIRST_TEXTURE + textures_.size() - 1;
}

const HeadlessHost::Texture* HeadlessHost::texture(gfx::TextureId id) const {
    // Font texture ids and ids past the last created texture give null.
    if (id < FIRST_TEXTURE || id - FIRST_TEXTURE >= textures_.size()) return nullptr;
    return &textures_[id - FIRST_TEXTURE];
}

std::optional<gfx::Vec2> HeadlessHost::inner_size() const {
    if (!options_.reports_inner_size) return std::nullopt;
    return inner_;
}

std::optional<gfx::Vec2> HeadlessHost::monitor_size() const { return options_.monitor_size; }

void HeadlessHost::request_inner_size(gfx::Vec2 size) {
    requests_.push_back(size);
    // As a window system would: the minimum size holds.
    inner_ = {std::max(size.x, options_.min_inner_size.x),
              std::max(size.y, options_.min_inner_size.y)};
}

ImFont* HeadlessHost::font(gfx::Font family, float size) const {
    return fonts_->closest(family, size);
}

std::unique_ptr<gfx::Painter> HeadlessHost::painter(ImDrawList* list) {
    PremultipliedSection section{no_renderer,
                                 reinterpret_cast<ImTextureID>(FONT_TEXTURE_PREMULTIPLIED)};
    return std::make_unique<ImGuiPainter>(list, *fonts_, section, &glyphs_, options_.marks ? &marks_ : nullptr);
}

void HeadlessHost::begin_frame(float delta_seconds) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {inner_.x, inner_.y};
    // A non-positive delta falls back to one sixtieth of a second.
    io.DeltaTime = delta_seconds > 0 ? delta_seconds : 1.0f / 60.0f;
    // Rebaking before NewFrame lets this frame's text use the new glyphs; the shared atlas is
    // never rebaked.
    if (own_atlas_ && glyphs_.changed()) {
        glyphs_.settle();
        bake();
        io.FontDefault = fonts_->default_font();
    }
    // marks() reports only the latest frame.
    marks_.clear();
    ImGui::NewFrame();
}

ImDrawData* HeadlessHost::end_frame() {
    ImGui::Render();
    return ImGui::GetDrawData();
}

ImDrawData* HeadlessHost::frame(App& app, float delta_seconds) {
    begin_frame(delta_seconds);
    app.run_frame(*this);
    return end_frame();
}

}  // namespace hr::shell
