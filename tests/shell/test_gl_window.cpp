// The painter through the real renderers: a window on the X server, one
// frame, and its pixels read back. Runs for the OpenGL 3 and the second
// (OpenGL 2) renderer, on a desktop of one pixel per point and on one that
// publishes Xft.dpi 192, where every point is two pixels.
#include <SDL.h>
#include <imgui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include <SDL.h>

#include "gfx/colour.h"
#include "platform/clock.h"
#include "shell/support/x_server.h"
#include "shell/window.h"

#ifdef HR_HAVE_PAINT_DISPLAY
#include "faces/display.h"
#include "shell/support/changing_frames.h"
#endif

#ifndef _WIN32  // last: its macros clash with the names above
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace hr::shell {
namespace {

using gfx::opaque;
using gfx::Rgba;

constexpr int W = 1040, H = 600;

struct Px {
    int r, g, b;
    friend bool operator==(const Px&, const Px&) = default;
};

std::ostream& operator<<(std::ostream& os, const Px& p) {
    return os << "(" << p.r << ", " << p.g << ", " << p.b << ")";
}

bool near(Px a, Px b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

class BodyApp final : public App {
public:
    std::function<void(Host&)> body;
    void run_frame(Host& host) override { body(host); }
    void shutdown() override {}
};

// An X server per desktop resolution, each with a screen of 1920 x 1080 points;
// 0 publishes no Xft.dpi at all.
test::XServer& server(int dpi) {
    static std::map<int, std::unique_ptr<test::XServer>> servers;
    auto& x = servers[dpi];
    if (!x) {
        if (dpi == 0)
            x = std::make_unique<test::XServer>();
        else
            x = std::make_unique<test::XServer>(std::to_string(1920 * dpi / 96) + "x" + std::to_string(1080 * dpi / 96) + "x24",
                                                "Xft.dpi:\t" + std::to_string(dpi) + "\n");
    }
    return *x;
}

class GlWindow : public ::testing::TestWithParam<std::tuple<Renderer, int>> {
protected:
    void SetUp() override {
        const auto [renderer, dpi] = GetParam();
        test::XServer& x = server(dpi);
        if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
        if (dpi) {
            ASSERT_TRUE(x.resources_merged()) << "xrdb failed";
        }
        setenv("DISPLAY", x.display().c_str(), 1);
        s = dpi ? dpi / 96 : 1;
        open_window(nullptr);
    }
    void TearDown() override { unsetenv("HALVORAN_RACK_PRESENT"); }

    // A new window, with the presenter present asks for (none: the chosen one).
    void open_window(const char* present) {
        window.reset();
        if (present)
            setenv("HALVORAN_RACK_PRESENT", present, 1);
        else
            unsetenv("HALVORAN_RACK_PRESENT");
        WindowOptions o;
        o.inner_size = {W, H};
        o.renderer = std::get<0>(GetParam());
        auto opened = Window::open(o);
        if (auto* e = std::get_if<StartError>(&opened)) FAIL() << e->detail;
        window = std::move(std::get<std::unique_ptr<Window>>(opened));
        ASSERT_EQ(window->scale(), float(s));
    }

    // One frame: body runs inside the frame; then the frame's pixels.
    void frame(const std::function<void(Host&)>& body) {
        BodyApp app;
        app.body = body;
        window->handle_events();
        window->draw_frame(app);
        pixels = window->read_pixels(0, 0, W * s, H * s);
        window->present();
    }
    // Paints on the background list over an opaque black window.
    void paint(const std::function<void(Host&, gfx::Painter&)>& f) {
        frame([&](Host& host) {
            auto p = host.painter(ImGui::GetBackgroundDrawList());
            p->fill_rect({0, 0, W, H}, 0, opaque(0, 0, 0));
            f(host, *p);
        });
    }
#ifndef _WIN32
    // What the X server shows in the window, as read_pixels gives it (RGBA).
    std::vector<std::uint8_t> on_screen() const {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        std::vector<std::uint8_t> out;
        if (!SDL_GetWindowWMInfo(window->sdl_window(), &info) || info.subsystem != SDL_SYSWM_X11) return out;
        Display* d = info.info.x11.display;
        XImage* image = XGetImage(d, info.info.x11.window, 0, 0, unsigned(W * s), unsigned(H * s), AllPlanes, ZPixmap);
        if (!image) return out;
        out.resize(std::size_t(W * s) * std::size_t(H * s) * 4);
        for (int y = 0; y < H * s; ++y)
            for (int x = 0; x < W * s; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                std::uint8_t* o = &out[(std::size_t(y) * std::size_t(W * s) + std::size_t(x)) * 4];
                o[0] = std::uint8_t(p >> 16);
                o[1] = std::uint8_t(p >> 8);
                o[2] = std::uint8_t(p);
                o[3] = 255;
            }
        XDestroyImage(image);
        return out;
    }
    // Paints over what the window shows, as the window system does when it
    // loses it, and has the server send an expose event.
    void spoil_and_expose() const {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window->sdl_window(), &info));
        Display* d = info.info.x11.display;
        const ::Window w = info.info.x11.window;
        GC gc = XCreateGC(d, w, 0, nullptr);
        XSetForeground(d, gc, 0x336699);
        XFillRectangle(d, w, gc, 0, 0, unsigned(W * s), unsigned(H * s));
        XFreeGC(d, gc);
        XClearArea(d, w, 0, 0, 0, 0, True);  // no background: only the event
        XSync(d, False);
        ASSERT_NE(differing(on_screen(), pixels), 0u);
    }
#endif
    // Colour channels that differ (all of them when the sizes do).
    static std::size_t differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        if (a.size() != b.size()) return std::max(a.size(), b.size());
        std::size_t n = 0;
        for (std::size_t i = 0; i < a.size(); ++i) n += i % 4 != 3 && a[i] != b[i];
        return n;
    }
    // The pixel at point (x, y): at scale s, the top-left one of its s x s.
    Px at(int x, int y) const {
        std::size_t i = (std::size_t(y * s) * std::size_t(W * s) + std::size_t(x * s)) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }

    std::unique_ptr<Window> window;
    std::vector<std::uint8_t> pixels;
    int s = 1;  // pixels per point
};

