#pragma once
// What changed on screen since the last frame, from the draw data and what
// the painters declared about it.
//
// The window keeps its frame (in an off-screen target, or in a back buffer it
// never swaps) and redraws only the damaged part of it. A pixel depends on the
// triangles that can cover it, in order, and on the renderer state they are
// drawn in, and on nothing else. So each draw list is cut into pieces: every
// painter call that marked its triangles (draw_marks.h) is one, keyed by its
// inputs; the rest (the toolkit's own widgets) goes in runs of at most RUN
// indices, keyed by a hash of their indices and vertices. Each piece also
// carries its state: its command's texture and clip, and the callbacks since
// the last ImDrawCallback_ResetRenderState (a callback's state lasts until
// then, across lists). Pieces are compared with the last frame's one by one
// (where their number changed, the equal ones at either end are skipped and
// the middle differs); a piece that differs damages the pixels its old and
// its new triangles can cover. Those bounds are worked out only for pieces
// that changed: an equal piece has the bounds it had. The frame's size and
// scale, where the draw data is placed, the renderer's projection and its
// texture generation are one key: a change there damages everything.
//
// The damage is merged into at most MAX_RECTS disjoint rectangles, and
// clipped() gives draw data holding only the pieces that reach them, each
// scissored to one rectangle. Drawn over those rectangles cleared, it gives
// every damaged pixel the value the whole draw data would give it. No GL here:
// the renderer supplies how it turns a clip rectangle into a scissor box.
#include <imgui.h>

#include <cstdint>
#include <span>
#include <vector>

#include "shell/paint/draw_marks.h"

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
    // Undeclared triangles are compared in runs of at most this many indices.
    static constexpr unsigned RUN = 384;
    // After a difference, how far ahead the pieces of two frames are looked
    // over for where they meet again.
    static constexpr std::size_t LOOK_AHEAD = 256;

    // Compares this frame with the last one compared; width and height are the
    // framebuffer's, marks what the painters declared for this draw data (or
    // null), and textures the renderer's texture generation, which changes
    // whenever any texture's texels do. A change of size, scale or textures
    // damages everything.
    void update(const ImDrawData& data, const DrawMarks* marks, const Projection& projection, int width,
                int height, std::uint64_t textures = 0);
    // The next update damages everything (a new target).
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
    // vertices than 16-bit indices reach goes on in the next).
    ImDrawData* clipped(const ImDrawData& data, const Projection& projection);

    // clipped() in two steps. pick() finds the pieces of each rectangle and
    // its digest (false where clipped() gives null); emit() gives their draw
    // data, without the rectangles marked in skip.
    bool pick(const ImDrawData& data, const Projection& projection);
    ImDrawData* emit(const ImDrawData& data, const Projection& projection, std::span<const bool> skip);

    // Per rectangle of rects(), after pick(): 128 bits of everything its
    // pixels come from (its place, the frame's key, and the key and state of
    // every piece that reaches it, in order). Equal digests, equal pixels.
    struct Digest {
        std::uint64_t a = 0, b = 0;
        friend bool operator==(const Digest&, const Digest&) = default;
    };
    std::span<const Digest> digests() const { return digests_; }

    FrameDamage() = default;
    FrameDamage(const FrameDamage&) = delete;
    FrameDamage& operator=(const FrameDamage&) = delete;
    ~FrameDamage();

private:
    // Indices of one command that are compared as one.
    struct Piece {
        std::uint64_t key = 0;    // what its triangles follow from
        std::uint64_t state = 0;  // the texture, clip and callbacks they are drawn with
        PixelRect bounds;         // pixels they can cover
        unsigned first = 0, count = 0;  // in the list's IdxBuffer; none for a callback
        unsigned vtx_first = 0, vtx_count = 0;  // of its VtxBuffer: its vertices and at most some more
        int cmd = 0;
    };
    struct Place;  // how points become pixels this frame
    struct Segment {  // pieces of one command that reach one rectangle
        int list, cmd;
        std::size_t rect;
        PixelRect window;  // the command's scissor box within the rectangle
        unsigned first, count;  // in picks_
    };

    void cut(const ImDrawList& list, std::span<const DrawMark> marks, std::uint64_t& chain, std::vector<Piece>& out);
    void add_run(const ImDrawList& list, const ImDrawCmd& cmd, int c, std::uint64_t state, unsigned from,
                 unsigned to, std::vector<Piece>& out);
    void compare(const Place& at, const ImDrawList& list, const std::vector<Piece>& old, std::vector<Piece>& now);
    PixelRect bounds(const Place& at, const ImDrawList& list, const Piece& p) const;
    void index(const std::vector<Piece>& old);
    std::size_t slot_of(std::uint64_t key) const;
    void damage_all();
    void add(PixelRect r);
    void merge();
    void pick_command(const Place& at, int l, const std::vector<Piece>& pieces, std::size_t from, std::size_t to);
    ImDrawList* next_list(const ImDrawList& in);
    void emit_segment(const ImDrawList& in, const Segment& seg, ImDrawCmd copy, ImDrawList*& out);

    bool valid_ = false;
    bool full_ = true;
    bool everything_ = false;  // this update damaged all of it
    int width_ = 0, height_ = 0, tiles_x_ = 0, tiles_y_ = 0;
    std::uint64_t key_ = 0;
    std::vector<std::uint8_t> marks_;           // damaged tiles, row by row
    std::vector<std::vector<Piece>> kept_;      // this frame's pieces, list by list, after update()
    std::vector<std::vector<Piece>> spare_;     // the last frame's, while comparing
    std::vector<PixelRect> rects_, shown_;
    std::vector<std::uint32_t> slots_;  // compare()'s index of the last frame's pieces, by key
    // clipped(): lists of our own (vertices copied per piece) and the data.
    std::vector<ImDrawList*> lists_;
    std::size_t used_ = 0;  // of lists_, by the last emit()
    std::vector<Segment> segments_;
    std::vector<unsigned> picks_;  // pieces of the segments, in order
    std::vector<Digest> digests_;
    bool picked_ok_ = false;
    ImDrawData out_;
};

}  // namespace hr::shell
