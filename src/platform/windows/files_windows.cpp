#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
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
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return "already exists";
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

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_folder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether another program holds the file open without letting it be deleted
// or renamed, which any replace or move of it needs.
bool in_use(const std::wstring& path) {
    Handle h(CreateFileW(path.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return !h.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

// A failed replace or move names a file held open by another program
// "access denied" (MoveFileExW, under Wine too) or "unable to remove the
// replaced file" (ReplaceFileW): the user can do something about "in use".
DWORD move_error(DWORD code, const std::wstring& from, const std::wstring& to) {
    if (code != ERROR_ACCESS_DENIED && code != ERROR_UNABLE_TO_REMOVE_REPLACED) return code;
    if (in_use(to) || in_use(from)) return ERROR_SHARING_VIOLATION;
    // Deleting a read-only file is "access denied" everywhere else.
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (code == ERROR_UNABLE_TO_REMOVE_REPLACED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY))
        return ERROR_ACCESS_DENIED;
    return code;
}

// Writes every byte and flushes them to the disk.
bool write_all(HANDLE h, std::string_view bytes, std::string* why) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > (1u << 30) ? DWORD(1u << 30) : DWORD(bytes.size());
        DWORD n = 0;
        if (!WriteFile(h, bytes.data(), chunk, &n, nullptr)) return fail(why, GetLastError());
        if (n == 0) return fail(why, DWORD(ERROR_HANDLE_DISK_FULL));
        bytes.remove_prefix(n);
    }
    // On the disk before anything is renamed over it: otherwise a power cut
    // soon after can leave the renamed file empty.
    if (!FlushFileBuffers(h)) return fail(why, GetLastError());
    return true;
}

// "\\?\C:\x" and "\\?\UNC\server\share\x" as "C:\x" and "\\server\share\x".
std::wstring plain_form(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

// Compared as the file system compares names, without case; a trailing
// separator ("C:\dir\") names the same folder.
bool same_path(std::wstring a, std::wstring b) {
    for (std::wstring* p : {&a, &b})
        while (p->size() > 3 && (p->back() == L'\\' || p->back() == L'/')) p->pop_back();
    return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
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

FileRead read_file_status(const std::string& path) {
    FileRead out;
    const auto unreadable = [&out](std::string reason) {
        out.status = FileRead::Status::unreadable;
        out.reason = std::move(reason);
        return out;
    };
    std::wstring wpath;
    if (!win::to_path(path, wpath)) return unreadable(reason_text(ERROR_INVALID_NAME));
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all.
    Handle h(CreateFileW(wpath.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (!h.valid()) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
            out.status = FileRead::Status::missing;
            return out;
        }
        // The system says only "access denied" for a folder.
        if (is_folder(wpath)) return unreadable("is a folder");
        return unreadable(reason_text(e));
    }
    // Regular files only: a pipe or a device could block or never end.
    if (GetFileType(h.get()) != FILE_TYPE_DISK) return unreadable("not a file on a disk");
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0 && size.QuadPart < INT_MAX)
        out.bytes.reserve(std::size_t(size.QuadPart));
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) {
            const DWORD e = GetLastError();
            out.bytes.clear();
            return unreadable(reason_text(e));
        }
        if (n == 0) break;
        out.bytes.append(buf, n);
    }
    out.status = FileRead::Status::ok;
    return out;
}

std::optional<std::string> read_file(const std::string& path) {
    FileRead r = read_file_status(path);
    if (r.status != FileRead::Status::ok) return std::nullopt;
    return std::move(r.bytes);
}

std::string resolve_links(const std::string& path) {
    std::wstring wpath;
    if (!win::to_path(path, wpath)) return path;
    // No access asked: this works on a file another program holds open.
    Handle h(CreateFileW(wpath.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return path;
    std::wstring target(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h.get(), target.data(), DWORD(target.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return path;
        if (n < target.size()) {
            target.resize(n);
            break;
        }
        target.resize(n);  // n counts the terminating NUL here
    }
    // The final path differs from the one given in form alone when no link
    // was followed: relative, other case, short (8.3) names, "/" or "..".
    std::wstring given = win::full_path(wpath);
    if (given.empty()) return path;
    std::wstring long_form(given.size() + MAX_PATH, L'\0');
    const DWORD n = GetLongPathNameW(given.c_str(), long_form.data(), DWORD(long_form.size()));
    if (n > 0 && n < long_form.size()) given.assign(long_form.data(), n);
    if (same_path(plain_form(target), plain_form(given))) return path;
    // The "\\?\" form only when it was asked for; to_path adds it again for a
    // long path.
    const std::wstring asked = win::widen(path);
    return win::narrow(asked.rfind(L"\\\\?\\", 0) == 0 ? target : plain_form(target));
}

bool is_read_only(const std::string& path) {
    std::wstring wpath;
    if (!win::to_path(path, wpath)) return false;
    const DWORD attributes = GetFileAttributesW(wpath.c_str());
    // On a folder the attribute does not stop writes (Explorer uses it to
    // mark folders it customises).
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_READONLY);
}

std::vector<std::string> list_folder(const std::string& folder) {
    std::vector<std::string> names;
    std::wstring pattern;
    if (!win::to_path(folder, pattern)) return names;
    const wchar_t last = pattern.back();
    pattern += last == L'\\' || last == L'/' || last == L':' ? L"*" : L"\\*";
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                      FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring_view name(found.cFileName);
        if (name != L"." && name != L"..") names.push_back(win::narrow(name));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

std::optional<std::int64_t> modified_ns(const std::string& path) {
    std::wstring wpath;
    if (!win::to_path(path, wpath)) return std::nullopt;
    // Read from the folder's entry: no need to open the file, which another
    // program may hold.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wpath.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    // 100 ns ticks since 1601 (the top bit is never set in a valid time). The
    // 64-bit count of ns since 1970 reaches from 1677 to 2262; a file dated
    // outside gets the nearest end.
    const std::uint64_t since_1601 =
        std::uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    constexpr std::int64_t ticks_1601_to_1970 = 116444736000000000;
    const std::int64_t ticks = std::int64_t(since_1601 & INT64_MAX) - ticks_1601_to_1970;
    constexpr std::int64_t max_ticks = INT64_MAX / 100;
    return ticks > max_ticks ? INT64_MAX : ticks < -max_ticks ? -max_ticks * 100 : ticks * 100;
}

std::uint64_t process_id() { return GetCurrentProcessId(); }

bool process_alive(std::uint64_t pid) {
    // Windows' process ids are 32-bit.
    if (pid > 0xffffffffu) return false;
    Handle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid)));
    // Refused is not gone: a process of another user, or a protected one.
    if (!p.valid()) return GetLastError() != ERROR_INVALID_PARAMETER;
    // A process that has ended can still be opened while a handle to it is held.
    DWORD code = 0;
    return !GetExitCodeProcess(p.get(), &code) || code == STILL_ACTIVE;
}

