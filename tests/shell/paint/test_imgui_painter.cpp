// The ImGui painter on a headless context: what lands in the draw list.
#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <vector>

#include "shell/paint/headless_host.h"
#include "shell/paint/imgui_painter.h"

namespace hr::shell {
namespace {

using gfx::Rgba;
using gfx::Vec2;

// A colour with red but zero alpha: the painter must still emit it as given rather than treat it
// as invisible, which the first test checks shape by shape.
constexpr Rgba HALO{51, 0, 0, 0};
constexpr Rgba GLASS{135, 135, 135, 62};

// Starts inverted so the first vertex sets every edge; if no vertex is visited the result stays
// inverted, with x0 greater than x1.
struct Bounds {
    float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
};

// Each test runs inside one frame and one undecorated 400 by 300 window, drawing through a painter
// on that window's draw list; SetUp and TearDown open and close these in mirrored order.
class PainterTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.begin_frame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({400, 300});
        ImGui::Begin("canvas", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        list = ImGui::GetWindowDrawList();
        // Clip to a known rectangle instead of the window's padded one.
        list->PushClipRect({0, 0}, {1000, 1000}, false);
        // The painter is made only after the clip rectangle is pushed, so everything it draws sits
        // inside that 1000 by 1000 clip.
        painter = host.painter(list);
    }
    void TearDown() override {
        // The painter is released before the clip rectangle and window it draws into are popped
        // and ended.
        painter.reset();
        list->PopClipRect();
        ImGui::End();
        host.end_frame();
    }

    // Tests read this before a call and pass it to the helpers below, so they look only at the
    // vertices that call added.
    int vertices() const { return list->VtxBuffer.Size; }
    std::vector<ImU32> colours_from(int first) const {
        std::vector<ImU32> out;
        for (int i = first; i < list->VtxBuffer.Size; ++i) out.push_back(list->VtxBuffer[i].col);
        return out;
    }
    // With visible_only, vertices of colour 0 (the transparent anti-aliasing fringe) are skipped,
    // leaving the core: a convex square from 10 to 50 spans 9.5 to 50.5 in all but 10.5 to 49.5
    // visible.
    Bounds bounds_from(int first, bool visible_only = false) const {
        Bounds b;
        for (int i = first; i < list->VtxBuffer.Size; ++i) {
            const ImDrawVert& v = list->VtxBuffer[i];
            if (visible_only && v.col == 0) continue;
            b.x0 = std::min(b.x0, v.pos.x);
            b.y0 = std::min(b.y0, v.pos.y);
            b.x1 = std::max(b.x1, v.pos.x);
            b.y1 = std::max(b.y1, v.pos.y);
        }
        return b;
    }
    // Commands from `first` on, as 'O' (section opened), 'C' (closed), 'D' (draw
    // with elements); empty commands are left out.
    std::string commands_from(int first) const {
        // A section drawing three shapes and then closing reads "ODC": one open callback, one draw
        // command holding all the elements, one close.
        std::string s;
        for (int i = first; i < list->CmdBuffer.Size; ++i) {
            const ImDrawCmd& c = list->CmdBuffer[i];
            if (c.UserCallback == ImDrawCallback_ResetRenderState) s += 'C';
            else if (c.UserCallback) s += 'O';
            else if (c.ElemCount) s += 'D';
        }
        return s;
    }
    // Each shape's vertices are either the colour or fully transparent, and at
    // least one has the colour.
    static void expect_only(const std::vector<ImU32>& cols, Rgba c) {
        // Fringe vertices carry 0, so only the exact wanted colour or all zeros passes; at least
        // one vertex must have the colour.
        const ImU32 want = IM_COL32(c.r, c.g, c.b, c.a);
        ASSERT_FALSE(cols.empty());
        EXPECT_TRUE(std::all_of(cols.begin(), cols.end(), [&](ImU32 v) { return v == want || v == 0; }));
        EXPECT_TRUE(std::any_of(cols.begin(), cols.end(), [&](ImU32 v) { return v == want; }));
    }

