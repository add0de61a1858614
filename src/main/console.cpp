/*
 * Runs the console program: "--close-running" as args[1] goes to close_running, "--check-ntp" runs
 * the check through seams.run_check, and anything else starts the window program from the console
 * program's folder with the same arguments. Every effect (output, paths, processes) goes through
 * ConsoleSeams, so tests can drive the whole flow.
 */
#include "main/console.h"

#include "main/entry.h"

namespace hr {
namespace {

int close_running(const std::vector<std::string>& args, const ConsoleSeams& seams) {
    // Expected shape: program, switch, EXE, and optionally exactly "--terminate" as args[3]. For
    // example, "x --close-running a.exe --force" has four arguments but no terminate switch, so it
    // is refused with status 2.
    const bool terminate = args.size() == 4 && args[3] == TERMINATE_SWITCH;
    if (args.size() < 3 || args[2].empty() || (args.size() > 3 && !terminate)) {
        seams.write_error(std::string(CLOSE_RUNNING_SWITCH) + ": expects EXE [" + std::string(TERMINATE_SWITCH) +
                          "]\n");
        return CLOSE_NO_ANSWER;
    }
    const std::string& exe = args[2];
    const auto result = seams.close_running(exe, CLOSE_WAIT, terminate);
    if (const auto* e = std::get_if<platform::OsError>(&result)) {
        seams.write_error(exe + ": " + e->text + "\n");
        return CLOSE_NO_ANSWER;
    }
    const platform::CloseOutcome& o = std::get<platform::CloseOutcome>(result);
    seams.write_out(exe + ": " + std::to_string(o.found) + " running, " + std::to_string(o.closed) + " closed, " +
                    std::to_string(o.terminated) + " ended, " + std::to_string(o.running) + " still running\n");
    // Any copy still running gives 1; an OS error above gives 2.
    return o.running > 0 ? CLOSE_STILL_RUNNING : 0;
}

}  // namespace

std::string gui_program_path(std::string_view console_path) {
    const std::size_t slash = console_path.find_last_of("\\/");
    if (slash == std::string_view::npos) return std::string(GUI_PROGRAM);
    // The separator is kept, so "dir/x.com" becomes "dir/" followed by GUI_PROGRAM; a bare name
    // gives GUI_PROGRAM alone.
    return std::string(console_path.substr(0, slash + 1)) + std::string(GUI_PROGRAM);
}

int run_console(const std::vector<std::string>& args, const ConsoleSeams& seams) {
    // This is tested before the scan, so its EXE is never read as a check server.
    if (args.size() >= 2 && args[1] == CLOSE_RUNNING_SWITCH) return close_running(args, seams);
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
    // Every argument after args[0] is passed on unchanged; an empty list still gets the program
    // path as args[0]. The status is 0 once the process starts, without waiting for it.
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
