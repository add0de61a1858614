// Two copies of the real program on one settings file, each on an X server of
// its own as on two monitors: what one saves, the other shows, and neither
// brings back what the other removed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "main/support/program.h"
#include "settings/settings_json.h"

namespace hr::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string EXE = HR_PROGRAM;

// The ids of the clocks in the settings file, empty while it cannot be read.
std::vector<std::uint64_t> clock_ids(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::optional<Settings> s = read_settings_json(std::string(std::istreambuf_iterator<char>(in), {}));
    std::vector<std::uint64_t> ids;
    if (s) {
        for (const ClockCfg& c : s->clocks) ids.push_back(c.id);
    }
    return ids;
}

// When the file first holds those clocks, or nothing after the time-out.
std::optional<Clock::time_point> wait_for_ids(const std::string& path, const std::vector<std::uint64_t>& ids,
                                              std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (clock_ids(path) == ids) return Clock::now();
        sleep_ms(5);
    }
    return std::nullopt;
}

// When the window first has that height, or nothing after the time-out.
std::optional<Clock::time_point> wait_for_height(const std::string& display, const std::string& win, int height,
                                                 std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (window_geometry(display, win).height == height) return Clock::now();
        sleep_ms(10);
    }
    return std::nullopt;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Whether a frame of the whole rack, that high, is on the screen: the bottom
// unit's lower right screw shows (a busy machine can take a while for the first
// frames at a new size).
bool wait_for_whole_rack(const std::string& display, const std::string& win, int height) {
    for (int i = 0; i < 80; ++i) {
        const Shot shot = screenshot(display, win);
        if (shot.height == height && !shot.rgb.empty() && shot.at(1029, height - 16) == Shot::Px{142, 145, 150})
            return true;
        sleep_ms(250);
    }
    return false;
}

// A click at a point of the window, as the user makes it: the pointer comes
// to rest there first.
void click(const std::string& display, const std::string& win, int x, int y) {
    const std::string xdotool = "DISPLAY=" + display + " xdotool ";
    capture(xdotool + "mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y) + " 2>/dev/null");
    sleep_ms(300);
    capture(xdotool + "click 1 2>/dev/null");
}

TEST(SharedSettingsProgramTest, TwoCopiesFollowEachOthersSaves) {
    XServer xa, xb;
    if (!xa.ok() || !xb.ok()) GTEST_SKIP() << "XServer did not start";
    TempDir dir;
    const std::string config = (dir.path() / "settings.json").string();
    std::ofstream(config) << settings_json(3);  // loopback servers only
    const auto env = [&](const XServer& x) {
        return std::vector<std::string>{"DISPLAY=" + x.display(), "-WAYLAND_DISPLAY", "HALVORAN_RACK_CONFIG=" + config};
    };
    Program a(EXE, {}, env(xa));
    Program b(EXE, {}, env(xb));
    const std::string wa = wait_for_rack_window(xa.display(), 20s);
    const std::string wb = wait_for_rack_window(xb.display(), 20s);
    ASSERT_FALSE(wa.empty()) << a.err();
    ASSERT_FALSE(wb.empty()) << b.err();
    // Three clocks: 64 + 3 x 132 points.
    ASSERT_TRUE(wait_for_whole_rack(xa.display(), wa, 460));
    ASSERT_TRUE(wait_for_whole_rack(xb.display(), wb, 460));

    // A: "X" of the bottom clock, the last button of its second row of
    // controls, at point (915, 328 + 59).
    click(xa.display(), wa, 915, 387);
    EXPECT_TRUE(wait_for_height(xa.display(), wa, 328, 5s)) << "A did not remove the clock";
    const auto a_saved = wait_for_ids(config, {1, 2}, 5s);
    ASSERT_TRUE(a_saved) << "A did not save";
    const auto b_shown = wait_for_height(xb.display(), wb, 328, 2s);
    ASSERT_TRUE(b_shown) << "B did not follow A's save";

    // B: "+ ADD CLOCK", at point (1040 - 38 - 15, 32). B's save holds A's
    // removal and B's clock, which takes the next id, 4.
    ASSERT_TRUE(wait_for_whole_rack(xb.display(), wb, 328));
    click(xb.display(), wb, 987, 32);
    const auto b_saved = wait_for_ids(config, {1, 2, 4}, 5s);
    ASSERT_TRUE(b_saved) << "B's save lost A's removal or its own clock: " << testing::PrintToString(clock_ids(config));
    const auto a_shown = wait_for_height(xa.display(), wa, 460, 2s);
    ASSERT_TRUE(a_shown) << "A did not follow B's save";
    std::printf("[ measured ] a save shown by the other copy after: A to B %.0f ms, B to A %.0f ms\n",
                ms_between(*a_saved, *b_shown), ms_between(*b_saved, *a_shown));
    RecordProperty("a_to_b_ms", std::to_string(ms_between(*a_saved, *b_shown)));
    RecordProperty("b_to_a_ms", std::to_string(ms_between(*b_saved, *a_shown)));

    // On the way out neither copy writes over the other.
    a.signal("TERM");
    b.signal("TERM");
    EXPECT_EQ(a.wait(10s), std::optional(0));
    EXPECT_EQ(b.wait(10s), std::optional(0));
    EXPECT_EQ(clock_ids(config), (std::vector<std::uint64_t>{1, 2, 4}));
}

}  // namespace
}  // namespace hr::test
