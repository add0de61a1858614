/*
 * Finds which parts of the frame changed between two ImGui frames and builds draw data that
 * redraws only those parts. update() turns each vertex into a truncated framebuffer pixel plus a
 * hash, walks every command while tracking a state value changed by callbacks, and folds each
 * triangle's hash into every TILE-sized tile its bounds reach; tiles that differ from the previous
 * update's are merged into rectangles, or the whole frame is damaged. clipped() must follow
 * update() with the same draw data: it reuses the vertex pixels stored there and copies only the
 * triangles that reach the damaged rectangles. Each copied command gets a clip rectangle found by
 * asking the Projection's scissor function.
 */
#include "shell/frame_damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hr::shell {
namespace {

// Multiplier shared by mix() and vertex_info(); STATE_AT_START seeds the callback state at the
// start of each update and again after ImDrawCallback_ResetRenderState.
constexpr std::uint64_t K = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t STATE_AT_START = 0x243F6A8885A308D3ull;  // the renderer's own state
// Positions beyond this (or NaN) get the whole scissor box as their bounds.
constexpr float FAR = 1e7f;
// ImDrawIdx is 16 bits wide: a list holds at most this many vertices.
constexpr int MAX_VERTICES = 65536;

// Order matters: mix(mix(h, a), b) generally differs from mix(mix(h, b), a), so a tile's hash
// changes when the triangles reaching it are reordered.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h = (h ^ v) * K;
    return h ^ (h >> 32);
}

