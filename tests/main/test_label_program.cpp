// The real program with clock labels beyond the BMP, read from its settings
// file: a name typed after one, and a name field opened on another, are saved
// whole. xdotool types only ASCII here; the emoji come from the file.
#include <gtest/gtest.h>

#include <chrono>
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

const std::string EXE = HR_PROGRAM;
const std::string HOUSE = "\xF0\x9F\x8F\xA0";  // 🏠
const std::string YOSHI = "\xF0\xA0\xAE\xB7";  // 𠮷

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The labels in the settings file, empty while it cannot be read.
std::vector<std::string> labels(const std::string& path) {
    std::vector<std::string> out;
    if (const std::optional<Settings> s = read_settings_json(slurp(path)))
        for (const ClockCfg& c : s->clocks) out.push_back(c.label);
    return out;
}

bool wait_for_labels(const std::string& path, const std::vector<std::string>& want) {
    for (int i = 0; i < 200; ++i) {
        if (labels(path) == want) return true;
        sleep_ms(50);
    }
    return false;
}

TEST(LabelProgramTest, LabelsBeyondTheBasicPlaneAreSavedWhole) {
    XServer x;
    if (!x.ok()) GTEST_SKIP() << "XServer did not start";
    TempDir dir;
    const std::string config = (dir.path() / "settings.json").string();
    // Two clocks, servers on loopback that nobody answers.
    std::ofstream(config) << R"({
  "server": "127.0.0.1:11997",
  "backup": "127.0.0.1:11997",
  "next_id": 3,
  "clocks": [
    {"id": 1, "zone": "UTC", "label": "Home )" + HOUSE + R"(", "style": "Led", "colour": [255, 38, 28], "hour24": true},
    {"id": 2, "zone": "Asia/Tokyo", "label": ")" + YOSHI + R"( Lab", "style": "Led", "colour": [255, 38, 28], "hour24": true}
  ]
})";
    ASSERT_EQ(labels(config), (std::vector<std::string>{"Home " + HOUSE, YOSHI + " Lab"}));
    Program p(EXE, {}, {"DISPLAY=" + x.display(), "-WAYLAND_DISPLAY", "HALVORAN_RACK_CONFIG=" + config});
    const std::string win = wait_for_rack_window(x.display(), 20s);
    ASSERT_FALSE(win.empty()) << p.err();
    for (int i = 0; i < 100 && window_geometry(x.display(), win).height != 328; ++i) sleep_ms(50);
    ASSERT_EQ(window_geometry(x.display(), win).height, 328);  // 64 + 2 x 132 points

    const std::string xdotool = "DISPLAY=" + x.display() + " xdotool ";
    const auto key = [&](const char* name) {
        capture(xdotool + "key " + name);
        sleep_ms(200);
    };
    // A clock's ZONE button, the first of its controls at (x1 - 242, y0 + 24),
    // opens the zone window with the search field focused; Tab moves to the
    // name field and selects its text.
    const auto open_name_field = [&](int clock_top) {
        capture(xdotool + "mousemove --sync --window " + win + " 810 " + std::to_string(clock_top + 24 + 8));
        sleep_ms(200);
        capture(xdotool + "click 1");
        sleep_ms(400);
        key("Tab");
    };

    // The first clock's name, with "x" typed at its end.
    open_name_field(64);
    key("End");
    capture(xdotool + "type x");
    sleep_ms(200);
    key("Escape");
    EXPECT_TRUE(wait_for_labels(config, {"Home " + HOUSE + "x", YOSHI + " Lab"}))
        << testing::PrintToString(labels(config));

    // The second clock's name field opened, its text selected, and closed.
    open_name_field(64 + 132);
    key("Escape");
    key("Escape");

    p.signal("TERM");
    EXPECT_EQ(p.wait(10s), std::optional(0));
    EXPECT_EQ(labels(config), (std::vector<std::string>{"Home " + HOUSE + "x", YOSHI + " Lab"}));
    const std::string saved = slurp(config);
    EXPECT_EQ(saved.find('\0'), std::string::npos);
    EXPECT_EQ(saved.find("\\u0000"), std::string::npos) << saved;
}

}  // namespace
}  // namespace hr::test
