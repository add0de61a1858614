#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/windows/system_message.h"
#include "platform/windows/wide.h"

namespace hr::platform {

namespace {

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    // Closes now; a late write error can surface here.
    bool close() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return CloseHandle(h) != 0;
    }

private:
    HANDLE h_;
};

// The reason for a failed call in a few words starting in lower case: short
// texts for the usual ones, else the system's message without its full stop.
std::string reason_text(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return "no such file or folder";
        case ERROR_ACCESS_DENIED: return "access denied";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return "in use by another program";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return "the disk is full";
        case ERROR_WRITE_PROTECT: return "the disk is write-protected";
        case ERROR_INVALID_NAME: return "not a valid name";
        case ERROR_DIRECTORY: return "not a folder";
        default: break;
    }
    std::string text = win::system_message(code, win::MessageForm::reason);
    if (text.empty()) return "error " + std::to_string(code);
    return text;
}

// Records why a call failed and reports the failure.
bool fail(std::string* why, DWORD code) {
    if (why) *why = reason_text(code);
    return false;
}

bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

}  // namespace

std::optional<std::string> get_env(const char* name) {
    const std::wstring wname = win::widen(name);
    if (wname.empty()) return std::nullopt;
    std::vector<wchar_t> buf(256);
    for (;;) {
        // A present but empty variable also returns 0; only the error code
        // tells it from a missing one.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), DWORD(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buf.size()) return win::narrow(std::wstring_view(buf.data(), n));
        buf.resize(n);  // n includes the terminating NUL here
    }
}

bool set_env(const char* name, const std::string& value) {
    const std::wstring wname = win::widen(name);
    if (wname.empty()) return false;
    return SetEnvironmentVariableW(wname.c_str(), win::widen(value).c_str()) != 0;
}

void unset_env(const char* name) {
    const std::wstring wname = win::widen(name);
    if (!wname.empty()) SetEnvironmentVariableW(wname.c_str(), nullptr);
}

std::optional<std::string> roaming_folder() {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);
    std::optional<std::string> out;
    if (SUCCEEDED(hr) && path) out = win::narrow(path);
    // The buffer is the caller's to free even when the call fails.
    CoTaskMemFree(path);
    if (out && out->empty()) out.reset();
    return out;
}

std::optional<std::string> read_file(const std::string& path) {
    std::wstring wpath;
    if (!win::to_path(path, wpath)) return std::nullopt;
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all.
    Handle h(CreateFileW(wpath.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return std::nullopt;
    // Regular files only: a pipe or a device could block or never end.
    if (GetFileType(h.get()) != FILE_TYPE_DISK) return std::nullopt;
    std::string out;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0 && size.QuadPart < INT_MAX)
        out.reserve(std::size_t(size.QuadPart));
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return std::nullopt;
        if (n == 0) break;
        out.append(buf, n);
    }
    return out;
}

bool write_file(const std::string& path, std::string_view bytes, std::string* why) {
    std::wstring wpath;
    if (!win::to_path(path, wpath)) return fail(why, DWORD(ERROR_INVALID_NAME));
    Handle h(CreateFileW(wpath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return fail(why, GetLastError());
    if (GetFileType(h.get()) != FILE_TYPE_DISK) return fail(why, "not a file on a disk");
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > (1u << 30) ? DWORD(1u << 30) : DWORD(bytes.size());
        DWORD n = 0;
        if (!WriteFile(h.get(), bytes.data(), chunk, &n, nullptr)) return fail(why, GetLastError());
        if (n == 0) return fail(why, DWORD(ERROR_HANDLE_DISK_FULL));
        bytes.remove_prefix(n);
    }
    // On the disk before anything is renamed over it: otherwise a power cut
    // soon after can leave the renamed file empty.
    if (!FlushFileBuffers(h.get())) return fail(why, GetLastError());
    return h.close() || fail(why, GetLastError());
}

bool create_folders(const std::string& path, std::string* why) {
    std::wstring wpath;
    if (!win::to_path(path, wpath)) return fail(why, DWORD(ERROR_INVALID_NAME));
    // Make each level from the top down; levels that exist or cannot be made
    // (a drive, a server name) simply fail and the walk goes on. The deepest
    // refusal names the cause; "path not found" below it follows from one above.
    DWORD refused = ERROR_SUCCESS;
    // Past a "\\?\" in front, which names no folder.
    const std::size_t first = wpath.rfind(L"\\\\?\\", 0) == 0 ? 4 : 1;
    for (std::size_t i = first; i <= wpath.size(); ++i) {
        if (i == wpath.size() || wpath[i] == L'\\' || wpath[i] == L'/') {
            const wchar_t prev = wpath[i - 1];
            if (prev == L'\\' || prev == L'/' || prev == L':') continue;
            if (CreateDirectoryW(wpath.substr(0, i).c_str(), nullptr)) continue;
            const DWORD e = GetLastError();
            if (e != ERROR_ALREADY_EXISTS && (e != ERROR_PATH_NOT_FOUND || refused == ERROR_SUCCESS)) refused = e;
        }
    }
    const DWORD attributes = GetFileAttributesW(wpath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
        return fail(why, DWORD(ERROR_DIRECTORY));
    }
    return fail(why, refused != ERROR_SUCCESS ? refused : GetLastError());
}

bool replace_file(const std::string& from, const std::string& to, std::string* why) {
    std::wstring wfrom, wto;
    if (!win::to_path(from, wfrom) || !win::to_path(to, wto)) return fail(why, DWORD(ERROR_INVALID_NAME));
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    return fail(why, GetLastError());
}

bool remove_file(const std::string& path) {
    std::wstring wpath;
    return win::to_path(path, wpath) && DeleteFileW(wpath.c_str()) != 0;
}

char path_separator() { return '\\'; }

}  // namespace hr::platform
