// The real program and the settings file a person owns: hand edits while it
// runs, a file it cannot read, a link into a dotfiles folder, and two copies
// changing different things at once. Each copy runs on an X server of its
// own; the notice line under the receiver shows as 22 more points of height.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "main/support/program.h"
#include "settings/settings_json.h"

namespace hr::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string EXE = HR_PROGRAM;
constexpr int NOTICE = 22;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::optional<Settings> read_back(const fs::path& p) { return read_settings_json(slurp(p)); }

bool wait_until(const std::function<bool()>& ok, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (ok()) return true;
        sleep_ms(20);
    }
    return ok();
}

// A rack of `clocks` is 64 + 132 n points high, and the notice line adds 22.
int rack_height(int clocks, bool notice) { return 64 + 132 * clocks + (notice ? NOTICE : 0); }

// A click at a point of the window, as the user makes it: the pointer comes
// to rest there first.
void click(const std::string& display, const std::string& win, int x, int y) {
    const std::string xdotool = "DISPLAY=" + display + " xdotool ";
    capture(xdotool + "mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y) + " 2>/dev/null");
    sleep_ms(300);
    capture(xdotool + "click 1 2>/dev/null");
}

// "24 HR" of a module: the first button of its second row of controls.
void click_24hr(const std::string& display, const std::string& win, int module, bool notice) {
    click(display, win, 1040 - 242 + 20, (notice ? NOTICE : 0) + 64 + 132 * module + 59);
}

// One copy of the program on the settings file, on its own X server. With
// `offline`, in a network namespace of its own with nothing in it: a rack
// that shows the defaults names a public backup server.
struct Copy {
    XServer x;
    std::optional<Program> program;
    std::string window;

    Copy(const std::string& config, bool offline = false) {
        if (!x.ok()) return;
        const std::vector<std::string> env{"DISPLAY=" + x.display(), "-WAYLAND_DISPLAY",
                                           "HALVORAN_RACK_CONFIG=" + config};
        if (offline) {
            program.emplace("/usr/bin/unshare", std::vector<std::string>{"-n", EXE}, env);
        } else {
            program.emplace(EXE, std::vector<std::string>{}, env);
        }
        window = wait_for_rack_window(x.display(), 20s);
    }
    bool ok() const { return !window.empty(); }
    int height() { return window_geometry(x.display(), window).height; }
    bool height_becomes(int h, std::chrono::milliseconds timeout = 5s) {
        return wait_until([&] { return height() == h; }, timeout);
    }
    void click_24hr(int module, bool notice) { test::click_24hr(x.display(), window, module, notice); }
    void click_add_clock() { click(x.display(), window, 987, 32); }
    std::optional<int> quit() {
        program->signal("TERM");
        return program->wait(10s);
    }
};

bool offline_possible() { return std::system("unshare -n true >/dev/null 2>&1") == 0; }

class SettingsFileProgramTest : public ::testing::Test {
protected:
    TempDir dir;
    const std::string config = (dir.path() / "settings.json").string();
};

// A hand edit the reader rejects, made while the program runs: told at once,
// kept before the next save, each distinct one in a file of its own; fixed by
// hand, the line goes.
TEST_F(SettingsFileProgramTest, HandEditsWhileRunningAreToldKeptAndNeverLost) {
    spit(config, settings_json(1));
    Copy a(config);
    if (!a.x.ok()) GTEST_SKIP() << "XServer did not start";
    ASSERT_TRUE(a.ok()) << a.program->err();
    ASSERT_TRUE(a.height_becomes(rack_height(1, false)));

    const std::string first = "{ \"server\": \"127.0.0.1:1\", oops";
    spit(config, first);
    EXPECT_TRUE(a.height_becomes(rack_height(1, true), 3s)) << "the rejected edit was not told";
    a.click_24hr(0, true);
    ASSERT_TRUE(wait_until([&] { return slurp(config + ".rejected") == first; }, 5s)) << "not kept";
    ASSERT_TRUE(wait_until([&] { return read_back(config).has_value(); }, 5s));
    EXPECT_FALSE(read_back(config)->clocks[0].hour24) << "the change was saved";

    const std::string second = "{ \"clocks\": [] }";
    spit(config, second);
    sleep_ms(1000);
    a.click_24hr(0, true);
    ASSERT_TRUE(wait_until([&] { return slurp(config + ".rejected.2") == second; }, 5s)) << "not kept";
    EXPECT_EQ(slurp(config + ".rejected"), first) << "the earlier kept edit was written over";
    ASSERT_TRUE(wait_until([&] { return read_back(config).has_value(); }, 5s));
    EXPECT_TRUE(read_back(config)->clocks[0].hour24);

    // Fixed by hand: shown, and the line goes.
    spit(config, settings_json(2));
    EXPECT_TRUE(a.height_becomes(rack_height(2, false), 3s));
    EXPECT_EQ(a.quit(), std::optional(0));
    EXPECT_EQ(slurp(config), settings_json(2)) << "what was read is not written back";
}

// A folder where the file should be: told at start, never replaced, and the
// change made meanwhile is saved once the path is free.
TEST_F(SettingsFileProgramTest, AFileThatCannotBeReadIsNotReplacedAndTheChangeWaits) {
    if (!offline_possible()) GTEST_SKIP() << "no network namespace here";
    fs::create_directory(config);
    spit(fs::path(config) / "inside", "someone's");
    Copy a(config, true);
    if (!a.x.ok()) GTEST_SKIP() << "XServer did not start";
    ASSERT_TRUE(a.ok()) << a.program->err();
    EXPECT_TRUE(a.height_becomes(rack_height(1, true))) << "the file that cannot be read was not told";

    a.click_24hr(0, true);
    sleep_ms(2500);
    EXPECT_TRUE(fs::is_directory(config));
    EXPECT_EQ(slurp(fs::path(config) / "inside"), "someone's");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "nothing beside it";

    fs::remove_all(config);
    ASSERT_TRUE(wait_until([&] { return read_back(config).has_value(); }, 5s)) << "the waiting change was not saved";
    EXPECT_FALSE(read_back(config)->clocks[0].hour24);
    EXPECT_TRUE(a.height_becomes(rack_height(1, false), 3s));
    EXPECT_EQ(a.quit(), std::optional(0));
}

// A settings file in a dotfiles folder, reached through a link: the target is
// written, the link stays, and the file stays private.
TEST_F(SettingsFileProgramTest, ASaveThroughALinkWritesItsTargetAndKeepsItsMode) {
    fs::create_directory(dir.path() / "dots");
    const fs::path target = dir.path() / "dots/rack.json";
    spit(target, settings_json(1));
    fs::permissions(target, fs::perms(0600));
    fs::create_symlink("dots/rack.json", config);
    Copy a(config);
    if (!a.x.ok()) GTEST_SKIP() << "XServer did not start";
    ASSERT_TRUE(a.ok()) << a.program->err();
    ASSERT_TRUE(a.height_becomes(rack_height(1, false)));
    a.click_24hr(0, false);
    ASSERT_TRUE(wait_until([&] { return slurp(target) != settings_json(1); }, 5s));
    EXPECT_TRUE(fs::is_symlink(config));
    ASSERT_TRUE(read_back(target));
    EXPECT_FALSE(read_back(target)->clocks[0].hour24);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(a.quit(), std::optional(0));
}

#ifdef HR_FS_FAULTS
// On a file system that cannot flush a folder (some network and FUSE ones),
// saves go through and say nothing; none leaves a temporary file.
TEST_F(SettingsFileProgramTest, AFolderThatCannotBeFlushedFailsNoSave) {
    spit(config, settings_json(1));
    XServer x;
    if (!x.ok()) GTEST_SKIP() << "XServer did not start";
    Program p(EXE, {},
              {"DISPLAY=" + x.display(), "-WAYLAND_DISPLAY", "HALVORAN_RACK_CONFIG=" + config,
               std::string("LD_PRELOAD=") + HR_FS_FAULTS, "HR_FS_NO_FSYNC=" + fs::canonical(dir.path()).string()});
    const std::string win = wait_for_rack_window(x.display(), 20s);
    ASSERT_FALSE(win.empty()) << p.err();
    ASSERT_TRUE(wait_until([&] { return window_geometry(x.display(), win).height == rack_height(1, false); }, 5s));
    click_24hr(x.display(), win, 0, false);
    ASSERT_TRUE(wait_until([&] { return slurp(config) != settings_json(1); }, 5s));
    sleep_ms(1000);
    EXPECT_EQ(window_geometry(x.display(), win).height, rack_height(1, false)) << "a failure was told";
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    p.signal("TERM");
    EXPECT_EQ(p.wait(10s), std::optional(0));
}
#endif

// B toggles 24 HR, and 0.15 s later A adds a clock: the file, and both
// windows, get both changes.
TEST_F(SettingsFileProgramTest, TwoCopiesChangingDifferentThingsAtOnceKeepBoth) {
    spit(config, settings_json(2));
    Copy a(config), b(config);
    if (!a.x.ok() || !b.x.ok()) GTEST_SKIP() << "XServer did not start";
    ASSERT_TRUE(a.ok()) << a.program->err();
    ASSERT_TRUE(b.ok()) << b.program->err();
    ASSERT_TRUE(a.height_becomes(rack_height(2, false)));
    ASSERT_TRUE(b.height_becomes(rack_height(2, false)));

    // The clicks go out together: their saves land 0.15 s apart.
    const std::string xa = "DISPLAY=" + a.x.display() + " xdotool ";
    const std::string xb = "DISPLAY=" + b.x.display() + " xdotool ";
    capture(xb + "mousemove --window " + b.window + " 818 123 2>/dev/null");
    capture(xa + "mousemove --window " + a.window + " 987 32 2>/dev/null");
    sleep_ms(300);
    capture(xb + "click 1 2>/dev/null");
    sleep_ms(150);
    capture(xa + "click 1 2>/dev/null");

    const auto both = [&] {
        const std::optional<Settings> s = read_back(config);
        return s && s->clocks.size() == 3 && !s->clocks[0].hour24;
    };
    EXPECT_TRUE(wait_until(both, 6s)) << slurp(config);
    EXPECT_TRUE(b.height_becomes(rack_height(3, false), 3s)) << "B does not show A's clock";
    EXPECT_EQ(a.quit(), std::optional(0));
    EXPECT_EQ(b.quit(), std::optional(0));
    EXPECT_TRUE(both()) << "lost on the way out: " << slurp(config);
}

}  // namespace
}  // namespace hr::test
