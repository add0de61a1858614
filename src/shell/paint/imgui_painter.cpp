#include "shell/paint/imgui_painter.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "shell/paint/draw_marks.h"
#include "shell/paint/fonts.h"
#include "shell/paint/glyph_set.h"

namespace hr::shell {
namespace {

constexpr ImU32 BLACK = IM_COL32(0, 0, 0, 255);

ImU32 to_u32(gfx::Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }
ImVec2 to_im(gfx::Vec2 v) { return {v.x, v.y}; }

// Rounded rectangle path with the radius clamped to the shorter half side.
// Kept a hair below the half side so neighbouring arcs never share a point,
// which would give the anti-aliasing a zero-length edge.
void path_rect(ImDrawList* l, ImVec2 a, ImVec2 b, float radius) {
    float half = std::min(b.x - a.x, b.y - a.y) * 0.5f;
    float r = std::min(radius, half - 0.01f);
    if (r <= 0) {
        l->PathLineTo(a);
        l->PathLineTo({b.x, a.y});
        l->PathLineTo(b);
        l->PathLineTo({a.x, b.y});
        return;
    }
    l->PathArcToFast({a.x + r, a.y + r}, r, 6, 9);
    l->PathArcToFast({b.x - r, a.y + r}, r, 9, 12);
    l->PathArcToFast({b.x - r, b.y - r}, r, 0, 3);
    l->PathArcToFast({a.x + r, b.y - r}, r, 3, 6);
}

// A shape's key, word by word: its kind, its arguments, then the list's
// state that its triangles follow from.
class Key {
public:
    explicit Key(std::uint64_t kind) : h_(kind * 0x9E3779B97F4A7C15ull) {}
    Key& operator<<(std::uint64_t v) {
        h_ = (std::rotl(h_, 23) ^ v) * 0xBF58476D1CE4E5B9ull;
        h_ ^= h_ >> 31;
        return *this;
    }
    Key& operator<<(float f) { return *this << std::uint64_t(std::bit_cast<std::uint32_t>(f)); }
    Key& operator<<(gfx::Vec2 v) { return *this << pair(v.x, v.y); }
    Key& operator<<(gfx::Rect r) { return *this << pair(r.x0, r.y0) << pair(r.x1, r.y1); }
    Key& operator<<(gfx::Rgba c) { return *this << std::uint64_t(to_u32(c)); }
    Key& operator<<(const void* p) { return *this << std::uint64_t(reinterpret_cast<std::uintptr_t>(p)); }
    Key& operator<<(std::string_view s) { return *this << hash_bytes(s.data(), s.size(), 0x54455854); }
    Key& operator<<(std::span<const gfx::Vec2> points) {
        static_assert(sizeof(gfx::Vec2) == 2 * sizeof(float));
        return *this << hash_bytes(points.data(), points.size_bytes(), 0x504F494E);
    }
    std::uint64_t value() const { return h_; }

