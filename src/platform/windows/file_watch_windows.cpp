#include <windows.h>

#include <chrono>

#include "platform/file_watch.h"
#include "platform/windows/wide.h"

namespace hr::platform {

namespace {

// Saves rename a finished file onto the name; an editor may also write it in place.
// Attributes too: a file no longer read-only may be saved over.
constexpr DWORD NOTIFY_FILTER = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES;
constexpr auto RETRY = std::chrono::seconds(1);

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/' || c == L':'; }

}  // namespace

// One overlapped read of the folder's changes is kept pending; changed() only
// asks whether it has completed, so the caller never waits.
struct FileWatch::State {
    std::wstring folder;
    std::wstring name;
    HANDLE dir = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED overlapped{};
    bool pending = false;
    std::chrono::steady_clock::time_point next_try;
    // The system writes FILE_NOTIFY_INFORMATION records here, DWORD-aligned.
    alignas(DWORD) BYTE buffer[16384];

    ~State() {
        stop();
        if (event) CloseHandle(event);
    }

    bool start() {
        if (!name.empty()) {
            dir = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        }
        if (dir != INVALID_HANDLE_VALUE && !event) event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (dir == INVALID_HANDLE_VALUE || !event || !arm()) {
            lost();
            return false;
        }
        return true;
    }

    bool arm() {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event;
        ResetEvent(event);
        pending = ReadDirectoryChangesW(dir, buffer, DWORD(sizeof buffer), FALSE, NOTIFY_FILTER, nullptr,
                                        &overlapped, nullptr) != 0;
        return pending;
    }

    void stop() {
        if (dir == INVALID_HANDLE_VALUE) return;
        if (pending) {
            // The system may write into the buffer until the cancel is done.
            CancelIoEx(dir, &overlapped);
            DWORD n = 0;
            GetOverlappedResult(dir, &overlapped, &n, TRUE);
            pending = false;
        }
        CloseHandle(dir);
        dir = INVALID_HANDLE_VALUE;
    }

    void lost() {
        stop();
        next_try = std::chrono::steady_clock::now() + RETRY;
    }

    // Whether the completed read names the file with new content.
    bool names_file(DWORD bytes) const {
        DWORD at = 0;
        while (at + sizeof(FILE_NOTIFY_INFORMATION) <= bytes) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + at);
            // A file deleted is news too: a change waiting for it may be saved.
            const bool new_content = info->Action == FILE_ACTION_ADDED || info->Action == FILE_ACTION_MODIFIED ||
                                     info->Action == FILE_ACTION_RENAMED_NEW_NAME || info->Action == FILE_ACTION_REMOVED;
            // File names are compared as the file system does, without case.
            if (new_content && CompareStringOrdinal(info->FileName, int(info->FileNameLength / sizeof(wchar_t)),
                                                    name.c_str(), int(name.size()), TRUE) == CSTR_EQUAL)
                return true;
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
        return false;
    }
};

FileWatch::FileWatch(const std::string& path) : state_(std::make_unique<State>()) {
    std::wstring wpath;
    if (win::to_path(path, wpath)) {
        std::size_t start = wpath.size();
        while (start > 0 && !is_separator(wpath[start - 1])) --start;
        state_->name = wpath.substr(start);
        std::wstring folder = wpath.substr(0, start);
        // A root ("\", "C:\") keeps its separator; "C:" alone is that drive's current folder.
        if (folder.size() > 1 && folder.back() != L':' && folder[folder.size() - 2] != L':') folder.pop_back();
        state_->folder = folder.empty() ? L"." : folder;
    }
    state_->start();
}

FileWatch::~FileWatch() = default;

bool FileWatch::watching() const { return state_->dir != INVALID_HANDLE_VALUE; }

bool FileWatch::changed() {
    State& s = *state_;
    if (s.dir == INVALID_HANDLE_VALUE) {
        if (std::chrono::steady_clock::now() < s.next_try) return false;
        return s.start();
    }
    bool seen = false;
    for (;;) {
        DWORD bytes = 0;
        if (GetOverlappedResult(s.dir, &s.overlapped, &bytes, FALSE)) {
            // No bytes: more changes than the buffer held, any of them the file's.
            if (bytes == 0 || s.names_file(bytes)) seen = true;
        } else {
            const DWORD e = GetLastError();
            if (e == ERROR_IO_INCOMPLETE) return seen;
            if (e != ERROR_NOTIFY_ENUM_DIR) {
                // The folder went away: look for it again later.
                s.pending = false;
                s.lost();
                return seen;
            }
            seen = true;
        }
        s.pending = false;
        if (!s.arm()) {
            s.lost();
            return seen;
        }
    }
}

}  // namespace hr::platform
