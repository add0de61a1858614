#pragma once
// Showing parts of the back buffer (X11, GLX_MESA_copy_sub_buffer).
//
// Where the display has it, the copy presenter draws frames in a back buffer
// that is never swapped: it keeps the last frame by itself, the damaged parts
// are redrawn there, and only those are copied to the window. A swap would put
// the whole window through the X server every frame; so would a copy out of a
// kept frame of our own into the back buffer.
#include <span>

#include "shell/present/frame_damage.h"

struct SDL_Window;

namespace hr::shell::glx {

class SubBufferCopy {
public:
    // For the window's display and drawable (its GL context current); ok()
    // says whether the display copies parts of the back buffer.
    explicit SubBufferCopy(SDL_Window* window);
    bool ok() const { return copy_ != nullptr; }

    // Ends a frame drawn in the back buffer: submits it (glFlush, also where
    // the render benchmark counts such frames) and copies rects to the window.
    // False when the X server refused a copy: the back buffer takes the
    // window's size at a swap only, and the window may have been resized since
    // the last size event. The refusal is caught, not left to end the program.
    bool show_rects(std::span<const PixelRect> rects, int height);

private:
    void (*copy_)(void* display, unsigned long drawable, int x, int y, int width, int height) = nullptr;
    void* display_ = nullptr;
    unsigned long drawable_ = 0;
};

// Whether the X server has given the window a size other than width ×
// height that the program has not heard of yet (a size notice waiting in
// the queue). A software driver gives the back buffer the window's new size
// as each frame begins, before that. Reads what the server has sent; no
// round trip.
bool resize_waiting(SDL_Window* window, int width, int height);

}  // namespace hr::shell::glx
