// The painter through Direct3D 11 on Windows: a real window on the display the
// test runs under, one frame, and its back buffer read back.
#include <imgui.h>

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "shell/render/renderer_dx11.h"
#include "shell/support/changing_frames.h"
#include "shell/window.h"

namespace hr::shell {
namespace {

using gfx::opaque;
using gfx::Rgba;

constexpr int W = 900, H = 240;

struct Px {
    int r, g, b;
    friend bool operator==(const Px&, const Px&) = default;
};

std::ostream& operator<<(std::ostream& os, const Px& p) {
    return os << "(" << p.r << ", " << p.g << ", " << p.b << ")";
}

class BodyApp final : public App {
public:
    std::function<void(Host&)> body;
    void run_frame(Host& host) override { body(host); }
    void shutdown() override {}
};

class Dx11Window : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("HR_DX11_SCALE_ONLY")) GTEST_SKIP() << "run at a display scale other than 1";
        WindowOptions o;
        o.inner_size = {W, H};
        o.min_inner_size = {W, H};
        o.renderer = Renderer::Second;
        auto opened = Window::open(o);
        if (auto* e = std::get_if<StartError>(&opened)) FAIL() << e->detail;
        window = std::move(std::get<std::unique_ptr<Window>>(opened));
        ASSERT_EQ(window->renderer_name(), "Direct3D 11");
        ASSERT_EQ(window->scale(), 1.0f) << "the pixel positions below assume one pixel per point";
    }

    // One frame painted on the background list over opaque black; then its pixels.
    void paint(const std::function<void(Host&, gfx::Painter&)>& f) {
        BodyApp app;
        app.body = [&](Host& host) {
            ImDrawList* list = ImGui::GetBackgroundDrawList();
            auto p = host.painter(list);
            p->fill_rect({0, 0, float(W), float(H)}, 0, opaque(0, 0, 0));
            f(host, *p);
        };
        window->handle_events();
        window->draw_frame(app);
        pixels = window->read_pixels(0, 0, W, H);
        window->present();
        ASSERT_EQ(pixels.size(), std::size_t(W) * H * 4);
    }

    Px at(int x, int y) const {
        const std::size_t i = (std::size_t(y) * W + std::size_t(x)) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }

    std::unique_ptr<Window> window;
    std::vector<std::uint8_t> pixels;
};

TEST_F(Dx11Window, PremultipliedColoursAddTheirLight) {
    paint([](Host&, gfx::Painter& p) {
        // Alpha 0 adds light; straight-alpha blending would draw nothing.
        p.fill_rect({10, 10, 110, 60}, 0, Rgba{51, 0, 0, 0});
        // Over black a premultiplied colour comes out as itself (straight
        // alpha would give about a quarter of it).
        p.fill_rect({120, 10, 220, 60}, 0, Rgba{135, 135, 135, 62});
        // Light added onto an opaque colour.
        p.fill_rect({230, 10, 330, 60}, 0, opaque(0, 0, 100));
        p.fill_rect({230, 10, 330, 60}, 0, Rgba{51, 20, 0, 0});
        p.fill_circle({400, 35}, 20, Rgba{0, 80, 0, 0});
        p.line({450, 30}, {600, 30}, 4, Rgba{0, 0, 90, 0});
    });
    EXPECT_EQ(at(60, 35), (Px{51, 0, 0}));
    EXPECT_EQ(at(170, 35), (Px{135, 135, 135}));
    EXPECT_EQ(at(280, 35), (Px{51, 20, 100}));
    EXPECT_EQ(at(400, 35), (Px{0, 80, 0}));
    EXPECT_EQ(at(525, 30), (Px{0, 0, 90}));
    EXPECT_EQ(at(5, 5), (Px{0, 0, 0}));
}

TEST_F(Dx11Window, TexturesAreSampledNearestAndClamped) {
    paint([](Host& host, gfx::Painter& p) {
        // Two texels stretched over 100 points: a hard edge in the middle.
        const std::uint8_t texels[] = {255, 0, 0, 255, 0, 0, 255, 255};
        const gfx::TextureId t = host.create_texture(2, 1, texels);
        p.image(t, {10, 100, 110, 140}, {0, 0}, {1, 1}, opaque(255, 255, 255));
        // A straight-alpha texel arrives premultiplied: white at alpha 62.
        const std::uint8_t faint[] = {255, 255, 255, 62};
        const gfx::TextureId f = host.create_texture(1, 1, faint);
        p.image(f, {200, 100, 300, 140}, {0, 0}, {1, 1}, opaque(255, 255, 255));
    });
    EXPECT_EQ(at(10, 120), (Px{255, 0, 0}));
    EXPECT_EQ(at(59, 120), (Px{255, 0, 0}));
    EXPECT_EQ(at(60, 120), (Px{0, 0, 255}));
    EXPECT_EQ(at(109, 120), (Px{0, 0, 255}));
    EXPECT_EQ(at(250, 120), (Px{135, 135, 135}));
}

