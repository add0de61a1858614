#include "main/console.h"

#include "main/entry.h"

namespace hr {

std::string gui_program_path(std::string_view console_path) {
    const std::size_t slash = console_path.find_last_of("\\/");
    if (slash == std::string_view::npos) return std::string(GUI_PROGRAM);
    return std::string(console_path.substr(0, slash + 1)) + std::string(GUI_PROGRAM);
}

int run_console(const std::vector<std::string>& args, const ConsoleSeams& seams) {
    // The same scan as the window program's, so both read a command line alike.
    const CommandLine cl = scan_args(args, seams.default_server);
    if (cl.check) return seams.run_check(cl.server);

    const auto self = seams.executable_path();
    if (const auto* e = std::get_if<platform::OsError>(&self)) {
        seams.write_error("Error: " + e->text + "\n");
        return 1;
    }
    const std::string gui = gui_program_path(std::get<std::string>(self));
    std::vector<std::string> gui_args = args;
    if (gui_args.empty()) gui_args.emplace_back();
    gui_args[0] = gui;
    const auto started = seams.start_process(gui, gui_args);
    if (const auto* e = std::get_if<platform::OsError>(&started)) {
        seams.write_error(gui + ": " + e->text + "\n");
        return 1;
    }
    return 0;
}

}  // namespace hr
