#pragma once
// Files, folders and the environment. Paths are UTF-8 everywhere; a system whose
// native paths are something else converts at this boundary.
#include <optional>
#include <string>
#include <string_view>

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

// The calls below that take `why` put the system's reason for a failure there,
// in a few words starting in lower case ("permission denied"), when given one.

// Creates or truncates the file, writes every byte and flushes them to the
// disk; true only when the file was written, flushed and closed without error.
bool write_file(const std::string& path, std::string_view bytes, std::string* why = nullptr);

// Creates the folder and every missing folder above it, each new one flushed
// into its parent where the system allows (POSIX). Levels that exist or cannot
// be made are passed over; true when the folder is there at the end.
bool create_folders(const std::string& path, std::string* why = nullptr);

// Moves `from` to `to` in one step, replacing an existing `to`, and flushes the
// move to the disk (the folder on POSIX; written through on Windows). False when
// the move failed, or when it happened but could not be flushed.
bool replace_file(const std::string& from, const std::string& to, std::string* why = nullptr);

// Deletes a file; false when there was none or it could not be deleted.
bool remove_file(const std::string& path);

// The separator this system puts between path components.
char path_separator();

}  // namespace hr::platform
