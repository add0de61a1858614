#pragma once
// Direct3D 11 for the program's window on Windows: the renderer "--direct3d"
// selects, drawn by ImGui's DX11 backend on the window SDL made. Where there is
// no usable GPU the device falls back to WARP (software). One window per process.
//
// The swap chain uses the flip model where the system has it (FLIP_DISCARD,
// else FLIP_SEQUENTIAL), DISCARD otherwise; on the flip model parts of a frame
// can be presented (Present1 with dirty rectangles). A lost device (removed or
// reset) is made again with its swap chain, ImGui's objects and every texture,
// which keep their ids. ImGui 1.86's backend sizes viewport and scissor from
// DisplaySize alone; render() puts draw data in framebuffer pixels first, so
// the window is drawn at its display scale (frame_damage.h: to_pixels and
// direct3d_scissor).
//
// make_direct3d11_renderer() is declared in render_backend.h.

namespace hr::shell {

// For tests: the next swap finds the device removed, and the next so many
// devices cannot be made.
extern bool lose_device_for_test;
extern int devices_failing_for_test;

}  // namespace hr::shell
