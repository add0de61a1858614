// The console program's dispatch with stand-ins for the check, the paths,
// the processes and the closing of running copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/console.h"

namespace hr {
namespace {

// The default check server that the seams hand to run_console.
constexpr std::string_view DEFAULT = "192.0.2.1";
constexpr std::string_view SELF = "C:\\Program Files\\Halvoran Rack\\halvoran-rack.com";
constexpr std::string_view GUI = "C:\\Program Files\\Halvoran Rack\\halvoran-rack.exe";

// Records what the console program did with its world.
struct World {
    // Scripted answers: each seam returns these, so a test picks a success or a failure before
    // calling run_console.
    int check_status = 0;
    std::variant<std::string, platform::OsError> self = std::string(SELF);
    std::variant<std::monostate, platform::OsError> start_result;
    std::variant<platform::CloseOutcome, platform::OsError> close_result = platform::CloseOutcome{};

    // Logs of each seam call, in call order, for the assertions.
    std::vector<std::string> checks;
    std::vector<std::vector<std::string>> starts;  // program, then the arguments
    struct Close {
        std::string exe;
        std::chrono::milliseconds wait;
        bool terminate;
    };
    std::vector<Close> closes;
    std::string out, err;

    // The aggregate's members follow ConsoleSeams' order: default server, check, own path, start,
    // close, out and err.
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
            [this](const std::string& exe, std::chrono::milliseconds wait, bool terminate) {
                closes.push_back({exe, wait, terminate});
                return close_result;
            },
            [this](std::string_view line) { out += line; },
            [this](std::string_view line) { err += line; },
        };
    }

    // True when the run neither started a program nor asked to close one.
    bool touched_nothing_else() const { return starts.empty() && closes.empty(); }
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
    // Each server form runs with statuses 0 and 1, showing run_console returns the check's status
    // unchanged.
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
        {"x", "--terminate", "--close-running"},
    };
    for (const auto& args : cases) {
        World w;
        EXPECT_EQ(run_console(args, w.seams()), 0) << args.back();
        // The GUI path appears twice, once as the program and once as its argv[0], followed by
        // every argument after the console's own argv[0].
        std::vector<std::string> want{std::string(GUI), std::string(GUI)};
        want.insert(want.end(), args.begin() + 1, args.end());
        EXPECT_EQ(w.starts, std::vector<std::vector<std::string>>{want});
        EXPECT_TRUE(w.checks.empty());
        EXPECT_TRUE(w.closes.empty());
        // Starting the GUI writes nothing to out or err.
        EXPECT_EQ(w.out + w.err, "");
    }
}

TEST(ConsoleWindow, AGuiThatCannotStartIsReportedWithStatusOne) {
    {
        SCOPED_TRACE("no GUI exe beside");
        World w;
        // A failed start prints the GUI path with the system's text and returns status 1.
        w.start_result = platform::OsError{2, "File not found. (os error 2)"};
        EXPECT_EQ(run_console({"rack.com", "--on-top"}, w.seams()), 1);
        EXPECT_EQ(w.starts.size(), 1u);
        EXPECT_EQ(w.err, std::string(GUI) + ": File not found. (os error 2)\n");
        EXPECT_EQ(w.out, "");
    }
    {
        SCOPED_TRACE("own path unknown: nothing started");
        World w;
        // When its own path is unknown, the GUI path cannot be derived, so nothing starts and the
        // error gets an "Error: " prefix.
        w.self = platform::OsError{122, "The data area passed to a system call is too small. (os error 122)"};
        EXPECT_EQ(run_console({"rack.com"}, w.seams()), 1);
        EXPECT_TRUE(w.starts.empty());
        EXPECT_EQ(w.err, "Error: The data area passed to a system call is too small. (os error 122)\n");
    }
}

TEST(ConsoleWindow, TheGuiIsTheWindowProgramInTheSameFolder) {
    // Only the file name is replaced. Either separator is accepted, and a bare name with no folder
    // stays bare.
    EXPECT_EQ(gui_program_path(SELF), GUI);
    EXPECT_EQ(gui_program_path("C:\\Tools\\rack-console.com"), "C:\\Tools\\halvoran-rack.exe");
    EXPECT_EQ(gui_program_path("Z:/work/build/halvoran-rack.com"), "Z:/work/build/halvoran-rack.exe");
    EXPECT_EQ(gui_program_path("\\\\server\\share\\halvoran-rack.com"), "\\\\server\\share\\halvoran-rack.exe");
    EXPECT_EQ(gui_program_path("halvoran-rack.com"), "halvoran-rack.exe");
}