bool write_file(const std::string& path, std::string_view bytes, std::string* why) {
    std::wstring wpath;
    if (!win::to_path(path, wpath)) return fail(why, DWORD(ERROR_INVALID_NAME));
    Handle h(CreateFileW(wpath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return fail(why, GetLastError());
    if (GetFileType(h.get()) != FILE_TYPE_DISK) return fail(why, "not a file on a disk");
    if (!write_all(h.get(), bytes, why)) return false;
    return h.close() || fail(why, GetLastError());
}

// `like` is not needed on Windows: replace_file's ReplaceFileW gives the new
// file the attributes and ACL of the one it replaces.
bool write_new_file(const std::string& path, std::string_view bytes, const std::string& /*like*/,
                    std::string* why) {
    std::wstring wpath;
    if (!win::to_path(path, wpath)) return fail(why, DWORD(ERROR_INVALID_NAME));
    Handle h(CreateFileW(wpath.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (!h.valid()) return fail(why, GetLastError());
    if (GetFileType(h.get()) != FILE_TYPE_DISK) return fail(why, "not a file on a disk");
    if (!write_all(h.get(), bytes, why)) {
        // The file is ours alone (made here, shared with nobody): a part of
        // the content is of no use to anyone, so it goes when it is closed.
        FILE_DISPOSITION_INFO gone{TRUE};
        SetFileInformationByHandle(h.get(), FileDispositionInfo, &gone, sizeof gone);
        return false;
    }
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
    const auto plain_move = [&] {
        if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        return fail(why, move_error(GetLastError(), wfrom, wto));
    };
    const DWORD attributes = GetFileAttributesW(wto.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return plain_move();
    // Wine's ReplaceFileW moves a folder aside and puts the file in its place.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail(why, "is a folder");
    // Asked first, since Wine's ReplaceFileW leaves an empty temporary file
    // beside the target each time it fails on one in use.
    if (in_use(wto) || in_use(wfrom)) return fail(why, DWORD(ERROR_SHARING_VIOLATION));
    // Keeps the target's attributes and ACL, which a move would lose.
    if (!ReplaceFileW(wto.c_str(), wfrom.c_str(), nullptr, 0, nullptr, nullptr)) {
        const DWORD e = GetLastError();
        // The volume cannot do it (some network shares). Having failed to move
        // the new file into place, ReplaceFileW has deleted or renamed the old
        // one already: a plain move is what is left.
        if (e == ERROR_UNABLE_TO_MOVE_REPLACEMENT || e == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 ||
            e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED)
            return plain_move();
        return fail(why, move_error(e, wfrom, wto));
    }
    // Windows documents REPLACEFILE_WRITE_THROUGH as unsupported. A flush of
    // the file in its new place takes the rename to the disk with it where
    // the file system logs both (NTFS).
    Handle h(CreateFileW(wto.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (!h.valid()) return fail(why, GetLastError());
    if (!FlushFileBuffers(h.get())) {
        const DWORD e = GetLastError();
        if (e != ERROR_INVALID_FUNCTION && e != ERROR_NOT_SUPPORTED) return fail(why, e);
    }
    return true;
}

bool move_to_new(const std::string& from, const std::string& to, std::string* why, bool* exists) {
    if (exists) *exists = false;
    std::wstring wfrom, wto;
    if (!win::to_path(from, wfrom) || !win::to_path(to, wto)) return fail(why, DWORD(ERROR_INVALID_NAME));
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) {
        if (exists) *exists = true;
        return fail(why, e);
    }
    return fail(why, move_error(e, wfrom, wto));
}

bool remove_file(const std::string& path) {
    std::wstring wpath;
    return win::to_path(path, wpath) && DeleteFileW(wpath.c_str()) != 0;
}

char path_separator() { return '\\'; }

}  // namespace hr::platform
