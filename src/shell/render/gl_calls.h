#pragma once
// The few OpenGL calls the shell makes itself, kept apart from ImGui's GL
// loader (whose header clashes with the system's GL header). Functions newer
// than OpenGL 1.1 are fetched through SDL, so this works for both renderers.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shell/present/frame_damage.h"
#include "shell/render/render_backend.h"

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
// Other texels for a texture made by create_texture, of the same size.
void update_texture(unsigned id, int width, int height, const std::uint8_t* rgba);

void clear(int width, int height, float r, float g, float b);

// A render target: a colour texture behind a framebuffer object. Frames are
// still drawn in the window's own buffer, so their pixels are those of
// drawing straight; rectangles are copied between the two. make makes it (or
// keeps it) at width × height; false where the context has no framebuffer
// objects. Places in the target are in its own rows, bottom row first, as GL
// counts them.
class Target {
public:
    Target();  // the context must be current
    ~Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    bool make(int width, int height);
    void release();
    // Copies rectangles of the window's back buffer to their places, or back.
    void copy(std::span<const TargetCopy> copies, int back_height, bool to_target);
    unsigned texture() const { return texture_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:

    // Framebuffer objects: core from OpenGL 3.0, and ARB_framebuffer_object before.
    void (*gen_)(int, unsigned*) = nullptr;
    void (*del_)(int, const unsigned*) = nullptr;
    void (*bind_)(unsigned, unsigned) = nullptr;
    void (*texture_2d_)(unsigned, unsigned, unsigned, unsigned, int) = nullptr;
    unsigned (*status_)(unsigned) = nullptr;
    void (*blit_)(int, int, int, int, int, int, int, int, unsigned, unsigned) = nullptr;
    bool ok_ = false;
    unsigned framebuffer_ = 0, texture_ = 0;
    int width_ = 0, height_ = 0;
    int failed_width_ = -1, failed_height_ = -1;  // no retry every frame at a size that failed
};

// Copies from an atlas to the window's framebuffer as one draw (OpenGL 3.2
// core): a software renderer makes each blit a draw of its own, with all its
// state saved and put back, which costs more than the pixels. Texels are
// fetched, not filtered, so every pixel is the atlas's own.
class AtlasDraw {
public:
    AtlasDraw();  // the context must be current
    ~AtlasDraw();
    AtlasDraw(const AtlasDraw&) = delete;
    AtlasDraw& operator=(const AtlasDraw&) = delete;
    bool ok() const { return program_ != 0; }
    // Places of atlas (GL's rows) to rectangles of the window's framebuffer
    // of width × height pixels (top row first).
    void draw(unsigned atlas, std::span<const TargetCopy> copies, int width, int height);

private:
    struct Vertex {
        float x, y;
        std::int32_t shift_x, shift_y;
    };
    unsigned program_ = 0, vertex_array_ = 0, buffer_ = 0;
    int size_at_ = -1, atlas_at_ = -1;
    std::vector<Vertex> vertices_;
};

void clear_rects(std::span<const PixelRect> rects, int height, const float rgb[3]);

// Pixels of the back buffer, top row first, RGBA.
std::vector<std::uint8_t> read_pixels(int x, int y, int width, int height, int framebuffer_height);

std::string version();
std::string renderer();  // GL_RENDERER

}  // namespace hr::shell::gl