// The float's bit pattern, not its value, goes into the key, so any change in scale or offset
// changes it.
std::uint64_t bits(float f) {
    std::uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

std::uint64_t pointer(const void* p) { return std::uint64_t(reinterpret_cast<std::uintptr_t>(p)); }

// A real pixel cannot hold this value, because positions are kept within FAR.
constexpr int FAR_PIXEL = -(1 << 30);  // marks a vertex placed beyond FAR

// What the triangles need of a vertex: its pixel, truncated, and a hash of all
// it holds (position, texture coordinate, colour).
void vertex_info(const ImDrawVert& v, ImVec2 off, ImVec2 scale, FrameDamage::Vertex& out) {
    // The 20 bytes copied below are the whole vertex; the top half of w[2] stays zero.
    static_assert(sizeof(ImDrawVert) == 20);
    // Position relative to DisplayPos, in framebuffer pixels: pos.x 10.7, DisplayPos 0 and scale 2
    // give 21.4, stored as 21.
    const float x = (v.pos.x - off.x) * scale.x, y = (v.pos.y - off.y) * scale.y;
    // NaN fails every comparison and so lands in the far branch too.
    if (x > -FAR && x < FAR && y > -FAR && y < FAR) {
        out.x = int(x);
        out.y = int(y);
    } else {
        out.x = out.y = FAR_PIXEL;
    }
    std::uint64_t w[3] = {};
    std::memcpy(w, &v, 20);
    // Each word is xored with its own constant before the multiply, and b and c are weighted by 3
    // and 5, so equal words in different slots add different terms.
    std::uint64_t a = (w[0] ^ 0x8C3F7A1D5B2E9064ull) * K, b = (w[1] ^ 0x1F6B0C9E4D7A3825ull) * K,
                  c = (w[2] ^ 0xD24E81B7F0693C5Aull) * K;
    out.hash = (a ^ (a >> 31)) + (b ^ (b >> 29)) * 3 + (c ^ (c >> 27)) * 5;
}

// Called only with k of 21 and 42; k of 0 would shift by 64, which is undefined.
std::uint64_t rotl(std::uint64_t v, int k) { return v << k | v >> (64 - k); }

// The three vertices in their order.
std::uint64_t triangle_hash(std::uint64_t base, const FrameDamage::Vertex& a, const FrameDamage::Vertex& b,
                            const FrameDamage::Vertex& c) {
    // The rotations make the hash depend on vertex order. The base already carries the state, the
    // texture and the scissor box.
    return mix(base ^ (a.hash + rotl(b.hash, 21) + rotl(c.hash, 42)), 0);
}

// Pixels a triangle can cover: every pixel whose centre lies inside it, with a
// pixel or more to spare on each side for the rasteriser's snapping (int()
// truncates towards zero, so two keep the margin on either side of zero).
PixelRect triangle_bounds(const FrameDamage::Vertex& a, const FrameDamage::Vertex& b, const FrameDamage::Vertex& c) {
    // Bounds wide enough to reach every tile; the caller cuts them down to the scissor box.
    if (a.x == FAR_PIXEL || b.x == FAR_PIXEL || c.x == FAR_PIXEL) return {-(1 << 29), -(1 << 29), 1 << 29, 1 << 29};
    // Vertices at x 10, 20 and 15 give x0 8 and x1 22 (excluded).
    return {std::min(std::min(a.x, b.x), c.x) - 2, std::min(std::min(a.y, b.y), c.y) - 2,
            std::max(std::max(a.x, b.x), c.x) + 2, std::max(std::max(a.y, b.y), c.y) + 2};
}

// A callback changes the renderer's state for what follows it. One that looks
// ahead at the textures of its section (as the Direct3D premultiplied blend
// does to pick a sampler) may set a different state when they change, so they
// are part of it.
std::uint64_t state_after(const ImDrawList& list, int at, std::uint64_t state) {
    const ImDrawCmd& cmd = list.CmdBuffer[at];
    // A reset returns the start state outright, dropping everything mixed before it.
    if (cmd.UserCallback == ImDrawCallback_ResetRenderState) return STATE_AT_START;
    state = mix(mix(state, pointer(reinterpret_cast<const void*>(cmd.UserCallback))), pointer(cmd.UserCallbackData));
    // Only the textures of the commands up to the next callback count, since the next callback
    // sets its own state.
    for (int i = at + 1; i < list.CmdBuffer.Size && !list.CmdBuffer[i].UserCallback; ++i)
        state = mix(state, pointer(list.CmdBuffer[i].TextureId));
    return state;
}

// A clip rectangle for which the renderer sets exactly the scissor box want.
bool clip_for(const ImDrawData& data, const Projection& projection, PixelRect want, ImVec4& clip) {
    // Divides the wanted pixels back by the vertex scale, then checks the result through the same
    // scissor function the renderer uses.
    const ImVec2 s = projection.vertex_scale(data);
    const ImVec2 off = data.DisplayPos;
    clip = {off.x + float(want.x0) / s.x, off.y + float(want.y0) / s.y, off.x + float(want.x1) / s.x,
            off.y + float(want.y1) / s.y};
    // Truncation may land a float's width off; step each edge until it lands.
    auto nudge = [](float& v, int got, int wanted) {
        // Each step moves an edge by one float in the direction of the wanted pixel, up or down.
        if (got < wanted) v = std::nextafter(v, FAR);
        if (got > wanted) v = std::nextafter(v, -FAR);
    };
    // Gives up after 64 rounds; clipped() then returns null and everything is drawn.
    for (int i = 0; i < 64; ++i) {
        const PixelRect got = projection.scissor(data, clip);
        if (got == want) return true;
        nudge(clip.x, got.x0, want.x0);
        nudge(clip.y, got.y0, want.y0);
        nudge(clip.z, got.x1, want.x1);
        nudge(clip.w, got.y1, want.y1);
    }
    return false;
}

}  // namespace

