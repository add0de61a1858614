#pragma once
// The console face of the program on Windows (halvoran-rack.com beside
// halvoran-rack.exe) without its world: "--check-ntp" runs here, where a
// console shows its line and waits for its exit status; anything else starts
// the window program beside it and returns at once. console_main.cpp supplies
// the real check, paths and processes; tests supply their own.
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/process.h"

namespace hr {

// The window program, in the console program's folder.
inline constexpr std::string_view GUI_PROGRAM = "halvoran-rack.exe";

struct ConsoleSeams {
    std::string default_server;
    std::function<int(std::string_view server)> run_check;
    std::function<std::variant<std::string, platform::OsError>()> executable_path;
    std::function<std::variant<std::monostate, platform::OsError>(const std::string& program,
                                                                  const std::vector<std::string>& args)>
        start_process;
    std::function<void(std::string_view line)> write_error;  // to standard error
};

// The whole console process; returns its exit status.
int run_console(const std::vector<std::string>& args, const ConsoleSeams& seams);

// GUI_PROGRAM in the folder of the console program at console_path.
std::string gui_program_path(std::string_view console_path);

}  // namespace hr
