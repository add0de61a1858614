#pragma once
// The console face of the program on Windows (halvoran-rack.com beside
// halvoran-rack.exe) without its world: "--check-ntp" runs here, where a
// console shows its line and waits for its exit status; anything else starts
// the window program beside it and returns at once. console_main.cpp supplies
// the real check, paths and processes; tests supply their own.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/process.h"

namespace hr {

// The window program, in the console program's folder.
inline constexpr std::string_view GUI_PROGRAM = "halvoran-rack.exe";

// Internal, for the installer and the uninstaller (args[1] only):
//   --close-running EXE [--terminate]
// asks the copies of EXE that run to close, waits CLOSE_WAIT, with
// --terminate ends those left, and prints
//   EXE: N running, C closed, T ended, R still running
// Its status: 0 none left running, 1 some still running, 2 no answer.
inline constexpr std::string_view CLOSE_RUNNING_SWITCH = "--close-running";
inline constexpr std::string_view TERMINATE_SWITCH = "--terminate";
inline constexpr std::chrono::milliseconds CLOSE_WAIT{5000};
inline constexpr int CLOSE_STILL_RUNNING = 1;
inline constexpr int CLOSE_NO_ANSWER = 2;

struct ConsoleSeams {
    std::string default_server;
    std::function<int(std::string_view server)> run_check;
    std::function<std::variant<std::string, platform::OsError>()> executable_path;
    std::function<std::variant<std::monostate, platform::OsError>(const std::string& program,
                                                                  const std::vector<std::string>& args)>
        start_process;
    std::function<std::variant<platform::CloseOutcome, platform::OsError>(
        const std::string& exe, std::chrono::milliseconds wait, bool terminate)>
        close_running;
    std::function<void(std::string_view line)> write_out;    // to standard output
    std::function<void(std::string_view line)> write_error;  // to standard error
};

// The whole console process; returns its exit status.
int run_console(const std::vector<std::string>& args, const ConsoleSeams& seams);

// GUI_PROGRAM in the folder of the console program at console_path.
std::string gui_program_path(std::string_view console_path);

}  // namespace hr
