/*
 * Reads and sets the window system's always-on-top state for an SDL window: on Windows through the
 * topmost extended style, and on X11 through the _NET_WM_STATE property and an EWMH client message
 * to the root window. Both work through the native handles that SDL reports. Any other subsystem,
 * or a null window, gives nothing and changes nothing.
 */
#include "shell/on_top.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace hr::shell {
namespace {

bool wm_info(SDL_Window* window, SDL_SysWMinfo& info) {
    // SDL fills in the info only when the version field has first been set to the version the
    // caller was built with.
    SDL_VERSION(&info.version);
    return window && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE;
}

}  // namespace

#ifdef _WIN32

std::optional<bool> window_on_top(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!wm_info(window, info) || info.subsystem != SDL_SYSWM_WINDOWS) return std::nullopt;
    return (GetWindowLongPtrW(info.info.win.window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

void request_on_top(SDL_Window* window, bool on) {
    SDL_SysWMinfo info;
    if (!wm_info(window, info) || info.subsystem != SDL_SYSWM_WINDOWS) return;
    // With NOMOVE and NOSIZE, the zero position and size are ignored, and NOACTIVATE keeps the
    // focus where it is: only the topmost band changes.
    SetWindowPos(info.info.win.window, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

#else

std::optional<bool> window_on_top(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!wm_info(window, info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
    Display* d = info.info.x11.display;
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to 64 longs of the window's state atoms, without deleting the property.
    if (XGetWindowProperty(d, info.info.x11.window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) != Success)
        return std::nullopt;
    bool on = false;
    // A property that is absent or of another type counts as not on top.
    if (type == XA_ATOM && format == 32 && data) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);  // longs, whatever the format says
        for (unsigned long i = 0; i < count; ++i) on = on || atoms[i] == above;
    }
    if (data) XFree(data);
    return on;
}

void request_on_top(SDL_Window* window, bool on) {
    SDL_SysWMinfo info;
    if (!wm_info(window, info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* d = info.info.x11.display;
    // The window manager's protocol for a mapped window (EWMH): a message
    // to the root window, from an application (source 1).
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = info.info.x11.window;
    e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
    e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_ABOVE", False));
    e.xclient.data.l[3] = 1;
    XWindowAttributes attributes{};
    // The root that holds the window, or the display's default root when the window's attributes
    // cannot be read.
    const Window root = XGetWindowAttributes(d, info.info.x11.window, &attributes) ? attributes.root
                                                                                     : DefaultRootWindow(d);
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    // Flushed so that the request reaches the server now rather than at the next event poll.
    XFlush(d);
}

#endif

}  // namespace hr::shell
