// The real program on an X server of the test's own: its window, the relaunch
// after a failed OpenGL 3 start, the failures without a display, SIGTERM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>
#include <ostream>

#include "main/support/program.h"

namespace hr::test {
namespace {

using namespace std::chrono_literals;

const std::string EXE = HR_PROGRAM;
const std::string NO_GRAPHICS = "This computer has no usable graphics for Halvoran Rack.\n\n";

// Occurrences of what in text. (Libraries may add lines of their own, such as
// Wayland's complaint about XDG_RUNTIME_DIR when it probes for a compositor.)
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { x = new XServer; }
    static void TearDownTestSuite() {
        delete x;
        x = nullptr;
    }
    void SetUp() override {
        if (!x->ok()) GTEST_SKIP() << "XServer did not start";
        config = (dir.path() / "settings.json").string();
        write_settings(1);
    }
    void write_settings(int clocks) {
        std::ofstream(config) << settings_json(clocks);
    }
    // Every run gets the loopback-only settings file.
    std::vector<std::string> env(std::vector<std::string> more = {}) {
        more.push_back("HALVORAN_RACK_CONFIG=" + config);
        return more;
    }
    std::vector<std::string> on_display(std::vector<std::string> more = {}) {
        more.push_back("DISPLAY=" + x->display());
        more.push_back("-WAYLAND_DISPLAY");
        return env(more);
    }
    static bool alive(int pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

    static XServer* x;
    TempDir dir;
    std::string config;
};

XServer* ProgramTest::x = nullptr;

TEST_F(ProgramTest, OpensItsWindowAndClosesCleanlyOnSigterm) {
    Program p(EXE, {}, on_display());
    const std::string win = wait_for_rack_window(x->display(), 20s);
    ASSERT_FALSE(win.empty()) << p.err();
    EXPECT_EQ(window_pid(x->display(), win), p.pid());
    Geometry g = window_geometry(x->display(), win);
    EXPECT_EQ(g.width, 1040);
    EXPECT_EQ(g.height, 196);
    // The application id reaches X11 as both parts of WM_CLASS.
    EXPECT_EQ(capture("DISPLAY=" + x->display() + " xdotool search --classname '^halvoran-rack$'"), win + "\n");
    EXPECT_EQ(capture("DISPLAY=" + x->display() + " xdotool search --class '^halvoran-rack$'"), win + "\n");

    p.signal("TERM");
    EXPECT_EQ(p.wait(10s), std::optional(0));
    EXPECT_TRUE(rack_windows(x->display()).empty());
    EXPECT_EQ(p.err(), "");
}

// Expected pixels of a rack unit's face at pixel row y (unit rectangle from
// y0 to y1): the vertical gradient plus the brushing texel of that row, both
// as the rack's design gives them.
struct FaceModel {
    int texel_shade[256];
    int texel_alpha[256];
    FaceModel() {
        std::uint32_t s = 0;
        for (int i = 0; i < 256; ++i) {
            s = s * 1664525u + 1013904223u;
            texel_shade[i] = (s & 256u) ? 0 : 255;
            texel_alpha[i] = int((s >> 24) % 7) + 2;
        }
    }
    static int straight_to_premultiplied(int c, int a) {
        auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        auto srgb = [](double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
        return int(std::lround(srgb(lin(c / 255.0) * a / 255.0) * 255));
    }
    Shot::Px at(int y0, int y1, int y) const {
        const double ya = y0 + 1, yb = y1 - 1, t = (y + 0.5 - ya) / (yb - ya);
        const int row = y - int(ya);
        const double k = 1 - texel_alpha[row] / 255.0;
        const int p = straight_to_premultiplied(texel_shade[row], texel_alpha[row]);
        auto channel = [&](int top, int bottom) { return int(std::lround(p + (top + (bottom - top) * t) * k)); };
        return {channel(104, 72), channel(107, 75), channel(112, 80)};
    }
};

bool near(Shot::Px a, Shot::Px b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// A premultiplied colour, grey `add` at `alpha`, over d.
Shot::Px over(Shot::Px d, double add, double alpha) {
    auto c = [&](int v) { return int(std::lround(add + v * (1 - alpha / 255.0))); };
    return Shot::Px{c(d.r), c(d.g), c(d.b)};
}

TEST_F(ProgramTest, ThreeClocksMakeA460PointRackOfPanels) {
    write_settings(3);
    Program p(EXE, {}, on_display());
    const std::string win = wait_for_rack_window(x->display(), 20s);
    ASSERT_FALSE(win.empty()) << p.err();
    Geometry g{};
    for (int i = 0; i < 100 && (g = window_geometry(x->display(), win)).height != 460; ++i) sleep_ms(50);
    ASSERT_EQ(g.width, 1040);
    ASSERT_EQ(g.height, 460);  // 64 + 3 x 132
    // A loaded machine can take a while for the first frames at the new size
    // (a frame drawn for the old size shows at the bottom of the grown window):
    // wait until the top gap and the last unit's bottom-right screw are there.
    Shot shot = screenshot(x->display(), win);
    auto whole_rack = [](const Shot& s) {
        return s.rgb.size() == 1040u * 460u * 3u && s.at(500, 0) == Shot::Px{11, 11, 13} &&
               s.at(1029, 444) == Shot::Px{142, 145, 150};
    };
    for (int i = 0; i < 200 && !whole_rack(shot); ++i) {
        sleep_ms(50);
        shot = screenshot(x->display(), win);
    }
    ASSERT_EQ(shot.rgb.size(), 1040u * 460u * 3u);
    p.signal("TERM");
    EXPECT_EQ(p.wait(10s), std::optional(0));

    const Shot::Px background{11, 11, 13}, rim{142, 145, 150}, recess{92, 95, 100};
    const FaceModel face;
    struct Unit {
        int y0, y1;
    };
    const Unit units[] = {{0, 64}, {64, 196}, {196, 328}, {328, 460}};
    for (const Unit& u : units) {
        SCOPED_TRACE(u.y0);
        // Each panel leaves its top point free: with the one above, a two-point
        // gap; the upper point of it carries the panel's bottom shadow.
        for (int x : {0, 5, 30, 500, 1039}) EXPECT_EQ(shot.at(x, u.y0), background) << x;
        if (u.y0 > 0) {
            EXPECT_LE(shot.at(500, u.y0 - 1).r, background.r);
        }
        // The top highlight, white at alpha 62, lights the panel's first row
        // whole and nothing else.
        for (int x : {40, 500, 1000}) {
            const Shot::Px lit = over(face.at(u.y0, u.y1, u.y0 + 1), 135, 62);
            EXPECT_TRUE(near(shot.at(x, u.y0 + 1), lit, 1)) << x << ": " << shot.at(x, u.y0 + 1) << " vs " << lit;
        }
        // Screws: rim and recess, left and right, top and bottom.
        for (int cy : {u.y0 + 16, u.y1 - 16}) {
            EXPECT_EQ(shot.at(19, cy), rim);
            EXPECT_EQ(shot.at(10, cy), rim);
            EXPECT_EQ(shot.at(1029, cy), rim);
            EXPECT_EQ(shot.at(13, cy + 2), recess);
        }
        // The slot is a toolkit line segment, so it sits half a pixel right of
        // and below its head's centre: its core (pixels nearer the slot's
        // colour, 25, than the recess's) mirrors about that point, (x, y) to
        // (2cx - x, 2cy - y).
        for (int cx : {15, 1040 - 15}) {
            for (int cy : {u.y0 + 16, u.y1 - 16}) {
                auto slot = [&](int x, int y) { return shot.at(x, y).r < (25 + recess.r) / 2; };
                int dark = 0;
                // The box around the slot, inside the recess: it mirrors onto itself.
                for (int y = cy - 2; y <= cy + 2; ++y) {
                    for (int x = cx - 3; x <= cx + 3; ++x) {
                        if (!slot(x, y)) continue;
                        ++dark;
                        EXPECT_TRUE(slot(2 * cx - x, 2 * cy - y)) << "screw (" << cx << ", " << cy << "): " << x << ", " << y;
                    }
                }
                EXPECT_GE(dark, 5) << "screw (" << cx << ", " << cy << ")";
            }
        }
        // The face in the left ear, and the groove: black at alpha 130, then
        // white at alpha 16, one pixel column each.
        const int y = (u.y0 + u.y1) / 2;
        const Shot::Px f = shot.at(5, y);
        EXPECT_TRUE(near(f, face.at(u.y0, u.y1, y), 1)) << f << " vs " << face.at(u.y0, u.y1, y);
        // The groove: black at alpha 130, then white at alpha 16, one whole
        // pixel column each, between columns of the face.
        EXPECT_TRUE(near(shot.at(29, y), f, 1)) << shot.at(29, y) << " vs " << f;
        EXPECT_TRUE(near(shot.at(30, y), over(f, 0, 130), 1)) << shot.at(30, y) << " vs " << over(f, 0, 130);
        EXPECT_TRUE(near(shot.at(31, y), over(f, 71, 16), 1)) << shot.at(31, y) << " vs " << over(f, 71, 16);
        EXPECT_TRUE(near(shot.at(32, y), f, 1)) << shot.at(32, y) << " vs " << f;
    }
}

// On a desktop that publishes Xft.dpi (here on a screen of 1920 x 1080 points),
// the rack keeps its size in points and has that many more pixels.
class ScaledProgramTest : public ::testing::TestWithParam<const char*> {
protected:
    void start(int dpi) {
        x = std::make_unique<XServer>(std::to_string(1920 * dpi / 96) + "x" + std::to_string(1080 * dpi / 96) + "x24",
                                      "Xft.dpi:\t" + std::to_string(dpi) + "\n");
        ASSERT_TRUE(x->ok()) << "XServer did not start";
        ASSERT_TRUE(x->resources_merged()) << "xrdb failed";
        config = (dir.path() / "settings.json").string();
        std::ofstream(config) << settings_json(1);
        std::vector<std::string> args;
        if (*GetParam()) args.push_back(GetParam());
        program = std::make_unique<Program>(
            EXE, args, std::vector<std::string>{"DISPLAY=" + x->display(), "-WAYLAND_DISPLAY", "HALVORAN_RACK_CONFIG=" + config});
        win = wait_for_rack_window(x->display(), 20s);
        ASSERT_FALSE(win.empty()) << program->err();
    }
    void TearDown() override {
        if (!program) return;
        program->signal("TERM");
        EXPECT_EQ(program->wait(10s), std::optional(0));
        EXPECT_EQ(program->err(), "");
    }

    std::unique_ptr<XServer> x;
    TempDir dir;
    std::string config;
    std::unique_ptr<Program> program;
    std::string win;
};

TEST_P(ScaledProgramTest, At192DpiTheRackHasTwiceThePixelsEverywhere) {
    start(192);
    const Geometry g = window_geometry(x->display(), win);
    ASSERT_EQ(g.width, 2080);
    ASSERT_EQ(g.height, 392);  // (64 + 132) x 2
    Shot shot = screenshot(x->display(), win);
    auto whole_rack = [](const Shot& s) {
        return s.rgb.size() == 2080u * 392u * 3u && s.at(1000, 0) == Shot::Px{11, 11, 13} &&
               s.at(2 * 1029, 2 * 180) == Shot::Px{142, 145, 150};
    };
    for (int i = 0; i < 200 && !whole_rack(shot); ++i) {
        sleep_ms(50);
        shot = screenshot(x->display(), win);
    }
    ASSERT_EQ(shot.rgb.size(), 2080u * 392u * 3u);
    // The pixels the one-pixel-per-point checks look at, at twice their
    // positions, and their neighbours inside the same point.
    auto at = [&](int px, int py) { return shot.at(2 * px, 2 * py); };
    auto whole = [&](int px, int py) {
        return std::vector<Shot::Px>{shot.at(2 * px, 2 * py), shot.at(2 * px + 1, 2 * py), shot.at(2 * px, 2 * py + 1),
                                     shot.at(2 * px + 1, 2 * py + 1)};
    };
    const Shot::Px background{11, 11, 13}, rim{142, 145, 150}, recess{92, 95, 100};
    const FaceModel face;
    for (auto [y0, y1] : {std::pair{0, 64}, std::pair{64, 196}}) {
        SCOPED_TRACE(y0);
        // The free point above the panel is background, all four pixels; the
        // top highlight (white at alpha 62) lights the panel's first point whole.
        for (int x : {0, 5, 30, 500, 1039}) {
            EXPECT_EQ(whole(x, y0), (std::vector<Shot::Px>(4, background))) << x;
        }
        for (int x : {40, 500, 1000}) {
            const Shot::Px lit = over(face.at(y0, y1, y0 + 1), 135, 62);
            for (const Shot::Px& p : whole(x, y0 + 1)) EXPECT_TRUE(near(p, lit, 2)) << x << ": " << p << " vs " << lit;
        }
        for (int cy : {y0 + 16, y1 - 16}) {
            EXPECT_EQ(at(19, cy), rim);
            EXPECT_EQ(at(10, cy), rim);
            EXPECT_EQ(at(1029, cy), rim);
            EXPECT_EQ(at(13, cy + 2), recess);
        }
        const int y = (y0 + y1) / 2;
        const Shot::Px f = at(5, y);
        EXPECT_TRUE(near(f, face.at(y0, y1, y), 1)) << f << " vs " << face.at(y0, y1, y);
        // The groove: the points x = 30 and 31, two whole pixel columns each
        // (60-61 dark, 62-63 light), between columns of the face.
        const int py = 2 * y;
        for (int px : {58, 59, 64, 65}) EXPECT_TRUE(near(shot.at(px, py), f, 1)) << px << ": " << shot.at(px, py);
        for (int px : {60, 61}) EXPECT_TRUE(near(shot.at(px, py), over(f, 0, 130), 1)) << px << ": " << shot.at(px, py);
        for (int px : {62, 63}) EXPECT_TRUE(near(shot.at(px, py), over(f, 71, 16), 1)) << px << ": " << shot.at(px, py);
    }
    // The pointer lands in points: "+ ADD CLOCK" ends 38 points from the
    // right edge, between 16 and 48 points down. Adding a clock grows the
    // rack by one module.
    std::system(("DISPLAY=" + x->display() + " xdotool mousemove --window " + win + " " + std::to_string(2 * (1040 - 45)) +
                 " 64 && sleep 0.2 && DISPLAY=" + x->display() + " xdotool click 1")
                    .c_str());
    Geometry grown{};
    for (int i = 0; i < 100 && (grown = window_geometry(x->display(), win)).height != 656; ++i) sleep_ms(50);
    EXPECT_EQ(grown.width, 2080);
    EXPECT_EQ(grown.height, 656);  // (64 + 2 x 132) x 2
}

TEST_P(ScaledProgramTest, At144DpiTheScaleIsOneAndAHalf) {
    start(144);
    const Geometry g = window_geometry(x->display(), win);
    EXPECT_EQ(g.width, 1560);
    EXPECT_EQ(g.height, 294);
}

INSTANTIATE_TEST_SUITE_P(Renderers, ScaledProgramTest, ::testing::Values("", "--direct3d"),
                         [](const auto& info) { return *info.param ? std::string("Second") : std::string("OpenGL3"); });

// ImGui's dark border, (110, 110, 128) at alpha 128, over a window or menu
// background of (15, 15, 15) or (20, 20, 20) at alpha 240: about (63, 63, 72).
// Red below (a display's digits) shows through in the red channel only.
bool toolkit_border(Shot::Px p) {
    return p.g >= 58 && p.g <= 72 && p.b - p.g >= 6 && p.b - p.g <= 11;
}

// The first column in [x0, x1) whose pixels in rows [y0, y1) all show ImGui's
// dark border; -1 when there is none.
int border_column(const Shot& shot, int x0, int x1, int y0, int y1) {
    for (int x = x0; x < x1; ++x) {
        bool all = true;
        for (int y = y0; y < y1 && all; ++y) all = toolkit_border(shot.at(x, y));
        if (all) return x;
    }
    return -1;
}

TEST_F(ProgramTest, ControlsWearTheOutlineWindowsAndMenusTheToolkitBorder) {
    write_settings(3);
    Program p(EXE, {}, on_display());
    const std::string win = wait_for_rack_window(x->display(), 20s);
    ASSERT_FALSE(win.empty()) << p.err();
    auto click = [&](int cx, int cy) {
        const std::string d = "DISPLAY=" + x->display() + " ";
        capture(d + "xdotool mousemove --sync --window " + win + " " + std::to_string(cx) + " " + std::to_string(cy));
        sleep_ms(150);
        capture(d + "xdotool click 1");
        sleep_ms(400);
    };
    auto height = [&](int h) {
        for (int i = 0; i < 100 && window_geometry(x->display(), win).height != h; ++i) sleep_ms(50);
        return window_geometry(x->display(), win).height;
    };
    ASSERT_EQ(height(460), 460);
    sleep_ms(300);

    // The first module's STYLE box, right of ZONE in the controls area at
    // (x1 - 242, y0 + 24); its menu hangs below it, right edges aligned.
    click(1040 - 242 + 50, 64 + 24 + 8);
    Shot shot = screenshot(x->display(), win);
    ASSERT_FALSE(shot.rgb.empty());
    EXPECT_EQ(shot.at(1040 - 242, 64 + 24 + 8), (Shot::Px{12, 12, 14})) << "the ZONE button's left edge";
    EXPECT_NE(border_column(shot, 560, 1040, 125, 150), -1) << "the STYLE menu's left edge";

    // "+ ADD CLOCK" ends at the controls area's right edge, x1 - 38; it opens
    // the zone window for the new clock, centred on the taller window.
    click(100, 100);  // closes the menu
    click(1040 - 38 - 15, 32);
    ASSERT_EQ(height(592), 592);
    sleep_ms(300);
    shot = screenshot(x->display(), win);
    ASSERT_FALSE(shot.rgb.empty());
    EXPECT_NE(border_column(shot, 250, 450, 296 - 20, 296 + 20), -1) << "the zone window's left edge";

    p.signal("TERM");
    EXPECT_EQ(p.wait(10s), std::optional(0));
}

TEST_F(ProgramTest, AWindowGrownByAFitStaysOnTheMonitor) {
    Program p(EXE, {}, on_display());
    const std::string win = wait_for_rack_window(x->display(), 20s);
    ASSERT_FALSE(win.empty()) << p.err();
    const std::string d = "DISPLAY=" + x->display() + " ";
    auto corner = [&] {
        const std::string s = capture(d + "xwininfo -id " + win);
        auto field = [&](const char* name) {
            const auto at = s.find(name);
            return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + std::string(name).size());
        };
        return std::pair{field("Absolute upper-left X:"), field("Absolute upper-left Y:")};
    };
    // Near the screen's foot (1080): one clock fits, two would reach past it.
    capture(d + "xdotool windowmove --sync " + win + " 400 850");
    for (int i = 0; i < 100 && corner().second != 850; ++i) sleep_ms(50);
    ASSERT_EQ(corner(), std::pair(400, 850));
    // "+ ADD CLOCK", point (1040 - 38 - 15, 32) of the window.
    capture(d + "xdotool mousemove --sync --window " + win + " 987 32");
    sleep_ms(300);
    capture(d + "xdotool click 1");
    Geometry g{};
    for (int i = 0; i < 100 && (g = window_geometry(x->display(), win)).height != 328; ++i) sleep_ms(50);
    ASSERT_EQ(g.height, 328);
    std::pair<int, int> at;
    for (int i = 0; i < 40 && (at = corner()).second + 328 > 1080; ++i) sleep_ms(50);
    EXPECT_EQ(at, std::pair(400, 1080 - 328)) << "moved up just enough, not across";
    p.signal("TERM");
    EXPECT_EQ(p.wait(10s), std::optional(0));
}

TEST_F(ProgramTest, RelaunchTakesOverWhenOpenGL3CannotStart) {
    // Mesa then refuses 3.2 core contexts but still makes 2.1 ones; the
    // relaunched copy inherits the variable.
    Program first(EXE, {"--unknown", "value"}, on_display({"MESA_GL_VERSION_OVERRIDE=2.1"}));
    EXPECT_EQ(first.wait(20s), std::optional(0));
    const std::string win = wait_for_rack_window(x->display(), 20s);
    ASSERT_FALSE(win.empty()) << first.err();
    const int second = window_pid(x->display(), win);
    EXPECT_NE(second, first.pid());
    EXPECT_EQ(process_args(second), (std::vector<std::string>{EXE, "--direct3d"}));
    EXPECT_EQ(window_geometry(x->display(), win).height, 196);

    std::system(("kill -TERM " + std::to_string(second)).c_str());
    for (int i = 0; i < 200 && alive(second); ++i) sleep_ms(50);
    EXPECT_FALSE(alive(second));
    EXPECT_EQ(first.err(), "");  // shared with the second copy; both silent
}

TEST_F(ProgramTest, Direct3dWithoutARealDisplayFailsWithBoxTextAndErrorLine) {
    const std::vector<std::vector<std::string>> no_display = {
        {"-DISPLAY", "-WAYLAND_DISPLAY"},
        {"-DISPLAY", "-WAYLAND_DISPLAY", "SDL_VIDEODRIVER=offscreen"},
        {"-DISPLAY", "-WAYLAND_DISPLAY", "SDL_VIDEODRIVER=dummy"},
    };
    for (const auto& e : no_display) {
        SCOPED_TRACE(e.back());
        Program p(EXE, {"--direct3d"}, env(e));
        EXPECT_EQ(p.wait(20s), std::optional(1));
        const std::string err = p.err();
        // With no display the box falls back to standard error, before the Error line.
        EXPECT_EQ(count(err, NO_GRAPHICS), 1) << err;
        EXPECT_EQ(count(err, "\nError: "), 1) << err;
        EXPECT_LT(err.find(NO_GRAPHICS), err.find("\nError: "));
        EXPECT_EQ(err.back(), '\n');
    }
}

TEST_F(ProgramTest, WithoutADisplayTheRelaunchedCopyReportsOnceAndStops) {
    Program p(EXE, {}, env({"-DISPLAY", "-WAYLAND_DISPLAY"}));
    EXPECT_EQ(p.wait(20s), std::optional(0));
    std::string err;
    for (int i = 0; i < 400 && (err = p.err()).find("\nError: ") == std::string::npos; ++i) sleep_ms(50);
    sleep_ms(500);  // a further copy, if there were one, would write more
    err = p.err();
    EXPECT_EQ(count(err, NO_GRAPHICS), 1) << err;
    EXPECT_EQ(count(err, "\nError: "), 1) << err;
}

TEST_F(ProgramTest, CheckModeOpensNoWindow) {
    Program p(EXE, {"--check-ntp", ""}, on_display());
    EXPECT_EQ(p.wait(20s), std::optional(1));
    EXPECT_EQ(p.err(), ": no server set\n");
    EXPECT_EQ(p.out(), "");
    EXPECT_TRUE(rack_windows(x->display()).empty());
}

}  // namespace
}  // namespace hr::test