    // The host supplies the frame, the font set and the painters for the tests.
    HeadlessHost host;
    ImDrawList* list = nullptr;
    std::unique_ptr<gfx::Painter> painter;
};

// Every shape kind is drawn in three colours, one with zero alpha, one translucent and one opaque,
// and none may change the colour it was given.
TEST_F(PainterTest, EveryShapeKeepsItsPremultipliedColourEvenAtAlphaZero) {
    const Vec2 tri[] = {{10, 10}, {40, 10}, {25, 40}};
    const Vec2 path[] = {{10, 50}, {60, 70}, {90, 50}};
    struct Case {
        const char* name;
        std::function<void(gfx::Painter&, Rgba)> draw;
    } cases[] = {
        {"rect", [](gfx::Painter& p, Rgba c) { p.fill_rect({10, 10, 50, 30}, 0, c); }},
        {"rounded rect", [](gfx::Painter& p, Rgba c) { p.fill_rect({10, 10, 50, 30}, 4, c); }},
        {"stroke inside",
         [](gfx::Painter& p, Rgba c) { p.stroke_rect({10, 10, 50, 30}, 4, 1, gfx::StrokeSide::Inside, c); }},
        {"stroke outside",
         [](gfx::Painter& p, Rgba c) { p.stroke_rect({10, 10, 50, 30}, 0, 2, gfx::StrokeSide::Outside, c); }},
        {"circle", [](gfx::Painter& p, Rgba c) { p.fill_circle({30, 30}, 6, c); }},
        {"convex", [&](gfx::Painter& p, Rgba c) { p.fill_convex(tri, c); }},
        {"polyline", [&](gfx::Painter& p, Rgba c) { p.polyline(path, false, 2.5f, c); }},
        {"closed polyline", [&](gfx::Painter& p, Rgba c) { p.polyline(path, true, 1, c); }},
        {"line", [](gfx::Painter& p, Rgba c) { p.line({0, 5}, {100, 5}, 1.5f, c); }},
        {"text", [](gfx::Painter& p, Rgba c) {
             p.text({10, 10}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 12, c, "SYNC");
         }},
    };
    for (const Case& k : cases) {
        for (Rgba c : {HALO, GLASS, gfx::opaque(240, 241, 242)}) {
            // The trace is set inside the colour loop so a failure names the shape.
            SCOPED_TRACE(k.name);
            int first = vertices();
            k.draw(*painter, c);
            expect_only(colours_from(first), c);
        }
    }
}

TEST_F(PainterTest, ConsecutiveShapesShareOneSectionClosedInTheSameChannel) {
    // Starts at the last existing command, since the first callback or draw may reuse the list's
    // current, still empty command.
    int first = list->CmdBuffer.Size - 1;
    painter->fill_rect({0, 0, 10, 10}, 0, HALO);
    painter->fill_circle({5, 5}, 3, GLASS);
    painter->line({0, 0}, {10, 10}, 1, GLASS);
    // Three shapes of different colours and kinds share one section and one draw command.
    EXPECT_EQ(commands_from(first), "ODC");

    // Anything else drawn on the list in between ends the section: the widget
    // must not be drawn with premultiplied blending.
    ImGui::Button("widget");
    painter->fill_rect({0, 0, 10, 10}, 0, HALO);
    // The button adds its own draw between the close and the next open, giving a second, separate
    // section.
    EXPECT_EQ(commands_from(first), "ODCDODC");
}

// Frames are compared command by command to find what changed: the sections
// must look the same whichever painter, at whatever address, drew them.
TEST_F(PainterTest, SectionsCarryTheSameCallbackDataFromEveryPainter) {
    // Starts at the current command for the same reason as in the test above.
    const int first = list->CmdBuffer.Size - 1;
    painter->fill_rect({0, 0, 10, 10}, 0, HALO);
    ImGui::Button("widget");
    // A second painter, at another address, on the same list.
    auto other = host.painter(list);
    other->fill_rect({0, 0, 10, 10}, 0, HALO);
    std::vector<void*> data;
    for (int i = first; i < list->CmdBuffer.Size; ++i)
        if (list->CmdBuffer[i].UserCallback) data.push_back(list->CmdBuffer[i].UserCallbackData);
    // Four callbacks: each painter's section has an open and a close.
    ASSERT_EQ(data.size(), 4u);  // open and close, twice
    for (void* d : data) EXPECT_EQ(d, data[0]);
}

// Changing the clip between shapes splits the draws into separate commands but opens no new
// section, so the sequence is one O, three D and one C.
TEST_F(PainterTest, ClipChangesBetweenShapesStayInsideOneSection) {
    int first = list->CmdBuffer.Size - 1;
    painter->fill_rect({0, 0, 10, 10}, 0, HALO);
    {
        gfx::ClipScope clip(*painter, {2, 2, 8, 8});
        painter->fill_rect({0, 0, 10, 10}, 0, HALO);
    }
    painter->fill_rect({0, 0, 10, 10}, 0, HALO);
    EXPECT_EQ(commands_from(first), "ODDDC");
    // The middle draw carries the clip, the last one the window's again.
    std::vector<ImVec4> clips;
    for (int i = first; i < list->CmdBuffer.Size; ++i)
        if (!list->CmdBuffer[i].UserCallback && list->CmdBuffer[i].ElemCount) clips.push_back(list->CmdBuffer[i].ClipRect);
    ASSERT_EQ(clips.size(), 3u);
    // ImGui's clip rectangle holds min x, min y, max x, max y, so x is the clip's left edge 2 and
    // w its bottom edge 8.
    EXPECT_EQ(clips[1].x, 2);
    EXPECT_EQ(clips[1].w, 8);
    // After the scope ends, the third draw's right edge matches the first's: the earlier clip is
    // back.
    EXPECT_EQ(clips[2].z, clips[0].z);
}

// Pushed clips intersect: {50,60,200,200} with {10,100,120,300} leaves {50,100,120,200}, and each
// pop brings back the one before.
TEST_F(PainterTest, ClipsNestByIntersection) {
    const gfx::Rect outer = painter->clip();
    painter->push_clip({50, 60, 200, 200});
    painter->push_clip({10, 100, 120, 300});
    EXPECT_EQ(painter->clip(), (gfx::Rect{50, 100, 120, 200}));
    painter->pop_clip();
    EXPECT_EQ(painter->clip(), (gfx::Rect{50, 60, 200, 200}));
    painter->pop_clip();
    EXPECT_EQ(painter->clip(), outer);
}

TEST_F(PainterTest, LinesAreGeometryInsideTheSectionAndTheListFlagsComeBack) {
    // Texture-based line drawing is switched on to check the painter does not use it: every line
    // vertex must sample the atlas's white pixel, and the flags must read the same after drawing.
    list->Flags |= ImDrawListFlags_AntiAliasedLinesUseTex;
    const ImDrawListFlags before = list->Flags;
    const ImVec2 white = list->_Data->TexUvWhitePixel;
    int first = vertices();
    painter->line({10, 10}, {90, 10}, 2, GLASS);
    const Vec2 path[] = {{10, 20}, {50, 40}, {90, 20}};
    painter->polyline(path, false, 3, GLASS);
    for (int i = first; i < vertices(); ++i) {
        EXPECT_EQ(list->VtxBuffer[i].uv.x, white.x);
        EXPECT_EQ(list->VtxBuffer[i].uv.y, white.y);
    }
    EXPECT_EQ(list->Flags, before);
}

// The same square given clockwise and anticlockwise must put its fringe outside the edges both
// times.
TEST_F(PainterTest, ConvexFringeLiesOutsideWhicheverWayThePointsRun) {
    const Vec2 cw[] = {{10, 10}, {50, 10}, {50, 50}, {10, 50}};
    const Vec2 ccw[] = {{10, 10}, {10, 50}, {50, 50}, {50, 10}};
    for (auto pts : {std::span<const Vec2>(cw), std::span<const Vec2>(ccw)}) {
        int first = vertices();
        painter->fill_convex(pts, GLASS);
        Bounds solid = bounds_from(first, true);
        Bounds all = bounds_from(first);
        // The opaque core reaches the polygon's edges less half a pixel, the
        // fringe half a pixel beyond them.
        EXPECT_NEAR(all.x0, 9.5f, 0.01f);
        EXPECT_NEAR(all.y1, 50.5f, 0.01f);
        EXPECT_NEAR(solid.x0, 10.5f, 0.01f);
        EXPECT_NEAR(solid.y1, 49.5f, 0.01f);
    }
}

// A width 4 stroke on the rectangle from 100 to 160 by 100 to 140: inside, the visible part starts
// at 100 plus half a pixel of fringe; outside, at 100 minus 4 plus 0.5, giving 96.5, and ends at
// 140 plus 4 minus 0.5, giving 143.5.
TEST_F(PainterTest, RectangleStrokesLieInsideOrOutside) {
    const gfx::Rect r{100, 100, 160, 140};
    int first = vertices();
    painter->stroke_rect(r, 0, 4, gfx::StrokeSide::Inside, GLASS);
    Bounds in = bounds_from(first, true);
    EXPECT_NEAR(in.x0, 100.5f, 0.3f);  // fringe taken off
    EXPECT_NEAR(in.y1, 139.5f, 0.3f);
    first = vertices();
    painter->stroke_rect(r, 0, 4, gfx::StrokeSide::Outside, GLASS);
    Bounds out = bounds_from(first, true);
    EXPECT_NEAR(out.x0, 96.5f, 0.3f);
    EXPECT_NEAR(out.y1, 143.5f, 0.3f);
}

// Gradient corners come out in the given order with no conversion, the all-zero colour included;
// the image keeps its zero-alpha tint, its UV maximum and its texture.
TEST_F(PainterTest, GradientAndImageKeepTheirColoursAsGiven) {
    int first = vertices();
    painter->gradient_rect({0, 0, 10, 20}, HALO, GLASS, gfx::opaque(1, 2, 3), Rgba{});
    std::vector<ImU32> cols = colours_from(first);
    EXPECT_EQ(cols, (std::vector<ImU32>{IM_COL32(51, 0, 0, 0), IM_COL32(135, 135, 135, 62),
                                        IM_COL32(1, 2, 3, 255), 0}));

    first = vertices();
    painter->image(77, {0, 0, 512, 130}, {0, 0}, {1, 0.5f}, Rgba{7, 7, 7, 0});
    cols = colours_from(first);
    ASSERT_EQ(cols.size(), 4u);
    EXPECT_TRUE(std::all_of(cols.begin(), cols.end(), [](ImU32 c) { return c == IM_COL32(7, 7, 7, 0); }));
    EXPECT_EQ(list->VtxBuffer[first + 2].uv.y, 0.5f);
    bool drawn_with_texture = false;
    for (int i = 0; i < list->CmdBuffer.Size; ++i)
        drawn_with_texture |= list->CmdBuffer[i].ElemCount && list->CmdBuffer[i].TextureId == reinterpret_cast<ImTextureID>(77);
    EXPECT_TRUE(drawn_with_texture);
    // After the image the list's current texture is no longer 77, so later draws do not inherit
    // it.
    EXPECT_NE(list->_CmdHeader.TextureId, reinterpret_cast<ImTextureID>(77));
}

TEST_F(PainterTest, GradientCrossingTheSixteenBitVertexLimitIndexesItsOwnVertices) {
    // Renderers with vertex offsets let one list pass 65,536 vertices: the
    // reservation then restarts the indices at zero.
    list->Flags |= ImDrawListFlags_AllowVtxOffset;
    // The flags are saved and the anti-aliasing flags turned off only while filling, then restored
    // before the gradient.
    const ImDrawListFlags keep = list->Flags;
    // The loop below adds unit rectangles until four more vertices would pass index 65535, so the
    // gradient's reservation must cross the limit.
    list->Flags &= ~(ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AntiAliasedLines);
    while (list->_VtxCurrentIdx + 4 <= 65535) list->AddRectFilled({0, 0}, {1, 1}, IM_COL32_WHITE);
    list->Flags = keep;
    const int first_index = list->IdxBuffer.Size;
    painter->gradient_rect({0, 0, 10, 20}, HALO, GLASS, gfx::opaque(1, 2, 3), gfx::opaque(4, 5, 6));
    // A gradient rectangle is two triangles: six indices.
    ASSERT_EQ(list->IdxBuffer.Size - first_index, 6);
    for (int i = first_index; i < list->IdxBuffer.Size; ++i)
        EXPECT_LT(int(list->IdxBuffer[i]), int(list->_VtxCurrentIdx)) << "index " << i - first_index;
}

// Text centred at (100, 50) at size 15 must span about the font's measured width around x 100 and
// fit within half the size above and below y 50, plus a pixel.
TEST_F(PainterTest, TextIsAnchoredAndDrawnFromThePremultipliedAtlas) {
    auto* ip = static_cast<ImGuiPainter*>(painter.get());
    const ImTextureID straight = ImGui::GetIO().Fonts->TexID;
    int first = vertices();
    painter->text({100, 50}, gfx::TextAnchor::Centre, gfx::Font::Proportional, 15, GLASS, "HALVORAN");
    Bounds centred = bounds_from(first);
    ImFont* f = ip->text_font(gfx::Font::Proportional, 15, "HALVORAN");
    ImVec2 extent = f->CalcTextSizeA(15, FLT_MAX, 0, "HALVORAN");
    EXPECT_NEAR((centred.x0 + centred.x1) / 2, 100, 1.5f);
    EXPECT_NEAR(centred.x1 - centred.x0, extent.x, 2.0f);
    EXPECT_GT(centred.y0, 50 - 7.5f - 1);
    EXPECT_LT(centred.y1, 50 + 7.5f + 1);
    // The shared atlas keeps its texture; the painter's text is drawn from the host's
    // premultiplied font texture instead.
    EXPECT_EQ(ImGui::GetIO().Fonts->TexID, straight);
    bool premultiplied = false;
    for (int i = 0; i < list->CmdBuffer.Size; ++i)
        premultiplied |= list->CmdBuffer[i].ElemCount &&
                         list->CmdBuffer[i].TextureId ==
                             reinterpret_cast<ImTextureID>(HeadlessHost::FONT_TEXTURE_PREMULTIPLIED);
    EXPECT_TRUE(premultiplied);

    first = vertices();
    painter->text({100, 50}, gfx::TextAnchor::LeftCentre, gfx::Font::Monospace, 11, GLASS, "+0.123");
    Bounds left = bounds_from(first);
    // Left-anchored text starts at the anchor, within a pixel for the first glyph's bearing.
    EXPECT_NEAR(left.x0, 100, 1.0f);  // the first glyph's bearing
}

// Monospace text made only of digits uses the digits bake nearest the size, 61 for 61.2; "7:" and
// proportional "7" fall back to the regular bakes the set returns for 11 and 17.
TEST_F(PainterTest, DigitTextsGetTheirOwnBakeAndOtherTextsTheClosestSize) {
    auto* ip = static_cast<ImGuiPainter*>(painter.get());
    const FontSet& fonts = host.fonts();
    EXPECT_EQ(ip->text_font(gfx::Font::Monospace, 61.2f, "7"), fonts.closest_digits(61.2f));
    EXPECT_EQ(fonts.closest_digits(61.2f)->FontSize, 61);
    EXPECT_EQ(ip->text_font(gfx::Font::Monospace, 61.2f, "7:"), fonts.closest(gfx::Font::Monospace, 11));
    EXPECT_EQ(ip->text_font(gfx::Font::Proportional, 30, "7"), fonts.closest(gfx::Font::Proportional, 17));
}

// Zero width, zero radius, zero thickness, empty text and a two-point polygon each add no vertices
// and no commands, not even an open and close pair.
TEST_F(PainterTest, DegenerateShapesAddNothing) {
    int first_cmd = list->CmdBuffer.Size;
    int first = vertices();
    painter->fill_rect({10, 10, 10, 20}, 0, GLASS);
    painter->fill_circle({10, 10}, 0, GLASS);
    painter->line({0, 0}, {1, 1}, 0, GLASS);
    painter->text({0, 0}, gfx::TextAnchor::Centre, gfx::Font::Proportional, 12, GLASS, "");
    const Vec2 two[] = {{0, 0}, {1, 1}};
    painter->fill_convex(two, GLASS);
    EXPECT_EQ(vertices(), first);
    EXPECT_EQ(commands_from(first_cmd), "");
}

}  // namespace
}  // namespace hr::shell
