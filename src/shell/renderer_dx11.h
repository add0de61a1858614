#pragma once
// Direct3D 11 for the program's window on Windows: the renderer "--direct3d"
// selects, drawn by ImGui's DX11 backend on the window SDL made. Where there is
// no usable GPU the device falls back to WARP (software). One window per process.
#ifdef _WIN32
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/frame_damage.h"

struct SDL_Window;
struct ImDrawData;
struct ImDrawList;
struct ImDrawCmd;

namespace hr::shell::dx11 {

// Creates the device and the swap chain on the window; an error text when
// neither a GPU nor WARP gives a device.
std::optional<std::string> create(SDL_Window* window);
void destroy();
// "hardware" or "WARP" once created.
const std::string& driver();

// ImGui's DX11 backend, in the shape of the window's other renderers.
bool init();
void shutdown();
void new_frame();
void render(ImDrawData* data);
bool create_device_objects();
bool create_fonts();
void destroy_fonts();

// Fits the back buffer to width × height pixels and clears it.
void clear(int width, int height, float r, float g, float b);
void present(bool vsync);

// The kept frame, as gl_calls.h describes it: a texture the size of the back
// buffer. restore_frame also fits the back buffer to the size.
bool restore_frame(int width, int height, bool& fresh);
void clear_rects(std::span<const PixelRect> rects, int height, const float rgb[3]);
void keep_rects(std::span<const PixelRect> rects, int height);
void release_frame();

// An RGBA texture clamped to the edge; nearest sampling unless smooth. The id
// is what ImGui's DX11 backend takes as ImTextureID.
std::uintptr_t create_texture(int width, int height, const std::uint8_t* rgba, bool smooth);
void delete_texture(std::uintptr_t id);

// ImDrawList callback: premultiplied blending, ONE and INV_SRC_ALPHA for colour
// and alpha, up to the next ImDrawCallback_ResetRenderState. Also picks
// nearest sampling for a section that draws only textures made without smooth.
void premultiplied_blend(const ImDrawList* list, const ImDrawCmd* cmd);

// Pixels of the back buffer (before present), top row first, RGBA.
std::vector<std::uint8_t> read_pixels(int x, int y, int width, int height);

}  // namespace hr::shell::dx11
#endif
