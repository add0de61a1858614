/*
 * Starts the program under test in the background through a shell that writes its process id and
 * exit status to files in a private temporary directory. Program reads those files by polling:
 * pid() waits for the id, and wait() waits for the status and caches it. The destructor kills a
 * copy still running. The free helpers query an X display with xdotool, read /proc, and take
 * window screenshots through xwd and convert.
 */
#include "main/support/program.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace hr::test {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// When popen fails the result is an empty string, the same as a command that printed nothing.
std::string capture(const std::string& command) {
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buf[65536];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        pclose(f);
    }
    return out;
}

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Each clock gets ids 1 to clocks, and next_id is one past the last. With 2 clocks, for example,
// the ids are 1 and 2 and next_id is 3.
std::string settings_json(int clocks) {
    std::ostringstream s;
    s << "{\n  \"server\": \"127.0.0.1:1\",\n  \"backup\": \"\",\n  \"next_id\": " << clocks + 1
      << ",\n  \"clocks\": [";
    for (int i = 1; i <= clocks; ++i) {
        s << (i > 1 ? "," : "") << "\n    {\n      \"id\": " << i
          << ",\n      \"zone\": \"UTC\",\n      \"label\": \"\",\n      \"style\": \"Led\",\n"
             "      \"colour\": [\n        255,\n        38,\n        28\n      ],\n      \"hour24\": true\n    }";
    }
    s << "\n  ]\n}";
    return s.str();
}

Program::Program(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    const auto d = dir_.path();
    // env takes its removals before any assignment.
    std::string run = "env";
    for (const std::string& e : env)
        if (e[0] == '-') run += " -u " + shell_quote(e.substr(1));
    for (const std::string& e : env)
        if (e[0] != '-') run += " " + shell_quote(e);
    run += " " + shell_quote(exe);
    for (const std::string& a : args) run += " " + shell_quote(a);
    const auto q = [&](const char* name) { return shell_quote((d / name).string()); };
    // The shell waits for the program and leaves its exit status in a file.
    std::string cmd = "( " + run + " >" + q("out") + " 2>" + q("err") + " & echo $! >" + q("pid.tmp") + "; mv " +
                      q("pid.tmp") + " " + q("pid") + "; wait $!; echo $? >" + q("status.tmp") + "; mv " +
                      q("status.tmp") + " " + q("status") + " ) >/dev/null 2>&1 </dev/null &";
    // std::system returns once the outer shell has put the subshell in the background, so the
    // constructor does not wait for the program.
    std::system(cmd.c_str());
}

Program::~Program() {
    // A zero timeout checks the status file once; only a copy still running is killed and then
    // given up to 5 seconds to leave its status.
    if (!wait(std::chrono::milliseconds(0))) {
        signal("KILL");
        wait(std::chrono::milliseconds(5000));
    }
}

int Program::pid() {
    // Polls every 10 ms for at most 1000 tries, about 10 seconds, and returns 0 if the file never
    // appears.
    for (int i = 0; pid_ == 0 && i < 1000; ++i) {
        std::string s = slurp(dir_.path() / "pid");
        if (!s.empty()) pid_ = std::atoi(s.c_str());
        else sleep_ms(10);
    }
    return pid_;
}

std::optional<int> Program::wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Once status_ holds a value, later calls return it at once without touching the file.
    while (!status_) {
        if (std::filesystem::exists(dir_.path() / "status")) {
            status_ = std::atoi(slurp(dir_.path() / "status").c_str());
            break;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        sleep_ms(20);
    }
    return status_;
}

void Program::signal(const char* name) {
    // A pid of 0 means the program never reported one, and then no kill is sent.
    if (int p = pid()) std::system(("kill -" + std::string(name) + " " + std::to_string(p) + " 2>/dev/null").c_str());
}

std::string Program::out() const { return slurp(dir_.path() / "out"); }
std::string Program::err() const { return slurp(dir_.path() / "err"); }

std::vector<std::string> rack_windows(const std::string& display) {
    std::istringstream in(capture("DISPLAY=" + display + " xdotool search --name '^Halvoran Rack$' 2>/dev/null"));
    std::vector<std::string> ids;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) ids.push_back(line);
    return ids;
}

std::string wait_for_rack_window(const std::string& display, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        auto ids = rack_windows(display);
        // More than one matching window does not count, so the loop goes on until exactly one
        // remains.
        if (ids.size() == 1) return ids[0];
        sleep_ms(50);
    }
    return "";
}

Geometry window_geometry(const std::string& display, const std::string& window) {
    std::string s = capture("DISPLAY=" + display + " xdotool getwindowgeometry " + window);
    Geometry g;
    auto at = s.find("Geometry: ");
    // Width and height stay 0 when xdotool's output has no "Geometry: " line.
    if (at != std::string::npos) std::sscanf(s.c_str() + at, "Geometry: %dx%d", &g.width, &g.height);
    return g;
}

int window_pid(const std::string& display, const std::string& window) {
    return std::atoi(capture("DISPLAY=" + display + " xdotool getwindowpid " + window + " 2>/dev/null").c_str());
}

std::vector<std::string> process_args(int pid) {
    std::string raw = slurp("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    std::string cur;
    // Arguments in /proc cmdline each end in a NUL; a trailing piece with no NUL after it is not
    // added.
    for (char c : raw) {
        if (c == '\0') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return args;
}

Shot::Px Shot::at(int x, int y) const {
    // Pixels are 3 bytes in rows of width pixels: in a 10-pixel-wide shot, (2,1) starts at
    // (1*10+2)*3 = 36. x and y must lie inside the shot.
    std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::ostream& operator<<(std::ostream& os, const Shot::Px& p) {
    return os << "(" << p.r << ", " << p.g << ", " << p.b << ")";
}

Shot screenshot(const std::string& display, const std::string& window) {
    // A window found by name may not be mapped yet on a busy machine, and X
    // refuses to read an unmapped window: try again for a few seconds.
    Shot s;
    // Up to 20 tries, 250 ms apart, about 5 seconds in all.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (attempt > 0) sleep_ms(250);
        Geometry g = window_geometry(display, window);
        s.width = g.width;
        s.height = g.height;
        std::string raw = capture("xwd -display " + display + " -id " + window +
                                  " -silent 2>/dev/null | /usr/bin/convert xwd:- -depth 8 rgb:- 2>/dev/null");
        s.rgb.assign(raw.begin(), raw.end());
        // A capture counts only when its byte count equals width*height*3, which rejects partial
        // or failed reads.
        if (s.width > 0 && s.rgb.size() == std::size_t(s.width) * std::size_t(s.height) * 3) return s;
    }
    // On failure the last geometry stays set but no pixels are returned.
    s.rgb.clear();
    return s;
}

}  // namespace hr::test
