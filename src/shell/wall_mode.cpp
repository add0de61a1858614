#include "shell/wall_mode.h"

#include <SDL.h>
#include <imgui.h>

#include <cfloat>

#include "shell/on_top.h"

namespace hr::shell {
namespace {

// The rack's own background, (11, 11, 13): the screen around a fitted rack.
constexpr ImU32 WALL_BACKGROUND = IM_COL32(11, 11, 13, 255);

}  // namespace

void WallMode::start(SDL_Window* window, const WindowOptions& options, gfx::Vec2 rack) {
    window_ = window;
    // A clock on a screen of its own stays there when another window takes
    // the focus.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    on_top_ = options.on_top;
    // Before full screen, which SDL's own on-top call does not touch: the
    // window's first state then holds both.
    if (on_top_) SDL_SetWindowAlwaysOnTop(window_, SDL_TRUE);
    if (!options.full_screen) return;
    if (options.full_screen_monitor != 0) {
        // Counted from 1 in the system's order; no such monitor means the first.
        int i = options.full_screen_monitor - 1;
        if (i < 0 || i >= SDL_GetNumVideoDisplays()) i = 0;
        SDL_SetWindowPosition(window_, int(SDL_WINDOWPOS_CENTERED_DISPLAY(i)),
                              int(SDL_WINDOWPOS_CENTERED_DISPLAY(i)));
    }
    enter(rack);
}

void WallMode::shown() {
    // Window managers take the state from a mapped window's request; the
    // property set before mapping can be lost (openbox).
    if (on_top_) request_on_top(window_, true);
}

bool WallMode::key(int sym, unsigned mod, bool text_focus, gfx::Vec2 rack) {
    if (sym == SDLK_F11) {
        if (full_)
            leave();
        else
            enter(rack);
        return true;
    }
    if (sym == SDLK_ESCAPE && full_ && !text_focus) {
        leave();
        return true;
    }
    if (sym == SDLK_t && (mod & KMOD_CTRL) && !(mod & (KMOD_ALT | KMOD_GUI))) {
        // What the window has: the window manager's menu can change it too.
        set_on_top(!window_on_top(window_).value_or(on_top_));
        return true;
    }
    return false;
}

void WallMode::enter(gfx::Vec2 rack) {
    if (full_ || !window_) return;
    SDL_GetWindowPosition(window_, &windowed_x_, &windowed_y_);
    SDL_GetWindowSize(window_, &windowed_w_, &windowed_h_);
    rack_ = rack;
    fit_ = {};
    full_ = true;
    // The monitor that holds the window; the desktop's own mode, no mode switch.
    SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void WallMode::leave() {
    if (!full_) return;
    full_ = false;
    fit_ = {};
    SDL_SetWindowFullscreen(window_, 0);
    SDL_SetWindowSize(window_, windowed_w_, windowed_h_);
    SDL_SetWindowPosition(window_, windowed_x_, windowed_y_);
    // A change made in full screen went past SDL, whose flag may now be wrong.
    set_on_top(on_top_);
}

void WallMode::set_on_top(bool on) {
    on_top_ = on;
    if (!window_) return;
    // SDL's flag is kept in step where SDL takes the call (not in full
    // screen), and the window system is asked in any case: SDL skips a call
    // that matches its flag, which can be stale.
    SDL_SetWindowAlwaysOnTop(window_, on ? SDL_TRUE : SDL_FALSE);
    request_on_top(window_, on);
}

void WallMode::refit(int width, int height, float display_scale) {
    screen_w_ = width;
    screen_h_ = height;
    fit_ = full_ ? fit_to_screen(rack_, {float(width), float(height)}, display_scale) : ScreenFit{};
}

void WallMode::to_rack(ImGuiIO& io) {
    screen_ = {io.DisplaySize.x, io.DisplaySize.y};
    offset_ = {float(fit_.x) / io.DisplayFramebufferScale.x, float(fit_.y) / io.DisplayFramebufferScale.y};
    io.DisplaySize = {rack_.x, rack_.y};
    if (io.MousePos.x == -FLT_MAX || io.MousePos.y == -FLT_MAX) return;
    io.MousePos = {io.MousePos.x - offset_.x, io.MousePos.y - offset_.y};
}

void WallMode::paint_margins() const {
    // One rectangle under the whole frame, reaching past the rack's display.
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    const ImVec2 a{-offset_.x, -offset_.y}, b{screen_.x - offset_.x, screen_.y - offset_.y};
    list->PushClipRect(a, b, false);
    list->AddRectFilled(a, b, WALL_BACKGROUND);
    list->PopClipRect();
}

void WallMode::place(ImDrawData& data) const {
    data.DisplayPos = {-offset_.x, -offset_.y};
    data.DisplaySize = {screen_.x, screen_.y};
}

}  // namespace hr::shell
