#pragma once
// Always-on-top as the window system holds it. SDL leaves the state alone
// while a window is full screen, and keeps a flag of its own that can then
// differ from what the window has; these talk to the window system itself
// (X11's _NET_WM_STATE_ABOVE, Windows' topmost style).
#include <optional>

struct SDL_Window;

namespace hr::shell {

// Whether the window is now on top, or nothing where the system cannot say
// (Wayland has no such state).
std::optional<bool> window_on_top(SDL_Window* window);

// Asks the window system to put the window on top or take it off, full
// screen or not. Does nothing where there is no such state.
void request_on_top(SDL_Window* window, bool on);

}  // namespace hr::shell