// The result may have x1 < x0; callers test empty().
PixelRect intersect(PixelRect a, PixelRect b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

PixelRect opengl_scissor(const ImDrawData& data, const ImVec4& clip) {
    // As imgui_impl_opengl3.cpp and imgui_impl_opengl2.cpp compute it, in float.
    const ImVec2 off = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    const ImVec2 min((clip.x - off.x) * scale.x, (clip.y - off.y) * scale.y);
    const ImVec2 max((clip.z - off.x) * scale.x, (clip.w - off.y) * scale.y);
    // Reversed or zero-size clips give an empty box, as the backend skips such commands.
    if (max.x <= min.x || max.y <= min.y) return {};
    const int fb_height = int(data.DisplaySize.y * data.FramebufferScale.y);
    // GL counts rows from the bottom. With fb_height 100 and clip y 10..30 at scale 1, y is 70 and
    // h is 20, and the return converts back to rows 10..30.
    const int x = int(min.x), y = int(float(fb_height) - max.y);
    const int w = int(max.x - min.x), h = int(max.y - min.y);
    return {x, fb_height - y - h, x + w, fb_height - y};
}

ImVec2 opengl_vertex_scale(const ImDrawData& data) { return data.FramebufferScale; }

PixelRect direct3d_scissor(const ImDrawData& data, const ImVec4& clip) {
    // As imgui_impl_dx11.cpp computes it: no scale, each edge truncated.
    const ImVec2 off = data.DisplayPos;
    const ImVec2 min(clip.x - off.x, clip.y - off.y);
    const ImVec2 max(clip.z - off.x, clip.w - off.y);
    if (max.x <= min.x || max.y <= min.y) return {};
    return {int(min.x), int(min.y), int(max.x), int(max.y)};
}

ImVec2 direct3d_vertex_scale(const ImDrawData&) { return {1.0f, 1.0f}; }

// Frees the lists that clipped() allocated.
FrameDamage::~FrameDamage() {
    for (ImDrawList* l : lists_) delete l;
}

void FrameDamage::update(const ImDrawData& data, const Projection& projection, int width, int height) {
    const ImVec2 scale = projection.vertex_scale(data);
    const ImVec2 off = data.DisplayPos;
    // Framebuffer size, vertex scale and DisplayPos form the key; any change in them damages the
    // whole frame.
    std::uint64_t key = mix(mix(std::uint64_t(width), std::uint64_t(height)), bits(scale.x) << 32 | bits(scale.y));
    key = mix(key, bits(off.x) << 32 | bits(off.y));
    if (width != width_ || height != height_ || key != key_) valid_ = false;
    // Sizes are clamped at zero for the tile counts; the comparison above uses the unclamped
    // values.
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    key_ = key;
    // Round up: width 1000 with TILE 16 gives 63 tiles, the last one reaching past the edge.
    tiles_x_ = (width_ + TILE - 1) / TILE;
    tiles_y_ = (height_ + TILE - 1) / TILE;
    // Every tile starts at the key, so a tile that no triangle reaches compares equal while the
    // key stays the same.
    hashes_.assign(std::size_t(tiles_x_) * std::size_t(tiles_y_), key);
    const PixelRect frame{0, 0, width_, height_};

    // The state carries over from one list to the next; only a reset callback restores it.
    std::uint64_t state = STATE_AT_START;
    // vertices_ only grows, so clipped() can check that it covers every list of its data.
    if (vertices_.size() < std::size_t(data.CmdListsCount)) vertices_.resize(std::size_t(data.CmdListsCount));
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        std::vector<Vertex>& vs = vertices_[std::size_t(l)];
        vs.resize(std::size_t(list.VtxBuffer.Size));
        // Computed once per vertex, shared by every triangle that indexes it, and read again by
        // clipped().
        for (int i = 0; i < list.VtxBuffer.Size; ++i) vertex_info(list.VtxBuffer[i], off, scale, vs[std::size_t(i)]);
        for (int c = 0; c < list.CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list.CmdBuffer[c];
            if (cmd.UserCallback) {
                state = state_after(list, c, state);
                continue;
            }
            // The box is kept inside the frame, so the tile indices below stay in range.
            const PixelRect box = intersect(projection.scissor(data, cmd.ClipRect), frame);
            if (box.empty()) continue;
            std::uint64_t base = mix(state, pointer(cmd.TextureId));
            base = mix(base, std::uint64_t(std::uint32_t(box.x0)) << 32 | std::uint32_t(box.y0));
            // The scissor box is part of the base, so the same triangle under a different scissor
            // hashes differently.
            base = mix(base, std::uint64_t(std::uint32_t(box.x1)) << 32 | std::uint32_t(box.y1));
            const Vertex* v = vs.data() + cmd.VtxOffset;
            const ImDrawIdx* ix = list.IdxBuffer.Data + cmd.IdxOffset;
            // A trailing group of fewer than three indices is ignored.
            for (unsigned k = 0; k + 2 < cmd.ElemCount; k += 3) {
                const Vertex &a = v[ix[k]], &b = v[ix[k + 1]], &d = v[ix[k + 2]];
                const PixelRect r = intersect(triangle_bounds(a, b, d), box);
                if (r.empty()) continue;
                const std::uint64_t h = triangle_hash(base, a, b, d);
                // x1 is excluded: r.x0 8 and r.x1 22 reach tiles 0 and 1.
                const int tx0 = r.x0 / TILE, tx1 = (r.x1 - 1) / TILE;
                for (int ty = r.y0 / TILE, ty1 = (r.y1 - 1) / TILE; ty <= ty1; ++ty) {
                    std::uint64_t* row = hashes_.data() + std::size_t(ty) * std::size_t(tiles_x_);
                    for (int tx = tx0; tx <= tx1; ++tx) row[tx] = mix(row[tx], h);
                }
            }
        }
    }

    // Tiles are compared only when the previous hashes are valid and have the same tile count.
    if (valid_ && previous_.size() == hashes_.size())
        merge_tiles();
    else
        damage_all();
    // This frame's hashes become previous_; the old buffer is overwritten by assign() at the next
    // update.
    std::swap(hashes_, previous_);
    valid_ = true;
}