TEST_F(Dx11Window, TextComesOutInItsColour) {
    paint([](Host&, gfx::Painter& p) {
        p.text({20, 200}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 40, opaque(255, 200, 0),
               "HALVORAN");
    });
    // The glyphs are lit in the text's colour scaled by their coverage: green
    // keeps its ratio to red, blue stays dark, and the cores reach the colour.
    int lit = 0, full = 0, wrong = 0;
    for (int y = 170; y < 230; ++y)
        for (int x = 10; x < 300; ++x) {
            const Px p = at(x, y);
            if (p.r == 0 && p.g == 0 && p.b == 0) continue;
            ++lit;
            if (p == Px{255, 200, 0}) ++full;
            if (p.b != 0 || std::abs(p.g * 255 - p.r * 200) > 2 * 255) ++wrong;
        }
    EXPECT_GT(lit, 300);
    EXPECT_GT(full, 0);
    EXPECT_EQ(wrong, 0);
}

// Labels in other scripts get their glyphs from the system's fonts, found
// through DirectWrite, from the frame after the one that first shows them.
TEST_F(Dx11Window, TextsInOtherScriptsAreDrawnWithTheSystemsGlyphs) {
    const char* const tokyo = "\xe6\x9d\xb1\xe4\xba\xac";                            // 東京
    const char* const moscow = "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0";  // Москва
    const char* const marks = "\xef\xbf\xbd\xef\xbf\xbd";                            // two missing-glyph marks
    auto scene = [&](Host&, gfx::Painter& p) {
        for (auto [y, text] : {std::pair{60, tokyo}, std::pair{110, moscow}, std::pair{160, marks}})
            p.text({100, float(y)}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 14, opaque(255, 255, 255), text);
    };
    // The red channel of a band 24 points high around y, 28 points from x = 100.
    auto band = [&](int y) {
        std::vector<int> out;
        for (int py = y - 12; py < y + 12; ++py)
            for (int px = 100; px < 128; ++px) out.push_back(at(px, py).r);
        return out;
    };
    auto differing = [](const std::vector<int>& a, const std::vector<int>& b) {
        int n = 0;
        for (std::size_t i = 0; i < a.size(); ++i) n += std::abs(a[i] - b[i]) > 64;
        return n;
    };
    const int bakes = window->font_bakes();
    paint(scene);
    EXPECT_EQ(differing(band(60), band(160)), 0) << "the first frame has only marks";
    paint(scene);
    EXPECT_EQ(window->font_bakes(), bakes + 1);
    EXPECT_GT(differing(band(60), band(160)), 40) << "東京 is drawn with glyphs";
    EXPECT_GT(differing(band(110), band(160)), 40) << "Москва is drawn with glyphs";
    int ink = 0;
    for (int v : band(60)) ink += v > 32;
    EXPECT_GT(ink, 60);
    paint(scene);
    EXPECT_EQ(window->font_bakes(), bakes + 1) << "nothing new, no bake";
}

// A device lost while a driver is reset, which cannot be made again at once:
// the frames go on undrawn, another device is tried now and then, and once
// there is one the textures and the text are drawn as before.
TEST_F(Dx11Window, ALostDeviceThatCannotBeMadeAgainAtOnceIsTriedUntilItIs) {
    gfx::TextureId texture = 0;
    auto scene = [&](Host& host, gfx::Painter& p) {
        if (!texture) {
            const std::uint8_t texels[] = {255, 0, 0, 255, 0, 0, 255, 255};
            texture = host.create_texture(2, 1, texels);
        }
        p.image(texture, {10, 100, 110, 140}, {0, 0}, {1, 1}, opaque(255, 255, 255));
        p.text({200, 120}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 40, opaque(255, 200, 0), "HALVORAN");
    };
    paint(scene);
    const std::vector<std::uint8_t> before = pixels;

    BodyApp app;
    app.body = [&](Host& host) {
        auto p = host.painter(ImGui::GetBackgroundDrawList());
        scene(host, *p);
    };
    // Made again at once, or after two devices were refused.
    for (int refused : {0, 2}) {
        SCOPED_TRACE(refused);
        lose_device_for_test = true;
        devices_failing_for_test = refused;
        int undrawn = 0;
        for (int i = 0; i < 400; ++i) {
            window->handle_events();
            window->draw_frame(app);
            const bool drawn = !window->read_pixels(0, 0, 1, 1).empty();
            window->present();
            if (drawn && i > 0) break;
            undrawn += !drawn;
        }
        EXPECT_EQ(devices_failing_for_test, 0);
        // Each refusal costs about a second of frames (60 swaps).
        EXPECT_NEAR(undrawn, refused * 60, 3);
        paint(scene);
        EXPECT_EQ(at(30, 120), (Px{255, 0, 0}));
        EXPECT_EQ(at(90, 120), (Px{0, 0, 255}));
        std::size_t differ = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) differ += pixels[i] != before[i];
        EXPECT_EQ(differ, 0u) << "the texture and the text, as before";
    }
}

