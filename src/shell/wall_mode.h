#pragma once
// The wall clock's window states: full screen on a chosen monitor and always
// on top. Keys and switches carry them; nothing is stored. In full screen the
// rack keeps its size in points, ImGui's display is the rack itself, and the
// frame is placed on the screen scaled by the fit factor and centred, the
// rest of the screen in the rack's background.
#include "gfx/painter.h"
#include "shell/screen_fit.h"
#include "shell/window_options.h"

struct SDL_Window;
struct ImGuiIO;
struct ImDrawData;

namespace hr::shell {

class WallMode {
public:
    // Before the window is first shown: what the switches asked for. rack is
    // the window's inner size in points.
    void start(SDL_Window* window, const WindowOptions& options, gfx::Vec2 rack);
    // Once the window is on screen: always-on-top, when asked for.
    void shown();
    // A key went down: F11 toggles full screen, Escape leaves it unless a
    // text field has the keyboard focus, Ctrl+T toggles always-on-top. True
    // when the key was one of these.
    bool key(int sym, unsigned mod, bool text_focus, gfx::Vec2 rack);

    void enter(gfx::Vec2 rack);
    void leave();
    void set_on_top(bool on);
    bool full_screen() const { return full_; }
    bool on_top() const { return on_top_; }

    // The rack's size in points while in full screen; the app's size
    // requests land here instead of resizing the window.
    gfx::Vec2 rack() const { return rack_; }
    void set_rack(gfx::Vec2 points) { rack_ = points; }

    // Each frame, before fonts are baked and points mapped: fits the rack to
    // the framebuffer (pixels) at the display scale (pixels per point).
    void refit(int width, int height, float display_scale);
    float factor() const { return full_ ? fit_.factor : 1.0f; }
    const ScreenFit& fit() const { return fit_; }

    // With io in points and its pixels per point set: the display becomes
    // the rack and the pointer lands relative to it.
    void to_rack(ImGuiIO& io);
    // Inside the frame: the screen around the rack.
    void paint_margins() const;
    // After ImGui::Render: the draw data covers the screen with the rack in
    // its place (every renderer takes the display position and scale).
    void place(ImDrawData& data) const;

private:
    SDL_Window* window_ = nullptr;
    bool full_ = false;
    bool on_top_ = false;
    gfx::Vec2 rack_{};
    ScreenFit fit_{};
    int screen_w_ = 0, screen_h_ = 0;  // framebuffer pixels
    gfx::Vec2 screen_{};               // the same in points
    gfx::Vec2 offset_{};               // the rack's corner on the screen, points
    int windowed_x_ = 0, windowed_y_ = 0, windowed_w_ = 0, windowed_h_ = 0;
};

}  // namespace hr::shell