    static std::uint64_t pair(float a, float b) {
        return std::uint64_t(std::bit_cast<std::uint32_t>(a)) << 32 | std::bit_cast<std::uint32_t>(b);
    }

private:
    std::uint64_t h_;
};

// Kinds of shapes, so that equal arguments to different calls differ.
enum Kind : std::uint64_t { FILL_RECT = 1, STROKE_RECT, FILL_CIRCLE, FILL_CONVEX, POLYLINE, LINE, GRADIENT, IMAGE, TEXT };

// A shape's key from its kind and arguments; nothing is hashed when no marks
// are kept.
template <typename... Args>
std::uint64_t shape_key(const DrawMarks* marks, Kind kind, const Args&... args) {
    if (!marks) return 0;
    Key k(kind);
    (k << ... << args);
    return k.value();
}

bool same_header(const ImDrawCmd& cmd, const ImDrawCmdHeader& h) {
    return cmd.ClipRect.x == h.ClipRect.x && cmd.ClipRect.y == h.ClipRect.y &&
           cmd.ClipRect.z == h.ClipRect.z && cmd.ClipRect.w == h.ClipRect.w &&
           cmd.TextureId == h.TextureId && cmd.VtxOffset == h.VtxOffset;
}

bool digits_only(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::vector<ImVec2>& scratch(std::span<const gfx::Vec2> points) {
    static thread_local std::vector<ImVec2> buf;
    buf.clear();
    for (gfx::Vec2 p : points) buf.push_back(to_im(p));
    return buf;
}

// Thick anti-aliased strokes. ImGui's own miter joins reach up to ten half
// widths out at sharp corners, and its inner corner folds back over a short
// segment; both show as wedges of light, and an additive colour doubles where
// geometry overlaps. So the stroke is laid out here with the same core and
// one-pixel fringe as ImGui's, butt ends, miter joins up to MITER_LIMIT and
// the miter cut square at that distance beyond it. Triangles do not overlap
// unless the path crosses itself or turns back within less than a width.

// Of the half width. Keeps the corners of the segment hexagons (at most a
// right angle, 1.42) mitered while the pointed corners of the tube digits
// are cut.
constexpr float MITER_LIMIT = 1.5f;

struct V {
    float x, y;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y}; }
V operator*(V a, float k) { return {a.x * k, a.y * k}; }
float dot(V a, V b) { return a.x * b.x + a.y * b.y; }
float cross(V a, V b) { return a.x * b.y - a.y * b.x; }
V perp(V d) { return {-d.y, d.x}; }

// Vertices across the stroke at one end of a segment, from the +perp side:
// fringe, core, core, fringe. Numbered from the stroke's first vertex.
using Across = std::array<std::uint32_t, 4>;

// The slot in Across of the given side (+1 or -1) and offset (fringe or core).
int slot(float side, bool fringe) {
    if (side > 0) return fringe ? 0 : 1;
    return fringe ? 3 : 2;
}

// Whether a joint whose directions have this dot product is cut.
bool cut_at(float c) { return (1 + c) * 0.5f * MITER_LIMIT * MITER_LIMIT < 1.0f; }

class StrokeBuilder {
public:
    // Writes the stroke into l, the core opaque black, the fringe transparent.
    void build(ImDrawList* l, const std::vector<V>& p, bool closed, float core, float fringe) {
        const std::size_t n = p.size();
        const std::size_t segs = closed ? n : n - 1;
        const std::size_t joints_from = closed ? 0 : 1, joints_to = closed ? n : n - 1;
        dir_.resize(segs);
        len_.resize(segs);
        for (std::size_t k = 0; k < segs; ++k) {
            const V d = p[k + 1 == n ? 0 : k + 1] - p[k];
            len_[k] = std::sqrt(dot(d, d));
            dir_[k] = d * (1.0f / len_[k]);
        }
        std::size_t cuts = 0;
        for (std::size_t i = joints_from; i < joints_to; ++i)
            cuts += cut_at(std::clamp(dot(dir_[i == 0 ? segs - 1 : i - 1], dir_[i]), -1.0f, 1.0f));

        l_ = l;
        h_ = {core, fringe};
        l->PrimReserve(int(18 * segs + 9 * cuts), int(4 * n + 2 * cuts));
        first_ = l->_VtxWritePtr;
        base_ = l->_VtxCurrentIdx;
        count_ = 0;
        uv_ = l->_Data->TexUvWhitePixel;

        start_.resize(n);
        end_.resize(n);
        // Butt ends first: a joint next to one may move its inner corners.
        if (!closed) {
            start_[0] = butt(p[0], dir_[0]);
            end_[n - 1] = butt(p[n - 1], dir_[segs - 1]);
        }
        for (std::size_t i = joints_from; i < joints_to; ++i) {
            const std::size_t in = i == 0 ? segs - 1 : i - 1, out = i;
            join(p, i, in, out, !closed && in == 0, !closed && out == segs - 1);
        }
        for (std::size_t k = 0; k < segs; ++k) {
            const Across& a = start_[k];
            const Across& b = end_[k + 1 == n ? 0 : k + 1];
            for (int j = 0; j < 3; ++j) quad(a[j], a[j + 1], b[j + 1], b[j]);
        }
        IM_ASSERT(count_ == 4 * n + 2 * cuts);
    }

private:
    std::uint32_t vertex(V at, bool solid) {
        l_->PrimWriteVtx({at.x, at.y}, uv_, solid ? BLACK : 0);
        return count_++;
    }
    void move(std::uint32_t v, V to) { first_[v].pos = {to.x, to.y}; }
    void tri(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        l_->PrimWriteIdx(static_cast<ImDrawIdx>(base_ + a));
        l_->PrimWriteIdx(static_cast<ImDrawIdx>(base_ + b));
        l_->PrimWriteIdx(static_cast<ImDrawIdx>(base_ + c));
    }
    void quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        tri(a, b, c);
        tri(a, c, d);
    }

