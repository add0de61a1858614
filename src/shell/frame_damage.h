#pragma once
// What changed on screen since the last frame, from ImGui's draw data alone.
//
// The window keeps its frame in an off-screen target and redraws only the
// damaged part of it. A pixel depends on the triangles that can cover it (in
// order, with their vertices, texture, scissor and the renderer state set by
// callbacks before them) and on nothing else, so the frame is cut into tiles and
// each tile gets a hash of every triangle whose bounds reach it. Tiles whose
// hash differs from the last frame's are damaged; the rest keep last frame's
// pixels, which are what drawing everything again would give. Textures are
// assumed not to change behind an id: whoever replaces one calls invalidate().
//
// The damaged tiles are merged into a few disjoint rectangles, and clipped()
// gives draw data holding only the triangles that reach them, each scissored
// to one rectangle. Drawn over those rectangles cleared, it gives every damaged
// pixel the value the whole draw data would give it. No GL here: the renderer
// supplies how it turns a clip rectangle into a scissor box.
#include <imgui.h>

#include <cstdint>
#include <span>
#include <vector>

namespace hr::shell {

// Framebuffer pixels, top row first, x1 and y1 excluded.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    long long area() const { return empty() ? 0 : (long long)(x1 - x0) * (y1 - y0); }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

PixelRect intersect(PixelRect a, PixelRect b);

// How a renderer places draw data on its framebuffer: the scissor box it sets
// for a command's clip rectangle (empty when it skips the command) and the
// pixels per point it scales vertex positions by (after DisplayPos is taken off).
struct Projection {
    PixelRect (*scissor)(const ImDrawData& data, const ImVec4& clip) = nullptr;
    ImVec2 (*vertex_scale)(const ImDrawData& data) = nullptr;
};

// The scissor rules of ImGui's OpenGL 2 and 3 backends (y flipped, width and
// height truncated from the scaled differences) and of its Direct3D 11 backend
// (each edge truncated, positions not scaled).
PixelRect opengl_scissor(const ImDrawData& data, const ImVec4& clip);
ImVec2 opengl_vertex_scale(const ImDrawData& data);
PixelRect direct3d_scissor(const ImDrawData& data, const ImVec4& clip);
ImVec2 direct3d_vertex_scale(const ImDrawData& data);

class FrameDamage {
public:
    static constexpr int TILE = 16;  // pixels
    // Past this many rectangles, or half the frame, the whole frame is redrawn.
    static constexpr std::size_t MAX_RECTS = 48;

    // Compares this frame with the last one compared; width and height are the
    // framebuffer's. A size or scale change damages everything.
    void update(const ImDrawData& data, const Projection& projection, int width, int height);
    // The next update damages everything (new target, textures replaced).
    void invalidate() { valid_ = false; }

    bool full() const { return full_; }
    // Disjoint damaged rectangles inside the framebuffer; the whole frame when full().
    std::span<const PixelRect> rects() const { return rects_; }

    // Draw data that draws data's triangles inside rects() only; data must be
    // what update() was last given. Null when that cannot be said exactly (then
    // draw everything). Valid until the next call.
    // Lists keep the order and the callbacks of data's lists; commands drawing
    // nothing there stay, with an empty clip, for callbacks that look ahead.
    ImDrawData* clipped(const ImDrawData& data, const Projection& projection);

    ~FrameDamage();

    // A vertex as the tiles see it.
    struct Vertex {
        int x, y;  // framebuffer pixel, truncated
        std::uint64_t hash;
    };

private:
    void damage_all();
    void merge_tiles();

    bool valid_ = false;
    bool full_ = true;
    int width_ = 0, height_ = 0, tiles_x_ = 0, tiles_y_ = 0;
    std::uint64_t key_ = 0;
    std::vector<std::uint64_t> hashes_, previous_;
    std::vector<PixelRect> rects_;
    std::vector<std::vector<Vertex>> vertices_;  // per list of the last update
    // clipped(): lists of our own (vertices copied per triangle) and the data.
    std::vector<ImDrawList*> lists_;
    ImDrawData out_;
};

}  // namespace hr::shell
