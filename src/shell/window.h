#pragma once
// The program's window: SDL2 with an OpenGL 3.2 core renderer, or the second
// renderer (OpenGL 2.1; Direct3D 11 on Windows). It is the Host the
// application draws through. It holds one renderer (render_backend.h) and one
// presenter (presenter.h), chosen once from what the renderer is.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/frame_limiter.h"
#include "shell/host.h"
#include "shell/paint/draw_marks.h"
#include "shell/paint/font_sources.h"
#include "shell/paint/fonts.h"
#include "shell/paint/glyph_set.h"
#include "shell/present/frame_damage.h"
#include "shell/present/presenter_choice.h"
#include "shell/wall_mode.h"
#include "shell/window_options.h"

struct SDL_Window;
union SDL_Event;
struct ImFontAtlas;
struct ImGuiContext;

namespace hr::shell {

class RenderBackend;
class Presenter;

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
    void want_glyphs(std::string_view utf8) override { glyphs_.want(utf8); }

    // Runs frames of the app until the window is asked to close.
    void run(App& app);

    // The pieces of run, for tests that look at a frame before it is shown.
    bool handle_events();  // false once the window was asked to close
    void draw_frame(App& app);
    void present();
    // Bakes the fonts again, as a new display scale does (for tests).
    void rebake_fonts();
    // Other texels of the same size for a texture made by create_texture,
    // under the same id (for tests: the frames that follow show them).
    void update_texture(gfx::TextureId id, int width, int height, std::span<const std::uint8_t> rgba);
    // How often the fonts were baked: at start, for a new scale, and for
    // characters that a text brought.
    int font_bakes() const { return font_bakes_; }
    const GlyphSet& glyphs() const { return glyphs_; }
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

    // How frames reach the window: chosen from the renderer at start (and
    // after a device change), or as HALVORAN_RACK_PRESENT asks.
    PresentMode present_mode() const;
    // The kept and copy presenters redraw only what changed: on unless
    // switched off (tests then draw everything the same way). kept_frame says
    // whether the last frame did, damage what it redrew, and rects_from_memo
    // how many of its rectangles came back from the memo (redraw_memo.h).
    void set_partial_redraw(bool on);
    bool kept_frame() const;
    const FrameDamage& damage() const;
    int rects_from_memo() const;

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
    void track_pointer(const void* sdl_event);
    void keep_on_monitor(int w, int h);
    void choose_presenter();

    WindowOptions options_;
    WallMode wall_;
    // SDL window units per point: the desktop's scale where SDL's units are
    // pixels (X11); 1 where they are points already (Wayland, Windows).
    float desktop_scale_ = 1;
    std::unique_ptr<RenderBackend> renderer_;
    std::unique_ptr<Presenter> presenter_;
    SDL_Window* window_ = nullptr;
    ImGuiContext* imgui_ = nullptr;
    bool sdl_up_ = false;
    bool gpu_up_ = false;  // the renderer's context or device
    bool platform_up_ = false;
    bool renderer_up_ = false;
    GlyphSet glyphs_;
    DrawMarks marks_;  // what the painters declared this frame
    FontSources font_sources_;  // kept: the atlas reads the system's fonts from it
    std::unique_ptr<FontSet> fonts_;
    int font_bakes_ = 0;
    std::uintptr_t premultiplied_font_texture_ = 0;  // GL name or Direct3D view
    std::vector<std::uintptr_t> textures_;
    std::string video_driver_;
    std::string renderer_name_;
    std::string gl_version_;
    bool vsync_ = false;
    FrameLimiter limiter_{60, false};
    bool quit_ = false;
    bool partial_redraw_ = true;
    gfx::Vec2 pointer_{};  // window units
    bool pointer_in_ = false;
    bool escape_taken_ = false;  // by a field, a menu or a window of the app
    // Keys let go in the same frame they went down in (a VNC server or a test
    // driver taps them): released a frame later, so the toolkit sees them.
    std::vector<SDL_Event> held_releases_;
};

// Opens the window, makes the app with creator once the window and renderer
// exist, runs it until the window closes, calls its shutdown and drops it.
// Returns an error when the window could not start or the creator failed.
std::optional<StartError> run_window(const WindowOptions& options, const Creator& creator);

}  // namespace hr::shell
