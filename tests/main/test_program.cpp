// The real program on an X server of the test's own: its window, the relaunch
// after a failed OpenGL 3 start, the failures without a display, SIGTERM.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
