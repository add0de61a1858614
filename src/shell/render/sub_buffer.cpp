/*
 * Finds out whether the window's X11 display offers GLX_MESA_copy_sub_buffer and, if so, keeps the
 * copy function together with the display and window. show_rects then copies damaged rectangles
 * from the back buffer, counting X errors raised during the copies instead of leaving them to
 * Xlib's default handler. resize_waiting looks through the event queue for a size notice SDL has
 * not read yet.
 */
#include "shell/render/sub_buffer.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>

#include <cstring>

namespace hr::shell::glx {
namespace {

using QueryExtensions = const char* (*)(Display*, int screen);

// Matches whole space-separated words only. In "A_ext_b A_ext", looking for "A_ext": the hit at 0
// is followed by '_' and is skipped, and the hit at 8 has a space before it and the end after it,
// so it matches. A null list gives false.
bool has_word(const char* list, const char* word) {
    const std::size_t n = std::strlen(word);
    for (const char* p = list; p && (p = std::strstr(p, word)); p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

// Errors X reports while a copy runs (Mesa's copy waits for the server's
// answer, so they arrive inside it).
int refusals = 0;
// Returning 0 lets Xlib carry on after the error.
int count_refusal(Display*, XErrorEvent*) {
    ++refusals;
    return 0;
}

}  // namespace

// copy_ stays null, and ok() false, unless the window is on X11, both GLX functions are found and
// the extension is listed for the default screen.
SubBufferCopy::SubBufferCopy(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    auto query = reinterpret_cast<QueryExtensions>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
    void* copy = SDL_GL_GetProcAddress("glXCopySubBufferMESA");
    Display* display = info.info.x11.display;
    if (!query || !copy || !display) return;
    if (!has_word(query(display, DefaultScreen(display)), "GLX_MESA_copy_sub_buffer")) return;
    copy_ = reinterpret_cast<decltype(copy_)>(copy);
    display_ = display;
    drawable_ = info.info.x11.window;
}

bool SubBufferCopy::show_rects(std::span<const PixelRect> rects, int height) {
    // Flushes even when copying is unavailable, so the frame is always submitted.
    glFlush();
    if (!copy_) return false;
    refusals = 0;
    // The counting handler is in place only around the copies; the previous handler is restored
    // afterwards.
    XErrorHandler previous = XSetErrorHandler(count_refusal);
    for (const PixelRect& r : rects)  // GLX counts rows from the bottom
        if (!r.empty()) copy_(display_, drawable_, r.x0, height - r.y1, r.x1 - r.x0, r.y1 - r.y0);
    XSetErrorHandler(previous);
    return refusals == 0;
}

bool resize_waiting(SDL_Window* window, int width, int height) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // A window not on X11 never reports a waiting size.
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    struct Look {
        ::Window window;
        int width, height;
        bool other = false;
    } look{info.info.x11.window, width, height};
    // Takes nothing from the queue: SDL reads these notices with the next events.
    auto other_size = [](Display*, XEvent* e, XPointer arg) -> Bool {
        auto* l = reinterpret_cast<Look*>(arg);
        if (e->type == ConfigureNotify && e->xconfigure.window == l->window &&
            (e->xconfigure.width != l->width || e->xconfigure.height != l->height))
            l->other = true;
        return False;
    };
    XEvent unused;
    // The predicate always answers False, so XCheckIfEvent walks the whole queue, removes nothing
    // and fills no event; only look.other carries the result.
    XCheckIfEvent(info.info.x11.display, &unused, other_size, reinterpret_cast<XPointer>(&look));
    return look.other;
}

}  // namespace hr::shell::glx
