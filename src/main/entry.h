#pragma once
// The process entry without its world: the argument scan, the one-shot check
// and the window start with its failure paths. main.cpp supplies the real
// check, window, relaunch and message box; tests supply their own.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/process.h"
#include "shell/window_options.h"

namespace hr {

inline constexpr std::string_view CHECK_SWITCH = "--check-ntp";
inline constexpr std::string_view DIRECT3D_SWITCH = "--direct3d";
// "--fullscreen" or "--fullscreen=N" (N counted from 1), and "--on-top".
inline constexpr std::string_view FULL_SCREEN_SWITCH = "--fullscreen";
inline constexpr std::string_view ON_TOP_SWITCH = "--on-top";
inline constexpr std::string_view NO_GRAPHICS_TEXT = "This computer has no usable graphics for Halvoran Rack.";
inline constexpr std::string_view RELAUNCH_FAILED_TEXT = "Could not start the Direct3D display: ";

struct CommandLine {
    bool check = false;
    std::string server;  // the check's server text
    bool direct3d = false;
    bool full_screen = false;
    // Counted from 1; 0: the window's own monitor; -1: no such monitor (the first).
    int full_screen_monitor = 0;
    bool on_top = false;
};

// args[0] is the program path. "--check-ntp" counts only as args[1]; the
// switches match only exactly (case and all).
CommandLine scan_args(const std::vector<std::string>& args, std::string_view default_server);

shell::WindowOptions window_options(bool direct3d);
shell::WindowOptions window_options(const CommandLine& cl);

struct EntrySeams {
    std::string default_server;
    std::function<int(std::string_view server)> run_check;
    // Opens the window and runs the app until it closes; an error if it could not start.
    std::function<std::optional<shell::StartError>(const shell::WindowOptions&)> run_window;
    // Starts the Direct3D copy with these wall-clock switches besides "--direct3d".
    std::function<std::variant<std::monostate, platform::OsError>(const std::vector<std::string>& switches)>
        relaunch_direct3d;
    std::function<void(std::string_view text)> show_error_box;
    std::function<void(std::string_view line)> write_error;  // to standard error
};

// The whole process; returns its exit status.
int run_main(const std::vector<std::string>& args, const EntrySeams& seams);

// The wall-clock switches of a command line, spelt as the scan reads them, so
// that a relaunched copy opens the same way. Nothing else is passed on.
std::vector<std::string> wall_clock_switches(const CommandLine& cl);

// Starts this executable again with "--direct3d" and the given switches.
std::variant<std::monostate, platform::OsError> relaunch_direct3d(const std::vector<std::string>& switches);

}  // namespace hr
