/*
 * Finds and closes other running copies of a program, starts a child process that nobody waits
 * for, and reports this executable's path and its UTF-8 arguments. close_running identifies the
 * program by volume and file index, then snapshots the process list and keeps each process whose
 * image file has that identity. It posts WM_CLOSE to their visible windows, waits, and may then
 * terminate the rest and wait again. The process handles opened during the snapshot drive every
 * wait and termination, so they live until close_running returns. start_process builds its command
 * line with append_argument and passes the child inheritable copies of the standard handles.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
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
    // Left bare only when non-empty and free of blanks and quotes. An empty argument becomes "" so
    // that it still counts as an argument.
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
            // Backslashes before a quote are doubled, plus one to escape the quote: a\"b becomes
            // "a\\\"b".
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
    // No standard handle here means the child gets null for it.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    // Only inheritable handles reach the child through CreateProcessW. The caller closes the copy.
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

struct HandleCloser {
    void operator()(HANDLE h) const {
        // unique_ptr skips its deleter for null, and this test skips CreateFileW's failure value,
        // which is not null.
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// One file, however a path spells it (case, short names, drive letters,
// links): its volume and its index on that volume.
struct FileIdentity {
    DWORD volume = 0, index_high = 0, index_low = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of an existing file, or nothing with the reason in *error.
std::optional<FileIdentity> file_identity(const std::wstring& path, DWORD* error) {
    // Read-attributes access with every sharing mode opens files that are in use. Backup semantics
    // also opens folders.
    UniqueHandle f(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (f.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(f.get(), &info)) {
        *error = GetLastError();
        return std::nullopt;
    }
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

struct RunningCopy {
    DWORD pid = 0;
    UniqueHandle process;
    // Whether the handle carries PROCESS_TERMINATE.
    bool can_terminate = false;
};

std::vector<RunningCopy> running_copies(const FileIdentity& program) {
    std::vector<RunningCopy> copies;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) return copies;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    // One buffer of 32768 units is reused for every process's image path.
    std::vector<wchar_t> image(32768);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        const DWORD pid = entry.th32ProcessID;
        // Skips pid 0 and this process, so the caller never counts itself.
        if (pid == 0 || pid == GetCurrentProcessId()) continue;
        constexpr DWORD look = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
        RunningCopy copy{pid, UniqueHandle(OpenProcess(look | PROCESS_TERMINATE, FALSE, pid)), true};
        // Falls back to query-and-wait rights. Such a copy can be asked to close and waited for,
        // but not terminated.
        if (!copy.process) copy = {pid, UniqueHandle(OpenProcess(look, FALSE, pid)), false};
        if (!copy.process) continue;  // not ours to see
        // Reset on each pass because the call writes back the length it used.
        DWORD size = DWORD(image.size());
        if (!QueryFullProcessImageNameW(copy.process.get(), 0, image.data(), &size)) continue;
        DWORD ignored = 0;
        // Matches by file identity, so a differently spelled path to the same file still matches.
        // A failed lookup just skips that process.
        const auto id = file_identity(std::wstring(image.data(), size), &ignored);
        if (id && *id == program) copies.push_back(std::move(copy));
    }
    return copies;
}

// A WM_CLOSE to each visible top-level window of these processes: what the
// close button does.
void ask_to_close(const std::vector<RunningCopy>& copies) {
    std::vector<DWORD> pids;
    for (const RunningCopy& c : copies) pids.push_back(c.pid);
    // The lambda has no captures, so it converts to the callback type. The pid list travels in
    // LPARAM. Returning TRUE keeps the enumeration going, and PostMessageW does not wait for the
    // window.
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            const auto& pids = *reinterpret_cast<const std::vector<DWORD>*>(param);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            if (IsWindowVisible(window) && std::find(pids.begin(), pids.end(), pid) != pids.end())
                PostMessageW(window, WM_CLOSE, 0, 0);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&pids));
}

// Waits until each copy has ended or the time is up; marks those that ended.
int wait_for_end(const std::vector<RunningCopy>& copies, std::vector<bool>& ended, std::chrono::milliseconds wait) {
    // One deadline covers all copies, so the whole call lasts about `wait`, not `wait` per copy. A
    // negative wait counts as 0.
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(std::max<std::int64_t>(wait.count(), 0));
    int count = 0;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (ended[i]) continue;
        const ULONGLONG now = GetTickCount64();
        // Capped below INFINITE so a wait never becomes endless. Once past the deadline, left is 0
        // and each copy is only polled.
        const DWORD left = now < deadline ? DWORD(std::min<ULONGLONG>(deadline - now, INFINITE - 1)) : 0;
        // Copies marked earlier are skipped, so a second call counts only copies that have newly
        // ended.
        if (WaitForSingleObject(copies[i].process.get(), left) == WAIT_OBJECT_0) {
            ended[i] = true;
            ++count;
        }
    }
    return count;
}

}  // namespace

std::variant<CloseOutcome, OsError> close_running(const std::string& exe_path, std::chrono::milliseconds wait,
                                                  bool terminate) {
    std::wstring path;
    if (!win::to_path(exe_path, path)) return os_error(ERROR_INVALID_NAME);
    DWORD error = 0;
    const auto program = file_identity(path, &error);
    if (!program) {
        // A program that does not exist has no running copies: an empty outcome, not an error.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return CloseOutcome{};
        return os_error(error);
    }
    const std::vector<RunningCopy> copies = running_copies(*program);
    CloseOutcome out;
    out.found = int(copies.size());
    if (copies.empty()) return out;
    // Shared by both waits so that no copy is counted twice.
    std::vector<bool> ended(copies.size(), false);
    ask_to_close(copies);
    out.closed = wait_for_end(copies, ended, wait);
    if (terminate && out.closed < out.found) {
        for (std::size_t i = 0; i < copies.size(); ++i)
            if (!ended[i] && copies[i].can_terminate) TerminateProcess(copies[i].process.get(), 1);
        out.terminated = wait_for_end(copies, ended, wait);
    }
    // Example: found 3, closed 1, terminated 1 gives running 1.
    out.running = out.found - out.closed - out.terminated;
    return out;
}

std::variant<std::string, OsError> executable_path() {
    // Grows 260, 520, … up to 33280. A full buffer at that size is an error.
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
    // With no arguments, the program path alone becomes argv[0].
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
    // Inheritance must be on for the standard handles. A null environment and folder mean this
    // process's own.
    const BOOL ok = CreateProcessW(wprogram.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   0, nullptr, nullptr, &si, &pi);
    // The error is read before the CloseHandle calls below can change it.
    const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    // The child holds its own copies, so the parent's are closed whether or not the start
    // succeeded.
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
        if (h) CloseHandle(h);
    if (!ok) return os_error(err);
    // Nobody waits for the new process.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return std::monostate{};
}

void binary_standard_streams() {
    // Flushes first so that text already buffered is written before the mode changes.
    std::fflush(stdout);
    std::fflush(stderr);
    // Binary mode stops "\n" from being written as "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> utf8_arguments() {
    std::vector<std::string> out;
    int argc = 0;
    // Splits the wide command line itself rather than using main's argv.
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return out;
    for (int i = 0; i < argc; ++i) out.push_back(win::narrow(argv[i]));
    // The array from CommandLineToArgvW is one LocalFree block.
    LocalFree(argv);
    return out;
}

}  // namespace hr::platform
