#pragma once
// Runs the real program for tests: a private X server, the program with a
// chosen environment, its output, exit status and windows.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shell/support/x_server.h"

namespace hr::test {

// Runs a shell command and returns what it wrote to standard output.
std::string capture(const std::string& command);

// A settings file with loopback servers only and the given number of clocks.
std::string settings_json(int clocks);

class Program {
public:
    // env: "NAME=value" sets, "-NAME" removes.
    Program(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    int pid();
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signal(const char* name);
    std::string out() const;
    std::string err() const;
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    int pid_ = 0;
    std::optional<int> status_;
};

// Top-level windows titled "Halvoran Rack" on the display.
std::vector<std::string> rack_windows(const std::string& display);
// Waits until exactly one such window exists; empty on time-out.
std::string wait_for_rack_window(const std::string& display, std::chrono::milliseconds timeout);

struct Geometry {
    int width = 0, height = 0;
};
Geometry window_geometry(const std::string& display, const std::string& window);
int window_pid(const std::string& display, const std::string& window);
// The process's arguments from /proc.
std::vector<std::string> process_args(int pid);

// The window's pixels as RGB rows, top first.
struct Shot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    struct Px {
        int r, g, b;
        friend bool operator==(const Px&, const Px&) = default;
    };
    Px at(int x, int y) const;
};
std::ostream& operator<<(std::ostream& os, const Shot::Px& p);
Shot screenshot(const std::string& display, const std::string& window);

void sleep_ms(int ms);

}  // namespace hr::test