    Across butt(V at, V d) {
        const V nrm = perp(d);
        return {vertex(at + nrm * h_[1], false), vertex(at + nrm * h_[0], true),
                vertex(at - nrm * h_[0], true), vertex(at - nrm * h_[1], false)};
    }

    // Joint of segments `in` and `out` at point i. in_open / out_open: that
    // segment's other end is a butt end, which may give way to the joint.
    void join(const std::vector<V>& p, std::size_t i, std::size_t in, std::size_t out, bool in_open,
              bool out_open) {
        const V at = p[i];
        const V d0 = dir_[in], d1 = dir_[out];
        const V n0 = perp(d0), n1 = perp(d1);
        const float c = std::clamp(dot(d0, d1), -1.0f, 1.0f);
        const float cos_half = std::sqrt((1 + c) * 0.5f);
        const float sin_half = std::sqrt((1 - c) * 0.5f);
        // The path turns towards the inner side.
        const float inner = cross(d0, d1) > 0 ? 1.0f : -1.0f;
        const float outer = -inner;
        const float inv_cos = 1 / std::max(cos_half, 1e-6f);
        // From the point towards the outer corner; taken from the directions
        // when the turn is sharp, where the normals nearly cancel.
        const V tip = c < 0 ? (d0 - d1) * (0.5f / sin_half) : (n0 + n1) * (outer * 0.5f * inv_cos);
        const float tan_half = sin_half * inv_cos;
        const bool cut = cut_at(c);

        Across& e = end_[i];
        Across& s = start_[i];
        std::array<std::uint32_t, 2> a{}, b{};  // outer vertices, core and fringe
        for (int f = 0; f < 2; ++f) {
            const float h = h_[f];
            if (!cut) {
                a[f] = b[f] = vertex(at + tip * (h * inv_cos), f == 0);
            } else {
                // Where the two outer edges cross the cut, MITER_LIMIT core
                // half widths out (the fringe one pixel further).
                const float t = (MITER_LIMIT * h_[0] + (h - h_[0]) - h * cos_half) / sin_half;
                a[f] = vertex(at + n0 * (outer * h) + d0 * t, f == 0);
                b[f] = vertex(at + n1 * (outer * h) - d1 * t, f == 0);
            }
            e[static_cast<std::size_t>(slot(outer, f == 1))] = a[f];
            s[static_cast<std::size_t>(slot(outer, f == 1))] = b[f];

            const std::uint32_t v = vertex(
                inner_corner(p, i, in, out, in_open, out_open, h, inner, tip, inv_cos, tan_half, f == 1),
                f == 0);
            e[static_cast<std::size_t>(slot(inner, f == 1))] = v;
            s[static_cast<std::size_t>(slot(inner, f == 1))] = v;
        }
        if (cut) {
            const std::uint32_t ic = e[static_cast<std::size_t>(slot(inner, false))];
            tri(a[0], b[0], ic);
            quad(a[0], a[1], b[1], b[0]);
        }
    }

