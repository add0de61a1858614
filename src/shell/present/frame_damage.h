#pragma once
// What changed on screen since the last frame, from ImGui's draw data alone.
//
// The window keeps its frame (in an off-screen target, or in a back buffer it
// never swaps) and redraws only the damaged part of it. A pixel depends on the
// triangles that can cover it (in order, with their vertices, texture, scissor
// and the renderer state set by callbacks before them) and on nothing else.
// So the last frame's draw lists are kept and the new ones compared with them
// command by command: texture, clip, callback, then index and vertex bytes.
// Equal commands cost a memory compare. A changed callback damages what it
// draws up to the reset of its state; a changed texture its section (a
// callback may look ahead at the textures of its section); a changed clip the
// old and new bounds of the command. Inside a command whose triangles changed,
// equal triangles are skipped (compared in blocks: with the same indices
// through the vertex blocks that changed, else walking both in order and
// meeting again by triangle hash after a difference), and each run of changed
// triangles is hashed per 16-pixel tile, old and new, in order: tiles whose
// hashes differ are damaged. Lists added or dropped damage their bounds.
// Textures are assumed not to change behind an id: whoever replaces one calls
// invalidate().
//
// The damage is merged into at most MAX_RECTS disjoint rectangles, and
// clipped() gives draw data holding only the triangles that reach them, each
// scissored to one rectangle. Drawn over those rectangles cleared, it gives
// every damaged pixel the value the whole draw data would give it. No GL here:
// the renderer supplies how it turns a clip rectangle into a scissor box.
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
// height truncated from the scaled differences) and of the Direct3D 11
// renderer (draw data put in pixels by to_pixels, then each edge truncated).
PixelRect opengl_scissor(const ImDrawData& data, const ImVec4& clip);
ImVec2 opengl_vertex_scale(const ImDrawData& data);
PixelRect direct3d_scissor(const ImDrawData& data, const ImVec4& clip);
ImVec2 direct3d_vertex_scale(const ImDrawData& data);

// Puts draw data in framebuffer pixels, in place, for a backend that ignores
// FramebufferScale (ImGui 1.86's Direct3D 11): positions and clip rectangles
// scaled from DisplayPos, which becomes 0, DisplaySize scaled, and a
// framebuffer scale of 1.
void to_pixels(ImDrawData& data);

class FrameDamage {
public:
    static constexpr int TILE = 16;  // pixels
    // At most this many rectangles are redrawn; past half the frame the whole
    // frame is.
    static constexpr std::size_t MAX_RECTS = 16;
    // The window is given at most this many: rects() merged further.
    static constexpr std::size_t MAX_SHOWN = 4;

    // Compares this frame with the last one compared; width and height are the
    // framebuffer's. A size or scale change damages everything.
    void update(const ImDrawData& data, const Projection& projection, int width, int height);
    // The next update damages everything (new target, textures replaced).
    void invalidate() { valid_ = false; }

    bool full() const { return full_; }
    // Disjoint damaged rectangles inside the framebuffer, top to bottom; the
    // whole frame when full().
    std::span<const PixelRect> rects() const { return rects_; }
    // Disjoint rectangles covering rects(), at most MAX_SHOWN: what the window
    // is given (the rest of them holds what it shows already).
    std::span<const PixelRect> shown() const { return shown_; }

    // Draw data that draws data's triangles inside rects() only; data must be
    // what update() was last given. Null when that cannot be said exactly (then
    // draw everything). Valid until the next call.
    // Lists keep the order and the callbacks of data's lists (a list with more
    // vertices than 16-bit indices reach goes on in the next); commands
    // drawing nothing there stay, with an empty clip, for callbacks that look
    // ahead.
    ImDrawData* clipped(const ImDrawData& data, const Projection& projection);

    // clipped() in two steps. pick() finds the triangles of each rectangle
    // and its digest (false where clipped() gives null); emit() gives their
    // draw data, without the rectangles marked in skip.
    bool pick(const ImDrawData& data, const Projection& projection);
    ImDrawData* emit(const ImDrawData& data, const Projection& projection, std::span<const bool> skip);

