#pragma once
// The running program and new processes.
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "platform/net.h"  // os_error_text

namespace hr::platform {

struct OsError {
    int code = 0;
    std::string text;  // the system's message, " (os error ", the code, ")"
};

// Full path of the running executable.
std::variant<std::string, OsError> executable_path();

// Starts program with the given arguments (element 0 is the program path as
// passed to it). The new process inherits the standard handles, the
// environment and the working directory; nobody waits for it.
std::variant<std::monostate, OsError> start_process(const std::string& program,
                                                    const std::vector<std::string>& args);

// What close_running did with the copies of a program it found.
struct CloseOutcome {
    int found = 0;       // running when asked
    int closed = 0;      // ended after being asked to close
    int terminated = 0;  // ended by force
    int running = 0;     // still running
};

#ifdef _WIN32
// Finds the running copies of the program at exe_path (the same file however
// the path is spelt; this process left out), asks each to close as its user
// would (WM_CLOSE to its visible top-level windows) and gives them `wait` to
// end; with `terminate`, then ends those left and waits as long again. A file
// that does not exist has no copies.
std::variant<CloseOutcome, OsError> close_running(const std::string& exe_path, std::chrono::milliseconds wait,
                                                  bool terminate);

// The process's arguments as UTF-8, element 0 first (the C runtime's argv is
// in the ANSI code page, which cannot hold every name).
std::vector<std::string> utf8_arguments();

// Standard output and error without the C runtime's "\n" to "\r\n" rewriting,
// so that printed lines end in a line feed as on every other system.
void binary_standard_streams();
#endif

}  // namespace hr::platform
