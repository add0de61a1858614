// Thick polylines from the ImGui painter: where their joints and ends reach,
// and that their triangles never cover a spot twice (additive colours would
// double there). Built twice: on the headless host for the geometry, and with
// HR_JOINS_ON_SCREEN through a real window for the pixels.
#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#ifdef HR_JOINS_ON_SCREEN
#include "shell/support/x_server.h"
#include "shell/window.h"
#else
#include "shell/paint/headless_host.h"
#endif

namespace hr::shell {
namespace {

using gfx::Rgba;
using gfx::Vec2;

constexpr float PI = 3.14159265f;
// Corners reach at most this many core half widths (plus the fringe).
constexpr float LIMIT = 1.5f;

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(Vec2 a, float k) { return {a.x * k, a.y * k}; }
float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
Vec2 heading(float degrees) { return {std::cos(degrees * PI / 180), std::sin(degrees * PI / 180)}; }

// Two legs meeting at `at` with the path turning by `turn` degrees there.
struct Corner {
    std::vector<Vec2> path;
    Vec2 at;
    Vec2 tip;  // from the corner towards its outer side
};
Corner corner(Vec2 at, float turn, float len_in, float len_out) {
    // The legs hang down on either side of the corner, so the tip points up.
    const Vec2 in = heading(-90 + (180 - turn) / 2);
    const Vec2 out = heading(90 - (180 - turn) / 2);
    return {{at - in * len_in, at, at + out * len_out}, at, {0, -1}};
}

#ifndef HR_JOINS_ON_SCREEN

constexpr Rgba LIGHT = gfx::opaque(200, 120, 40);

float cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }

// Whether p lies inside the stroke core of segment a-b with half width h,
// by at least `margin`.
bool deep_inside(Vec2 p, Vec2 a, Vec2 b, float h, float margin) {
    const float len = std::sqrt(dot(b - a, b - a));
    const Vec2 d = (b - a) * (1 / len);
    const float along = dot(p - a, d);
    return along > margin && along < len - margin && std::fabs(cross(d, p - a)) < h - margin;
}

struct Tri {
    Vec2 p[3];
    bool solid;  // all corners carry the colour: part of the core
    bool contains(Vec2 q) const {
        const float a = cross(p[1] - p[0], q - p[0]);
        const float b = cross(p[2] - p[1], q - p[1]);
        const float c = cross(p[0] - p[2], q - p[2]);
        return (a > 0 && b > 0 && c > 0) || (a < 0 && b < 0 && c < 0);
    }
};

struct Mesh {
    std::vector<Vec2> pos;
    std::vector<bool> solid;
    std::vector<Tri> tris;
    // Farthest reach of the (core) vertices along dir from p.
    float reach(Vec2 p, Vec2 dir, bool core_only) const {
        float r = -1e9f;
        for (std::size_t i = 0; i < pos.size(); ++i)
            if (!core_only || solid[i]) r = std::max(r, dot(pos[i] - p, dir));
        return r;
    }
};

class JoinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.begin_frame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({400, 300});
        ImGui::Begin("canvas", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        list = ImGui::GetWindowDrawList();
        list->PushClipRect({0, 0}, {1000, 1000}, false);
        painter = host.painter(list);
    }
    void TearDown() override {
        painter.reset();
        list->PopClipRect();
        ImGui::End();
        host.end_frame();
    }

