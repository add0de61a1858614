#pragma once
// The few OpenGL calls the shell makes itself, kept apart from ImGui's GL
// loader (whose header clashes with the system's GL header). Functions newer
// than OpenGL 1.1 are fetched through SDL, so this works for both renderers.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shell/frame_damage.h"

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

// The kept frame: a colour texture behind a framebuffer object, the size of the
// window, holding the last frame shown (one per process). Frames are still drawn
// in the window's own buffer, so their pixels are those of drawing straight.
// restore_frame copies the kept frame into the window's back buffer, or makes
// it anew (fresh, nothing copied) when the size changed; false where the
// context has no framebuffer objects. clear_rects clears parts of the back
// buffer; keep_rects copies what was redrawn there into the kept frame.
bool restore_frame(int width, int height, bool& fresh);
void clear_rects(std::span<const PixelRect> rects, int height, const float rgb[3]);
void keep_rects(std::span<const PixelRect> rects, int height);
void release_frame();

// Pixels of the back buffer, top row first, RGBA.
std::vector<std::uint8_t> read_pixels(int x, int y, int width, int height, int framebuffer_height);

std::string version();

}  // namespace hr::shell::gl
