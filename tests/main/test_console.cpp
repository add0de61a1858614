// The console program's dispatch with stand-ins for the check, the paths and
// the processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/console.h"

namespace hr {
namespace {

constexpr std::string_view DEFAULT = "192.0.2.1";
constexpr std::string_view SELF = "C:\\Program Files\\Halvoran Rack\\halvoran-rack.com";
constexpr std::string_view GUI = "C:\\Program Files\\Halvoran Rack\\halvoran-rack.exe";

// Records what the console program did with its world.
struct World {
    int check_status = 0;
    std::variant<std::string, platform::OsError> self = std::string(SELF);
    std::variant<std::monostate, platform::OsError> start_result;

    std::vector<std::string> checks;
    std::vector<std::vector<std::string>> starts;  // program, then the arguments
    std::string err;

    ConsoleSeams seams() {
        return ConsoleSeams{
            std::string(DEFAULT),
            [this](std::string_view s) {
                checks.emplace_back(s);
                return check_status;
            },
            [this] { return self; },
            [this](const std::string& program, const std::vector<std::string>& args) {
                std::vector<std::string> call{program};
                call.insert(call.end(), args.begin(), args.end());
                starts.push_back(call);
                return start_result;
            },
            [this](std::string_view line) { err += line; },
        };
    }

    bool touched_nothing_else() const { return starts.empty(); }
};

TEST(ConsoleCheck, RunsHereWithTheWindowProgramsScanAndPassesItsStatus) {
    struct Case {
        std::vector<std::string> args;
        std::string server;
    } cases[] = {
        {{"rack.com", "--check-ntp", "127.0.0.1:123"}, "127.0.0.1:123"},
        {{"rack.com", "--check-ntp"}, std::string(DEFAULT)},
        {{"rack.com", "--check-ntp", ""}, ""},
        {{"rack.com", "--check-ntp", "--direct3d", "x"}, "--direct3d"},
    };
    for (const Case& c : cases) {
        for (int status : {0, 1}) {
            World w;
            w.check_status = status;
            EXPECT_EQ(run_console(c.args, w.seams()), status) << c.server;
            EXPECT_EQ(w.checks, std::vector<std::string>{c.server});
            EXPECT_TRUE(w.touched_nothing_else());
        }
    }
}

TEST(ConsoleWindow, AnythingElseStartsTheGuiBesideWithTheSameArgumentsAndReturnsAtOnce) {
    const std::vector<std::vector<std::string>> cases = {
        {"halvoran-rack.com"},
        {"halvoran-rack", "--fullscreen=2", "--on-top"},
        {"x", "two words", "q\"uo\\\"te", "", "tail\\", "\xE6\x99\x82"},
        {"x", "--direct3d", "--check-ntp"},  // a check only as the first argument
        {"x", "--CHECK-NTP", "127.0.0.1"},
    };
    for (const auto& args : cases) {
        World w;
        EXPECT_EQ(run_console(args, w.seams()), 0) << args.back();
        std::vector<std::string> want{std::string(GUI), std::string(GUI)};
        want.insert(want.end(), args.begin() + 1, args.end());
        EXPECT_EQ(w.starts, std::vector<std::vector<std::string>>{want});
        EXPECT_TRUE(w.checks.empty());
        EXPECT_EQ(w.err, "");
    }
}

TEST(ConsoleWindow, AGuiThatCannotStartIsReportedWithStatusOne) {
    {
        SCOPED_TRACE("no GUI exe beside");
        World w;
        w.start_result = platform::OsError{2, "File not found. (os error 2)"};
        EXPECT_EQ(run_console({"rack.com", "--on-top"}, w.seams()), 1);
        EXPECT_EQ(w.starts.size(), 1u);
        EXPECT_EQ(w.err, std::string(GUI) + ": File not found. (os error 2)\n");
    }
    {
        SCOPED_TRACE("own path unknown: nothing started");
        World w;
        w.self = platform::OsError{122, "The data area passed to a system call is too small. (os error 122)"};
        EXPECT_EQ(run_console({"rack.com"}, w.seams()), 1);
        EXPECT_TRUE(w.starts.empty());
        EXPECT_EQ(w.err, "Error: The data area passed to a system call is too small. (os error 122)\n");
    }
}

TEST(ConsoleWindow, TheGuiIsTheWindowProgramInTheSameFolder) {
    EXPECT_EQ(gui_program_path(SELF), GUI);
    EXPECT_EQ(gui_program_path("C:\\Tools\\rack-console.com"), "C:\\Tools\\halvoran-rack.exe");
    EXPECT_EQ(gui_program_path("Z:/work/build/halvoran-rack.com"), "Z:/work/build/halvoran-rack.exe");
    EXPECT_EQ(gui_program_path("\\\\server\\share\\halvoran-rack.com"), "\\\\server\\share\\halvoran-rack.exe");
    EXPECT_EQ(gui_program_path("halvoran-rack.com"), "halvoran-rack.exe");
}

}  // namespace
}  // namespace hr