void FrameDamage::damage_all() {
    full_ = true;
    rects_.assign(1, PixelRect{0, 0, width_, height_});
    // A zero-size frame leaves no rectangles at all.
    if (rects_[0].empty()) rects_.clear();
}

// Runs of damaged tiles, row by row; a run with the same ends as a rectangle
// ending on the row above extends it.
void FrameDamage::merge_tiles() {
    full_ = false;
    rects_.clear();
    long long area = 0;
    for (int ty = 0; ty < tiles_y_; ++ty) {
        const std::size_t row = std::size_t(ty) * std::size_t(tiles_x_);
        for (int tx = 0; tx < tiles_x_;) {
            if (hashes_[row + std::size_t(tx)] == previous_[row + std::size_t(tx)]) {
                ++tx;
                continue;
            }
            const int start = tx;
            while (tx < tiles_x_ && hashes_[row + std::size_t(tx)] != previous_[row + std::size_t(tx)]) ++tx;
            area += (long long)(tx - start) * TILE * TILE;
            // Only a rectangle with exactly the same ends that stops at this row is extended. Runs
            // at tiles 2..5 on rows 0 and 1 become {2, 0, 5, 2}.
            auto above = std::find_if(rects_.rbegin(), rects_.rend(), [&](const PixelRect& r) {
                return r.y1 == ty && r.x0 == start && r.x1 == tx;
            });
            if (above != rects_.rend())
                above->y1 = ty + 1;
            else
                rects_.push_back({start, ty, tx, ty + 1});
            // The area counts whole tiles, edge tiles included; once it passes half the frame, or
            // there are too many rectangles, the frame is damaged whole.
            if (rects_.size() > MAX_RECTS || 2 * area > (long long)width_ * height_) return damage_all();
        }
    }
    for (PixelRect& r : rects_)  // tiles to pixels
        r = intersect({r.x0 * TILE, r.y0 * TILE, r.x1 * TILE, r.y1 * TILE}, {0, 0, width_, height_});
}