TEST(CloseRunning, AsksWithTheDesignedWaitAndReportsWhatIsLeft) {
    const std::string exe = "C:\\Users\\u\\AppData\\Local\\Programs\\Halvoran Rack\\halvoran-rack.exe";
    struct Case {
        // The four CloseOutcome values are printed in order as running, closed, ended and still
        // running.
        std::vector<std::string> args;
        platform::CloseOutcome outcome;
        bool terminate;
        int status;
        std::string out;
    } cases[] = {
        {{"rack.com", "--close-running", exe}, {}, false, 0, exe + ": 0 running, 0 closed, 0 ended, 0 still running\n"},
        {{"rack.com", "--close-running", exe}, {2, 2, 0, 0}, false, 0,
         exe + ": 2 running, 2 closed, 0 ended, 0 still running\n"},
        {{"rack.com", "--close-running", exe}, {1, 0, 0, 1}, false, 1,
         exe + ": 1 running, 0 closed, 0 ended, 1 still running\n"},
        {{"rack.com", "--close-running", exe, "--terminate"}, {2, 1, 1, 0}, true, 0,
         exe + ": 2 running, 1 closed, 1 ended, 0 still running\n"},
        {{"rack.com", "--close-running", exe, "--terminate"}, {1, 0, 0, 1}, true, 1,
         exe + ": 1 running, 0 closed, 0 ended, 1 still running\n"},
    };
    // Status is 1 exactly when some copy is still running afterwards, with or without --terminate.
    for (const Case& c : cases) {
        World w;
        w.close_result = c.outcome;
        EXPECT_EQ(run_console(c.args, w.seams()), c.status) << c.out;
        ASSERT_EQ(w.closes.size(), 1u);
        EXPECT_EQ(w.closes[0].exe, exe);
        // The wait passed to close is always 5 seconds, whatever the arguments.
        EXPECT_EQ(w.closes[0].wait, std::chrono::seconds(5));
        EXPECT_EQ(w.closes[0].terminate, c.terminate);
        EXPECT_EQ(w.out, c.out);
        EXPECT_EQ(w.err, "");
        EXPECT_TRUE(w.starts.empty());
        EXPECT_TRUE(w.checks.empty());
    }
}

TEST(CloseRunning, NoAnswerIsStatusTwoAndNeverAStart) {
    {
        SCOPED_TRACE("the system refused to look");
        World w;
        // A close that returns an OS error prints the exe path with the error text and gives
        // status 2.
        w.close_result = platform::OsError{5, "Access is denied. (os error 5)"};
        EXPECT_EQ(run_console({"rack.com", "--close-running", "C:\\x\\halvoran-rack.exe"}, w.seams()), 2);
        EXPECT_EQ(w.err, "C:\\x\\halvoran-rack.exe: Access is denied. (os error 5)\n");
        EXPECT_EQ(w.out, "");
    }
    // A missing or empty EXE, an unknown trailing switch or an extra word after --terminate all
    // give the usage line.
    const std::vector<std::vector<std::string>> wrong = {
        {"rack.com", "--close-running"},
        {"rack.com", "--close-running", ""},
        {"rack.com", "--close-running", "C:\\x\\halvoran-rack.exe", "--kill"},
        {"rack.com", "--close-running", "C:\\x\\halvoran-rack.exe", "--terminate", "y"},
    };
    for (const auto& args : wrong) {
        World w;
        EXPECT_EQ(run_console(args, w.seams()), 2) << args.size();
        EXPECT_EQ(w.err, "--close-running: expects EXE [--terminate]\n");
        EXPECT_TRUE(w.touched_nothing_else());
        // A usage error must not reach the check, the start or the close seams.
        EXPECT_TRUE(w.checks.empty());
    }
}

}  // namespace
}  // namespace hr
