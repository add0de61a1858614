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

std::uint64_t pointer(const void* p) { return std::uint64_t(reinterpret_cast<std::uintptr_t>(p)); }

std::uint64_t callback_key(const ImDrawCmd& c) {
    return mix(mix(0x43414C4Cu, std::uint64_t(reinterpret_cast<std::uintptr_t>(c.UserCallback))),
               pointer(c.UserCallbackData));
}

// Marks that fit the list's indices and vertices; else none of them.
std::span<const DrawMark> usable(std::span<const DrawMark> marks, const ImDrawList& list) {
    for (const DrawMark& m : marks)
        if (m.end > unsigned(list.IdxBuffer.Size) || m.vtx_end > unsigned(list.VtxBuffer.Size) ||
            m.vtx_first >= m.vtx_end || m.vtx_end - m.vtx_first > unsigned(MAX_VERTICES))
            return {};
    return marks;
}

}  // namespace

// How points become framebuffer pixels this frame, and the scissor boxes.
struct FrameDamage::Place {
    const ImDrawData& data;
    const Projection& projection;
    ImVec2 off, scale;
    PixelRect frame;

    PixelRect box(const ImDrawCmd& c) const { return intersect(projection.scissor(data, c.ClipRect), frame); }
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

void FrameDamage::update(const ImDrawData& data, const DrawMarks* marks, const Projection& projection, int width,
                         int height, std::uint64_t textures) {
    const ImVec2 scale = projection.vertex_scale(data);
    const ImVec2 off = data.DisplayPos;
    std::uint64_t key = mix(mix(std::uint64_t(width), std::uint64_t(height)), bits(scale.x) << 32 | bits(scale.y));
    key = mix(key, bits(off.x) << 32 | bits(off.y));
    key = mix(key, bits(data.DisplaySize.x) << 32 | bits(data.DisplaySize.y));
    key = mix(key, bits(data.FramebufferScale.x) << 32 | bits(data.FramebufferScale.y));
    key = mix(mix(key, pointer(reinterpret_cast<const void*>(projection.scissor))), textures);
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
    // This frame's pieces go where the frame before the last one's were.
    spare_.swap(kept_);
    const int lists = data.CmdListsCount;
    kept_.resize(std::size_t(lists));
    std::uint64_t chain = 0;  // the callbacks in force
    for (int l = 0; l < lists; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        std::vector<Piece>& now = kept_[std::size_t(l)];
        now.clear();
        cut(list, marks ? usable(marks->of(&list), list) : std::span<const DrawMark>{}, chain, now);
        if (!everything_ && std::size_t(l) < spare_.size()) {
            compare(at, list, spare_[std::size_t(l)], now);
            continue;
        }
        // A list more than last frame, or everything anew: every bound is worked out.
        for (Piece& p : now) {
            p.bounds = bounds(at, list, p);
            if (!everything_) add(p.bounds);
        }
    }
    if (!everything_)
        for (std::size_t l = std::size_t(lists); l < spare_.size(); ++l)  // lists gone since
            for (const Piece& p : spare_[l]) add(p.bounds);
    valid_ = true;
    if (everything_) return damage_all();
    merge();
}

// The pieces of a list: callbacks, each marked run of indices within a
// command, and runs of RUN indices at most of what is not marked.
void FrameDamage::cut(const ImDrawList& list, std::span<const DrawMark> marks, std::uint64_t& chain,
                      std::vector<Piece>& out) {
    std::size_t m = 0;
    for (int c = 0; c < list.CmdBuffer.Size; ++c) {
        const ImDrawCmd& cmd = list.CmdBuffer[c];
        if (cmd.UserCallback) {
            Piece p;
            p.key = callback_key(cmd);
            p.state = chain;
            p.cmd = c;
            out.push_back(p);
            chain = cmd.UserCallback == ImDrawCallback_ResetRenderState ? 0 : mix(chain, p.key);
            continue;
        }
        if (cmd.ElemCount == 0) continue;
        const ImVec4& r = cmd.ClipRect;
        const std::uint64_t state = mix(mix(mix(chain, pointer(cmd.TextureId)), bits(r.x) << 32 | bits(r.y)),
                                        bits(r.z) << 32 | bits(r.w));
        const unsigned end = cmd.IdxOffset + cmd.ElemCount;
        for (unsigned at = cmd.IdxOffset; at < end;) {
            while (m < marks.size() && marks[m].end <= at) ++m;
            if (m < marks.size() && marks[m].first <= at) {
                // Marked: the mark's key, or for a part of it (a mark across
                // commands) the key with where the part lies in it.
                const DrawMark& mark = marks[m];
                const unsigned to = std::min(mark.end, end);
                Piece p;
                p.state = state;
                p.first = at;
                p.count = to - at;
                p.cmd = c;
                if (mark.first == at && mark.end == to) {
                    p.key = mark.key;
                    p.vtx_first = mark.vtx_first;
                    p.vtx_count = mark.vtx_end - mark.vtx_first;
                } else {
                    p.key = mix(mix(mark.key, at - mark.first), to - at);
                    ImDrawIdx lo, hi;
                    index_range(list.IdxBuffer.Data + at, to - at, lo, hi);
                    p.vtx_first = cmd.VtxOffset + lo;
                    p.vtx_count = unsigned(hi - lo) + 1;
                }
                out.push_back(p);
                at = to;
                continue;
            }
            const unsigned to = m < marks.size() ? std::min(marks[m].first, end) : end;
            for (; at < to; at += std::min(to - at, RUN)) add_run(list, cmd, c, state, at, at + std::min(to - at, RUN), out);
        }
    }
}

// An unmarked run: its key hashes its vertices and its indices counted from
// the lowest, so the run's place in the list does not count, only its triangles.
void FrameDamage::add_run(const ImDrawList& list, const ImDrawCmd& cmd, int c, std::uint64_t state, unsigned from,
                          unsigned to, std::vector<Piece>& out) {
    const ImDrawIdx* ix = list.IdxBuffer.Data + from;
    const unsigned n = to - from;
    ImDrawIdx lo, hi;
    index_range(ix, n, lo, hi);
    ImDrawIdx local[RUN];
    for (unsigned i = 0; i < n; ++i) local[i] = ImDrawIdx(ix[i] - lo);
    const ImDrawVert* v = list.VtxBuffer.Data + cmd.VtxOffset + lo;
    Piece p;
    p.key = hash_bytes(v, (std::size_t(hi) - lo + 1) * sizeof(ImDrawVert), hash_bytes(local, n * sizeof(ImDrawIdx), 0x52554E));
    p.state = state;
    p.first = from;
    p.count = n;
    p.vtx_first = cmd.VtxOffset + lo;
    p.vtx_count = unsigned(hi - lo) + 1;
    p.cmd = c;
    out.push_back(p);
}

// Equal pieces keep their bounds; each other one damages where it was and
// where it is. Walking both in order, after a difference the two meet again
// at the first piece of this frame (within LOOK_AHEAD) that the last frame
// has further on: what lies between, on either side, differs. Any such
// matching is exact, as matched pieces are equal and stay in order; a better
// one only damages less.
void FrameDamage::compare(const Place& at, const ImDrawList& list, const std::vector<Piece>& old,
                          std::vector<Piece>& now) {
    auto same = [](const Piece& a, const Piece& b) {
        return a.key == b.key && a.state == b.state && a.count == b.count;
    };
    // A piece of this frame that matches none of the last: where it is now.
    auto differs = [&](Piece& p) {
        p.bounds = bounds(at, list, p);
        add(p.bounds);
    };
    const std::size_t o = old.size(), n = now.size();
    bool indexed = false;
    // The first piece of old from `from` on that piece k meets again, or o.
    auto meets = [&](std::size_t k, std::size_t from) {
        const Piece& want = now[k];
        std::size_t best = o;
        for (std::size_t s = slot_of(want.key);; s = (s + 1) & (slots_.size() - 1)) {
            const std::uint32_t e = slots_[s];
            if (e == 0) break;
            const std::size_t p = e - 1;
            if (p >= from && p < best && same(old[p], want)) best = p;
        }
        return best;
    };
    std::size_t i = 0, j = 0;
    while (i < o && j < n) {
        if (same(old[i], now[j])) {
            now[j].bounds = old[i].bounds;
            ++i, ++j;
            continue;
        }
        // One piece in place of another: the usual change, no look-up needed.
        if (i + 1 < o && j + 1 < n && same(old[i + 1], now[j + 1])) {
            add(old[i].bounds);
            differs(now[j]);
            ++i, ++j;
            continue;
        }
        if (!indexed) index(old), indexed = true;
        std::size_t p = o, q = n;
        for (std::size_t k = j; k < n && k < j + LOOK_AHEAD; ++k) {
            if (now[k].count == 0) continue;  // callbacks repeat: no place to meet at
            p = meets(k, i);
            if (p < o) {
                q = k;
                break;
            }
        }
        if (p == o) {
            // Nothing meets again nearby: as many pieces on either side differ.
            q = std::min(n, j + LOOK_AHEAD);
            p = std::min(o, i + (q - j));
        }
        for (; i < p; ++i) add(old[i].bounds);
        for (; j < q; ++j) differs(now[j]);
    }
    for (; i < o; ++i) add(old[i].bounds);
    for (; j < n; ++j) differs(now[j]);
}

std::size_t FrameDamage::slot_of(std::uint64_t key) const {
    return std::size_t((key * K) >> 40) & (slots_.size() - 1);
}

// The last frame's pieces by key, for compare() to look up.
void FrameDamage::index(const std::vector<Piece>& old) {
    std::size_t size = 64;
    while (size < 2 * old.size()) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t p = 0; p < old.size(); ++p) {
        if (old[p].count == 0) continue;
        std::size_t s = slot_of(old[p].key);
        while (slots_[s] != 0) s = (s + 1) & (size - 1);
        slots_[s] = std::uint32_t(p + 1);
    }
}

