// The wall clock in the real program: full screen and always-on-top under a
// window manager (openbox) on an X server of the test's own, 1920 x 1080.
// Without a window manager neither state means anything on X11.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "main/support/program.h"

namespace hr::test {
namespace {

using namespace std::chrono_literals;

const std::string EXE = HR_PROGRAM;

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// openbox on the display, ended by its process id.
class WindowManager {
public:
    explicit WindowManager(const std::string& display) : display_(display) {
        const auto d = dir_.path();
        const std::string env = "DISPLAY=" + display + " HOME=" + shell_quote(d.string()) +
                                " XDG_CONFIG_HOME=" + shell_quote((d / "config").string()) +
                                " XDG_CACHE_HOME=" + shell_quote((d / "cache").string());
        std::system(("env " + env + " openbox >/dev/null 2>&1 </dev/null & echo $! > " +
                     shell_quote((d / "pid").string()))
                        .c_str());
        pid_ = slurp(d / "pid");
        while (!pid_.empty() && (pid_.back() == '\n' || pid_.back() == ' ')) pid_.pop_back();
        // Running once it names itself on the root window.
        for (int i = 0; i < 200 && !running(); ++i) sleep_ms(50);
    }
    ~WindowManager() {
        if (!pid_.empty()) std::system(("kill " + pid_ + " 2>/dev/null").c_str());
    }
    bool running() const {
        return capture("DISPLAY=" + display_ + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                   .find("window id") != std::string::npos;
    }

private:
    TempDir dir_;
    std::string display_;
    std::string pid_;
};

struct Place {
    int x = -1, y = -1, width = 0, height = 0;
    friend bool operator==(const Place&, const Place&) = default;
};

std::ostream& operator<<(std::ostream& os, const Place& p) {
    return os << p.width << "x" << p.height << "+" << p.x << "+" << p.y;
}

class WallProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        x = new XServer;
        if (x->ok()) wm = new WindowManager(x->display());
    }
    static void TearDownTestSuite() {
        delete wm;
        delete x;
        wm = nullptr;
        x = nullptr;
    }
    void SetUp() override {
        if (!x->ok()) GTEST_SKIP() << "XServer did not start";
        if (!wm->running()) GTEST_SKIP() << "openbox did not start";
        config = (dir.path() / "settings.json").string();
        std::ofstream(config) << settings_json(1);
        original = slurp(config);
    }
    std::vector<std::string> on_display() {
        return {"DISPLAY=" + x->display(), "-WAYLAND_DISPLAY", "HALVORAN_RACK_CONFIG=" + config};
    }
    std::string xcmd(const std::string& cmd) { return capture("DISPLAY=" + x->display() + " " + cmd + " 2>/dev/null"); }

    Place place(const std::string& win) {
        Place p;
        const std::string s = xcmd("xwininfo -id " + win);
        auto field = [&](const char* name, int& out) {
            const auto at = s.find(name);
            if (at != std::string::npos) out = std::atoi(s.c_str() + at + std::string(name).size());
        };
        field("Absolute upper-left X:", p.x);
        field("Absolute upper-left Y:", p.y);
        field("Width:", p.width);
        field("Height:", p.height);
        return p;
    }
    // The window's place once it has that size and has stayed put a while
    // (the window manager frames and places a new window in steps).
    Place wait_place(const std::string& win, int width, int height) {
        Place p, last;
        int same = 0;
        for (int i = 0; i < 300 && same < 20; ++i) {
            p = place(win);
            same = p.width == width && p.height == height && p == last ? same + 1 : 0;
            last = p;
            sleep_ms(50);
        }
        return p;
    }
    std::string net_wm_state(const std::string& win) { return xcmd("xprop -id " + win + " _NET_WM_STATE"); }
    // Whether the window's state names atom, waiting a while for it to turn so.
    bool wm_state_has(const std::string& win, const std::string& atom, bool want) {
        for (int i = 0; i < 100; ++i) {
            if ((net_wm_state(win).find(atom) != std::string::npos) == want) return want;
            sleep_ms(50);
        }
        return !want;
    }
    // A key as the user types it, with the window focused.
    void key(const std::string& win, const std::string& name) {
        xcmd("xdotool windowactivate --sync " + win);
        sleep_ms(300);
        xcmd("xdotool key " + name);
        sleep_ms(300);
    }
    void end_unchanged(Program& p) {
        p.signal("TERM");
        EXPECT_EQ(p.wait(10s), std::optional(0));
        EXPECT_EQ(slurp(config), original) << "the settings file changed";
    }