TEST_P(GlWindow, RunsOnARealDisplayWithTheAskedRenderer) {
    EXPECT_EQ(window->video_driver(), "x11");
    // Sizes in points; the window itself has s pixels per point.
    EXPECT_EQ(window->inner_size(), (gfx::Vec2{W, H}));
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(window->sdl_window(), &pw, &ph);
    EXPECT_EQ(pw, W * s);
    EXPECT_EQ(ph, H * s);
    EXPECT_EQ(window->monitor_size(), (gfx::Vec2{1920, 1080}));
    EXPECT_FALSE(window->gl_version().empty());
    // Xvfb cannot sync to a refresh, so the frame limiter paces at 60 Hz.
    if (!window->vsync()) {
        EXPECT_TRUE(window->limiter().pacing());
    }
}

// llvmpipe under Xvfb: software, with copies of parts of the back buffer and
// a swap that does not wait for a refresh.
TEST_P(GlWindow, SoftwareOnX11CopiesPartsOfTheBackBuffer) {
    EXPECT_EQ(window->present_mode(), window->vsync() ? PresentMode::Kept : PresentMode::Copy);
    open_window("whole");
    EXPECT_EQ(window->present_mode(), PresentMode::Whole);
    open_window("kept");
    EXPECT_EQ(window->present_mode(), PresentMode::Kept);
    open_window("sideways");  // unknown: ignored
    EXPECT_EQ(window->present_mode(), window->vsync() ? PresentMode::Kept : PresentMode::Copy);
}

