/*
 * Finds the GLX_MESA_copy_sub_buffer function for an SDL window on X11 and uses it to copy damaged
 * rectangles of the back buffer to the window. load_sub_buffer_copy fills the file-wide target,
 * and window_has_size and show_rects copy nothing until it has succeeded.
 */
#include "shell/sub_buffer.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>

#include <cstring>

namespace hr::shell::glx {
namespace {

using CopySubBuffer = void (*)(Display*, unsigned long drawable, int x, int y, int width, int height);
using QueryExtensions = const char* (*)(Display*, int screen);

struct Target {
    CopySubBuffer copy = nullptr;
    Display* display = nullptr;
    unsigned long drawable = 0;
};
Target target;

// Matches whole words of a space-separated list only: a hit followed by "_MESA" is skipped. A null
// list gives false.
bool has_word(const char* list, const char* word) {
    const std::size_t n = std::strlen(word);
    for (const char* p = list; p && (p = std::strstr(p, word)); p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

}  // namespace

bool load_sub_buffer_copy(SDL_Window* window) {
    // Cleared first, so a failed load leaves no copies going to an earlier window.
    target = Target{};
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    auto query = reinterpret_cast<QueryExtensions>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
    auto copy = reinterpret_cast<CopySubBuffer>(SDL_GL_GetProcAddress("glXCopySubBufferMESA"));
    Display* display = info.info.x11.display;
    if (!query || !copy || !display) return false;
    if (!has_word(query(display, DefaultScreen(display)), "GLX_MESA_copy_sub_buffer")) return false;
    target = {copy, display, info.info.x11.window};
    return true;
}

bool window_has_size(int width, int height) {
    if (!target.copy) return false;
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(target.display, target.drawable, &root, &x, &y, &w, &h, &border, &depth)) return false;
    return int(w) == width && int(h) == height;
}

void show_rects(std::span<const PixelRect> rects, int height) {
    // The flush comes before the check, so frames are submitted even without the extension.
    glFlush();
    if (!target.copy) return;
    // With height 600, a rect from y0 10 to y1 50 is copied from row 550, 40 rows high.
    for (const PixelRect& r : rects)  // GLX counts rows from the bottom
        if (!r.empty()) target.copy(target.display, target.drawable, r.x0, height - r.y1, r.x1 - r.x0, r.y1 - r.y0);
}

}  // namespace hr::shell::glx
