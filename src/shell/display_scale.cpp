#include "shell/display_scale.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <charconv>
#include <cstring>

namespace hr::shell {

namespace {

constexpr double POINTS_PER_INCH = 96;
// Outside this the value is taken for a mistake, not a screen: half a pixel
// to five pixels per point.
constexpr double DPI_MIN = 48;
constexpr double DPI_MAX = 480;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

float scale_from_xft_dpi(const char* value) {
    if (!value) return 1;
    const char* begin = value;
    const char* end = value + std::strlen(value);
    while (begin < end && blank(*begin)) ++begin;
    while (end > begin && blank(end[-1])) --end;
    double dpi = 0;
    // Fixed notation: digits with an optional fraction, nothing after them.
    const auto [stop, error] = std::from_chars(begin, end, dpi, std::chars_format::fixed);
    if (error != std::errc() || stop != end || begin == end || !(*begin >= '0' && *begin <= '9')) return 1;
    if (!(dpi >= DPI_MIN && dpi <= DPI_MAX)) return 1;
    return float(dpi / POINTS_PER_INCH);
}

float scale_from_resources(const char* resources) {
    if (!resources) return 1;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources);
    if (!db) return 1;
    char* type = nullptr;
    XrmValue value{};
    float scale = 1;
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr &&
        (!type || std::strcmp(type, "String") == 0)) {
        // Xrm hands out the bytes with their terminating NUL.
        scale = scale_from_xft_dpi(value.addr);
    }
    XrmDestroyDatabase(db);
    return scale;
}

float x11_desktop_scale() {
    // A connection of our own: SDL's is not reachable before its window exists,
    // and the window should be created at its final size. The resources are
    // the ones on the display when it was opened.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    const float scale = scale_from_resources(XResourceManagerString(display));
    XCloseDisplay(display);
    return scale;
}

}  // namespace hr::shell
