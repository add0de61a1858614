// Damage tracking on draw data from the headless host: what counts as a
// change, where it lands, and the draw data that redraws only there.
#include <imgui.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "shell/paint/headless_host.h"
#include "shell/present/frame_damage.h"

namespace hr::shell {
namespace {

constexpr int W = 640, H = 200;
constexpr Projection GL{opengl_scissor, opengl_vertex_scale};

void other_blend(const ImDrawList*, const ImDrawCmd*) {}
void blend(const ImDrawList*, const ImDrawCmd*) {}

constexpr gfx::Rgba GREY{90, 90, 90, 255}, GREEN{0, 200, 0, 255};

class Damage : public ::testing::Test {
public:
    using Draw = std::function<void(gfx::Painter&, ImDrawList*)>;

protected:
    Damage() : host(options()) {}
    static HeadlessHost::Options options() {
        HeadlessHost::Options o;
        o.inner_size = {W, H};
        o.min_inner_size = {W, H};
        return o;
    }
    // One frame drawn on the background list (with the host's painter, which
    // marks what it draws, and straight onto the list), then compared.
    ImDrawData* frame(const Draw& draw, int width = W, float scale = 1.0f, std::uint64_t textures = 0) {
        host.begin_frame();
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        draw(*host.painter(list), list);
        ImDrawData* d = host.end_frame();
        d->FramebufferScale = {scale, scale};
        damage.update(*d, &host.marks(), GL, width, int(float(H) * scale), textures);
        return d;
    }
    std::vector<PixelRect> rects() const { return {damage.rects().begin(), damage.rects().end()}; }