    // Per rectangle of rects(), after pick(): 128 bits of everything its
    // pixels come from (its place, the frame's size and scale, every
    // command's texture or callback, and the clip and vertices of each
    // triangle that reaches it). Equal digests, equal pixels, as long as no
    // texture changed behind its id.
    struct Digest {
        std::uint64_t a = 0, b = 0;
        friend bool operator==(const Digest&, const Digest&) = default;
    };
    std::span<const Digest> digests() const { return digests_; }

    FrameDamage() = default;
    FrameDamage(const FrameDamage&) = delete;
    FrameDamage& operator=(const FrameDamage&) = delete;
    ~FrameDamage();

    // A draw list as compared: the frame's own, or the copy kept of the last.
    struct ListView {
        const ImDrawCmd* cmds = nullptr;
        int cmd_count = 0;
        const ImDrawVert* vtx = nullptr;
        const ImDrawIdx* idx = nullptr;
    };

private:
    struct KeptList {
        std::vector<ImDrawCmd> cmds;
        std::vector<ImDrawVert> vtx;
        std::vector<ImDrawIdx> idx;
        ListView view() const { return {cmds.data(), int(cmds.size()), vtx.data(), idx.data()}; }
    };
    struct Place;  // how points become pixels this frame

    void damage_all();
    void keep(int index, const ImDrawList& list);
    bool compare_lists(const Place& at, const ListView& old, const ListView& now);
    void damage_command(const Place& at, const ListView& list, int c);
    void damage_commands(const Place& at, const ListView& list, int from, int to);
    void damage_section(const Place& at, const ListView& list, int c);
    bool damage_until_reset(const Place& at, const ListView& list, int c);
    void diff_triangles(const Place& at, const ListView& old, const ImDrawCmd& oc, const ListView& now,
                        const ImDrawCmd& nc);
    bool diff_in_place(const Place& at, const ListView& old, const ImDrawCmd& oc, const ListView& now,
                       const ImDrawCmd& nc);
    void hash_runs(const Place& at, const ListView& old, const ImDrawCmd& oc, unsigned old_from, unsigned old_to,
                   const ListView& now, const ImDrawCmd& nc, unsigned now_from, unsigned now_to);
    void add(PixelRect r);
    void merge();

    bool valid_ = false;
    bool full_ = true;
    bool everything_ = false;  // this update damaged all of it
    int width_ = 0, height_ = 0, tiles_x_ = 0, tiles_y_ = 0;
    std::uint64_t key_ = 0;
    std::vector<std::uint8_t> marks_;  // damaged tiles, row by row
    std::vector<KeptList> kept_;      // the lists of the last update
    std::vector<PixelRect> rects_, shown_;
    // diff_triangles' scratch.
    std::vector<std::uint64_t> old_tiles_, new_tiles_;
    std::vector<PixelRect> old_bounds_, new_bounds_;
    std::vector<unsigned> changed_, block_sums_;
    std::vector<std::uint8_t> vertex_changed_;
    std::vector<unsigned> slots_;  // triangle hashes looked up when walking
    std::vector<std::uint64_t> slot_hashes_;
    // clipped(): lists of our own (vertices copied per triangle) and the data.
    std::vector<ImDrawList*> lists_;
    std::vector<unsigned> picked_[MAX_RECTS];  // triangles per rectangle of one command
    // pick(): per command and rectangle in order, its triangles in picks_.
    struct Segment {
        int list, cmd;
        std::size_t rect;
        PixelRect window;  // the command's scissor box within the rectangle
        unsigned first, count;
    };
    std::vector<Segment> segments_;
    std::vector<unsigned> picks_;
    std::vector<Digest> digests_;
    bool picked_ok_ = false;
    ImDrawData out_;
};

}  // namespace hr::shell
