#pragma once
// Which presenter shows the frames, chosen once from what the renderer is
// (at the window's start and after a renderer or device change), never from
// how fast frames come. No SDL or GL here: the window gathers the facts.
//
//   hardware renderer                      whole: draw everything, swap (with vsync)
//   software, copy-sub-buffer, no vsync    copy: redraw the damage in a back buffer
//                                          never swapped, copy just that to the window
//   software otherwise                     kept: redraw the damage over a kept frame, swap
//
// HALVORAN_RACK_PRESENT = whole | kept | copy overrides the choice where that
// presenter can run; anything else is ignored.
#include <optional>
#include <string>
#include <string_view>

namespace hr::shell {

enum class PresentMode { Whole, Kept, Copy };

struct RendererFacts {
    // GL_RENDERER, or the DXGI adapter's description.
    std::string identity;
    // GLX_MESA_copy_sub_buffer on the window's display.
    bool copy_sub_buffer = false;
    // The swap waits for the display's refresh (swap control took).
    bool swap_control = false;
    // The renderer can hold a kept frame (framebuffer objects, a texture).
    bool kept_target = true;
};

// Whether the identity names a renderer that draws on the CPU: Mesa's
// llvmpipe, softpipe and SWR, or Windows' WARP ("Microsoft Basic Render Driver").
bool software_renderer(std::string_view identity);

// The presenter a HALVORAN_RACK_PRESENT value asks for; none for null and
// anything but the three names.
std::optional<PresentMode> present_override(const char* value);

PresentMode choose_presenter(const RendererFacts& facts, std::optional<PresentMode> asked);

const char* present_mode_name(PresentMode mode);

// Pixels per point a HALVORAN_RACK_SCALE value asks for: a plain decimal from
// 0.5 to 5; none for null and anything else.
std::optional<float> scale_override(const char* value);

}  // namespace hr::shell
