#include "main/entry.h"

namespace hr {

CommandLine scan_args(const std::vector<std::string>& args, std::string_view default_server) {
    CommandLine cl;
    if (args.size() >= 2 && args[1] == CHECK_SWITCH) {
        cl.check = true;
        cl.server = args.size() >= 3 ? args[2] : std::string(default_server);
        return cl;
    }
    for (const std::string& a : args)
        if (a == DIRECT3D_SWITCH) cl.direct3d = true;
    return cl;
}

shell::WindowOptions window_options(bool direct3d) {
    shell::WindowOptions o;
    o.renderer = direct3d ? shell::Renderer::Second : shell::Renderer::Default;
    return o;
}

int run_main(const std::vector<std::string>& args, const EntrySeams& seams) {
    const CommandLine cl = scan_args(args, seams.default_server);
    if (cl.check) return seams.run_check(cl.server);

    const std::optional<shell::StartError> error = seams.run_window(window_options(cl.direct3d));
    if (!error) return 0;
    if (cl.direct3d) {
        seams.show_error_box(std::string(NO_GRAPHICS_TEXT) + "\n\n" + error->message);
        seams.write_error("Error: " + error->detail + "\n");
        return 1;
    }
    // The first failure: a second copy tries the other renderer. This copy's
    // error is not shown; the relaunched copy reports its own if it fails too.
    auto relaunched = seams.relaunch_direct3d();
    if (const auto* e = std::get_if<platform::OsError>(&relaunched))
        seams.show_error_box(std::string(RELAUNCH_FAILED_TEXT) + e->text);
    return 0;
}

std::variant<std::monostate, platform::OsError> relaunch_direct3d() {
    auto path = platform::executable_path();
    if (auto* e = std::get_if<platform::OsError>(&path)) return *e;
    const std::string& exe = std::get<std::string>(path);
    return platform::start_process(exe, {exe, std::string(DIRECT3D_SWITCH)});
}

}  // namespace hr