    // What one call left in the draw list.
    template <class Draw>
    Mesh capture(Draw draw) {
        const int v0 = list->VtxBuffer.Size, i0 = list->IdxBuffer.Size;
        draw();
        EXPECT_EQ(list->_CmdHeader.VtxOffset, 0u);
        Mesh m;
        for (int i = v0; i < list->VtxBuffer.Size; ++i) {
            const ImDrawVert& v = list->VtxBuffer[i];
            m.pos.push_back({v.pos.x, v.pos.y});
            m.solid.push_back(v.col != 0);
        }
        for (int k = i0; k + 2 < list->IdxBuffer.Size; k += 3) {
            Tri t{};
            t.solid = true;
            for (int j = 0; j < 3; ++j) {
                const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[k + j]];
                t.p[j] = {v.pos.x, v.pos.y};
                t.solid = t.solid && v.col != 0;
            }
            m.tris.push_back(t);
        }
        return m;
    }
    Mesh stroke(std::span<const Vec2> path, bool closed, float width) {
        return capture([&] { painter->polyline(path, closed, width, LIGHT); });
    }

    // Samples the stroke's area on a fine grid: no spot is covered twice, and
    // every spot inside a leg's core is covered once, by the core.
    static void expect_single_cover(const Mesh& m, std::span<const Vec2> path, bool closed, float width) {
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (Vec2 p : m.pos) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        const float core = (width - 1) / 2;
        const std::size_t legs = closed ? path.size() : path.size() - 1;
        int doubled = 0, holes = 0;
        for (float y = y0 + 0.0113f; y < y1; y += 0.29f) {
            for (float x = x0 + 0.0171f; x < x1; x += 0.29f) {
                const Vec2 q{x, y};
                int cover = 0, solid = 0;
                for (const Tri& t : m.tris)
                    if (t.contains(q)) ++cover, solid += t.solid;
                doubled += cover > 1;
                bool inside = false;
                for (std::size_t k = 0; k < legs; ++k)
                    inside = inside || deep_inside(q, path[k], path[(k + 1) % path.size()], core, 0.1f);
                holes += inside && !(cover == 1 && solid == 1);
            }
        }
        EXPECT_EQ(doubled, 0) << "spots covered twice";
        EXPECT_EQ(holes, 0) << "spots of the core left uncovered";
    }

    HeadlessHost host;
    ImDrawList* list = nullptr;
    std::unique_ptr<gfx::Painter> painter;
};

TEST_F(JoinsTest, CornersKeepTheirMiterUpToTheLimitAndAreCutThere) {
    const float width = 10, core = 4.5f, fringe = 5.5f;
    for (float turn : {20.0f, 60.0f, 90.0f, 95.0f, 110.0f, 130.0f, 150.0f, 170.0f, 178.0f}) {
        SCOPED_TRACE(turn);
        const Corner c = corner({200, 150}, turn, 60, 80);
        const Mesh m = stroke(c.path, false, width);
        const float miter = 1 / std::cos(turn / 2 * PI / 180);
        if (miter <= LIMIT) {
            EXPECT_NEAR(m.reach(c.at, c.tip, false), fringe * miter, 0.01f);
            EXPECT_NEAR(m.reach(c.at, c.tip, true), core * miter, 0.01f);
        } else {
            EXPECT_NEAR(m.reach(c.at, c.tip, false), LIMIT * core + 1, 0.01f);
            EXPECT_NEAR(m.reach(c.at, c.tip, true), LIMIT * core, 0.01f);
        }
        // Nothing strays far from the corner in any direction either.
        for (Vec2 p : m.pos) {
            const Vec2 d = p - c.at;
            EXPECT_TRUE(dot(d, d) < 4 * fringe * fringe || std::fabs(dot(d, c.tip)) < 0.5f * dot(d, d))
                << p.x << ", " << p.y;
        }
        expect_single_cover(m, c.path, false, width);
    }
}

TEST_F(JoinsTest, AShortEndLegGivesWayToTheLongOneInsteadOfFolding) {
    // A digit one: a short flag rising into the stem, with its widest glow,
    // whose inner corner lies beyond the flag's end. Drawn both ways round.
    const Vec2 top{200, 100};
    const Vec2 flag{0.6f, -0.8f}, stem{0, 1};
    const Vec2 tip = (flag - stem) * (1 / std::sqrt(dot(flag - stem, flag - stem)));
    std::vector<Vec2> path{top - flag * 13.76f, top, top + stem * 62};
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const Mesh m = stroke(path, false, 12.11f);
        expect_single_cover(m, path, false, 12.11f);
        EXPECT_NEAR(m.reach(top, tip, false), LIMIT * 5.555f + 1, 0.01f);
        std::reverse(path.begin(), path.end());
    }
    // A hairpin of two unequal legs.
    const Corner pin = corner({200, 150}, 176, 30, 70);
    expect_single_cover(stroke(pin.path, false, 9), pin.path, false, 9);
}