// Pixels a piece's triangles can cover: every pixel whose centre lies inside
// one, with a pixel or more to spare on each side for the rasteriser's
// snapping (int() truncates towards zero, so two keep the margin on either
// side of zero), within the command's scissor box. All of the piece's
// vertices are taken: its own, and for a run at most some more.
PixelRect FrameDamage::bounds(const Place& at, const ImDrawList& list, const Piece& p) const {
    if (p.count == 0) return {};
    const ImDrawCmd& cmd = list.CmdBuffer[p.cmd];
    const PixelRect b = at.box(cmd);
    if (b.empty()) return {};
    const ImDrawVert* v = list.VtxBuffer.Data + p.vtx_first;
    float x0 = v[0].pos.x, y0 = v[0].pos.y, x1 = x0, y1 = y0, sum = 0;
    for (unsigned i = 0; i < p.vtx_count; ++i) {
        const ImVec2 q = v[i].pos;
        x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
        sum += q.x + q.y;  // a NaN stays
    }
    const float px0 = (x0 - at.off.x) * at.scale.x, px1 = (x1 - at.off.x) * at.scale.x;
    const float py0 = (y0 - at.off.y) * at.scale.y, py1 = (y1 - at.off.y) * at.scale.y;
    const float a = std::min(px0, px1), bx = std::max(px0, px1), c = std::min(py0, py1), d = std::max(py0, py1);
    if (!(sum == sum && std::fabs(a) < FAR && std::fabs(bx) < FAR && std::fabs(c) < FAR && std::fabs(d) < FAR))
        return b;
    return intersect({int(a) - 2, int(c) - 2, int(bx) + 2, int(d) + 2}, b);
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
    if (kept_.size() != std::size_t(data.CmdListsCount)) return false;  // not the data of update()
    const Place at{data, projection, data.DisplayPos, projection.vertex_scale(data), {0, 0, width_, height_}};
    segments_.clear();
    picks_.clear();
    digests_.assign(rects_.size(), Digest{});
    for (std::size_t r = 0; r < rects_.size(); ++r) {
        const PixelRect& d = rects_[r];
        digest_mix(digests_[r], key_, std::uint64_t(std::uint32_t(d.x0)) << 32 | std::uint32_t(d.y0));
        digest_mix(digests_[r], std::uint64_t(std::uint32_t(d.x1)) << 32 | std::uint32_t(d.y1), 1);
    }
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const std::vector<Piece>& pieces = kept_[std::size_t(l)];
        for (std::size_t i = 0; i < pieces.size();) {
            std::size_t j = i + 1;
            while (j < pieces.size() && pieces[j].cmd == pieces[i].cmd) ++j;
            if (pieces[i].count > 0) pick_command(at, l, pieces, i, j);
            i = j;
        }
    }
    picked_ok_ = true;
    return true;
}

