#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include <vector>

#include "platform/process.h"
#include "platform/windows/wide.h"

namespace hr::platform {

namespace {

OsError os_error(DWORD code) { return OsError{int(code), os_error_text(int(code))}; }

// Appends one argument so that CommandLineToArgvW and the C runtime read it
// back unchanged: quoted when needed, backslashes doubled only before a quote.
void append_argument(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
        } else if (c == L'"') {
            line.append(slashes * 2 + 1, L'\\');
            line += L'"';
            slashes = 0;
        } else {
            line.append(slashes, L'\\');
            line += c;
            slashes = 0;
        }
    }
    line.append(slashes * 2, L'\\');
    line += L'"';
}

// An inheritable copy of one of this process's standard handles, or null.
HANDLE inheritable_std_handle(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

}  // namespace

std::variant<std::string, OsError> executable_path() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return os_error(GetLastError());
        // A full buffer means the path may have been cut short.
        if (n < buf.size()) return win::narrow(std::wstring_view(buf.data(), n));
        if (buf.size() >= 32768) return os_error(ERROR_INSUFFICIENT_BUFFER);
        buf.resize(buf.size() * 2);
    }
}

std::variant<std::monostate, OsError> start_process(const std::string& program,
                                                    const std::vector<std::string>& args) {
    std::wstring wprogram;
    if (!win::to_path(program, wprogram)) return os_error(ERROR_INVALID_NAME);
    std::wstring line;
    for (const std::string& a : args) append_argument(line, win::widen(a));
    if (args.empty()) append_argument(line, wprogram);

    // The child gets this process's standard handles (a redirection, a pipe
    // or nothing), its environment and its working directory.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inheritable_std_handle(STD_INPUT_HANDLE);
    si.hStdOutput = inheritable_std_handle(STD_OUTPUT_HANDLE);
    si.hStdError = inheritable_std_handle(STD_ERROR_HANDLE);

    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(wprogram.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   0, nullptr, nullptr, &si, &pi);
    const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
        if (h) CloseHandle(h);
    if (!ok) return os_error(err);
    // Nobody waits for the new process.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return std::monostate{};
}

void binary_standard_streams() {
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> utf8_arguments() {
    std::vector<std::string> out;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return out;
    for (int i = 0; i < argc; ++i) out.push_back(win::narrow(argv[i]));
    LocalFree(argv);
    return out;
}

}  // namespace hr::platform
