// halvoran-rack: the rack window, or with "--check-ntp" one NTP query.
#include <imgui.h>

#include <cstdio>
#include <string>
#include <vector>

#include "main/check.h"
#include "main/entry.h"
#include "settings/settings.h"
#include "shell/message_box.h"
#include "shell/window.h"

#ifdef HR_HAVE_RACK_APP
#include "app/rack_app.h"
#endif

namespace {

#ifndef HR_HAVE_RACK_APP
// Stands in while the rack is not part of the build: the rack's background.
class BareRack final : public hr::shell::App {
public:
    void run_frame(hr::shell::Host& host) override {
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        host.painter(list)->fill_rect({0, 0, size.x, size.y}, 0, hr::gfx::opaque(11, 11, 13));
    }
    void shutdown() override {}
};
#endif

std::unique_ptr<hr::shell::App> create_app(hr::shell::Host& host) {
#ifdef HR_HAVE_RACK_APP
    return hr::create_rack_app(host);
#else
    (void)host;
    return std::make_unique<BareRack>();
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
#ifdef _WIN32
    // Windows hands argv over in the ANSI code page; the program works in
    // UTF-8. Printed lines end in a bare line feed, as elsewhere.
    args = hr::platform::utf8_arguments();
    hr::platform::binary_standard_streams();
#endif
    hr::EntrySeams seams{
        std::string(hr::DEFAULT_MAIN_SERVER),
        hr::check_ntp,
        [](const hr::shell::WindowOptions& o) { return hr::shell::run_window(o, create_app); },
        hr::relaunch_direct3d,
        hr::shell::show_error_box,
        [](std::string_view line) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        },
    };
    return hr::run_main(args, seams);
}