    HeadlessHost host;
    FrameDamage damage;
};

Damage::Draw two_boxes(gfx::Rgba second) {
    return [=](gfx::Painter& p, ImDrawList*) {
        p.fill_rect({100, 50, 140, 70}, 0, {200, 0, 0, 255});
        p.fill_rect({400, 100, 500, 150}, 0, second);
    };
}

TEST_F(Damage, FirstFramesNewSizesAndNewTexturesRedrawAllAndRepeatsNothing) {
    const Damage::Draw same = two_boxes({0, 0, 200, 255});
    frame(same);
    EXPECT_TRUE(damage.full());
    EXPECT_EQ(rects(), (std::vector<PixelRect>{{0, 0, W, H}}));
    frame(same);
    EXPECT_FALSE(damage.full());
    EXPECT_TRUE(rects().empty());
    frame(same, W - 10);  // the window was resized
    EXPECT_TRUE(damage.full());
    frame(same, W - 10);
    EXPECT_TRUE(rects().empty());
    frame(same, W - 10, 1.5f);  // moved to a display of another scale
    EXPECT_TRUE(damage.full());
    frame(same, W - 10, 1.5f, 1);  // a texture made, dropped or given other texels
    EXPECT_TRUE(damage.full());
    frame(same, W - 10, 1.5f, 1);
    EXPECT_TRUE(rects().empty());
    damage.invalidate();  // a new target
    frame(same, W - 10, 1.5f, 1);
    EXPECT_TRUE(damage.full());
}

// A shape's tiles: its pixels, two more on each side, out to 16-pixel tiles.
TEST_F(Damage, AChangedPieceDamagesTheTilesItWasAndIsIn) {
    frame(two_boxes({0, 0, 200, 255}));
    // The second box (400..500 x 100..150) changes colour: 384..512 x 96..160.
    frame(two_boxes({0, 0, 201, 255}));
    EXPECT_EQ(rects(), (std::vector<PixelRect>{{384, 96, 512, 160}}));
    // Moved: the old and the new place both change.
    frame([](gfx::Painter& p, ImDrawList*) {
        p.fill_rect({100, 50, 140, 70}, 0, {200, 0, 0, 255});
        p.fill_rect({40, 100, 60, 150}, 0, {0, 0, 201, 255});
    });
    EXPECT_EQ(rects(), (std::vector<PixelRect>{{32, 96, 64, 160}, {384, 96, 512, 160}}));
}

// Ten boxes in a row, 10..30 high, box i at 10 + 40 i .. 40 + 40 i, so box i
// damages x from 40 i (out to its tile) and y 0..32.
TEST_F(Damage, PiecesAddedDroppedOrChangedDamageOnlyThemselves) {
    auto row = [](int circle, int recoloured, int dropped) {
        return [=](gfx::Painter& p, ImDrawList*) {
            for (int i = 0; i < 10; ++i) {
                if (i == dropped) continue;
                const float x = 10.0f + 40 * float(i);
                if (i == circle)
                    p.fill_circle({x + 15, 20}, 10, GREY);  // more triangles than a box
                else
                    p.fill_rect({x, 10, x + 30, 30}, 0, i == recoloured ? GREEN : GREY);
            }
        };
    };
    const auto tiles = [](int box) {
        const int x0 = 10 + 40 * box - 2, x1 = 40 + 40 * box + 2;
        return PixelRect{x0 / 16 * 16, 0, (x1 + 15) / 16 * 16, 32};
    };
    struct Case {
        const char* what;
        int circle, recoloured, dropped;
        std::vector<int> damaged;  // boxes
    };
    const Case cases[] = {
        {"box 3 a circle, box 7 another colour", 3, 7, -1, {3, 7}},
        {"box 2 dropped", -1, -1, 2, {2}},
        {"box 0 dropped, box 8 another colour", -1, 8, 0, {0, 8}},
        {"box 9 dropped", -1, -1, 9, {9}},
        {"box 1 a circle, box 5 dropped", 1, -1, 5, {1, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame(row(-1, -1, -1));
        frame(row(-1, -1, -1));
        frame(row(c.circle, c.recoloured, c.dropped));
        std::vector<PixelRect> want;
        for (int box : c.damaged) want.push_back(tiles(box));
        EXPECT_EQ(rects(), want);
        frame(row(-1, -1, -1));  // and back
        EXPECT_EQ(rects(), want);
    }
}

TEST_F(Damage, CallbacksCountUntilTheResetAndTexturesForTheirOwnPieces) {
    const ImTextureID font = ImGui::GetIO().Fonts->TexID;
    // A section of the caller's own around a red box and an image, then a
    // blue box after the reset.
    const auto section = [&](ImDrawCallback cb, ImTextureID image) {
        return [=](gfx::Painter& p, ImDrawList* l) {
            l->AddCallback(cb, nullptr);
            p.fill_rect({20, 20, 60, 40}, 0, {200, 0, 0, 255});
            p.image(gfx::TextureId(reinterpret_cast<std::uintptr_t>(image)), {300, 100, 310, 110}, {0, 0}, {1, 1},
                    {255, 255, 255, 255});
            l->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
            p.fill_rect({200, 20, 240, 40}, 0, {0, 0, 200, 255});
        };
    };
    frame(section(blend, font));
    frame(section(blend, font));
    ASSERT_TRUE(rects().empty());
    // Another state for the section: what it draws changes, not what follows it.
    frame(section(other_blend, font));
    EXPECT_EQ(rects(), (std::vector<PixelRect>{{16, 16, 64, 48}, {288, 96, 320, 112}}));
    frame(section(blend, font));
    // Another texture: the image only.
    frame(section(blend, ImTextureID(intptr_t(77))));
    EXPECT_EQ(rects(), (std::vector<PixelRect>{{288, 96, 320, 112}}));
    // Two overlapping shapes drawn the other way round: the one that moved
    // in the order, which holds where they overlap.
    auto red = [](gfx::Painter& p) { p.fill_rect({20, 20, 60, 40}, 0, {200, 0, 0, 255}); };
    auto blue = [](gfx::Painter& p) { p.fill_rect({50, 20, 90, 40}, 0, {0, 0, 200, 255}); };
    frame([&](gfx::Painter& p, ImDrawList*) { red(p), blue(p); });
    frame([&](gfx::Painter& p, ImDrawList*) { blue(p), red(p); });
    EXPECT_EQ(rects(), (std::vector<PixelRect>{{16, 16, 64, 48}}));
}

// What the painter does not mark (the toolkit's own widgets) is compared in
// runs of its bytes: a change damages its run, and a run that only moved in
// the index buffer is the same run.
TEST_F(Damage, UnmarkedTrianglesAreComparedInRunsOfTheirBytes) {
    auto widgets = [](int marked_before, ImU32 fourth) {
        return [=](gfx::Painter& p, ImDrawList* l) {
            for (int i = 0; i < marked_before; ++i) p.fill_rect({600, 10.0f * float(i), 610, 10.0f * float(i) + 5}, 0, GREY);
            for (int i = 0; i < 10; ++i) {
                const float x = 10.0f + 40 * float(i);
                l->AddRectFilled({x, 100}, {x + 30, 120}, i == 4 ? fourth : IM_COL32(90, 90, 90, 255));
            }
        };
    };
    frame(widgets(1, IM_COL32(90, 90, 90, 255)));
    frame(widgets(1, IM_COL32(0, 200, 0, 255)));
    // The run holds all ten boxes (20 triangles): 8..402 x 98..122, in tiles.
    EXPECT_EQ(rects(), (std::vector<PixelRect>{{0, 96, 416, 128}}));
    frame(widgets(1, IM_COL32(0, 200, 0, 255)));
    EXPECT_TRUE(rects().empty());
    // Another marked shape before them: their indices move, their run does not change.
    frame(widgets(2, IM_COL32(0, 200, 0, 255)));
    EXPECT_EQ(rects(), (std::vector<PixelRect>{{592, 0, 624, 32}}));
}

TEST_F(Damage, ClippedDrawDataHoldsWhatReachesTheDamageScissoredToIt) {
    for (float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        damage.invalidate();
        auto row = [](int changed) {
            return [=](gfx::Painter& p, ImDrawList* l) {
                l->AddCallback(blend, nullptr);
                l->PushClipRect({0, 0}, {300.5f, 120.25f});
                for (int i = 0; i < 10; ++i)
                    p.fill_rect({10.0f + 40 * float(i), 10, 40.0f + 40 * float(i), 150}, 0,
                                i == changed ? gfx::Rgba{0, 255, 0, 255} : GREY);
                l->PopClipRect();
                l->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
                p.fill_rect({600, 180, 620, 190}, 0, {9, 9, 9, 255});
            };
        };
        ImDrawData* all = frame(row(-1), W, scale);
        all = frame(row(6), W, scale);  // the box at 250..280 points, cut at 300.5
        ASSERT_FALSE(damage.full());
        ASSERT_EQ(rects().size(), 1u);
        const PixelRect damaged = rects()[0];
        EXPECT_LE(damaged.x0, int(250 * scale) - 2);
        EXPECT_GE(damaged.x1, int(280 * scale) + 2);
        ImDrawData* part = damage.clipped(*all, GL);
        ASSERT_NE(part, nullptr);
        ASSERT_EQ(part->CmdListsCount, all->CmdListsCount);

        const ImDrawList& in = *all->CmdLists[0];
        const ImDrawList& out = *part->CmdLists[0];
        std::vector<ImDrawCallback> in_callbacks, out_callbacks;
        for (const ImDrawCmd& c : in.CmdBuffer)
            if (c.UserCallback) in_callbacks.push_back(c.UserCallback);
        int triangles = 0;
        for (const ImDrawCmd& c : out.CmdBuffer) {
            if (c.UserCallback) {
                out_callbacks.push_back(c.UserCallback);
                continue;
            }
            ASSERT_GT(c.ElemCount, 0u);
            // Scissored to the damage, within the window's own clip.
            const PixelRect box = opengl_scissor(*part, c.ClipRect);
            const PixelRect clip = opengl_scissor(*all, ImVec4(0, 0, 300.5f, 120.25f));
            EXPECT_EQ(box, intersect(clip, damaged));
            triangles += int(c.ElemCount / 3);
            for (unsigned k = 0; k < c.ElemCount; ++k) {
                const ImDrawVert& v = out.VtxBuffer[out.IdxBuffer[int(c.IdxOffset + k)]];
                EXPECT_GE(v.pos.x, 200.0f);  // only the boxes next to the damage
                EXPECT_LE(v.pos.x, 330.0f);
            }
        }
        EXPECT_EQ(out_callbacks, in_callbacks);
        // The changed box and at most its neighbours that reach the same tiles.
        EXPECT_GE(triangles, 2);
        EXPECT_LE(triangles, 6);
    }
}

// A digest stands for a rectangle's pixels: the same drawing over the same
// rectangle gives the same digest, in any frame, and anything that can change
// one of its pixels gives another. Rectangles marked to skip are left out of
// the draw data.
TEST_F(Damage, DigestsFollowWhatReachesEachRectangleAndSkippedOnesAreNotDrawn) {
    // Two digits far apart (each a box whose colour is the digit), a static
    // box between them, and a section of the caller's own around the first.
    auto digits = [](int left, int right, gfx::Rgba middle = {50, 50, 50, 255}, ImDrawCallback cb = blend,
                     ImTextureID texture = nullptr) {
        return [=](gfx::Painter& p, ImDrawList* l) {
            l->AddCallback(cb, nullptr);
            p.fill_rect({40, 40, 70, 90}, 0, {std::uint8_t(10 * left), 0, 0, 255});
            l->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
            p.fill_rect({250, 40, 300, 90}, 0, middle);
            if (texture)
                p.image(gfx::TextureId(reinterpret_cast<std::uintptr_t>(texture)), {250, 120, 260, 130}, {0, 0},
                        {1, 1}, {255, 255, 255, 255});
            p.fill_rect({500, 40, 530, 90}, 0, {0, std::uint8_t(10 * right), 0, 255});
        };
    };
    auto digests_now = [&] { return std::vector<FrameDamage::Digest>(damage.digests().begin(), damage.digests().end()); };
    frame(digits(0, 0));
    frame(digits(1, 1));
    ASSERT_EQ(rects().size(), 2u);
    ImDrawData* d = frame(digits(2, 2));
    ASSERT_TRUE(damage.pick(*d, GL));
    const auto two = digests_now();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_FALSE(two[0] == two[1]);
    d = frame(digits(3, 3));
    ASSERT_TRUE(damage.pick(*d, GL));
    const auto three = digests_now();
    d = frame(digits(2, 2));
    ASSERT_TRUE(damage.pick(*d, GL));
    EXPECT_EQ(digests_now(), two) << "the same drawing over the same rectangles";
    EXPECT_FALSE(three[0] == two[0]);
    EXPECT_FALSE(three[1] == two[1]);

    // What reaches a rectangle counts; what does not, does not.
    struct Case {
        const char* what;
        Damage::Draw draw;
        bool left_same, right_same;
    };
    const Case cases[] = {
        {"the middle box's colour (reaches neither)", digits(2, 2, {60, 60, 60, 255}), true, true},
        {"the left section's callback", digits(2, 2, {50, 50, 50, 255}, other_blend), false, true},
        {"an image elsewhere", digits(2, 2, {50, 50, 50, 255}, blend, ImTextureID(7)), true, true},
    };
    // The digest of the rectangle around a point.
    auto digest_at = [&](int x, int y) -> std::optional<FrameDamage::Digest> {
        for (std::size_t r = 0; r < rects().size(); ++r)
            if (x >= rects()[r].x0 && x < rects()[r].x1 && y >= rects()[r].y0 && y < rects()[r].y1)
                return damage.digests()[r];
        return std::nullopt;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame(digits(3, 3));
        d = frame(c.draw);
        ASSERT_FALSE(damage.full());
        ASSERT_TRUE(damage.pick(*d, GL));
        const auto left = digest_at(55, 60), right = digest_at(515, 60);
        ASSERT_TRUE(left && right);
        EXPECT_EQ(*left == two[0], c.left_same);
        EXPECT_EQ(*right == two[1], c.right_same);
    }

    // Skipping the left rectangle leaves only the right one's triangles.
    frame(digits(3, 3));
    d = frame(digits(2, 2));
    ASSERT_TRUE(damage.pick(*d, GL));
    const bool skip[] = {true, false};
    ImDrawData* part = damage.emit(*d, GL, skip);
    ASSERT_NE(part, nullptr);
    int drawn = 0;
    for (const ImDrawCmd& c : part->CmdLists[0]->CmdBuffer) {
        if (c.UserCallback || c.ElemCount == 0) continue;
        for (unsigned k = 0; k < c.ElemCount; ++k)
            EXPECT_GE(part->CmdLists[0]->VtxBuffer[part->CmdLists[0]->IdxBuffer[int(c.IdxOffset + k)]].pos.x, 400.0f);
        drawn += int(c.ElemCount / 3);
    }
    EXPECT_EQ(drawn, 2);
    // Nothing skipped: both boxes, as clipped() gives.
    ImDrawData* both = damage.emit(*d, GL, {});
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->TotalIdxCount, 12);
}

// A glowing tube is thousands of shapes in a small rectangle: redrawing them
// can take more vertices than 16-bit indices reach in one list. The draw
// data then goes on in another list, in order, rather than giving up (which
// would redraw the whole frame).
TEST_F(Damage, ClippedDrawDataOverTheIndexLimitGoesOnInAnotherList) {
    constexpr int BOXES = 20000;  // 80000 vertices: the frame's own list is split too
    auto tube = [](int lit) {
        return [=](gfx::Painter& p, ImDrawList*) {
            p.fill_rect({0, 0, float(W), float(H)}, 0, {11, 11, 13, 255});
            for (int i = 0; i < BOXES; ++i) {
                const float x = 300.0f + float(i % 20), y = 60.0f + float(i % 30);
                p.fill_rect({x, y, x + 4, y + 5}, 0, {std::uint8_t(i % 251), std::uint8_t(lit), 40, 255});
            }
            p.fill_rect({600, 180, 620, 190}, 0, {9, 9, 9, 255});
        };
    };
    frame(tube(1));
    ImDrawData* all = frame(tube(2));
    ASSERT_FALSE(damage.full());
    ASSERT_EQ(rects().size(), 1u);
    ImDrawData* part = damage.clipped(*all, GL);
    ASSERT_NE(part, nullptr) << "over the limit is no reason to draw everything";
    ASSERT_EQ(part->CmdListsCount, 2);

    // Every triangle of the boxes once, in the order drawn, each list within
    // 16-bit indices.
    int triangles = 0, box_triangles = 0, vertices = 0;
    for (int l = 0; l < part->CmdListsCount; ++l) {
        const ImDrawList& out = *part->CmdLists[l];
        EXPECT_LE(out.VtxBuffer.Size, 65536);
        vertices += out.VtxBuffer.Size;
        for (const ImDrawCmd& c : out.CmdBuffer) {
            if (c.UserCallback) continue;
            for (unsigned k = 0; k < c.ElemCount; k += 3, ++triangles) {
                const ImDrawVert& v = out.VtxBuffer[out.IdxBuffer[int(c.IdxOffset + k)]];
                if (v.col == IM_COL32(11, 11, 13, 255)) continue;  // the background under them
                // The boxes' first vertices, box by box (two triangles each).
                const int box = box_triangles++ / 2;
                ASSERT_LT(box, BOXES);
                EXPECT_EQ(v.col, IM_COL32(box % 251, 2, 40, 255)) << "triangle " << triangles;
                EXPECT_FLOAT_EQ(v.pos.x, 300.0f + float(box % 20));
            }
        }
    }
    EXPECT_EQ(box_triangles, 2 * BOXES);
    EXPECT_EQ(part->TotalVtxCount, vertices);
    EXPECT_EQ(part->TotalIdxCount, 3 * triangles);
}


TEST(Scissor, AsTheRenderersComputeIt) {
    ImDrawData d;
    d.DisplayPos = {0, 0};
    d.DisplaySize = {100, 50};
    struct {
        float scale;
        ImVec4 clip;
        PixelRect gl, d3d;
    } cases[] = {
        // OpenGL truncates x, the width, the flipped y and the height; Direct3D
        // each edge, after scaling (ImGui's own DX11 backend would not scale).
        {1.0f, {10.5f, 5.2f, 20.7f, 30.9f}, {10, 6, 20, 31}, {10, 5, 20, 30}},
        {1.5f, {10, 10, 20, 20}, {15, 15, 30, 30}, {15, 15, 30, 30}},
        {1.5f, {10.5f, 5.5f, 20.7f, 31}, {15, 9, 30, 47}, {15, 8, 31, 46}},
        {1.0f, {0, 0, 100, 50}, {0, 0, 100, 50}, {0, 0, 100, 50}},
        {1.0f, {30, 10, 30, 20}, {}, {}},  // empty: not drawn at all
    };
    for (auto c : cases) {
        d.FramebufferScale = {c.scale, c.scale};
        EXPECT_EQ(opengl_scissor(d, c.clip), c.gl) << c.clip.x;
        EXPECT_EQ(direct3d_scissor(d, c.clip), c.d3d) << c.clip.x;
    }
}

// Draw data put in pixels for a renderer that ignores the framebuffer scale:
// each position and clip edge scaled from the display's origin; the Direct3D
// scissor then lands where OpenGL's would at that scale.
TEST(ToPixels, ScalesPositionsAndClipsFromTheDisplayOrigin) {
    ImDrawList list(nullptr);
    list.VtxBuffer.push_back(ImDrawVert{{110, 60}, {0.5f, 0.5f}, 0xff00ff00});
    list.VtxBuffer.push_back(ImDrawVert{{100.5f, 50.25f}, {0, 0}, 0xffffffff});
    ImDrawCmd cmd;
    cmd.ClipRect = {100, 50, 300, 150};
    list.CmdBuffer.push_back(cmd);
    ImDrawList* lists[] = {&list};
    ImDrawData d;
    d.CmdLists = lists;
    d.CmdListsCount = 1;
    d.DisplayPos = {100, 50};
    d.DisplaySize = {200, 100};
    d.FramebufferScale = {1.5f, 2.0f};
    const PixelRect gl = opengl_scissor(d, {120, 60, 180, 90});
    to_pixels(d);
    EXPECT_EQ(list.VtxBuffer[0].pos.x, 15.0f);
    EXPECT_EQ(list.VtxBuffer[0].pos.y, 20.0f);
    EXPECT_EQ(list.VtxBuffer[1].pos.x, 0.75f);
    EXPECT_EQ(list.VtxBuffer[1].pos.y, 0.5f);
    EXPECT_EQ(list.VtxBuffer[0].uv.x, 0.5f);  // only positions move
    EXPECT_EQ(list.VtxBuffer[0].col, 0xff00ff00u);
    EXPECT_EQ(list.CmdBuffer[0].ClipRect.x, 0.0f);
    EXPECT_EQ(list.CmdBuffer[0].ClipRect.w, 200.0f);
    EXPECT_EQ(d.DisplayPos.x, 0.0f);
    EXPECT_EQ(d.DisplaySize.x, 300.0f);
    EXPECT_EQ(d.DisplaySize.y, 200.0f);
    EXPECT_EQ(d.FramebufferScale.x, 1.0f);
    EXPECT_EQ(gl, (PixelRect{30, 20, 120, 80}));
    EXPECT_EQ(direct3d_scissor(d, {30, 20, 120, 80}), gl);
}

}  // namespace
}  // namespace hr::shell