ImDrawData* FrameDamage::clipped(const ImDrawData& data, const Projection& projection) {
    // Null tells the caller to draw the whole draw data.
    if (full_) return nullptr;
    const PixelRect frame{0, 0, width_, height_};
    if (vertices_.size() < std::size_t(data.CmdListsCount)) return nullptr;  // not the data of update()
    while (int(lists_.size()) < data.CmdListsCount) lists_.push_back(new ImDrawList(nullptr));
    int total_vtx = 0, total_idx = 0;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& in = *data.CmdLists[l];
        ImDrawList& out = *lists_[std::size_t(l)];
        // resize(0) empties the buffers and keeps their storage for the next frame.
        out.CmdBuffer.resize(0);
        out.IdxBuffer.resize(0);
        out.VtxBuffer.resize(0);
        out.Flags = in.Flags;
        for (int c = 0; c < in.CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = in.CmdBuffer[c];
            // The copy keeps the texture, callback and clip; each copied triangle gets its own
            // vertices from index 0, so VtxOffset is 0.
            ImDrawCmd copy = cmd;
            copy.VtxOffset = 0;
            copy.IdxOffset = unsigned(out.IdxBuffer.Size);
            copy.ElemCount = 0;
            if (cmd.UserCallback) {
                // Callbacks stay in place, so the renderer passes through the same state changes.
                out.CmdBuffer.push_back(copy);
                continue;
            }
            bool drawn = false;
            const PixelRect box = intersect(projection.scissor(data, cmd.ClipRect), frame);
            const ImDrawVert* v = in.VtxBuffer.Data + cmd.VtxOffset;
            const Vertex* info = vertices_[std::size_t(l)].data() + cmd.VtxOffset;
            const ImDrawIdx* ix = in.IdxBuffer.Data + cmd.IdxOffset;
            // A command is split into one command per damaged rectangle it reaches. A triangle
            // reaching two rectangles is copied into both, each copy scissored to its own
            // rectangle.
            for (const PixelRect& damaged : rects_) {
                const PixelRect w = intersect(box, damaged);
                if (w.empty()) continue;
                const int first = out.IdxBuffer.Size;
                for (unsigned k = 0; k + 2 < cmd.ElemCount; k += 3) {
                    // The same bounds test as in update(), so every triangle that could touch a
                    // damaged pixel is kept.
                    if (intersect(triangle_bounds(info[ix[k]], info[ix[k + 1]], info[ix[k + 2]]), w).empty()) continue;
                    const ImDrawVert &a = v[ix[k]], &b = v[ix[k + 1]], &d = v[ix[k + 2]];
                    const int n = out.VtxBuffer.Size;
                    // Indices are 16 bits, and each kept triangle adds three vertices, so a list
                    // past 65536 vertices cannot be expressed.
                    if (n + 3 > MAX_VERTICES) return nullptr;
                    out.VtxBuffer.push_back(a);
                    out.VtxBuffer.push_back(b);
                    out.VtxBuffer.push_back(d);
                    out.IdxBuffer.push_back(ImDrawIdx(n));
                    out.IdxBuffer.push_back(ImDrawIdx(n + 1));
                    out.IdxBuffer.push_back(ImDrawIdx(n + 2));
                }
                // No triangle reached this rectangle, so no command is added for it.
                if (out.IdxBuffer.Size == first) continue;
                // Without a clip that gives exactly this rectangle, pixels outside it could
                // change.
                if (!clip_for(data, projection, w, copy.ClipRect)) return nullptr;
                copy.IdxOffset = unsigned(first);
                copy.ElemCount = unsigned(out.IdxBuffer.Size - first);
                out.CmdBuffer.push_back(copy);
                drawn = true;
            }
            if (!drawn) {
                // A zero clip gives an empty box under both scissor functions.
                copy.ClipRect = ImVec4(0, 0, 0, 0);  // the renderer skips it
                out.CmdBuffer.push_back(copy);
            }
        }
        total_vtx += out.VtxBuffer.Size;
        total_idx += out.IdxBuffer.Size;
    }
    out_ = ImDrawData();
    out_.Valid = true;
    // Points into lists_, so it holds only until the next call, which may grow lists_.
    out_.CmdLists = lists_.data();
    out_.CmdListsCount = data.CmdListsCount;
    out_.TotalVtxCount = total_vtx;
    out_.TotalIdxCount = total_idx;
    out_.DisplayPos = data.DisplayPos;
    out_.DisplaySize = data.DisplaySize;
    out_.FramebufferScale = data.FramebufferScale;
    return &out_;
}

}  // namespace hr::shell
