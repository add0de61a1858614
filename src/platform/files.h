#pragma once
// Files, folders and the environment. Paths are UTF-8 everywhere; a system whose
// native paths are something else converts at this boundary.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hr::platform {

// The variable's value when it is present (an empty value counts as present).
std::optional<std::string> get_env(const char* name);
// Sets or removes a variable of this process (used by tests and tools).
bool set_env(const char* name, const std::string& value);
void unset_env(const char* name);

// The per-user folder for roaming application settings, or nothing when the
// system cannot name one.
std::optional<std::string> roaming_folder();

// The whole content of a regular file, or nothing (missing, a folder, no access,
// a device or pipe).
std::optional<std::string> read_file(const std::string& path);

// What reading a file found, told apart: a file that is not there is no
// trouble, one that is there and cannot be read is.
struct FileRead {
    enum class Status { ok, missing, unreadable };
    Status status = Status::missing;
    std::string bytes;   // ok: the whole content
    std::string reason;  // unreadable: the system's reason ("permission denied",
                         // "is a folder", "in use by another program")
};
// Only "no such file" (and, on Windows, "path not found") is missing; every
// other failure, a folder or a device at the path included, is unreadable.
FileRead read_file_status(const std::string& path);

// The file a path leads to once every symbolic link on the way is followed,
// so that a save writes the link's target and the link stays. A path that is
// no link comes back as it is; a link whose target is missing gives that
// target's path (POSIX; on Windows the path unchanged); a loop or an error
// gives the path unchanged.
std::string resolve_links(const std::string& path);

// Whether the file is there and may not be written: no write permission for
// this process (POSIX), or the read-only attribute (Windows). False when the
// file is missing or writable.
bool is_read_only(const std::string& path);

// The names (not paths) of the entries of a folder; empty when it cannot be read.
std::vector<std::string> list_folder(const std::string& folder);

// When the file's content last changed, in ns since 1970 UTC; nothing when
// it is missing.
std::optional<std::int64_t> modified_ns(const std::string& path);

// This process's id, and whether a process of that id runs on this machine
// (false only when the system says there is none).
std::uint64_t process_id();
bool process_alive(std::uint64_t pid);

// The calls below that take `why` put the system's reason for a failure there,
// in a few words starting in lower case ("permission denied"), when given one.

// Creates or truncates the file, writes every byte and flushes them to the
// disk; true only when the file was written, flushed and closed without error.
bool write_file(const std::string& path, std::string_view bytes, std::string* why = nullptr);

// Creates the folder and every missing folder above it, each new one flushed
// into its parent where the system allows (POSIX). Levels that exist or cannot
// be made are passed over; true when the folder is there at the end.
bool create_folders(const std::string& path, std::string* why = nullptr);

// Creates a new file, failing when anything is at the path already (O_EXCL,
// CREATE_NEW), writes every byte, flushes and closes it. With `like` naming an
// existing file, the new file gets its permission bits, and its owner and
// group where the process may give them (POSIX), so that a replace keeps them.
bool write_new_file(const std::string& path, std::string_view bytes, const std::string& like = {},
                    std::string* why = nullptr);

// Moves `from` to `to` in one step, replacing an existing `to`, and flushes the
// move to the disk (the folder on POSIX; written through on Windows). False when
// the move failed, or when it happened but could not be flushed. A folder flush
// that the file system does not support (EINVAL, ENOTSUP) is no failure. On
// Windows an existing `to` keeps its attributes and ACL (ReplaceFileW).
bool replace_file(const std::string& from, const std::string& to, std::string* why = nullptr);

// Moves `from` to `to` only when nothing is at `to`; false, with `why` set,
// when something is there (`exists` is then set) or the move failed. Flushed
// as replace_file is.
bool move_to_new(const std::string& from, const std::string& to, std::string* why = nullptr,
                 bool* exists = nullptr);

// Deletes a file; false when there was none or it could not be deleted.
bool remove_file(const std::string& path);

// The separator this system puts between path components.
char path_separator();

}  // namespace hr::platform
