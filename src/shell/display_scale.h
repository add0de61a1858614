#pragma once
// The desktop's display scale on X11, where SDL reports none: the resource
// Xft.dpi that desktops publish (96 per inch is one pixel per point), read as
// GTK and Qt read it. Wayland and Windows need none of this: there SDL's
// window units are points and the drawable carries the scale.
// Linux only (libX11).

namespace hr::shell {

// Pixels per point for the text of an Xft.dpi value: a plain decimal number of
// dots per inch divided by 96. Absent, malformed or implausible values give 1.
float scale_from_xft_dpi(const char* value);

// Pixels per point for a resource database text (the RESOURCE_MANAGER
// property, as xrdb writes it), looked up as Xft does: name "Xft.dpi",
// class "Xft.Dpi". Needs no display.
float scale_from_resources(const char* resources);

// Pixels per point that the desktop of the X display in DISPLAY publishes;
// 1 when it publishes none or the display cannot be opened.
float x11_desktop_scale();

}  // namespace hr::shell
