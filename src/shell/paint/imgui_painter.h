#pragma once
// gfx::Painter onto an ImGui draw list with premultiplied colours.
//
// ImDrawList skips shapes whose colour has alpha 0 and fades its anti-aliased
// fringes with straight alpha. So every shape goes into a premultiplied blend
// section: a renderer callback switches the blend to (ONE, ONE_MINUS_SRC_ALPHA),
// the shape is drawn in opaque black, and its new vertices are then recoloured
// (alpha > 0 gets the colour, fringe vertices become 0). The section is closed
// with ImDrawCallback_ResetRenderState in the same channel; consecutive shapes
// share one section as long as nothing else was drawn in between.
#include <imgui.h>

#include <cstdint>

#include "gfx/painter.h"

namespace hr::shell {

class DrawMarks;
class FontSet;
class GlyphSet;

// What the renderer supplies for premultiplied drawing.
struct PremultipliedSection {
    // Sets premultiplied blending; must not be null.
    ImDrawCallback open = nullptr;
    // The font atlas as premultiplied texels (see premultiplied_atlas).
    ImTextureID font_texture = nullptr;
};

class ImGuiPainter final : public gfx::Painter {
public:
    // Texts note their characters in glyphs, when given, for the next bake.
    // Each call marks its triangles in marks, when given, with a key of
    // everything they follow from.
    ImGuiPainter(ImDrawList* list, const FontSet& fonts, PremultipliedSection section,
                 GlyphSet* glyphs = nullptr, DrawMarks* marks = nullptr);

    void fill_rect(gfx::Rect r, float radius, gfx::Rgba c) override;
    void stroke_rect(gfx::Rect r, float radius, float width, gfx::StrokeSide side,
                     gfx::Rgba c) override;
    void fill_circle(gfx::Vec2 centre, float radius, gfx::Rgba c) override;
    void fill_convex(std::span<const gfx::Vec2> points, gfx::Rgba c) override;
    void polyline(std::span<const gfx::Vec2> points, bool closed, float width,
                  gfx::Rgba c) override;
    // ImGui's AddLine: the stroke runs through pixel centres, so a 1-point
    // line at y = 10 covers the pixel row from 10 to 11.
    void line(gfx::Vec2 a, gfx::Vec2 b, float width, gfx::Rgba c) override;
    void gradient_rect(gfx::Rect r, gfx::Rgba tl, gfx::Rgba tr, gfx::Rgba br,
                       gfx::Rgba bl) override;
    void image(gfx::TextureId tex, gfx::Rect r, gfx::Vec2 uv0, gfx::Vec2 uv1,
               gfx::Rgba tint) override;
    void text(gfx::Vec2 pos, gfx::TextAnchor anchor, gfx::Font font, float size, gfx::Rgba c,
              std::string_view utf8) override;

    void push_clip(gfx::Rect r) override;
    void pop_clip() override;
    gfx::Rect clip() const override;

    // The font and the top-left corner text() uses for these arguments.
    ImFont* text_font(gfx::Font font, float size, std::string_view utf8) const;
    gfx::Vec2 text_origin(gfx::Vec2 pos, gfx::TextAnchor anchor, ImFont* font, float size,
                          std::string_view utf8) const;

private:
    // Opens (or continues) the section for a shape whose arguments hash to
    // key; returns the first vertex of the shape.
    int begin(std::uint64_t key);
    // Recolours the vertices from first on and closes the section.
    void end(int first, gfx::Rgba c);
    void close();
    bool reopen();
    std::uint64_t list_state();

    ImDrawList* list_;
    const FontSet& fonts_;
    PremultipliedSection section_;
    GlyphSet* glyphs_ = nullptr;
    DrawMarks* marks_ = nullptr;
    std::uint64_t key_ = 0;  // of the shape being drawn, with the list's state
    unsigned mark_from_ = 0, mark_vtx_from_ = 0;  // its first index and vertex
    // The list's state as last hashed (no padding: compared as bytes).
    struct ListState {
        ImVec4 clip;
        ImTextureID texture;
        int flags;
        float fringe, circle_error, tessellation;
        ImVec2 white;
    };
    ListState state_{};
    std::uint64_t state_key_ = 0;
    bool state_known_ = false;
    int closed_at_vtx_ = -1;  // vertex count when this painter last closed a section
    ImDrawListFlags saved_flags_ = 0;
};

}  // namespace hr::shell