// The pieces from..to of one command that reach each rectangle, into the
// segments and the rectangle's digest.
void FrameDamage::pick_command(const Place& at, int l, const std::vector<Piece>& pieces, std::size_t from,
                               std::size_t to) {
    const ImDrawCmd& cmd = at.data.CmdLists[l]->CmdBuffer[pieces[from].cmd];
    const PixelRect box = at.box(cmd);
    for (std::size_t r = 0; r < rects_.size(); ++r) {
        const PixelRect w = intersect(box, rects_[r]);
        if (w.empty()) continue;
        const auto first = unsigned(picks_.size());
        Digest& d = digests_[r];
        for (std::size_t k = from; k < to; ++k) {
            const PixelRect& b = pieces[k].bounds;
            if (b.x0 >= w.x1 || b.x1 <= w.x0 || b.y0 >= w.y1 || b.y1 <= w.y0) continue;
            picks_.push_back(unsigned(k));
            digest_mix(d, pieces[k].key, pieces[k].state);
        }
        if (picks_.size() == first) continue;
        digest_mix(d, std::uint64_t(std::uint32_t(w.x0)) << 32 | std::uint32_t(w.y0),
                   std::uint64_t(std::uint32_t(w.x1)) << 32 | std::uint32_t(w.y1));
        segments_.push_back({l, pieces[from].cmd, r, w, first, unsigned(picks_.size()) - first});
    }
}

