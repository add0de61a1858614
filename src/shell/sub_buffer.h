#pragma once
// Showing parts of the back buffer (X11, GLX_MESA_copy_sub_buffer).
//
// Where the display has it, frames are drawn in a back buffer that is never
// swapped: it keeps the last frame by itself, the damaged parts are redrawn
// there, and only those are copied to the window. A swap would put the whole
// window through the X server every frame; so would a copy out of a kept
// frame of our own into the back buffer.
#include <span>

#include "shell/frame_damage.h"

struct SDL_Window;

namespace hr::shell::glx {

// Whether the window's display copies parts of the back buffer (the window's
// GL context must be current); the copies then go to this window.
bool load_sub_buffer_copy(SDL_Window* window);

// Whether the window has this size on the X server now. The back buffer takes
// the window's size at a swap only; copies from a back buffer of another size
// would be refused, and a refusal ends the program.
bool window_has_size(int width, int height);

// Ends a frame drawn in the back buffer: submits it (glFlush, also where the
// render benchmark counts such frames) and copies rects to the window.
void show_rects(std::span<const PixelRect> rects, int height);

}  // namespace hr::shell::glx
