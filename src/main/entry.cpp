/*
 * Turns the argument list into a CommandLine, then either runs the check or opens the window. If
 * the default renderer fails, run_main starts a second copy with "--direct3d" and the same
 * wall-clock switches; that copy reports its own failure in an error box. A copy that already has
 * "--direct3d" reports at once instead of relaunching, so the relaunch happens at most once.
 * wall_clock_switches writes the switches so that scan_args reads them back the same way.
 */
#include "main/entry.h"

namespace hr {
namespace {

// The N of "--fullscreen=N": a monitor counted from 1; anything else names no
// monitor, which means the first.
int monitor_number(std::string_view text) {
    // The limit of six digits keeps n at or below 999999, so the sum cannot overflow an int.
    if (text.empty() || text.size() > 6) return -1;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    // "0" and any non-digit give -1: "--fullscreen=2" gives 2, "--fullscreen=0" and
    // "--fullscreen=x" give -1.
    return n > 0 ? n : -1;
}

}  // namespace

CommandLine scan_args(const std::vector<std::string>& args, std::string_view default_server) {
    CommandLine cl;
    if (args.size() >= 2 && args[1] == CHECK_SWITCH) {
        cl.check = true;
        cl.server = args.size() >= 3 ? args[2] : std::string(default_server);
        return cl;
    }
    // args[0] is scanned too. Repeated full-screen switches overwrite one another, so the last one
    // decides the monitor.
    for (const std::string& a : args) {
        const std::string_view v(a);
        if (v == DIRECT3D_SWITCH) cl.direct3d = true;
        if (v == ON_TOP_SWITCH) cl.on_top = true;
        if (v == FULL_SCREEN_SWITCH) {
            cl.full_screen = true;
            cl.full_screen_monitor = 0;
        } else if (v.size() > FULL_SCREEN_SWITCH.size() && v.substr(0, FULL_SCREEN_SWITCH.size()) == FULL_SCREEN_SWITCH &&
                   v[FULL_SCREEN_SWITCH.size()] == '=') {
            cl.full_screen = true;
            // The text after '=' only; "--fullscreen=" alone fails the size test and sets nothing.
            cl.full_screen_monitor = monitor_number(v.substr(FULL_SCREEN_SWITCH.size() + 1));
        }
    }
    return cl;
}

shell::WindowOptions window_options(bool direct3d) {
    shell::WindowOptions o;
    o.renderer = direct3d ? shell::Renderer::Second : shell::Renderer::Default;
    return o;
}

shell::WindowOptions window_options(const CommandLine& cl) {
    shell::WindowOptions o = window_options(cl.direct3d);
    o.full_screen = cl.full_screen;
    o.full_screen_monitor = cl.full_screen_monitor;
    o.on_top = cl.on_top;
    return o;
}

int run_main(const std::vector<std::string>& args, const EntrySeams& seams) {
    const CommandLine cl = scan_args(args, seams.default_server);
    if (cl.check) return seams.run_check(cl.server);

    const std::optional<shell::StartError> error = seams.run_window(window_options(cl));
    if (!error) return 0;
    // The Direct3D copy has nothing left to try, so it shows the error and returns 1.
    if (cl.direct3d) {
        seams.show_error_box(std::string(NO_GRAPHICS_TEXT) + "\n\n" + error->message);
        seams.write_error("Error: " + error->detail + "\n");
        return 1;
    }
    // The first failure: a second copy tries the other renderer. This copy's
    // error is not shown; the relaunched copy reports its own if it fails too.
    auto relaunched = seams.relaunch_direct3d(wall_clock_switches(cl));
    if (const auto* e = std::get_if<platform::OsError>(&relaunched))
        seams.show_error_box(std::string(RELAUNCH_FAILED_TEXT) + e->text);
    // The status is 0 even when the relaunch failed, because that failure has already been shown
    // in its own box.
    return 0;
}

std::vector<std::string> wall_clock_switches(const CommandLine& cl) {
    std::vector<std::string> out;
    if (cl.full_screen) {
        std::string s(FULL_SCREEN_SWITCH);
        if (cl.full_screen_monitor > 0) s += "=" + std::to_string(cl.full_screen_monitor);
        // -1 is written as "=0", which the relaunched copy scans back to -1; monitor 0 gives the
        // bare switch.
        if (cl.full_screen_monitor < 0) s += "=0";  // no such monitor: the first
        out.push_back(s);
    }
    if (cl.on_top) out.emplace_back(ON_TOP_SWITCH);
    return out;
}

std::variant<std::monostate, platform::OsError> relaunch_direct3d(const std::vector<std::string>& switches) {
    auto path = platform::executable_path();
    if (auto* e = std::get_if<platform::OsError>(&path)) return *e;
    const std::string& exe = std::get<std::string>(path);
    // args[0] is the executable path, as scan_args expects, followed by "--direct3d" and the
    // switches. The check switch is never among them.
    std::vector<std::string> args{exe, std::string(DIRECT3D_SWITCH)};
    args.insert(args.end(), switches.begin(), switches.end());
    return platform::start_process(exe, args);
}

}  // namespace hr
