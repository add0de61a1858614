#include "shell/present/frame_damage.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>

namespace hr::shell {
namespace {

constexpr std::uint64_t K = 0x9E3779B97F4A7C15ull;
// Positions beyond this (or NaN) get the whole scissor box as their bounds.
constexpr float FAR = 1e7f;
// ImDrawIdx is 16 bits wide: a list of emit() holds at most this many vertices.
constexpr int MAX_VERTICES = 65536;
// Vertices per block compared at once, triangles per group looked over at
// once, and the most equal triangles between two changed ones of one run.
constexpr unsigned VBLOCK = 16, TGROUP = 16, RUN_GAP = 8;
// Triangles looked over at once before their groups, in clipped().
constexpr unsigned BIG_GROUP = 256;
// Triangles compared at once when walking, and equal ones that confirm where
// two walks meet again.
constexpr unsigned WALK_BLOCK = 16, SYNC = 4, SAMPLE = 4;
// Rectangles of damage before the merge; more are merged in order first.
constexpr std::size_t MANY_RECTS = 64;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h = (h ^ v) * K;
    return h ^ (h >> 32);
}

std::uint64_t bits(float f) {
    std::uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

std::uint64_t vertex_hash(const ImDrawVert& v) {
    static_assert(sizeof(ImDrawVert) == 20);
    std::uint64_t w[3] = {};
    std::memcpy(w, &v, 20);
    std::uint64_t a = (w[0] ^ 0x8C3F7A1D5B2E9064ull) * K, b = (w[1] ^ 0x1F6B0C9E4D7A3825ull) * K,
                  c = (w[2] ^ 0xD24E81B7F0693C5Aull) * K;
    return (a ^ (a >> 31)) + (b ^ (b >> 29)) * 3 + (c ^ (c >> 27)) * 5;
}

std::uint64_t rotl(std::uint64_t v, int k) { return v << k | v >> (64 - k); }

// Two lanes of different mixing: 128 bits for a digest that stands for pixels.
void digest_mix(FrameDamage::Digest& d, std::uint64_t v, std::uint64_t w) {
    d.a = mix(d.a ^ 0x2545F4914F6CDD1Dull, v) + w;
    std::uint64_t b = (d.b ^ v) + 0x9FB21C651E98DF25ull * (w + 1);
    b ^= b >> 33;
    b *= 0xFF51AFD7ED558CCDull;
    b ^= b >> 29;
    d.b = b + rotl(v, 21);
}

bool same_bytes(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

bool same_clip(const ImVec4& a, const ImVec4& b) { return same_bytes(&a, &b, sizeof a); }

// Same callback, or same texture and clip: all but the geometry.
bool same_state(const ImDrawCmd& a, const ImDrawCmd& b) {
    if (a.UserCallback || b.UserCallback)
        return a.UserCallback == b.UserCallback && a.UserCallbackData == b.UserCallbackData;
    return a.TextureId == b.TextureId && same_clip(a.ClipRect, b.ClipRect);
}

const ImDrawVert& vertex(const FrameDamage::ListView& l, const ImDrawCmd& c, unsigned k) {
    return l.vtx[c.VtxOffset + l.idx[c.IdxOffset + k]];
}

// The lowest and highest of n > 0 indices, eight lanes at once.
void index_range(const ImDrawIdx* idx, std::size_t n, ImDrawIdx& lo, ImDrawIdx& hi) {
    ImDrawIdx l[8], h[8];
    for (int k = 0; k < 8; ++k) l[k] = h[k] = idx[0];
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k) {
            l[k] = idx[i + k] < l[k] ? idx[i + k] : l[k];
            h[k] = idx[i + k] > h[k] ? idx[i + k] : h[k];
        }
    for (; i < n; ++i) {
        l[0] = std::min(l[0], idx[i]);
        h[0] = std::max(h[0], idx[i]);
    }
    lo = *std::min_element(l, l + 8);
    hi = *std::max_element(h, h + 8);
}

// Triangles (the first index of each) into a digest: the 60 bytes of each
// triangle's vertices as eight words, two to each of four lanes, so that the
// lanes' multiplications overlap.
void digest_triangles(FrameDamage::Digest& d, const ImDrawVert* v, const ImDrawIdx* ix,
                      const std::vector<unsigned>& picked) {
    static_assert(sizeof(ImDrawVert) == 20);
    std::uint64_t lane[4] = {d.a, d.b, rotl(d.a, 21) ^ 0x6A09E667F3BCC909ull, rotl(d.b, 43) + picked.size()};
    for (unsigned k : picked) {
        std::uint64_t w[8] = {};
        auto* bytes = reinterpret_cast<unsigned char*>(w);
        std::memcpy(bytes, &v[ix[k]], 20);
        std::memcpy(bytes + 20, &v[ix[k + 1]], 20);
        std::memcpy(bytes + 40, &v[ix[k + 2]], 20);
        for (int i = 0; i < 4; ++i) lane[i] = mix(mix(lane[i], w[i]), w[i + 4]);
    }
    digest_mix(d, lane[0], lane[1]);
    digest_mix(d, lane[2], lane[3]);
}

// The same triangles: equal indices over equal vertices.
bool same_geometry(const FrameDamage::ListView& a, const ImDrawCmd& ac, const FrameDamage::ListView& b,
                   const ImDrawCmd& bc) {
    if (ac.ElemCount != bc.ElemCount) return false;
    if (ac.ElemCount == 0) return true;
    const ImDrawIdx* ia = a.idx + ac.IdxOffset;
    if (!same_bytes(ia, b.idx + bc.IdxOffset, ac.ElemCount * sizeof(ImDrawIdx))) return false;
    ImDrawIdx lo, hi;
    index_range(ia, ac.ElemCount, lo, hi);
    return same_bytes(a.vtx + ac.VtxOffset + lo, b.vtx + bc.VtxOffset + lo,
                      (std::size_t(hi) - lo + 1) * sizeof(ImDrawVert));
}

// A clip rectangle for which the renderer sets exactly the scissor box want.
bool clip_for(const ImDrawData& data, const Projection& projection, PixelRect want, ImVec4& clip) {
    const ImVec2 s = projection.vertex_scale(data);
    const ImVec2 off = data.DisplayPos;
    clip = {off.x + float(want.x0) / s.x, off.y + float(want.y0) / s.y, off.x + float(want.x1) / s.x,
            off.y + float(want.y1) / s.y};
    // Truncation may land a float's width off; step each edge until it lands.
    auto nudge = [](float& v, int got, int wanted) {
        if (got < wanted) v = std::nextafter(v, FAR);
        if (got > wanted) v = std::nextafter(v, -FAR);
    };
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

// How points become framebuffer pixels this frame, and the scissor boxes.
struct FrameDamage::Place {
    const ImDrawData& data;
    const Projection& projection;
    ImVec2 off, scale;
    PixelRect frame;

    PixelRect box(const ImDrawCmd& c) const { return intersect(projection.scissor(data, c.ClipRect), frame); }

    // Pixels the triangles from..to (of 3 indices each) of a command can
    // cover: every pixel whose centre lies inside one, with a pixel or more to
    // spare on each side for the rasteriser's snapping (int() truncates
    // towards zero, so two keep the margin on either side of zero).
    PixelRect bounds(const ListView& l, const ImDrawCmd& c, unsigned from, unsigned to) const {
        return bounds_in(l, c, from, to, box(c));
    }
    PixelRect bounds_in(const ListView& l, const ImDrawCmd& c, unsigned from, unsigned to, const PixelRect& b) const {
        if (b.empty() || from >= to) return {};
        float x0 = FAR, y0 = FAR, x1 = -FAR, y1 = -FAR;
        bool far = false;
        for (unsigned k = from; k < to; ++k) {
            const ImVec2 p = vertex(l, c, k).pos;
            const float x = (p.x - off.x) * scale.x, y = (p.y - off.y) * scale.y;
            if (!(x > -FAR && x < FAR && y > -FAR && y < FAR)) {
                far = true;
                break;
            }
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
        if (far) return b;
        return intersect({int(x0) - 2, int(y0) - 2, int(x1) + 2, int(y1) + 2}, b);
    }
};

PixelRect intersect(PixelRect a, PixelRect b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

PixelRect opengl_scissor(const ImDrawData& data, const ImVec4& clip) {
    // As imgui_impl_opengl3.cpp and imgui_impl_opengl2.cpp compute it, in float.
    const ImVec2 off = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    const ImVec2 min((clip.x - off.x) * scale.x, (clip.y - off.y) * scale.y);
    const ImVec2 max((clip.z - off.x) * scale.x, (clip.w - off.y) * scale.y);
    if (max.x <= min.x || max.y <= min.y) return {};
    const int fb_height = int(data.DisplaySize.y * data.FramebufferScale.y);
    const int x = int(min.x), y = int(float(fb_height) - max.y);
    const int w = int(max.x - min.x), h = int(max.y - min.y);
    return {x, fb_height - y - h, x + w, fb_height - y};
}

ImVec2 opengl_vertex_scale(const ImDrawData& data) { return data.FramebufferScale; }

PixelRect direct3d_scissor(const ImDrawData& data, const ImVec4& clip) {
    // As to_pixels and then imgui_impl_dx11.cpp compute it: scaled, each edge truncated.
    const ImVec2 off = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    const ImVec2 min((clip.x - off.x) * scale.x, (clip.y - off.y) * scale.y);
    const ImVec2 max((clip.z - off.x) * scale.x, (clip.w - off.y) * scale.y);
    if (max.x <= min.x || max.y <= min.y) return {};
    return {int(min.x), int(min.y), int(max.x), int(max.y)};
}

ImVec2 direct3d_vertex_scale(const ImDrawData& data) { return data.FramebufferScale; }

void to_pixels(ImDrawData& data) {
    const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
    if (off.x == 0 && off.y == 0 && scale.x == 1 && scale.y == 1) return;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        ImDrawList& list = *data.CmdLists[l];
        for (ImDrawVert& v : list.VtxBuffer) v.pos = {(v.pos.x - off.x) * scale.x, (v.pos.y - off.y) * scale.y};
        for (ImDrawCmd& c : list.CmdBuffer)
            c.ClipRect = {(c.ClipRect.x - off.x) * scale.x, (c.ClipRect.y - off.y) * scale.y,
                          (c.ClipRect.z - off.x) * scale.x, (c.ClipRect.w - off.y) * scale.y};
    }
    data.DisplayPos = {0, 0};
    data.DisplaySize = {data.DisplaySize.x * scale.x, data.DisplaySize.y * scale.y};
    data.FramebufferScale = {1, 1};
}

FrameDamage::~FrameDamage() {
    for (ImDrawList* l : lists_) delete l;
}

void FrameDamage::update(const ImDrawData& data, const Projection& projection, int width, int height) {
    const ImVec2 scale = projection.vertex_scale(data);
    const ImVec2 off = data.DisplayPos;
    std::uint64_t key = mix(mix(std::uint64_t(width), std::uint64_t(height)), bits(scale.x) << 32 | bits(scale.y));
    key = mix(key, bits(off.x) << 32 | bits(off.y));
    key = mix(key, bits(data.DisplaySize.x) << 32 | bits(data.DisplaySize.y));
    key = mix(key, bits(data.FramebufferScale.x) << 32 | bits(data.FramebufferScale.y));
    if (width != width_ || height != height_ || key != key_) valid_ = false;
    picked_ok_ = false;
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    key_ = key;
    const Place at{data, projection, off, scale, {0, 0, width_, height_}};
    tiles_x_ = (width_ + TILE - 1) / TILE;
    tiles_y_ = (height_ + TILE - 1) / TILE;
    marks_.assign(std::size_t(tiles_x_) * std::size_t(tiles_y_), 0);

    rects_.clear();
    shown_.clear();
    everything_ = !valid_;
    const int lists = data.CmdListsCount;
    const int kept = int(kept_.size());
    for (int l = 0; l < lists; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        const ListView now{list.CmdBuffer.Data, list.CmdBuffer.Size, list.VtxBuffer.Data, list.IdxBuffer.Data};
        bool changed = true;
        if (everything_) {
        } else if (l < kept) {
            changed = compare_lists(at, kept_[std::size_t(l)].view(), now);
        } else {
            damage_commands(at, now, 0, now.cmd_count);  // a list more than last frame
        }
        if (changed) keep(l, list);
    }
    if (!everything_)
        for (int l = lists; l < kept; ++l) {  // lists gone since
            const ListView old = kept_[std::size_t(l)].view();
            damage_commands(at, old, 0, old.cmd_count);
        }
    kept_.resize(std::size_t(lists));
    valid_ = true;
    if (everything_) return damage_all();
    merge();
}

void FrameDamage::keep(int index, const ImDrawList& list) {
    if (int(kept_.size()) <= index) kept_.resize(std::size_t(index) + 1);
    KeptList& k = kept_[std::size_t(index)];
    k.cmds.assign(list.CmdBuffer.Data, list.CmdBuffer.Data + list.CmdBuffer.Size);
    k.vtx.assign(list.VtxBuffer.Data, list.VtxBuffer.Data + list.VtxBuffer.Size);
    k.idx.assign(list.IdxBuffer.Data, list.IdxBuffer.Data + list.IdxBuffer.Size);
}

// Damages what differs between the kept list and the new one; false when
// they are the same.
bool FrameDamage::compare_lists(const Place& at, const ListView& old, const ListView& now) {
    bool changed = false;
    if (old.cmd_count == now.cmd_count) {
        for (int c = 0; c < now.cmd_count && !everything_; ++c) {
            const ImDrawCmd &oc = old.cmds[c], &nc = now.cmds[c];
            if (!same_state(oc, nc)) {
                changed = true;
                if (oc.UserCallback || nc.UserCallback) {
                    // Another renderer state for what follows, up to its reset.
                    damage_command(at, old, c);
                    damage_command(at, now, c);
                    if (!damage_until_reset(at, old, c) || !damage_until_reset(at, now, c)) everything_ = true;
                } else if (oc.TextureId != nc.TextureId) {
                    damage_section(at, old, c);
                    damage_section(at, now, c);
                } else {
                    damage_command(at, old, c);
                    damage_command(at, now, c);
                }
            } else if (nc.UserCallback) {
            } else if (oc.ElemCount == nc.ElemCount) {
                changed |= diff_in_place(at, old, oc, now, nc);
            } else {
                changed = true;
                diff_triangles(at, old, oc, now, nc);
            }
        }
        return changed;
    }
    // Commands added or dropped: the equal ones at either end are skipped and
    // the middle damaged whole, out to the callbacks around it (a changed
    // callback, to the ends of both lists).
    auto same = [&](int a, int b) {
        return same_state(old.cmds[a], now.cmds[b]) &&
               (old.cmds[a].UserCallback || same_geometry(old, old.cmds[a], now, now.cmds[b]));
    };
    const int common = std::min(old.cmd_count, now.cmd_count);
    int first = 0, last = 0;
    while (first < common && same(first, first)) ++first;
    while (last < common - first && same(old.cmd_count - 1 - last, now.cmd_count - 1 - last)) ++last;
    int old_end = old.cmd_count - last, now_end = now.cmd_count - last;
    bool callback = false;
    for (int c = first; c < old_end; ++c) callback |= old.cmds[c].UserCallback != nullptr;
    for (int c = first; c < now_end; ++c) callback |= now.cmds[c].UserCallback != nullptr;
    if (callback) {
        first = 0;
        old_end = old.cmd_count;
        now_end = now.cmd_count;
    }
    while (first > 0 && !old.cmds[first - 1].UserCallback) --first;
    while (old_end < old.cmd_count && !old.cmds[old_end].UserCallback) ++old_end;
    while (now_end < now.cmd_count && !now.cmds[now_end].UserCallback) ++now_end;
    damage_commands(at, old, first, old_end);
    damage_commands(at, now, first, now_end);
    return true;
}

// The tiles each triangle of command c can reach.
void FrameDamage::damage_command(const Place& at, const ListView& list, int c) {
    const ImDrawCmd& cmd = list.cmds[c];
    if (cmd.UserCallback) return;
    const PixelRect box = at.box(cmd);
    if (box.empty()) return;
    for (unsigned k = 0; k + 2 < cmd.ElemCount; k += 3) add(at.bounds_in(list, cmd, k, k + 3, box));
}

void FrameDamage::damage_commands(const Place& at, const ListView& list, int from, int to) {
    for (int c = from; c < to; ++c) damage_command(at, list, c);
}

// The commands between the callbacks around command c.
void FrameDamage::damage_section(const Place& at, const ListView& list, int c) {
    int from = c, to = c + 1;
    while (from > 0 && !list.cmds[from - 1].UserCallback) --from;
    while (to < list.cmd_count && !list.cmds[to].UserCallback) ++to;
    damage_commands(at, list, from, to);
}

// The commands after callback c up to the next reset of the renderer state;
// false when none follows in the list (the state then reaches later lists).
bool FrameDamage::damage_until_reset(const Place& at, const ListView& list, int c) {
    for (int i = c + 1; i < list.cmd_count; ++i) {
        if (list.cmds[i].UserCallback == ImDrawCallback_ResetRenderState) return true;
        damage_command(at, list, i);
    }
    return false;
}

// Two commands of the same state whose triangles differ. With the same
// indices on both sides the triangles are compared place by place, through
// the vertex blocks that changed (diff_in_place). Otherwise they are walked
// in order: equal triangles are skipped (in blocks where the indices differ
// by one shift and the vertices they reach are equal) and at a difference the
// nearest place where both go on equal again is looked up by triangle hash.
// The triangles in between, old and new, are hashed per tile in order: a
// pixel's triangles are those of these runs between equal ones in the same
// order, so only tiles whose hashes differ can change.
namespace {

struct Walk {
    const ImDrawIdx *ia, *ib;
    const ImDrawVert *va, *vb;
    unsigned old_n, now_n;

    bool same(unsigned i, unsigned j) const {
        const ImDrawIdx *x = ia + i * 3, *y = ib + j * 3;
        return same_bytes(va + x[0], vb + y[0], sizeof(ImDrawVert)) &&
               same_bytes(va + x[1], vb + y[1], sizeof(ImDrawVert)) &&
               same_bytes(va + x[2], vb + y[2], sizeof(ImDrawVert));
    }
    // Triangles i.. and j.. equal, n of them, by their indices differing by
    // one shift and the vertices between their lowest and highest being equal.
    bool same_block(unsigned i, unsigned j, unsigned n) const {
        const ImDrawIdx *x = ia + i * 3, *y = ib + j * 3;
        // Differences taken in 16 bits, eight lanes at once; exact once the
        // shifted range is known to stay inside 0..65535.
        const ImDrawIdx shift16 = ImDrawIdx(y[0] - x[0]);
        ImDrawIdx off[8] = {}, l[8], h[8];
        for (int k = 0; k < 8; ++k) l[k] = h[k] = x[0];
        unsigned m = 0;
        for (; m + 8 <= n * 3; m += 8)
            for (int k = 0; k < 8; ++k) {
                off[k] |= ImDrawIdx(ImDrawIdx(y[m + k] - x[m + k]) - shift16);
                l[k] = x[m + k] < l[k] ? x[m + k] : l[k];
                h[k] = x[m + k] > h[k] ? x[m + k] : h[k];
            }
        for (; m < n * 3; ++m) {
            off[0] |= ImDrawIdx(ImDrawIdx(y[m] - x[m]) - shift16);
            l[0] = std::min(l[0], x[m]);
            h[0] = std::max(h[0], x[m]);
        }
        ImDrawIdx any = 0;
        for (int k = 0; k < 8; ++k) any |= off[k];
        if (any) return false;
        const int shift = int(y[0]) - int(x[0]);
        const int lo = *std::min_element(l, l + 8), hi = *std::max_element(h, h + 8);
        if (lo + shift < 0 || hi + shift > 65535) return false;
        return same_bytes(va + lo, vb + lo + shift, std::size_t(hi - lo + 1) * sizeof(ImDrawVert));
    }
    // For looking up a triangle: its corners' positions, equal ones checked after.
    std::uint64_t hash(const ImDrawIdx* idx, const ImDrawVert* v, unsigned t) const {
        const ImDrawIdx* x = idx + t * 3;
        std::uint64_t p[3];
        for (int k = 0; k < 3; ++k) std::memcpy(&p[k], &v[x[k]].pos, sizeof p[k]);
        const std::uint64_t h = (p[0] ^ 0x8C3F7A1D5B2E9064ull) * K + rotl(p[1] * K, 21) + rotl(p[2] * K, 42);
        return h ^ (h >> 29);
    }
};

}  // namespace

void FrameDamage::diff_triangles(const Place& at, const ListView& old, const ImDrawCmd& oc, const ListView& now,
                                 const ImDrawCmd& nc) {
    const Walk w{old.idx + oc.IdxOffset, now.idx + nc.IdxOffset, old.vtx + oc.VtxOffset, now.vtx + nc.VtxOffset,
                 oc.ElemCount / 3, nc.ElemCount / 3};
    unsigned i = 0, j = 0;
    // The equal triangles at the end are left out of the walk.
    unsigned old_end = w.old_n, now_end = w.now_n;
    while (old_end >= WALK_BLOCK && now_end >= WALK_BLOCK &&
           w.same_block(old_end - WALK_BLOCK, now_end - WALK_BLOCK, WALK_BLOCK))
        old_end -= WALK_BLOCK, now_end -= WALK_BLOCK;
    while (old_end > 0 && now_end > 0 && w.same(old_end - 1, now_end - 1)) --old_end, --now_end;
    for (;;) {
        // Skip equal triangles.
        for (;;) {
            while (i + WALK_BLOCK <= old_end && j + WALK_BLOCK <= now_end && w.same_block(i, j, WALK_BLOCK))
                i += WALK_BLOCK, j += WALK_BLOCK;
            unsigned stepped = 0;
            while (stepped < WALK_BLOCK && i < old_end && j < now_end && w.same(i, j)) ++i, ++j, ++stepped;
            if (stepped < WALK_BLOCK) break;
        }
        if (i == old_end || j == now_end) break;
        // Where do both go on equal again? Look ahead in a growing window.
        unsigned i2 = old_end, j2 = now_end;
        for (unsigned window = 64;; window *= 4) {
            const unsigned old_to = std::min(old_end, i + window), now_to = std::min(now_end, j + window);
            // Every SAMPLE-th new triangle goes in the table: the walks meet
            // again at most SAMPLE - 1 triangles after the first equal pair.
            std::size_t size = 16;
            while (size < 2 * std::size_t(now_to - j) / SAMPLE) size *= 2;
            slots_.assign(size, 0);
            slot_hashes_.resize(size);
            for (unsigned t = j + (now_to - 1 - j) / SAMPLE * SAMPLE + SAMPLE; t > j;) {  // the first of equal ones wins
                t -= SAMPLE;
                const std::uint64_t h = w.hash(w.ib, w.vb, t);
                std::size_t s = h & (size - 1);
                while (slots_[s] && slot_hashes_[s] != h) s = (s + 1) & (size - 1);
                slots_[s] = t + 1;
                slot_hashes_[s] = h;
            }
            bool found = false;
            for (unsigned t = i; t < old_to && !found; ++t) {
                const std::uint64_t h = w.hash(w.ia, w.va, t);
                for (std::size_t s = h & (size - 1); slots_[s]; s = (s + 1) & (size - 1)) {
                    if (slot_hashes_[s] != h) continue;
                    const unsigned u = slots_[s] - 1;
                    // Confirmed by a few equal triangles after it (or by the ends).
                    unsigned k = 0;
                    while (k < SYNC && t + k < old_end && u + k < now_end && w.same(t + k, u + k)) ++k;
                    if (k == SYNC || (k > 0 && (t + k == old_end || u + k == now_end))) {
                        i2 = t, j2 = u, found = true;
                    }
                    break;
                }
            }
            if (found || (old_to == old_end && now_to == now_end)) break;
        }
        hash_runs(at, old, oc, i, i2, now, nc, j, j2);
        i = i2, j = j2;
        if (i == old_end || j == now_end) break;
    }
    if (i < old_end || j < now_end) hash_runs(at, old, oc, i, old_end, now, nc, j, now_end);
}

bool FrameDamage::diff_in_place(const Place& at, const ListView& old, const ImDrawCmd& oc, const ListView& now,
                                const ImDrawCmd& nc) {
    const unsigned n = oc.ElemCount / 3;
    if (n == 0) return false;
    const ImDrawIdx* ia = old.idx + oc.IdxOffset;
    const ImDrawIdx* ib = now.idx + nc.IdxOffset;
    changed_.clear();
    if (same_bytes(ia, ib, std::size_t(n) * 3 * sizeof(ImDrawIdx))) {
        // Same indices: a triangle changed when one of its vertices did.
        ImDrawIdx lo, hi;
        index_range(ia, std::size_t(n) * 3, lo, hi);
        const ImDrawVert* va = old.vtx + oc.VtxOffset + lo;
        const ImDrawVert* vb = now.vtx + nc.VtxOffset + lo;
        const unsigned count = unsigned(hi - lo) + 1, blocks = (count + VBLOCK - 1) / VBLOCK;
        // Changed blocks counted up to each block, and changed vertices.
        block_sums_.assign(blocks + 1, 0);
        vertex_changed_.assign(count, 0);
        bool any = false;
        for (unsigned b = 0; b < blocks; ++b) {
            const unsigned from = b * VBLOCK, size = std::min(VBLOCK, count - from);
            const bool differs = !same_bytes(va + from, vb + from, size * sizeof(ImDrawVert));
            block_sums_[b + 1] = block_sums_[b] + (differs ? 1 : 0);
            if (!differs) continue;
            any = true;
            for (unsigned v = from; v < from + size; ++v)
                vertex_changed_[v] = !same_bytes(va + v, vb + v, sizeof(ImDrawVert));
        }
        if (!any) return false;
        for (unsigned g = 0; g < n; g += TGROUP) {
            const unsigned end = std::min(n, g + TGROUP);
            ImDrawIdx glo, ghi;
            index_range(ia + g * 3, (end - g) * 3, glo, ghi);
            if (block_sums_[unsigned(ghi - lo) / VBLOCK + 1] == block_sums_[unsigned(glo - lo) / VBLOCK]) continue;
            for (unsigned t = g; t < end; ++t) {
                const ImDrawIdx* tri = ia + t * 3;
                if (vertex_changed_[tri[0] - lo] | vertex_changed_[tri[1] - lo] | vertex_changed_[tri[2] - lo])
                    changed_.push_back(t);
            }
        }
    } else {
        diff_triangles(at, old, oc, now, nc);
        return true;
    }
    if (changed_.empty()) return false;
    // Runs of changed triangles; a short gap of equal ones joins two.
    std::size_t i = 0;
    while (i < changed_.size()) {
        const unsigned from = changed_[i];
        unsigned to = from + 1;
        while (++i < changed_.size() && changed_[i] <= to + RUN_GAP) to = changed_[i] + 1;
        hash_runs(at, old, oc, from, to, now, nc, from, to);
    }
    return true;
}

// Triangles old_from..old_to of oc and now_from..now_to of nc hashed per tile
// in order, over the tiles either reaches; the tiles whose hashes differ are
// damaged.
void FrameDamage::hash_runs(const Place& at, const ListView& old, const ImDrawCmd& oc, unsigned old_from,
                            unsigned old_to, const ListView& now, const ImDrawCmd& nc, unsigned now_from,
                            unsigned now_to) {
    // Each triangle's bounds once; the area is what they span.
    PixelRect area{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    auto bound = [&](const ListView& l, const ImDrawCmd& c, unsigned from, unsigned to, std::vector<PixelRect>& out) {
        out.clear();
        const PixelRect box = at.box(c);
        for (unsigned t = from; t < to; ++t) {
            const PixelRect r = at.bounds_in(l, c, t * 3, t * 3 + 3, box);
            out.push_back(r);
            if (r.empty()) continue;
            area = {std::min(area.x0, r.x0), std::min(area.y0, r.y0), std::max(area.x1, r.x1), std::max(area.y1, r.y1)};
        }
    };
    bound(old, oc, old_from, old_to, old_bounds_);
    bound(now, nc, now_from, now_to, new_bounds_);
    if (area.empty()) return;
    const int tx0 = area.x0 / TILE, ty0 = area.y0 / TILE, tx1 = (area.x1 - 1) / TILE + 1, ty1 = (area.y1 - 1) / TILE + 1;
    const int across = tx1 - tx0;
    const std::size_t tiles = std::size_t(across) * std::size_t(ty1 - ty0);
    auto hash = [&](const ListView& l, const ImDrawCmd& c, unsigned from, unsigned to,
                    const std::vector<PixelRect>& bounds, std::vector<std::uint64_t>& out) {
        out.assign(tiles, 0);
        for (unsigned t = from; t < to; ++t) {
            const PixelRect r = bounds[t - from];
            if (r.empty()) continue;
            const std::uint64_t h = mix(vertex_hash(vertex(l, c, t * 3)) + rotl(vertex_hash(vertex(l, c, t * 3 + 1)), 21) +
                                            rotl(vertex_hash(vertex(l, c, t * 3 + 2)), 42),
                                        0);
            for (int ty = r.y0 / TILE, y1 = (r.y1 - 1) / TILE; ty <= y1; ++ty)
                for (int tx = r.x0 / TILE, x1 = (r.x1 - 1) / TILE; tx <= x1; ++tx) {
                    std::uint64_t& cell = out[std::size_t(ty - ty0) * std::size_t(across) + std::size_t(tx - tx0)];
                    cell = mix(cell, h);
                }
        }
    };
    hash(old, oc, old_from, old_to, old_bounds_, old_tiles_);
    hash(now, nc, now_from, now_to, new_bounds_, new_tiles_);
    for (int ty = ty0; ty < ty1; ++ty) {
        const std::size_t row = std::size_t(ty - ty0) * std::size_t(across);
        std::uint8_t* marks = marks_.data() + std::size_t(ty) * std::size_t(tiles_x_);
        for (int tx = 0; tx < across; ++tx)
            if (old_tiles_[row + std::size_t(tx)] != new_tiles_[row + std::size_t(tx)]) marks[tx0 + tx] = 1;
    }
}

void FrameDamage::add(PixelRect r) {
    if (r.empty()) return;
    for (int ty = r.y0 / TILE, y1 = (r.y1 - 1) / TILE; ty <= y1; ++ty)
        std::fill_n(marks_.begin() + std::ptrdiff_t(ty) * tiles_x_ + r.x0 / TILE, (r.x1 - 1) / TILE - r.x0 / TILE + 1,
                    std::uint8_t(1));
}

void FrameDamage::damage_all() {
    full_ = true;
    rects_.assign(1, PixelRect{0, 0, width_, height_});
    if (rects_[0].empty()) rects_.clear();
    shown_ = rects_;
}

// Joins overlapping rectangles, then the two whose join adds the least area,
// until they are disjoint and at most most of them.
static void join_until(std::vector<PixelRect>& rects, std::size_t most) {
    auto join = [](const PixelRect& a, const PixelRect& b) {
        return PixelRect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
    };
    for (;;) {
        std::size_t bi = 0, bj = 0;
        long long best = -1;
        bool overlap = false;
        for (std::size_t i = 0; i < rects.size() && !overlap; ++i)
            for (std::size_t j = i + 1; j < rects.size(); ++j) {
                if (!intersect(rects[i], rects[j]).empty()) {
                    bi = i, bj = j, overlap = true;
                    break;
                }
                const long long cost = join(rects[i], rects[j]).area() - rects[i].area() - rects[j].area();
                if (best < 0 || cost < best) best = cost, bi = i, bj = j;
            }
        if (!overlap && rects.size() <= most) break;
        rects[bi] = join(rects[bi], rects[bj]);
        rects.erase(rects.begin() + std::ptrdiff_t(bj));
    }
}

// Tiles, then disjoint rectangles, at most MAX_RECTS of them: overlapping ones
// are joined, then the two whose join adds the least area, until few enough.
void FrameDamage::merge() {
    full_ = false;
    const PixelRect frame{0, 0, width_, height_};
    auto join = [](const PixelRect& a, const PixelRect& b) {
        return PixelRect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
    };
    // Runs of damaged tiles, row by row; a run with the same ends as one on
    // the row above extends it.
    rects_.clear();
    for (int ty = 0; ty < tiles_y_; ++ty) {
        const std::uint8_t* row = marks_.data() + std::size_t(ty) * std::size_t(tiles_x_);
        for (int tx = 0; tx < tiles_x_;) {
            if (!row[tx]) {
                ++tx;
                continue;
            }
            const int start = tx;
            while (tx < tiles_x_ && row[tx]) ++tx;
            auto above = std::find_if(rects_.rbegin(), rects_.rend(), [&](const PixelRect& r) {
                return r.y1 == ty && r.x0 == start && r.x1 == tx;
            });
            if (above != rects_.rend())
                above->y1 = ty + 1;
            else
                rects_.push_back({start, ty, tx, ty + 1});
        }
    }
    for (PixelRect& r : rects_) r = intersect({r.x0 * TILE, r.y0 * TILE, r.x1 * TILE, r.y1 * TILE}, frame);
    if (rects_.size() > MANY_RECTS) {
        std::sort(rects_.begin(), rects_.end(),
                  [](const PixelRect& a, const PixelRect& b) { return a.y0 != b.y0 ? a.y0 < b.y0 : a.x0 < b.x0; });
        while (rects_.size() > MANY_RECTS) {
            std::vector<PixelRect> fewer;
            for (std::size_t i = 0; i < rects_.size(); i += 2)
                fewer.push_back(i + 1 < rects_.size() ? join(rects_[i], rects_[i + 1]) : rects_[i]);
            rects_.swap(fewer);
        }
    }
    join_until(rects_, MAX_RECTS);
    long long area = 0;
    for (const PixelRect& r : rects_) area += r.area();
    if (2 * area > (long long)width_ * height_) return damage_all();
    std::sort(rects_.begin(), rects_.end(),
              [](const PixelRect& a, const PixelRect& b) { return a.y0 != b.y0 ? a.y0 < b.y0 : a.x0 < b.x0; });
    shown_ = rects_;
    join_until(shown_, MAX_SHOWN);
}

bool FrameDamage::pick(const ImDrawData& data, const Projection& projection) {
    picked_ok_ = false;
    if (full_) return false;
    const PixelRect frame{0, 0, width_, height_};
    if (kept_.size() != std::size_t(data.CmdListsCount)) return false;  // not the data of update()
    const Place at{data, projection, data.DisplayPos, projection.vertex_scale(data), frame};
    segments_.clear();
    picks_.clear();
    digests_.assign(rects_.size(), Digest{});
    for (std::size_t r = 0; r < rects_.size(); ++r) {
        const PixelRect& d = rects_[r];
        digest_mix(digests_[r], key_, std::uint64_t(std::uint32_t(d.x0)) << 32 | std::uint32_t(d.y0));
        digest_mix(digests_[r], std::uint64_t(std::uint32_t(d.x1)) << 32 | std::uint32_t(d.y1), 1);
    }
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& in = *data.CmdLists[l];
        for (Digest& d : digests_) digest_mix(d, 0x4C495354u, std::uint64_t(l));  // a list starts
        for (int c = 0; c < in.CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = in.CmdBuffer[c];
            // Every command's state goes into every digest: a callback sets
            // state for what follows, and may look ahead at the textures.
            const std::uint64_t state = cmd.UserCallback
                ? mix(std::uint64_t(reinterpret_cast<std::uintptr_t>(cmd.UserCallback)),
                      std::uint64_t(reinterpret_cast<std::uintptr_t>(cmd.UserCallbackData)))
                : std::uint64_t(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
            for (Digest& d : digests_) digest_mix(d, state, cmd.UserCallback ? 1 : 2);
            if (cmd.UserCallback) continue;
            const PixelRect box = at.box(cmd);
            const ImDrawVert* v = in.VtxBuffer.Data + cmd.VtxOffset;
            const ImDrawIdx* ix = in.IdxBuffer.Data + cmd.IdxOffset;
            // Each triangle's bounds once; then the triangles of each rectangle, in order.
            PixelRect windows[MAX_RECTS];
            std::size_t rect_of[MAX_RECTS];
            std::size_t reached = 0;
            for (std::size_t r = 0; r < rects_.size(); ++r) {
                const PixelRect w = intersect(box, rects_[r]);
                if (!w.empty()) windows[reached] = w, rect_of[reached++] = r;
            }
            if (reached == 0) continue;
            for (std::size_t r = 0; r < reached; ++r) picked_[r].clear();
            // A triangle goes to each rectangle its pixels (bounds() with its
            // margin) may reach; more is harmless, the scissor cuts them. In
            // float pixels: three pixels to spare cover the margin and int().
            float wx0[MAX_RECTS], wy0[MAX_RECTS], wx1[MAX_RECTS], wy1[MAX_RECTS];
            for (std::size_t r = 0; r < reached; ++r) {
                wx0[r] = float(windows[r].x0) - 3, wy0[r] = float(windows[r].y0) - 3;
                wx1[r] = float(windows[r].x1) + 3, wy1[r] = float(windows[r].y1) + 3;
            }
            const unsigned triangles = cmd.ElemCount / 3;
            const ImDrawIdx* tri = ix;
            auto span = [&](unsigned from, unsigned to, float& x0, float& y0, float& x1, float& y1) {
                x0 = y0 = FAR, x1 = y1 = -FAR;
                bool far = false;
                for (unsigned k = from; k < to; ++k) {
                    const ImVec2 p = v[tri[k]].pos;
                    const float x = (p.x - at.off.x) * at.scale.x, y = (p.y - at.off.y) * at.scale.y;
                    far |= !(std::fabs(x) < FAR && std::fabs(y) < FAR);
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
                return far;
            };
            auto reaches = [&](std::size_t r, float x0, float y0, float x1, float y1) {
                return x0 < wx1[r] && x1 > wx0[r] && y0 < wy1[r] && y1 > wy0[r];
            };
            // Pixel bounds of the vertices triangles from..to use, or of all
            // between the lowest and highest when those are few (read in
            // order, untransformed); true when far or not a number.
            auto group_span = [&](unsigned from, unsigned to, float& x0, float& y0, float& x1, float& y1) {
                ImDrawIdx lo, hi;
                index_range(tri + from, to - from, lo, hi);
                if (unsigned(hi - lo) >= 2 * (to - from)) return span(from, to, x0, y0, x1, y1);
                float ax0 = v[lo].pos.x, ay0 = v[lo].pos.y, ax1 = ax0, ay1 = ay0, sum = 0;
                for (unsigned i = lo; i <= hi; ++i) {
                    const ImVec2 p = v[i].pos;
                    ax0 = std::min(ax0, p.x), ay0 = std::min(ay0, p.y), ax1 = std::max(ax1, p.x), ay1 = std::max(ay1, p.y);
                    sum += p.x + p.y;  // a NaN stays
                }
                const float px0 = (ax0 - at.off.x) * at.scale.x, px1 = (ax1 - at.off.x) * at.scale.x;
                const float py0 = (ay0 - at.off.y) * at.scale.y, py1 = (ay1 - at.off.y) * at.scale.y;
                x0 = std::min(px0, px1), x1 = std::max(px0, px1), y0 = std::min(py0, py1), y1 = std::max(py0, py1);
                return !(sum == sum && std::fabs(x0) < FAR && std::fabs(x1) < FAR && std::fabs(y0) < FAR &&
                         std::fabs(y1) < FAR);
            };
            auto group_reaches = [&](unsigned from, unsigned to) {
                float x0, y0, x1, y1;
                if (group_span(from * 3, to * 3, x0, y0, x1, y1)) return true;
                for (std::size_t r = 0; r < reached; ++r)
                    if (reaches(r, x0, y0, x1, y1)) return true;
                return false;
            };
            // Groups of triangles that reach no rectangle are passed over whole.
            for (unsigned big = 0; big < triangles; big += BIG_GROUP) {
                const unsigned big_end = std::min(triangles, big + BIG_GROUP);
                if (!group_reaches(big, big_end)) continue;
                for (unsigned g = big; g < big_end; g += TGROUP) {
                    const unsigned end = std::min(big_end, g + TGROUP);
                    if (!group_reaches(g, end)) continue;
                    for (unsigned k = g * 3; k < end * 3; k += 3) {
                        const ImVec2 a = v[tri[k]].pos, b = v[tri[k + 1]].pos, c = v[tri[k + 2]].pos;
                        const float xa = (a.x - at.off.x) * at.scale.x, ya = (a.y - at.off.y) * at.scale.y;
                        const float xb = (b.x - at.off.x) * at.scale.x, yb = (b.y - at.off.y) * at.scale.y;
                        const float xc = (c.x - at.off.x) * at.scale.x, yc = (c.y - at.off.y) * at.scale.y;
                        const float x0 = std::min(std::min(xa, xb), xc), x1 = std::max(std::max(xa, xb), xc);
                        const float y0 = std::min(std::min(ya, yb), yc), y1 = std::max(std::max(ya, yb), yc);
                        const float sum = xa + xb + xc + ya + yb + yc;  // a NaN stays
                        const bool far = !(sum == sum && std::fabs(x0) < FAR && std::fabs(x1) < FAR &&
                                           std::fabs(y0) < FAR && std::fabs(y1) < FAR);
                        for (std::size_t r = 0; r < reached; ++r)
                            if (far || reaches(r, x0, y0, x1, y1)) picked_[r].push_back(k);
                    }
                }
            }
            for (std::size_t r = 0; r < reached; ++r) {
                if (picked_[r].empty()) continue;
                Digest& d = digests_[rect_of[r]];
                const PixelRect& w = windows[r];
                digest_mix(d, std::uint64_t(std::uint32_t(w.x0)) << 32 | std::uint32_t(w.y0),
                           std::uint64_t(std::uint32_t(w.x1)) << 32 | std::uint32_t(w.y1));
                digest_triangles(d, v, ix, picked_[r]);
                segments_.push_back({l, c, rect_of[r], w, unsigned(picks_.size()), unsigned(picked_[r].size())});
                picks_.insert(picks_.end(), picked_[r].begin(), picked_[r].end());
            }
        }
    }
    picked_ok_ = true;
    return true;
}

ImDrawData* FrameDamage::clipped(const ImDrawData& data, const Projection& projection) {
    return pick(data, projection) ? emit(data, projection, {}) : nullptr;
}

ImDrawData* FrameDamage::emit(const ImDrawData& data, const Projection& projection, std::span<const bool> skip) {
    if (!picked_ok_) return nullptr;
    // Each list of the frame starts a list of its own; one that would pass
    // what 16-bit indices reach goes on in the next, commands in order (a
    // callback's state lasts across lists, as across commands).
    std::size_t used = 0;
    auto next_list = [&](const ImDrawList& in) {
        if (used == lists_.size()) lists_.push_back(new ImDrawList(nullptr));
        ImDrawList& out = *lists_[used++];
        out.CmdBuffer.resize(0);
        out.IdxBuffer.resize(0);
        out.VtxBuffer.resize(0);
        out.Flags = in.Flags;
        return &out;
    };
    int total_vtx = 0, total_idx = 0;
    std::size_t next = 0;  // segments_ are in the order of lists and commands
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& in = *data.CmdLists[l];
        ImDrawList* out = next_list(in);
        for (int c = 0; c < in.CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = in.CmdBuffer[c];
            ImDrawCmd copy = cmd;
            copy.VtxOffset = 0;
            copy.IdxOffset = unsigned(out->IdxBuffer.Size);
            copy.ElemCount = 0;
            if (cmd.UserCallback) {
                out->CmdBuffer.push_back(copy);
                continue;
            }
            bool drawn = false;
            const ImDrawVert* v = in.VtxBuffer.Data + cmd.VtxOffset;
            const ImDrawIdx* ix = in.IdxBuffer.Data + cmd.IdxOffset;
            for (; next < segments_.size() && segments_[next].list == l && segments_[next].cmd == c; ++next) {
                const Segment& seg = segments_[next];
                if (seg.rect < skip.size() && skip[seg.rect]) continue;
                if (!clip_for(data, projection, seg.window, copy.ClipRect)) return nullptr;
                for (unsigned i = seg.first, end = seg.first + seg.count; i < end;) {
                    if (out->VtxBuffer.Size + 3 > MAX_VERTICES) {
                        total_vtx += out->VtxBuffer.Size;
                        total_idx += out->IdxBuffer.Size;
                        out = next_list(in);
                    }
                    int n = out->VtxBuffer.Size;
                    const unsigned count = std::min(end - i, unsigned(MAX_VERTICES - n) / 3);
                    const int first = out->IdxBuffer.Size;
                    out->VtxBuffer.resize(n + 3 * int(count));
                    out->IdxBuffer.resize(first + 3 * int(count));
                    ImDrawVert* vo = out->VtxBuffer.Data + n;
                    ImDrawIdx* io = out->IdxBuffer.Data + first;
                    for (const unsigned stop = i + count; i < stop; ++i) {
                        const unsigned k = picks_[i];
                        *vo++ = v[ix[k]];
                        *vo++ = v[ix[k + 1]];
                        *vo++ = v[ix[k + 2]];
                        *io++ = ImDrawIdx(n++);
                        *io++ = ImDrawIdx(n++);
                        *io++ = ImDrawIdx(n++);
                    }
                    copy.IdxOffset = unsigned(first);
                    copy.ElemCount = 3 * count;
                    out->CmdBuffer.push_back(copy);
                    drawn = true;
                }
            }
            if (!drawn) {
                copy.ClipRect = ImVec4(0, 0, 0, 0);  // the renderer skips it
                out->CmdBuffer.push_back(copy);
            }
        }
        total_vtx += out->VtxBuffer.Size;
        total_idx += out->IdxBuffer.Size;
    }
    out_ = ImDrawData();
    out_.Valid = true;
    out_.CmdLists = lists_.data();
    out_.CmdListsCount = int(used);
    out_.TotalVtxCount = total_vtx;
    out_.TotalIdxCount = total_idx;
    out_.DisplayPos = data.DisplayPos;
    out_.DisplaySize = data.DisplaySize;
    out_.FramebufferScale = data.FramebufferScale;
    return &out_;
}

}  // namespace hr::shell