    static XServer* x;
    static WindowManager* wm;
    TempDir dir;
    std::string config, original;
};

XServer* WallProgramTest::x = nullptr;
WindowManager* WallProgramTest::wm = nullptr;

TEST_F(WallProgramTest, StartsInFullScreenWithTheRackFittedAndCentred) {
    // Monitor 1 named, and one that does not exist (the first, then).
    for (const char* sw : {"--fullscreen", "--fullscreen=1", "--fullscreen=7"}) {
        SCOPED_TRACE(sw);
        Program p(EXE, {sw}, on_display());
        const std::string win = wait_for_rack_window(x->display(), 20s);
        ASSERT_FALSE(win.empty()) << p.err();
        EXPECT_EQ(wait_place(win, 1920, 1080), (Place{0, 0, 1920, 1080}));
        EXPECT_TRUE(wm_state_has(win, "_NET_WM_STATE_FULLSCREEN", true));
        // The first frames at the new size can take a while on a busy machine.
        Shot shot;
        for (int i = 0; i < 40; ++i) {
            shot = screenshot(x->display(), win);
            if (shot.width == 1920 && shot.at(5, 5) == (Shot::Px{11, 11, 13})) break;
            sleep_ms(250);
        }
        ASSERT_EQ(shot.width, 1920);
        // Scaled by 1920 / 1040 and centred: the rack's point (240, 130), in
        // the clock's Led window, is pixel (443, 599); above the rack is the
        // rack's background.
        EXPECT_EQ(shot.at(443, 599), (Shot::Px{15, 6, 6}));
        EXPECT_EQ(shot.at(5, 5), (Shot::Px{11, 11, 13}));
        EXPECT_EQ(shot.at(1900, 1070), (Shot::Px{11, 11, 13}));
        // The receiver unit's top edge: rack background above pixel 359, panel below.
        EXPECT_EQ(shot.at(960, 358), (Shot::Px{11, 11, 13}));
        EXPECT_NE(shot.at(960, 361), (Shot::Px{11, 11, 13}));
        end_unchanged(p);
    }
}

TEST_F(WallProgramTest, ATallRackFitsTheScreenHeightCentredAcross) {
    // Six clocks: 64 + 6 x 132 = 856 points high, scaled by 1080 / 856, so
    // 1040 points become 1312 pixels, from x = 304 to 1616.
    std::ofstream(config) << settings_json(6);
    original = slurp(config);
    Program p(EXE, {"--fullscreen"}, on_display());
    const std::string win = wait_for_rack_window(x->display(), 20s);
    ASSERT_FALSE(win.empty()) << p.err();
    EXPECT_EQ(wait_place(win, 1920, 1080), (Place{0, 0, 1920, 1080}));
    const Shot::Px background{11, 11, 13};
    Shot shot;
    for (int i = 0; i < 40; ++i) {
        shot = screenshot(x->display(), win);
        if (shot.width == 1920 && shot.at(300, 540) == background && shot.at(310, 540) != background) break;
        sleep_ms(250);
    }
    ASSERT_EQ(shot.width, 1920);
    for (int y : {5, 540, 1070}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(shot.at(300, y), background);
        EXPECT_NE(shot.at(310, y), background);
        EXPECT_NE(shot.at(1610, y), background);
        EXPECT_EQ(shot.at(1620, y), background);
    }
    end_unchanged(p);
}

TEST_F(WallProgramTest, AddingAClockRefitsAndEscapeSparesTheSearchField) {
    Program p(EXE, {"--fullscreen"}, on_display());
    const std::string win = wait_for_rack_window(x->display(), 20s);
    ASSERT_FALSE(win.empty()) << p.err();
    EXPECT_EQ(wait_place(win, 1920, 1080), (Place{0, 0, 1920, 1080}));
    const Shot::Px background{11, 11, 13};
    // The rack's top edge, at pixel 359 for one clock; two clocks are 328
    // points, 606 pixels high, so it moves up to 237.
    auto top_edge_at = [&](int y) {
        for (int i = 0; i < 40; ++i) {
            const Shot shot = screenshot(x->display(), win);
            if (shot.width == 1920 && shot.at(960, y - 2) == background && shot.at(960, y + 2) != background)
                return true;
            sleep_ms(250);
        }
        return false;
    };
    ASSERT_TRUE(top_edge_at(359));
    // "+ ADD CLOCK" ends at the receiver's x1 - 38 and sits on its middle,
    // point (1040 - 38 - 15, 32): pixel (1849, 418).
    xcmd("xdotool mousemove 1849 418");
    sleep_ms(300);
    xcmd("xdotool click 1");
    EXPECT_TRUE(top_edge_at(237)) << "refitted to two clocks";
    // The zone window is open, its search field focused: Escape closes the
    // window and stays in full screen.
    key(win, "Escape");
    sleep_ms(500);
    EXPECT_EQ(place(win), (Place{0, 0, 1920, 1080}));
    // With nothing open, Escape leaves, and the window fits the longer rack.
    xcmd("xdotool mousemove 960 100");
    sleep_ms(300);
    xcmd("xdotool click 1");
    key(win, "Escape");
    EXPECT_EQ(wait_place(win, 1040, 328).height, 328);
    p.signal("TERM");
    EXPECT_EQ(p.wait(10s), std::optional(0));
}

TEST_F(WallProgramTest, EscapeWithAMenuOpenClosesOnlyTheMenu) {
    Program p(EXE, {"--fullscreen"}, on_display());
    const std::string win = wait_for_rack_window(x->display(), 20s);
    ASSERT_FALSE(win.empty()) << p.err();
    EXPECT_EQ(wait_place(win, 1920, 1080), (Place{0, 0, 1920, 1080}));
    // Scaled by 1920 / 1040 from pixel row 359: the rack's point (860, 140),
    // below the clock's buttons, is pixel (1587, 617); the server form opens
    // over it. "SERVER" is centred near point (848, 32), pixel (1565, 418).
    auto px = [&] {
        const Shot shot = screenshot(x->display(), win);
        return shot.width == 1920 ? shot.at(1587, 617) : Shot::Px{};
    };
    Shot::Px panel{};
    for (int i = 0; i < 40 && (panel = px()) == Shot::Px{11, 11, 13}; ++i) sleep_ms(250);
    xcmd("xdotool mousemove 1565 418");
    sleep_ms(300);
    xcmd("xdotool click 1");
    sleep_ms(500);
    ASSERT_NE(px(), panel) << "the server form did not open";
    key(win, "Escape");
    sleep_ms(300);
    EXPECT_EQ(px(), panel) << "the form is still open";
    EXPECT_EQ(place(win), (Place{0, 0, 1920, 1080}));
    key(win, "Escape");
    EXPECT_EQ(wait_place(win, 1040, 196).width, 1040);
    end_unchanged(p);
}

TEST_F(WallProgramTest, KeysToggleFullScreenAndOnTopAndTheWindowComesBack) {
    Program p(EXE, {"--on-top"}, on_display());
    const std::string win = wait_for_rack_window(x->display(), 20s);
    ASSERT_FALSE(win.empty()) << p.err();
    const Place windowed = wait_place(win, 1040, 196);
    ASSERT_EQ(windowed.width, 1040);
    EXPECT_TRUE(wm_state_has(win, "_NET_WM_STATE_ABOVE", true)) << net_wm_state(win);

    key(win, "F11");
    EXPECT_EQ(wait_place(win, 1920, 1080), (Place{0, 0, 1920, 1080}));
    key(win, "F11");
    EXPECT_EQ(wait_place(win, 1040, 196), windowed);
    key(win, "F11");
    EXPECT_EQ(wait_place(win, 1920, 1080), (Place{0, 0, 1920, 1080}));
    key(win, "Escape");
    EXPECT_EQ(wait_place(win, 1040, 196), windowed);

    key(win, "ctrl+t");
    EXPECT_FALSE(wm_state_has(win, "_NET_WM_STATE_ABOVE", false)) << net_wm_state(win);
    key(win, "ctrl+t");
    EXPECT_TRUE(wm_state_has(win, "_NET_WM_STATE_ABOVE", true)) << net_wm_state(win);
    end_unchanged(p);
}

TEST_F(WallProgramTest, AFullScreenStartOnTopKeepsBothStatesAndLeavesToTheFittedRack) {
    std::ofstream(config) << settings_json(5);
    original = slurp(config);
    Program p(EXE, {"--fullscreen", "--on-top"}, on_display());
    const std::string win = wait_for_rack_window(x->display(), 20s);
    ASSERT_FALSE(win.empty()) << p.err();
    EXPECT_EQ(wait_place(win, 1920, 1080), (Place{0, 0, 1920, 1080}));
    const std::string full = "_NET_WM_STATE_FULLSCREEN", above = "_NET_WM_STATE_ABOVE";
    EXPECT_TRUE(wm_state_has(win, full, true)) << net_wm_state(win);
    EXPECT_TRUE(wm_state_has(win, above, true)) << net_wm_state(win);

    // Left: the window a normal start gives, 64 + 5 x 132 high, still on top.
    key(win, "F11");
    const Place windowed = wait_place(win, 1040, 724);
    EXPECT_EQ(windowed.width, 1040);
    EXPECT_EQ(windowed.height, 724);
    EXPECT_FALSE(wm_state_has(win, full, false)) << net_wm_state(win);
    EXPECT_TRUE(wm_state_has(win, above, true)) << net_wm_state(win);

    // Ctrl+T flips what the window has, in and out of full screen.
    key(win, "ctrl+t");
    EXPECT_FALSE(wm_state_has(win, above, false)) << net_wm_state(win);
    key(win, "F11");
    EXPECT_EQ(wait_place(win, 1920, 1080), (Place{0, 0, 1920, 1080}));
    EXPECT_FALSE(wm_state_has(win, above, false)) << net_wm_state(win);
    key(win, "ctrl+t");
    EXPECT_TRUE(wm_state_has(win, above, true)) << net_wm_state(win);
    EXPECT_TRUE(wm_state_has(win, full, true)) << net_wm_state(win);
    key(win, "Escape");
    EXPECT_EQ(wait_place(win, 1040, 724), windowed);
    EXPECT_TRUE(wm_state_has(win, above, true)) << net_wm_state(win);
    end_unchanged(p);
}

}  // namespace
}  // namespace hr::test
