#pragma once
// How the program's window is opened, and what a failed start reports.
#include <string>

#include "gfx/painter.h"

namespace hr::shell {

// The renderer the window starts with. Second is the fallback renderer that the
// "--direct3d" switch selects: OpenGL 2 here, Direct3D 11 on Windows.
enum class Renderer { Default, Second };

struct WindowOptions {
    std::string app_name = "Halvoran Rack";
    std::string title = "Halvoran Rack";
    // Window systems that group windows by application use this id.
    std::string app_id = "halvoran-rack";
    gfx::Vec2 inner_size{1040, 196};
    gfx::Vec2 min_inner_size{860, 196};
    bool vsync = true;
    Renderer renderer = Renderer::Default;
    // Wall clock: start in full screen, on the monitor counted from 1 in the
    // system's order (0: the one the window opens on; no such monitor: the
    // first), and always on top.
    bool full_screen = false;
    int full_screen_monitor = 0;
    bool on_top = false;
};

// A window that could not be started: a short description for the user and a
// detailed one for standard error.
struct StartError {
    std::string message;
    std::string detail;
};

}  // namespace hr::shell