// Each frame drawn twice: into the kept frame, redrawing only what changed,
// and straight. Both give the same pixels.
TEST_F(Dx11Window, PartialRedrawGivesThePixelsOfDrawingEverything) {
    // The kept presenter, whatever the adapter.
    _putenv_s("HALVORAN_RACK_PRESENT", "kept");
    window.reset();
    SetUp();
    _putenv_s("HALVORAN_RACK_PRESENT", "");
    ASSERT_EQ(window->present_mode(), PresentMode::Kept);
    gfx::TextureId texture = 0;
    int partial = 0, from_memo = 0;
    // Then the last two frames again, by turns: their rectangles come back
    // from the memo.
    std::vector<int> frames;
    for (int k = 0; k < test::CHANGING_FRAMES; ++k) frames.push_back(k);
    for (int i = 0; i < 6; ++i) frames.push_back(test::CHANGING_FRAMES - 2 + i % 2);
    for (int k : frames) {
        SCOPED_TRACE(k);
        auto body = [&](Host& host, gfx::Painter& p) { test::paint_changing_frame(host, p, k, W, H, texture); };
        window->set_partial_redraw(true);
        paint(body);
        ASSERT_TRUE(window->kept_frame());
        partial += !window->damage().full();
        from_memo += window->rects_from_memo();
        const std::vector<std::uint8_t> kept = pixels;
        window->set_partial_redraw(false);
        paint(body);
        ASSERT_FALSE(window->kept_frame());
        int off = 0, worst = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (i % 4 == 3) continue;
            const int d = std::abs(int(kept[i]) - int(pixels[i]));
            off += d > 0;
            worst = std::max(worst, d);
        }
        ASSERT_LE(worst, 1) << off << " channels differ";
    }
    EXPECT_GE(partial, test::CHANGING_FRAMES - 10);
    EXPECT_GT(from_memo, 0);
}

// Direct3D 11 at the display's scale draws what OpenGL 3 draws: the same
// frame, read back from each renderer's window, within the anti-aliasing
// tolerance (the two rasterise edges a little differently). The scripts run
// this under Wine at LogPixels 96, 144 and 192.
// A W x H window on the given renderer at the display's scale; null (with a
// failure recorded) when it cannot open.
std::unique_ptr<Window> open_at_scale(Renderer renderer) {
    WindowOptions o;
    o.inner_size = {W, H};
    o.min_inner_size = {W, H};
    o.renderer = renderer;
    auto opened = Window::open(o);
    if (auto* e = std::get_if<StartError>(&opened)) {
        ADD_FAILURE() << e->detail;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Window>>(opened));
}

