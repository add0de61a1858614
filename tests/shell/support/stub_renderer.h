/*
 * Stands in for a real renderer wherever a presenter runs without a window. Every member returns a
 * fixed, harmless answer, so a subclass overrides only the calls it wants to record, as the
 * recording renderer in the redraw test does with render, clear_rects and the target copies.
 */
#pragma once
// A renderer that draws nothing and has nothing to show, for presenters run
// headless: tests and benchmarks override what they watch.
#include <optional>
#include <string>
#include <vector>

#include "shell/render/render_backend.h"

namespace hr::test {

class StubRenderer : public shell::RenderBackend {
public:
    const char* name() const override { return "stub"; }
    std::uint32_t window_flags() const override { return 0; }
    std::optional<std::string> create(SDL_Window*, bool) override { return std::nullopt; }
    std::string version() const override { return {}; }
    bool vsync() const override { return false; }
    shell::RendererFacts facts() const override { return {}; }
    bool init_platform(SDL_Window*) override { return true; }
    bool init() override { return true; }
    void shutdown() override {}
    void new_frame() override {}
    void render(ImDrawData*) override {}
    bool create_device_objects() override { return true; }
    bool create_fonts() override { return true; }
    void destroy_fonts() override {}
    void drawable_size(int& w, int& h) const override { w = h = 0; }
    // Every texture gets the same handle, 1: nonzero, so a caller's "no texture yet" check is
    // passed, but textures cannot be told apart.
    std::uintptr_t create_texture(int, int, const std::uint8_t*, bool) override { return 1; }
    void delete_texture(std::uintptr_t) override {}
    // Nothing is uploaded, yet it still calls textures_changed, like a renderer that really
    // updates the texture.
    void update_texture(std::uintptr_t, int, int, const std::uint8_t*) override { textures_changed(); }
    ImDrawCallback blend_section() const override { return nullptr; }
    const shell::Projection& projection() const override { return projection_; }
    void clear(int, int, const float*) override {}
    void clear_rects(std::span<const shell::PixelRect>, int, const float*) override {}
    bool fit_back_buffer(int, int) override { return true; }
    // Returning target 0 with fresh set gives the presenter no atlas, as the recording renderer's
    // has_memo = false does, so every damaged rectangle is drawn again.
    int make_target(int, int, int, bool& fresh) override {
        fresh = true;
        return 0;
    }
    void drop_target(int) override {}
    void copy_to_target(int, std::span<const shell::TargetCopy>, int) override {}
    void copy_from_target(int, std::span<const shell::TargetCopy>, int) override {}
    shell::SwapResult swap() override { return shell::SwapResult::Shown; }
    std::vector<std::uint8_t> read_pixels(int, int, int, int) const override { return {}; }

private:
    // The OpenGL projection, which FrameDamage::update receives in the redraw test, so damage
    // rectangles are worked out as for OpenGL.
    shell::Projection projection_{shell::opengl_scissor, shell::opengl_vertex_scale};
};

}  // namespace hr::test
