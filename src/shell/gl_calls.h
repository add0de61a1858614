#pragma once
// The few OpenGL calls the shell makes itself, kept apart from ImGui's GL
// loader (whose header clashes with the system's GL header). Functions newer
// than OpenGL 1.1 are fetched through SDL, so this works for both renderers.
#include <cstdint>
#include <string>
#include <vector>

struct ImDrawList;
struct ImDrawCmd;

namespace hr::shell::gl {

// Loads the entry points; false when the context lacks one.
bool load();

// ImDrawList callback: premultiplied blending for colour and alpha.
void premultiplied_blend(const ImDrawList* list, const ImDrawCmd* cmd);

// An RGBA texture, clamped to the edge, nearest or bilinear sampling.
unsigned create_texture(int width, int height, const std::uint8_t* rgba, bool smooth);
void delete_texture(unsigned id);

void clear(int width, int height, float r, float g, float b);

// Pixels of the back buffer, top row first, RGBA.
std::vector<std::uint8_t> read_pixels(int x, int y, int width, int height, int framebuffer_height);

std::string version();

}  // namespace hr::shell::gl