TEST(Dx11AtScale, DrawsWhatOpenGl3DrawsAtTheSameScale) {
    struct Drawn {
        float scale = 0;
        int width = 0, height = 0;
        std::vector<std::uint8_t> pixels;
    };
    auto draw = [](Renderer renderer) {
        Drawn d;
        std::unique_ptr<Window> window = open_at_scale(renderer);
        if (!window) return d;
        d.scale = window->scale();
        SDL_GetWindowSizeInPixels(window->sdl_window(), &d.width, &d.height);
        gfx::TextureId texture = 0;
        BodyApp app;
        for (int k : {0, 45}) {  // the second frame has a texture
            app.body = [&](Host& host) {
                auto p = host.painter(ImGui::GetBackgroundDrawList());
                test::paint_changing_frame(host, *p, k, W, H, texture);
            };
            window->handle_events();
            window->draw_frame(app);
            d.pixels = window->read_pixels(0, 0, d.width, d.height);
            window->present();
        }
        return d;
    };
    const Drawn gl = draw(Renderer::Default);
    const Drawn d3d = draw(Renderer::Second);
    ASSERT_EQ(d3d.scale, gl.scale);
    ASSERT_EQ(d3d.width, gl.width);
    ASSERT_EQ(d3d.height, gl.height);
    EXPECT_EQ(d3d.width, int(std::lround(W * d3d.scale)));
    ASSERT_EQ(d3d.pixels.size(), gl.pixels.size());
    // Most channels equal, the rest near: edges and the edges of texels in
    // stretched textures, never whole areas (drawn at 1x, Direct3D would
    // leave all but the top-left part of the window black).
    std::size_t off = 0, far = 0;
    for (std::size_t i = 0; i < gl.pixels.size(); ++i) {
        if (i % 4 == 3) continue;
        const int diff = std::abs(int(gl.pixels[i]) - int(d3d.pixels[i]));
        off += diff > 1;
        far += diff > 64;
    }
    const std::size_t channels = gl.pixels.size() / 4 * 3;
    EXPECT_LT(off, channels / 20) << off << " of " << channels << " channels off by more than 1";
    EXPECT_LT(far, channels / 100) << far << " of " << channels << " channels off by more than 64";
    if (const char* dump = std::getenv("HR_DX11_DUMP")) {
        for (const auto* d : {&gl, &d3d}) {
            std::string name = std::string(dump) + (d == &gl ? "-gl.ppm" : "-d3d.ppm");
            if (FILE* f = std::fopen(name.c_str(), "wb")) {
                std::fprintf(f, "P6 %d %d 255\n", d->width, d->height);
                for (std::size_t i = 0; i < d->pixels.size(); i += 4) std::fwrite(&d->pixels[i], 1, 3, f);
                std::fclose(f);
            }
        }
    }
}

// A texture made without smooth is sampled nearest by Direct3D, as by OpenGL,
// also in a section that draws text (the smooth atlas) too. Eight texels
// across 800 points; the column two pixels left of the first texel edge is
// the first texel's own colour, where bilinear sampling would blend in the
// second's. The scripts run this under Wine at LogPixels 96, 144 and 192.
TEST(Dx11AtScale, ATextureColumnBesideTextIsSampledAsOpenGl3SamplesIt) {
    struct Column {
        float scale = 0;
        std::vector<std::uint8_t> pixels;
    };
    constexpr float TEXEL = 100;  // points per texel
    auto draw = [&](Renderer renderer) {
        Column col;
        std::unique_ptr<Window> window = open_at_scale(renderer);
        if (!window) return col;
        col.scale = window->scale();
        const int x = int(TEXEL * col.scale) - 2;
        gfx::TextureId texture = 0;
        BodyApp app;
        app.body = [&](Host& host) {
            if (!texture) {
                std::vector<std::uint8_t> texels;
                for (int i = 0; i < 8; ++i) {
                    const std::uint8_t v = std::uint8_t(30 * i);
                    texels.insert(texels.end(), {v, std::uint8_t(255 - v), std::uint8_t(100 + 10 * i), 255});
                }
                texture = host.create_texture(8, 1, texels);
            }
            auto p = host.painter(ImGui::GetBackgroundDrawList());
            p->fill_rect({0, 0, float(W), float(H)}, 0, opaque(0, 0, 0));
            p->image(texture, {0, 20, 8 * TEXEL, 120}, {0, 0}, {1, 1}, opaque(255, 255, 255));
            p->text({20, 180}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 20, opaque(255, 255, 255),
                    "HALVORAN 12:34:56");
        };
        for (int frame = 0; frame < 2; ++frame) {
            window->handle_events();
            window->draw_frame(app);
            col.pixels = window->read_pixels(x, int(30 * col.scale), 1, int(80 * col.scale));
            window->present();
        }
        return col;
    };
    const Column gl = draw(Renderer::Default);
    const Column d3d = draw(Renderer::Second);
    ASSERT_EQ(d3d.scale, gl.scale);
    ASSERT_FALSE(gl.pixels.empty());
    // The first texel, (0, 255, 100), in every pixel of the column.
    EXPECT_EQ(int(gl.pixels[0]), 0);
    EXPECT_EQ(int(gl.pixels[1]), 255);
    EXPECT_EQ(int(gl.pixels[2]), 100);
    EXPECT_EQ(d3d.pixels, gl.pixels) << "scale " << gl.scale;
}

}  // namespace
}  // namespace hr::shell