TEST_F(JoinsTest, OpenEndsAreButtAndOnlyCutCornersAddVertices) {
    const Vec2 line[] = {{50, 50}, {150, 50}};
    const Mesh m = stroke(line, false, 6);
    ASSERT_EQ(m.pos.size(), 8u);
    for (std::size_t i = 0; i < m.pos.size(); ++i) {
        EXPECT_TRUE(m.pos[i].x == 50 || m.pos[i].x == 150) << m.pos[i].x;
        EXPECT_NEAR(std::fabs(m.pos[i].y - 50), m.solid[i] ? 2.5f : 3.5f, 1e-3f);
    }
    EXPECT_EQ(m.tris.size(), 6u);

    const Vec2 zigzag[] = {{10, 10}, {50, 30}, {90, 10}, {130, 30}, {170, 10}};
    const Vec2 sharp[] = {{10, 40}, {30, 10}, {50, 40}, {70, 10}, {90, 40}};
    const Vec2 square[] = {{10, 10}, {50, 10}, {50, 50}, {10, 50}};
    const Vec2 triangle[] = {{100, 100}, {160, 100}, {130, 152}};
    const Vec2 repeats[] = {{10, 10}, {10, 10}, {50, 10}, {50, 10}};
    struct {
        const char* name;
        std::span<const Vec2> path;
        bool closed;
        std::size_t vertices;
    } cases[] = {
        {"gentle zigzag", zigzag, false, 4 * 5},
        {"three sharp corners", sharp, false, 4 * 5 + 2 * 3},
        {"square", square, true, 4 * 4},
        {"triangle", triangle, true, 6 * 3},
        {"repeated points", repeats, false, 4 * 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const Mesh s = stroke(k.path, k.closed, 5);
        EXPECT_EQ(s.pos.size(), k.vertices);
        expect_single_cover(s, k.path, k.closed, 5);
    }
}

TEST_F(JoinsTest, BelowTheLimitStrokesAndHairlinesAreImGuisOwn) {
    // A slanted segment hexagon as the seven-segment faces outline it.
    const Vec2 hexagon[] = {{20, 30}, {28, 22}, {92, 22}, {100, 30}, {92, 38}, {28, 38}};
    std::vector<Vec2> arc;
    for (int i = 0; i <= 24; ++i) arc.push_back(Vec2{200, 150} + heading(180 + 7.5f * float(i)) * 60);
    const Vec2 hairline[] = {{10, 200}, {60, 210}, {20, 215}};
    struct {
        const char* name;
        std::span<const Vec2> path;
        bool closed;
        float width;
    } cases[] = {
        {"hexagon", hexagon, true, 7},
        {"arc", arc, false, 6},
        {"hairline with a sharp corner", hairline, false, 1},
    };
    auto sorted = [](std::vector<Vec2> v) {
        std::sort(v.begin(), v.end(), [](Vec2 a, Vec2 b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
        return v;
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const Mesh ours = stroke(k.path, k.closed, k.width);
        std::vector<ImVec2> pts;
        for (Vec2 p : k.path) pts.push_back({p.x, p.y});
        const ImDrawListFlags flags = list->Flags;
        list->Flags &= ~ImDrawListFlags_AntiAliasedLinesUseTex;
        const Mesh theirs = capture([&] {
            list->AddPolyline(pts.data(), int(pts.size()), IM_COL32_BLACK, k.closed ? ImDrawFlags_Closed : 0, k.width);
        });
        list->Flags = flags;
        ASSERT_EQ(ours.pos.size(), theirs.pos.size());
        EXPECT_EQ(ours.tris.size(), theirs.tris.size());
        const std::vector<Vec2> a = sorted(ours.pos), b = sorted(theirs.pos);
        // The toolkit normalises with the processor's reciprocal square root
        // estimate (rsqrtss), whose error differs between processors: up to
        // 1.5 x 2^-12 of the offset, which is at most the stroke's width.
        const float tolerance = std::max(1e-3f, k.width * 1e-3f);
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_NEAR(a[i].x, b[i].x, tolerance);
            EXPECT_NEAR(a[i].y, b[i].y, tolerance);
        }
    }
}

#else  // HR_JOINS_ON_SCREEN

class BodyApp final : public App {
public:
    std::function<void(Host&)> body;
    void run_frame(Host& host) override { body(host); }
    void shutdown() override {}
};

TEST(JoinsOnScreen, AdditiveStrokesStayWithinTheLimitAndNeverDoubleTheLight) {
    test::XServer x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
    setenv("DISPLAY", x.display().c_str(), 1);
    constexpr int W = 400, H = 300;
    WindowOptions o;
    o.inner_size = o.min_inner_size = {W, H};
    auto opened = Window::open(o);
    if (auto* e = std::get_if<StartError>(&opened)) FAIL() << e->detail;
    Window& window = *std::get<std::unique_ptr<Window>>(opened);

    // The top of a four (a long stem and a long diagonal at 154 degrees) and
    // of a one (a short flag into the stem), at the rack's widest glow.
    const float width = 12.11f, core = (width - 1) / 2;
    const Corner four = corner({100, 60}, 154, 120, 130);
    const Vec2 one_top{280, 60}, flag{0.6f, -0.8f}, stem{0, 1};
    const std::vector<Vec2> one{one_top - flag * 13.76f, one_top, one_top + stem * 180};
    const Vec2 one_tip = (flag - stem) * (1 / std::sqrt(dot(flag - stem, flag - stem)));
    const Rgba glow{0, 90, 0, 0};

    BodyApp app;
    app.body = [&](Host& host) {
        auto p = host.painter(ImGui::GetBackgroundDrawList());
        p->fill_rect({0, 0, W, H}, 0, gfx::opaque(0, 0, 0));
        p->polyline(four.path, false, width, glow);
        p->polyline(one, false, width, glow);
    };
    std::vector<std::uint8_t> px;
    for (int frame = 0; frame < 2; ++frame) {
        window.handle_events();
        window.draw_frame(app);
        px = window.read_pixels(0, 0, W, H);
        window.present();
    }
    auto green = [&](int x, int y) { return int(px[(std::size_t(y) * W + std::size_t(x)) * 4 + 1]); };

    // A pixel in the middle of a straight stretch has the full glow.
    const int straight = green(280, 180);
    EXPECT_NEAR(straight, 90, 1);
    int brightest = 0, beyond = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const int g = green(x, y);
            brightest = std::max(brightest, g);
            if (g == 0) continue;
            // Pixel centres reached by the glow: never past the cut corners
            // (the fringe and half a pixel of coverage on top).
            const Vec2 c{float(x) + 0.5f, float(y) + 0.5f};
            const float reach = x < 200 ? dot(c - four.at, four.tip) : dot(c - one_top, one_tip);
            beyond += reach > LIMIT * core + 1.5f;
        }
    }
    EXPECT_EQ(beyond, 0);
    EXPECT_LE(brightest, straight + 2) << "light doubled where triangles overlap";
    // The joints themselves are lit like the straight stretch.
    EXPECT_NEAR(green(100, 60), straight, 2);
    EXPECT_NEAR(green(280, 62), straight, 2);
    EXPECT_NEAR(green(276, 70), straight, 2);
}

#endif

}  // namespace
}  // namespace hr::shell