    // The inner corner at offset h: where the two inner edges meet, unless
    // that lies beyond one of the segments. Past a butt end, the corner moves
    // to where the other segment's edge crosses that end, and the end gives
    // way to it; elsewhere it is pulled in towards the point.
    V inner_corner(const std::vector<V>& p, std::size_t i, std::size_t in, std::size_t out,
                   bool in_open, bool out_open, float h, float inner, V tip, float inv_cos,
                   float tan_half, bool fringe) {
        const V at = p[i];
        const float back = h * tan_half;
        const float room_in = in_open ? len_[in] : len_[in] * 0.5f;
        const float room_out = out_open ? len_[out] : len_[out] * 0.5f;
        if (back <= room_in && back <= room_out) return at - tip * (h * inv_cos);

        // The segment that gives way: the one too short, or the shorter of two.
        const bool past_in = back > room_in, past_out = back > room_out;
        const bool give_in = past_in && (!past_out || len_[in] <= len_[out]);
        if (give_in ? in_open : out_open) {
            const std::size_t sg = give_in ? in : out, og = give_in ? out : in;
            const std::size_t end_point = give_in ? (i + p.size() - 1) % p.size() : (i + 1) % p.size();
            const V end = p[end_point];
            const V ds = dir_[sg], dob = dir_[og];
            const V ns = perp(ds);
            const float den = cross(ns, dob);
            if (std::fabs(den) > 1e-3f) {
                // The other segment's inner edge: q + dob * a; the butt end: end + ns * v.
                const V q = at + perp(dob) * (inner * h);
                const float v = std::clamp(cross(q - end, dob) / den, -h, h);
                const V x = end + ns * v;
                Across& cap = give_in ? start_[end_point] : end_[end_point];
                move(cap[static_cast<std::size_t>(slot(inner, fringe))], x);
                return x;
            }
        }
        const float k = std::min(room_in, room_out) / back;
        return at - tip * (h * inv_cos * k);
    }

    ImDrawList* l_ = nullptr;
    ImDrawVert* first_ = nullptr;
    unsigned base_ = 0;  // draw list index of the first vertex
    std::uint32_t count_ = 0;
    ImVec2 uv_;
    std::array<float, 2> h_{};  // half widths: core, fringe
    std::vector<V> dir_;
    std::vector<float> len_;
    std::vector<Across> start_, end_;  // per point: where the next segment starts, the last ends
};

// The callback data of the sections painters open and close: the same every
// frame, wherever the painter lives, so frames compare equal.
char SECTION_MARK = 0;

}  // namespace

ImGuiPainter::ImGuiPainter(ImDrawList* list, const FontSet& fonts, PremultipliedSection section,
                           GlyphSet* glyphs, DrawMarks* marks)
    : list_(list), fonts_(fonts), section_(section), glyphs_(glyphs), marks_(marks) {}

bool ImGuiPainter::reopen() {
    ImVector<ImDrawCmd>& cmds = list_->CmdBuffer;
    if (closed_at_vtx_ != list_->VtxBuffer.Size || cmds.Size < 2) return false;
    const ImDrawCmd& tail = cmds[cmds.Size - 1];
    const ImDrawCmd& close = cmds[cmds.Size - 2];
    const auto idx_end = static_cast<unsigned>(list_->IdxBuffer.Size);
    if (tail.ElemCount != 0 || tail.UserCallback != nullptr || tail.IdxOffset != idx_end)
        return false;
    if (close.UserCallback != ImDrawCallback_ResetRenderState || close.UserCallbackData != &SECTION_MARK ||
        close.IdxOffset != idx_end)
        return false;
    // Turn the closing callback back into an empty draw command, then merge
    // it into the previous one when that can simply continue.
    cmds.pop_back();
    ImDrawCmd& cmd = cmds.back();
    const ImDrawCmdHeader& h = list_->_CmdHeader;
    cmd.UserCallback = nullptr;
    cmd.UserCallbackData = nullptr;
    cmd.ClipRect = h.ClipRect;
    cmd.TextureId = h.TextureId;
    cmd.VtxOffset = h.VtxOffset;
    cmd.IdxOffset = idx_end;
    cmd.ElemCount = 0;
    if (cmds.Size > 1) {
        const ImDrawCmd& prev = cmds[cmds.Size - 2];
        if (prev.UserCallback == nullptr && same_header(prev, h) &&
            prev.IdxOffset + prev.ElemCount == idx_end)
            cmds.pop_back();
    }
    return true;
}

