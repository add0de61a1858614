/*
 * Draws the gfx::Painter shapes, images and texts into an ImGui draw list, inside sections that a
 * render callback opens and a reset-render-state callback closes. Each call opens a section in
 * begin, adds ImGui geometry, and closes it. Shapes and text are drawn opaque black and then
 * recoloured vertex by vertex in end, while gradients and images write their own colours and only
 * close. When nothing was drawn since the last close, reopen removes that close, so consecutive
 * calls share one section and can merge into one draw command.
 */
#include "shell/imgui_painter.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <vector>

#include "shell/fonts.h"

namespace hr::shell {
namespace {

// Opaque so that ImGui draws the shape at all, and so that its fringe vertices, which get alpha 0,
// can be told apart from the inner ones in end.
constexpr ImU32 BLACK = IM_COL32(0, 0, 0, 255);

ImU32 to_u32(gfx::Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }
ImVec2 to_im(gfx::Vec2 v) { return {v.x, v.y}; }

// Rounded rectangle path with the radius clamped to the shorter half side.
// Kept a hair below the half side so neighbouring arcs never share a point,
// which would give the anti-aliasing a zero-length edge.
void path_rect(ImDrawList* l, ImVec2 a, ImVec2 b, float radius) {
    // With a 10 by 4 rectangle and radius 5, half is 2 and r becomes 1.99. A radius of 0, or a
    // short side of 0.02 or less, gives the plain corners below.
    float half = std::min(b.x - a.x, b.y - a.y) * 0.5f;
    float r = std::min(radius, half - 0.01f);
    if (r <= 0) {
        l->PathLineTo(a);
        l->PathLineTo({b.x, a.y});
        l->PathLineTo(b);
        l->PathLineTo({a.x, b.y});
        return;
    }
    // Arcs are in twelfths of a turn, with 0 at the right and 3 at the bottom as y grows down, so
    // the corners run top left, top right, bottom right, bottom left: clockwise on screen.
    l->PathArcToFast({a.x + r, a.y + r}, r, 6, 9);
    l->PathArcToFast({b.x - r, a.y + r}, r, 9, 12);
    l->PathArcToFast({b.x - r, b.y - r}, r, 0, 3);
    l->PathArcToFast({a.x + r, b.y - r}, r, 3, 6);
}

// A command that matches the list's current header and ends where the indices end can take the
// next triangles without a new command.
bool same_header(const ImDrawCmd& cmd, const ImDrawCmdHeader& h) {
    return cmd.ClipRect.x == h.ClipRect.x && cmd.ClipRect.y == h.ClipRect.y &&
           cmd.ClipRect.z == h.ClipRect.z && cmd.ClipRect.w == h.ClipRect.w &&
           cmd.TextureId == h.TextureId && cmd.VtxOffset == h.VtxOffset;
}

bool digits_only(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// One buffer per thread, refilled on each call: the returned reference holds only until the next
// call on the same thread.
std::vector<ImVec2>& scratch(std::span<const gfx::Vec2> points) {
    static thread_local std::vector<ImVec2> buf;
    buf.clear();
    for (gfx::Vec2 p : points) buf.push_back(to_im(p));
    return buf;
}

}  // namespace

ImGuiPainter::ImGuiPainter(ImDrawList* list, const FontSet& fonts, PremultipliedSection section)
    : list_(list), fonts_(fonts), section_(section) {}

bool ImGuiPainter::reopen() {
    ImVector<ImDrawCmd>& cmds = list_->CmdBuffer;
    // Reopening is possible only when no vertex was added since this painter's close, and its
    // callback is still the last but one command, followed by the empty command that AddCallback
    // leaves.
    if (closed_at_vtx_ != list_->VtxBuffer.Size || cmds.Size < 2) return false;
    const ImDrawCmd& tail = cmds[cmds.Size - 1];
    const ImDrawCmd& close = cmds[cmds.Size - 2];
    const auto idx_end = static_cast<unsigned>(list_->IdxBuffer.Size);
    if (tail.ElemCount != 0 || tail.UserCallback != nullptr || tail.IdxOffset != idx_end)
        return false;
    if (close.UserCallback != ImDrawCallback_ResetRenderState || close.UserCallbackData != this ||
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
    // Merging drops the command just rebuilt, so the next triangles extend the previous command as
    // if the section had never closed.
    if (cmds.Size > 1) {
        const ImDrawCmd& prev = cmds[cmds.Size - 2];
        if (prev.UserCallback == nullptr && same_header(prev, h) &&
            prev.IdxOffset + prev.ElemCount == idx_end)
            cmds.pop_back();
    }
    return true;
}

// Returns the first vertex this call will add, for end to recolour from.
int ImGuiPainter::begin() {
    if (!reopen()) list_->AddCallback(section_.open, this);
    saved_flags_ = list_->Flags;
    // The baked line texture is straight alpha; lines must be geometry here.
    list_->Flags &= ~ImDrawListFlags_AntiAliasedLinesUseTex;
    return list_->VtxBuffer.Size;
}

void ImGuiPainter::end(int first, gfx::Rgba c) {
    const ImU32 col = to_u32(c);
    // Inner vertices get c as given; fringe vertices, which have alpha 0 in black, become 0 in
    // every channel.
    for (int i = first; i < list_->VtxBuffer.Size; ++i) {
        ImU32& v = list_->VtxBuffer[i].col;
        v = (v & IM_COL32_A_MASK) != 0 ? col : 0;
    }
    close();
}

void ImGuiPainter::close() {
    list_->Flags = saved_flags_;
    // The close callback carries this painter as its data, and reopen checks both to know the
    // command is its own.
    list_->AddCallback(ImDrawCallback_ResetRenderState, this);
    // Recorded so that reopen can tell whether anything was drawn after the close.
    closed_at_vtx_ = list_->VtxBuffer.Size;
}

void ImGuiPainter::fill_rect(gfx::Rect r, float radius, gfx::Rgba c) {
    // Empty or inverted rectangles draw nothing; the negated test also rejects NaN sides.
    if (!(r.x1 > r.x0 && r.y1 > r.y0)) return;
    int first = begin();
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
    // For a 20 by 10 rectangle with width 4 and radius 6 inside, d is -2, the path is inset by 2
    // and the radius becomes 4. A width of 30 caps d at -5, which collapses the path onto the
    // middle line.
    if (side == gfx::StrokeSide::Inside) {
        d = -std::min(d, std::min(r.width(), r.height()) * 0.5f);
        radius = std::max(radius + d, 0.0f);
    } else if (radius > 0) {
        radius += d;
    }
    int first = begin();
    path_rect(list_, {r.x0 - d, r.y0 - d}, {r.x1 + d, r.y1 + d}, radius);
    list_->PathStroke(BLACK, ImDrawFlags_Closed, width);
    end(first, c);
}

void ImGuiPainter::fill_circle(gfx::Vec2 centre, float radius, gfx::Rgba c) {
    if (!(radius > 0)) return;
    int first = begin();
    list_->AddCircleFilled(to_im(centre), radius, BLACK);
    end(first, c);
}

void ImGuiPainter::fill_convex(std::span<const gfx::Vec2> points, gfx::Rgba c) {
    if (points.size() < 3) return;
    std::vector<ImVec2>& pts = scratch(points);
    // ImGui puts the anti-aliasing fringe outside only for clockwise points
    // (on screen, y down); take either winding.
    double area = 0;
    // Twice the signed area by the shoelace sum, in double. It is positive for clockwise points on
    // screen: (0,0), (1,0), (1,1) give 1.
    for (std::size_t i = 0, n = pts.size(); i < n; ++i) {
        const ImVec2& p = pts[i];
        const ImVec2& q = pts[(i + 1) % n];
        area += double(p.x) * q.y - double(q.x) * p.y;
    }
    if (area < 0) std::reverse(pts.begin(), pts.end());
    int first = begin();
    list_->AddConvexPolyFilled(pts.data(), int(pts.size()), BLACK);
    end(first, c);
}

void ImGuiPainter::polyline(std::span<const gfx::Vec2> points, bool closed, float width,
                            gfx::Rgba c) {
    if (points.size() < 2 || !(width > 0)) return;
    std::vector<ImVec2>& pts = scratch(points);
    int first = begin();
    list_->AddPolyline(pts.data(), int(pts.size()), BLACK, closed ? ImDrawFlags_Closed : 0, width);
    end(first, c);
}

void ImGuiPainter::line(gfx::Vec2 a, gfx::Vec2 b, float width, gfx::Rgba c) {
    if (!(width > 0)) return;
    int first = begin();
    list_->AddLine(to_im(a), to_im(b), BLACK, width);
    end(first, c);
}

void ImGuiPainter::gradient_rect(gfx::Rect r, gfx::Rgba tl, gfx::Rgba tr, gfx::Rgba br,
                                 gfx::Rgba bl) {
    if (!(r.x1 > r.x0 && r.y1 > r.y0)) return;
    // The first vertex is not needed because nothing here is recoloured; close still restores the
    // flags and ends the section.
    begin();
    // Written directly: the corner colours may have alpha 0.
    const ImVec2 uv = list_->_Data->TexUvWhitePixel;
    // The index is relative to the current command's vertex offset, and the four vertices form
    // triangles 0-1-2 and 0-2-3.
    const auto idx = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
    list_->PrimReserve(6, 4);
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
    begin();
    // The gfx::TextureId is handed to ImGui unchanged as its texture id; pushing it gives the quad
    // a draw command of its own.
    auto id = reinterpret_cast<ImTextureID>(tex);
    list_->PushTextureID(id);
    list_->PrimReserve(6, 4);
    // The tint is the vertex colour, written as given and not recoloured.
    list_->PrimRectUV({r.x0, r.y0}, {r.x1, r.y1}, to_im(uv0), to_im(uv1), to_u32(tint));
    list_->PopTextureID();
    close();
}

ImFont* ImGuiPainter::text_font(gfx::Font font, float size, std::string_view utf8) const {
    // A non-empty, all-digit monospace string such as "440" uses the digit fonts baked at whole
    // sizes, while "4.40" falls back to the monospace sizes.
    if (font == gfx::Font::Monospace && digits_only(utf8)) return fonts_.closest_digits(size);
    return fonts_.closest(font, size);
}

gfx::Vec2 ImGuiPainter::text_origin(gfx::Vec2 pos, gfx::TextAnchor anchor, ImFont* font,
                                    float size, std::string_view utf8) const {
    // This is the string's whole extent at that size, with no wrapping. The text is centred
    // vertically on pos, so an extent of 40 by 14 with a centred anchor at (100, 50) gives origin
    // (80, 43).
    ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, utf8.data(), utf8.data() + utf8.size());
    float x = anchor == gfx::TextAnchor::Centre ? pos.x - extent.x * 0.5f : pos.x;
    return {x, pos.y - extent.y * 0.5f};
}

void ImGuiPainter::text(gfx::Vec2 pos, gfx::TextAnchor anchor, gfx::Font font, float size,
                        gfx::Rgba c, std::string_view utf8) {
    if (utf8.empty() || !(size > 0)) return;
    ImFont* f = text_font(font, size, utf8);
    gfx::Vec2 origin = text_origin(pos, anchor, f, size, utf8);
    int first = begin();
    // Draw from the premultiplied copy of the atlas; AddText insists that the
    // atlas's own id is the current texture, so swap it for the call.
    ImFontAtlas* atlas = f->ContainerAtlas;
    const ImTextureID straight = atlas->TexID;
    // Without a premultiplied copy, the atlas's own texture is used.
    const ImTextureID premultiplied = section_.font_texture ? section_.font_texture : straight;
    atlas->TexID = premultiplied;
    list_->PushTextureID(premultiplied);
    list_->AddText(f, size, to_im(origin), BLACK, utf8.data(), utf8.data() + utf8.size());
    list_->PopTextureID();
    // Restored so that widget texts drawn after this still find the atlas's own texture.
    atlas->TexID = straight;
    end(first, c);
}

void ImGuiPainter::push_clip(gfx::Rect r) {
    // Intersected with the current clip, so a pushed clip never reaches outside the one it is
    // pushed onto.
    list_->PushClipRect({r.x0, r.y0}, {r.x1, r.y1}, true);
}

void ImGuiPainter::pop_clip() { list_->PopClipRect(); }

gfx::Rect ImGuiPainter::clip() const {
    // The header's clip follows push_clip and pop_clip, so this is the clip the next call draws
    // under.
    const ImVec4& c = list_->_CmdHeader.ClipRect;
    return {c.x, c.y, c.z, c.w};
}

}  // namespace hr::shell
