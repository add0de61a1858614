// The entry point with stand-ins for the check, the window, the relaunch and
// the message box.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "main/entry.h"

namespace hr {
namespace {

constexpr std::string_view DEFAULT = "192.0.2.1";

// Switches match only as whole, case-sensitive strings. --direct3d counts at any position
// including element 0, but --check-ntp counts only as element 1.
TEST(ArgumentScan, SwitchesCountOnlyExactlyAndCheckOnlyFirst) {
    struct Case {
        std::vector<std::string> args;
        bool check;
        std::string server;
        bool direct3d;
    } cases[] = {
        {{"rack"}, false, "", false},
        {{"rack", "--direct3d"}, false, "", true},
        {{"rack", "a", "--direct3d", "b"}, false, "", true},
        {{"--direct3d"}, false, "", true},  // element 0 counts too
        {{"rack", "--Direct3D"}, false, "", false},
        {{"rack", "--direct3d=1"}, false, "", false},
        {{"rack", "--direct3d "}, false, "", false},
        {{"rack", "--check-ntp"}, true, "192.0.2.1", false},
        {{"rack", "--check-ntp", "127.0.0.1:5"}, true, "127.0.0.1:5", false},
        {{"rack", "--check-ntp", ""}, true, "", false},
        {{"rack", "--check-ntp", "a", "b"}, true, "a", false},
        {{"rack", "--check-ntp", "--direct3d"}, true, "--direct3d", false},
        {{"rack", "x", "--check-ntp"}, false, "", false},
        {{"rack", "--direct3d", "--check-ntp"}, false, "", true},
        {{"--check-ntp"}, false, "", false},
        {{"rack", "--CHECK-NTP"}, false, "", false},
        {{"rack", "--check-ntp=127.0.0.1"}, false, "", false},
    };
    // shown brackets each argument so that empty strings and trailing spaces are visible in
    // failure messages.
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        CommandLine cl = scan_args(c.args, DEFAULT);
        EXPECT_EQ(cl.check, c.check) << shown;
        EXPECT_EQ(cl.server, c.server) << shown;
        EXPECT_EQ(cl.direct3d, c.direct3d) << shown;
    }
}

TEST(ArgumentScan, WallClockSwitches) {
    struct Case {
        std::vector<std::string> args;
        bool full_screen;
        // A value that is not a positive number that fits, such as 0, x, -3, empty or too large,
        // gives -1, while a bare --fullscreen gives 0.
        int monitor;  // 0: the window's own; -1: none such, so the first
        bool on_top;
    } cases[] = {
        {{"rack"}, false, 0, false},
        {{"rack", "--fullscreen"}, true, 0, false},
        {{"rack", "--fullscreen=2"}, true, 2, false},
        {{"rack", "--fullscreen=1", "--on-top"}, true, 1, true},
        {{"rack", "--on-top"}, false, 0, true},
        {{"rack", "--fullscreen=0"}, true, -1, false},
        {{"rack", "--fullscreen=x"}, true, -1, false},
        {{"rack", "--fullscreen=-3"}, true, -1, false},
        {{"rack", "--fullscreen="}, true, -1, false},
        {{"rack", "--fullscreen=99999999999"}, true, -1, false},
        {{"rack", "--fullscreen=3", "--fullscreen"}, true, 0, false},  // the last one counts
        {{"rack", "--FullScreen", "--on-top=1", "--fullscreenx", "--ontop"}, false, 0, false},
        {{"rack", "--check-ntp", "--fullscreen"}, false, 0, false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        const CommandLine cl = scan_args(c.args, DEFAULT);
        EXPECT_EQ(cl.full_screen, c.full_screen) << shown;
        EXPECT_EQ(cl.full_screen_monitor, c.monitor) << shown;
        EXPECT_EQ(cl.on_top, c.on_top) << shown;
        // window_options must carry the scanned values across unchanged.
        const shell::WindowOptions o = window_options(cl);
        EXPECT_EQ(o.full_screen, c.full_screen) << shown;
        EXPECT_EQ(o.full_screen_monitor, c.monitor) << shown;
        EXPECT_EQ(o.on_top, c.on_top) << shown;
    }
}

TEST(WindowOptions, FixedValuesAndTheRendererSwitch) {
    // Only the renderer depends on the argument; true picks Renderer::Second.
    shell::WindowOptions o = window_options(false);
    EXPECT_EQ(o.app_name, "Halvoran Rack");
    EXPECT_EQ(o.title, "Halvoran Rack");
    EXPECT_EQ(o.app_id, "halvoran-rack");
    EXPECT_EQ(o.inner_size, (gfx::Vec2{1040, 196}));
    EXPECT_EQ(o.min_inner_size, (gfx::Vec2{860, 196}));
    EXPECT_TRUE(o.vsync);
    EXPECT_EQ(o.renderer, shell::Renderer::Default);
    EXPECT_EQ(window_options(true).renderer, shell::Renderer::Second);
}

// Records what the entry point did with its world.
struct World {
    // Scripted answers; an unset window_error means the window opened and later closed normally.
    std::optional<shell::StartError> window_error;
    std::variant<std::monostate, platform::OsError> relaunch_result;
    int check_status = 0;

    std::vector<std::string> checks;
    // The renderer of each window opened, in order.
    std::vector<shell::Renderer> windows;
    int relaunches = 0;
    // The switches handed to the last relaunch.
    std::vector<std::string> relaunch_switches;
    std::vector<std::string> boxes;
    std::string err;

    EntrySeams seams() {
        // Members follow EntrySeams' order: default server, check, window, relaunch, message box
        // and err.
        return EntrySeams{
            std::string(DEFAULT),
            [this](std::string_view s) {
                checks.emplace_back(s);
                return check_status;
            },
            [this](const shell::WindowOptions& o) {
                windows.push_back(o.renderer);
                return window_error;
            },
            [this](const std::vector<std::string>& switches) {
                ++relaunches;
                relaunch_switches = switches;
                return relaunch_result;
            },
            [this](std::string_view t) { boxes.emplace_back(t); },
            [this](std::string_view line) { err += line; },
        };
    }
};

// The first text is the short form shown in the box, the second the detail written to err.
const shell::StartError GL_FAILED{"OpenGL 2.1 is not available: GLXBadFBConfig",
                                  "OpenGL 2.1 is not available (OpenGL 2.1, video driver x11): GLXBadFBConfig"};

TEST(StartFailures, EachRowOfTheTable) {
    {
        SCOPED_TRACE("window closed normally");
        World w;
        EXPECT_EQ(run_main({"rack", "--other"}, w.seams()), 0);
        EXPECT_EQ(w.windows, std::vector{shell::Renderer::Default});
        EXPECT_EQ(w.relaunches, 0);
        EXPECT_TRUE(w.boxes.empty());
        EXPECT_EQ(w.err, "");
    }
    {
        SCOPED_TRACE("start fails with --direct3d: no relaunch, box, Error line, status 1");
        World w;
        w.window_error = GL_FAILED;
        // With --direct3d there is no other renderer to fall back to, so a failure shows the box
        // and returns 1.
        EXPECT_EQ(run_main({"rack", "--direct3d"}, w.seams()), 1);
        EXPECT_EQ(w.windows, std::vector{shell::Renderer::Second});
        EXPECT_EQ(w.relaunches, 0);
        EXPECT_EQ(w.boxes, std::vector<std::string>{
                               "This computer has no usable graphics for Halvoran Rack.\n\n"
                               "OpenGL 2.1 is not available: GLXBadFBConfig"});
        EXPECT_EQ(w.err, "Error: " + GL_FAILED.detail + "\n");
    }
    {
        SCOPED_TRACE("first start fails, relaunch works: silent, status 0");
        World w;
        w.window_error = GL_FAILED;
        // Without --direct3d a failed start relaunches, and that copy's success leaves no trace
        // here.
        EXPECT_EQ(run_main({"rack"}, w.seams()), 0);
        EXPECT_EQ(w.relaunches, 1);
        EXPECT_TRUE(w.boxes.empty());
        EXPECT_EQ(w.err, "");
    }
    {
        SCOPED_TRACE("the relaunched copy opens as asked: the wall-clock switches go along, nothing else");
        struct Case {
            std::vector<std::string> args;
            std::vector<std::string> switches;
        } cases[] = {
            {{"rack", "--unknown", "value"}, {}},
            {{"rack", "--fullscreen"}, {"--fullscreen"}},
            {{"rack", "--fullscreen=2", "x", "--on-top"}, {"--fullscreen=2", "--on-top"}},
            {{"rack", "--fullscreen=9x"}, {"--fullscreen=0"}},
            {{"rack", "--on-top", "--on-top"}, {"--on-top"}},
        };
        for (const Case& c : cases) {
            World w;
            w.window_error = GL_FAILED;
            EXPECT_EQ(run_main(c.args, w.seams()), 0);
            EXPECT_EQ(w.relaunch_switches, c.switches) << c.args.back();
        }
    }
    {
        SCOPED_TRACE("first start fails, relaunch fails: second box, status 0");
        World w;
        w.window_error = GL_FAILED;
        w.relaunch_result = platform::OsError{2, "No such file or directory (os error 2)"};
        // A failed relaunch shows a second box but still returns 0.
        EXPECT_EQ(run_main({"rack"}, w.seams()), 0);
        EXPECT_EQ(w.relaunches, 1);
        EXPECT_EQ(w.boxes, std::vector<std::string>{
                               "Could not start the Direct3D display: No such file or directory (os error 2)"});
        EXPECT_EQ(w.err, "");
    }
}

TEST(CheckMode, RunsTheCheckInsteadOfTheWindowAndPassesItsStatus) {
    for (int status : {0, 1}) {
        World w;
        w.check_status = status;
        // The word after --check-ntp goes to the check as its server, and no window opens.
        EXPECT_EQ(run_main({"rack", "--check-ntp", "--direct3d"}, w.seams()), status);
        EXPECT_EQ(w.checks, std::vector<std::string>{"--direct3d"});
        EXPECT_TRUE(w.windows.empty());
    }
}

// The relaunch's building blocks, with a shell script standing in for the program.
class TempDir {
public:
    TempDir() {
        // The hashed test name and this object's address keep directories apart between tests and
        // between objects.
        path_ = std::filesystem::temp_directory_path() /
                ("hr-entry-" + std::to_string(std::hash<std::string>{}(
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name())) +
                 "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(path_);
    }
    // Removes the directory and all it holds when the test ends.
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_when_there(const std::filesystem::path& p) {
    // Polls every 10 ms for up to 5 seconds, then reads whatever is there, empty if the file never
    // appeared.
    for (int i = 0; i < 500 && !std::filesystem::exists(p); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Process, StartsWithExactlyTheGivenArgumentsAndInheritsTheEnvironment) {
    TempDir dir;
    const auto script = dir.path() / "fake-rack";
    const auto done = dir.path() / "done";
    {
        std::ofstream s(script);
        // The script prints $#, each argument and the variable, then renames its .tmp file, so the
        // reader sees only the finished output.
        s << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" \"$HR_ENTRY_MARK\" > " << done << ".tmp\nmv " << done
          << ".tmp " << done << "\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setenv("HR_ENTRY_MARK", "inherited", 1);
    // The list is the whole argv, element 0 included. The expected "1|--direct3d|..." shows $#
    // counting only the argument after the script's own name.
    auto started = platform::start_process(script.string(), {script.string(), "--direct3d"});
    ASSERT_TRUE(std::holds_alternative<std::monostate>(started));
    EXPECT_EQ(read_when_there(done), "1|--direct3d|inherited|");
}

TEST(Process, AMissingProgramGivesTheSystemsErrorText) {
    auto started = platform::start_process("/nonexistent/halvoran-rack", {"x", "--direct3d"});
    ASSERT_TRUE(std::holds_alternative<platform::OsError>(started));
    const auto& e = std::get<platform::OsError>(started);
    // The code and the exact text of the system error come back.
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.text, "No such file or directory (os error 2)");
}

TEST(Process, ExecutablePathIsThisTestProgram) {
    auto path = platform::executable_path();
    ASSERT_TRUE(std::holds_alternative<std::string>(path));
    std::filesystem::path p = std::get<std::string>(path);
    EXPECT_TRUE(p.is_absolute());
    // The file name must match this test binary's own name.
    EXPECT_EQ(p.filename(), "main_test_entry");
    EXPECT_TRUE(std::filesystem::is_regular_file(p));
}

}  // namespace
}  // namespace hr
