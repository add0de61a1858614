/*
 * Reports the running executable's path from the /proc/self/exe link and starts programs through
 * posix_spawn with the inherited environment, returning the error code and its text as OsError on
 * failure.
 */
#include <errno.h>
#include <spawn.h>
#include <unistd.h>

#include "platform/process.h"

extern char** environ;

namespace hr::platform {

std::variant<std::string, OsError> executable_path() {
    std::string path(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) {
            int e = errno;
            return OsError{e, os_error_text(e)};
        }
        // readlink adds no terminator and silently truncates, so only a result shorter than the
        // buffer is known to be complete.
        if (std::size_t(n) < path.size()) {
            path.resize(std::size_t(n));
            return path;
        }
        path.resize(path.size() * 2);  // may have been truncated
    }
}

std::variant<std::monostate, OsError> start_process(const std::string& program,
                                                    const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int e = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns its error number rather than setting errno.
    if (e != 0) return OsError{e, os_error_text(e)};
    return std::monostate{};
}

}  // namespace hr::platform