ImDrawData* FrameDamage::clipped(const ImDrawData& data, const Projection& projection) {
    return pick(data, projection) ? emit(data, projection, {}) : nullptr;
}

// Each list of the frame starts a list of its own; one that would pass what
// 16-bit indices reach goes on in the next, commands in order (a callback's
// state lasts across lists, as across commands).
ImDrawData* FrameDamage::emit(const ImDrawData& data, const Projection& projection, std::span<const bool> skip) {
    if (!picked_ok_) return nullptr;
    used_ = 0;
    std::size_t next = 0;  // segments_ are in the order of lists and commands
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& in = *data.CmdLists[l];
        ImDrawList* out = next_list(in);
        for (int c = 0; c < in.CmdBuffer.Size; ++c) {
            ImDrawCmd copy = in.CmdBuffer[c];
            copy.VtxOffset = 0;
            copy.IdxOffset = unsigned(out->IdxBuffer.Size);
            copy.ElemCount = 0;
            if (copy.UserCallback) {
                out->CmdBuffer.push_back(copy);
                continue;
            }
            for (; next < segments_.size() && segments_[next].list == l && segments_[next].cmd == c; ++next) {
                const Segment& seg = segments_[next];
                if (seg.rect < skip.size() && skip[seg.rect]) continue;
                if (!clip_for(data, projection, seg.window, copy.ClipRect)) return nullptr;
                emit_segment(in, seg, copy, out);
            }
        }
    }
    out_ = ImDrawData();
    out_.Valid = true;
    out_.CmdLists = lists_.data();
    out_.CmdListsCount = int(used_);
    for (std::size_t l = 0; l < used_; ++l) {
        out_.TotalVtxCount += lists_[l]->VtxBuffer.Size;
        out_.TotalIdxCount += lists_[l]->IdxBuffer.Size;
    }
    out_.DisplayPos = data.DisplayPos;
    out_.DisplaySize = data.DisplaySize;
    out_.FramebufferScale = data.FramebufferScale;
    return &out_;
}

// The next list of emit()'s own, empty, with in's flags.
ImDrawList* FrameDamage::next_list(const ImDrawList& in) {
    if (used_ == lists_.size()) lists_.push_back(new ImDrawList(nullptr));
    ImDrawList& out = *lists_[used_++];
    out.CmdBuffer.resize(0);
    out.IdxBuffer.resize(0);
    out.VtxBuffer.resize(0);
    out.Flags = in.Flags;
    return &out;
}

// The pieces of a segment as commands like copy (its clip set), their
// vertices copied and their indices counted from them.
void FrameDamage::emit_segment(const ImDrawList& in, const Segment& seg, ImDrawCmd copy, ImDrawList*& out) {
    const ImDrawCmd& cmd = in.CmdBuffer[seg.cmd];
    const std::vector<Piece>& pieces = kept_[std::size_t(seg.list)];
    copy.IdxOffset = unsigned(out->IdxBuffer.Size);
    copy.ElemCount = 0;
    for (unsigned i = seg.first; i < seg.first + seg.count; ++i) {
        const Piece& p = pieces[picks_[i]];
        const int vertices = int(p.vtx_count);
        if (out->VtxBuffer.Size + vertices > MAX_VERTICES) {
            if (copy.ElemCount > 0) out->CmdBuffer.push_back(copy);
            out = next_list(in);
            copy.IdxOffset = 0;
            copy.ElemCount = 0;
        }
        const int base = out->VtxBuffer.Size, first = out->IdxBuffer.Size;
        out->VtxBuffer.resize(base + vertices);
        std::memcpy(out->VtxBuffer.Data + base, in.VtxBuffer.Data + p.vtx_first,
                    std::size_t(vertices) * sizeof(ImDrawVert));
        out->IdxBuffer.resize(first + int(p.count));
        const ImDrawIdx* ix = in.IdxBuffer.Data + p.first;
        ImDrawIdx* io = out->IdxBuffer.Data + first;
        const int shift = base + int(cmd.VtxOffset) - int(p.vtx_first);
        for (unsigned k = 0; k < p.count; ++k) io[k] = ImDrawIdx(int(ix[k]) + shift);
        copy.ElemCount += p.count;
    }
    if (copy.ElemCount > 0) out->CmdBuffer.push_back(copy);
}

}  // namespace hr::shell