int ImGuiPainter::begin(std::uint64_t key) {
    if (marks_) {
        key_ = (Key(key) << list_state()).value();
        mark_from_ = unsigned(list_->IdxBuffer.Size);
        mark_vtx_from_ = unsigned(list_->VtxBuffer.Size);
    }
    if (!reopen()) list_->AddCallback(section_.open, &SECTION_MARK);
    saved_flags_ = list_->Flags;
    // The baked line texture is straight alpha; lines must be geometry here.
    list_->Flags &= ~ImDrawListFlags_AntiAliasedLinesUseTex;
    return list_->VtxBuffer.Size;
}

// The list's state that shapes follow from: its flags, clip and texture, and
// the tessellation and white texel of its shared data. Hashed again only
// when it changed, which is seldom from one shape to the next.
std::uint64_t ImGuiPainter::list_state() {
    static_assert(sizeof(ListState) == sizeof(ImVec4) + sizeof(ImTextureID) + 4 * 4 + sizeof(ImVec2),
                  "no padding in ListState");
    const ImDrawListSharedData& shared = *list_->_Data;
    const ListState now{list_->_CmdHeader.ClipRect, list_->_CmdHeader.TextureId, list_->Flags, list_->_FringeScale,
                        shared.CircleSegmentMaxError, shared.CurveTessellationTol, shared.TexUvWhitePixel};
    if (state_known_ && std::memcmp(&now, &state_, sizeof now) == 0) return state_key_;
    state_ = now;
    state_known_ = true;
    Key k(0x4C495354);
    k << Key::pair(now.clip.x, now.clip.y) << Key::pair(now.clip.z, now.clip.w)
      << static_cast<const void*>(now.texture) << (std::uint64_t(std::uint32_t(now.flags)) << 32 |
                                                   std::bit_cast<std::uint32_t>(now.fringe))
      << Key::pair(now.circle_error, now.tessellation) << Key::pair(now.white.x, now.white.y);
    state_key_ = k.value();
    return state_key_;
}

void ImGuiPainter::end(int first, gfx::Rgba c) {
    const ImU32 col = to_u32(c);
    for (int i = first; i < list_->VtxBuffer.Size; ++i) {
        ImU32& v = list_->VtxBuffer[i].col;
        v = (v & IM_COL32_A_MASK) != 0 ? col : 0;
    }
    close();
}

void ImGuiPainter::close() {
    list_->Flags = saved_flags_;
    // A list split into channels moves its indices when merged: no marks there.
    if (marks_ && list_->_Splitter._Count <= 1)
        marks_->add(list_, {mark_from_, unsigned(list_->IdxBuffer.Size), mark_vtx_from_,
                            unsigned(list_->VtxBuffer.Size), key_});
    list_->AddCallback(ImDrawCallback_ResetRenderState, &SECTION_MARK);
    closed_at_vtx_ = list_->VtxBuffer.Size;
}

void ImGuiPainter::fill_rect(gfx::Rect r, float radius, gfx::Rgba c) {
    if (!(r.x1 > r.x0 && r.y1 > r.y0)) return;
    int first = begin(shape_key(marks_, FILL_RECT, r, radius, c));
    if (radius <= 0) {
        list_->AddRectFilled({r.x0, r.y0}, {r.x1, r.y1}, BLACK);
    } else {
        path_rect(list_, {r.x0, r.y0}, {r.x1, r.y1}, radius);
        list_->PathFillConvex(BLACK);
    }
    end(first, c);
}

void ImGuiPainter::stroke_rect(gfx::Rect r, float radius, float width, gfx::StrokeSide side,
                               gfx::Rgba c) {
    if (!(width > 0) || !(r.x1 >= r.x0 && r.y1 >= r.y0)) return;
    // The stroke is centred on a path half its width in from (or out of) r,
    // with the corner radius moved by the same amount so the arcs stay concentric.
    float d = width * 0.5f;
    if (side == gfx::StrokeSide::Inside) {
        d = -std::min(d, std::min(r.width(), r.height()) * 0.5f);
        radius = std::max(radius + d, 0.0f);
    } else if (radius > 0) {
        radius += d;
    }
    int first = begin(shape_key(marks_, STROKE_RECT, r, radius, width, std::uint64_t(side), c));
    path_rect(list_, {r.x0 - d, r.y0 - d}, {r.x1 + d, r.y1 + d}, radius);
    list_->PathStroke(BLACK, ImDrawFlags_Closed, width);
    end(first, c);
}

