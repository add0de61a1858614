#pragma once
// The program's window: SDL2 with an OpenGL 3.2 core renderer, or OpenGL 2.1
// as the second renderer. It is the Host the application draws through.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/fonts.h"
#include "shell/frame_damage.h"
#include "shell/frame_limiter.h"
#include "shell/host.h"
#include "shell/wall_mode.h"
#include "shell/window_options.h"

struct SDL_Window;
struct ImFontAtlas;
struct ImGuiContext;

namespace hr::shell {

struct RendererOps;

class Window final : public Host {
public:
    // Opens the window and its renderer, or says why it could not. A start on
    // anything but a real display (SDL's offscreen or dummy drivers, say)
    // fails too: the program would otherwise run invisibly.
    static std::variant<std::unique_ptr<Window>, StartError> open(const WindowOptions& options);
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    gfx::TextureId create_texture(int width, int height,
                                  std::span<const std::uint8_t> rgba) override;
    std::optional<gfx::Vec2> inner_size() const override;
    std::optional<gfx::Vec2> monitor_size() const override;
    void request_inner_size(gfx::Vec2 size) override;
    bool full_screen() const override { return wall_.full_screen(); }
    ImFont* font(gfx::Font family, float size) const override;
    std::unique_ptr<gfx::Painter> painter(ImDrawList* list) override;

    // Runs frames of the app until the window is asked to close.
    void run(App& app);

    // The pieces of run, for tests that look at a frame before it is shown.
    bool handle_events();  // false once the window was asked to close
    void draw_frame(App& app);
    void present();
    // Pixels of the frame drawn last, top row first, in framebuffer pixels.
    std::vector<std::uint8_t> read_pixels(int x, int y, int width, int height) const;

    const std::string& video_driver() const { return video_driver_; }
    const std::string& renderer_name() const { return renderer_name_; }
    const std::string& gl_version() const { return gl_version_; }
    bool vsync() const { return vsync_; }
    const FrameLimiter& limiter() const { return limiter_; }
    float scale() const { return fonts_ ? fonts_->scale() : 1.0f; }  // pixels per point
    SDL_Window* sdl_window() const { return window_; }
    // Full screen and always-on-top (keys F11, Escape and Ctrl+T).
    WallMode& wall() { return wall_; }

    // Frames redraw only what changed over a kept copy of the last frame: on
    // unless switched off, where the renderer can keep one. kept_frame says
    // whether the last frame did, damage what it redrew.
    void set_partial_redraw(bool on) { partial_redraw_ = on; }
    bool kept_frame() const { return kept_frame_; }
    const FrameDamage& damage() const { return damage_; }
    // Where the display can copy parts of the back buffer to the window (X11)
    // and the swap does not wait for the refresh, frames are drawn in a back
    // buffer that is never swapped, and only what changed is copied: allowed
    // unless switched off; sub_buffer_copies says whether the last frame did.
    void set_sub_buffer_copies(bool on);
    bool sub_buffer_copies() const { return sub_buffer_copies_; }

private:
    explicit Window(const WindowOptions& options);
    std::optional<StartError> start();
    void bake_fonts(float scale);
    float current_scale() const;
    int to_window_units(float points) const;
    void to_points();
    void drawable_size(int& w, int& h) const;  // framebuffer pixels
    bool minimised() const;
    void process(const void* sdl_event);
    void redraw_damage(bool fresh, int fw, int fh);
    void draw_in_back_buffer(int fw, int fh);
    void swap();
    bool wants_copies() const;
    void switch_copies(bool on);

    WindowOptions options_;
    WallMode wall_;
    // SDL window units per point: the desktop's scale where SDL's units are
    // pixels (X11); 1 where they are points already (Wayland, Windows).
    float desktop_scale_ = 1;
    const RendererOps* renderer_ = nullptr;
    SDL_Window* window_ = nullptr;
    void* gl_context_ = nullptr;
    bool d3d_up_ = false;
    ImGuiContext* imgui_ = nullptr;
    bool sdl_up_ = false;
    bool platform_up_ = false;
    bool renderer_up_ = false;
    std::unique_ptr<FontSet> fonts_;
    std::uintptr_t premultiplied_font_texture_ = 0;  // GL name or Direct3D view
    std::vector<std::uintptr_t> textures_;
    std::string video_driver_;
    std::string renderer_name_;
    std::string gl_version_;
    bool vsync_ = false;
    FrameLimiter limiter_{60, false};
    bool quit_ = false;
    bool partial_redraw_ = true;
    bool kept_frame_ = false;
    FrameDamage damage_;
    bool sub_buffer_copy_ = false;     // the display can
    bool sub_buffer_allowed_ = true;   // not switched off
    bool sub_buffer_copies_ = false;   // and frames use it
    bool back_buffer_kept_ = false;    // the back buffer holds the last frame
    bool window_stale_ = true;         // the window needs all of the back buffer again
    bool in_back_buffer_ = false;      // the last frame was drawn there, to be copied
    int swap_width_ = -1, swap_height_ = -1;        // size of the frame drawn to be swapped
    int swapped_width_ = -1, swapped_height_ = -1;  // size of the frame swapped last
    std::vector<PixelRect> to_show_;   // what present() copies to the window
};

// Opens the window, makes the app with creator once the window and renderer
// exist, runs it until the window closes, calls its shutdown and drops it.
// Returns an error when the window could not start or the creator failed.
std::optional<StartError> run_window(const WindowOptions& options, const Creator& creator);

}  // namespace hr::shell