// HALVORAN_RACK_SCALE replaces the desktop's Xft.dpi; a value out of range
// or not a plain decimal is ignored.
TEST_P(GlWindow, TheScaleOverrideReplacesTheDesktopScale) {
    struct {
        const char* value;
        float want;
    } cases[] = {{"1.5", 1.5f}, {"1", 1.0f}, {"7", float(s)}, {"1.5x", float(s)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("HALVORAN_RACK_SCALE", c.value, 1);
        window.reset();
        WindowOptions o;
        o.inner_size = {W, H};
        o.renderer = std::get<0>(GetParam());
        auto opened = Window::open(o);
        unsetenv("HALVORAN_RACK_SCALE");
        if (auto* e = std::get_if<StartError>(&opened)) FAIL() << e->detail;
        window = std::move(std::get<std::unique_ptr<Window>>(opened));
        EXPECT_EQ(window->scale(), c.want);
        EXPECT_EQ(window->inner_size(), (gfx::Vec2{W, H}));
        int pw = 0, ph = 0;
        SDL_GetWindowSizeInPixels(window->sdl_window(), &pw, &ph);
        EXPECT_EQ(pw, std::lround(W * c.want));
        EXPECT_EQ(ph, std::lround(H * c.want));
    }
}

TEST_P(GlWindow, ThePointerArrivesInPoints) {
    SDL_WarpMouseInWindow(window->sdl_window(), 301 * s, 205 * s);
    bool hovered = false;
    ImVec2 pos;
    auto body = [&](Host&) {
        ImGui::SetNextWindowPos({280, 190});
        ImGui::Begin("target", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
        ImGui::Button("HERE", {40, 30});
        hovered = ImGui::IsItemHovered();
        ImGui::End();
        pos = ImGui::GetIO().MousePos;
    };
    for (int i = 0; i < 3; ++i) frame(body);
    EXPECT_EQ(pos.x, 301);
    EXPECT_EQ(pos.y, 205);
    EXPECT_TRUE(hovered);
}

TEST_P(GlWindow, AlphaZeroColoursAddLight) {
    const gfx::Vec2 tri[] = {{600, 10}, {700, 10}, {650, 90}};
    paint([&](Host&, gfx::Painter& p) {
        p.fill_rect({200, 200, 300, 300}, 0, opaque(100, 100, 100));
        p.fill_rect({10, 10, 40, 40}, 0, Rgba{51, 0, 0, 0});
        p.fill_rect({210, 210, 240, 240}, 4, Rgba{51, 0, 0, 0});
        p.fill_circle({400, 50}, 10, Rgba{0, 0, 40, 0});
        p.fill_convex(tri, Rgba{0, 30, 0, 0});
        p.fill_convex(tri, Rgba{0, 30, 0, 0});  // twice: light adds up
    });
    EXPECT_EQ(at(20, 20), (Px{51, 0, 0}));
    EXPECT_EQ(at(225, 225), (Px{151, 100, 100}));
    EXPECT_EQ(at(400, 50), (Px{0, 0, 40}));
    EXPECT_EQ(at(650, 40), (Px{0, 60, 0}));
    EXPECT_EQ(at(100, 100), (Px{0, 0, 0}));
}

TEST_P(GlWindow, StraightAlphaColoursBlendAsConverted) {
    const Rgba white62 = gfx::from_straight(255, 255, 255, 62);
    ASSERT_EQ(white62, (Rgba{135, 135, 135, 62}));
    paint([&](Host&, gfx::Painter& p) {
        p.fill_rect({100, 0, 200, 100}, 0, opaque(100, 50, 0));
        p.fill_rect({0, 10, 300, 40}, 0, white62);
        p.fill_rect({0, 60, 300, 90}, 0, gfx::from_straight(0, 0, 0, 220));
    });
    EXPECT_EQ(at(50, 25), (Px{135, 135, 135}));  // straight alpha would give 62
    EXPECT_TRUE(near(at(150, 25), Px{211, 173, 135}, 1)) << at(150, 25);
    EXPECT_TRUE(near(at(150, 75), Px{14, 7, 0}, 1)) << at(150, 75);
}

TEST_P(GlWindow, ThickTranslucentLinesAreNotDoubled) {
    const gfx::Vec2 path[] = {{10, 200}, {500, 200}, {500, 400}};
    paint([&](Host&, gfx::Painter& p) {
        p.line({10, 100}, {500, 100}, 2, Rgba{135, 135, 135, 62});
        p.line({10, 150}, {500, 150}, 1, Rgba{135, 135, 135, 62});
        p.polyline(path, false, 3, Rgba{0, 51, 0, 0});
    });
    EXPECT_EQ(at(250, 100), (Px{135, 135, 135}));
    // A 1-point line through pixel centres lights exactly one row.
    EXPECT_EQ(at(250, 150), (Px{135, 135, 135}));
    EXPECT_EQ(at(250, 149), (Px{0, 0, 0}));
    EXPECT_EQ(at(250, 151), (Px{0, 0, 0}));
    EXPECT_EQ(at(250, 200), (Px{0, 51, 0}));
    EXPECT_EQ(at(500, 300), (Px{0, 51, 0}));
}

TEST_P(GlWindow, StretchedStripTexturesAreExact) {
    std::vector<std::uint8_t> colours, alphas;
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t c[] = {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t((i * 37) & 255), 255};
        const std::uint8_t a[] = {255, 255, 255, std::uint8_t(i)};
        colours.insert(colours.end(), c, c + 4);
        alphas.insert(alphas.end(), a, a + 4);
    }
    paint([&](Host& host, gfx::Painter& p) {
        gfx::TextureId strip = host.create_texture(1, 256, colours);
        gfx::TextureId faint = host.create_texture(1, 256, alphas);
        p.image(strip, {600, 0, 640, 512}, {0, 0}, {1, 1}, opaque(255, 255, 255));
        p.image(faint, {700, 0, 740, 512}, {0, 0}, {1, 1}, opaque(255, 255, 255));
    });
    for (int y = 0; y < 512; ++y) {
        const int i = y / 2;
        ASSERT_EQ(at(620, y), (Px{i, 255 - i, (i * 37) & 255})) << y;
        const int w = gfx::from_straight(255, 255, 255, std::uint8_t(i)).r;
        ASSERT_EQ(at(701, y), (Px{w, w, w})) << y;
    }
}

TEST_P(GlWindow, TextIsPremultipliedToo) {
    paint([&](Host&, gfx::Painter& p) {
        p.fill_rect({0, 0, 400, 200}, 0, opaque(100, 100, 100));
        p.text({100, 100}, gfx::TextAnchor::Centre, gfx::Font::Monospace, 84, Rgba{0, 51, 0, 0}, "8");
        p.text({300, 100}, gfx::TextAnchor::Centre, gfx::Font::Monospace, 84, opaque(255, 0, 0), "8");
        p.text({500, 100}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 17, opaque(255, 0, 0), "HALVORAN");
    });
    int max_glow = 0, partial_glow = 0, max_red = 0, partial_red = 0;
    for (int y = 40; y < 160; ++y) {
        for (int x = 40; x < 160; ++x) {
            Px p = at(x, y);
            ASSERT_EQ(p.r, 100);
            ASSERT_EQ(p.b, 100);
            ASSERT_GE(p.g, 100);
            max_glow = std::max(max_glow, p.g);
            partial_glow += p.g > 100 && p.g < 151;
        }
        for (int x = 240; x < 360; ++x) {
            Px p = at(x, y);
            // Opaque text over grey: coverage mixes the two, never brighter.
            ASSERT_EQ(p.g, p.b);
            ASSERT_LE(p.g, 100);
            ASSERT_GE(p.r, p.g);
            max_red = std::max(max_red, p.r);
            partial_red += p.r > 100 && p.r < 255;
        }
    }
    EXPECT_EQ(max_glow, 151);
    EXPECT_EQ(max_red, 255);
    EXPECT_GT(partial_glow, 10);
    EXPECT_GT(partial_red, 10);
    // The glyphs sit where anchored: the "8" centred on x = 100.
    int x0 = 400, x1 = 0;
    for (int y = 40; y < 160; ++y)
        for (int x = 40; x < 160; ++x)
            if (at(x, y).g > 100) x0 = std::min(x0, x), x1 = std::max(x1, x);
    EXPECT_NEAR((x0 + x1 + 1) / 2.0, 100, 1.5);
    bool text_from_500 = false;
    for (int y = 90; y < 110; ++y) text_from_500 |= at(501, y).r > 0 || at(502, y).r > 0;
    EXPECT_TRUE(text_from_500);
}

// Labels in other scripts: the frame that first shows one asks for its
// characters (DejaVu's Cyrillic, a CJK font of the system), and from the
// next frame on they are drawn with glyphs baked at the display's scale.
TEST_P(GlWindow, TextsInOtherScriptsAreDrawnWithGlyphsFromTheNextFrameOn) {
    const char* const tokyo = "\xe6\x9d\xb1\xe4\xba\xac";                                // 東京
    const char* const moscow = "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0";      // Москва
    const char* const marks = "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd";
    const char* const two_marks = "\xef\xbf\xbd\xef\xbf\xbd";
    auto draw = [&] {
        paint([&](Host&, gfx::Painter& p) {
            p.text({100, 100}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 14, opaque(255, 255, 255), tokyo);
            p.text({100, 140}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 14, opaque(255, 255, 255), moscow);
            p.text({100, 180}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 14, opaque(255, 255, 255), marks);
            p.text({100, 220}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 14, opaque(255, 255, 255), "Head Office");
            p.text({100, 260}, gfx::TextAnchor::LeftCentre, gfx::Font::Proportional, 14, opaque(255, 255, 255), two_marks);
        });
    };
    // The red channel of a band 24 points high around y, from x = 100, in pixels.
    auto band = [&](int y, int width) {
        std::vector<int> out;
        for (int py = (y - 12) * s; py < (y + 12) * s; ++py)
            for (int px = 100 * s; px < (100 + width) * s; ++px)
                out.push_back(pixels[(std::size_t(py) * std::size_t(W * s) + std::size_t(px)) * 4]);
        return out;
    };
    auto differing_pixels = [](const std::vector<int>& a, const std::vector<int>& b) {
        int n = 0;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += std::abs(a[i] - b[i]) > 64;
        return n;
    };
    const int bakes = window->font_bakes();
    draw();
    // The first frame had only marks for them.
    EXPECT_EQ(differing_pixels(band(100, 28), band(260, 28)), 0);
    EXPECT_EQ(window->font_bakes(), bakes);
    draw();
    EXPECT_EQ(window->font_bakes(), bakes + 1);
    const std::vector<int> cjk = band(100, 28), cyrillic = band(140, 80), missing = band(180, 80);
    EXPECT_GT(differing_pixels(cjk, band(260, 28)), 40 * s * s);
    EXPECT_GT(differing_pixels(cyrillic, missing), 40 * s * s);
    // Two different characters, not one mark twice.
    std::vector<int> left, right;
    for (std::size_t i = 0; i < cjk.size(); ++i) (int(i % std::size_t(28 * s)) < 14 * s ? left : right).push_back(cjk[i]);
    EXPECT_GT(differing_pixels(left, right), 20 * s * s);
    // Crisp: baked for this scale, as the Latin text beside them is, so as
    // large a share of their ink is whole pixels (a glyph scaled up from a
    // smaller bake would be mostly blur).
    auto full_share = [](const std::vector<int>& v) {
        int ink = 0, full = 0;
        for (int x : v) ink += x > 32, full += x > 224;
        return ink > 0 ? double(full) / ink : 0.0;
    };
    const double latin = full_share(band(220, 80));
    EXPECT_GT(latin, 0.03);
    EXPECT_GT(full_share(cjk), 0.8 * latin);
    EXPECT_GT(full_share(cyrillic), 0.8 * latin);
    // Nothing new comes: no further bake.
    for (int i = 0; i < 5; ++i) draw();
    EXPECT_EQ(window->font_bakes(), bakes + 1);
}

TEST_P(GlWindow, WidgetsWearTheDarkThemeWithTheRackChanges) {
    ImVec2 min, max;
    auto controls = [&](Host&) {
        ImGui::SetNextWindowPos({100, 300});
        ImGui::Begin("controls", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
        ImGui::Button("SYNC", {80, 30});
        min = ImGui::GetItemRectMin();
        max = ImGui::GetItemRectMax();
        ImGui::End();
    };
    frame(controls);  // ImGui measures a new window in its first frame without showing it
    frame(controls);
    const int y = int((min.y + max.y) / 2);
    EXPECT_EQ(at(int(min.x) + 2, y), (Px{38, 40, 44}));
    if (s == 1) {
        EXPECT_EQ(at(int(min.x), y), (Px{12, 12, 14}));
        EXPECT_EQ(at(int(max.x) - 1, y), (Px{12, 12, 14}));
    } else {
        // ImGui's own widgets keep their one-point anti-aliased edge (the
        // painter's shapes get one pixel), so the outline is dark but mixed.
        for (int x : {int(min.x), int(max.x) - 1}) {
            EXPECT_LT(at(x, y).g, 30) << x;
            EXPECT_GT(at(x, y).g, 12) << x;
        }
    }
}

Uint32 push_quit(Uint32, void*) {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    return 0;
}

// Hides its window in the first frame (as minimising does) with work due
// 200 ms later; once that has run, nothing more is due.
class BackgroundApp final : public App {
public:
    int frames = 0, background_runs = 0, early_runs = 0;
    mutable int due_asks = 0, asks_when_done = 0;
    std::int64_t due_at = 0, ran_at = 0;
    std::optional<std::int64_t> due;

    void run_frame(Host&) override {
        if (++frames > 1) return;
        SDL_HideWindow(SDL_GL_GetCurrentWindow());
        due = due_at = platform::monotonic_ns() + 200'000'000;
    }
    std::optional<std::int64_t> background_due() const override {
        ++due_asks;
        return due;
    }
    void run_background() override {
        if (!due || platform::monotonic_ns() < *due) {
            ++early_runs;
            return;
        }
        ++background_runs;
        ran_at = platform::monotonic_ns();
        due.reset();
        asks_when_done = due_asks;
        SDL_AddTimer(1000, push_quit, nullptr);  // a second of sleep, then close
    }
    void shutdown() override {}
};

TEST_P(GlWindow, MinimisedWindowSleepsButWakesForWorkDue) {
    BackgroundApp app;
    const SDL_TimerID stop = SDL_AddTimer(10'000, push_quit, nullptr);  // in case it never wakes
    window->run(app);
    SDL_RemoveTimer(stop);
    EXPECT_EQ(app.frames, 1);  // nothing drawn while hidden
    ASSERT_EQ(app.background_runs, 1);
    EXPECT_EQ(app.early_runs, 0);
    EXPECT_GE(app.ran_at, app.due_at);
    // Nothing due: a sleep, not a loop asking again and again.
    EXPECT_LT(app.due_asks - app.asks_when_done, 10);
}

#ifdef HR_HAVE_PAINT_DISPLAY
TEST_P(GlWindow, EachDisplayStyleShowsItsWindowColour) {
    const Rgb colour{255, 38, 28};
    auto mix = [](int base, int c, float k) { return int(float(base) + float(c - base) * k); };
    struct {
        Style style;
        Px window;
    } cases[] = {
        {Style::Led, {mix(9, 255, 0.025f), mix(6, 38, 0.025f), mix(6, 28, 0.025f)}},
        {Style::Lcd, {mix(205, 255, 0.42f), mix(212, 38, 0.42f), mix(188, 28, 0.42f)}},
        {Style::LcdNegative, {8, 9, 11}},
        {Style::Vfd, {mix(5, 255, 0.03f), mix(10, 38, 0.03f), mix(11, 28, 0.03f)}},
        {Style::Nixie, {10, 7, 6}},
        {Style::DotMatrix, {7, 7, 8}},
        {Style::Flip, {13, 13, 15}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(int(c.style));
        paint([&](Host&, gfx::Painter& p) { paint_display(p, {20, 20, 420, 180}, c.style, colour, ""); });
        // Below the glass sheen, inside the bezel: the window colour itself.
        EXPECT_EQ(at(220, 120), c.window);
        EXPECT_EQ(at(30, 170), c.window);
        // Outside the window the black backdrop is untouched.
        EXPECT_EQ(at(10, 100), (Px{0, 0, 0}));
    }
}

// Each frame is drawn twice: over the last frame, redrawing only what changed,
// and then straight, all of it. Both must give the same pixels: in the back
// buffer that is never swapped (where X11 copies parts of it to the window),
// and over a kept copy of the last frame.
TEST_P(GlWindow, PartialRedrawGivesThePixelsOfDrawingEverything) {
  for (bool copies : {true, false}) {
    SCOPED_TRACE(copies ? "copied to the window" : "kept copy");
#ifdef _WIN32
    if (copies) continue;  // WGL frames are swapped
#endif
    open_window(copies ? "copy" : "kept");
    ASSERT_EQ(window->present_mode(), copies ? PresentMode::Copy : PresentMode::Kept)
        << "Xvfb's GLX copies parts of the back buffer";
    gfx::TextureId texture = 0;
    int partial = 0;
    long long redrawn = 0;
    for (int k = 0; k < test::CHANGING_FRAMES; ++k) {
        SCOPED_TRACE(k);
        auto body = [&](Host& host, gfx::Painter& p) { test::paint_changing_frame(host, p, k, W, H, texture); };
        window->set_partial_redraw(true);
        paint(body);
        ASSERT_TRUE(window->kept_frame());
        const std::vector<std::uint8_t> kept = pixels;
        if (!window->damage().full()) {
            ++partial;
            for (const PixelRect& r : window->damage().rects()) redrawn += r.area();
        }
        window->set_partial_redraw(false);
        const gfx::TextureId before = texture;
        paint(body);
        ASSERT_EQ(texture, before);
        ASSERT_FALSE(window->kept_frame());
        int off = 0, worst = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (i % 4 == 3) continue;  // the window's alpha is not shown
            const int d = std::abs(int(kept[i]) - int(pixels[i]));
            off += d > 0;
            worst = std::max(worst, d);
        }
        ASSERT_EQ(worst, 0) << off << " channels differ";
    }
    // The kept frame really was redrawn in part, and only a small share of it:
    // whole frames are the first, those where every colour changes, the one
    // with the new texture, and any whose damage falls apart into too many pieces.
    EXPECT_GE(partial, test::CHANGING_FRAMES - 10);
    EXPECT_LT(redrawn, (long long)W * s * H * s * partial / 4);  // pixels
  }
}

#ifndef _WIN32
// Only the damaged parts of the back buffer reach the window; after every
// frame the window must show the whole frame, exactly.
TEST_P(GlWindow, TheWindowShowsEachFrameWhenOnlyPartsAreCopied) {
    open_window("copy");
    gfx::TextureId texture = 0;
    int partial = 0;
    for (int k = 0; k < test::CHANGING_FRAMES; ++k) {
        SCOPED_TRACE(k);
        paint([&](Host& host, gfx::Painter& p) { test::paint_changing_frame(host, p, k, W, H, texture); });
        ASSERT_EQ(window->present_mode(), PresentMode::Copy);
        partial += !window->damage().full();
        ASSERT_LE(window->damage().shown().size(), 4u);
        ASSERT_EQ(differing(on_screen(), pixels), 0u) << "channels on screen differ from the frame";
    }
    EXPECT_GE(partial, test::CHANGING_FRAMES - 10);
    // Its content lost and exposed, the window shows the frame again.
    spoil_and_expose();
    paint([&](Host& host, gfx::Painter& p) { test::paint_changing_frame(host, p, test::CHANGING_FRAMES - 1, W, H, texture); });
    EXPECT_EQ(differing(on_screen(), pixels), 0u);
}
#endif
#endif

#if defined(HR_HAVE_PAINT_DISPLAY) && !defined(_WIN32)
// What the window shows, for every presenter, equals what drawing everything
// and swapping shows: 0 difference in any channel, frame by frame, through a
// run of frames with the events that change what a presenter must redraw.
// One case per renderer and display scale; each runs the same frames with the
// whole presenter first and then with each presenter, in a window of its own.
class Presentation : public ::testing::TestWithParam<std::tuple<Renderer, int>> {
protected:
    enum class Event { Plain, Tooltip, Menu, ZoneWindow, ZoneMoves, OutsideResize, ResizeSeenLate, HideAndShow, Exposed, FontRebake, NewTexture, TextureInPlace, ManyShapes, ComesBack };

    void SetUp() override {
        test::XServer& x = server(std::get<1>(GetParam()));
        if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
        ASSERT_TRUE(x.resources_merged()) << "xrdb failed";
        setenv("DISPLAY", x.display().c_str(), 1);
    }
    void TearDown() override { unsetenv("HALVORAN_RACK_PRESENT"); }

    // What the X server shows in the window (RGB), and its size in pixels.
    static std::vector<std::uint8_t> on_screen(SDL_Window* w, int& width, int& height) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        std::vector<std::uint8_t> out;
        if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return out;
        Display* d = info.info.x11.display;
        XWindowAttributes a{};
        XGetWindowAttributes(d, info.info.x11.window, &a);
        width = a.width;
        height = a.height;
        XImage* image = XGetImage(d, info.info.x11.window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!image) return out;
        out.resize(std::size_t(width) * std::size_t(height) * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                std::uint8_t* o = &out[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
                o[0] = std::uint8_t(p >> 16);
                o[1] = std::uint8_t(p >> 8);
                o[2] = std::uint8_t(p);
            }
        XDestroyImage(image);
        return out;
    }

    struct Shot {
        int width = 0, height = 0;
        std::vector<std::uint8_t> rgb;
        int from_memo = 0;  // rectangles copied back
    };

    // The run of frames under presenter present: what the window showed after each.
    std::vector<Shot> run(const char* present, PresentMode want) {
        setenv("HALVORAN_RACK_PRESENT", present, 1);
        WindowOptions o;
        o.inner_size = {W, H};
        o.renderer = std::get<0>(GetParam());
        auto opened = Window::open(o);
        std::vector<Shot> shots;
        if (auto* e = std::get_if<StartError>(&opened)) {
            ADD_FAILURE() << e->detail;
            return shots;
        }
        std::unique_ptr<Window> window = std::move(std::get<std::unique_ptr<Window>>(opened));
        EXPECT_EQ(window->present_mode(), want);
        EXPECT_EQ(window->scale(), scale());
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        SDL_GetWindowWMInfo(window->sdl_window(), &info);
        Display* d = info.info.x11.display;
        const ::Window xw = info.info.x11.window;
        gfx::TextureId texture = 0;
        bool zone = false, menu = false, tooltip = false;
        ImVec2 zone_at{300, 120};
        std::vector<int> ks;
        auto settle = [&] {
            XSync(d, False);
            SDL_Delay(50);
            window->handle_events();
        };
        for (std::size_t i = 0; i < std::size(STEPS); ++i) {
            const Event e = STEPS[i];
            tooltip = e == Event::Tooltip;
            if (e == Event::Menu) menu = !menu;
            if (e == Event::ZoneWindow) zone = !zone;
            if (e == Event::ZoneMoves) zone_at = {zone_at.x + 37, zone_at.y + 11};
            if (e == Event::OutsideResize) {
                XResizeWindow(d, xw, unsigned(std::lround(float(W - 60) * scale())), unsigned(std::lround(float(H - 40) * scale())));
                settle();
            }
            // The window grows (or shrinks) while a frame is drawn at the size
            // it had: the program hears of it only before the next frame.
            if (e == Event::ResizeSeenLate) {
                int w = 0, h = 0;
                SDL_GetWindowSizeInPixels(window->sdl_window(), &w, &h);
                const bool grow = w < int(std::lround(float(W) * scale()));
                XResizeWindow(d, xw, unsigned(std::lround(float(grow ? W : W - 90) * scale())),
                              unsigned(std::lround(float(grow ? H : H - 70) * scale())));
                XSync(d, False);
                SDL_Delay(50);
            }
            if (e == Event::HideAndShow) {
                SDL_HideWindow(window->sdl_window());
                settle();
                SDL_ShowWindow(window->sdl_window());
                settle();
            }
            if (e == Event::Exposed) {
                GC gc = XCreateGC(d, xw, 0, nullptr);
                XSetForeground(d, gc, 0x336699);
                XFillRectangle(d, xw, gc, 0, 0, 4000, 4000);
                XFreeGC(d, gc);
                XClearArea(d, xw, 0, 0, 0, 0, True);
                settle();
            }
            if (e == Event::FontRebake) window->rebake_fonts();
            if (e == Event::TextureInPlace) {
                // Other texels under the same id, drawn in the same place.
                const std::uint8_t texels[] = {0, 90, 255, 255, 255, 255, 0, 255, 40, 0, 0, 200, 9, 200, 9, 255};
                window->update_texture(texture, 2, 2, texels);
            }
            // More vertices than 16-bit indices reach, all redrawn (OpenGL 2's
            // backend takes no vertex offsets: there, fewer than that).
            const int many = e != Event::ManyShapes ? 0 : o.renderer == Renderer::Default ? 20000 : 10000;
            // A frame that comes back is the one of two steps before.
            const int k = e == Event::ComesBack ? ks[i - 2] : int(i) * 2 + (e == Event::NewTexture ? 45 - int(i) * 2 : 0);
            ks.push_back(k);
            BodyApp app;
            app.body = [&](Host& host) {
                const ImVec2 size = ImGui::GetIO().DisplaySize;
                {
                    auto p = host.painter(ImGui::GetBackgroundDrawList());
                    test::paint_changing_frame(host, *p, k, size.x, size.y, texture);
                    for (int b = 0; b < many; ++b) {
                        const float x = 200.0f + float(b % 40), y = 40.0f + float(b % 23);
                        p->fill_rect({x, y, x + 3.5f, y + 4.25f}, 0, {std::uint8_t(b * 7 + k), 90, 200, 255});
                    }
                }
                if (tooltip) {
                    ImGui::SetNextWindowPos({410, 240});
                    ImGui::BeginTooltip();
                    ImGui::TextUnformatted("Next poll in 32 s");
                    ImGui::EndTooltip();
                }
                if (menu) {
                    ImGui::OpenPopup("menu");
                    ImGui::SetNextWindowPos({600, 60});
                }
                if (ImGui::BeginPopup("menu")) {
                    ImGui::Selectable("Led");
                    ImGui::Selectable("Nixie");
                    ImGui::Selectable("Flip");
                    if (!menu) ImGui::CloseCurrentPopup();
                    ImGui::EndPopup();
                }
                if (zone) {
                    ImGui::SetNextWindowPos(zone_at);
                    ImGui::SetNextWindowSize({320, 220});
                    ImGui::Begin("Zone", nullptr, ImGuiWindowFlags_NoSavedSettings);
                    static char filter[32] = "Europe";
                    ImGui::InputText("##filter", filter, sizeof filter);
                    for (const char* z : {"Europe/Berlin", "Europe/London", "Europe/Paris", "Europe/Vienna"})
                        ImGui::Selectable(z, std::string(z) == "Europe/Paris");
                    ImGui::End();
                }
            };
            if (e != Event::ResizeSeenLate) window->handle_events();
            window->draw_frame(app);
            window->present();
            Shot shot;
            shot.rgb = on_screen(window->sdl_window(), shot.width, shot.height);
            shot.from_memo = window->rects_from_memo();
            shots.push_back(std::move(shot));
        }
        return shots;
    }

    float scale() const {
        const int dpi = std::get<1>(GetParam());
        return dpi ? float(dpi) / 96.0f : 1.0f;
    }

    static constexpr Event STEPS[] = {
        Event::Plain,       Event::Plain,          Event::Tooltip,     Event::Plain,       Event::Menu,
        Event::Plain,       Event::Menu,          Event::Plain,        Event::ZoneWindow, Event::Plain,
        Event::ZoneMoves,  Event::ZoneWindow,    Event::Plain,        Event::OutsideResize, Event::Plain,
        Event::HideAndShow, Event::Plain,         Event::Exposed,      Event::Plain,       Event::ResizeSeenLate,
        Event::Plain,       Event::Plain,       Event::ManyShapes,
        Event::ManyShapes,  Event::Plain,         Event::FontRebake,   Event::Plain,       Event::NewTexture,
        Event::Plain,       Event::TextureInPlace, Event::Plain,       Event::ResizeSeenLate, Event::Plain,
        Event::Plain,       Event::Plain,          Event::Plain,       Event::ComesBack,
        Event::ComesBack,   Event::ComesBack,     Event::ComesBack,
    };
};

TEST_P(Presentation, EveryPresenterShowsWhatDrawingEverythingShows) {
    const std::vector<Shot> reference = run("whole", PresentMode::Whole);
    ASSERT_EQ(reference.size(), std::size(STEPS));
    struct {
        const char* name;
        PresentMode mode;
    } presenters[] = {{"whole", PresentMode::Whole}, {"kept", PresentMode::Kept}, {"copy", PresentMode::Copy}};
    for (const auto& p : presenters) {
        SCOPED_TRACE(p.name);
        const std::vector<Shot> shots = run(p.name, p.mode);
        ASSERT_EQ(shots.size(), reference.size());
        for (std::size_t i = 0; i < shots.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i) + ", event " + std::to_string(int(STEPS[i])));
            ASSERT_EQ(shots[i].width, reference[i].width);
            ASSERT_EQ(shots[i].height, reference[i].height);
            std::size_t off = 0;
            for (std::size_t c = 0; c < shots[i].rgb.size(); ++c) off += shots[i].rgb[c] != reference[i].rgb[c];
            ASSERT_EQ(off, 0u) << "channels differ from drawing everything";
        }
        if (p.mode != PresentMode::Whole) {
            // The last frames come back a second time: copied back, not drawn.
            EXPECT_GT(shots[shots.size() - 1].from_memo, 0);
            EXPECT_GT(shots[shots.size() - 2].from_memo, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RenderersAndScales, Presentation,
                         ::testing::Combine(::testing::Values(Renderer::Default, Renderer::Second),
                                            ::testing::Values(96, 120, 144, 192)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Renderer::Default ? "OpenGL3" : "OpenGL2") +
                                    "At" + std::to_string(std::get<1>(info.param)) + "Dpi";
                         });
#endif

INSTANTIATE_TEST_SUITE_P(Renderers, GlWindow,
                         ::testing::Combine(::testing::Values(Renderer::Default, Renderer::Second),
                                            ::testing::Values(0, 192)),
                         [](const auto& info) {
                             const Renderer renderer = std::get<0>(info.param);
                             const int dpi = std::get<1>(info.param);
                             return std::string(renderer == Renderer::Default ? "OpenGL3" : "Second") +
                                    (dpi ? "At" + std::to_string(dpi) + "Dpi" : "");
                         });

}  // namespace
}  // namespace hr::shell