void ImGuiPainter::fill_circle(gfx::Vec2 centre, float radius, gfx::Rgba c) {
    if (!(radius > 0)) return;
    int first = begin(shape_key(marks_, FILL_CIRCLE, centre, radius, c));
    list_->AddCircleFilled(to_im(centre), radius, BLACK);
    end(first, c);
}

void ImGuiPainter::fill_convex(std::span<const gfx::Vec2> points, gfx::Rgba c) {
    if (points.size() < 3) return;
    std::vector<ImVec2>& pts = scratch(points);
    // ImGui puts the anti-aliasing fringe outside only for clockwise points
    // (on screen, y down); take either winding.
    double area = 0;
    for (std::size_t i = 0, n = pts.size(); i < n; ++i) {
        const ImVec2& p = pts[i];
        const ImVec2& q = pts[(i + 1) % n];
        area += double(p.x) * q.y - double(q.x) * p.y;
    }
    if (area < 0) std::reverse(pts.begin(), pts.end());
    int first = begin(shape_key(marks_, FILL_CONVEX, points, c));
    list_->AddConvexPolyFilled(pts.data(), int(pts.size()), BLACK);
    end(first, c);
}

void ImGuiPainter::polyline(std::span<const gfx::Vec2> points, bool closed, float width,
                            gfx::Rgba c) {
    if (points.size() < 2 || !(width > 0)) return;
    const float fringe = list_->_FringeScale;
    if (!(width > fringe) || !(list_->Flags & ImDrawListFlags_AntiAliasedLines)) {
        // Hairlines have no core to join, and without anti-aliasing there is no fringe.
        std::vector<ImVec2>& pts = scratch(points);
        int first = begin(shape_key(marks_, POLYLINE, points, std::uint64_t(closed), width, c));
        list_->AddPolyline(pts.data(), int(pts.size()), BLACK, closed ? ImDrawFlags_Closed : 0,
                           width);
        end(first, c);
        return;
    }

    // Repeated points have no direction to join.
    static thread_local std::vector<V> path;
    path.clear();
    for (gfx::Vec2 q : points) {
        const V v{q.x, q.y};
        if (path.empty() || dot(v - path.back(), v - path.back()) > 1e-8f) path.push_back(v);
    }
    if (closed && path.size() > 1 && dot(path.front() - path.back(), path.front() - path.back()) <= 1e-8f)
        path.pop_back();
    if (path.size() < 2) return;
    if (path.size() == 2) closed = false;  // there and back again is one segment

    static thread_local StrokeBuilder stroke;
    const float core = (width - fringe) * 0.5f;
    int first = begin(shape_key(marks_, POLYLINE, points, std::uint64_t(closed), width, c));
    stroke.build(list_, path, closed, core, core + fringe);
    end(first, c);
}

void ImGuiPainter::line(gfx::Vec2 a, gfx::Vec2 b, float width, gfx::Rgba c) {
    if (!(width > 0)) return;
    int first = begin(shape_key(marks_, LINE, a, b, width, c));
    // AddLine moves both ends by half a point, onto pixel centres at 1x: the
    // panels' 1-point lines then fill one whole row or column.
    list_->AddLine(to_im(a), to_im(b), BLACK, width);
    end(first, c);
}

