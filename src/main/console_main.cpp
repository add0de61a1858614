// halvoran-rack.com: the console program beside halvoran-rack.exe on Windows.
// A console waits for it, so "--check-ntp" prints its line and leaves its exit
// status there; anything else starts the window program and returns at once.
#include <cstdio>
#include <string>
#include <vector>

#include "main/check.h"
#include "main/console.h"
#include "settings/settings.h"

namespace {

void write(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

int main() {
    // UTF-8 arguments, and lines that end in a bare line feed, as in the window
    // program.
    const std::vector<std::string> args = hr::platform::utf8_arguments();
    hr::platform::binary_standard_streams();
    const hr::ConsoleSeams seams{
        std::string(hr::DEFAULT_MAIN_SERVER),
        hr::check_ntp,
        hr::platform::executable_path,
        hr::platform::start_process,
        hr::platform::close_running,
        [](std::string_view line) { write(stdout, line); },
        [](std::string_view line) { write(stderr, line); },
    };
    return hr::run_console(args, seams);
}
