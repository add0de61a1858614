/*
 * Starts a private Xvfb through the shell, with its files in a fresh temporary directory.
 * -displayfd writes the chosen display number to a file, and the shell's $! writes the process id
 * to another. Once both are read, any resources are merged with xrdb. The destructor kills the
 * server, then TempDir removes the directory.
 */
#include "shell/support/x_server.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

namespace hr::test {
namespace {

// An unopenable or missing file yields an empty string, which the polling loop treats as not yet
// written.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

TempDir::TempDir() {
    std::random_device rd;
    // Two random_device draws make a name that is unlikely to clash with tests running alongside.
    path_ = std::filesystem::temp_directory_path() / ("hr-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::filesystem::remove_all(path_, ec);
}

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    // Each embedded quote becomes '\'' (close, escaped quote, reopen), so it's turns into
    // 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

XServer::XServer() : XServer("1920x1080x24", "") {}

XServer::XServer(const std::string& screen, const std::string& resources) {
    const auto d = dir_.path();
    // The server picks a free display number and writes it to fd 3.
    const std::string cmd = "Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 " + shell_quote(screen) + " 3>" +
                            shell_quote((d / "display").string()) + " >/dev/null 2>&1 </dev/null & echo $! > " +
                            shell_quote((d / "pid").string());
    if (std::system(cmd.c_str()) != 0) return;
    // Polls for about ten seconds; a trailing newline means the number is written completely, not
    // in part.
    for (int i = 0; i < 1000; ++i) {
        const std::string s = slurp(d / "display");
        if (!s.empty() && s.back() == '\n') {
            display_ = ":" + trim(s);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = trim(slurp(d / "pid"));
    if (!display_.empty() && !resources.empty()) {
        std::ofstream(d / "resources") << resources;
        const std::string merge = "DISPLAY=" + display_ + " xrdb -nocpp -merge " +
                                  shell_quote((d / "resources").string()) + " >/dev/null 2>&1";
        merged_ = std::system(merge.c_str()) == 0;
    }
}

XServer::~XServer() {
    // The pid is pasted unquoted; plain kill sends SIGTERM.
    if (!pid_.empty()) std::system(("kill " + pid_ + " 2>/dev/null").c_str());
}

}  // namespace hr::test