void ImGuiPainter::gradient_rect(gfx::Rect r, gfx::Rgba tl, gfx::Rgba tr, gfx::Rgba br,
                                 gfx::Rgba bl) {
    if (!(r.x1 > r.x0 && r.y1 > r.y0)) return;
    begin(shape_key(marks_, GRADIENT, r, tl, tr, br, bl));
    // Written directly: the corner colours may have alpha 0.
    const ImVec2 uv = list_->_Data->TexUvWhitePixel;
    // Reserve first: crossing 64K vertices starts a new vertex offset and
    // resets the current index.
    list_->PrimReserve(6, 4);
    const auto idx = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
    list_->PrimWriteIdx(idx);
    list_->PrimWriteIdx(ImDrawIdx(idx + 1));
    list_->PrimWriteIdx(ImDrawIdx(idx + 2));
    list_->PrimWriteIdx(idx);
    list_->PrimWriteIdx(ImDrawIdx(idx + 2));
    list_->PrimWriteIdx(ImDrawIdx(idx + 3));
    list_->PrimWriteVtx({r.x0, r.y0}, uv, to_u32(tl));
    list_->PrimWriteVtx({r.x1, r.y0}, uv, to_u32(tr));
    list_->PrimWriteVtx({r.x1, r.y1}, uv, to_u32(br));
    list_->PrimWriteVtx({r.x0, r.y1}, uv, to_u32(bl));
    close();
}

void ImGuiPainter::image(gfx::TextureId tex, gfx::Rect r, gfx::Vec2 uv0, gfx::Vec2 uv1,
                         gfx::Rgba tint) {
    if (!(r.x1 > r.x0 && r.y1 > r.y0)) return;
    begin(shape_key(marks_, IMAGE, reinterpret_cast<const void*>(tex), r, uv0, uv1, tint));
    auto id = reinterpret_cast<ImTextureID>(tex);
    list_->PushTextureID(id);
    list_->PrimReserve(6, 4);
    list_->PrimRectUV({r.x0, r.y0}, {r.x1, r.y1}, to_im(uv0), to_im(uv1), to_u32(tint));
    list_->PopTextureID();
    close();
}

ImFont* ImGuiPainter::text_font(gfx::Font font, float size, std::string_view utf8) const {
    if (font == gfx::Font::Monospace && digits_only(utf8)) return fonts_.closest_digits(size);
    return fonts_.closest(font, size);
}

gfx::Vec2 ImGuiPainter::text_origin(gfx::Vec2 pos, gfx::TextAnchor anchor, ImFont* font,
                                    float size, std::string_view utf8) const {
    ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, utf8.data(), utf8.data() + utf8.size());
    float x = anchor == gfx::TextAnchor::Centre ? pos.x - extent.x * 0.5f : pos.x;
    return {x, pos.y - extent.y * 0.5f};
}

void ImGuiPainter::text(gfx::Vec2 pos, gfx::TextAnchor anchor, gfx::Font font, float size,
                        gfx::Rgba c, std::string_view utf8) {
    if (utf8.empty() || !(size > 0)) return;
    if (glyphs_) glyphs_->want(utf8);
    ImFont* f = text_font(font, size, utf8);
    gfx::Vec2 origin = text_origin(pos, anchor, f, size, utf8);
    // Draw from the premultiplied copy of the atlas; AddText insists that the
    // atlas's own id is the current texture, so swap it for the call.
    ImFontAtlas* atlas = f->ContainerAtlas;
    const ImTextureID straight = atlas->TexID;
    const ImTextureID premultiplied = section_.font_texture ? section_.font_texture : straight;
    int first = begin(shape_key(marks_, TEXT, static_cast<const void*>(f), static_cast<const void*>(premultiplied),
                                size, origin, c, utf8));
    atlas->TexID = premultiplied;
    list_->PushTextureID(premultiplied);
    list_->AddText(f, size, to_im(origin), BLACK, utf8.data(), utf8.data() + utf8.size());
    list_->PopTextureID();
    atlas->TexID = straight;
    end(first, c);
}

void ImGuiPainter::push_clip(gfx::Rect r) {
    list_->PushClipRect({r.x0, r.y0}, {r.x1, r.y1}, true);
}

void ImGuiPainter::pop_clip() { list_->PopClipRect(); }

gfx::Rect ImGuiPainter::clip() const {
    const ImVec4& c = list_->_CmdHeader.ClipRect;
    return {c.x, c.y, c.z, c.w};
}

}  // namespace hr::shell
